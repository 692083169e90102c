// The code of dbf_variant.h: the value kinds of the function library and the key expressions. Used within the DBF
// engine.
#include "dbf/dbf_variant.h"

#include <cmath>
#include <limits>

#include "dbf/virtual_date_time.h"
#include "foundation/ascii_text.h"
#include "foundation/bcd_variant.h"
#include "foundation/date_time_decoding.h"
#include "foundation/date_time_encoding.h"
#include "foundation/errors.h"
#include "foundation/float_text.h"
#include "foundation/number_text.h"
#include "foundation/variant_convert.h"

namespace zbx {

bool VarIsNull(const Variant& v) { return v.Type() == varEmpty || v.Type() == varNull; }

bool VarIsDate(const Variant& v) { return v.Type() == varDate; }

bool VarIsText(const Variant& v) { return IsStringVarType(v.Type()); }

bool VarIsIntegerKind(const Variant& v) { return IsInt64VarType(v.Type()) || v.Type() == varUInt64; }

bool VarIsFloatKind(const Variant& v) {
  VarType t = v.Type();
  return t == varSingle || t == varDouble || t == varCurrency || VarIsFMTBcd(v);
}

bool CanConvertToDate(const Variant& v) {
  return VarIsIntegerKind(v) || v.Type() == varBoolean || VarIsFloatKind(v) || VarIsText(v);
}

// Drops the fraction (the time of day) toward zero, so 1.75 and 1.2 both give day 1. The negated
// test also rejects NaN and any magnitude of 4e6 days or more before the cast. kDateDelta shifts
// the count to the day number the decoder takes, and an undecodable day throws EConvertError.
void DecodeDatePart(double dayCount, uint16_t& year, uint16_t& month, uint16_t& day) {
  double days = std::trunc(dayCount);
  if (!(std::fabs(days) < 4e6) ||
      !TryDecodeDayNumber(static_cast<int32_t>(days) + kDateDelta, year, month, day))
    throw EConvertError("Invalid argument to date decode");
}

// Returns eight digits, year then month then day, each zero-padded to its width. Invalid counts
// throw from DecodeDatePart.
std::string DateDigits(double dayCount) {
  uint16_t year, month, day;
  DecodeDatePart(dayCount, year, month, day);
  std::string out;
  AppendZeroPadded(out, year, 4);
  AppendZeroPadded(out, month, 2);
  AppendZeroPadded(out, day, 2);
  return out;
}

// Expects the eight digits DateDigits makes: YYYYMMDD becomes YYYY-MM-DD.
std::string IsoDateOfDigits(std::string_view digits) {
  return std::string(digits.substr(0, 4)) + "-" + std::string(digits.substr(4, 2)) + "-" + std::string(digits.substr(6, 2));
}

// Returns false and leaves `result` unchanged when the target is not one of the four handled types
// or the value's kind cannot reach it.
bool CoerceVariant(const Variant& value, VarType target, Variant& result) {
  bool integral = VarIsIntegerKind(value) || value.Type() == varBoolean;
  bool text = VarIsText(value);
  switch (target) {
    case varInteger:
      // Booleans count as integral here, alongside every integer kind.
      if (integral) {
        result = Variant::FromInteger(VarToInt32(value));
        return true;
      }
      // Text is trimmed of control characters and parsed as 64-bit. It fails outside the 32-bit
      // range, so "3000000000" is refused rather than wrapped.
      if (text) {
        int64_t n;
        if (!TryParseIntegerText(TrimControlChars(VarToAnsiText(value)), n) ||
            n < std::numeric_limits<int32_t>::min() || n > std::numeric_limits<int32_t>::max())
          return false;
        result = Variant::FromInteger(static_cast<int32_t>(n));
        return true;
      }
      return false;
    case varDouble:
      if (integral || VarIsFloatKind(value)) {
        result = Variant::FromDouble(VarToDouble(value));
        return true;
      }
      if (text) {
        double d;
        if (!TryParseFloatText(TrimControlChars(VarToAnsiText(value)), d)) return false;
        result = Variant::FromDouble(d);
        return true;
      }
      return false;
    case varDate:
      if (VarIsDate(value)) {
        result = value;
        return true;
      }
      // A number is taken as a day count, fraction included as the time.
      if (integral || VarIsFloatKind(value)) {
        result = Variant::FromDate(VarToDouble(value));
        return true;
      }
      if (text) {
        result = Variant::FromDate(ReadVirtualDateTime(dtDate, VarToAnsiText(value)));
        return true;
      }
      return false;
    case varString:
      // Only varString is passed through. Other text kinds fall to the last branch and are
      // converted to ANSI text.
      if (value.Type() == varString) {
        result = value;
      } else if (integral) {
        result = Variant::TakeAnsiString(std::to_string(VarToInt32(value)));
      } else if (VarIsDate(value)) {
        // A date becomes its eight digits, and the time part is dropped.
        result = Variant::TakeAnsiString(DateDigits(value.AsDouble()));
      } else if (value.Type() == varSingle || value.Type() == varDouble || value.Type() == varCurrency) {
        // FMTBcd values are not in this test. They go through the general text conversion instead
        // of FloatToText.
        result = Variant::TakeAnsiString(FloatToText(VarToDouble(value)));
      } else {
        result = Variant::TakeAnsiString(VarToAnsiText(value));
      }
      // Every value reaching the varString case succeeds.
      return true;
    default:
      return false;
  }
}

}  // namespace zbx
