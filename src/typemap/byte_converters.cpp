// The code of byte_converters.h: the value converters whose source is a byte array. Used by conversion_matrix.cpp.
#include "typemap/byte_converters.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "foundation/byte_order.h"
#include "foundation/errors.h"
#include "foundation/hex_text.h"
#include "foundation/string_heap.h"
#include "typemap/converter_table.h"
#include "typemap/converter_targets.h"
#include "typemap/copy_routines.h"
#include "typemap/guid_text.h"
#include "foundation/data_type.h"

namespace zbx {
namespace {

// Sources with a length word carry an exact count, so their zero bytes are kept; dtBytes and
// dtBytesByRef may be padded, so text conversions trim their trailing zeros.
constexpr bool HasLengthWord(DataType s) { return s == dtVarBytes || s == dtExtVarBytes; }

// The bytes a source yields; Count is never negative, whatever SourceLength held.
struct ByteSpan {
  const uint8_t* Data;
  int32_t Count;
};

// The bytes of a byte-array source. The length words count unsigned; a heap buffer is never
// read past its capacity.
template <DataType S>
ByteSpan SourceBytes(TConvertInfo& info) {
  if constexpr (S == dtBytes) {
    // A negative SourceLength reads as no bytes.
    return {static_cast<const uint8_t*>(info.Source), std::max(info.SourceLength, 0)};
  } else if constexpr (S == dtBytesByRef) {
    const uint8_t* data = LoadPtr<const uint8_t>(info.Source);
    // The slot holds an address; a null one gives an empty span whatever SourceLength says.
    return {data, data == nullptr ? 0 : std::max(info.SourceLength, 0)};
  } else if constexpr (S == dtVarBytes) {
    const auto* p = static_cast<const uint8_t*>(info.Source);
    // The little-endian length word comes first: 05 00 followed by five bytes gives Count 5 at p +
    // 2. SourceLength is overwritten with that count so the caller learns it.
    ByteSpan span{p + 2, LoadLE<uint16_t>(p)};
    info.SourceLength = span.Count;
    return span;
  } else {
    static_assert(S == dtExtVarBytes);
    const uint8_t* buffer = LoadPtr<const uint8_t>(info.Source);
    ByteSpan span{nullptr, 0};
    if (buffer != nullptr) {
      const int32_t capacity = TStringHeap::BufSize(buffer);
      // The count is clipped to what the buffer holds past the word: a word of 300 in a 102-byte
      // buffer gives 100 bytes, and a buffer under 2 bytes gives none.
      if (capacity >= 2) span = {buffer + 2, std::min<int32_t>(LoadLE<uint16_t>(buffer), capacity - 2)};
    }
    info.SourceLength = span.Count;
    return span;
  }
}

constexpr char kZeroGuid[] = "{00000000-0000-0000-0000-000000000000}";

// The GUID text of 16 bytes in stored order, two upper-case hex digits per byte.
std::string GuidText(const uint8_t* b) {
  char hex[33];
  BinToHexA(b, hex, 16);
  // The 32 digits are grouped 8-4-4-4-12 in byte order with no swapping: bytes 00 01 through 0F
  // give {00010203-0405-0607-0809-0A0B0C0D0E0F}.
  std::string t = "{";
  t.append(hex, 8);
  t += '-';
  t.append(hex + 8, 4);
  t += '-';
  t.append(hex + 12, 4);
  t += '-';
  t.append(hex + 16, 4);
  t += '-';
  t.append(hex + 20, 12);
  t += '}';
  return t;
}

// Each instantiation handles one source and target pair; the branch is chosen at compile time, and
// an unlisted target fails the final static_assert.
template <DataType S, DataType T>
TConvertStatus Convert(TConvertInfo& info) {
  const ByteSpan bytes = SourceBytes<S>(info);
  if constexpr (StorageImageWidth(T) > 0) {
    return StoreStorageImage(info, T, bytes.Data, bytes.Count, csInvalidBinaryValue, true);
  } else if constexpr (T == dtString || T == dtExtString) {
    // Trailing zeros of padded sources are dropped: 61 62 00 00 becomes the two-character text ab.
    int32_t n = bytes.Count;
    if constexpr (!HasLengthWord(S))
      while (n > 0 && bytes.Data[n - 1] == 0) --n;
    return CopyTextToTarget(info, T, std::string_view(reinterpret_cast<const char*>(bytes.Data), n),
                            info.SourceOffset);
  } else if constexpr (T == dtWideString || T == dtExtWideString) {
    const int32_t n = bytes.Count;
    std::u16string text;
    // An odd count leaves one byte, which becomes a final unit of its own, except a zero in a
    // padded source, taken as padding: 61 00 62 00 63 gives abc.
    const bool oddTail = n % 2 != 0 && (HasLengthWord(S) || bytes.Data[n - 1] != 0);
    text.resize(static_cast<size_t>(n / 2 + (oddTail ? 1 : 0)));
    // Whole pairs are copied as they lie in memory, so each unit takes the host's byte order.
    if (n >= 2) std::memcpy(text.data(), bytes.Data, static_cast<size_t>(n / 2) * 2);
    if (oddTail) text.back() = bytes.Data[n - 1];
    // Trailing zero units are trimmed only for padded sources and only when no odd byte was
    // appended.
    if constexpr (!HasLengthWord(S))
      if (!oddTail)
        while (!text.empty() && text.back() == 0) text.pop_back();
    return CopyTextToTarget(info, T, std::u16string_view(text), info.SourceOffset);
  } else if constexpr (IsByteCode(T)) {
    return CopyBytesToTarget(info, T, bytes.Data, bytes.Count);
  } else if constexpr (IsBlobCode(T)) {
    // SourceLength is set to the span's count before it is passed as the length to write.
    info.SourceLength = bytes.Count;
    return TCopyRoutines::WriteBytesToBlob(bytes.Data, info.SourceOffset, info.SourceLength, info.Dest,
                                           info.DestOffset, info.DestLength, info.IgnoreConvertErrors);
  } else if constexpr (T == dtVariant) {
    // The variant keeps the bytes from SourceOffset on; a negative offset counts as 0 and one past
    // the end leaves none: 10 bytes at offset 3 give the 7 bytes 3 to 9.
    const int32_t m = std::max(bytes.Count - std::max(info.SourceOffset, 0), 0);
    StoreBytesInVariantSlot(info.Dest, bytes.Data + (bytes.Count - m), m);
    info.SourceLength = m;
    return csSuccess;
  } else {
    static_assert(T == dtGuid);
    // A wrong count loses the value: the zero GUID stands in with IgnoreConvertErrors, and the
    // status still reports the fault.
    TConvertStatus status = csSuccess;
    std::string text;
    if (bytes.Count == 16) {
      text = GuidText(bytes.Data);
    } else {
      status = csInvalidGUIDValue;
      if (!info.IgnoreConvertErrors) return status;
      text = kZeroGuid;
    }
    info.SourceLength = static_cast<int32_t>(text.size());
    // 38 is the length of the braced text, as in kZeroGuid: 32 digits, 4 hyphens and 2 braces.
    info.DestLength = 38;
    const TConvertStatus copied = TGuidText::TextToGuidText(text, info.SourceLength, static_cast<char*>(info.Dest),
                                                            info.DestLength, info.IgnoreConvertErrors);
    // The GUID fault, when there was one, outranks the copy's own status.
    return status != csSuccess ? status : copied;
  }
}

// The target columns FindConverter consults for the four byte sources; a target not listed has no
// converter here.
constexpr DataType kTargets[] = {dtInt8,     dtUInt8,    dtInt16,     dtUInt16,       dtInt32,
                                 dtUInt32,   dtInt64,    dtUInt64,    dtSingle,       dtFloat,
                                 dtCurrency, dtExtended, dtBCD,       dtFmtBCD,       dtBool,
                                 dtDate,     dtTime,     dtDateTime,  dtSQLTimeStamp, dtSQLTimeStampOffset,
                                 dtString,   dtExtString, dtWideString, dtExtWideString, dtBytes,
                                 dtVarBytes, dtBytesByRef, dtExtVarBytes, dtBlob,     dtMemo,
                                 dtWideMemo, dtVariant,  dtGuid};

// dtFloat and dtCurrency share one converter; so do the three blob targets.
constexpr DataType SharedTarget(DataType t) {
  // A dtCurrency target is therefore handled by Convert<S, dtFloat>, so its storage image is sized
  // as dtFloat's.
  return t == dtCurrency ? dtFloat : (t == dtMemo || t == dtWideMemo) ? dtBlob : t;
}

constexpr auto kRows = MakeConverterRows<kTargets, dtBytes, dtVarBytes, dtBytesByRef, dtExtVarBytes>(
    []<DataType S, DataType T> { return &Convert<S, SharedTarget(T)>; });

}  // namespace

TConvertFunction GetByteArrayConverter(DataType source, DataType target) {
  return FindConverter(kRows, kTargets, source, target);
}

}  // namespace zbx
