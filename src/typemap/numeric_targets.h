// An integer on its way from a numeric source into an integer target: the value before narrowing and the fault met
// while reading the source. Used by the type map and the SQL engine.
#pragma once
#include <cstdint>
#include <limits>
#include <string_view>

#include "foundation/byte_order.h"
#include "foundation/data_type.h"
#include "typemap/convert_info.h"

namespace zbx {

// Target procedures shared by the converters of numeric and Boolean sources.

// The C++ type of an integer target.
template <DataType T> struct IntegerOf;
template <> struct IntegerOf<dtInt8> { using type = int8_t; };
template <> struct IntegerOf<dtUInt8> { using type = uint8_t; };
template <> struct IntegerOf<dtInt16> { using type = int16_t; };
template <> struct IntegerOf<dtUInt16> { using type = uint16_t; };
template <> struct IntegerOf<dtInt32> { using type = int32_t; };
template <> struct IntegerOf<dtUInt32> { using type = uint32_t; };
template <> struct IntegerOf<dtInt64> { using type = int64_t; };
template <> struct IntegerOf<dtUInt64> { using type = uint64_t; };

// An integer on its way from a numeric source into an integer target: the value before
// narrowing and the fault met while reading the source. A value that lay beyond the
// 64-bit range is carried beyond it, so that narrowing picks the nearest bound.
struct IntegerReading {
  __int128 Value = 0;
  TConvertStatus Status = csSuccess;
};
// The magnitude a reading beyond the 64-bit range carries.
constexpr __int128 kBeyond64Bits = static_cast<__int128>(1) << 100;

// Narrows a reading into the integer target T. A reading fault without
// IgnoreConvertErrors returns at once; a value outside T's range gives csValueOutOfRange
// and, with IgnoreConvertErrors, the nearest bound. The reading fault wins over the
// narrowing one.
template <typename T>
TConvertStatus StoreIntegerReading(TConvertInfo& info, IntegerReading r) {
  static_assert(std::numeric_limits<T>::is_integer);
  if (r.Status != csSuccess && !info.IgnoreConvertErrors) return r.Status;
  constexpr __int128 lo = std::numeric_limits<T>::min();
  constexpr __int128 hi = std::numeric_limits<T>::max();
  TConvertStatus narrowing = csSuccess;
  __int128 v = r.Value;
  if (v < lo) {
    narrowing = csValueOutOfRange;
    v = lo;
  } else if (v > hi) {
    narrowing = csValueOutOfRange;
    v = hi;
  }
  if (narrowing == csSuccess || info.IgnoreConvertErrors) StoreLE<T>(info.Dest, static_cast<T>(v));
  return r.Status != csSuccess ? r.Status : narrowing;
}

// Stores a double into a dtSingle: every value that rounds to a finite single is accepted; a
// larger magnitude or an infinity is out of range (the nearest bound with IgnoreConvertErrors);
// a NaN stays a NaN.
TConvertStatus StoreSingle(TConvertInfo& info, double v);

// CutToFixedPointScale (decimal_store.h) under the target's DestLength, DestScale and
// IgnoreConvertErrors.
TConvertStatus CheckFixedPointScale(const TConvertInfo& info, int64_t& c);

// Stores a dtBCD value after the scale check; `prior` is a fault met before (it wins).
TConvertStatus StoreFixedPoint(TConvertInfo& info, int64_t c, TConvertStatus prior = csSuccess);

// Writes the text of a number (8-bit, ASCII) into dtString, dtExtString, dtWideString or
// dtExtWideString. A text longer than the room (DestLength - DestOffset) gives
// csFractionTruncated when its integer part (the part before the decimal separator) fits,
// else csValueOverflow; the cut text is written only with IgnoreConvertErrors.
// SourceLength becomes the text's length.
TConvertStatus WriteNumberText(TConvertInfo& info, DataType target, std::string_view text);

// Writes a text into the text blob (dtMemo or dtWideMemo) that Dest refers to, from
// character SourceOffset of the text to character DestOffset of the blob (the blob is
// emptied first when DestOffset is 0). With `fitStatus` a positive DestLength first rates a
// text that does not fit as WriteNumberText does; a text longer than a positive limit gives
// csStringTruncated. A missing blob, or a non-empty blob of the other text kind, fails an
// assertion.
TConvertStatus WriteTextToMemo(TConvertInfo& info, DataType target, std::string_view text,
                               bool fitStatus);

}  // namespace zbx
