// The code of cipher_rc4.h: RC4 key stream fitted into the block frame: a "block" is 32 bytes of key stream, and a
// trailing partial block takes only the bytes it needs. Used by the data-access framework and the secure package.
#include "access/cipher_rc4.h"

#include <cstring>
#include <utility>

namespace zbx {

TCipher_RC4::TCipher_RC4() : TSymmetricAlgorithm(CipherInfo) {
  static_assert(sizeof(Context) == 512);
  SetContext(&context_, sizeof context_);
}

void TCipher_RC4::MakeKeySchedule(const uint8_t* key, int32_t length) {
  uint8_t* s = context_.state;
  for (int n = 0; n < 256; ++n) s[n] = static_cast<uint8_t>(n);
  uint8_t j = 0;
  for (int n = 0; n < 256; ++n) {
    j = static_cast<uint8_t>(j + s[n] + key[n % length]);
    std::swap(s[n], s[j]);
  }
  std::memcpy(context_.saved, s, 256);
  i_ = j_ = savedI_ = savedJ_ = 0;
}

void TCipher_RC4::EncodeBlock(uint8_t* block, int32_t count) {
  int32_t n = count == 0 ? BlockSize : count;
  uint8_t* s = context_.state;
  uint8_t i = i_, j = j_;
  for (int32_t k = 0; k < n; ++k) {
    ++i;
    j = static_cast<uint8_t>(j + s[i]);
    std::swap(s[i], s[j]);
    block[k] ^= s[static_cast<uint8_t>(s[i] + s[j])];
  }
  i_ = i;
  j_ = j;
}

void TCipher_RC4::ResetIV() {
  TSymmetricAlgorithm::ResetIV();
  std::memcpy(context_.state, context_.saved, 256);
  i_ = savedI_;
  j_ = savedJ_;
}

}  // namespace zbx
