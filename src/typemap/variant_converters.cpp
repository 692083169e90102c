// The code of variant_converters.h: the value converters whose source is dtVariant. Used by conversion_matrix.cpp.
#include "typemap/variant_converters.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "foundation/byte_order.h"
#include "foundation/date_time_encoding.h"
#include "foundation/errors.h"
#include "foundation/utf_text.h"
#include "foundation/variant_convert.h"
#include "foundation/variant_object.h"
#include "typemap/converter_table.h"
#include "typemap/converter_targets.h"
#include "typemap/copy_routines.h"
#include "typemap/date_time_converters.h"
#include "typemap/guid_text.h"
#include "typemap/numeric_converters.h"
#include "typemap/numeric_targets.h"
#include "foundation/data_type.h"
#include "typemap/variant_data.h"

namespace zbx {
namespace {

// Day-count values of the dates 0001-01-01 .. 9999-12-31 (the end of the last day included).
constexpr double kMinDayCount = -693593.0;
// ToDate tests this bound exclusively: x < kMaxDayCount.
constexpr double kMaxDayCount = 2958466.0;

// The Source slot holds a variant object. A reference to its value is returned, not a copy.
const Variant& SourceVariant(const TConvertInfo& info) { return SlotVariantObject(info.Source)->Value; }

// Runs a standard conversion; a failure of it (an exception of the conversion) answers false.
template <class F>
bool TryConversion(F&& conversion) {
  // Only Exception is caught. Any other exception propagates to the caller.
  try {
    conversion();
    return true;
  } catch (const Exception&) {
    return false;
  }
}

// Whether rounding a number variant to an integer drops a fraction.
bool HasFraction(const Variant& source) {
  // Only single, double, date and currency variants can carry a fraction. An infinity or NaN
  // counts as none.
  const Variant v = source.Resolved();
  switch (v.Type()) {
    case varSingle:
      return std::isfinite(v.AsSingle()) && v.AsSingle() != std::trunc(v.AsSingle());
    case varDouble:
    case varDate:
      return std::isfinite(v.AsDouble()) && v.AsDouble() != std::trunc(v.AsDouble());
    case varCurrency:
      // A currency whose units are not a multiple of 10000, such as 15000, counts as having a
      // fraction.
      return v.AsCurrency().units % 10000 != 0;
    default:
      return false;
  }
}

template <DataType T>
TConvertStatus ToInteger(TConvertInfo& info, const Variant& v) {
  using I = typename IntegerOf<T>::type;
  // The 128-bit reading lets StoreIntegerReading narrow into any target. A dtUInt64 target reads
  // through VarToUInt64 so values above the int64 range survive.
  IntegerReading r;
  try {
    if constexpr (T == dtUInt64)
      r.Value = VarToUInt64(v);
    else
      r.Value = VarToInt64(v);
    // StoreIntegerReading returns this status without storing unless IgnoreConvertErrors is set.
    if (HasFraction(v)) r.Status = csFractionTruncated;  // the rounded value is stored when ignoring
  } catch (const EVariantOverflowError&) {
    // Beyond the 64-bit range: carried past it, so that narrowing picks the bound of its sign. A
    // NaN is no number: out of range, 0 when ignoring.
    double d = 1;
    // d starts at 1, so a variant that cannot even be read as a double is carried to the upper
    // bound.
    TryConversion([&] { d = VarToDouble(v); });
    constexpr __int128 kBeyond = static_cast<__int128>(1) << 100;
    // A negative value goes to -2^100, which narrowing turns into the target's minimum. A positive
    // value goes to +2^100 and becomes the maximum.
    r.Value = std::isnan(d) ? 0 : d < 0 ? -kBeyond : kBeyond;
    if (std::isnan(d)) r.Status = csValueOutOfRange;
  } catch (const Exception&) {
    // Any other conversion failure: invalid integer, with 0 stored when ignoring.
    if (info.IgnoreConvertErrors) StoreLE<I>(info.Dest, 0);
    return csInvalidIntegerValue;
  }
  return StoreIntegerReading<I>(info, r);
}

template <DataType T>
TConvertStatus ToFloat(TConvertInfo& info, const Variant& v) {
  double d = 0;
  // dtCurrency reaches here as dtFloat through SharedTarget.
  if (!TryConversion([&] { d = VarToDouble(v); })) {
    if (!info.IgnoreConvertErrors) return csInvalidNumericValue;
    d = 0;
    if constexpr (T == dtBCD || T == dtFmtBCD) {
      // The zero of the target's form.
      TConvertInfo zero = info;
      // The numeric converter from dtFloat writes the zero in the BCD target's own form, reading d
      // = 0 through a copy of info.
      zero.Source = &d;
      GetNumericConverter(dtFloat, T)(zero);
    } else if constexpr (T == dtSingle) {
      StoreLE<float>(info.Dest, 0.0f);
    } else {
      StoreLE<double>(info.Dest, 0.0);
    }
    return csInvalidNumericValue;
  }
  if constexpr (T == dtSingle) {
    return StoreSingle(info, d);
  } else if constexpr (T == dtBCD || T == dtFmtBCD) {
    // A copy of info points Source at the double. Only DestLength is copied back afterward.
    TConvertInfo number = info;
    number.Source = &d;
    const TConvertStatus status = GetNumericConverter(dtFloat, T)(number);
    info.DestLength = number.DestLength;
    return status;
  } else {
    StoreLE<double>(info.Dest, d);
    return csSuccess;
  }
}

TConvertStatus ToBool(TConvertInfo& info, const Variant& v) {
  bool b = false;
  // A true value is stored as 0xFFFF and false as 0, in 16 bits.
  if (!TryConversion([&] { b = VarToBoolean(v); })) {
    if (info.IgnoreConvertErrors) StoreLE<uint16_t>(info.Dest, 0);
    return csInvalidBooleanValue;
  }
  StoreLE<uint16_t>(info.Dest, b ? 0xFFFF : 0);
  return csSuccess;
}

template <DataType T>
TConvertStatus ToDate(TConvertInfo& info, const Variant& v) {
  double x = 0;
  // The negated range test also rejects a NaN, since every comparison with it is false.
  if (!TryConversion([&] { x = VarToDateTime(v); }) || !(x >= kMinDayCount && x < kMaxDayCount)) {
    if (info.IgnoreConvertErrors) {
      // Ignored failures store kDateDelta for dtDate, 0 for dtTime, and their composition for
      // dtDateTime.
      if constexpr (T == dtDate)
        StoreLE<int32_t>(info.Dest, kDateDelta);
      else if constexpr (T == dtTime)
        StoreLE<int32_t>(info.Dest, 0);
      else
        StoreLE<double>(info.Dest, ComposeDateTime(kDateDelta, 0));
    }
    return csInvalidDateTimeValue;
  }
  int32_t date, time;
  FromDayCount(x, date, time);
  TConvertStatus status = csSuccess;
  if constexpr (T == dtDate) {
    // A date target loses a nonzero time part, which reports csDataTruncated.
    if (time != 0) status = csDataTruncated;
  } else if constexpr (T == dtTime) {
    // A time target accepts a date part of 0 or kDateDelta. Any other date part is lost.
    if (date != 0 && date != kDateDelta) status = csDataTruncated;
  }
  // A truncated value is stored only with IgnoreConvertErrors.
  if (status != csSuccess && !info.IgnoreConvertErrors) return status;
  if constexpr (T == dtDate)
    StoreLE<int32_t>(info.Dest, date);
  else if constexpr (T == dtTime)
    StoreLE<int32_t>(info.Dest, time);
  else
    StoreLE<double>(info.Dest, ComposeDateTime(date, time));
  return status;
}

template <DataType T>
TConvertStatus ToText(TConvertInfo& info, const Variant& v) {
  TConvertStatus status = csSuccess;
  if constexpr (IsWideCode(T)) {
    std::u16string text;
    // Wide targets read the variant as UTF-16 and 8-bit targets read it as 8-bit text. A failure
    // gives csInvalidDataMapping, or empty text when ignoring.
    if (!TryConversion([&] { text = VarToWideText(v); })) {
      if (!info.IgnoreConvertErrors) return csInvalidDataMapping;
      text.clear();
    }
    status = CopyTextToTarget(info, T, std::u16string_view(text), info.SourceOffset);
  } else {
    std::string text;
    if (!TryConversion([&] { text = VarToAnsiText(v); })) {
      if (!info.IgnoreConvertErrors) return csInvalidDataMapping;
      text.clear();
    }
    status = CopyTextToTarget(info, T, std::string_view(text), info.SourceOffset);
  }
  return status;
}

// The variant's byte image into a byte array or a blob.
template <DataType T>
TConvertStatus ToBytes(TConvertInfo& info, const Variant& v) {
  const Variant value = v.Resolved();
  const void* data = nullptr;
  int32_t size = 0;
  // image is the status GetVariantData gives along with the byte image.
  const TConvertStatus image = TVariantData::GetVariantData(value, data, size);
  info.SourceLength = size;
  // With no bytes, DestLength falls back to DestOffset, so nothing past the offset counts as
  // written.
  if (size <= 0) {
    info.DestLength = info.DestOffset;
    return image;
  }
  // A blob target honours SourceOffset. The other byte targets are given the whole image.
  if constexpr (T == dtBlob)
    return TCopyRoutines::WriteBytesToBlob(static_cast<const uint8_t*>(data), info.SourceOffset, info.SourceLength,
                                           info.Dest, info.DestOffset, info.DestLength, info.IgnoreConvertErrors);
  else
    return CopyBytesToTarget(info, T, data, size);
}

template <DataType T>
TConvertStatus FromVariant(TConvertInfo& info) {
  const Variant& v = SourceVariant(info);
  // The dtSingle..dtFmtBCD range test relies on the enum order. The last branch serves the byte
  // types and dtBlob that kVariantTargets lists.
  if constexpr (IsIntegerCode(T))
    return ToInteger<T>(info, v);
  else if constexpr ((T >= dtSingle && T <= dtFmtBCD))
    return ToFloat<T>(info, v);
  else if constexpr (T == dtBool)
    return ToBool(info, v);
  else if constexpr (T == dtDate || T == dtTime || T == dtDateTime)
    return ToDate<T>(info, v);
  else if constexpr (IsTextCode(T))
    return ToText<T>(info, v);
  else
    return ToBytes<T>(info, v);
}

// ---------------------------------------------------------------------------------------
// GUID text.

std::string_view GuidSourceText(const TConvertInfo& info) {
  const char* text = static_cast<const char*>(info.Source);
  // A non-negative SourceLength is taken as given, without measuring.
  if (info.SourceLength >= 0) return {text, static_cast<size_t>(info.SourceLength)};
  // Measured up to its zero within the 41-byte slot.
  size_t n = 0;
  while (n < 40 && text[n] != 0) ++n;
  return {text, n};
}

template <DataType T>
TConvertStatus FromGuid(TConvertInfo& info) {
  // The GUID source holds its text in the slot.
  const std::string_view text = GuidSourceText(info);
  if constexpr (T == dtString || T == dtExtString) {
    return CopyTextToTarget(info, T, text, info.SourceOffset);
  } else if constexpr (IsWideCode(T)) {
    // Each byte is widened to one UTF-16 unit, and SourceOffset is not applied for these targets.
    return CopyTextToTarget(info, T, std::u16string(text.begin(), text.end()), 0);
  } else if constexpr (T == dtBytes || T == dtVarBytes) {
    // A room below 16 bytes is zero-filled with IgnoreConvertErrors; the value is lost, so the
    // status reports the truncation.
    uint8_t* dest = static_cast<uint8_t*>(info.Dest) + (T == dtVarBytes ? 2 : 0);
    const int32_t room = info.DestLength;
    const TConvertStatus status = TGuidText::GuidTextToBytes(text.data(), static_cast<int32_t>(text.size()), dest,
                                                             room, info.IgnoreConvertErrors);
    if (status != csSuccess && !info.IgnoreConvertErrors) return status;
    // For example, a room of 10 with IgnoreConvertErrors writes 10 zero bytes and records 10. A
    // negative room records 0.
    const int32_t written = room >= 16 ? 16 : std::max(room, 0);  // the zero-filled room
    if constexpr (T == dtVarBytes) StoreLE<uint16_t>(info.Dest, static_cast<uint16_t>(written));
    info.SourceLength = written;
    info.DestLength = written;  // the GUID's bytes, not the room's: the rest of it is no part of them
    return status;
  } else {
    uint8_t bytes[16] = {};
    // dtBytesByRef and dtExtVarBytes receive the 16 bytes through CopyBytesToTarget, whose status
    // is returned.
    TGuidText::GuidTextToBytes(text.data(), static_cast<int32_t>(text.size()), bytes, 16, false);
    return CopyBytesToTarget(info, T, bytes, 16);
  }
}

// Every target reachable from dtVariant. Numbers and dtBool are included here, unlike the string
// table.
constexpr DataType kVariantTargets[] = {dtInt8,     dtUInt8,      dtInt16,      dtUInt16,       dtInt32,
                                        dtUInt32,   dtInt64,      dtUInt64,     dtSingle,       dtFloat,
                                        dtCurrency, dtExtended,   dtBCD,        dtFmtBCD,       dtBool,
                                        dtDate,     dtTime,       dtDateTime,   dtString,       dtExtString,
                                        dtWideString, dtExtWideString, dtBytes, dtVarBytes,     dtBytesByRef,
                                        dtExtVarBytes, dtBlob};
// A GUID converts only to the text and byte types.
constexpr DataType kGuidTargets[] = {dtString, dtExtString, dtWideString, dtExtWideString,
                                     dtBytes,  dtVarBytes,  dtBytesByRef, dtExtVarBytes};

// A dtCurrency target is served by the dtFloat converter, which stores a binary64 double.
constexpr DataType SharedTarget(DataType t) { return t == dtCurrency ? dtFloat : t; }

// One row for dtVariant, with each target first mapped through SharedTarget.
constexpr auto kVariantRows =
    MakeConverterRows<kVariantTargets, dtVariant>([]<DataType, DataType T> { return &FromVariant<SharedTarget(T)>; });
// One row for dtGuid, with each entry being FromGuid for its target.
constexpr auto kGuidRows = MakeConverterRows<kGuidTargets, dtGuid>([]<DataType, DataType T> { return &FromGuid<T>; });

}  // namespace

TConvertFunction GetVariantConverter(DataType source, DataType target) {
  // A GUID source uses its own table. Every other source is looked up in the variant table.
  if (source == dtGuid) return FindConverter(kGuidRows, kGuidTargets, source, target);
  return FindConverter(kVariantRows, kVariantTargets, source, target);
}

}  // namespace zbx
