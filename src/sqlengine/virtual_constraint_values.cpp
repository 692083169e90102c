// Constraint values: the term test, conversion to a column's type, key forms and key comparisons.
#include <cmath>
#include <limits>
#include <string>

#include "foundation/blob.h"
#include "foundation/currency_text.h"
#include "foundation/float_text.h"
#include "foundation/format_settings.h"
#include "foundation/number_text.h"
#include "foundation/utf_text.h"
#include "foundation/variant_convert.h"
#include "sqlengine/lite_date_time_text.h"
#include "sqlengine/virtual_data.h"
#include "sqlengine/virtual_date_time.h"
#include "sqlengine/virtual_key_compare.h"

namespace zbx {
namespace {

bool IsTextKind(uint8_t valueType) {
  return valueType == vvText || valueType == vvAnsiText || valueType == vvWideText;
}

// The UTF-8 text of a text value.
std::string TextOf(const TVirtualValue& value) {
  return value.ValueType == vvWideText ? ConvertToAnsiString(value.AsWideString) : value.AsAnsiString;
}

// The bytes of a blob value (a TBlob held as a shared object, a byte array or a text).
std::string BlobBytesOf(const TVirtualValue& value) {
  const Variant& v = value.Value;
  if (v.Type() == varSharedObject) {
    if (auto* blob = dynamic_cast<TBlob*>(TSharedObject::FromVariant(v))) {
      std::vector<uint8_t> bytes = blob->GetBytes();
      return std::string(bytes.begin(), bytes.end());
    }
    return std::string();
  }
  if (v.IsArray()) {
    const VarArray* array = v.Array();
    return std::string(reinterpret_cast<const char*>(array->Data()), array->DataSize());
  }
  if (v.Type() == varString) return v.AnsiText();
  return std::string();
}

// A decimal integer text (blanks and control characters around it allowed).
bool TryReadDecimalInteger(std::string_view text, int64_t& value) {
  std::string_view body = TrimControlChars(text);
  size_t start = !body.empty() && (body[0] == '-' || body[0] == '+') ? 1 : 0;
  if (start == body.size()) return false;
  for (size_t i = start; i < body.size(); ++i)
    if (body[i] < '0' || body[i] > '9') return false;
  return TryParseIntegerText(body, value);
}

bool TryReadFloat(std::string_view text, double& value) { return TryParseFloatText(TrimControlChars(text), value); }

// The shortest text in the float text format that reads back as the same single.
std::string SingleText(double value) {
  float single = static_cast<float>(value);
  char16_t separator = DefaultFormatSettings().DecimalSeparator;
  if (!std::isfinite(single)) return FloatToTextDigits(value, 15, separator);
  for (int digits = 1; digits < 9; ++digits) {
    std::string text = FloatToTextDigits(single, digits, separator);
    double back;
    if (TryParseFloatText(text, back) && static_cast<float>(back) == single) return text;
  }
  return FloatToTextDigits(single, 9, separator);
}

// A number value, or a text holding one, as an integer or (with a fraction, or beyond 64 bits) a
// double; false for anything else and for NaN.
bool ReadNumber(const TVirtualValue& value, int64_t& integer, double& real, bool& isInteger) {
  isInteger = false;
  switch (value.ValueType) {
    case vvInteger:
      integer = value.AsInt64;
      isInteger = true;
      return true;
    case vvFloat: real = value.AsDouble; break;
    case vvText:
    case vvAnsiText:
    case vvWideText: {
      std::string text = TextOf(value);
      if (TryReadDecimalInteger(text, integer)) {
        isInteger = true;
        return true;
      }
      if (!TryReadFloat(text, real)) return false;
      break;
    }
    default: return false;
  }
  return !std::isnan(real);
}

// A double without a fraction within the 64-bit range, as the integer.
bool TryIntegralDouble(double value, int64_t& integer) {
  if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0) || std::trunc(value) != value) return false;
  integer = static_cast<int64_t>(value);
  return true;
}

bool IsDateTimeType(DataType type) { return type == dtDate || type == dtTime || type == dtDateTime; }

// Types whose values SQLite gets as numbers.
bool IsNumberType(DataType type) {
  return IsIntegerCode(type) || IsFloatCode(type) || type == dtCurrency || type == dtBool;
}

