// Converters between the binding's time types and text. Used by python_module.cpp.
#pragma once
#include <cstdint>

#include "typemap/convert_info.h"
#include "typemap/data_converters.h"

namespace zbx {

class TConverterManager;

#pragma pack(push, 1)
// The binding's time record (dtInternal251). Fraction is milliseconds.
struct TPythonTimeRecord {
  uint16_t Hour;
  uint16_t Minute;
  uint16_t Second;
  uint16_t Unused;
  uint32_t Fraction;
};
#pragma pack(pop)
static_assert(sizeof(TPythonTimeRecord) == 12);

// Converters between the binding's time types and text: dtInternal251 (a time record) and
// dtInternal252 (an SQL timestamp dated 0001-01-01 carrying a time of day). Fractions are
// milliseconds; a positive SourceScale appends that many fraction digits. Every failure is a
// status: csInvalidDateTimeValue for an impossible time or unreadable text, csValueOverflow
// for a target too short.
class TPythonDataConverters : public TDataConverters {
public:
  static TConvertStatus TimeRecordToString(TConvertInfo& info);
  static TConvertStatus StringToTimeRecord(TConvertInfo& info);
  static TConvertStatus TimeStampToString(TConvertInfo& info);
  static TConvertStatus StringToTimeStamp(TConvertInfo& info);
  static TConvertStatus TimeStampToWideString(TConvertInfo& info);
  static TConvertStatus WideStringToTimeStamp(TConvertInfo& info);
};

struct TPythonConverterManager {
  // Adds the six converters, each paired with its inverse, to a registry.
  static void RegisterConverters(TConverterManager& registry);
  // Adds them to the registry the DBF connection's mapping rules name (the DBF engine's), unless
  // it holds them already. The module's entry point calls this once the library has started.
  static void RegisterConverters();
};

}  // namespace zbx
