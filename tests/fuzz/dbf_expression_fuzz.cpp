// Key expressions and FOR conditions: arbitrary text parsed (in the dBase syntax and in the FoxPro one,
// with word operators), normalised and evaluated over a small record.
// Any exception of the library is a fine outcome; a crash, a leak or a hang is not.
#include <cstddef>
#include <cstdint>
#include <string>

#include "dbf/dbf_expression.h"
#include "dbf/dbf_expression_calculator.h"
#include "dbf/dbf_expression_visitor.h"
#include "foundation/date_time_encoding.h"
#include "platform/exception.h"
#include "startup/library_startup.h"

namespace {

// NAME, QTY, PRICE, BIRTH (a date-time) and FLAG have values; every other field is Null.
char FieldValue(zbx::Variant& value, const zbx::TVirtualValue*, int32_t, std::string_view name) {
  if (name == "NAME")
    value = zbx::Variant::FromAnsiString("Москва  ");
  else if (name == "QTY")
    value = zbx::Variant::FromInteger(-42);
  else if (name == "PRICE")
    value = zbx::Variant::FromDouble(1234.5);
  else if (name == "BIRTH")
    value = zbx::Variant::FromDate(zbx::EncodeDateTimeEx(2024, 1, 31, 10, 20, 30, 0));
  else if (name == "FLAG")
    value = zbx::Variant::FromBoolean(true);
  else
    value = zbx::Variant::Null();
  return name == "BIRTH" ? 'T' : 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zbx::StartLibrary();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  zbx::TDBFExpressionSyntax foxPro;
  foxPro.WordOperators = true;
  for (const zbx::TDBFExpressionSyntax& syntax : {zbx::TDBFExpressionSyntax{}, foxPro}) {
    try {
      auto root = zbx::TDBFExpressionNormalizer::Normalize(zbx::TDBFExpression::Parse(text, syntax));
      if (!root) continue;
      zbx::TDBFExpressionCalculator calculator;
      zbx::TDBFFieldValueCallback callback = FieldValue;
      // A tree is evaluated again per key.
      calculator.Calculate(nullptr, root.get(), nullptr, 0, callback);
      calculator.Calculate(nullptr, root.get(), nullptr, 0, callback);
    } catch (const zbx::Exception&) {
    }
  }
  return 0;
}
