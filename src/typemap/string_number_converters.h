// Converters from the four string types to the numbers and Booleans. Used by data_converters.h and
// string_converters.cpp.
#pragma once

#include "foundation/data_type.h"
#include "typemap/convert_info.h"

namespace zbx {

// Converters from the four string types to the numbers and Booleans. The text is trimmed
// of the characters 0 to 32 at both ends and read by the integer, unsigned, float, decimal
// and Boolean text grammars. With IgnoreConvertErrors a failing value stores its substitute:
// the nearest bound of the target's range (0 for a not-a-number), 0 for a text that is no
// number, the zero decimal, False. Part of TDataConverters.
struct TStringNumberConverters {
#define ZBX_STRING_NUMBER_CONVERTERS(Source)                        \
  static TConvertStatus Source##ToInt8(TConvertInfo& info);         \
  static TConvertStatus Source##ToUInt8(TConvertInfo& info);        \
  static TConvertStatus Source##ToInt16(TConvertInfo& info);        \
  static TConvertStatus Source##ToUInt16(TConvertInfo& info);       \
  static TConvertStatus Source##ToInt32(TConvertInfo& info);        \
  static TConvertStatus Source##ToUInt32(TConvertInfo& info);       \
  static TConvertStatus Source##ToInt64(TConvertInfo& info);        \
  static TConvertStatus Source##ToUInt64(TConvertInfo& info);       \
  static TConvertStatus Source##ToSingle(TConvertInfo& info);       \
  /* dtFloat and dtCurrency (both binary64) */                      \
  static TConvertStatus Source##ToFloat(TConvertInfo& info);        \
  static TConvertStatus Source##ToExtended(TConvertInfo& info);     \
  static TConvertStatus Source##ToBCD(TConvertInfo& info);          \
  static TConvertStatus Source##ToFmtBCD(TConvertInfo& info);       \
  static TConvertStatus Source##ToBool(TConvertInfo& info);

  ZBX_STRING_NUMBER_CONVERTERS(String)
  ZBX_STRING_NUMBER_CONVERTERS(ExtString)
  ZBX_STRING_NUMBER_CONVERTERS(WideString)
  ZBX_STRING_NUMBER_CONVERTERS(ExtWideString)
#undef ZBX_STRING_NUMBER_CONVERTERS

  // The converter of a string source and a numeric or Boolean target, or nullptr.
  static TConvertFunction FindStringNumberConverter(DataType sourceType, DataType targetType);
};

}  // namespace zbx
