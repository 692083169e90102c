// TRSAOperation (see rsa_operation.h).
#include "secure/keys/rsa_operation.h"

#include <algorithm>

#include "platform/secure_wipe.h"
#include "secure/base/sc_error.h"
#include "secure/base/secret_release.h"
#include "secure/keys/key.h"

namespace zbx::secure {
namespace {

std::span<const uint32_t> WordsOf(const TBigInteger& v) {
  return std::span<const uint32_t>(v.Data(), static_cast<size_t>(v.DataLength()));
}

// Each 64-bit limb gives eight bytes, so 16 limbs give 128 bytes.
TBigIntegerPtr ValueOf(const TLimbs& limbs) {
  return TBigInteger::CreateFromBytes(TMontgomeryModulus::BytesOfLimbs(limbs, 8 * limbs.size()));
}

// Any one of the six private values counts as a private part, so a key holding only some of them
// reaches the constructor's completeness check and is refused there.
bool HasPrivatePart(const TScRSAKeyData& key) { return key.D || key.P || key.Q || key.U || key.DP || key.DQ; }

}  // namespace

TRSAOperation::TRSAOperation(const TScRSAKeyData& key) {
  if (!key.N || !key.E) throw EScError(seBrokenKey);
  n_ = TBigInteger::CreateCopy(*key.N);
  e_ = TBigInteger::CreateCopy(*key.E);
  nBits_ = n_->BitCount();
  nMont_ = std::make_unique<TMontgomeryModulus>(WordsOf(*n_), 0, false);
  // Two 32-bit words go into each 64-bit limb, rounded up: an E of one word, such as 65537,
  // becomes one limb.
  e64_ = TMontgomeryModulus::LimbsOfWords(WordsOf(*e_), (static_cast<size_t>(e_->DataLength()) + 1) / 2);
  if (!HasPrivatePart(key)) return;
  if (!key.P || !key.Q || !key.DP || !key.DQ || !key.U) throw EScError(seBrokenKey);
  // Both primes in one limb count, so that a value below N (below P * 2^(64 * limbs)) reduces
  // modulo either by one Montgomery reduction. The word lengths are the key's size, not secrets.
  const size_t limbs = (static_cast<size_t>(std::max(key.P->DataLength(), key.Q->DataLength())) + 1) / 2;
  pMont_ = std::make_unique<TMontgomeryModulus>(WordsOf(*key.P), limbs, true);
  qMont_ = std::make_unique<TMontgomeryModulus>(WordsOf(*key.Q), limbs, true);
  q_ = TMontgomeryModulus::LimbsOfWords(WordsOf(*key.Q), limbs);
  dp_ = TMontgomeryModulus::LimbsOfWords(WordsOf(*key.DP), limbs);
  dq_ = TMontgomeryModulus::LimbsOfWords(WordsOf(*key.DQ), limbs);
  TLimbs u = TMontgomeryModulus::LimbsOfWords(WordsOf(*key.U), limbs), scratch(pMont_->ScratchLimbs());
  uR_.resize(limbs);
  // U is put into Montgomery form once here, so each Private call multiplies by it with a single
  // Montgomery product.
  pMont_->ToMontgomery(u.data(), uR_.data(), scratch.data());
}

bool TRSAOperation::Serves(const TScRSAKeyData& key) const {
  // Only the presence of a private part is compared, not its values, so keys with the same N and E
  // share one operation.
  return key.N && key.E && key.N->IsEqual(n_.get()) && key.E->IsEqual(e_.get()) &&
         HasPrivatePart(key) == (pMont_ != nullptr);
}

TLimbs TRSAOperation::InputBelowN(std::span<const uint8_t> input, size_t size) const {
  // The size check comes first: for a 2048-bit N, size must be at least 256 bytes.
  if (size < static_cast<size_t>(nBits_ + 7) / 8) throw EScError(seInvalidInputArgs);
  auto value = TBigInteger::CreateFromBytes(input);
  // Only inputs at or above N pay for the division.
  if (value->GreaterOrEqual(*n_)) value = value->Mod(*n_);
  return TMontgomeryModulus::LimbsOfWords(WordsOf(*value), nMont_->Limbs());
}

std::vector<uint8_t> TRSAOperation::Public(std::span<const uint8_t> input, size_t size) const {
  TLimbs x = InputBelowN(input, size);
  // The exponentiation runs in place on the limb array, and the result is then written as exactly
  // size bytes.
  nMont_->PowPublic(x.data(), e64_.data(), e64_.size(), x.data());
  return TMontgomeryModulus::BytesOfLimbs(x, size);
}

TLimbs TRSAOperation::RandomBelowN(IScRandom& random) const {
  const size_t k = nMont_->Limbs();
  // Below 2^(nBits - 1 + 64k) <= N * R: what one reduction takes.
  const size_t bits = static_cast<size_t>(nBits_) - 1 + 64 * k;
  std::vector<uint8_t> raw((bits + 7) / 8);
  random.GetBytes(raw.data(), static_cast<int32_t>(raw.size()));
  if (bits % 8 != 0) raw[0] &= static_cast<uint8_t>((1u << (bits % 8)) - 1);
  TLimbs wide = TMontgomeryModulus::LimbsOfBytes(raw, 2 * k), out(k), scratch(nMont_->ScratchLimbs());
  // The raw random bytes are wiped once they are in limbs.
  platform::SecureWipe(raw);
  nMont_->ReduceDouble(wide.data(), out.data(), scratch.data());
  return out;
}

void TRSAOperation::DrawBlinding(IScRandom& random, TLimbs& blind, TLimbs& unblind) const {
  const TMontgomeryModulus& n = *nMont_;
  const size_t k = n.Limbs();
  TLimbs scratch(n.ScratchLimbs()), product(k), work(k);
  // The loop repeats until r * t is invertible modulo N, drawing both values anew on each retry.
  for (;;) {
    const TLimbs r = RandomBelowN(random), t = RandomBelowN(random);
    // r * t is uniform whatever r is, so it may be public: the variable-time inverse sees only it.
    n.Multiply(r.data(), t.data(), product.data(), scratch.data());
    n.ToMontgomery(product.data(), product.data(), scratch.data());  // r * t / R * R
    // The product is released as public so that the variable-time inverse below may look at it.
    ReleaseSecret(product.data(), product.size() * sizeof(uint64_t));
    TBigIntegerPtr inverse;
    try {
      inverse = ValueOf(product)->ModInverse(*n_);
    } catch (const EScError&) {
      continue;  // r * t shares a factor with N (or is 0): draw again
    }
    // r^-1 = (r * t)^-1 * t, then into Montgomery form.
    const TLimbs inv = TMontgomeryModulus::LimbsOfWords(WordsOf(*inverse), k);
    // Multiply followed by ToMontgomery turns inv * t back into plain r^-1, and a second
    // ToMontgomery gives r^-1 * R.
    n.Multiply(inv.data(), t.data(), work.data(), scratch.data());
    n.ToMontgomery(work.data(), work.data(), scratch.data());
    unblind.resize(k);
    n.ToMontgomery(work.data(), unblind.data(), scratch.data());
    // r^e through the public exponent.
    n.PowPublic(r.data(), e64_.data(), e64_.size(), work.data());
    blind.resize(k);
    n.ToMontgomery(work.data(), blind.data(), scratch.data());
    return;
  }
}

void TRSAOperation::TakeBlinding(IScRandom& random, TLimbs& blind, TLimbs& unblind) {
  const TMontgomeryModulus& n = *nMont_;
  TLimbs scratch(n.ScratchLimbs());
  {
    std::lock_guard guard(blindingLock_);
    // blindingUses_ starts at kBlindingUses, so the first call always draws a fresh pair.
    if (blindingUses_ < kBlindingUses) {
      blind = blindR_;
      unblind = unblindR_;
      // The next use takes the squares: (r^2)^e and r^-2.
      n.Multiply(blindR_.data(), blindR_.data(), blindR_.data(), scratch.data());
      n.Multiply(unblindR_.data(), unblindR_.data(), unblindR_.data(), scratch.data());
      ++blindingUses_;
      return;
    }
  }
  // Drawing happens outside the lock. Two callers that both find the pair spent each draw one, and
  // the later store replaces the earlier.
  DrawBlinding(random, blind, unblind);
  TLimbs nextBlind(blind.size()), nextUnblind(unblind.size());
  n.Multiply(blind.data(), blind.data(), nextBlind.data(), scratch.data());
  n.Multiply(unblind.data(), unblind.data(), nextUnblind.data(), scratch.data());
  std::lock_guard guard(blindingLock_);
  blindR_.swap(nextBlind);
  unblindR_.swap(nextUnblind);
  // The fresh pair returned here counts as the first of its kBlindingUses uses.
  blindingUses_ = 1;
}

std::vector<uint8_t> TRSAOperation::Private(std::span<const uint8_t> input, size_t size, IScRandom& random) {
  // A key built without a private part has no prime moduli.
  if (!pMont_) throw EScError(seBrokenKey);
  const TMontgomeryModulus &n = *nMont_, &p = *pMont_, &q = *qMont_;
  const size_t k = n.Limbs(), half = p.Limbs();
  TLimbs c = InputBelowN(input, size);
  TLimbs blind, unblind, scratch(std::max(n.ScratchLimbs(), p.ScratchLimbs()));
  TakeBlinding(random, blind, unblind);
  // c * r^e, then its residues modulo P and Q (below N, so below P * R and Q * R).
  TLimbs wide(2 * half, 0), cp(half), cq(half), m1(half), m2(half), h(half);
  // The Montgomery product with r^e * R leaves c * r^e in plain form.
  n.Multiply(c.data(), blind.data(), c.data(), scratch.data());
  std::copy(c.begin(), c.end(), wide.begin());
  p.ReduceDouble(wide.data(), cp.data(), scratch.data());
  q.ReduceDouble(wide.data(), cq.data(), scratch.data());
  // Both exponents run over a fixed 64 * half bits, the full limb width of the prime moduli,
  // whatever their actual length.
  TMontgomeryModulus::PowSecretPair(p, cp.data(), dp_.data(), m1.data(), q, cq.data(), dq_.data(), m2.data(), half,
                                    64 * half);
  // h = (m1 - m2) * U mod P; m = m2 + h * Q, below N.
  std::fill(wide.begin(), wide.end(), uint64_t{0});
  std::copy(m2.begin(), m2.end(), wide.begin());
  p.ReduceDouble(wide.data(), h.data(), scratch.data());
  p.SubtractMod(m1.data(), h.data(), h.data());
  p.Multiply(h.data(), uR_.data(), h.data(), scratch.data());
  std::fill(wide.begin(), wide.end(), uint64_t{0});
  // This is the schoolbook product of h and Q, half limbs each, into 2 * half limbs, with 128-bit
  // intermediates carrying the high words.
  for (size_t i = 0; i < half; ++i) {
    uint64_t carry = 0;
    for (size_t j = 0; j < half; ++j) {
      const unsigned __int128 t = static_cast<unsigned __int128>(h[i]) * q_[j] + wide[i + j] + carry;
      wide[i + j] = static_cast<uint64_t>(t);
      carry = static_cast<uint64_t>(t >> 64);
    }
    wide[i + half] = carry;
  }
  // m2 is added with carries taken from comparisons rather than branches, so the loop runs the
  // same for every value.
  uint64_t carry = 0;
  for (size_t j = 0; j < 2 * half; ++j) {
    const uint64_t add = j < half ? m2[j] : 0;
    const uint64_t s = wide[j] + add;
    const uint64_t c1 = s < add;
    wide[j] = s + carry;
    carry = c1 | (wide[j] < carry);
  }
  // Unblinding: m * r^-1.
  TLimbs m(wide.begin(), wide.begin() + static_cast<ptrdiff_t>(k));
  n.Multiply(m.data(), unblind.data(), m.data(), scratch.data());
  // The result is written as exactly size bytes, as in Public.
  return TMontgomeryModulus::BytesOfLimbs(m, size);
}

}  // namespace zbx::secure
