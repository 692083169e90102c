// The code of converter_targets.h: target procedures shared by the converters of numeric, date and time, string,
// byte-array, blob, variant and GUID sources. Used by the type map and the Python binding.
#include "typemap/converter_targets.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "foundation/blob.h"
#include "foundation/byte_order.h"
#include "foundation/errors.h"
#include "foundation/utf_text.h"
#include "foundation/variant_object.h"
#include "foundation/date_time_encoding.h"
#include "foundation/sql_timestamp.h"
#include "typemap/copy_routines.h"
#include "typemap/date_text_helpers.h"
#include "typemap/date_time_converters.h"
#include "foundation/data_type.h"

namespace zbx {
namespace {

// Module name that every assertion in this file reports.
constexpr const char* kModule = "ConverterTargets";
// Largest count a 16-bit length word can hold, so the length-prefixed slot target dtVarBytes can
// never end past it.
constexpr int32_t kMaxVarBytes = 0xFFFF;

// Narrows a measured length to the int32_t of TConvertInfo, asserting it fits instead of wrapping
// to a negative value, which the copy routines would take as a request to measure up to the zero.
int32_t Length32(size_t n) {
  ZBX_ASSERT(n <= static_cast<size_t>(std::numeric_limits<int32_t>::max()), kModule);
  return static_cast<int32_t>(n);
}

}  // namespace

// The plain target copies into the fixed buffer at Dest and writes a zero after the characters, so
// that buffer needs room for one more character. The dtExtString target replaces the heap buffer
// whose pointer sits at Dest. Both routines take SourceLength and DestLength by reference. When
// the copy proceeds, SourceLength ends as the length past sourceOffset, and DestLength as the end
// of the written text (DestOffset plus the characters copied).
TConvertStatus CopyCharsToTarget(TConvertInfo& info, DataType target, const char* chars, int32_t sourceOffset) {
  if (target == dtString)
    return TCopyRoutines::CopyAnsiStringPart(chars, sourceOffset, info.SourceLength, static_cast<char*>(info.Dest),
                                             info.DestOffset, info.DestLength, info.IgnoreConvertErrors);
  ZBX_ASSERT(target == dtExtString, kModule);
  return TCopyRoutines::CopyAnsiStringToHeap(info.StringHeap, chars, sourceOffset, info.SourceLength, info.Dest,
                                             info.DestOffset, info.DestLength, info.IgnoreConvertErrors);
}

// The same split for UTF-16 text: dtWideString copies into the slot buffer and dtExtWideString
// into a new heap buffer. Lengths and offsets count char16_t units, not bytes.
TConvertStatus CopyCharsToTarget(TConvertInfo& info, DataType target, const char16_t* chars, int32_t sourceOffset) {
  if (target == dtWideString)
    return TCopyRoutines::CopyWideStringPart(chars, sourceOffset, info.SourceLength,
                                             static_cast<char16_t*>(info.Dest), info.DestOffset, info.DestLength,
                                             info.IgnoreConvertErrors);
  ZBX_ASSERT(target == dtExtWideString, kModule);
  return TCopyRoutines::CopyWideStringToHeap(info.StringHeap, chars, sourceOffset, info.SourceLength, info.Dest,
                                             info.DestOffset, info.DestLength, info.IgnoreConvertErrors);
}

// A wide target first widens the text and re-enters through the UTF-16 overload, which then finds
// the width matching. The converted string lives until that call returns, so the view passed on
// stays valid.
TConvertStatus CopyTextToTarget(TConvertInfo& info, DataType target, std::string_view text, int32_t sourceOffset) {
  ZBX_ASSERT(IsTextCode(target) && "not a text target", kModule);
  if (IsWideCode(target)) {
    const std::u16string wide = ConvertToUnicodeString(text);
    return CopyTextToTarget(info, target, std::u16string_view(wide), sourceOffset);
  }
  // A non-negative SourceLength keeps the copy routine from measuring up to a zero, which a
  // string_view need not have. The length includes the part before sourceOffset, which the routine
  // removes itself.
  info.SourceLength = Length32(text.size());
  return CopyCharsToTarget(info, target, text.data(), sourceOffset);
}

TConvertStatus CopyTextToTarget(TConvertInfo& info, DataType target, std::u16string_view text,
                                int32_t sourceOffset) {
  ZBX_ASSERT(IsTextCode(target) && "not a text target", kModule);
  // This mirrors the overload above: an 8-bit target gets the text narrowed first.
  if (!IsWideCode(target)) {
    const std::string narrow = ConvertToAnsiStringReplacing(text);
    return CopyTextToTarget(info, target, std::string_view(narrow), sourceOffset);
  }
  // Example: u"abcdef" with sourceOffset 2 and DestOffset 0 sets SourceLength 6, and the routine
  // copies the 4 units "cdef" when DestLength allows.
  info.SourceLength = Length32(text.size());
  return CopyCharsToTarget(info, target, text.data(), sourceOffset);
}

TConvertStatus CopyBytesToTarget(TConvertInfo& info, DataType target, const void* bytes, int32_t count,
                                 bool negativeRoomUnlimited) {
  ZBX_ASSERT(info.SourceOffset >= 0 && info.DestOffset >= 0 && count >= 0, kModule);
  const auto* source = static_cast<const uint8_t*>(bytes);
  // Heap targets hand the offsets to the copy routines, so SourceLength is the whole count here
  // and FitRoom subtracts SourceOffset.
  if (target == dtBytesByRef || target == dtExtVarBytes) {
    info.SourceLength = count;
    // Example: DestLength 0 with DestOffset 5 gives room -5. With negativeRoomUnlimited,
    // DestLength becomes INT32_MAX, so dtBytesByRef never reports truncation and keeps the first 5
    // old bytes before the new ones. dtExtVarBytes stays bounded by its length word.
    if (negativeRoomUnlimited && int64_t{info.DestLength} - info.DestOffset < 0)
      info.DestLength = std::numeric_limits<int32_t>::max();
    if (target == dtBytesByRef)
      return TCopyRoutines::CopyBytesToHeap(info.StringHeap, source, info.SourceOffset, info.SourceLength,
                                            info.Dest, info.DestOffset, info.DestLength, info.IgnoreConvertErrors);
    return TCopyRoutines::CopyVarBytesToHeap(info.StringHeap, source, info.SourceOffset, info.SourceLength,
                                             info.Dest, info.DestOffset, info.DestLength, info.IgnoreConvertErrors);
  }
  // In the slot: the room ends where the slot does, whatever else the caller passes. An offset
  // past it leaves no room, not even for the length word.
  ZBX_ASSERT(target == dtBytes || target == dtVarBytes, kModule);
  // The slot path copies directly, so the offset is removed here. A SourceOffset past count leaves
  // a negative SourceLength, and n then stays 0, so no data bytes are copied.
  info.SourceLength = count - info.SourceOffset;
  // Computed in 64 bits so that DestLength - DestOffset cannot overflow. It is negative when
  // DestOffset lies past the slot.
  int64_t room = int64_t{info.DestLength} - info.DestOffset;
  if (target == dtVarBytes) {
    ZBX_ASSERT(info.DestOffset <= kMaxVarBytes, kModule);
    // The length word stores DestOffset + n, so the data may not end past 65535. For example,
    // DestOffset 65500 leaves at most 35 bytes, whatever DestLength says.
    room = std::min<int64_t>(room, kMaxVarBytes - info.DestOffset);
  }
  TConvertStatus status = csSuccess;
  int64_t n = std::max<int32_t>(info.SourceLength, 0);
  // Example: DestLength 10, DestOffset 4, count 12 and SourceOffset 0 give SourceLength 12 and
  // room 6, so csBinaryTruncated. With IgnoreConvertErrors the first 6 bytes land at offset 4 and
  // DestLength becomes 10; without it the slot is untouched.
  if (room < info.SourceLength) {
    status = csBinaryTruncated;
    if (!info.IgnoreConvertErrors || room < 0) return status;
    n = room;
  }
  auto* dest = static_cast<uint8_t*>(info.Dest);
  // The length word sits at byte 0 and counts the whole content, including the DestOffset bytes
  // before the new ones. The data area, to which DestOffset applies, starts after it.
  if (target == dtVarBytes) {
    StoreLE<uint16_t>(dest, static_cast<uint16_t>(info.DestOffset + n));
    dest += 2;
  }
  if (n > 0) std::memcpy(dest + info.DestOffset, source + info.SourceOffset, static_cast<size_t>(n));
  info.DestLength = static_cast<int32_t>(info.DestOffset + n);
  return status;
}

// No offsets apply: the image starts at byte 0 of the target, and fits compares the whole size
// with DestLength.
TConvertStatus WriteByteImage(TConvertInfo& info, DataType target, const void* bytes, int32_t size) {
  info.SourceLength = size;
  const bool fits = info.DestLength >= size;
  switch (target) {
    case dtBytes:
    case dtVarBytes: {  // in the slot; dtVarBytes after a 16-bit length
      // Without IgnoreConvertErrors a short slot is left untouched. With it, the first DestLength
      // bytes are written (none when DestLength is negative); for example, size 8 with DestLength
      // 5 writes 5 bytes and returns csBinaryTruncated.
      if (!fits && !info.IgnoreConvertErrors) return csBinaryTruncated;
      const int32_t n = fits ? size : std::max<int32_t>(info.DestLength, 0);
      auto* out = static_cast<uint8_t*>(info.Dest);
      if (target == dtVarBytes) {
        // For dtVarBytes, DestLength counts the data bytes after the 2-byte word, and the word
        // holds n itself.
        StoreLE<uint16_t>(out, static_cast<uint16_t>(n));
        out += 2;
      }
      if (n > 0) std::memcpy(out, bytes, static_cast<size_t>(n));
      info.DestLength = n;  // the image's length, not the slot's: the rest of the slot is no part of it
      return fits ? csSuccess : csBinaryTruncated;
    }
    case dtBytesByRef: {
      // The heap routine gets offset 0 and a local source length, so info.SourceLength keeps the
      // full size set above.
      int32_t sourceLength = size;
      return TCopyRoutines::CopyBytesToHeap(info.StringHeap, static_cast<const uint8_t*>(bytes), 0, sourceLength,
                                            info.Dest, 0, info.DestLength, info.IgnoreConvertErrors);
    }
    case dtExtVarBytes: {
      int32_t sourceLength = size;
      int32_t destLength = info.DestLength;
      return TCopyRoutines::CopyVarBytesToHeap(info.StringHeap, static_cast<const uint8_t*>(bytes), 0,
                                               sourceLength, info.Dest, 0, destLength, info.IgnoreConvertErrors);
    }
    default: {
      // WriteBytesToBlob clears the blob first because the offset is 0. There, a DestLength of 0
      // or less places no limit on the image.
      ZBX_ASSERT(target == dtBlob, kModule);
      int32_t sourceLength = size;
      int32_t destLength = info.DestLength;
      return TCopyRoutines::WriteBytesToBlob(static_cast<const uint8_t*>(bytes), 0, sourceLength, info.Dest, 0,
                                             destLength, info.IgnoreConvertErrors);
    }
  }
}

// Unlike the heap copies, DestOffset is removed only from a positive DestLength; a DestLength of 0
// or less stays and means no limit.
TConvertStatus WriteTextToBlob(TConvertInfo& info, const void* chars, int32_t count, BlobTextKind kind) {
  ZBX_ASSERT(info.SourceOffset >= 0 && info.DestOffset >= 0 && count >= 0, kModule);
  info.SourceLength = count - info.SourceOffset;
  if (info.DestLength > 0) info.DestLength -= info.DestOffset;
  TConvertStatus status = csSuccess;
  // Example: DestLength 10, DestOffset 4, count 8 and SourceOffset 0 give a limit of 6, below 8,
  // so csStringTruncated. With IgnoreConvertErrors, 6 characters are written at 4 and DestLength
  // ends at 10. Otherwise DestLength becomes the full SourceLength.
  if (info.DestLength > 0 && info.DestLength < info.SourceLength) {
    status = csStringTruncated;
    if (!info.IgnoreConvertErrors) return status;
  } else {
    info.DestLength = info.SourceLength;
  }
  TBlob* blob = TCopyRoutines::SlotBlob(info.Dest);
  // Only the text kinds touch the blob's Unicode flag: an empty blob adopts the kind, and a filled
  // one must already have it. Bytes and WideUnits write regardless of the flag.
  if (kind == BlobTextKind::Ansi || kind == BlobTextKind::Wide) {
    const bool wide = kind == BlobTextKind::Wide;
    if (blob->GetSize() == 0)
      blob->SetIsUnicode(wide);
    else
      ZBX_ASSERT(blob->GetIsUnicode() == wide, kModule);
  }
  // Character positions become byte positions. For example, a Wide write of 4 characters at
  // DestOffset 3 writes 8 bytes from byte 6.
  const uint64_t unit = kind == BlobTextKind::Wide || kind == BlobTextKind::WideUnits ? 2 : 1;
  blob->EnableCache();
  // Writing from position 0 first empties the blob, so older, longer content cannot remain past
  // the new end. Writes at a later offset keep what precedes them.
  if (info.DestOffset == 0) blob->Clear();
  if (info.DestLength > 0)
    blob->Write(static_cast<uint64_t>(info.DestOffset) * unit, static_cast<uint64_t>(info.DestLength) * unit,
                static_cast<const uint8_t*>(chars) + static_cast<uint64_t>(info.SourceOffset) * unit);
  // A SourceOffset past count gives a negative length. Nothing is written then, and DestLength
  // reports just DestOffset.
  info.DestLength = std::max(info.DestLength, 0) + info.DestOffset;
  return status;
}

// The slot holds a pointer to a shared object. Assertions require it to be non-null, still live
// and a TVariantObject.
TVariantObject* SlotVariantObject(const void* slot) {
  ZBX_ASSERT(slot != nullptr, kModule);
  TSharedObject* object = LoadPtr<TSharedObject>(slot);
  ZBX_ASSERT(object != nullptr && TSharedObject::IsLive(object), kModule);
  auto* holder = dynamic_cast<TVariantObject*>(object);
  ZBX_ASSERT(holder != nullptr, kModule);
  return holder;
}

void StoreBytesInVariantSlot(void* slot, const uint8_t* bytes, int32_t count) {
  TVariantObject* holder = SlotVariantObject(slot);
  // A negative count is taken as 0 and yields an empty byte array.
  holder->Value = Variant::FromBytes(bytes, static_cast<size_t>(std::max(count, 0)));
}

}  // namespace zbx

