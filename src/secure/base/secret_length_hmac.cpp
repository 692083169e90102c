// TSecretLengthHMAC over the hashes' own compression functions (see secret_length_hmac.h).
#include "secure/base/secret_length_hmac.h"

#include <algorithm>
#include <cstring>
#include <typeinfo>

#include "access/hash_sha1.h"
#include "access/hash_sha256.h"
#include "platform/secure_wipe.h"
#include "secure/base/hashes.h"

namespace zbx::secure {
namespace {

// All ones (in the width asked for) when the condition holds, for values below 2^31.
inline uint32_t CtLess(uint32_t a, uint32_t b) { return 0u - ((a - b) >> 31); }
inline uint32_t CtEqual(uint32_t a, uint32_t b) {
  const uint32_t x = a ^ b;
  return 0u - (((x | (0u - x)) >> 31) ^ 1u);
}

// The hash of one family: its compression function and state words, reached through a subclass
// of the hash class; StateWords of them are its state, DigestWords its digest.
template <class Hash, class Word, int32_t Block, int32_t LengthBytes, int32_t StateWords, int32_t DigestWords>
struct TCompression : Hash {
  using TWord = Word;
  static constexpr int32_t kBlock = Block;
  static constexpr int32_t kLengthBytes = LengthBytes;
  static constexpr int32_t kStateWords = StateWords;
  static constexpr int32_t kDigest = DigestWords * static_cast<int32_t>(sizeof(Word));
  void Compress(const uint8_t* block) { this->ProcessBlock(block); }
  Word* State() { return this->words_; }
};

using TSha1 = TCompression<THash_SHA1, uint32_t, 64, 8, 5, 5>;
using TSha256 = TCompression<THash_SHA2_256, uint32_t, 64, 8, 8, 8>;
using TSha384 = TCompression<THash_SHA2_384, uint64_t, 128, 16, 8, 6>;

template <class Word>
void PutBigEndian(const Word* words, int32_t bytes, uint8_t* out) {
  for (int32_t i = 0; i < bytes; ++i)
    out[i] = static_cast<uint8_t>(words[i / sizeof(Word)] >> (8 * (sizeof(Word) - 1 - i % sizeof(Word))));
}

template <class C>
class TSecretLengthHMACOf final : public TSecretLengthHMAC {
public:
  using Word = typename C::TWord;

  explicit TSecretLengthHMACOf(const TBytes& key) {
    TBytes k = key;
    if (static_cast<int32_t>(k.size()) > C::kBlock) {
      hash_.Initialize();
      k = hash_.ComputeHash(key);
    }
    uint8_t pad[C::kBlock];
    for (int32_t i = 0; i < C::kBlock; ++i) pad[i] = (i < static_cast<int32_t>(k.size()) ? k[i] : 0) ^ 0x36;
    StartState(pad, inner_);
    for (int32_t i = 0; i < C::kBlock; ++i) pad[i] ^= 0x36 ^ 0x5C;
    StartState(pad, outer_);
    platform::SecureWipe(pad, sizeof pad);
    platform::SecureWipe(k);
  }
  ~TSecretLengthHMACOf() override {
    platform::SecureWipe(inner_, sizeof inner_);
    platform::SecureWipe(outer_, sizeof outer_);
    hash_.Initialize();
  }

  int32_t DigestSize() const override { return C::kDigest; }

