// The connection options a table object works with. Used within the DBF engine.
#pragma once
#include <cstdint>

#include "dbf/dbf_code_page.h"
#include "dbf/dbf_file_mode.h"

namespace zbx {

// How a connection shares its table files with other programs.
enum TDBFConnectMode : uint8_t {
  cmShared = 0,     // deny write while open; files closed after each statement
  cmExclusive = 1,  // exclusive and read-write; files kept open
  cmUnsafe = 2,     // deny none; closed after each statement and each write
};

// Which index answers constraints while reading.
enum TDBFIndexKind : uint8_t {
  ikNative = 0,  // the table's index files
  ikLocal = 1,   // an index built in memory while reading
};

// How field and table names are cased.
enum TDBFIdentifierCase : uint8_t {
  icOriginal = 0,
  icLower = 1,
  icUpper = 2,
};

// The connection options a table object works with.
struct TDBFTableOptions {
  TDBFCodePage CodePage = dpDefault;
  TDBFConnectMode ConnectMode = cmShared;
  TDBFIndexKind IndexOnReading = ikNative;
  bool IgnoreDataErrors = false;
  bool IgnoreMetadataErrors = false;
  bool IgnoreBrokenTables = false;
  TDBFIdentifierCase IdentifierCase = icOriginal;
  bool AllFieldsAsNullable = false;
  bool UseFileCodepage = true;
  bool operator==(const TDBFTableOptions&) const = default;
};

// The access and share mode of a table's files (table, memo and index alike): read-write
// unless read-only is asked outside cmExclusive; deny-write in cmShared, exclusive in
// cmExclusive, deny-none in cmUnsafe.
TDBFFileMode FileModeForConnectMode(TDBFConnectMode mode, bool readOnly);

// The process-wide switch that lets index files with damaged tags be read as far as they go;
// one value shared by every connection.
bool GetIgnoreIndexErrors();
void SetIgnoreIndexErrors(bool value);

}  // namespace zbx
