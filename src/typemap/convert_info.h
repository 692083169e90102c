// The one argument of every value converter. Used by the type map, the data-access framework, the SQL engine and
// the Python binding.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace zbx {

class TStringHeap;
struct TFormatSettings;

// Result of a value converter; when two problems meet, the greater status wins.
using TConvertStatus = uint8_t;
constexpr TConvertStatus csSuccess = 0;
constexpr TConvertStatus csBinaryTruncated = 1;
constexpr TConvertStatus csStringTruncated = 2;
constexpr TConvertStatus csDataTruncated = 3;
constexpr TConvertStatus csFractionTruncated = 4;
constexpr TConvertStatus csInvalidBinaryValue = 5;
constexpr TConvertStatus csInvalidBlobValue = 6;
constexpr TConvertStatus csInvalidDataMapping = 7;
constexpr TConvertStatus csInvalidValueScale = 8;
constexpr TConvertStatus csValueOverflow = 9;
constexpr TConvertStatus csValueOutOfRange = 10;
constexpr TConvertStatus csInvalidBooleanValue = 11;
constexpr TConvertStatus csInvalidGUIDValue = 12;
constexpr TConvertStatus csInvalidIntervalValue = 13;
constexpr TConvertStatus csInvalidDateTimeValue = 14;
constexpr TConvertStatus csInvalidSQLTimeStampValue = 15;
constexpr TConvertStatus csInvalidIntegerValue = 16;
constexpr TConvertStatus csInvalidNumericValue = 17;
constexpr int kConvertStatusCount = 18;

// The one argument of every value converter. The caller fills every field before each call.
// Source and Dest point at slots in the storage form of their data-type codes; dtDate,
// dtTime and dtDateTime travel in their native forms (32-bit day number from 0001-01-01 = 1,
// 32-bit milliseconds, binary64 milliseconds). For heap-kept, blob and variant types they
// point at the slot holding the reference.
struct TConvertInfo {
  TStringHeap* StringHeap = nullptr;
  const void* Source = nullptr;
  int32_t SourceOffset = 0;
  int32_t SourceLength = 0;  // in and out
  int32_t SourceScale = 0;
  void* Dest = nullptr;
  int32_t DestOffset = 0;
  int32_t DestLength = 0;  // in: maximum length (0 or less: no limit for blobs); out: written length
  int32_t DestScale = 0;
  bool IgnoreConvertErrors = false;
  std::string Format;
  const TFormatSettings* FormatSettings = nullptr;
};

// A value converter. Converters of engine groups are plain functions of the same shape.
using TConvertFunction = TConvertStatus (*)(TConvertInfo& info);

// The message text of a status; "%s" stands for the offending value. Entry 0 is empty.
const std::string& ConvertStatusMessages(TConvertStatus status);

// The message text of a status with "%s" replaced by the value's text.
std::string FormatConvertStatus(TConvertStatus status, std::string_view valueText);

// Raises EDataMappingError "Field: <name>\r\n<status text>" for a failing mapped conversion.
[[noreturn]] void RaiseDataMappingError(std::string_view fieldName, TConvertStatus status,
                                        std::string_view valueText);

}  // namespace zbx
