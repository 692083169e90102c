// One column of a virtual data source, filled by the source when it describes its fields. Used by the SQL engine
// and the DBF engine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/variant.h"

namespace zbx {

// One column of a virtual data source, filled by the source when it describes its fields.
struct TVirtualFieldDesc {
  std::string Name;        // column name as declared to SQLite
  std::string SourceName;  // the source's own name; not read by the virtual-table layer
  uint16_t DataType = 0;  // data-type code (dtString ...)
  uint16_t Length = 0;  // character length or numeric precision
  uint16_t Scale = 0;   // numeric scale, or digits of fractional seconds of a time type
  int32_t Size = 0;     // byte size of a string or byte column; above 0 it replaces Length
  bool IsKey = false;
  bool SourceFlag1 = false;  // kept for the source
  bool Indexed = false;
  bool Required = false;
  bool SourceFlag2 = false;  // kept for the source; cleared on the placeholder column
  bool Hidden = false;
  Variant DefaultValue;
  const TVirtualFieldDesc* TypeSource = nullptr;  // when set, its DataType rules value conversion
  int32_t NativeIndex = 0;                        // the source's own number for the column
};

using TVirtualFieldDescs = std::vector<TVirtualFieldDesc>;

}  // namespace zbx