// Integers beyond 2^53 have no exact double.
constexpr int64_t kExactDoubleInteger = int64_t{1} << 53;

}  // namespace

bool TVirtualData::TryReadColumnDateText(int32_t fieldIndex, std::string_view text, double& value) {
  // The text SQLite gets for a date-time column is its ISO text at the column's precision; a
  // text in that very form orders as its moment, any other only as text.
  const DataType type = GetConversionType(fieldIndex);
  char own[kIsoDateTimeTextSize];
  if (!IsDateTimeType(type) || !TryParseVirtualDateTime(type, text, value)) return false;
  const size_t length = WriteIsoDateTimeText(type, value, GetFieldScale(fieldIndex), own);
  return length > 0 && std::string_view(own, length) == text;
}

uint8_t TVirtualData::ConvertOperand(const TVirtualConstraintItem& item, Variant& result) {
  result.Clear();
  if (item.ClassOrder == kClassOrderUnknown) return vfPassed;
  if (item.ClassOrder != 0) return vfClassOrder;
  const TVirtualValue& value = item.Value;
  const DataType type = GetConversionType(item.FieldIndex);
  if (IsDateTimeType(type) && IsTextKind(value.ValueType)) {
    double moment;
    if (!TryReadColumnDateText(item.FieldIndex, TextOf(value), moment)) return vfByText;
    result = Variant::FromDate(moment);
    return vfConverted;
  }
  // A number meets a number column as it is: SQLite compares a currency column's double, a
  // Boolean's 0 or 1, with the number itself.
  if (IsNumberType(type) && (value.ValueType == vvInteger || value.ValueType == vvFloat)) {
    result = value.ValueType == vvInteger ? Variant::FromInt64(value.AsInt64) : Variant::FromDouble(value.AsDouble);
    return vfConverted;
  }
  return ConvertToFieldType(item.FieldIndex, value, result) ? vfConverted : vfNotComparable;
}

bool TVirtualData::IsKeyTerm(const TVirtualConstraintItem& item) const {
  if (item.Prepared) return true;
  if (item.FieldValueState != vfConverted) return false;
  // A double key cannot stand for a whole number beyond 2^53 exactly.
  int64_t integer;
  const DataType type = GetConversionType(item.FieldIndex);
  return IsIntegerCode(type) || !TryGetVarInteger(item.FieldValue, integer) ||
         (integer >= -kExactDoubleInteger && integer <= kExactDoubleInteger);
}

bool TVirtualData::CompareFieldText(int32_t fieldIndex, uint8_t operation, std::string_view text,
                                    uint8_t collationKind) {
  TVirtualTypedValue typed;
  if (!GetTypedValue(fieldIndex, typed)) return true;
  int sign;
  switch (typed.ValueType) {
    case vvNull: return false;
    case vvAnsiText: sign = CompareTextKeys(typed.Bytes, text, collationKind); break;
    case vvFloat: {
      char own[kIsoDateTimeTextSize];
      const size_t length =
          WriteIsoDateTimeText(GetFieldType(fieldIndex), typed.AsDouble, GetFieldScale(fieldIndex), own);
      if (length == 0) return true;
      sign = CompareTextKeys(std::string_view(own, length), text, collationKind);
      break;
    }
    default: return true;  // SQLite gets this value otherwise: its comparison decides
  }
  return OperationHolds(operation, sign);
}

bool TryGetRowIdValue(const TVirtualValue& value, int64_t& rowId) {
  double real;
  bool isInteger;
  if (!ReadNumber(value, rowId, real, isInteger)) return false;
  return isInteger || TryIntegralDouble(real, rowId);
}

