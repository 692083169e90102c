// One value between SQLite and a data source. Used by the SQL engine and the DBF engine.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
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
// An UPDATE leaves the column as stored: the value is null and was never read (see
// TVirtualData::KeepsUnchangedColumns).
constexpr uint8_t ckUnchanged = 4;

// One value between SQLite and a data source: its kind, the value as a Variant (a blob as a
// shared-object Variant holding a TBlob; Unassigned for null) and its typed forms. The setters
// fill the kind, the Variant and the typed form together; readers of constraint values go by
// the kind and the typed form (AsAnsiString for kinds 3 and 4, AsWideString for 5).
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
  // Text that is the digits of a number given as one (a whole number no SQLite integer holds,
  // bound as its decimal text): a field that takes no number refuses it.
  bool NumberText = false;

  void SetNull() {
    ValueType = vvNull;
    NumberText = false;
    Value.Clear();
  }
  void SetInt64(int64_t value) {
    NumberText = false;
    ValueType = vvInteger;
    AsInt64 = value;
    Value = Variant::FromInt64(value);
  }
  void SetDouble(double value) {
    NumberText = false;
    ValueType = vvFloat;
    AsDouble = value;
    Value = Variant::FromDouble(value);
  }
  void SetAnsiText(std::string_view text) {
    NumberText = false;
    ValueType = vvAnsiText;
    AsAnsiString.assign(text);
    Value = Variant::FromAnsiString(text);
  }
  void SetWideText(std::u16string_view text) {
    NumberText = false;
    ValueType = vvWideText;
    AsWideString.assign(text);
    Value = Variant::FromUnicodeString(text);
  }
};

using TVirtualValues = std::vector<TVirtualValue>;

// One column of the current record read without a Variant and without a heap allocation: the
// row path's form of a value. Integers and Booleans (0 or 1) are vvInteger; floats, currency
// and dates and times (day counts since 1899-12-30, to be written by the column's data type)
// are vvFloat; 8-bit text is vvAnsiText with its UTF-8 bytes in Bytes; byte strings and blobs
// are vvBlob with their bytes in Bytes. Bytes views storage of the data source, valid until
// the source moves to another record or reads the same column again.
struct TVirtualTypedValue {
  uint8_t ValueType = vvNull;
  int64_t AsInt64 = 0;
  double AsDouble = 0;
  std::string_view Bytes;

  void SetNull() { ValueType = vvNull; }
  void SetInt64(int64_t value) {
    ValueType = vvInteger;
    AsInt64 = value;
  }
  void SetDouble(double value) {
    ValueType = vvFloat;
    AsDouble = value;
  }
  void SetText(std::string_view utf8) {
    ValueType = vvAnsiText;
    Bytes = utf8;
  }
  void SetBytes(std::string_view bytes) {
    ValueType = vvBlob;
    Bytes = bytes;
  }
};

}  // namespace zbx
