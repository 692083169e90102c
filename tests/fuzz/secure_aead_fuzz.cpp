// Authenticated decryption of hostile input: ChaCha20-Poly1305 and AES-GCM with key, nonce, AAD,
// tag and ciphertext of any length taken from the input. No crash, no read past a buffer, and
// the output is all zero whenever the tag fails; on the portable and on the hardware paths.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "access/cipher_rijndael.h"
#include "platform/cpu_features.h"
#include "platform/exception.h"
#include "secure/base/cipher_chacha20_poly1305.h"

namespace {

// Takes a length byte and that many bytes (or what is left).
std::vector<uint8_t> Take(const uint8_t*& data, size_t& size) {
  if (size == 0) return {};
  size_t n = std::min<size_t>(data[0], size - 1);
  std::vector<uint8_t> out(data + 1, data + 1 + n);
  data += 1 + n;
  size -= 1 + n;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  bool chacha = (data[0] & 1) != 0;
  // Bit 1 picks the portable paths or the processor's (AES-NI, PCLMULQDQ).
  if ((data[0] & 2) != 0)
    zbx::platform::SetCpuFeatureOverride(zbx::platform::DetectCpuFeatures());
  else
    zbx::platform::SetCpuFeatureOverride(zbx::platform::CpuFeatures{});
  ++data;
  --size;
  std::vector<uint8_t> key = Take(data, size), nonce = Take(data, size), aad = Take(data, size),
                       tag = Take(data, size);
  std::vector<uint8_t> ciphertext(data, data + size);
  std::unique_ptr<zbx::TSymmetricAlgorithm> cipher;
  if (chacha)
    cipher = std::make_unique<zbx::secure::TCipher_Chacha20Poly1305>();
  else
    cipher = std::make_unique<zbx::TCipher_Rijndael>();
  try {
    cipher->SetMode(zbx::cmGCM);
    cipher->SetKey(key);
    cipher->SetIVBuffer(nonce.data(), 0, static_cast<int32_t>(nonce.size()));
  } catch (const zbx::Exception&) {
    return 0;  // refused key or nonce
  }
  cipher->SetAAD(aad);
  cipher->SetTag(tag.data(), 0, static_cast<int32_t>(tag.size()));
  std::vector<uint8_t> plain(ciphertext.size());
  try {
    cipher->Decrypt(ciphertext.data(), 0, static_cast<int32_t>(ciphertext.size()), plain.data(), 0);
  } catch (const zbx::Exception&) {
    for (uint8_t b : plain)
      if (b != 0) std::abort();
  }
  return 0;
}
