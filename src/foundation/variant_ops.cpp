// The code of variant_ops.h: relationship of two variants. Used by the foundation and the DBF engine.
#include "foundation/variant_ops.h"

#include <cmath>

#include "foundation/variant_convert.h"
#include "platform/collation.h"

namespace zbx {

namespace {

bool IsIntegerOrBooleanVarType(VarType t) { return IsInt64VarType(t) || t == varBoolean; }

// Types VarToDouble reads as numbers: Empty reads as 0 and Date as its day count.
bool IsNumber(VarType t) { return IsNumericVarType(t) || t == varBoolean || t == varDate || t == varEmpty; }

// A custom code counts only while it is registered.
bool IsCustom(VarType t) { return t >= varFirstCustom && t <= varLastCustom && FindCustomVariantType(t); }

int64_t AsInt64(const Variant& v) {
  if (v.Type() == varBoolean) return v.AsBooleanWord() ? -1 : 0;
  return VarToInt64(v);
}

TVariantRelationship FromDoubles(double x, double y) {
  // With NaN on either side the result is vrNotEqual, never less, greater or equal.
  if (std::isnan(x) || std::isnan(y)) return TVariantRelationship::vrNotEqual;
  if (x < y) return TVariantRelationship::vrLessThan;
  if (x > y) return TVariantRelationship::vrGreaterThan;
  return TVariantRelationship::vrEqual;
}

TVariantRelationship FromInt(int c) {
  return c < 0 ? TVariantRelationship::vrLessThan
               : (c > 0 ? TVariantRelationship::vrGreaterThan : TVariantRelationship::vrEqual);
}

// Reads a string side as a number or a date for comparison with the other side.
double NumberOf(const Variant& v, const Variant& other) {
  // A string facing a Date is read as a date and time; against any other type it is read as a
  // float.
  if (IsStringVarType(v.Type()) && other.Type() == varDate) return VarToDateTime(v);
  return VarToDouble(v);
}

enum class Op { Add, Subtract, Multiply };

Variant Arith(const Variant& source1, const Variant& source2, Op op) {
  Variant a = source1.Resolved(), b = source2.Resolved();
  VarType ta = a.Type(), tb = b.Type();
  // Null on either side gives Null for all three operations.
  if (ta == varNull || tb == varNull) return Variant::Null();
  // Only Add concatenates. Two varString operands stay 8-bit, while any wide side gives
  // varUString.
  if (op == Op::Add && IsStringVarType(ta) && IsStringVarType(tb)) {
    if (ta == varString && tb == varString) return Variant::FromAnsiString(a.AnsiText() + b.AnsiText());
    return Variant::FromUnicodeString(VarToWideText(a) + VarToWideText(b));
  }
  // Integers and Booleans use checked 64-bit arithmetic. On overflow they fall through to doubles,
  // so INT64_MAX + 1 gives Double 2^63.
  if (IsIntegerOrBooleanVarType(ta) && IsIntegerOrBooleanVarType(tb)) {
    int64_t x = AsInt64(a), y = AsInt64(b), r;
    bool overflow = op == Op::Add        ? __builtin_add_overflow(x, y, &r)
                    : op == Op::Subtract ? __builtin_sub_overflow(x, y, &r)
                                         : __builtin_mul_overflow(x, y, &r);
    if (!overflow) return Variant::FromInt64(r);
  }
  double x = VarToDouble(a), y = VarToDouble(b);
  double r = op == Op::Add ? x + y : op == Op::Subtract ? x - y : x * y;
  bool dateA = ta == varDate, dateB = tb == varDate;
  // Date results come from Date + n, n + Date and Date - n. The cases n - Date, Date - Date, Date
  // + Date and every product give Double.
  if (op != Op::Multiply && (dateA != dateB) && (dateA || op == Op::Add)) return Variant::FromDate(r);
  return Variant::FromDouble(r);
}

}  // namespace

TVariantRelationship VarCompareValues(const Variant& source1, const Variant& source2) {
  Variant a = source1.Resolved(), b = source2.Resolved();
  VarType ta = a.Type(), tb = b.Type();
  // Null and arrays have no order, so even Null against Null gives vrNotEqual.
  if (ta == varNull || tb == varNull || a.IsArray() || b.IsArray()) return TVariantRelationship::vrNotEqual;
  if (IsStringVarType(ta) && IsStringVarType(tb)) {
    if (ta == varString && tb == varString) return FromInt(platform::CompareUtf8(a.AnsiText(), b.AnsiText()));
    return FromInt(platform::CompareWide(VarToWideText(a), VarToWideText(b)));
  }
  // Both sides share a registered custom type, so that type's Compare decides; the default Compare
  // raises.
  if (ta == tb && IsCustom(ta)) return FromInt(FindCustomVariantType(ta)->Compare(a, b));
  if ((IsNumber(ta) || IsStringVarType(ta) || IsCustom(ta)) && (IsNumber(tb) || IsStringVarType(tb) || IsCustom(tb))) {
    // This exact path is reached only when the other side is an integer, Boolean, Empty or QWord.
    if ((ta == varUInt64 || tb == varUInt64) && !IsStringVarType(ta) && !IsStringVarType(tb) && !IsCustom(ta) &&
        !IsCustom(tb) && ta != varDouble && tb != varDouble && ta != varSingle && tb != varSingle &&
        ta != varCurrency && tb != varCurrency && ta != varDate && tb != varDate) {
      // Unsigned 64-bit values compare exactly.
      auto side = [](const Variant& v, bool& negative) -> uint64_t {
        if (v.Type() == varUInt64) return negative = false, v.AsUInt64();
        int64_t i = AsInt64(v);
        negative = i < 0;
        return static_cast<uint64_t>(i);
      };
      bool na, nb;
      uint64_t x = side(a, na), y = side(b, nb);
      // A negative signed side is below every QWord, so QWord 2^63 against Int64 -1 gives
      // vrGreaterThan.
      if (na != nb) return na ? TVariantRelationship::vrLessThan : TVariantRelationship::vrGreaterThan;
      return x < y ? TVariantRelationship::vrLessThan
                   : (x > y ? TVariantRelationship::vrGreaterThan : TVariantRelationship::vrEqual);
    }
    if (IsIntegerOrBooleanVarType(ta) && IsIntegerOrBooleanVarType(tb)) {
      int64_t x = AsInt64(a), y = AsInt64(b);
      return FromInt(x < y ? -1 : (x > y ? 1 : 0));
    }
    // Text that does not read, or a custom side without a double cast, raises here instead of
    // giving vrNotEqual.
    return FromDoubles(NumberOf(a, b), NumberOf(b, a));
  }
  return TVariantRelationship::vrNotEqual;
}

bool VarSameValue(const Variant& source1, const Variant& source2) {
  Variant a = source1.Resolved(), b = source2.Resolved();
  VarType ta = a.Type(), tb = b.Type();
  // Unlike VarCompareValues, Null matches Null.
  if (ta == varNull || tb == varNull) return ta == tb;
  if (IsStringVarType(ta) && IsStringVarType(tb)) {
    // Strings match by exact code units, not by collation.
    if (ta == varString && tb == varString) return a.AnsiText() == b.AnsiText();
    return VarToWideText(a) == VarToWideText(b);
  }
  return VarCompareValues(a, b) == TVariantRelationship::vrEqual;
}

Variant VarAdd(const Variant& a, const Variant& b) { return Arith(a, b, Op::Add); }
Variant VarSubtract(const Variant& a, const Variant& b) { return Arith(a, b, Op::Subtract); }
Variant VarMultiply(const Variant& a, const Variant& b) { return Arith(a, b, Op::Multiply); }

}  // namespace zbx
