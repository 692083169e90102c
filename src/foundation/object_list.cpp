// The code of object_list.h: an ordered list that owns its objects. Used across the library.
#include "foundation/object_list.h"

namespace zbx {

void RaiseListIndexError(int32_t index) {
  throw EListError("List index out of bounds (" + std::to_string(index) + ")");
}

void RaiseListCountError(int32_t count) {
  throw EListError("List count out of bounds (" + std::to_string(count) + ")");
}

}  // namespace zbx
