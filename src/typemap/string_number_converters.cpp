// The code of string_number_converters.h: converters from the four string types to the numbers and Booleans. Used
// by data_converters.h and string_converters.cpp.
#include "typemap/string_number_converters.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

#include "foundation/bcd.h"
#include "foundation/byte_order.h"
#include "foundation/format_settings.h"
#include "foundation/number_text.h"
#include "typemap/decimal_store.h"
#include "typemap/numeric_targets.h"
#include "typemap/source_text.h"

namespace zbx {
namespace {

// 2^63: the magnitude of the int64 minimum, and one past the int64 maximum.
constexpr uint64_t kTwo63 = uint64_t{1} << 63;

// Integer text of the 64-bit type T, else float text truncated toward zero. The float text is
// read by its decimal digits, not as a double (which would hold other digits beyond 2^53): the
// range (x < -2^63 or x >= 2^63; x < 0 or x >= 2^64 unsigned) and the cut fraction are judged
// on the exact value. Beyond T's range: its nearer bound (0 for a not-a-number) with
// csValueOutOfRange.
template <typename T>
TConvertStatus Parse64(std::string_view text, T& v) {
  constexpr bool kSigned = std::is_signed_v<T>;
  bool read;
  if constexpr (kSigned)
    read = TryParseIntegerText(text, v);
  else
    read = TryParseUnsignedText(text, v);
  // Integer grammar first. A text it accepts is exact and needs no range judgement.
  if (read) return csSuccess;
  FloatTextDigits d;
  if (!ScanFloatText(text, d, DefaultFormatSettings())) {
    // Text that is neither integer nor float: 0 with csInvalidIntegerValue.
    v = 0;
    return csInvalidIntegerValue;
  }
  if (d.Special == FloatTextDigits::kNaN) {
    v = 0;
    return csValueOutOfRange;
  }
  uint64_t m = 0;
  bool fraction = false;
  // fits is false for an infinity and whenever TruncatedMagnitude cannot give the magnitude. m is
  // the magnitude cut toward zero; fraction tells whether digits were dropped.
  const bool fits = d.Special == FloatTextDigits::kNone && TruncatedMagnitude(d, m, fraction);
  bool below, above;
  if constexpr (kSigned) {
    above = !d.Negative && (!fits || m >= kTwo63);
    // "-9223372036854775808.5" is below: its truncation equals -2^63, but its exact value lies
    // under it.
    below = d.Negative && (!fits || m > kTwo63 || (m == kTwo63 && fraction));
  } else {
    above = !d.Negative && !fits;
    // "-0.5" is below for an unsigned target because its exact value is negative. "-0" gives m = 0
    // with no fraction and reads as 0.
    below = d.Negative && (!fits || m > 0 || fraction);
  }
  if (below || above) {
    v = below ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
    return csValueOutOfRange;
  }
  // For example, "-5.7" gives m = 5 and fraction, which stores -5 with csFractionTruncated.
  v = static_cast<T>(d.Negative ? 0 - m : m);  // two's complement: -2^63 included
  return fraction ? csFractionTruncated : csSuccess;
}

std::string TrimmedText(const TConvertInfo& info, DataType source) {
  // Wide sources are converted to 8-bit before trimming.
  return std::string(TrimControlChars(SourceAnsiText(info, source)));
}

// Targets narrower than 64 bits.
template <DataType Source, class T>
TConvertStatus ToNarrowInteger(TConvertInfo& info) {
  int64_t v;
  // Parses into int64 first, so the range test below sees the full value. A failed parse leaves v
  // at 0 or at a 64-bit bound.
  const TConvertStatus parse = Parse64(TrimmedText(info, Source), v);
  // A cut fraction still has its range judged: the greater status wins ("70000.5" into 16 bits
  // is out of range).
  if (parse != csSuccess && parse != csFractionTruncated && !info.IgnoreConvertErrors) return parse;
  constexpr int64_t lo = std::numeric_limits<T>::min(), hi = std::numeric_limits<T>::max();
  TConvertStatus range = csSuccess;
  if (v < lo || v > hi) {
    range = csValueOutOfRange;
    if (!info.IgnoreConvertErrors) return std::max(parse, range);
    // "300" into uint8 with IgnoreConvertErrors stores 255. "-1" into any unsigned target stores
    // 0.
    v = v < 0 ? lo : hi;
  }
  // An in-range value with a cut fraction is not stored without IgnoreConvertErrors. For example,
  // "12.5" into int32 returns csFractionTruncated and leaves Dest untouched.
  if (parse != csSuccess && !info.IgnoreConvertErrors) return parse;
  StoreLE<T>(info.Dest, static_cast<T>(v));
  // When ignoring, invalid text stores the 0 from Parse64 and returns csInvalidIntegerValue, the
  // greater status.
  return std::max(parse, range);
}

// The 64-bit targets.
template <DataType Source, class T>
TConvertStatus ToInteger64(TConvertInfo& info) {
  T v;
  const TConvertStatus parse = Parse64(TrimmedText(info, Source), v);
  // Parse64 has already clamped to the bound. A cut fraction or any failure is stored only with
  // IgnoreConvertErrors.
  if (parse == csSuccess || info.IgnoreConvertErrors) StoreLE<T>(info.Dest, v);
  return parse;
}

template <DataType Source>
TConvertStatus ToSingle(TConvertInfo& info) {
  double x;
  // The float grammar yields a double. StoreSingle then judges the single's range, infinities and
  // NaN.
  if (!TryParseFloatText(TrimmedText(info, Source), x)) {
    if (info.IgnoreConvertErrors) StoreLE<float>(info.Dest, 0.0f);
    return csInvalidNumericValue;
  }
  return StoreSingle(info, x);
}

template <DataType Source>
TConvertStatus ToDouble(TConvertInfo& info) {
  double x;
  // Shared by dtFloat, dtCurrency and dtExtended, all stored as binary64.
  if (!TryParseFloatText(TrimmedText(info, Source), x)) {
    if (info.IgnoreConvertErrors) StoreLE<double>(info.Dest, 0.0);
    return csInvalidNumericValue;
  }
  StoreLE<double>(info.Dest, x);
  return csSuccess;
}

template <DataType Source, bool Fmt>
TConvertStatus ToDecimal(TConvertInfo& info) {
  // Fmt selects the FmtBCD record form; otherwise the value goes to the fixed-point dtBCD form
  // under DestLength and DestScale.
  auto store = [&](const Bcd& b) {
    return Fmt ? TDecimalStore::StoreFmtBcd(b, info.Dest, info.DestLength, info.DestScale, info.IgnoreConvertErrors)
               : TDecimalStore::StoreBcdAsFixedPoint(b, info.Dest, info.DestLength, info.DestScale,
                                                     info.IgnoreConvertErrors);
  };
  Bcd value;
  bool truncated = false;
  if (TryTextToBcd(TrimmedText(info, Source), value, &truncated)) {
    if (!truncated) return store(value);
    // Digits beyond the decimal record are lost.
    if (!info.IgnoreConvertErrors) return csFractionTruncated;
    // When ignoring, the shortened value is stored. The store's own fault wins if it is greater.
    return std::max(csFractionTruncated, store(value));
  }
  if (!info.IgnoreConvertErrors) return csInvalidNumericValue;
  // Unreadable text stores the zero decimal through the same store as a read value.
  return std::max(csInvalidNumericValue, store(ZeroFmtBcd()));
}

template <DataType Source>
TConvertStatus ToBool(TConvertInfo& info) {
  bool value;
  if (!TryParseBooleanText(TrimmedText(info, Source), value)) {
    if (info.IgnoreConvertErrors) StoreLE<uint16_t>(info.Dest, 0);
    return csInvalidBooleanValue;
  }
  // True is stored as the 16-bit 0xFFFF, false as 0.
  StoreLE<uint16_t>(info.Dest, value ? 0xFFFF : 0);
  return csSuccess;
}

}  // namespace

#define ZBX_DEFINE_STRING_NUMBER_CONVERTERS(Source)                                                           \
  TConvertStatus TStringNumberConverters::Source##ToInt8(TConvertInfo& i) {                                   \
    return ToNarrowInteger<dt##Source, int8_t>(i);                                                             \
  }                                                                                                            \
  TConvertStatus TStringNumberConverters::Source##ToUInt8(TConvertInfo& i) {                                  \
    return ToNarrowInteger<dt##Source, uint8_t>(i);                                                            \
  }                                                                                                            \
  TConvertStatus TStringNumberConverters::Source##ToInt16(TConvertInfo& i) {                                  \
    return ToNarrowInteger<dt##Source, int16_t>(i);                                                            \
  }                                                                                                            \
  TConvertStatus TStringNumberConverters::Source##ToUInt16(TConvertInfo& i) {                                 \
    return ToNarrowInteger<dt##Source, uint16_t>(i);                                                           \
  }                                                                                                            \
  TConvertStatus TStringNumberConverters::Source##ToInt32(TConvertInfo& i) {                                  \
    return ToNarrowInteger<dt##Source, int32_t>(i);                                                            \
  }                                                                                                            \
  TConvertStatus TStringNumberConverters::Source##ToUInt32(TConvertInfo& i) {                                 \
    return ToNarrowInteger<dt##Source, uint32_t>(i);                                                           \
  }                                                                                                            \
  TConvertStatus TStringNumberConverters::Source##ToInt64(TConvertInfo& i) {                                  \
    return ToInteger64<dt##Source, int64_t>(i);                                                                \
  }                                                                                                            \
  TConvertStatus TStringNumberConverters::Source##ToUInt64(TConvertInfo& i) {                                 \
    return ToInteger64<dt##Source, uint64_t>(i);                                                               \
  }                                                                                                            \
  TConvertStatus TStringNumberConverters::Source##ToSingle(TConvertInfo& i) { return ToSingle<dt##Source>(i); } \
  TConvertStatus TStringNumberConverters::Source##ToFloat(TConvertInfo& i) { return ToDouble<dt##Source>(i); } \
  TConvertStatus TStringNumberConverters::Source##ToExtended(TConvertInfo& i) {                               \
    return ToDouble<dt##Source>(i);                                                                            \
  }                                                                                                            \
  TConvertStatus TStringNumberConverters::Source##ToBCD(TConvertInfo& i) {                                    \
    return ToDecimal<dt##Source, false>(i);                                                                    \
  }                                                                                                            \
  TConvertStatus TStringNumberConverters::Source##ToFmtBCD(TConvertInfo& i) {                                 \
    return ToDecimal<dt##Source, true>(i);                                                                     \
  }                                                                                                            \
  TConvertStatus TStringNumberConverters::Source##ToBool(TConvertInfo& i) { return ToBool<dt##Source>(i); }

