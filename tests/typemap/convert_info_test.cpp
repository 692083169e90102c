/*
 * Checks the message templates that ConvertStatusMessages returns for each conversion status, the
 * substitution FormatConvertStatus makes into them, and the exception RaiseDataMappingError
 * throws. The expected table is indexed by status value, so its order must match the
 * TConvertStatus values from 0 up to kConvertStatusCount.
 */
#include "typemap/convert_info.h"

#include <gtest/gtest.h>

#include "foundation/errors.h"

namespace zbx {
namespace {

TEST(ConvertStatusMessages, AllEighteenTexts) {
  const char* expected[kConvertStatusCount] = {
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
  for (int s = 0; s < kConvertStatusCount; ++s)
    EXPECT_EQ(ConvertStatusMessages(static_cast<TConvertStatus>(s)), expected[s]) << "status " << s;
  // csValueOverflow maps to the same text as the "Value is too long" entry in the table.
  EXPECT_EQ(ConvertStatusMessages(csValueOverflow), "Value is too long: %s");
  // A status beyond the table yields the empty text instead of reading past it.
  EXPECT_EQ(ConvertStatusMessages(200), "");
}

TEST(ConvertStatusMessages, FormatsTheValue) {
  EXPECT_EQ(FormatConvertStatus(csInvalidBooleanValue, "yes"), "yes is an invalid boolean value");
  EXPECT_EQ(FormatConvertStatus(csStringTruncated, "abcdef"), "String value is too long: abcdef");
  // The value text is inserted verbatim, a "%s" inside it included.
  EXPECT_EQ(FormatConvertStatus(csValueOutOfRange, "%s"), "Value is out of range: %s");
  EXPECT_EQ(FormatConvertStatus(csSuccess, "x"), "");
}

TEST(DataMappingError, MessageNamesFieldAndStatus) {
  try {
    RaiseDataMappingError("NAME", csValueOutOfRange, "300");
    FAIL() << "no exception";
  } catch (const EDataMappingError& e) {
    // The field line and the status text are joined by CR LF.
    EXPECT_EQ(e.Message(), "Field: NAME\r\nValue is out of range: 300");
  }
  // The mapping errors share one base class outside the data-access error.
  EXPECT_THROW(RaiseDataMappingError("F", csInvalidNumericValue, "x"), EDataTypeMappingError);
}

}  // namespace
}  // namespace zbx
