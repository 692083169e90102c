// Stores of a decimal record into the two decimal target forms. Used within the type map.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/bcd.h"
#include "typemap/convert_info.h"

namespace zbx {

// Divisors that remove the digits beyond scale 0..3 from a value in units of 1/10000.
constexpr std::array<int32_t, 4> ScaleDivisors = {10000, 1000, 100, 10};

// The scale check of a dtBCD target (a count of ten-thousandths c): with a precision or
// scale given and a scale of 0 to 3, a c with digits beyond that scale gives
// csInvalidValueScale and, with ignoreErrors, is cut toward zero to the scale.
TConvertStatus CutToFixedPointScale(int64_t& c, int32_t destLength, int32_t destScale, bool ignoreErrors);

// The decimal zero that stands in for a value without a decimal form: precision 8, scale 2.
Bcd ZeroFmtBcd();

// Decimal text (cut to its first 255 characters) read into a decimal record under the
// process-wide separators; false when the text is no decimal text. `truncated`, when given,
// tells whether non-zero digits were dropped.
bool TryTextToBcd(std::string_view text, Bcd& value, bool* truncated = nullptr);

// Stores of a decimal record into the two decimal target forms. Part of TDataConverters.
struct TDecimalStore {
  // The dtBCD target: a 64-bit value in units of 1/10000. More than four fraction digits give
  // csFractionTruncated; a value beyond 64 bits stores the bound of its sign with
  // csValueOutOfRange; for a DestScale of 0 to 3 (with DestLength or DestScale above 0) a
  // value with digits beyond that scale gives csInvalidValueScale.
  static TConvertStatus StoreBcdAsFixedPoint(const Bcd& value, void* dest, int32_t destLength, int32_t destScale,
                                             bool ignoreErrors);
  // The dtFmtBCD target: a decimal record of precision DestLength and scale DestScale (no
  // check when both are 0 or less). Too many fraction digits give csInvalidValueScale (cut to
  // the scale with ignoreErrors); too many digits csValueOutOfRange (the largest value of the
  // target's size with the value's sign, or zero for precision 0, with ignoreErrors).
  static TConvertStatus StoreFmtBcd(const Bcd& value, void* dest, int32_t destLength, int32_t destScale,
                                    bool ignoreErrors);
};

}  // namespace zbx
