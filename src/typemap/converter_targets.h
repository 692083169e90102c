#pragma once
#include <cstdint>
#include <string_view>

#include "foundation/data_type.h"
#include "typemap/convert_info.h"

namespace zbx {

// Target procedures shared by the converters of date and time, string, byte-array, blob,
// variant and GUID sources.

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
// a negative room means no limit). A room smaller than the bytes gives csBinaryTruncated (the
// bytes that fit are written with IgnoreConvertErrors). The 16-bit length word of the
// length-prefixed targets bounds their room at 65535 bytes. SourceLength becomes
// count - SourceOffset and DestLength DestOffset + the bytes written.
TConvertStatus CopyBytesToTarget(TConvertInfo& info, DataType target, const void* bytes, int32_t count,
                                 bool negativeRoomUnlimited = false);

// How text goes into a blob: kept as bytes without touching the blob's text kind, as 8-bit
// text, or as UTF-16 text. A text kind switches an empty blob to it; a non-empty blob of the
// other kind is an assertion failure.
enum class BlobTextKind { Bytes, Ansi, Wide };

// Characters (bytes for Ansi and Bytes, UTF-16 units for Wide) into the blob that the slot at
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
