// Password-based encryption identifiers and parameters: the input picks an identifier (one of the
// known schemes, a neighbour under their arcs, or text of its own), a password and the DER
// parameters; a cipher that comes back decrypts a few blocks. The iteration limit is lowered so
// that no input buys a long derivation; nothing may raise but the refusal of a key derivation the
// package does not have (PBES2 with scrypt, say).
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "secure/base/sc_error.h"
#include "secure/keys/key_derivation_processor.h"
#include "startup/library_startup.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zbx::StartLibrary();
  zbx::secure::TScKeyDerivationProcessor::SetMaxIterations(64);
  return 0;
}

namespace {

constexpr std::array<const char*, 18> kIdentifiers = {
    "1.2.840.113549.1.5.13",   "1.2.840.113549.1.5.1",    "1.2.840.113549.1.5.4",    "1.2.840.113549.1.5.3",
    "1.2.840.113549.1.5.6",    "1.2.840.113549.1.5.10",   "1.2.840.113549.1.5.11",   "1.2.840.113549.1.12.1.1",
    "1.2.840.113549.1.12.1.2", "1.2.840.113549.1.12.1.3", "1.2.840.113549.1.12.1.4", "1.2.840.113549.1.12.1.5",
    "1.2.840.113549.1.12.1.6", "1.2.840.113549.1.5.99",   "1.2.840.113549.1.12.1.9", "1.2.840.113549.1.5",
    "1.2.840.113549.1.12.1",   "2.5.4.3",
};

}  // namespace

// Layout: selector byte (below 0x80 an index into the list; otherwise the identifier is the text
// up to the next zero byte), password length byte, password, parameters.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  size_t at = 0;
  std::string identifier;
  const uint8_t selector = data[at++];
  if (selector < 0x80) {
    identifier = kIdentifiers[selector % kIdentifiers.size()];
  } else {
    while (at < size && data[at] != 0) identifier += static_cast<char>(data[at++]);
    if (at < size) ++at;
  }
  if (at >= size) return 0;
  const uint8_t lengthByte = data[at++];
  const size_t passwordLength = std::min<size_t>(lengthByte, size - at);
  const std::string password(reinterpret_cast<const char*>(data + at), passwordLength);
  at += passwordLength;
  const zbx::TBytes parameters(data + at, data + size);
  try {
    for (bool retry : {false, true}) {
      std::unique_ptr<zbx::TSymmetricAlgorithm> cipher =
          zbx::secure::TScKeyDerivationProcessor::CreatePBECipher(identifier, parameters, password, retry);
      if (!cipher) continue;
      std::vector<uint8_t> buffer(static_cast<size_t>(cipher->BlockSize) * 3, 0x5A);
      cipher->DecryptData(buffer.data(), static_cast<int32_t>(buffer.size()));
    }
  } catch (const zbx::secure::EScError& e) {
    if (e.ErrorCode() != zbx::secure::seUnsupportedKeyEncryption) std::abort();
  } catch (...) {
    std::abort();
  }
  return 0;
}
