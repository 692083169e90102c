// The code of variant_convert.h: the standard variant conversions. Used across the library.
#include "foundation/variant_convert.h"

#include <cmath>
#include <limits>

#include "foundation/currency_text.h"
#include "foundation/date_time_format.h"
#include "foundation/date_time_text.h"
#include "foundation/errors.h"
#include "foundation/float_text.h"
#include "foundation/number_text.h"
#include "foundation/single_narrowing.h"
#include "foundation/utf_text.h"

namespace zbx {

// Reads the variant as stored, without following references. varUInt64 is left out because values
// above INT64_MAX would not fit. A Boolean reads as -1 for any nonzero word and as 0 otherwise.
bool TryGetVarInteger(const Variant& v, int64_t& value) {
  switch (v.Type()) {
    case varEmpty: value = 0; return true;
    case varSmallint: value = v.AsSmallint(); return true;
    case varInteger: value = v.AsInteger(); return true;
    case varShortInt: value = v.AsShortInt(); return true;
    case varByte: value = v.AsByte(); return true;
    case varWord: value = v.AsWord(); return true;
    case varLongWord: value = v.AsLongWord(); return true;
    case varInt64: value = v.AsInt64(); return true;
    case varBoolean: value = v.AsBooleanWord() ? -1 : 0; return true;
    default: return false;
  }
}

namespace {

// The text of a string variant as 8-bit text; false for other types.
bool TextOf(const Variant& v, std::string& text) {
  // Wide strings are narrowed first, so every text conversion below parses 8-bit text whatever the
  // string type.
  switch (v.Type()) {
    case varString: text = v.AnsiText(); return true;
    case varOleStr:
    case varUString: text = ConvertToAnsiString(v.WideText()); return true;
    default: return false;
  }
}

// Builds messages such as "'abc' is not a valid integer value". Callers pass the untrimmed text,
// so the message shows the value as given.
[[noreturn]] void RaiseNotA(const std::string& text, const char* what) {
  throw EConvertError("'" + text + "' is not a valid " + what);
}

// Round to nearest, ties to even; NaN and values past the range of T are overflow.
template <typename T>
T RoundFloat(double d) {
  // NaN has no integer value, so it counts as overflow.
  if (std::isnan(d)) RaiseVariantOverflowError();
  double r = std::nearbyint(d);
  constexpr double kLow = static_cast<double>(std::numeric_limits<T>::min());  // 0 or -2^63: exact
  // The exclusive limit 2^digits (2^63 for int64_t, 2^64 for uint64_t) is exact in a double. The
  // type's maximum would convert to that same double, so a `> max` test would let 2^63 reach an
  // out-of-range cast.
  const double high = std::ldexp(1.0, std::numeric_limits<T>::digits);
  if (r < kLow || r >= high) RaiseVariantOverflowError();
  return static_cast<T>(r);
}

template <typename T>
T Narrow(int64_t value) {
  // The range check happens in int64_t before the cast, so 300 for uint8_t raises overflow instead
  // of wrapping.
  if (value < std::numeric_limits<T>::min() || value > std::numeric_limits<T>::max()) RaiseVariantOverflowError();
  return static_cast<T>(value);
}

// For a string variant: true with its trimmed text read by `parse`, raising
// "'<text>' is not a valid <what>" when it does not read; false for other types.
template <typename T, typename Parse>
bool TryParseTextOf(const Variant& v, Parse parse, const char* what, T& value) {
  std::string text;
  if (!TextOf(v, text)) return false;
  // Only the parser sees the trimmed text. A failed parse raises EConvertError, so false means
  // only "not a string variant", never "bad text".
  if (!parse(TrimControlChars(text), value)) RaiseNotA(text, what);
  return true;
}

// Currency units to whole units: ties of positive values upward, of negative values toward zero.
int64_t RoundCurrency(int64_t units) {
  // Adds half a unit in 128 bits so values near the int64 limits cannot overflow, then floors. For
  // example, 25000 (2.5) becomes 30000 and gives 3; -25000 becomes -20000 and gives -2; -26000
  // becomes -21000, which truncates to -2 and is floored to -3.
  __int128 n = static_cast<__int128>(units) + 5000;
  __int128 q = n / 10000;
  if (n % 10000 != 0 && n < 0) --q;  // floor division
  return static_cast<int64_t>(q);
}

// A signed 64-bit reading of a variant; a QWord above INT64_MAX is overflow.
int64_t ToInt64Checked(const Variant& v) {
  int64_t value;
  if (TryGetVarInteger(v, value)) return value;
  switch (v.Type()) {
    case varUInt64:
      if (v.AsUInt64() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) RaiseVariantOverflowError();
      return static_cast<int64_t>(v.AsUInt64());
    case varSingle: return RoundFloat<int64_t>(v.AsSingle());
    case varDouble:
    case varDate: return RoundFloat<int64_t>(v.AsDouble());
    case varCurrency: return RoundCurrency(v.AsCurrency().units);
    default:
      // Text is read by the integer grammar. Null, custom types and any other type raise the
      // type-cast error.
      if (TryParseTextOf(v, TryParseIntegerText, "integer value", value)) return value;
      RaiseVariantTypeCastError();
  }
}

// A variant as currency units: text is read exactly (half away from zero at the fifth
// decimal), other values through their double.
int64_t ToCurrencyUnits(const Variant& v) {
  std::string text;
  // Non-text values are scaled from their double and rounded with ties to even. For example,
  // Double 1.5 gives 15000 units.
  if (!TextOf(v, text)) return RoundFloat<int64_t>(VarToDouble(v) * 10000.0);
  int64_t units;
  bool overflow;
  // The parser reports out-of-range text separately, and that report picks overflow over the
  // not-a-number error.
  if (TryParseCurrencyText(TrimControlChars(text), units, overflow)) return units;
  if (overflow) RaiseVariantOverflowError();
  RaiseNotA(text, "floating point value");
}

}  // namespace

// The full 64-bit value is read before narrowing, so 2^31 raises overflow.
int32_t VarToInt32(const Variant& source) { return Narrow<int32_t>(ToInt64Checked(source.Resolved())); }

int64_t VarToInt64(const Variant& source) { return ToInt64Checked(source.Resolved()); }

uint64_t VarToUInt64(const Variant& source) {
  Variant v = source.Resolved();
  switch (v.Type()) {
    case varUInt64: return v.AsUInt64();
    case varSingle: return RoundFloat<uint64_t>(v.AsSingle());
    case varDouble:
    case varDate: return RoundFloat<uint64_t>(v.AsDouble());
    default: {
      uint64_t value;
      // Text the unsigned grammar rejects raises EConvertError and is not retried as signed. Other
      // types use the signed reading, where any negative value is overflow, Boolean True (-1)
      // included.
      if (TryParseTextOf(v, TryParseUnsignedText, "integer value", value)) return value;
      int64_t signedValue = ToInt64Checked(v);
      if (signedValue < 0) RaiseVariantOverflowError();
      return static_cast<uint64_t>(signedValue);
    }
  }
}

double VarToDouble(const Variant& source) {
  Variant v = source.Resolved();
  int64_t i;
  // Empty gives 0.0 and Boolean True gives -1.0 through the exact integer reading.
  if (TryGetVarInteger(v, i)) return static_cast<double>(i);
  switch (v.Type()) {
    case varUInt64: return static_cast<double>(v.AsUInt64());
    case varSingle: return v.AsSingle();
    case varDouble:
    case varDate: return v.AsDouble();
    case varCurrency: return static_cast<double>(v.AsCurrency().units) / 10000.0;
    default: {
      double d;
      auto parse = [](std::string_view t, double& x) { return TryParseFloatText(t, x); };
      if (TryParseTextOf(v, parse, "floating point value", d)) return d;
      // Custom types are asked only after the string check. One that declines falls through to the
      // type-cast error.
      if (const CustomVariantType* ct = FindCustomVariantType(v.Type()))
        if (ct->TryCastToDouble(v, d)) return d;
      RaiseVariantTypeCastError();
    }
  }
}

bool VarToBoolean(const Variant& source) {
  Variant v = source.Resolved();
  int64_t i;
  if (TryGetVarInteger(v, i)) return i != 0;
  switch (v.Type()) {
    case varUInt64: return v.AsUInt64() != 0;
    // NaN counts as true, like any nonzero value.
    case varSingle: return v.AsSingle() != 0 || std::isnan(v.AsSingle());
    case varDouble:
    case varDate: return v.AsDouble() != 0 || std::isnan(v.AsDouble());
    case varCurrency: return v.AsCurrency().units != 0;
    default: {
      bool b;
      if (TryParseTextOf(v, TryParseBooleanText, "boolean value", b)) return b;
      RaiseVariantTypeCastError();
    }
  }
}

double VarToDateTime(const Variant& source) {
  Variant v = source.Resolved();
  // Empty is not in this list, so it reaches the text branch and raises the type-cast error.
  // Boolean True becomes day count -1.0.
  if (IsNumericVarType(v.Type()) || v.Type() == varDate || v.Type() == varBoolean) return VarToDouble(v);
  double d;
  auto parse = [](std::string_view t, double& x) { return TryTextToDateTime(t, x); };
  if (TryParseTextOf(v, parse, "date and time", d)) return d;
  RaiseVariantTypeCastError();
}

std::string VarToAnsiText(const Variant& source) {
  Variant v = source.Resolved();
  switch (v.Type()) {
    case varEmpty:
    case varNull: return {};
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64: return std::to_string(ToInt64Checked(v));
    case varUInt64: return std::to_string(v.AsUInt64());
    case varSingle: return SingleToText(v.AsSingle());
    case varDouble: return FloatToText(v.AsDouble());
    case varBoolean: return v.AsBooleanWord() ? "True" : "False";
    case varCurrency: return CurrencyToText(v.AsCurrency().units);
    case varDate: {
      double d = v.AsDouble();
      // The day part picks the format: 0.5 prints the time alone and 1.5 prints date and time.
      // -0.5 truncates to -0, which equals 0, so it also prints the time alone.
      return FormatDateTimeText(std::trunc(d) == 0 ? "tt" : "ddddd tt", d);
    }
    case varString: return v.AnsiText();
    case varOleStr:
    case varUString: return ConvertToAnsiString(v.WideText());
    default:
      if (const CustomVariantType* ct = FindCustomVariantType(v.Type())) {
        std::string text;
        if (ct->TryCastToText(v, text)) return text;
      }
      RaiseVariantTypeCastError();
  }
}

std::u16string VarToWideText(const Variant& source) {
  Variant v = source.Resolved();
  // UTF-16 strings are returned as they are instead of passing through 8-bit text.
  if (v.Type() == varOleStr || v.Type() == varUString) return v.WideText();
  return ConvertToUnicodeString(VarToAnsiText(v));
}

Variant VarAsType(const Variant& source, VarType type) {
  Variant v = source.Resolved();
  // A value already of the requested plain type comes back as the resolved copy. A code carrying
  // the array or by-reference flag never matches here and reaches the default case.
  if (v.Type() == type && !(type & (varArray | varByRef))) return v;
  switch (type) {
    case varEmpty: return Variant();
    case varNull: return Variant::Null();
    // Narrow targets convert through the 64-bit value and then range-check, so 70000 to
    // varSmallint raises overflow.
    case varSmallint: return Variant::FromSmallint(Narrow<int16_t>(VarToInt64(v)));
    case varInteger: return Variant::FromInteger(VarToInt32(v));
    case varShortInt: return Variant::FromShortInt(Narrow<int8_t>(VarToInt64(v)));
    case varByte: return Variant::FromByte(Narrow<uint8_t>(VarToInt64(v)));
    case varWord: return Variant::FromWord(Narrow<uint16_t>(VarToInt64(v)));
    case varLongWord: return Variant::FromLongWord(Narrow<uint32_t>(VarToInt64(v)));
    case varInt64: return Variant::FromInt64(VarToInt64(v));
    case varUInt64: return Variant::FromUInt64(VarToUInt64(v));
    case varSingle: {
      float single;
      if (!TryNarrowToSingle(VarToDouble(v), single)) RaiseVariantOverflowError();
      return Variant::FromSingle(single);
    }
    case varDouble: return Variant::FromDouble(VarToDouble(v));
    // Text is read as exact decimal digits rather than through a double.
    case varCurrency: return Variant::FromCurrency(Currency{ToCurrencyUnits(v)});
    case varDate: return Variant::FromDate(VarToDateTime(v));
    case varBoolean: return Variant::FromBoolean(VarToBoolean(v));
    case varString: return Variant::FromAnsiString(VarToAnsiText(v));
    case varOleStr: return Variant::FromOleStr(VarToWideText(v));
    case varUString: return Variant::FromUnicodeString(VarToWideText(v));
    // Custom, array and by-reference codes raise the type-cast error.
    default: RaiseVariantTypeCastError();
  }
}

}  // namespace zbx
