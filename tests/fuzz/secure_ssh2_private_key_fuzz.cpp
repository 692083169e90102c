// SSH2 private keys read without and with a password; a key that reads writes back a file that
// reads to an equal key.
#include <cstddef>
#include <cstdint>

#include "secure_ssh_key_fuzz.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ssh_key_fuzz::Start();
  return 0;
}

using namespace zbx::secure;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (const char* password : {"", "pw"}) {
    std::vector<uint8_t> bytes(data, data + size);
    TScKey key(nullptr);
    ssh_key_fuzz::Expect([&] { key.ImportSSH2PrivateKey(bytes, password); });
    if (!key.GetReady()) continue;
    std::vector<uint8_t> written;
    key.EncodeSSH2PrivateKey(written, password);
    TScKey again(nullptr);
    again.ImportSSH2PrivateKey(written, password);
    if (!again.IsEqual(&key)) std::abort();
  }
  return 0;
}
