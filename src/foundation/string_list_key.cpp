// The code of string_list_key.h: key order of the keyed string lists. Used by the foundation and the data-access
// framework.
#include "foundation/string_list_key.h"

#include <string>

#include "platform/exception.h"

namespace zbx {

int CompareStringListKeys(std::string_view a, std::string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    unsigned ca = static_cast<unsigned char>(a[i]);
    unsigned cb = static_cast<unsigned char>(b[i]);
    if (ca == cb) continue;
    if (ca >= 'a' && ca <= 'z') ca -= 0x20;
    if (cb >= 'a' && cb <= 'z') cb -= 0x20;
    if (ca != cb) return static_cast<int>(ca) - static_cast<int>(cb);
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

void RaiseDuplicateStringListKey(std::string_view key) {
  throw Exception("String \"" + std::string(key) + "\" is already in the list");
}

}  // namespace zbx