bool TVirtualData::ConvertToFieldType(int32_t fieldIndex, const TVirtualValue& value, Variant& result) {
  result.Clear();
  if (fieldIndex < 0 || fieldIndex >= static_cast<int32_t>(FieldDescs.size())) return false;
  const DataType type = GetConversionType(fieldIndex);
  const uint8_t kind = value.ValueType;
  const bool text = IsTextKind(kind);
  // Null for every combination not listed; Unassigned and false for a value that does not convert.
  result = Variant::Null();
  auto refuse = [&result] {
    result.Clear();
    return false;
  };
  if (kind == vvNull) return true;
  switch (type) {
    case dtUnknown:
      if (kind == vvInteger) result = Variant::FromInt64(value.AsInt64);
      if (kind == vvFloat) result = Variant::FromDouble(value.AsDouble);
      if (text) result = Variant::FromAnsiString(TextOf(value));
      if (kind == vvBlob) result = Variant::FromAnsiString(BlobBytesOf(value));
      return true;
    case dtString:
    case dtExtString:
    case dtFixedChar:
    case dtMemo:
    case dtWideString:
    case dtExtWideString:
    case dtFixedWideChar:
    case dtWideMemo: {
      const bool wide = type == dtWideString || type == dtExtWideString || type == dtFixedWideChar || type == dtWideMemo;
      if (kind == vvInteger) result = Variant::FromAnsiString(std::to_string(value.AsInt64));
      if (kind == vvFloat) result = Variant::FromAnsiString(SingleText(value.AsDouble));
      if (text) result = Variant::FromAnsiString(TextOf(value));
      if (kind == vvBlob) {
        std::string bytes = BlobBytesOf(value);
        result = wide ? Variant::FromUnicodeString(ConvertToUnicodeString(bytes)) : Variant::TakeAnsiString(std::move(bytes));
      }
      return true;
    }
    case dtInt8:
    case dtInt16:
    case dtInt32:
    case dtInt64:
    case dtUInt8:
    case dtUInt16:
    case dtUInt32:
    case dtUInt64:
    case dtSingle:
    case dtFloat:
    case dtExtended: {
      const bool integer = type <= dtUInt64;
      if (kind == vvInteger) result = Variant::FromInt64(value.AsInt64);
      if (kind == vvFloat) result = Variant::FromDouble(value.AsDouble);
      int64_t n;
      double d;
      bool isInteger;
      if (text) {
        if (!ReadNumber(value, n, d, isInteger)) return refuse();
        result = integer && isInteger ? Variant::FromInt64(n) : Variant::FromDouble(isInteger ? static_cast<double>(n) : d);
      }
      return true;
    }
    case dtCurrency: {
      double d = value.AsDouble;
      if (kind == vvInteger) result = Variant::FromInt64(value.AsInt64);
      if (text) {
        int64_t units;
        bool overflow;
        std::string s = TextOf(value);
        if (TryParseCurrencyText(TrimControlChars(s), units, overflow)) {
          result = Variant::FromCurrency(Currency{units});
          return true;
        }
        if (!overflow || !TryReadFloat(s, d)) return refuse();
      }
      if (kind == vvFloat || text) {
        // Beyond the currency range the double itself, which still compares.
        result = std::fabs(d) < 922337203685477.0 ? Variant::FromCurrency(Currency{std::llround(d * 10000)})
                                                   : Variant::FromDouble(d);
      }
      return true;
    }
    case dtBCD:
    case dtFmtBCD: {
      if (kind == vvInteger) result = Variant::FromDouble(static_cast<double>(value.AsInt64));
      if (kind == vvFloat) result = Variant::FromDouble(value.AsDouble);
      double d;
      if (text) {
        if (!TryReadFloat(TextOf(value), d)) return refuse();
        result = Variant::FromDouble(d);
      }
      return kind == vvBlob ? refuse() : true;
    }
    case dtDate:
    case dtTime:
    case dtDateTime: {
      if (kind == vvInteger) result = Variant::FromDate(static_cast<double>(value.AsInt64));
      if (kind == vvFloat) result = Variant::FromDate(value.AsDouble);
      double d;
      if (text) {
        if (!TryParseVirtualDateTime(type, TextOf(value), d)) return refuse();
        result = Variant::FromDate(d);
      }
      return true;
    }
    case dtSQLTimeStampOffset: {
      TSQLTimeStampOffset ts;
      if (text) {
        if (!TryParseVirtualTimeStampOffset(TextOf(value), ts)) return refuse();
        result = VarSQLTimeStampOffsetCreate(ts);
      }
      return true;
    }
    case dtBool: {
      if (kind == vvInteger) result = Variant::FromBoolean(value.AsInt64 != 0);
      if (kind == vvFloat) result = Variant::FromBoolean(value.AsDouble != 0);
      bool b;
      if (text) {
        if (!TryParseBooleanText(TrimControlChars(TextOf(value)), b)) return refuse();
        result = Variant::FromBoolean(b);
      }
      return true;
    }
    case dtBytes:
    case dtBlob:
      if (text) {
        std::string s = TextOf(value);
        result = Variant::FromBytes(reinterpret_cast<const uint8_t*>(s.data()), s.size());
      }
      if (kind == vvBlob) result = value.Value;
      return true;
    case dtGuid:
      if (text) result = Variant::FromAnsiString(TextOf(value));
      if (kind == vvBlob) {
        std::string bytes = BlobBytesOf(value);
        result = Variant::FromBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      }
      return true;
    default: return true;
  }
}

