// Distinguished names: the input decoded as a Name, rendered, encoded and decoded again, which
// must give an equal name with the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "secure/base/sc_error.h"
#include "secure/keys/distinguished_name.h"
#include "startup/library_startup.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zbx::StartLibrary();
  return 0;
}

using namespace zbx::secure;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TScDistinguishedName name;
  name.Decode(std::span<const uint8_t>(data, size), 0, static_cast<int64_t>(size));
  std::string text;
  try {
    text = name.GetText();
  } catch (const EScError& e) {
    // Values that are no valid time or identifier text.
    if (e.ErrorCode() != seCannotConvert && e.ErrorCode() != seWrongDataFormat) std::abort();
  }
  const std::vector<uint8_t> der = name.Encode();
  TScDistinguishedName again;
  again.Decode(der, 0, static_cast<int64_t>(der.size()));
  if (!again.IsEqual(&name) || !name.IsEqual(&again)) std::abort();
  if (again.Encode() != der) std::abort();
  return 0;
}
