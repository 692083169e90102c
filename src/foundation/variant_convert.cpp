#include "foundation/variant_convert.h"

#include <cmath>
#include <limits>

#include "foundation/date_time_format.h"
#include "foundation/date_time_text.h"
#include "foundation/errors.h"
#include "foundation/float_text.h"
#include "foundation/number_text.h"
#include "foundation/utf_text.h"

namespace zbx {

namespace {

// The text of a string variant as 8-bit text, or nullptr-like false for other types.
bool TextOf(const Variant& v, std::string& text) {
  switch (v.Type()) {
    case varString: text = v.AnsiText(); return true;
    case varOleStr:
    case varUString: text = ConvertToAnsiString(v.WideText()); return true;
    default: return false;
  }
}

[[noreturn]] void RaiseNotA(const std::string& text, const char* what) {
  throw EConvertError("'" + text + "' is not a valid " + what);
}

// Round to nearest, ties to even; NaN and values past the range are overflow.
int64_t RoundFloatToInt64(double d) {
  if (std::isnan(d)) RaiseVariantOverflowError();
  double r = std::nearbyint(d);
  if (r < -9223372036854775808.0 || r >= 9223372036854775808.0) RaiseVariantOverflowError();
  return static_cast<int64_t>(r);
}

// Currency units to whole units: ties of positive values upward, of negative values toward zero.
int64_t RoundCurrency(int64_t units) {
  __int128 n = static_cast<__int128>(units) + 5000;
  __int128 q = n / 10000;
  if (n % 10000 != 0 && n < 0) --q;  // floor division
  return static_cast<int64_t>(q);
}

// A signed 64-bit reading of an integer-like variant; `isUnsignedBig` marks a QWord above INT64_MAX.
int64_t ToInt64Checked(const Variant& v) {
  switch (v.Type()) {
    case varEmpty: return 0;
    case varSmallint: return v.AsSmallint();
    case varInteger: return v.AsInteger();
    case varShortInt: return v.AsShortInt();
    case varByte: return v.AsByte();
    case varWord: return v.AsWord();
    case varLongWord: return v.AsLongWord();
    case varInt64: return v.AsInt64();
    case varUInt64:
      if (v.AsUInt64() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) RaiseVariantOverflowError();
      return static_cast<int64_t>(v.AsUInt64());
    case varBoolean: return v.AsBooleanWord() ? -1 : 0;
    case varSingle: return RoundFloatToInt64(v.AsSingle());
    case varDouble:
    case varDate: return RoundFloatToInt64(v.AsDouble());
    case varCurrency: return RoundCurrency(v.AsCurrency().units);
    default: {
      std::string text;
      if (TextOf(v, text)) {
        int64_t value;
        if (!TryParseIntegerText(TrimControlChars(text), value)) RaiseNotA(text, "integer value");
        return value;
      }
      RaiseVariantTypeCastError();
    }
  }
}

}  // namespace

int32_t VarToInt32(const Variant& source) {
  Variant v = source.Resolved();
  int64_t value = ToInt64Checked(v);
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
    RaiseVariantOverflowError();
  return static_cast<int32_t>(value);
}

int64_t VarToInt64(const Variant& source) { return ToInt64Checked(source.Resolved()); }

uint64_t VarToUInt64(const Variant& source) {
  Variant v = source.Resolved();
  switch (v.Type()) {
    case varUInt64: return v.AsUInt64();
    case varSingle:
    case varDouble:
    case varDate: {
      double d = v.Type() == varSingle ? double{v.AsSingle()} : v.AsDouble();
      if (std::isnan(d)) RaiseVariantOverflowError();
      double r = std::nearbyint(d);
      if (r < 0 || r >= 18446744073709551616.0) RaiseVariantOverflowError();
      return static_cast<uint64_t>(r);
    }
    case varString:
    case varOleStr:
    case varUString: {
      std::string text;
      TextOf(v, text);
      uint64_t value;
      if (!TryParseUnsignedText(TrimControlChars(text), value)) RaiseNotA(text, "integer value");
      return value;
    }
    default: {
      int64_t value = ToInt64Checked(v);
      if (value < 0) RaiseVariantOverflowError();
      return static_cast<uint64_t>(value);
    }
  }
}

double VarToDouble(const Variant& source) {
  Variant v = source.Resolved();
  switch (v.Type()) {
    case varEmpty: return 0;
    case varSmallint: return v.AsSmallint();
    case varInteger: return v.AsInteger();
    case varShortInt: return v.AsShortInt();
    case varByte: return v.AsByte();
    case varWord: return v.AsWord();
    case varLongWord: return v.AsLongWord();
    case varInt64: return static_cast<double>(v.AsInt64());
    case varUInt64: return static_cast<double>(v.AsUInt64());
    case varBoolean: return v.AsBooleanWord() ? -1 : 0;
    case varSingle: return v.AsSingle();
    case varDouble:
    case varDate: return v.AsDouble();
    case varCurrency: return static_cast<double>(v.AsCurrency().units) / 10000.0;
    default: {
      std::string text;
      if (TextOf(v, text)) {
        double d;
        if (!TryParseFloatText(TrimControlChars(text), d)) RaiseNotA(text, "floating point value");
        return d;
      }
      if (const CustomVariantType* ct = FindCustomVariantType(v.Type())) {
        double d;
        if (ct->TryCastToDouble(v, d)) return d;
      }
      RaiseVariantTypeCastError();
    }
  }
}

bool VarToBoolean(const Variant& source) {
  Variant v = source.Resolved();
  switch (v.Type()) {
    case varEmpty: return false;
    case varBoolean: return v.AsBooleanWord() != 0;
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64: return ToInt64Checked(v) != 0;
    case varUInt64: return v.AsUInt64() != 0;
    case varSingle: return v.AsSingle() != 0 || std::isnan(v.AsSingle());
    case varDouble:
    case varDate: return v.AsDouble() != 0 || std::isnan(v.AsDouble());
    case varCurrency: return v.AsCurrency().units != 0;
    default: {
      std::string text;
      if (TextOf(v, text)) {
        std::string_view t = TrimControlChars(text);
        bool b;
        if (TryParseBooleanText(t, b)) return b;
        RaiseNotA(text, "boolean value");
      }
      RaiseVariantTypeCastError();
    }
  }
}

double VarToDateTime(const Variant& source) {
  Variant v = source.Resolved();
  switch (v.Type()) {
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
    case varUInt64:
    case varSingle:
    case varDouble:
    case varDate:
    case varCurrency:
    case varBoolean: return VarToDouble(v);
    default: {
      std::string text;
      if (TextOf(v, text)) {
        double d;
        if (!TryTextToDateTime(TrimControlChars(text), d)) RaiseNotA(text, "date and time");
        return d;
      }
      RaiseVariantTypeCastError();
    }
  }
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
    case varCurrency: return FloatToText(static_cast<double>(v.AsCurrency().units) / 10000.0);
    case varDate: {
      double d = v.AsDouble();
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
  if (v.Type() == varOleStr || v.Type() == varUString) return v.WideText();
  return ConvertToUnicodeString(VarToAnsiText(v));
}

namespace {

template <typename T>
T Narrow(int64_t value) {
  if (value < std::numeric_limits<T>::min() || value > std::numeric_limits<T>::max()) RaiseVariantOverflowError();
  return static_cast<T>(value);
}

}  // namespace

Variant VarAsType(const Variant& source, VarType type) {
  Variant v = source.Resolved();
  if (v.Type() == type && !(type & (varArray | varByRef))) return v;
  switch (type) {
    case varEmpty: return Variant();
    case varNull: return Variant::Null();
    case varSmallint: return Variant::FromSmallint(Narrow<int16_t>(VarToInt64(v)));
    case varInteger: return Variant::FromInteger(VarToInt32(v));
    case varShortInt: return Variant::FromShortInt(Narrow<int8_t>(VarToInt64(v)));
    case varByte: return Variant::FromByte(Narrow<uint8_t>(VarToInt64(v)));
    case varWord: return Variant::FromWord(Narrow<uint16_t>(VarToInt64(v)));
    case varLongWord: return Variant::FromLongWord(Narrow<uint32_t>(VarToInt64(v)));
    case varInt64: return Variant::FromInt64(VarToInt64(v));
    case varUInt64: return Variant::FromUInt64(VarToUInt64(v));
    case varSingle: return Variant::FromSingle(static_cast<float>(VarToDouble(v)));
    case varDouble: return Variant::FromDouble(VarToDouble(v));
    case varCurrency: {
      double d = VarToDouble(v) * 10000.0;
      if (std::isnan(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0) RaiseVariantOverflowError();
      return Variant::FromCurrency(Currency{static_cast<int64_t>(std::nearbyint(d))});
    }
    case varDate: return Variant::FromDate(VarToDateTime(v));
    case varBoolean: return Variant::FromBoolean(VarToBoolean(v));
    case varString: return Variant::FromAnsiString(VarToAnsiText(v));
    case varOleStr: return Variant::FromOleStr(VarToWideText(v));
    case varUString: return Variant::FromUnicodeString(VarToWideText(v));
    default: RaiseVariantTypeCastError();
  }
}

}  // namespace zbx
