#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/variant.h"

namespace zbx {

// Kinds of a value travelling between SQLite and a data source.
constexpr uint8_t vvNull = 0;
constexpr uint8_t vvInteger = 1;
constexpr uint8_t vvFloat = 2;
constexpr uint8_t vvText = 3;  // only while being read from SQLite
constexpr uint8_t vvAnsiText = 4;
constexpr uint8_t vvWideText = 5;
constexpr uint8_t vvBlob = 6;

// What happened to the record a value belongs to, for sources that keep local indexes.
constexpr uint8_t ckNone = 0;
constexpr uint8_t ckInserted = 1;
constexpr uint8_t ckUpdated = 2;
constexpr uint8_t ckDeleted = 3;

// One value between SQLite and a data source: its kind, the value as a Variant (a blob as a
// shared-object Variant holding a TBlob; Unassigned for null) and its typed forms.
class TVirtualValue {
 public:
  uint8_t ValueType = vvNull;
  Variant Value;
  int64_t AsInt64 = 0;
  double AsDouble = 0;
  std::string AsAnsiString;
  std::u16string AsWideString;
  uint8_t ChangeKind = ckNone;
  Variant ExtraValue;
};

using TVirtualValues = std::vector<TVirtualValue>;

}  // namespace zbx