// One expansion for each of the four string source types, matching the declarations in the header.
ZBX_DEFINE_STRING_NUMBER_CONVERTERS(String)
ZBX_DEFINE_STRING_NUMBER_CONVERTERS(ExtString)
ZBX_DEFINE_STRING_NUMBER_CONVERTERS(WideString)
ZBX_DEFINE_STRING_NUMBER_CONVERTERS(ExtWideString)
#undef ZBX_DEFINE_STRING_NUMBER_CONVERTERS

TConvertFunction TStringNumberConverters::FindStringNumberConverter(DataType sourceType, DataType targetType) {
// Every case returns, so a source's switch never falls into the next source. dtFloat and
// dtCurrency share one converter, and any other target answers nullptr.
#define ZBX_TARGETS(Source)                  \
  switch (targetType) {                      \
    case dtInt8: return Source##ToInt8;      \
    case dtUInt8: return Source##ToUInt8;    \
    case dtInt16: return Source##ToInt16;    \
    case dtUInt16: return Source##ToUInt16;  \
    case dtInt32: return Source##ToInt32;    \
    case dtUInt32: return Source##ToUInt32;  \
    case dtInt64: return Source##ToInt64;    \
    case dtUInt64: return Source##ToUInt64;  \
    case dtSingle: return Source##ToSingle;  \
    case dtFloat:                            \
    case dtCurrency: return Source##ToFloat; \
    case dtExtended: return Source##ToExtended; \
    case dtBCD: return Source##ToBCD;        \
    case dtFmtBCD: return Source##ToFmtBCD;  \
    case dtBool: return Source##ToBool;      \
    default: return nullptr;                 \
  }
  // Any source other than the four string types answers nullptr.
  switch (sourceType) {
    case dtString: ZBX_TARGETS(String)
    case dtExtString: ZBX_TARGETS(ExtString)
    case dtWideString: ZBX_TARGETS(WideString)
    case dtExtWideString: ZBX_TARGETS(ExtWideString)
    default: return nullptr;
  }
#undef ZBX_TARGETS
}

}  // namespace zbx
