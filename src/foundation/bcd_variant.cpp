// The code of bcd_variant.h: the custom variant type that carries a decimal record. Used by the foundation, the SQL
// engine, the DBF engine and start-up.
#include "foundation/bcd_variant.h"

#include <cmath>
#include <string>

#include "foundation/decimal_text.h"
#include "foundation/errors.h"
#include "foundation/float_text.h"
#include "foundation/utf_text.h"
#include "foundation/variant_convert.h"

namespace zbx {

namespace {

// Integer digits without leading zeros and fraction digits without trailing zeros.
struct Normal {
  bool negative;
  std::string intDigits;
  std::string fracDigits;
};

// Digits are split at precision - places. For example, digits 01230 with 2 places give integer
// "12" and fraction "3". When the places exceed the precision, the missing fraction zeros are
// added: one digit 5 with 3 places gives fraction "005".
Normal Normalize(const Bcd& b) {
  Normal n{b.IsNegative(), {}, {}};
  int precision = b.DigitCount();
  int intCount = precision - b.Places();
  for (int i = 0; i < precision; ++i) {
    char c = static_cast<char>('0' + b.Digit(i));
    if (i < intCount)
      n.intDigits.push_back(c);
    else
      n.fracDigits.push_back(c);
  }
  if (intCount < 0) n.fracDigits.insert(0, static_cast<size_t>(-intCount), '0');
  size_t z = n.intDigits.find_first_not_of('0');
  n.intDigits.erase(0, z == std::string::npos ? n.intDigits.size() : z);
  while (!n.fracDigits.empty() && n.fracDigits.back() == '0') n.fracDigits.pop_back();
  if (n.intDigits.empty() && n.fracDigits.empty()) n.negative = false;  // -0 equals 0
  return n;
}

// Integer strings have no leading zeros, so a longer one is larger, and equal lengths compare as
// text. Fraction strings are left-aligned without trailing zeros, so text order matches value
// order: "5" > "45" and "4" < "45".
int CompareMagnitude(const Normal& a, const Normal& b) {
  if (a.intDigits.size() != b.intDigits.size()) return a.intDigits.size() < b.intDigits.size() ? -1 : 1;
  int c = a.intDigits.compare(b.intDigits);
  if (c == 0) c = a.fracDigits.compare(b.fracDigits);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Comparison is exact on the digits. The double is read back from the record's text with '.' as
// separator.
class BcdVariantType : public ValueVariantType<Bcd> {
public:
  int Compare(const Variant& a, const Variant& b) const override { return CompareBcd(Value(a), Value(b)); }
  bool TryCastToDouble(const Variant& v, double& out) const override {
    out = std::strtod(BcdToText(Value(v), u'.').c_str(), nullptr);
    return true;
  }
  bool TryCastToText(const Variant& v, std::string& out) const override {
    out = BcdToText(Value(v));
    return true;
  }
};

// A single instance serves both registration and the type code.
BcdVariantType& TheType() {
  static BcdVariantType t;
  return t;
}

// fromNumber chooses the error: text built from a number that does not parse is reported as an
// overflow, while user text is reported as a conversion error.
Bcd ParseOrRaise(const std::string& text, bool fromNumber) {
  Bcd b{};
  if (!TryParseDecimalText(text, b, u'.', u' ')) {
    if (fromNumber) RaiseVariantOverflowError();
    throw EConvertError("'" + text + "' is not a valid decimal value");
  }
  return b;
}

}  // namespace

// Signs decide first. Normalize turns -0 into +0, so 0 and -0 are equal. For negative values the
// magnitude order is reversed.
int CompareBcd(const Bcd& a, const Bcd& b) {
  Normal x = Normalize(a), y = Normalize(b);
  if (x.negative != y.negative) return x.negative ? -1 : 1;
  int c = CompareMagnitude(x, y);
  return x.negative ? -c : c;
}

VarType VarFMTBcd() { return TheType().Code(); }

// The varEmpty test keeps an empty variant from matching the type code.
bool VarIsFMTBcd(const Variant& v) { return v.Type() != varEmpty && v.Type() == VarFMTBcd(); }

Variant VarFMTBcdCreate(const Bcd& value) { return TheType().Create(value); }

Bcd VarToBcd(const Variant& source) {
  Variant v = source.Resolved();
  int64_t i;
  if (TryGetVarInteger(v, i)) return ParseOrRaise(std::to_string(i), true);
  switch (v.Type()) {
    case varUInt64: return ParseOrRaise(std::to_string(v.AsUInt64()), true);
    // Currency units are ten-thousandths, so units 12345 give "12345E-4", which is 1.2345.
    case varCurrency: return ParseOrRaise(std::to_string(v.AsCurrency().units) + "E-4", true);
    // Singles are written with 10 significant digits; doubles and dates with 15.
    case varSingle: return ParseOrRaise(FloatToTextDigits(v.AsSingle(), 10, u'.'), true);
    case varDouble:
    case varDate: return ParseOrRaise(FloatToTextDigits(v.AsDouble(), 15, u'.'), true);
    case varString: return ParseOrRaise(v.AnsiText(), false);
    case varOleStr:
    case varUString: return ParseOrRaise(ConvertToAnsiString(v.WideText()), false);
    default:
      // The custom type has no fixed case label, so it is recognised here; any other type raises.
      if (VarIsFMTBcd(v)) return BcdVariantType::Value(v);
      RaiseVariantTypeCastError();
  }
}

// Both functions act on the single shared instance from TheType.
void InitBcdVariantType() { RegisterCustomVariantType(&TheType()); }
void FiniBcdVariantType() { UnregisterCustomVariantType(&TheType()); }

}  // namespace zbx
