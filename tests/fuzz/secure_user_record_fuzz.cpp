// User records: arbitrary bytes loaded as the record of the user "U", then written again. Only
// the package's exceptions may leave.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/exception.h"
#include "secure/keys/key.h"
#include "secure/keys/user.h"
#include "startup/library_startup.h"

using namespace zbx::secure;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zbx::StartLibrary();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TScUser user(nullptr);
  user.SetItemName("U");
  try {
    user.LoadFromBytes(std::vector<uint8_t>(data, data + size));
    user.SaveToBytes();
  } catch (const zbx::Exception&) {
  }
  return 0;
}
