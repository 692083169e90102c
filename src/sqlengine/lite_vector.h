// The vector value of the SQLite record set: Float16 elements are written with 2 fraction digits, Float32 elements
// with 5. Used by sqlite_field_readers.cpp and sqlite_record_set.cpp.
#pragma once
#include <cstdint>

#include "foundation/data_type.h"
#include "foundation/vector_value.h"

namespace zbx {

// The vector value of the SQLite record set: Float16 elements are written with 2 fraction
// digits, Float32 elements with 5.
class TLiteVector : public TCRVector {
public:
  const char* ClassName() const override { return "TLiteVector"; }

  // Fraction digits of the elements of a vector data type: 2 for 43, 5 for 44, else 0.
  static int32_t MapTypeCode(DataType code);

  int32_t GetFloatDecimals(DataType code) const override { return MapTypeCode(code); }
  bool IsClassOf(const TCRVector& object) const override;
};

}  // namespace zbx