bool TVirtualData::ItemFieldValue(const TVirtualConstraintItem& item, Variant& value) {
  switch (item.FieldValueState) {
    case vfConverted: value = item.FieldValue; return true;
    case vfNotConverted: return ConvertOperand(item, value) == vfConverted;
    default: value.Clear(); return false;
  }
}

bool TVirtualData::TestRowIdItem(const TVirtualConstraintItem& item) {
  int64_t integer;
  double real;
  bool isInteger;
  // A value that is no number is unequal to every row id and in no order with any.
  if (!ReadNumber(item.Value, integer, real, isInteger)) return item.Operation == voNotEqual;
  const int64_t rowId = GetRecordId();
  return OperationHolds(item.Operation,
                        isInteger ? CompareInt64Keys(rowId, integer) : CompareInt64WithDouble(rowId, real));
}

bool TVirtualData::TestConstraintItem(const TVirtualConstraintItem& item) {
  if (item.FieldIndex == kUnusableField) return true;
  const uint8_t operation = item.Operation;
  if (operation == voIsNull || operation == voIsNotNull)
    return CompareFieldValue(item.FieldIndex, operation, Variant::Null(), vcBinary);
  if (operation < voEqual || operation > voNotEqual) return false;
  if (item.Value.ValueType == vvNull) return false;
  // Of another storage class than every row id, or converted by SQLite in a way not known here.
  if (item.FieldIndex == kRowIdField && item.ClassOrder != 0)
    return item.ClassOrder == kClassOrderUnknown || OperationHolds(operation, item.ClassOrder);
  if (item.FieldIndex == kRowIdField) return TestRowIdItem(item);
  // A collation this layer does not know, and RTRIM (compared here without leading blanks too)
  // but for equality: SQLite judges the term.
  if (item.CollationKind == vcOther || (item.CollationKind == vcRTrim && operation != voEqual)) return true;
  if (item.Comparable && item.Prepared) {
    if (item.Value.ValueType == vvInteger) return CompareFieldInt64(item.FieldIndex, operation, item.Value.AsInt64);
    if (item.Value.ValueType == vvFloat) return CompareFieldDouble(item.FieldIndex, operation, item.Value.AsDouble);
    return CompareFieldValue(item.FieldIndex, operation, item.Value.Value, item.CollationKind);
  }
  // The value for the column: converted once by PrepareSearch, or here.
  const Variant* value = &item.FieldValue;
  Variant converted;
  uint8_t state = item.FieldValueState;
  if (state == vfNotConverted) {
    state = ConvertOperand(item, converted);
    value = &converted;
  }
  const auto notNull = [&] { return CompareFieldValue(item.FieldIndex, voIsNotNull, Variant::Null(), vcBinary); };
  switch (state) {
    case vfPassed: return true;
    case vfClassOrder: return OperationHolds(operation, item.ClassOrder) && notNull();
    case vfByText: return CompareFieldText(item.FieldIndex, operation, TextOf(item.Value), item.CollationKind);
    // A value that cannot be compared is unequal to every value and in no order with any.
    case vfNotComparable: return operation == voNotEqual && notNull();
    default: break;
  }
  if (value->IsNull() || value->IsEmpty()) return false;
  return CompareFieldValue(item.FieldIndex, operation, *value, item.CollationKind);
}

