// The code of blob_converters.h: the value converters whose source is a blob slot: dtBlob (binary), dtMemo (8-bit
// text) or dtWideMemo (UTF-16 text). Used by conversion_matrix.cpp.
#include "typemap/blob_converters.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/blob.h"
#include "foundation/byte_order.h"
#include "foundation/errors.h"
#include "foundation/utf_text.h"
#include "typemap/converter_table.h"
#include "typemap/converter_targets.h"
#include "typemap/copy_routines.h"
#include "typemap/string_converters.h"
#include "foundation/data_type.h"

namespace zbx {
namespace {

constexpr const char* kModule = "BlobConverters";

// The blob's whole value.
std::vector<uint8_t> BlobBytes(const TBlob& blob) {
  const uint64_t size = blob.GetSize();
  ZBX_ASSERT(size <= static_cast<uint64_t>(INT32_MAX), kModule);
  std::vector<uint8_t> bytes(size);
  if (size > 0) bytes.resize(blob.Read(0, size, bytes.data()));
  return bytes;
}

// A text blob's whole text as 8-bit text: a dtMemo's bytes, a dtWideMemo's units encoded.
template <DataType S>
std::string MemoText(TConvertInfo& info) {
  TBlob* blob = TCopyRoutines::SlotBlob(info.Source);
  ZBX_ASSERT(blob->GetIsUnicode() == (S == dtWideMemo), kModule);
  int32_t sourceOffset = info.SourceOffset, sourceLength = 0;
  std::string text;
  if constexpr (S == dtMemo) {
    TCopyRoutines::ReadBlobAsAnsiString(info.Source, sourceOffset, sourceLength, 0, -1, text);
  } else {
    std::u16string wide;
    TCopyRoutines::ReadBlobAsWideString(info.Source, sourceOffset, sourceLength, 0, -1, wide, true);
    text = ConvertToAnsiStringReplacing(wide);
  }
  info.SourceLength = sourceLength;
  info.SourceOffset = 0;
  return text;
}

// 1. dtBlob's bytes as the storage image of a fixed-size target; an empty blob is zero.
template <DataType T>
TConvertStatus StoreImage(TConvertInfo& info) {
  TBlob* blob = TCopyRoutines::SlotBlob(info.Source);
  constexpr int32_t width = StorageImageWidth(T);
  uint8_t image[width] = {};
  const uint64_t size = blob->GetSize();
  if (size == 0) return StoreStorageImage(info, T, image, width, csSuccess, false);
  blob->Read(0, std::min<uint64_t>(size, width), image);
  // Only the size decides the fault; at most `width` bytes are used.
  const int32_t count = static_cast<int32_t>(std::min<uint64_t>(size, width + 1));
  return StoreStorageImage(info, T, image, count, csInvalidBlobValue, false);
}

// 2, 3. A text blob read as text and converted as the string converters convert dtString.
template <DataType S, DataType T>
TConvertStatus ParseText(TConvertInfo& info) {
  const std::string text = MemoText<S>(info);
  TConvertInfo textInfo = info;
  textInfo.Source = text.data();
  textInfo.SourceLength = static_cast<int32_t>(text.size());
  const TConvertStatus status = GetStringConverter(dtString, T)(textInfo);
  info.DestLength = textInfo.DestLength;
  return status;
}

// 4. Blob to text. The reading leaves in SourceLength the characters available (same width) or
// the length of the converted text (other width); the copy checks the room against it, so a
// same-width value longer than the room writes nothing without IgnoreConvertErrors.
// The copy never takes more characters than the reading produced.
void KeepWithinText(TConvertInfo& info, size_t textLength) {
  const int64_t room = int64_t{info.DestLength} - info.DestOffset;
  if (std::min<int64_t>(info.SourceLength, room) > static_cast<int64_t>(textLength))
    info.SourceLength = static_cast<int32_t>(textLength);
}

template <DataType S, DataType T>
TConvertStatus ToText(TConvertInfo& info) {
  constexpr bool wideTarget = T == dtWideString || T == dtExtWideString;
  TConvertStatus read;
  TConvertStatus written;
  if constexpr (!wideTarget) {
    std::string text;
    if constexpr (S == dtWideMemo)
      read = TCopyRoutines::ReadWideBlobAsAnsiString(info.Source, info.SourceOffset, info.SourceLength,
                                                     info.DestOffset, info.DestLength, text, true);
    else
      read = TCopyRoutines::ReadBlobAsAnsiString(info.Source, info.SourceOffset, info.SourceLength,
                                                 info.DestOffset, info.DestLength, text);
    KeepWithinText(info, text.size());
    written = CopyCharsToTarget(info, T, text.c_str(), 0);
  } else {
    std::u16string text;
    if constexpr (S == dtMemo)
      read = TCopyRoutines::ReadAnsiBlobAsWideString(info.Source, info.SourceOffset, info.SourceLength,
                                                     info.DestOffset, info.DestLength, text);
    else
      read = TCopyRoutines::ReadBlobAsWideString(info.Source, info.SourceOffset, info.SourceLength,
                                                 info.DestOffset, info.DestLength, text, S == dtWideMemo);
    KeepWithinText(info, text.size());
    written = CopyCharsToTarget(info, T, text.c_str(), 0);
    // A binary blob read as UTF-16 units reports only the copy's status.
    if constexpr (S == dtBlob) read = csSuccess;
  }
  return read != csSuccess ? read : written;
}

template <DataType S, DataType T>
TConvertStatus Convert(TConvertInfo& info) {
  if constexpr (IsTextCode(T)) {
    return ToText<S, T>(info);
  } else if constexpr (IsByteCode(T)) {
    TBlob* blob = TCopyRoutines::SlotBlob(info.Source);
    ZBX_ASSERT(info.SourceOffset >= 0, kModule);
    const std::vector<uint8_t> bytes = BlobBytes(*blob);
    return CopyBytesToTarget(info, T, bytes.data(), static_cast<int32_t>(bytes.size()), true);
  } else if constexpr (T == dtVariant) {
    TBlob* blob = TCopyRoutines::SlotBlob(info.Source);
    const std::vector<uint8_t> bytes = BlobBytes(*blob);
    const int32_t size = static_cast<int32_t>(bytes.size());
    const int32_t m = std::max(size - std::max(info.SourceOffset, 0), 0);
    StoreBytesInVariantSlot(info.Dest, bytes.data() + (size - m), m);
    info.SourceLength = m;
    return csSuccess;
  } else if constexpr (S == dtBlob) {
    return StoreImage<T>(info);
  } else {
    return ParseText<S, T>(info);
  }
}

constexpr DataType kTargets[] = {dtInt8,     dtUInt8,    dtInt16,     dtUInt16,       dtInt32,
                                 dtUInt32,   dtInt64,    dtUInt64,    dtSingle,       dtFloat,
                                 dtCurrency, dtExtended, dtBCD,       dtFmtBCD,       dtBool,
                                 dtDate,     dtTime,     dtDateTime,  dtSQLTimeStamp, dtSQLTimeStampOffset,
                                 dtString,   dtExtString, dtWideString, dtExtWideString, dtBytes,
                                 dtVarBytes, dtBytesByRef, dtExtVarBytes, dtVariant};

// dtFloat and dtCurrency share one converter per source; dtBlob and dtMemo share their text
// converters; every source shares the byte-array converters.
constexpr DataType SharedSource(DataType s, DataType t) {
  if (IsByteCode(t)) return dtBlob;
  if ((t == dtString || t == dtExtString) && s == dtMemo) return dtBlob;
  return s;
}
constexpr DataType SharedTarget(DataType t) { return t == dtCurrency ? dtFloat : t; }

constexpr auto kRows =
    MakeConverterRows<kTargets, dtBlob, dtMemo, dtWideMemo>([]<DataType S, DataType T>() -> TConvertFunction {
      if constexpr (T == dtVariant && S != dtBlob)
        return nullptr;
      else
        return &Convert<SharedSource(S, T), SharedTarget(T)>;
    });

}  // namespace

TConvertFunction GetBlobConverter(DataType source, DataType target) {
  if (source >= dtBlob && source <= dtWideMemo && target >= dtBlob && target <= dtWideMemo)
    return source == target ? nullptr : &TCopyRoutines::CopyBlobReference;
  return FindConverter(kRows, kTargets, source, target);
}

}  // namespace zbx
