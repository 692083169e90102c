// The code of string_converters.h: the value converters whose source is dtString, dtExtString. Used by
// blob_converters.cpp and conversion_matrix.cpp.
#include "typemap/string_converters.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "foundation/byte_order.h"
#include "foundation/errors.h"
#include "foundation/format_settings.h"
#include "foundation/sql_timestamp.h"
#include "foundation/string_heap.h"
#include "foundation/utf_text.h"
#include "foundation/variant_object.h"
#include "typemap/converter_table.h"
#include "typemap/converter_targets.h"
#include "typemap/copy_routines.h"
#include "typemap/date_text_helpers.h"
#include "typemap/date_time_converters.h"
#include "typemap/guid_text.h"
#include "typemap/source_text.h"
#include "typemap/string_number_converters.h"
#include "foundation/data_type.h"

namespace zbx {
namespace {

// The Ext types hold in their slot a pointer to a string-heap buffer rather than the characters
// themselves.
constexpr bool IsHeapCode(DataType t) { return t == dtExtString || t == dtExtWideString; }

// char16_t for the two UTF-16 types, char for the two 8-bit types.
template <DataType S>
using CharOf = std::conditional_t<IsWideCode(S), char16_t, char>;

// The characters of a string source and how many of them the caller's SourceLength allows:
// in the slot, or in the heap buffer the slot references (never past its capacity; a slot
// without a buffer is empty text). A negative length is kept for the same-width copies to
// measure; a heap buffer is then measured here, within its capacity.
template <DataType S>
std::pair<const CharOf<S>*, int32_t> SourceChars(const TConvertInfo& info) {
  using Char = CharOf<S>;
  // Gives a slot without a heap buffer a readable, zero-terminated empty text instead of a null
  // pointer.
  static const Char kEmpty[1] = {0};
  int32_t length = info.SourceLength;
  if constexpr (!IsHeapCode(S)) {
    // Slot sources pass SourceLength through unchanged, even a negative one, for the same-width
    // copy to measure.
    return {static_cast<const Char*>(info.Source), length};
  } else {
    const Char* chars = LoadPtr<const Char>(info.Source);
    if (chars == nullptr) return {kEmpty, 0};
    // Capacity in characters: a 10-byte buffer of UTF-16 text holds 5 units.
    const int32_t capacity = TStringHeap::BufSize(chars) / static_cast<int32_t>(sizeof(Char));
    if (length < 0) {
      length = 0;
      while (length < capacity && chars[length] != 0) ++length;
    }
    // Clamps a SourceLength above the capacity. For example, 8 requested of a 5-unit buffer gives
    // 5.
    return {chars, std::min(length, capacity)};
  }
}

// The first SourceLength characters (0 or less: empty), not measured.
template <DataType S>
std::basic_string_view<CharOf<S>> SourceView(const TConvertInfo& info) {
  const auto [chars, length] = SourceChars<S>(info);
  // Unlike SourceChars, a negative length yields empty text here. A slot source with SourceLength
  // -1 copies nothing into bytes, blobs or variants.
  if (length <= 0) return {};
  return {chars, static_cast<size_t>(length)};
}

// A. Copies between text types of the same width, and B. between the widths.
template <DataType S, DataType T>
TConvertStatus ToText(TConvertInfo& info) {
  if constexpr (IsWideCode(S) == IsWideCode(T)) {
    auto [chars, length] = SourceChars<S>(info);
    // Writes back the length SourceChars settled on, so the copy never reads past a heap buffer. A
    // slot source keeps its negative length for the copy to measure.
    info.SourceLength = length;
    return CopyCharsToTarget(info, T, chars, info.SourceOffset);
  } else {
    // The conversion between widths works on a view, so a negative SourceLength gives empty text
    // on this path.
    return CopyTextToTarget(info, T, SourceView<S>(info), info.SourceOffset);
  }
}

// C. The stored bytes into a byte array.
template <DataType S, DataType T>
TConvertStatus ToBytes(TConvertInfo& info) {
  const auto text = SourceView<S>(info);
  // The byte count is characters times character size, so 3 UTF-16 units give 6 bytes.
  return CopyBytesToTarget(info, T, text.data(), static_cast<int32_t>(text.size() * sizeof(CharOf<S>)));
}

// D. The text into a blob.
template <DataType S, DataType T>
TConvertStatus ToBlob(TConvertInfo& info) {
  const auto text = SourceView<S>(info);
  if constexpr (IsWideCode(S)) {
    // Wide text into a wide memo stays UTF-16.
    if constexpr (T == dtWideMemo) {
      return WriteTextToBlob(info, text.data(), static_cast<int32_t>(text.size()), BlobTextKind::Wide);
    } else if constexpr (T == dtBlob) {
      // A plain blob takes the UTF-16 units as raw data.
      return WriteTextToBlob(info, text.data(), static_cast<int32_t>(text.size()), BlobTextKind::WideUnits);
    } else {
      // A dtMemo target needs 8-bit text, so the UTF-16 is converted first.
      const std::string narrow = ConvertToAnsiStringReplacing(text);
      return WriteTextToBlob(info, narrow.data(), static_cast<int32_t>(narrow.size()), BlobTextKind::Ansi);
    }
  } else {
    if constexpr (T == dtWideMemo) {
      // 8-bit text is widened to UTF-16 for a wide memo. dtBlob and dtMemo take the 8-bit bytes as
      // they are.
      const std::u16string wide = ConvertToUnicodeString(text);
      return WriteTextToBlob(info, wide.data(), static_cast<int32_t>(wide.size()), BlobTextKind::Wide);
    } else {
      return WriteTextToBlob(info, text.data(), static_cast<int32_t>(text.size()), BlobTextKind::Ansi);
    }
  }
}

// Dates and times read from the 8-bit form of the text.
template <DataType S, DataType T>
TConvertStatus ToDate(TConvertInfo& info) {
  // Reads SourceLength characters into 8-bit form. SourceOffset is not applied to date parsing.
  const std::string text = SourceAnsiText(info, S);
  if constexpr (T == dtDate || T == dtTime) {
    int32_t value = 0;
    const TConvertStatus status =
        T == dtDate ? TDateTextHelpers::TextToDate(text, info.Format, value, info.IgnoreConvertErrors)
                    : TDateTextHelpers::TextToTime(text, info.Format, value, info.IgnoreConvertErrors);
    // Only an unreadable text blocks the store when not ignoring. Any other status from the helper
    // still stores the value it produced.
    if (status != csInvalidDateTimeValue || info.IgnoreConvertErrors) StoreLE<int32_t>(info.Dest, value);
    return status;
  } else if constexpr (T == dtDateTime) {
    double value = 0;
    TConvertStatus status = csSuccess;
    if (!TDateTextHelpers::TryTextToDateTime(text, info.Format, value)) {
      status = csInvalidDateTimeValue;
      if (!info.IgnoreConvertErrors) return status;
      // An ignored failure stores day count 0, split and recomposed like a read value.
      value = 0;
    }
    int32_t date, time;
    FromDayCount(value, date, time);
    StoreLE<double>(info.Dest, ComposeDateTime(date, time));
    return status;
  } else {
    std::string format = info.Format;
    // Only dtString into dtSQLTimeStamp gets this default. dtExtString and the wide sources parse
    // with an empty Format.
    if (S == dtString && T == dtSQLTimeStamp && format.empty()) {
      const TFormatSettings& fs = info.FormatSettings ? *info.FormatSettings : DefaultFormatSettings();
      format = ConvertToAnsiString(fs.ShortDateFormat) + " " + ConvertToAnsiString(fs.LongTimeFormat);
    }
    // Starts from the null timestamp, so a parse that returns early leaves no stale fields.
    TSQLTimeStamp ts = kNullSQLTimeStamp;
    bool ok;
    try {
      ok = TDateTextHelpers::StrToSQLTimeStamp(text, format, ts);
    } catch (const EConvertError&) {
      ok = false;  // a fraction that is no number: unreadable text, reported by status
    }
    TConvertStatus status = csSuccess;
    if (!ok) {
      status = csInvalidDateTimeValue;
      if (!info.IgnoreConvertErrors) return status;
      // An ignored failure stores the timestamp of day count 0.
      ts = DateTimeToSQLTimeStamp(0);
    }
    if constexpr (T == dtSQLTimeStamp) {
      std::memcpy(info.Dest, &ts, sizeof ts);
    } else {
      // The offset target takes the timestamp's fields with both offset parts set to zero.
      const TSQLTimeStampOffset value{ts.Year,   ts.Month,  ts.Day,       ts.Hour, ts.Minute,
                                      ts.Second, ts.Fractions, int16_t{0}, int16_t{0}};
      std::memcpy(info.Dest, &value, sizeof value);
    }
    return status;
  }
}

template <DataType S>
TConvertStatus ToGuid(TConvertInfo& info) {
  const std::string text = SourceAnsiText(info, S);
  // SourceLength is replaced by the length of the 8-bit text, which can differ from the source's
  // count for UTF-16 input.
  info.SourceLength = static_cast<int32_t>(text.size());
  return TGuidText::TextToGuidText(text, info.SourceLength, static_cast<char*>(info.Dest), info.DestLength,
                                   info.IgnoreConvertErrors);
}

template <DataType S>
TConvertStatus ToVariant(TConvertInfo& info) {
  const auto text = SourceView<S>(info);
  // Writes into the variant object that the Dest slot holds: an OLE string for wide sources, an
  // 8-bit string otherwise.
  TVariantObject* holder = SlotVariantObject(info.Dest);
  if constexpr (IsWideCode(S))
    holder->Value = Variant::FromOleStr(text);
  else
    holder->Value = Variant::FromAnsiString(text);
  return csSuccess;
}

template <DataType S, DataType T>
TConvertStatus Convert(TConvertInfo& info) {
  // Every target not caught by an earlier branch goes to ToVariant. kTargets limits that to
  // dtVariant.
  if constexpr (IsTextCode(T))
    return ToText<S, T>(info);
  else if constexpr (IsByteCode(T))
    return ToBytes<S, T>(info);
  else if constexpr (IsBlobCode(T))
    return ToBlob<S, T>(info);
  else if constexpr (IsDateCode(T))
    return ToDate<S, T>(info);
  else if constexpr (T == dtGuid)
    return ToGuid<S>(info);
  else
    return ToVariant<S>(info);
}

// The numbers and dtBool are absent. GetStringConverter finds them through the string-number
// converters first.
constexpr DataType kTargets[] = {dtString,     dtExtString, dtWideString, dtExtWideString,
                                 dtBytes,      dtVarBytes,  dtBytesByRef, dtExtVarBytes,
                                 dtBlob,       dtMemo,      dtWideMemo,   dtDate,
                                 dtTime,       dtDateTime,  dtSQLTimeStamp, dtSQLTimeStampOffset,
                                 dtGuid,       dtVariant};

// One row for each of the four string sources, each entry being Convert for that source and
// target.
constexpr auto kRows = MakeConverterRows<kTargets, dtString, dtExtString, dtWideString, dtExtWideString>(
    []<DataType S, DataType T> { return &Convert<S, T>; });

}  // namespace

TConvertFunction GetStringConverter(DataType source, DataType target) {
  // A numeric or Boolean target is answered here. A nullptr falls through to the table of
  // kTargets.
  if (TConvertFunction f = TStringNumberConverters::FindStringNumberConverter(source, target)) return f;
  return FindConverter(kRows, kTargets, source, target);
}

}  // namespace zbx
