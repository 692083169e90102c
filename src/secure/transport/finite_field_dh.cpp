// Finite-field Diffie-Hellman (see finite_field_dh.h).
#include "secure/transport/finite_field_dh.h"

#include <iterator>

#include "platform/secure_wipe.h"
#include "secure/base/sc_error.h"
#include "secure/base/secret_release.h"

namespace zbx::secure {

int32_t FFDHEExponentBits(int32_t group) {
  static constexpr int32_t kBits[] = {225, 275, 325, 375, 400};
  if (group < 0 || group >= static_cast<int32_t>(std::size(kBits))) throw EScError(seInvalidInputArgs);
  return kBits[group];
}

TDHPrivateExponent DrawDHExponent(IScRandom& random, int32_t bits) {
  if (bits < 1) throw EScError(seInvalidInputArgs);
  TBytes raw(static_cast<size_t>(bits + 7) / 8);
  random.GetBytes(raw.data(), static_cast<int32_t>(raw.size()));
  // Clears the unused high bits of the first byte so the value stays below 2^bits: for 225 bits,
  // raw holds 29 bytes and the first keeps only its low bit (225 % 8 = 1).
  if (bits % 8 != 0) raw[0] &= static_cast<uint8_t>((1u << (bits % 8)) - 1);
  // Bits goes with the words, so the exponentiation runs at the working length whatever the
  // value's leading zeros.
  TDHPrivateExponent x{TBigInteger::WordsOfBytes(raw), bits};
  // Only the words keep the secret after this; the byte copy is wiped.
  platform::SecureWipe(raw);
  return x;
}

namespace {

TWordArray Power(const TBigInteger& base, const TDHPrivateExponent& x, const TBigInteger& p) {
  // A default-built exponent has no words and is refused before any exponentiation.
  if (x.Empty()) throw EScError(seInvalidInputArgs);
  TWordArray out;
  base.ModPowWords(x.Words, x.Bits, p, out);
  return out;
}

}  // namespace

TBigIntegerPtr DHPublicValue(const TBigInteger& base, const TDHPrivateExponent& x, const TBigInteger& p) {
  TWordArray out = Power(base, x, p);
  ReleaseSecret(out.data(), out.size() * sizeof(uint32_t));
  return TBigInteger::CreateFromBytes(TBigInteger::BytesOfWords(out, 4 * out.size()));
}

TBytes DHSharedSecret(const TBigInteger& peer, const TDHPrivateExponent& x, const TBigInteger& p) {
  // A 2047-bit p gives (2047 + 7) / 8 = 256 bytes.
  return TBigInteger::BytesOfWords(Power(peer, x, p), static_cast<size_t>(p.BitCount() + 7) / 8);
}

}  // namespace zbx::secure
