// Target procedures shared by the converters of numeric, date and time, string, byte-array, blob, variant and GUID
// sources. Used by the type map and the Python binding.
#pragma once
#include <cstdint>
#include <string_view>

#include "foundation/data_type.h"
#include "typemap/convert_info.h"

namespace zbx {

// Target procedures shared by the converters of numeric, date and time, string, byte-array,
// blob, variant and GUID sources.

// SourceLength characters from character `sourceOffset` into a text target of their width
// (dtString or dtExtString for 8-bit text, dtWideString or dtExtWideString for UTF-16), after
// DestOffset characters of the target, by the copy routine of the target kind. A negative
// SourceLength measures the text up to its zero.
TConvertStatus CopyCharsToTarget(TConvertInfo& info, DataType target, const char* chars, int32_t sourceOffset);
TConvertStatus CopyCharsToTarget(TConvertInfo& info, DataType target, const char16_t* chars, int32_t sourceOffset);

// Text into dtString, dtExtString, dtWideString or dtExtWideString. The text is first brought
// to the target's width (UTF-8 <-> UTF-16); SourceLength becomes its length in target units and
// the copy routine of the target kind copies it from character `sourceOffset` after DestOffset
// characters of the target. Answers the copy's status (csStringTruncated when it does not fit;
// without IgnoreConvertErrors nothing is written then).
TConvertStatus CopyTextToTarget(TConvertInfo& info, DataType target, std::string_view text, int32_t sourceOffset);
TConvertStatus CopyTextToTarget(TConvertInfo& info, DataType target, std::u16string_view text,
                                int32_t sourceOffset);

// Bytes into dtBytes, dtVarBytes, dtBytesByRef or dtExtVarBytes from byte SourceOffset, after
// DestOffset bytes of the target; the room is DestLength - DestOffset (with negativeRoomUnlimited
// a negative room of a heap target means no limit; a slot is never written past DestLength). A
// room smaller than the bytes gives csBinaryTruncated (the bytes that fit are written with
// IgnoreConvertErrors; nothing when DestOffset lies past the slot). The 16-bit length word of
// the length-prefixed targets bounds their room at 65535 bytes. SourceLength becomes
// count - SourceOffset and DestLength DestOffset + the bytes written.
TConvertStatus CopyBytesToTarget(TConvertInfo& info, DataType target, const void* bytes, int32_t count,
                                 bool negativeRoomUnlimited = false);

// Writes the byte image of a value into dtBytes, dtVarBytes, dtBytesByRef, dtExtVarBytes or
// dtBlob, offsets not applied; a target that takes fewer bytes gives csBinaryTruncated.
// SourceLength becomes the size.
TConvertStatus WriteByteImage(TConvertInfo& info, DataType target, const void* bytes, int32_t size);

// How text goes into a blob: as bytes or as UTF-16 units without touching the blob's text
// kind, as 8-bit text, or as UTF-16 text. A text kind switches an empty blob to it; a
// non-empty blob of the other kind is an assertion failure.
enum class BlobTextKind { Bytes, WideUnits, Ansi, Wide };

// Characters (bytes for Ansi and Bytes, UTF-16 units for Wide and WideUnits) into the blob that the slot at
// Dest references, from character SourceOffset, at character DestOffset (a blob written from 0
// is emptied first), in cached mode. SourceLength becomes count - SourceOffset. A positive
// limit (DestLength - DestOffset) below that gives csStringTruncated (the first characters with
// IgnoreConvertErrors); DestLength 0 or less means no limit. DestLength becomes DestOffset +
// the characters written.
TConvertStatus WriteTextToBlob(TConvertInfo& info, const void* chars, int32_t count, BlobTextKind kind);

// Replaces the variant held by the TVariantObject that the slot at Dest references with a
// one-dimensional byte array (bounds 0 .. count - 1) of the given bytes.
void StoreBytesInVariantSlot(void* slot, const uint8_t* bytes, int32_t count);

// The TVariantObject of a variant slot; an assertion failure when the slot holds none.
class TVariantObject;
TVariantObject* SlotVariantObject(const void* slot);

}  // namespace zbx

namespace zbx {

// The width of a fixed-size target's storage image (numbers, dtBool, the native date and time
// forms, the timestamps); 0 for other types.
constexpr int32_t StorageImageWidth(DataType target) {
  switch (target) {
    case dtInt8:
    case dtUInt8:
      return 1;
    case dtInt16:
    case dtUInt16:
    case dtBool:
      return 2;
    case dtInt32:
    case dtUInt32:
    case dtSingle:
    case dtDate:
    case dtTime:
      return 4;
    case dtInt64:
    case dtUInt64:
    case dtFloat:
    case dtCurrency:
    case dtExtended:
    case dtBCD:
    case dtDateTime:
      return 8;
    case dtSQLTimeStamp:
      return 16;
    case dtSQLTimeStampOffset:
      return 20;
    case dtFmtBCD:
      return 34;
    default:
      return 0;
  }
}

// Stores `count` bytes as the storage image of a fixed-size target. A count other than the
// width gives `sizeStatus`: without IgnoreConvertErrors the target is untouched (dtBool then
// receives False when boolWrittenOnSizeFault), with it the first min(count, width) bytes are
// used. dtDate and dtTime images must not be negative, a dtDateTime image must split into a
// day number and milliseconds (csInvalidDateTimeValue; 1899-12-30 or midnight with
// IgnoreConvertErrors), timestamps must pass the timestamp check and an offset minute lie in
// 0..59 (csInvalidSQLTimeStampValue; 1899-12-30 00:00:00 with IgnoreConvertErrors). dtBool
// receives True (0xFFFF) for a non-zero 16-bit image.
TConvertStatus StoreStorageImage(TConvertInfo& info, DataType target, const uint8_t* bytes, int32_t count,
                                 TConvertStatus sizeStatus, bool boolWrittenOnSizeFault);

}  // namespace zbx
