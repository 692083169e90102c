// The code of numeric_converters.h: the value converters whose source is an integer. Used by conversion_matrix.cpp
// and variant_converters.cpp.
#include "typemap/numeric_converters.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>

#include "foundation/bcd.h"
#include "foundation/byte_order.h"
#include "foundation/currency_text.h"
#include "foundation/decimal_text.h"
#include "foundation/errors.h"
#include "foundation/float_text.h"
#include "foundation/format_settings.h"
#include "foundation/variant.h"
#include "foundation/variant_object.h"
#include "typemap/converter_table.h"
#include "typemap/converter_targets.h"
#include "typemap/copy_routines.h"
#include "typemap/decimal_store.h"
#include "typemap/numeric_targets.h"
#include "foundation/data_type.h"

namespace zbx {
namespace {

// ---------------------------------------------------------------------------------------
// Shared pieces

constexpr int64_t kFixedPointScale = 10000;
// The largest whole count whose product with kFixedPointScale still fits in int64_t (INT64_MAX /
// 10000, truncated), so a dtBCD value clamped to it can always be stored.
constexpr int64_t kFixedPointBound = 922337203685477;  // whole units of a dtBCD
// The word stored for True; the dtBool source reads any non-zero word as True.
constexpr uint16_t kTrue = 0xFFFF;

constexpr bool IsDoubleCode(DataType t) { return t == dtFloat || t == dtCurrency || t == dtExtended; }
constexpr bool IsByteImageCode(DataType t) { return IsByteCode(t) || t == dtBlob; }

// Decimal digits with a leading "-" for a negative value, nothing else.
std::string IntegerText(__int128 v) {
  // 48 bytes hold the 39 digits of a 128-bit magnitude plus the sign.
  char buf[48];
  char* p = buf + sizeof buf;
  const bool negative = v < 0;
  // Negating in unsigned arithmetic keeps the most negative value defined, and the do-while emits
  // "0" for zero. Example: -305 writes 5, 0 and 3 backward from the end, then "-".
  unsigned __int128 m = negative ? -static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
  do {
    *--p = static_cast<char>('0' + static_cast<int>(m % 10));
    m /= 10;
  } while (m != 0);
  if (negative) *--p = '-';
  return std::string(p, buf + sizeof buf);
}

// The decimal record of an integer magnitude with `places` of its digits after the point.
Bcd BcdFromInteger(unsigned __int128 magnitude, bool negative, int places) {
  uint8_t digits[40];
  int n = 0;
  do {
    digits[n++] = static_cast<uint8_t>(magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  Bcd b{};
  b.Precision = static_cast<uint8_t>(n);
  b.SignSpecialPlaces = static_cast<uint8_t>((negative ? Bcd::kNegative : 0) | places);
  // Digits are gathered least significant first and written back most significant first, so digit
  // 0 of the record is the leading one. Example: 1234567 with places 4 gives Precision 7 and the
  // value 123.4567; zero gives a single digit 0.
  for (int i = 0; i < n; ++i) b.SetDigit(i, digits[n - 1 - i]);
  return b;
}

// Fits a decimal record to the target's precision (DestLength) and scale (DestScale).
TConvertStatus StoreFmtBcdValue(TConvertInfo& info, const Bcd& value) {
  // The store decides from IgnoreConvertErrors whether a misfit is cut or refused, and its status
  // is passed through unchanged.
  return TDecimalStore::StoreFmtBcd(value, info.Dest, info.DestLength, info.DestScale, info.IgnoreConvertErrors);
}

// Replaces the variant held by the target's TVariantObject.
TConvertStatus StoreVariant(TConvertInfo& info, Variant value) {
  // The target slot holds a pointer to the holder, not the variant itself; a null holder fails the
  // assertion.
  TVariantObject* holder = LoadPtr<TVariantObject>(info.Dest);
  ZBX_ASSERT(holder != nullptr, "NumericConverters");
  holder->Value = std::move(value);
  return csSuccess;
}

// The variant of an integer keeps the integer's own type.
Variant IntegerVariant(int8_t v) { return Variant::FromShortInt(v); }
Variant IntegerVariant(uint8_t v) { return Variant::FromByte(v); }
Variant IntegerVariant(int16_t v) { return Variant::FromSmallint(v); }
Variant IntegerVariant(uint16_t v) { return Variant::FromWord(v); }
Variant IntegerVariant(int32_t v) { return Variant::FromInteger(v); }
Variant IntegerVariant(uint32_t v) { return Variant::FromLongWord(v); }
Variant IntegerVariant(int64_t v) { return Variant::FromInt64(v); }
Variant IntegerVariant(uint64_t v) { return Variant::FromUInt64(v); }


// Whether `v` is the float of its type nearest to c ten-thousandths.
template <typename F>
bool IsCountOf(int64_t c, F v) {
  char text[32];
  // Three bytes are kept back for the exponent text. Example: c = 12345 becomes "12345e-4", which
  // from_chars rounds to the F nearest 1.2345; v passes only if it is exactly that F.
  char* end = std::to_chars(text, text + sizeof text - 3, c).ptr;
  std::memcpy(end, "e-4", 3);
  F nearest = 0;
  std::from_chars(text, end + 3, nearest);
  return nearest == v;
}

// ---------------------------------------------------------------------------------------
// Source families. Each answers the readings that the target groups need.

template <typename S>
struct IntegerSource {
  static S Value(const TConvertInfo& info) { return LoadLE<S>(info.Source); }

  static IntegerReading ReadInteger(const TConvertInfo& info, bool) { return {Value(info), csSuccess}; }
  static TConvertStatus ToSingle(TConvertInfo& info) {
    StoreLE<float>(info.Dest, static_cast<float>(Value(info)));
    return csSuccess;
  }
  static TConvertStatus ToDouble(TConvertInfo& info) {
    StoreLE<double>(info.Dest, static_cast<double>(Value(info)));
    return csSuccess;
  }
  static TConvertStatus ToFixedPoint(TConvertInfo& info) {
    // Widened so that a uint64_t above INT64_MAX compares correctly with the bound. Example: 42
    // stores 420000; 10^15 is out of range and, with IgnoreConvertErrors, stores the bound times
    // 10000 but still reports csValueOutOfRange.
    const __int128 v = Value(info);
    if (v < -kFixedPointBound || v > kFixedPointBound) {
      if (info.IgnoreConvertErrors)
        StoreLE<int64_t>(info.Dest, (v < 0 ? -kFixedPointBound : kFixedPointBound) * kFixedPointScale);
      return csValueOutOfRange;
    }
    StoreLE<int64_t>(info.Dest, static_cast<int64_t>(v) * kFixedPointScale);
    return csSuccess;
  }
  static TConvertStatus ToFmtBcd(TConvertInfo& info) {
    const __int128 v = Value(info);
    // Widening before negation keeps INT64_MIN's magnitude exact; with zero places, 42 becomes the
    // decimal 42.
    return StoreFmtBcdValue(info, BcdFromInteger(v < 0 ? -v : v, v < 0, 0));
  }
  static TConvertStatus ToBool(TConvertInfo& info) {
    StoreLE<uint16_t>(info.Dest, Value(info) != 0 ? kTrue : 0);
    return csSuccess;
  }
  // Integer text never has decimals to lose, so memo writes skip the number-fit check.
  static constexpr bool kMemoFitStatus = false;
  static std::string Text(const TConvertInfo& info) { return IntegerText(Value(info)); }
  static TConvertStatus ToVariant(TConvertInfo& info) { return StoreVariant(info, IntegerVariant(Value(info))); }
  static TConvertStatus ToBytes(TConvertInfo& info, DataType target) {
    return WriteByteImage(info, target, info.Source, sizeof(S));
  }
};

// dtSingle (F = float) and the 8-byte floats (F = double). kCurrency selects the
// tolerant fixed-point rule of currency amounts.
template <typename F, bool kCurrency = false>
struct FloatSource {
  static double Value(const TConvertInfo& info) { return LoadLE<F>(info.Source); }

  static IntegerReading ReadInteger(const TConvertInfo& info, bool unsigned64) {
    const double v = Value(info);
    // NaN reads as 0 with only a fraction-truncation status.
    if (std::isnan(v)) return {0, csFractionTruncated};
    // Half-open bounds: [0, 2^64) for a dtUInt64 target and [-2^63, 2^63) otherwise, so -0.5 is
    // out of range for dtUInt64. Outside them the reading carries plus or minus kBeyond64Bits.
    if (unsigned64 ? (v < 0 || v >= 0x1p64) : (v < -0x1p63 || v >= 0x1p63))
      return {v < 0 ? -kBeyond64Bits : kBeyond64Bits, csValueOutOfRange};
    // Truncation toward zero: 3.7 reads 3 and -3.7 reads -3, both with csFractionTruncated.
    const double t = std::trunc(v);
    return {static_cast<__int128>(t), t != v ? csFractionTruncated : csSuccess};
  }
  static TConvertStatus ToSingle(TConvertInfo& info) { return StoreSingle(info, Value(info)); }
  static TConvertStatus ToDouble(TConvertInfo& info) {
    StoreLE<double>(info.Dest, Value(info));
    return csSuccess;
  }
  static TConvertStatus ToFixedPoint(TConvertInfo& info) {
    double v = Value(info);
    TConvertStatus status = csSuccess;
    if (std::isnan(v) || v < -kFixedPointBound || v > kFixedPointBound) {
      status = csValueOutOfRange;
      if (!info.IgnoreConvertErrors) return status;
      // With IgnoreConvertErrors, NaN becomes 0 and any other out-of-range value becomes the
      // nearest bound; the range status then stands ahead of any fraction status.
      v = std::isnan(v) ? 0 : (v < 0 ? -kFixedPointBound : kFixedPointBound);
    }
    const double whole = std::trunc(v);
    // The fraction in units of 1e-8, rounded to the nearest (ties to even).
    const double d = std::nearbyint((v - whole) * 10000.0 * 10000.0);
    const double residue = std::fmod(d, 10000.0);  // below a ten-thousandth, in 1e-8 units
    // Example: v = 1.23456 gives whole 1 and d = 23456000, so residue is 6000 and c = 10000 + 2345
    // = 12345, the quotient truncated toward zero. For -1.5, d = -50000000, residue is 0 and c =
    // -15000.
    const int64_t c = static_cast<int64_t>(whole) * kFixedPointScale + static_cast<int64_t>(d / 10000.0);
    // The exact rule also catches what lies below the residue's resolution (4e-9): the count
    // must stand for this very double.
    const bool excess = kCurrency ? std::fabs(residue) > 900.0 : residue != 0 || !IsCountOf(c, static_cast<F>(v));
    // The currency rule forgives a residue of up to 900 units (0.09 ten-thousandths): 1.23450001
    // leaves residue 1 and passes there, but the exact rule flags it; 1.23456 fails both. A
    // fraction status never replaces an earlier range status.
    if (excess && status == csSuccess) {
      status = csFractionTruncated;
      if (!info.IgnoreConvertErrors) return status;
    }
    // StoreFixedPoint fits c to DestLength and DestScale and returns this status ahead of its own.
    return StoreFixedPoint(info, c, status);
  }
  static TConvertStatus ToFmtBcd(TConvertInfo& info) {
    Bcd value;
    TConvertStatus status = csSuccess;
    // The record is parsed from the same text the text targets get, so a numeric column with a
    // positive SourceScale keeps that many decimals.
    if (!TryTextToBcd(Text(info), value)) {
      status = csValueOutOfRange;
      if (!info.IgnoreConvertErrors) return status;
      // With IgnoreConvertErrors an unparsable value stores a zero record; the parse status is
      // returned ahead of the fit status.
      value = ZeroFmtBcd();
    }
    const TConvertStatus fit = StoreFmtBcdValue(info, value);
    return status != csSuccess ? status : fit;
  }
  static TConvertStatus ToBool(TConvertInfo& info) {
    // NaN counts as True.
    StoreLE<uint16_t>(info.Dest, Value(info) != 0 || std::isnan(Value(info)) ? kTrue : 0);
    return csSuccess;
  }
  static constexpr bool kMemoFitStatus = true;
  static std::string Text(const TConvertInfo& info) {
    // dtSingle gets single-precision text, currency its four decimals, an 8-byte float with a
    // positive SourceScale that many decimals with the default separator, and any other source
    // general float text.
    if constexpr (std::is_same_v<F, float>)
      return SingleToText(LoadLE<float>(info.Source));
    else if (kCurrency || info.SourceScale > 0)  // currency or a numeric column: its decimals, whole
      return FloatToScaledText(Value(info), kCurrency ? 4 : info.SourceScale, DefaultFormatSettings().DecimalSeparator);
    else
      return FloatToText(Value(info));
  }
  static TConvertStatus ToVariant(TConvertInfo& info) { return StoreVariant(info, Variant::FromDouble(Value(info))); }
  static TConvertStatus ToBytes(TConvertInfo& info, DataType target) {
    return WriteByteImage(info, target, info.Source, sizeof(F));
  }
};

// dtBCD: a count n of ten-thousandths.
struct FixedPointSource {
  static int64_t Value(const TConvertInfo& info) { return LoadLE<int64_t>(info.Source); }
  // Example: 12345 reads as 1.2345.
  static double AsDouble(const TConvertInfo& info) { return static_cast<double>(Value(info)) / kFixedPointScale; }

  static IntegerReading ReadInteger(const TConvertInfo& info, bool unsigned64) {
    const int64_t n = Value(info);
    const bool fraction = n % kFixedPointScale != 0;
    if (unsigned64 && n < 0)
      return {-1, fraction && !info.IgnoreConvertErrors ? csFractionTruncated : csValueOutOfRange};
    // Division truncates toward zero: -15000 reads -1 with csFractionTruncated, and 20000 reads 2.
    return {n / kFixedPointScale, fraction ? csFractionTruncated : csSuccess};
  }
  static TConvertStatus ToSingle(TConvertInfo& info) { return StoreSingle(info, AsDouble(info)); }
  static TConvertStatus ToDouble(TConvertInfo& info) {
    StoreLE<double>(info.Dest, AsDouble(info));
    return csSuccess;
  }
  // The dtBCD-to-dtBCD pair refits the count to the target's length and scale.
  static TConvertStatus ToFixedPoint(TConvertInfo& info) { return StoreFixedPoint(info, Value(info)); }
  static TConvertStatus ToFmtBcd(TConvertInfo& info) {
    const __int128 n = Value(info);
    // Four places: -15000 becomes the decimal -1.5000.
    return StoreFmtBcdValue(info, BcdFromInteger(n < 0 ? -n : n, n < 0, 4));
  }
  static constexpr bool kMemoFitStatus = true;
  static std::string Text(const TConvertInfo& info) { return CurrencyToText(Value(info)); }
  static TConvertStatus ToVariant(TConvertInfo& info) { return StoreVariant(info, Variant::FromDouble(AsDouble(info))); }
  static TConvertStatus ToBool(TConvertInfo& info) {
    const int64_t n = Value(info);
    const TConvertStatus status = n % kFixedPointScale != 0 ? csFractionTruncated : csSuccess;
    if (status != csSuccess && !info.IgnoreConvertErrors) return status;
    // With IgnoreConvertErrors only the whole part decides: 5000 (that is, 0.5) stores False with
    // csFractionTruncated.
    StoreLE<uint16_t>(info.Dest, n / kFixedPointScale != 0 ? kTrue : 0);
    return status;
  }
  static TConvertStatus ToBytes(TConvertInfo& info, DataType target) {
    return WriteByteImage(info, target, info.Source, sizeof(int64_t));
  }
};

// dtFmtBCD: the 34-byte decimal record.
struct DecimalSource {
  static Bcd Value(const TConvertInfo& info) { return LoadLE<Bcd>(info.Source); }

  // The value as its nearest double.
  static double AsDouble(const Bcd& x) {
    const int n = x.DigitCount();
    char text[Bcd::kMaxDigits + 8];
    int len = 0;
    // The text is the sign, every digit (one above 9 is read as 9) and an exponent of minus the
    // places, parsed to the nearest double. Example: a negative record with digits 12345 and 2
    // places gives "-12345e-2", which is -123.45.
    if (x.IsNegative()) text[len++] = '-';
    for (int i = 0; i < n; ++i) text[len++] = static_cast<char>('0' + std::min<int>(x.Digit(i), 9));
    if (n == 0) text[len++] = '0';
    text[len++] = 'e';
    text[len++] = '-';
    len = static_cast<int>(std::to_chars(text + len, text + sizeof text, x.Places()).ptr - text);
    double v = 0;
    std::from_chars(text, text + len, v);
    return v;
  }

  // The integer part of x, truncated toward zero, as a signed (or, for a dtUInt64
  // target, unsigned) 64-bit number; one that does not fit is out of range, carried beyond
  // the range so that narrowing picks the nearest bound (as a float's).
  static IntegerReading ReadInteger(const TConvertInfo& info, bool unsigned64) {
    const Bcd x = Value(info);
    const int n = x.DigitCount();
    // The digits before the point; places beyond the digit count leave none.
    const int integerDigits = std::max(0, n - x.Places());
    int significant = 0;  // the integer digits from the first that is not 0
    unsigned __int128 m = 0;
    for (int i = 0; i < integerDigits; ++i) {
      const int d = x.Digit(i);
      if (significant == 0 && d == 0) continue;
      // Accumulation stops after 21 significant digits so m stays far inside 128 bits; more than
      // 20 is out of range anyway.
      if (++significant <= 21) m = m * 10 + std::min(d, 9);
    }
    // A negative record whose integer part is zero, such as -0.5, reads as 0 and not as negative,
    // so it fits a dtUInt64 target with only a fraction status.
    const bool negative = x.IsNegative() && m != 0;
    // One more for a negative signed value admits INT64_MIN.
    const unsigned __int128 limit = unsigned64 ? std::numeric_limits<uint64_t>::max()
                                               : static_cast<unsigned __int128>(INT64_MAX) + (negative ? 1 : 0);
    if (significant > 20 || m > limit || (unsigned64 && negative))
      return {negative ? -kBeyond64Bits : kBeyond64Bits, csValueOutOfRange};
    const __int128 v = negative ? -static_cast<__int128>(m) : static_cast<__int128>(m);
    // Example: digits 12345 with 2 places give integerDigits 3, m = 123 and csFractionTruncated.
    return {v, IsBcdInteger(x) ? csSuccess : csFractionTruncated};
  }
  static TConvertStatus ToSingle(TConvertInfo& info) { return StoreSingle(info, AsDouble(Value(info))); }
  static TConvertStatus ToDouble(TConvertInfo& info) {
    StoreLE<double>(info.Dest, AsDouble(Value(info)));
    return csSuccess;
  }
  static TConvertStatus ToFixedPoint(TConvertInfo& info) {
    // The record's conversion and its range and scale checks are done by TDecimalStore.
    return TDecimalStore::StoreBcdAsFixedPoint(Value(info), info.Dest, info.DestLength, info.DestScale,
                                               info.IgnoreConvertErrors);
  }
  static TConvertStatus ToFmtBcd(TConvertInfo& info) { return StoreFmtBcdValue(info, Value(info)); }
  static constexpr bool kMemoFitStatus = true;
  static std::string Text(const TConvertInfo& info) { return BcdToText(Value(info)); }
  static TConvertStatus ToVariant(TConvertInfo& info) {
    return StoreVariant(info, Variant::FromDouble(AsDouble(Value(info))));
  }
  static TConvertStatus ToBool(TConvertInfo& info) {
    IntegerReading r = ReadInteger(info, false);
    // An integer part beyond the 64-bit range is True all the same.
    if (r.Status == csValueOutOfRange) r.Status = IsBcdInteger(Value(info)) ? csSuccess : csFractionTruncated;
    // With IgnoreConvertErrors the fraction is dropped first: 0.7 stores False with
    // csFractionTruncated.
    if (r.Status != csSuccess && !info.IgnoreConvertErrors) return r.Status;
    StoreLE<uint16_t>(info.Dest, r.Value != 0 ? kTrue : 0);
    return r.Status;
  }
  static TConvertStatus ToBytes(TConvertInfo& info, DataType target) {
    return WriteByteImage(info, target, info.Source, sizeof(Bcd));
  }
};

// dtBool: any non-zero 16-bit value is True.
struct BooleanSource {
  static bool Value(const TConvertInfo& info) { return LoadLE<uint16_t>(info.Source) != 0; }

  static IntegerReading ReadInteger(const TConvertInfo& info, bool) { return {Value(info) ? 1 : 0, csSuccess}; }
  static TConvertStatus ToSingle(TConvertInfo& info) {
    StoreLE<float>(info.Dest, Value(info) ? 1.0f : 0.0f);
    return csSuccess;
  }
  static TConvertStatus ToDouble(TConvertInfo& info) {
    StoreLE<double>(info.Dest, Value(info) ? 1.0 : 0.0);
    return csSuccess;
  }
  static TConvertStatus ToFixedPoint(TConvertInfo& info) {
    // True is one whole unit, 10000 ten-thousandths.
    return StoreFixedPoint(info, Value(info) ? kFixedPointScale : 0);
  }
  static TConvertStatus ToFmtBcd(TConvertInfo& info) {
    return StoreFmtBcdValue(info, BcdFromInteger(Value(info) ? 1 : 0, false, 0));
  }
  static constexpr bool kMemoFitStatus = false;
  static std::string Text(const TConvertInfo& info) { return Value(info) ? "True" : "False"; }
  static TConvertStatus ToVariant(TConvertInfo& info) { return StoreVariant(info, Variant::FromBoolean(Value(info))); }
  static TConvertStatus ToBytes(TConvertInfo& info, DataType target) {
    // The image is normalized to 1 or 0 instead of copying the source word, so every True writes
    // the same bytes.
    const uint16_t image = Value(info) ? 1 : 0;
    return WriteByteImage(info, target, &image, sizeof image);
  }
};

// ---------------------------------------------------------------------------------------
// One converter per (source family, target) pair, generated from the target's group.

template <class Src, DataType Target>
TConvertStatus Convert(TConvertInfo& info) {
  if constexpr (IsIntegerCode(Target)) {
    using T = typename IntegerOf<Target>::type;
    // Integer targets get the source's reading before narrowing, and StoreIntegerReading narrows
    // it to T. Only a dtUInt64 target asks for the unsigned 64-bit bounds.
    return StoreIntegerReading<T>(info, Src::ReadInteger(info, Target == dtUInt64));
  } else if constexpr (Target == dtSingle) {
    return Src::ToSingle(info);
  } else if constexpr (IsDoubleCode(Target)) {
    // dtCurrency does not arrive here as Target, because the rows map it to dtFloat.
    return Src::ToDouble(info);
  } else if constexpr (Target == dtBCD) {
    return Src::ToFixedPoint(info);
  } else if constexpr (Target == dtFmtBCD) {
    return Src::ToFmtBcd(info);
  } else if constexpr (Target == dtBool) {
    return Src::ToBool(info);
  } else if constexpr (IsTextCode(Target)) {
    return WriteNumberText(info, Target, Src::Text(info));
  } else if constexpr (IsMemoCode(Target)) {
    return WriteTextToMemo(info, Target, Src::Text(info), Src::kMemoFitStatus);
  } else if constexpr (IsByteImageCode(Target)) {
    return Src::ToBytes(info, Target);
  } else {
    static_assert(Target == dtVariant);
    return Src::ToVariant(info);
  }
}

// The column order of every row; GetNumericConverter passes this same array to FindConverter, so
// rows and lookups must share it.
constexpr DataType kTargets[] = {dtInt8,   dtUInt8,  dtInt16,    dtUInt16, dtInt32,
                                 dtUInt32, dtInt64,  dtUInt64,   dtSingle, dtFloat,
                                 dtCurrency, dtExtended, dtBCD,  dtFmtBCD, dtBool,   dtString,
                                 dtExtString, dtWideString, dtExtWideString, dtMemo, dtWideMemo,
                                 dtBytes, dtVarBytes, dtBytesByRef, dtExtVarBytes, dtBlob,
                                 dtVariant};

// dtFloat and dtCurrency targets share one converter.
constexpr DataType SharedTarget(DataType t) { return t == dtCurrency ? dtFloat : t; }

// No type converts to itself but the decimals, which fit the target's precision and scale;
// dtFloat and dtCurrency are one type here (their pair is a plain copy).
constexpr bool HasPair(DataType source, DataType target) {
  // Examples: (dtInt8, dtInt8) and (dtFloat, dtCurrency) get no entry, while (dtBCD, dtBCD) does.
  return SharedTarget(source) != SharedTarget(target) || source == dtBCD || source == dtFmtBCD;
}

template <class Src, DataType Source>
constexpr auto MakeRow() {
  // The lambda is instantiated for each target column and yields nullptr where HasPair rules the
  // pair out.
  return MakeConverterRow<kTargets, Source>([]<DataType S, DataType T>() -> TConvertFunction {
    if constexpr (HasPair(S, T))
      return &Convert<Src, SharedTarget(T)>;
    else
      return nullptr;
  });
}

// The dtCurrency row uses the exact 8-byte float family, so currency converts like dtFloat except
// for the pairs GetNumericConverter picks out first.
constexpr ConverterRow<std::size(kTargets)> kRows[] = {
    MakeRow<IntegerSource<int8_t>, dtInt8>(),      MakeRow<IntegerSource<uint8_t>, dtUInt8>(),
    MakeRow<IntegerSource<int16_t>, dtInt16>(),    MakeRow<IntegerSource<uint16_t>, dtUInt16>(),
    MakeRow<IntegerSource<int32_t>, dtInt32>(),    MakeRow<IntegerSource<uint32_t>, dtUInt32>(),
    MakeRow<IntegerSource<int64_t>, dtInt64>(),    MakeRow<IntegerSource<uint64_t>, dtUInt64>(),
    MakeRow<FloatSource<float>, dtSingle>(),       MakeRow<FloatSource<double>, dtFloat>(),
    MakeRow<FloatSource<double>, dtCurrency>(),    MakeRow<FloatSource<double>, dtExtended>(),
    MakeRow<FixedPointSource, dtBCD>(),            MakeRow<DecimalSource, dtFmtBCD>(),
    MakeRow<BooleanSource, dtBool>(),
};

// Currency into text: its four decimals, whole (the other targets share the 8-byte float's).
constexpr ConverterRow<std::size(kTargets)> kCurrencyTextRows[] = {MakeRow<FloatSource<double, true>, dtCurrency>()};

// The four text types and the two memo types: the currency targets that take the four-decimal
// text.
bool IsTextTarget(DataType t) {
  return t == dtString || t == dtExtString || t == dtWideString || t == dtExtWideString || t == dtMemo ||
         t == dtWideMemo;
}

}  // namespace

TConvertFunction GetNumericConverter(DataType source, DataType target) {
  // The checks run in order. Currency into text takes the four-decimal row, the float-currency
  // pairs take the plain copy their row entries lack, and currency into dtBCD takes the tolerant
  // fixed-point rule. Every other pair is looked up in kRows.
  if (source == dtCurrency && IsTextTarget(target)) return FindConverter(kCurrencyTextRows, kTargets, source, target);
  if ((source == dtFloat && target == dtCurrency) || (source == dtCurrency && target == dtFloat))
    return &TCopyRoutines::CopyFloatValue;
  if (source == dtCurrency && target == dtBCD) return &Convert<FloatSource<double, true>, dtBCD>;
  return FindConverter(kRows, kTargets, source, target);
}

}  // namespace zbx
