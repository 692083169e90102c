/*
 * Test helpers that build Variants from plain C++ values and turn any Variant back into one
 * "kind:value" string, so a test can compare a whole value, type included, with a single string. D
 * passes its parts to EncodeDateTimeEx as uint16_t, with milliseconds always 0.
 */
#pragma once
#include <string>
#include <string_view>

#include "dbf/dbf_variant.h"
#include "foundation/date_time_encoding.h"
#include "foundation/float_text.h"
#include "foundation/variant.h"
#include "foundation/variant_convert.h"

namespace zbx::testing {

inline Variant I(int32_t v) { return Variant::FromInteger(v); }
inline Variant F(double v) { return Variant::FromDouble(v); }
inline Variant S(std::string_view v) { return Variant::FromAnsiString(v); }
inline Variant B(bool v) { return Variant::FromBoolean(v); }
inline Variant Nul() { return Variant::Null(); }
inline Variant D(int y, int m, int d, int hh = 0, int nn = 0, int ss = 0) {
  return Variant::FromDate(EncodeDateTimeEx(static_cast<uint16_t>(y), static_cast<uint16_t>(m),
                                            static_cast<uint16_t>(d), static_cast<uint16_t>(hh),
                                            static_cast<uint16_t>(nn), static_cast<uint16_t>(ss), 0));
}

// A value as "kind:value": none (unassigned), null, int, int64, float, bool, text, date.
inline std::string Show(const Variant& v) {
  switch (v.Type()) {
    case varEmpty: return "none";
    case varNull: return "null";
    case varInteger: return "int:" + std::to_string(v.AsInteger());
    case varInt64: return "int64:" + std::to_string(v.AsInt64());
    case varDouble: return "float:" + FloatToText(v.AsDouble());
    case varBoolean: return v.AsBooleanWord() ? "bool:true" : "bool:false";
    case varString: return "text:'" + v.AnsiText() + "'";
    case varDate: {
      double d = v.AsDouble();
      // The whole-day part of the stored double becomes the date digits. The fraction is the time
      // of day: a value ending in .5 gives 0.5 * 86400 = 43200 seconds.
      std::string out = "date:" + DateDigits(d);
      double time = d - static_cast<int64_t>(d);
      // Midnight has no fraction, so a plain date shows only its digits.
      if (time != 0) out += "+" + FloatToText(time * 86400) + "s";
      return out;
    }
    // Any other type shows its numeric type code followed by its generic text conversion.
    default: return "type:" + std::to_string(v.Type()) + ":" + VarToAnsiText(v);
  }
}

}  // namespace zbx::testing
