// The SQLite engine's converters between date-times and numbers. Used by lite_type_map.cpp.
#pragma once

#include "typemap/convert_info.h"
#include "typemap/data_converters.h"

namespace zbx {

// The SQLite engine's converters between date-times and numbers: Unix seconds (UTC, no
// local-time shift) in dtInt32 and dtInt64, Julian days in dtFloat. The dtDateTime side is
// in its native form (binary64 milliseconds, day 0001-01-01 = 1).
class TLiteDataConverters : public TDataConverters {
public:
  TLiteDataConverters() = delete;

  // Seconds outside 0001-01-01 .. 9999-12-31 give csValueOutOfRange (the nearer end of that
  // range with IgnoreConvertErrors).
  static TConvertStatus Int32ToDateTime(TConvertInfo& info);
  static TConvertStatus Int64ToDateTime(TConvertInfo& info);
  // Raises EConvertError for a Julian day outside the date range.
  static TConvertStatus FloatToDateTime(TConvertInfo& info);
  // Milliseconds are dropped. A source that is no date-time of 0001-01-01 .. 9999-12-31 gives
  // csInvalidDateTimeValue (1899-12-30 with IgnoreConvertErrors); seconds beyond 32 bits give
  // csValueOutOfRange (the nearer bound with IgnoreConvertErrors).
  static TConvertStatus DateTimeToInt32(TConvertInfo& info);
  static TConvertStatus DateTimeToInt64(TConvertInfo& info);
  static TConvertStatus DateTimeToFloat(TConvertInfo& info);
};

}  // namespace zbx
