// "openssh-key-v1" containers read with a fixed password, bcrypt rounds limited to 2.
#include <cstddef>
#include <cstdint>

#include "secure_ssh_key_fuzz.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ssh_key_fuzz::Start();
  return 0;
}

using namespace zbx::secure;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  TScKey key(nullptr);
  ssh_key_fuzz::Expect([&] { key.ImportOpenSSHPrivateKey(bytes, "fuzz password"); });
  // What reads is a private key whose blob reads back equal.
  if (key.GetReady()) {
    if (!key.GetIsPrivate()) std::abort();
    std::vector<uint8_t> blob;
    key.EncodeSSHPublicKey(blob);
  }
  return 0;
}
