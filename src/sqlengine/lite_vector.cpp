// The code of lite_vector.h: the vector value of the SQLite record set: Float16 elements are written with 2
// fraction digits, Float32 elements with 5. Used by sqlite_field_readers.cpp and sqlite_record_set.cpp.
#include "sqlengine/lite_vector.h"

namespace zbx {

int32_t TLiteVector::MapTypeCode(DataType code) {
  switch (code) {
    case dtVectorFloat16: return 2;
    case dtVectorFloat32: return 5;
    default: return 0;  // as the base vector
  }
}

bool TLiteVector::IsClassOf(const TCRVector& object) const {
  return dynamic_cast<const TLiteVector*>(&object) != nullptr;
}

}  // namespace zbx
