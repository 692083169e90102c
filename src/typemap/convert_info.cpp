// The code of convert_info.h: the one argument of every value converter. Used by the type map, the data-access
// framework, the SQL engine and the Python binding.
#include "typemap/convert_info.h"

#include <array>

#include "foundation/errors.h"

namespace zbx {
namespace {

// Indexed by status value, so the order follows the cs constants: entry 10 is the text of
// csValueOutOfRange, and the array holds kConvertStatusCount entries.
const std::array<std::string, kConvertStatusCount> kMessages = {
    "",
    "Binary value is too long: %s",
    "String value is too long: %s",
    "Date or time value was truncated: %s",
    "Fractional part was truncated: %s",
    "Invalid binary value: %s",
    "Invalid blob value: %s",
    "Value can't be converted: %s",
    "%s has invalid scale",
    "Value is too long: %s",
    "Value is out of range: %s",
    "%s is an invalid boolean value",
    "%s is an invalid GUID value",
    "%s is an invalid Interval value",
    "%s is an invalid date or time value",
    "%s is an invalid SQLTimeStamp value",
    "%s is an invalid integer value",
    "%s is an invalid numeric value",
};

// A status past the table gets this empty text.
const std::string kUnknownStatus;

}  // namespace

const std::string& ConvertStatusMessages(TConvertStatus status) {
  return status < kConvertStatusCount ? kMessages[status] : kUnknownStatus;
}

std::string FormatConvertStatus(TConvertStatus status, std::string_view valueText) {
  const std::string& text = ConvertStatusMessages(status);
  // Only the first %s is replaced; a text without one, such as status 0's, is returned unchanged.
  // Status 10 with value 42 gives Value is out of range: 42.
  size_t pos = text.find("%s");
  if (pos == std::string::npos) return text;
  std::string result;
  result.reserve(text.size() + valueText.size());
  result.append(text, 0, pos);
  result.append(valueText);
  result.append(text, pos + 2);
  return result;
}

void RaiseDataMappingError(std::string_view fieldName, TConvertStatus status,
                           std::string_view valueText) {
  // For a field PRICE and status 10 with value 42 the message reads Field: PRICE, a CR LF, then
  // Value is out of range: 42.
  std::string message = "Field: ";
  message.append(fieldName);
  message.append("\r\n");
  message.append(FormatConvertStatus(status, valueText));
  throw EDataMappingError(std::move(message));
}

}  // namespace zbx