namespace zbx {

namespace {

// Copies n bytes, skipping the call when n is 0 or negative.
void CopyImage(void* dest, const uint8_t* bytes, int32_t n) {
  if (n > 0) std::memcpy(dest, bytes, static_cast<size_t>(n));
}

}  // namespace

TConvertStatus StoreStorageImage(TConvertInfo& info, DataType target, const uint8_t* bytes, int32_t count,
                                 TConvertStatus sizeStatus, bool boolWrittenOnSizeFault) {
  const int32_t width = StorageImageWidth(target);
  ZBX_ASSERT(width > 0 && count >= 0, "ConverterTargets");
  const bool sizeMatch = count == width;
  const TConvertStatus size = sizeMatch ? csSuccess : sizeStatus;
  // n caps the copy at the width, so a longer image never writes past the target. A shorter one
  // with IgnoreConvertErrors overwrites only the first n bytes of Dest, except where a zeroed work
  // value is stored whole (dtBool and the timestamps).
  const int32_t n = std::min(count, width);
  const bool ignore = info.IgnoreConvertErrors;
  switch (target) {
    case dtBool: {
      // The word starts at 0, so a size fault without IgnoreConvertErrors writes False when
      // boolWrittenOnSizeFault is set. Any non-zero byte makes True; for example, one byte 0x01
      // with IgnoreConvertErrors stores 0xFFFF and returns sizeStatus.
      uint16_t word = 0;
      if (sizeMatch || ignore)
        CopyImage(&word, bytes, n);
      else if (!boolWrittenOnSizeFault)
        return size;
      StoreLE<uint16_t>(info.Dest, word != 0 ? 0xFFFF : 0);
      return size;
    }
    case dtDate:
    case dtTime: {
      if (!sizeMatch && !ignore) return size;
      CopyImage(info.Dest, bytes, n);
      // The sign test reads the value already in Dest. Without IgnoreConvertErrors a negative
      // image stays there while csInvalidDateTimeValue is returned, and this status wins over a
      // size fault.
      if (LoadLE<int32_t>(info.Dest) < 0) {
        if (ignore) StoreLE<int32_t>(info.Dest, target == dtDate ? kDateDelta : 0);
        return csInvalidDateTimeValue;
      }
      return size;
    }
    case dtDateTime: {
      if (!sizeMatch && !ignore) return size;
      CopyImage(info.Dest, bytes, n);
      TConvertStatus status = size;
      // Only a full-width image is checked by SplitDateTime. With IgnoreConvertErrors, any size
      // fault or failed split replaces the value with day kDateDelta at midnight.
      if (sizeMatch) {
        int32_t date, time;
        if (!SplitDateTime(LoadLE<double>(info.Dest), date, time)) status = csInvalidDateTimeValue;
      }
      if (status != csSuccess && ignore) StoreLE<double>(info.Dest, ComposeDateTime(kDateDelta, 0));
      return status;
    }
    case dtSQLTimeStamp:
    case dtSQLTimeStampOffset: {
      if (!sizeMatch && !ignore) return size;
      // work is the zeroed offset form, wide enough for either timestamp image, so missing bytes
      // of a short image read as zero.
      TSQLTimeStampOffset work{};
      CopyImage(&work, bytes, n);
      // The plain fields are checked as a TSQLTimeStamp. For the offset target, an out-of-range
      // offset also fails and its minute is cleared.
      TSQLTimeStamp part{work.Year, work.Month, work.Day, work.Hour, work.Minute, work.Second, work.Fractions};
      TConvertStatus check = TDateTextHelpers::ValidateSQLTimeStamp(part);
      if (target == dtSQLTimeStampOffset && check == csSuccess &&
          !IsValidOffsetMinute(work.TimeZoneHour, work.TimeZoneMinute)) {
        check = csInvalidSQLTimeStampValue;
        work.TimeZoneMinute = 0;
      }
      if (check == csSuccess || ignore) {
        // part, as the check leaves it, is copied over the front of work; this relies on
        // TSQLTimeStampOffset starting with the fields of TSQLTimeStamp in the same layout. Then
        // width bytes go to Dest, which for dtSQLTimeStamp leaves out the offset fields.
        std::memcpy(&work, &part, sizeof part);
        std::memcpy(info.Dest, &work, static_cast<size_t>(width));
      }
      // A size fault takes precedence over the timestamp check in the returned status.
      return size != csSuccess ? size : check;
    }
    default:
      if (!sizeMatch && !ignore) return size;
      CopyImage(info.Dest, bytes, n);
      return size;
  }
}

}  // namespace zbx
