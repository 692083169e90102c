// SSH public-key blobs and one-line public keys: the input as a blob, and as a line whose blob is
// read. A key that reads writes back a blob that reads again to an equal key.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string_view>

#include "secure_ssh_key_fuzz.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ssh_key_fuzz::Start();
  return 0;
}

using namespace zbx::secure;

namespace {

void ReadBlob(const std::vector<uint8_t>& blob) {
  TScKey key(nullptr);
  ssh_key_fuzz::Expect([&] { key.ImportSSHPublicKey(blob); });
  if (!key.GetReady()) return;
  std::vector<uint8_t> back;
  try {
    key.EncodeSSHPublicKey(back);
  } catch (const EScError& e) {
    // A point that decodes may still have no encoding (the point at infinity).
    if (e.ErrorCode() != sePointInfinitive) std::abort();
    return;
  }
  TScKey again(nullptr);
  again.ImportSSHPublicKey(back);
  if (!again.IsEqual(&key)) std::abort();
  std::ostringstream line;
  TScKey::WriteOpenSSHPublicKeyLine(line, back, "c");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ReadBlob(std::vector<uint8_t>(data, data + size));
  std::vector<uint8_t> blob;
  std::string comment;
  TScKey::ParseOpenSSHPublicKeyLine(std::string_view(reinterpret_cast<const char*>(data), size), blob, comment);
  ReadBlob(blob);
  return 0;
}