void TVirtualData::PrepareConstraintValues(TVirtualConstraint& constraint) {
  TVirtualLocalIndex* index = constraint.Index ? constraint.Index.Get() : GetLocalIndex(constraint.LocalIndex);
  if (!index) {
    constraint.LocalIndex = -1;
    return;
  }
  for (TVirtualConstraintItem& item : constraint.Items) {
    if (item.FieldIndex < 0 || item.FieldIndex >= static_cast<int32_t>(FieldDescs.size())) continue;
    // A value of another storage class than the column's has no key of the column's kind.
    if (item.ClassOrder != 0) continue;
    const TVirtualFieldDesc& field = FieldDescs[static_cast<size_t>(item.FieldIndex)];
    const int32_t keyKind = index->GetKeyKind(field.NativeIndex);
    TVirtualValue& value = item.Value;
    if (index->IsIntegerKind(keyKind)) {
      if (value.ValueType == vvWideText) value.SetAnsiText(ConvertToAnsiString(value.AsWideString));
      int64_t n;
      if (IsTextKind(value.ValueType) && TryReadDecimalInteger(value.AsAnsiString, n)) value.SetInt64(n);
      // A float without a fraction is the integer; others compare as floats.
      if (value.ValueType == vvFloat && TryIntegralDouble(value.AsDouble, n)) value.SetInt64(n);
      item.Prepared = value.ValueType == vvInteger;
    } else if (index->IsFloatKind(keyKind) || index->IsDateTimeKind(keyKind)) {
      // Only values whose double is exact: whole numbers up to 2^53, date texts in the column's
      // own form.
      if (value.ValueType == vvInteger && value.AsInt64 >= -kExactDoubleInteger && value.AsInt64 <= kExactDoubleInteger)
        value.SetDouble(static_cast<double>(value.AsInt64));
      double d;
      if (IsTextKind(value.ValueType)) {
        std::string text = TextOf(value);
        bool read = index->IsDateTimeKind(keyKind) ? TryReadColumnDateText(item.FieldIndex, text, d)
                                                   : TryReadFloat(text, d);
        if (read) value.SetDouble(d);
      }
      item.Prepared = value.ValueType == vvFloat;
    } else if (index->IsStringKind(keyKind) || index->IsWideStringKind(keyKind)) {
      item.Prepared = IsTextKind(value.ValueType);
    }
  }
}

bool TVirtualData::IsExactTerm(const TVirtualConstraintItem& item) const {
  if (item.FieldIndex < 0 || item.FieldIndex >= static_cast<int32_t>(FieldDescs.size())) return false;
  if (item.Operation < voEqual || item.Operation > voNotEqual) return false;
  const DataType type = GetConversionType(item.FieldIndex);
  if (type >= dtInt8 && type <= dtUInt32) return true;
  const bool text = IsCharCode(type) || IsMemoCode(type);
  return text && (item.CollationKind == vcBinary || item.CollationKind == vcNoCase);
}

int TVirtualData::CompareKeyInt64(int32_t keyKind, const void* itemKey, int64_t value) const {
  return CompareInt64Keys(GetFieldAccessorClass().AsInt64(keyKind, itemKey), value);
}

int TVirtualData::CompareKeyInt64WithDouble(int32_t keyKind, const void* itemKey, double value) const {
  return CompareInt64WithDouble(GetFieldAccessorClass().AsInt64(keyKind, itemKey), value);
}

int TVirtualData::CompareKeyDouble(int32_t keyKind, const void* itemKey, double value) const {
  return CompareDoubleKeys(GetFieldAccessorClass().AsDouble(keyKind, itemKey), value);
}

int TVirtualData::CompareKeyString(int32_t keyKind, const void* itemKey, std::string_view value,
                                   uint8_t collationKind, std::string_view collation) const {
  std::string buffer;
  return CompareTextKeys(GetFieldAccessorClass().AsString(keyKind, itemKey, buffer), value, collationKind);
}

int TVirtualData::CompareKeyWideString(int32_t keyKind, const void* itemKey, std::u16string_view value,
                                       uint8_t collationKind, std::string_view collation) const {
  std::u16string buffer;
  std::u16string_view key = GetFieldAccessorClass().AsWideString(keyKind, itemKey, buffer);
  return CompareTextKeys(ConvertToAnsiString(key), ConvertToAnsiString(value), collationKind);
}

int TVirtualData::CompareKeyOther(int32_t keyKind, const void* itemKey) const { return -2; }

}  // namespace zbx
