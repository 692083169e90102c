// The TLS pseudo-random functions (see tls_prf.h).
#include "secure/transport/tls_prf.h"

#include <algorithm>
#include <cstring>

#include "access/hash_md5.h"
#include "access/hash_sha1.h"
#include "platform/secure_wipe.h"
#include "secure/base/hashes.h"
#include "secure/base/sc_error.h"

namespace zbx::secure {

// The checks run before any HMAC is built. The one HMAC keyed with `secret` serves every later
// hash. HashFinal yields A(1) = HMAC(seed), and Initialize readies the HMAC for the next message.
// NextBlock then fills block_ with the first output block and leaves A(2) in a_, so bytes are
// ready before the first GetBytes.
TExpansionDeriveBytes::TExpansionDeriveBytes(THashClass hashClass, const TBytes& secret, const TBytes& seed) {
  if (hashClass == nullptr || seed.empty()) throw EScError(seInvalidInputArgs);
  hmac_ = std::make_unique<THMAC>(hashClass, secret);
  hashSize_ = hmac_->GetHashSize();
  seed_ = seed;
  hmac_->HashCore(seed_.data(), static_cast<int64_t>(seed_.size()));
  hmac_->HashFinal(a_);  // A(1)
  hmac_->Initialize();
  NextBlock();
}

// seed_, block_ and a_ all come from the secret or the seed, so they are wiped before their memory
// is freed.
TExpansionDeriveBytes::~TExpansionDeriveBytes() {
  platform::SecureWipe(seed_);
  platform::SecureWipe(block_);
  platform::SecureWipe(a_);
}

// Block := HMAC(A(i) || seed), then A(i+1) := HMAC(A(i)).
void TExpansionDeriveBytes::NextBlock() {
  // a_ always holds exactly hashSize_ bytes, since every A value is one HMAC output.
  hmac_->HashCore(a_.data(), hashSize_);
  hmac_->HashCore(seed_.data(), static_cast<int64_t>(seed_.size()));
  hmac_->HashFinal(block_);
  hmac_->Initialize();
  TBytes next;
  hmac_->HashCore(a_.data(), hashSize_);
  hmac_->HashFinal(next);
  hmac_->Initialize();
  // The old A value is wiped before the new one replaces it, and position_ = 0 marks the whole new
  // block as unread.
  platform::SecureWipe(a_);
  a_ = std::move(next);
  position_ = 0;
}

void TExpansionDeriveBytes::GetBytesTo(uint8_t* output, int32_t count) {
  if (count < 0) throw EScError(seInvalidInputArgs);
  while (count > 0) {
    // A block is computed only when the current one is used up and more bytes are wanted, so the
    // stream continues across calls. With SHA-256 (32-byte blocks), GetBytes(12) then GetBytes(40)
    // copies 12 bytes, then the remaining 20, then 20 from a new block, leaving position_ at 20.
    if (position_ == hashSize_) NextBlock();
    int32_t n = std::min(count, hashSize_ - position_);
    std::memcpy(output, block_.data() + position_, static_cast<size_t>(n));
    position_ += n;
    output += n;
    count -= n;
  }
}

TBytes TExpansionDeriveBytes::GetBytes(int32_t count) {
  if (count < 0) throw EScError(seInvalidInputArgs);
  // A count of 0 gives an empty result and leaves the stream where it was.
  TBytes result(static_cast<size_t>(count));
  GetBytesTo(result.data(), count);
  return result;
}

TBytes TPseudoRandomDeriveBytes::LabelledSeed(std::string_view label, const TBytes& seed) {
  if (label.empty()) throw EScError(seInvalidInputArgs);
  // The label's characters are copied without a terminator. The seed may be empty, since the label
  // alone keeps S non-empty for the expansions.
  TBytes s(label.begin(), label.end());
  s.insert(s.end(), seed.begin(), seed.end());
  return s;
}

TPseudoRandomDeriveBytes1::TPseudoRandomDeriveBytes1(const TBytes& secret, std::string_view label, const TBytes& seed,
                                                     TScHashAlgorithm hashAlgorithm)
    : TPseudoRandomDeriveBytes(hashAlgorithm) {
  TBytes s = LabelledSeed(label, seed);
  // half rounds up. A 48-byte secret gives bytes 0–23 and 24–47. A 5-byte secret gives bytes 0–2
  // and 2–4, so both halves share byte 2. An empty secret gives two empty halves.
  size_t half = (secret.size() + 1) / 2;
  TBytes s1(secret.begin(), secret.begin() + static_cast<ptrdiff_t>(half));
  TBytes s2(secret.end() - static_cast<ptrdiff_t>(half), secret.end());
  md5Expansion_ = std::make_unique<TExpansionDeriveBytes>(HashClassOf<THash_MD5>(), s1, s);
  sha1Expansion_ = std::make_unique<TExpansionDeriveBytes>(HashClassOf<THash_SHA1>(), s2, s);
  // The expansions keep their own copies, so these locals can be wiped.
  platform::SecureWipe(s1);
  platform::SecureWipe(s2);
  platform::SecureWipe(s);
}

std::unique_ptr<TPseudoRandomDeriveBytes> TPseudoRandomDeriveBytes1::Create(const TBytes& secret,
                                                                            std::string_view label, const TBytes& seed,
                                                                            TScHashAlgorithm hashAlgorithm) {
  return std::make_unique<TPseudoRandomDeriveBytes1>(secret, label, seed, hashAlgorithm);
}

TBytes TPseudoRandomDeriveBytes1::GetBytes(int32_t count) {
  // Both streams are asked for the same count, so the MD5 stream (16-byte blocks) and the SHA-1
  // stream (20-byte blocks) stay byte-aligned across calls, and the XOR runs over equal lengths.
  TBytes result = md5Expansion_->GetBytes(count);
  TBytes other = sha1Expansion_->GetBytes(count);
  for (size_t i = 0; i < result.size(); ++i) result[i] ^= other[i];
  platform::SecureWipe(other);
  return result;
}

TPseudoRandomDeriveBytes12::TPseudoRandomDeriveBytes12(const TBytes& secret, std::string_view label,
                                                       const TBytes& seed, TScHashAlgorithm hashAlgorithm)
    : TPseudoRandomDeriveBytes(hashAlgorithm) {
  TBytes s = LabelledSeed(label, seed);
  THashClass hashClass = hashAlgorithm == shSHA384 ? HashClassOf<THash_SHA2_384>() : HashClassOf<THash_SHA2_256>();
  expansion_ = std::make_unique<TExpansionDeriveBytes>(hashClass, secret, s);
  platform::SecureWipe(s);
}

std::unique_ptr<TPseudoRandomDeriveBytes> TPseudoRandomDeriveBytes12::Create(const TBytes& secret,
                                                                             std::string_view label,
                                                                             const TBytes& seed,
                                                                             TScHashAlgorithm hashAlgorithm) {
  return std::make_unique<TPseudoRandomDeriveBytes12>(secret, label, seed, hashAlgorithm);
}

TBytes TPseudoRandomDeriveBytes12::GetBytes(int32_t count) { return expansion_->GetBytes(count); }

TBytes ComputeVerifyData(TPseudoRandomClass prfClass, const TBytes& masterSecret, std::string_view label,
                         const TBytes& transcriptHash, TScHashAlgorithm hashAlgorithm) {
  if (prfClass == nullptr) throw EScError(seInvalidInputArgs);
  // A fresh PRF is built through the class function, with the transcript hash as its seed. Only
  // its first 12 bytes are taken, and the object is destroyed at the end of the statement.
  return prfClass(masterSecret, label, transcriptHash, hashAlgorithm)->GetBytes(kVerifyDataLength);
}

}  // namespace zbx::secure
