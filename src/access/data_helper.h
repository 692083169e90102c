// One record buffer of a data object with the steps that build results row by row. Used by the data-access
// framework, the SQL engine and the DBF engine.
#pragma once
#include <cstdint>

namespace zbx {

class TData;
class Variant;

// One record buffer of a data object with the steps that build results row by row (start a row,
// set field n, append) and read rows (next row, get field n). Field numbers are 1-based; a number
// outside 1 .. field count raises the field list's index error. The data object is not owned and
// must outlive the helper.
class TDataHelper {
public:
  explicit TDataHelper(TData* data) : Data(data) {}
  ~TDataHelper() { FreeBuffer(); }
  TDataHelper(const TDataHelper&) = delete;
  TDataHelper& operator=(const TDataHelper&) = delete;

  // A new buffer of the data's current record size (the previous one is freed): call it after the
  // fields are laid out, and again whenever the layout changes.
  void AllocBuffer();
  void FreeBuffer();
  // Every field null; fresh value objects for the complex fields.
  void InitRecord();
  // The value converted to the field's type; a null variant makes the field null.
  void SetFieldValue(int32_t fieldNo, const Variant& value);
  // Appends a copy of the buffer as the last record; the complex values created by the last
  // InitRecord belong to that record from then on.
  void AppendRecord();
  // Moves to the next record and copies it into the buffer; false at the end.
  bool NextRecord();
  Variant GetFieldValue(int32_t fieldNo);

  uint8_t* GetBuffer() const { return Buffer; }

  TData* Data;
  uint8_t* Buffer = nullptr;
};

}  // namespace zbx
