// Reads the current row of a record set's statement into a record buffer. Used by sqlite_record_set.h.
#pragma once
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/data_type.h"

namespace zbx {

// How the values of a statement column are read into its field.
enum class TColumnReading : uint8_t {
  // As its field's data type takes them.
  Declared,
  // A column of a table of SQLite's own (an attached database, a temporary table) where the
  // engine's type names are those of its data sources: by what SQLite stores under the declared
  // type. A value of another kind than the type holds (a blob in a text column, a number or a
  // short blob in a GUID one, a boolean other than 0 and 1) is refused rather than read as
  // something else, and a number in a date or time column is a Julian day, as SQLite's date
  // functions read it.
  SQLiteTable,
  // Such a column of a numeric type (NUMERIC, DECIMAL): each number as SQLite keeps it, an
  // integer or a real (dtVariant); text and blobs are refused.
  Numbers,
  // Such a column of a type name SQLite gives no meaning beyond its affinity: as a column without
  // a declared type.
  Values,
  // Such a date, time, date-time or GUID column whose reader turns the values into its own
  // (TSQLiteRecordSet::KeepStoredForms): a value is refused as SQLiteTable refuses it, and kept as
  // SQLite keeps it (dtVariant, the field's sub data type naming the column's type).
  Stored,
};

// What a field of an SQL timestamp keeps of the fractional seconds of a text: milliseconds, the
// fraction's unit everywhere, a text with digits past them refused (a value read cut would be
// written back cut); microseconds, in the fraction, for a reader that takes them (the Python
// binding); or milliseconds with the digits past them dropped, for rows that go into fields
// which keep milliseconds.
enum class TSubMilliseconds : uint8_t { Refuse, Keep, Drop };

class TFieldDesc;
class TSQLite3API;
class TSQLiteCommand;
class TSQLiteRecordSet;
class TStringHeap;

// A value of a date or time column of a table of SQLite's own (`dataType` the field's: dtDate,
// dtTime, dtInternal252, dtSQLTimeStamp, dtDateTime) as SQLite's date functions read it: a number
// (storage class SQLITE_INTEGER or SQLITE_FLOAT) is a Julian day; a text is a date, a date-time or
// (for a time of day only) a time, in the command's formats, "T" between the date and the time
// allowed (ISO 8601, as isoformat() writes it). The day count (cut as ParseDateTimeText cuts it for
// the data type) and, of a text, the fraction of its second in microseconds. False for any other
// value, which the column's type cannot hold.
bool TryReadSQLiteDateTime(const TSQLiteCommand& command, DataType dataType, int32_t storageClass,
                           std::string_view text, double number, double& value, int32_t& fraction);

// The braced text of a GUID's 16 bytes as stored (Data1 to Data3 little-endian), 38 characters.
std::string GuidBytesText(const uint8_t* bytes);

// Reads the current row of a record set's statement into a record buffer: one reader per
// field, chosen by the field's stored data type when the fields are laid out, so a row costs
// one pass over the fields and no type switch per value. Values go straight from
// sqlite3_column_* into the slots; heap strings come from the record set's string heap and
// text conversions use the command's buffer.
class TLiteRowReader {
public:
  struct Field;
  // Reads a non-null value of storage class `storageClass` (1-4) into its slot.
  using ReadFunction = void (*)(const TLiteRowReader& row, const Field& field, uint8_t* record, int32_t storageClass);

  struct Field {
    ReadFunction Read = nullptr;
    TFieldDesc* Desc = nullptr;
    int32_t Column = -1;     // statement column; negative: always null
    int32_t Offset = 0;      // slot start (the length word of sized codes)
    int32_t DataOffset = 0;  // value start
    int32_t NullOffset = 0;  // null indicator byte
    int32_t Length = 0;      // room of sized values: bytes, or UTF-16 units
    // Text fields of a numeric column with decimals (its declared scale): a float value reads
    // as its text to those decimals, never cut to 15 significant digits.
    int32_t FloatScale = 0;
    // The characters a float value's text may take in a text field: its column's declared width,
    // measured alike on 8-bit and UTF-16 fields (the text is ASCII); -1 when it has none.
    int32_t FloatRoom = -1;
    // A column of a table of SQLite's own read by its declared type (TColumnReading::SQLiteTable).
    bool SQLiteTable = false;
    // The field's type is a type cast's: a text read for bytes, or a blob for text, gives its bytes
    // as they are (of such a column too).
    bool Cast = false;
    // A column of a table that SQLite stores, read by its declared type (TColumnReading::Declared),
    // whose values are written back through a parameter of the field's type: a value the field
    // would write back as another kind (a blob in a text column, a text in a blob column) or in
    // another form (a date-time text) is refused.
    bool WrittenBack = false;
  };

  // Chooses the reader of every stored field of the record set's current layout; with
  // `literals` (fields described as literals) every field reads as its SQL literal text.
  void Build(TSQLiteRecordSet& recordSet, bool literals);
  // Takes what a block of rows needs from the record set and its command.
  void BeginBlock(TSQLiteRecordSet& recordSet);
  // Reads the statement's current row into `record` (whose complex values exist).
  void Read(uint8_t* record) const;

  TSQLiteRecordSet* RecordSet = nullptr;
  TSQLiteCommand* Command = nullptr;
  const TSQLite3API* Api = nullptr;
  sqlite3_stmt* Statement = nullptr;
  TStringHeap* Heap = nullptr;
  bool Literals = false;
  mutable std::string FloatText;  // the text of a float value read by a text field
  bool IsoDates = false;    // the command reads dates in the default formats
  bool UnixJulian = false;  // the connection's prUnixJulianDates
  TSubMilliseconds SubMilliseconds = TSubMilliseconds::Refuse;  // the record set's
  std::vector<Field> Fields;
};

}  // namespace zbx
