// Routines that put a converted value into its target. Used within the type map.
#pragma once
#include <cstdint>
#include <string>

#include "typemap/convert_info.h"

namespace zbx {

class TStringHeap;
class TBlob;

// Routines that put a converted value into its target: text into fixed and heap-kept
// targets, bytes into heap buffers and blobs, and blobs read as text. Lengths count
// bytes for 8-bit text and UTF-16 units for UTF-16 text. Part of TDataConverters.
struct TCopyRoutines {
  // Copies text into a fixed target after DestOffset characters and terminates it with a
  // zero character. A negative SourceLength measures Source up to its terminating zero.
  // Without ignoreErrors a source longer than the room returns csStringTruncated and
  // writes nothing; with it the text is cut. DestLength becomes DestOffset + written.
  static TConvertStatus CopyAnsiStringPart(const char* source, int32_t sourceOffset, int32_t& sourceLength,
                                           char* dest, int32_t destOffset, int32_t& destLength,
                                           bool ignoreErrors);
  static TConvertStatus CopyWideStringPart(const char16_t* source, int32_t sourceOffset, int32_t& sourceLength,
                                           char16_t* dest, int32_t destOffset, int32_t& destLength,
                                           bool ignoreErrors);

  // As the part copies, into a new heap buffer that replaces the one referenced by the
  // 8-byte slot at bufferSlot; the old buffer's first DestOffset characters are kept.
  static TConvertStatus CopyAnsiStringToHeap(TStringHeap* heap, const char* source, int32_t sourceOffset,
                                             int32_t& sourceLength, void* bufferSlot, int32_t destOffset,
                                             int32_t& destLength, bool ignoreErrors);
  static TConvertStatus CopyWideStringToHeap(TStringHeap* heap, const char16_t* source, int32_t sourceOffset,
                                             int32_t& sourceLength, void* bufferSlot, int32_t destOffset,
                                             int32_t& destLength, bool ignoreErrors);

  // Bytes into a new heap buffer (no terminator, never measured); csBinaryTruncated for a
  // source longer than the room. The dtBytesByRef form holds the bytes from its first byte;
  // the dtExtVarBytes form starts with a 16-bit length (DestOffset + written).
  static TConvertStatus CopyBytesToHeap(TStringHeap* heap, const uint8_t* source, int32_t sourceOffset,
                                        int32_t& sourceLength, void* bufferSlot, int32_t destOffset,
                                        int32_t& destLength, bool ignoreErrors);
  static TConvertStatus CopyVarBytesToHeap(TStringHeap* heap, const uint8_t* source, int32_t sourceOffset,
                                           int32_t& sourceLength, void* bufferSlot, int32_t destOffset,
                                           int32_t& destLength, bool ignoreErrors);

  // Writes bytes into the blob referenced by the slot, from DestOffset (a blob written from 0
  // is emptied first), in cached mode. DestLength 0 or less means no limit; a longer source
  // gives csBinaryTruncated. The slot must hold a blob (assertion failure otherwise).
  static TConvertStatus WriteBytesToBlob(const uint8_t* source, int32_t sourceOffset, int32_t& sourceLength,
                                         void* blobSlot, int32_t destOffset, int32_t& destLength,
                                         bool ignoreErrors);

  // Reads the blob referenced by the slot as text from SourceOffset: everything when
  // DestLength = DestOffset - 1, else at most DestLength - DestOffset characters
  // (csStringTruncated when the blob holds more). SourceLength becomes the characters available
  // from SourceOffset, SourceOffset 0. The blob must be of the matching text kind.
  static TConvertStatus ReadBlobAsAnsiString(const void* blobSlot, int32_t& sourceOffset, int32_t& sourceLength,
                                             int32_t destOffset, int32_t destLength, std::string& text);
  static TConvertStatus ReadBlobAsWideString(const void* blobSlot, int32_t& sourceOffset, int32_t& sourceLength,
                                             int32_t destOffset, int32_t destLength, std::u16string& text,
                                             bool checkUnicode);
  // Reads 8-bit text (limit 3 x DestLength characters) and converts it to UTF-16; SourceLength
  // becomes the UTF-16 length.
  static TConvertStatus ReadAnsiBlobAsWideString(const void* blobSlot, int32_t& sourceOffset,
                                                 int32_t& sourceLength, int32_t destOffset, int32_t destLength,
                                                 std::u16string& text);
  // Reads UTF-16 text and converts it to 8-bit text; SourceLength becomes the 8-bit length.
  static TConvertStatus ReadWideBlobAsAnsiString(const void* blobSlot, int32_t& sourceOffset,
                                                 int32_t& sourceLength, int32_t destOffset, int32_t destLength,
                                                 std::string& text, bool checkUnicode);

  // The blob held by a blob slot; an assertion failure when the slot holds none.
  static TBlob* SlotBlob(const void* blobSlot);

  // Converters shared by several pairs: the 8-byte float copy between dtFloat and dtCurrency,
  // and the blob reference copy among dtBlob, dtMemo and dtWideMemo (no reference added).
  static TConvertStatus CopyFloatValue(TConvertInfo& info);
  static TConvertStatus CopyBlobReference(TConvertInfo& info);
};

}  // namespace zbx
