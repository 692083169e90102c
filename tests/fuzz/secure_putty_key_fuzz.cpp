// PuTTY key files: the input split into lines and read with a fixed password, Argon2 limited to
// 64 KiB, 4 lanes and 128 KiB of work.
#include <cstddef>
#include <cstdint>
#include <string>

#include "secure_ssh_key_fuzz.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ssh_key_fuzz::Start();
  return 0;
}

using namespace zbx::secure;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> lines(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\n')
      lines.emplace_back();
    else
      lines.back() += static_cast<char>(data[i]);
  }
  for (const char* password : {"", "pw"}) {
    TScKey key(nullptr);
    std::string comment;
    ssh_key_fuzz::Expect([&] { key.ImportPuTTYKey(lines, password, comment); });
  }
  return 0;
}
