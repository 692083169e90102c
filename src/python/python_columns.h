// The readers and description shapes of a result's columns. Used by the cursor and the statement cache.
#pragma once
#include "python/python_api.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "access/cr_record_set.h"

namespace zbx {

class TPythonCursor;

// How one visible column of a result becomes a Python value: chosen once per result.
struct TColumnReader;
using TColumnReadFunction = PyObject* (*)(TPythonCursor& cursor, const TColumnReader& column, const uint8_t* record);
struct TColumnReader {
  TFieldSlot Slot;
  TColumnReadFunction Read = nullptr;
  zbx::DataType DataType = dtUnknown;  // the type handed out (the mapped one for a mapped field)
  PyObject* Name = nullptr;       // the column name as a str (for dict rows)
};

// What a column's reader and description are made from: a result whose columns all have the
// shape of the last one's keeps its readers and its description.
struct TColumnShape {
  TFieldSlot Slot;
  std::string Name;
  uint16_t DBType = 0;
  zbx::DataType Type = dtUnknown;
  uint16_t SubType = 0;
  int32_t DBLength = 0, Length = 0, Scale = 0, Size = 0;
  bool Required = false;
  // The shape of a stored field's slot.
  static TColumnShape Of(const TFieldSlot& slot);
  // Whether this is the shape of `slot`: Of(slot) == *this, without a shape made.
  bool Fits(const TFieldSlot& slot) const;
  bool operator==(const TColumnShape& other) const;
};

// The readers, shapes and description tuple of a statement's last result, kept with the
// statement when it waits in the cache; the names and the tuple are owned references.
struct TResultColumns {
  std::vector<TColumnReader> Columns;
  std::vector<TColumnShape> Shapes;
  PyObject* Description = nullptr;
  TResultColumns() = default;
  TResultColumns(TResultColumns&& other) noexcept { *this = std::move(other); }
  TResultColumns& operator=(TResultColumns&& other) noexcept;
  ~TResultColumns() { Clear(); }
  // Releases the names and the tuple.
  void Clear();
};

// A prepared statement with the columns of its last result, as the connection's statement cache
// keeps it (so that the next cursor to run it keeps their readers and description when the
// columns come out the same).
struct TCachedStatement {
  std::unique_ptr<TCRRecordSet> RecordSet;
  TResultColumns Columns;
};

}  // namespace zbx