  void Compute(const uint8_t* header, uint32_t headerLength, const uint8_t* data, uint32_t length, uint32_t minLength,
               uint32_t maxLength, uint8_t* digest) override {
    constexpr uint32_t kBlock = C::kBlock;
    const uint32_t total = headerLength + length;  // the inner message after the key block (secret)
    const uint32_t last = (total + C::kLengthBytes) / kBlock;  // the block its length ends (secret)
    const uint32_t lastMost = (headerLength + maxLength + C::kLengthBytes) / kBlock;
    const uint32_t first = (headerLength + minLength) / kBlock;  // blocks before it are whole message
    const uint64_t bits = (uint64_t{kBlock} + total) * 8;
    // The message's bytes of block i (at public positions), zeros past its longest length.
    auto messageBlock = [&](uint32_t i, uint8_t* out) {
      const uint32_t start = i * kBlock, end = start + kBlock;
      uint32_t at = start;
      if (at < headerLength) {
        const uint32_t n = std::min(end, headerLength) - at;
        std::memcpy(out, header + at, n);
        at += n;
      }
      const uint32_t dataEnd = std::min(end, headerLength + maxLength);
      if (at < dataEnd) {
        std::memcpy(out + (at - start), data + (at - headerLength), dataEnd - at);
        at = dataEnd;
      }
      std::memset(out + (at - start), 0, end - at);
    };
    Word* state = hash_.State();
    std::copy(inner_, inner_ + C::kStateWords, state);
    uint8_t block[kBlock];
    for (uint32_t i = 0; i < first; ++i) {
      messageBlock(i, block);
      hash_.Compress(block);
    }
    Word selected[C::kStateWords] = {};
    for (uint32_t i = first; i <= lastMost; ++i) {
      const uint32_t isLast = CtEqual(i, last);
      messageBlock(i, block);
      for (uint32_t j = 0; j < kBlock; ++j) {  // the bytes past the true end become 0x80 and zeros
        const uint32_t at = i * kBlock + j;
        block[j] = static_cast<uint8_t>((block[j] & CtLess(at, total)) | (0x80 & CtEqual(at, total)));
      }
      for (uint32_t j = 0; j < 8; ++j)  // the bit length, big-endian, ends the true last block
        block[kBlock - 1 - j] |= static_cast<uint8_t>(static_cast<uint32_t>(bits >> (8 * j)) & isLast);
      hash_.Compress(block);
      const Word keep = static_cast<Word>(0) - static_cast<Word>(isLast & 1);
      for (int32_t w = 0; w < C::kStateWords; ++w) selected[w] |= state[w] & keep;
    }
    // The outer hash over the inner digest: one block of public length.
    uint8_t inner[C::kDigest];
    PutBigEndian(selected, C::kDigest, inner);
    std::copy(outer_, outer_ + C::kStateWords, state);
    std::memset(block, 0, kBlock);
    std::memcpy(block, inner, C::kDigest);
    block[C::kDigest] = 0x80;
    const uint64_t outerBits = (uint64_t{kBlock} + C::kDigest) * 8;
    for (int32_t i = 0; i < 8; ++i) block[kBlock - 1 - i] = static_cast<uint8_t>(outerBits >> (8 * i));
    hash_.Compress(block);
    PutBigEndian(state, C::kDigest, digest);
    platform::SecureWipe(block, sizeof block);
    platform::SecureWipe(inner, sizeof inner);
    platform::SecureWipe(selected, sizeof selected);
  }

private:
  void StartState(const uint8_t* pad, Word* out) {
    hash_.Initialize();
    hash_.Compress(pad);
    std::copy(hash_.State(), hash_.State() + C::kStateWords, out);
  }

  C hash_;
  Word inner_[C::kStateWords] = {};
  Word outer_[C::kStateWords] = {};
};

}  // namespace

std::unique_ptr<TSecretLengthHMAC> TSecretLengthHMAC::Create(const THashAlgorithm& mac) {
  const auto* hmac = dynamic_cast<const THMAC*>(&mac);
  if (hmac == nullptr) return nullptr;
  const THashAlgorithm& inner = hmac->InnerHash();
  const std::type_info& hash = typeid(inner);
  if (hash == typeid(THash_SHA1)) return std::make_unique<TSecretLengthHMACOf<TSha1>>(hmac->KeyValue);
  if (hash == typeid(THash_SHA2_256)) return std::make_unique<TSecretLengthHMACOf<TSha256>>(hmac->KeyValue);
  if (hash == typeid(THash_SHA2_384)) return std::make_unique<TSecretLengthHMACOf<TSha384>>(hmac->KeyValue);
  return nullptr;
}

}  // namespace zbx::secure
