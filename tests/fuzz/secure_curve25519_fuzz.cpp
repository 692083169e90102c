// Curve25519 on input bytes: Ed25519 verification of arbitrary messages, signatures and public
// keys of arbitrary lengths (a signature made from the input must verify and the same one with a
// flipped bit must not), X25519 on arbitrary u-coordinates (bit 255 ignored), and the curve
// class's DecodePoint on arbitrary byte ranges.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "secure/base/curve25519.h"
#include "secure/base/ec_cryptography_x25519.h"
#include "secure/base/sc_error.h"
#include "startup/library_startup.h"

using namespace zbx::secure;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zbx::StartLibrary();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint8_t op = data[0];
  const size_t sigLength = data[1] % 80, keyLength = data[2] % 40;
  std::span<const uint8_t> rest(data + 3, size - 3);

  // Verification: signature, key and message cut from the rest (short inputs give short parts).
  const size_t s = std::min(sigLength, rest.size());
  const size_t k = std::min(keyLength, rest.size() - s);
  std::span<const uint8_t> signature = rest.first(s), key = rest.subspan(s, k), message = rest.subspan(s + k);
  (void)curve25519::Ed25519Verify(message, signature, key);

  TScECCryptographyX25519 curve;
  const int32_t offset = static_cast<int8_t>(data[1]);
  const int32_t count = static_cast<int8_t>(data[2]);
  try {
    auto point = curve.DecodePoint(rest, offset, count);
    if (count != 32 || curve.EncodePoint(*point) != std::vector<uint8_t>(rest.begin() + offset, rest.begin() + offset + 32))
      std::abort();
    (void)curve.Verify(std::vector<uint8_t>(message.begin(), message.end()),
                       std::vector<uint8_t>(signature.begin(), signature.end()), *point);
  } catch (const EScError& e) {
    if (e.ErrorCode() != seWrongECPointFormat) std::abort();
  }

  if (rest.size() < 32) return 0;
  const uint8_t* bytes32 = rest.data();
  if (op & 1) {
    // X25519 ignores bit 255 of u.
    uint8_t u[32], scalar[32], a[32], b[32];
    std::memcpy(u, bytes32, 32);
    for (int i = 0; i < 32; ++i) scalar[i] = static_cast<uint8_t>(op + i);
    curve25519::X25519(a, scalar, u);
    u[31] ^= 0x80;
    curve25519::X25519(b, scalar, u);
    if (std::memcmp(a, b, 32) != 0) std::abort();
  } else {
    // A signature of the input under a seed from it verifies; with one bit flipped it does not.
    uint8_t pub[32];
    curve25519::Ed25519PublicKey(bytes32, pub);
    std::span<const uint8_t> text = rest.subspan(32);
    auto sig = curve25519::Ed25519Sign(text, bytes32, pub);
    if (!curve25519::Ed25519Verify(text, sig, pub)) std::abort();
    sig[op % 64] ^= static_cast<uint8_t>(1u << (op % 8));
    if (curve25519::Ed25519Verify(text, sig, pub)) std::abort();
  }
  return 0;
}
