#pragma once
#include <cstdint>

#include "typemap/convert_info.h"

namespace zbx {

class TStringHeap;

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
};

}  // namespace zbx
