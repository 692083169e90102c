// One field of a record set given by value, as a record set's InternalInitFieldDescs reads it from its source's
// description. Used by its tests.
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "foundation/data_type.h"

namespace zbx {

class TData;

// One field of a record set given by value, as a record set's InternalInitFieldDescs
// reads it from its source's description.
struct TFieldSpec {
  std::string Name;
  DataType Type = dtUnknown;
  uint16_t Length = 0;
  uint16_t Scale = 0;
  bool Fixed = false;
  uint8_t Kind = 0;  // 0 data, 2 calculated
};

// Adds one descriptor per spec to the record set's field list, in order: Name and
// ActualName, the code (through SetDataType), Length, Scale, Fixed, FieldKind, FieldNo
// (following the fields already listed) and the slot Size of the code and length.
void DescribeFields(TData& data, std::span<const TFieldSpec> specs);

}  // namespace zbx
