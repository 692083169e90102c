// The code of copy_routines.h: routines that put a converted value into its target. Used within the type map.
#include "typemap/copy_routines.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "foundation/blob.h"
#include "foundation/byte_order.h"
#include "foundation/errors.h"
#include "foundation/string_heap.h"
#include "foundation/utf_text.h"

namespace zbx {
namespace {

// Module name reported by the assertions of this file.
constexpr const char* kModule = "CopyRoutines";

// Counts characters up to the terminating zero. It asserts the count fits int32_t, because a
// wrapped negative length has its own meaning to the callers.
template <class Char>
int32_t MeasureText(const Char* text) {
  const size_t n = std::char_traits<Char>::length(text);
  ZBX_ASSERT(n <= static_cast<size_t>(std::numeric_limits<int32_t>::max()), kModule);
  return static_cast<int32_t>(n);
}

// The room check shared by the copies: remove the offsets; a source longer than the room gives
// `truncated` and proceeds only with ignoreErrors.
TConvertStatus FitRoom(int32_t sourceOffset, int32_t& sourceLength, int32_t destOffset, int32_t& destLength,
                       bool ignoreErrors, TConvertStatus truncated, bool& proceed) {
  ZBX_ASSERT(sourceOffset >= 0 && destOffset >= 0, kModule);
  // Example: sourceLength 10, sourceOffset 2, destLength 6 and destOffset 1 leave 8 characters for
  // a room of 5. That is truncated, and destLength stays 5, the count a caller with ignoreErrors
  // copies. When the source fits, destLength becomes the exact count to copy.
  sourceLength -= sourceOffset;
  destLength -= destOffset;
  proceed = true;
  if (sourceLength > destLength) {
    proceed = ignoreErrors;
    return truncated;
  }
  destLength = sourceLength;
  return csSuccess;
}

// The text copies measure a source of unknown length first.
template <class Char>
TConvertStatus FitText(const Char* source, int32_t sourceOffset, int32_t& sourceLength, int32_t destOffset,
                       int32_t& destLength, bool ignoreErrors, bool& proceed) {
  ZBX_ASSERT(sourceOffset >= 0 && destOffset >= 0, kModule);
  // A negative length asks for measuring. The measured length still includes the part before
  // sourceOffset, which FitRoom removes.
  if (sourceLength < 0) sourceLength = MeasureText(source);
  return FitRoom(sourceOffset, sourceLength, destOffset, destLength, ignoreErrors, csStringTruncated, proceed);
}

template <class Char>
TConvertStatus CopyPart(const Char* source, int32_t sourceOffset, int32_t& sourceLength, Char* dest,
                        int32_t destOffset, int32_t& destLength, bool ignoreErrors) {
  bool proceed;
  TConvertStatus status = FitText(source, sourceOffset, sourceLength, destOffset, destLength, ignoreErrors, proceed);
  if (!proceed) return status;
  // A negative room (destOffset past the limit) with ignoreErrors writes nothing, not even the
  // zero. Otherwise the zero lands after the copied characters, so dest must hold destOffset +
  // destLength + 1 characters.
  if (destLength >= 0) {
    if (destLength > 0) std::memcpy(dest + destOffset, source + sourceOffset, sizeof(Char) * destLength);
    dest[destOffset + destLength] = 0;
  }
  // On return, destLength is the end position of the text in dest, not the count copied.
  destLength += destOffset;
  return status;
}

// A new heap buffer of `size` bytes replaces the one the slot references: from byte `dataStart`
// on it holds `keep` bytes of the old buffer's data (never read past its capacity; missing bytes
// are zero), then `count` bytes of `source`. The old buffer is released after both copies, so
// the source may lie in it.
uint8_t* ReplaceHeapBuffer(TStringHeap* heap, void* bufferSlot, int64_t size, int32_t dataStart, int64_t keep,
                           const void* source, int64_t count) {
  ZBX_ASSERT(heap != nullptr && bufferSlot != nullptr, kModule);
  // Checked before allocating, because NewBuf receives the size as int32_t.
  if (size > std::numeric_limits<int32_t>::max()) throw EOutOfMemory("Out of memory");
  auto* buffer = static_cast<uint8_t*>(heap->NewBuf(static_cast<int32_t>(size)));
  uint8_t* old = LoadPtr<uint8_t>(bufferSlot);
  if (keep > 0) {
    int64_t available = 0;
    // Bytes past the old buffer's capacity are not read. For example, keep 10 with dataStart 2 in
    // an 8-byte old buffer copies 6 bytes and zero-fills 4.
    if (old != nullptr) available = std::max<int64_t>(0, int64_t{TStringHeap::BufSize(old)} - dataStart);
    int64_t copied = std::min(keep, available);
    if (copied > 0) std::memcpy(buffer + dataStart, old + dataStart, static_cast<size_t>(copied));
    if (copied < keep) std::memset(buffer + dataStart + copied, 0, static_cast<size_t>(keep - copied));
  }
  if (count > 0) std::memcpy(buffer + dataStart + keep, source, static_cast<size_t>(count));
  if (old != nullptr) heap->DisposeBuf(old);
  StorePtr(bufferSlot, buffer);
  return buffer;
}

template <class Char>
TConvertStatus CopyToHeap(TStringHeap* heap, const Char* source, int32_t sourceOffset, int32_t& sourceLength,
                          void* bufferSlot, int32_t destOffset, int32_t& destLength, bool ignoreErrors) {
  bool proceed;
  TConvertStatus status = FitText(source, sourceOffset, sourceLength, destOffset, destLength, ignoreErrors, proceed);
  if (!proceed) return status;
  if (destLength >= 0) {
    // Example for char16_t: destOffset 3 and destLength 4 give 7 characters and a 16-byte buffer.
    // The first 6 bytes are kept from the old text, 8 bytes are copied from byte 6, and the zero
    // goes at character 7.
    const int64_t chars = int64_t{destOffset} + destLength;
    constexpr int64_t unit = sizeof(Char);
    uint8_t* buffer = ReplaceHeapBuffer(heap, bufferSlot, (chars + 1) * unit, 0, destOffset * unit,
                                        source + sourceOffset, destLength * unit);
    reinterpret_cast<Char*>(buffer)[chars] = 0;
  }
  destLength += destOffset;
  return status;
}

// Characters available from `offset` in a blob of `units` characters, within the 32-bit range.
int32_t AvailableChars(uint64_t units, int32_t offset) {
  // The cap at INT64_MAX / 2 keeps the conversion to int64_t and the subtraction from overflowing.
  // An offset past the end gives a negative count, and the clamp keeps the result within int32_t.
  const int64_t available = static_cast<int64_t>(std::min<uint64_t>(units, INT64_MAX / 2)) - offset;
  return static_cast<int32_t>(std::clamp<int64_t>(available, INT32_MIN, INT32_MAX));
}

// The characters to read: all when DestLength = DestOffset - 1 or the room holds them.
TConvertStatus CharsToRead(int32_t sourceLength, int32_t destOffset, int32_t destLength, int32_t& n) {
  const int64_t room = int64_t{destLength} - destOffset;
  // destLength == destOffset - 1 is the read-everything form. Example: with 100 characters
  // available and destOffset 0, destLength 40 reads 40 and returns csStringTruncated, while
  // destLength -1 reads all 100.
  if (int64_t{destLength} == int64_t{destOffset} - 1 || room >= sourceLength) {
    n = sourceLength;
    return csSuccess;
  }
  // A room below zero leaves n negative, and the readers then read nothing.
  n = static_cast<int32_t>(room);
  return csStringTruncated;
}

}  // namespace

// This wrapper and the next three bind the character type of the shared routines CopyPart and
// CopyToHeap.
TConvertStatus TCopyRoutines::CopyAnsiStringPart(const char* source, int32_t sourceOffset, int32_t& sourceLength,
                                                 char* dest, int32_t destOffset, int32_t& destLength,
                                                 bool ignoreErrors) {
  return CopyPart(source, sourceOffset, sourceLength, dest, destOffset, destLength, ignoreErrors);
}

TConvertStatus TCopyRoutines::CopyWideStringPart(const char16_t* source, int32_t sourceOffset,
                                                 int32_t& sourceLength, char16_t* dest, int32_t destOffset,
                                                 int32_t& destLength, bool ignoreErrors) {
  return CopyPart(source, sourceOffset, sourceLength, dest, destOffset, destLength, ignoreErrors);
}

TConvertStatus TCopyRoutines::CopyAnsiStringToHeap(TStringHeap* heap, const char* source, int32_t sourceOffset,
                                                   int32_t& sourceLength, void* bufferSlot, int32_t destOffset,
                                                   int32_t& destLength, bool ignoreErrors) {
  return CopyToHeap(heap, source, sourceOffset, sourceLength, bufferSlot, destOffset, destLength, ignoreErrors);
}

TConvertStatus TCopyRoutines::CopyWideStringToHeap(TStringHeap* heap, const char16_t* source, int32_t sourceOffset,
                                                   int32_t& sourceLength, void* bufferSlot, int32_t destOffset,
                                                   int32_t& destLength, bool ignoreErrors) {
  return CopyToHeap(heap, source, sourceOffset, sourceLength, bufferSlot, destOffset, destLength, ignoreErrors);
}

TConvertStatus TCopyRoutines::CopyBytesToHeap(TStringHeap* heap, const uint8_t* source, int32_t sourceOffset,
                                              int32_t& sourceLength, void* bufferSlot, int32_t destOffset,
                                              int32_t& destLength, bool ignoreErrors) {
  // This is the same fit as the text copies but without measuring: sourceLength must already be
  // the byte count, and the fault is csBinaryTruncated.
  bool proceed;
  TConvertStatus status = FitRoom(sourceOffset, sourceLength, destOffset, destLength, ignoreErrors, csBinaryTruncated,
                                  proceed);
  if (!proceed) return status;
  if (destLength >= 0) {
    // One byte beyond the data is allocated and set to zero, as in the text buffers.
    uint8_t* buffer = ReplaceHeapBuffer(heap, bufferSlot, int64_t{destOffset} + destLength + 1, 0, destOffset,
                                        source + sourceOffset, destLength);
    buffer[destOffset + destLength] = 0;
  }
  destLength += destOffset;
  return status;
}

TConvertStatus TCopyRoutines::CopyVarBytesToHeap(TStringHeap* heap, const uint8_t* source, int32_t sourceOffset,
                                                 int32_t& sourceLength, void* bufferSlot, int32_t destOffset,
                                                 int32_t& destLength, bool ignoreErrors) {
  // The 16-bit length prefix bounds the room whatever the caller passes.
  constexpr int32_t kMaxVarBytes = 0xFFFF;
  ZBX_ASSERT(destOffset >= 0 && destOffset <= kMaxVarBytes, kModule);
  // Bounding destLength before the fit makes the room min(destLength, 65535) - destOffset.
  // Example: destOffset 10 with 5 new bytes gives total 15 and a 17-byte buffer, with the kept
  // bytes at 2..11 and the word 15 at byte 0.
  destLength = std::min(destLength, kMaxVarBytes);
  bool proceed;
  TConvertStatus status = FitRoom(sourceOffset, sourceLength, destOffset, destLength, ignoreErrors, csBinaryTruncated,
                                  proceed);
  if (!proceed) return status;
  if (destLength >= 0) {
    const int32_t total = destOffset + destLength;
    uint8_t* buffer =
        ReplaceHeapBuffer(heap, bufferSlot, int64_t{total} + 2, 2, destOffset, source + sourceOffset, destLength);
    StoreLE<uint16_t>(buffer, static_cast<uint16_t>(total));
  }
  destLength += destOffset;
  return status;
}

// The slot holds a pointer to a shared object. Assertions require it to be non-null, live and a
// TBlob.
TBlob* TCopyRoutines::SlotBlob(const void* blobSlot) {
  ZBX_ASSERT(blobSlot != nullptr, kModule);
  TSharedObject* object = LoadPtr<TSharedObject>(blobSlot);
  ZBX_ASSERT(object != nullptr && TSharedObject::IsLive(object), kModule);
  auto* blob = dynamic_cast<TBlob*>(object);
  ZBX_ASSERT(blob != nullptr, kModule);
  return blob;
}

TConvertStatus TCopyRoutines::WriteBytesToBlob(const uint8_t* source, int32_t sourceOffset, int32_t& sourceLength,
                                               void* blobSlot, int32_t destOffset, int32_t& destLength,
                                               bool ignoreErrors) {
  ZBX_ASSERT(sourceOffset >= 0 && destOffset >= 0, kModule);
  sourceLength -= sourceOffset;
  // DestOffset is removed only from a positive destLength. A remaining limit of 0 or less means no
  // limit, and the whole source is written.
  if (destLength > 0) destLength -= destOffset;
  TConvertStatus status = csSuccess;
  if (destLength <= 0 || destLength >= sourceLength) {
    destLength = sourceLength;
  } else {
    status = csBinaryTruncated;
    if (!ignoreErrors) return status;
  }
  TBlob* blob = SlotBlob(blobSlot);
  // Writes go through the blob's cache. A write from offset 0 first empties the blob, so no old
  // bytes remain past the new end.
  blob->EnableCache();
  if (destOffset == 0) blob->Clear();
  if (destLength > 0)
    blob->Write(static_cast<uint64_t>(destOffset), static_cast<uint64_t>(destLength), source + sourceOffset);
  destLength += destOffset;
  return status;
}

TConvertStatus TCopyRoutines::ReadBlobAsAnsiString(const void* blobSlot, int32_t& sourceOffset,
                                                   int32_t& sourceLength, int32_t destOffset, int32_t destLength,
                                                   std::string& text) {
  text.clear();
  TBlob* blob = SlotBlob(blobSlot);
  ZBX_ASSERT(!blob->GetIsUnicode(), kModule);
  ZBX_ASSERT(sourceOffset >= 0, kModule);
  // sourceLength becomes the characters the blob holds from sourceOffset on, not a caller value. A
  // negative result, from an offset past the end, reads nothing.
  sourceLength = AvailableChars(blob->GetSize(), sourceOffset);
  int32_t n;
  const TConvertStatus status = CharsToRead(sourceLength, destOffset, destLength, n);
  if (n > 0) {
    text.resize(static_cast<size_t>(n));
    // The string is shrunk to the count Read reports, in case the blob yields fewer bytes than
    // asked.
    text.resize(blob->Read(static_cast<uint64_t>(sourceOffset), static_cast<uint64_t>(n), text.data()));
  }
  // text begins at the read position, so the offset is reset and callers copy from its start.
  sourceOffset = 0;
  return status;
}

TConvertStatus TCopyRoutines::ReadBlobAsWideString(const void* blobSlot, int32_t& sourceOffset,
                                                   int32_t& sourceLength, int32_t destOffset, int32_t destLength,
                                                   std::u16string& text, bool checkUnicode) {
  text.clear();
  TBlob* blob = SlotBlob(blobSlot);
  // Without checkUnicode, callers can read a blob that is not flagged Unicode as UTF-16 units.
  if (checkUnicode) ZBX_ASSERT(blob->GetIsUnicode(), kModule);
  ZBX_ASSERT(sourceOffset >= 0, kModule);
  // Units are 2 bytes, so an odd trailing byte is never counted and positions are doubled for
  // Read. The result is shrunk to the whole units read.
  sourceLength = AvailableChars(blob->GetSize() / 2, sourceOffset);
  int32_t n;
  const TConvertStatus status = CharsToRead(sourceLength, destOffset, destLength, n);
  if (n > 0) {
    text.resize(static_cast<size_t>(n));
    const uint64_t read = blob->Read(2 * static_cast<uint64_t>(sourceOffset), 2 * static_cast<uint64_t>(n), text.data());
    text.resize(static_cast<size_t>(read / 2));
  }
  sourceOffset = 0;
  return status;
}

TConvertStatus TCopyRoutines::ReadAnsiBlobAsWideString(const void* blobSlot, int32_t& sourceOffset,
                                                       int32_t& sourceLength, int32_t destOffset, int32_t destLength,
                                                       std::u16string& text) {
  // A UTF-16 character takes at most three UTF-8 bytes. The read-everything form stays as it is.
  int32_t limit = destLength;
  // Example: destLength 10 reads up to 30 bytes, enough to fill 10 UTF-16 units, and the cap keeps
  // the product within int32_t.
  if (int64_t{destLength} != int64_t{destOffset} - 1)
    limit = static_cast<int32_t>(std::min<int64_t>(int64_t{destLength} * 3, INT32_MAX));
  std::string ansi;
  const TConvertStatus status = ReadBlobAsAnsiString(blobSlot, sourceOffset, sourceLength, destOffset, limit, ansi);
  // sourceLength then counts the converted text in UTF-16 units; the returned status is that of
  // the byte read.
  text = ConvertToUnicodeString(ansi);
  sourceLength = static_cast<int32_t>(text.size());
  sourceOffset = 0;
  return status;
}

TConvertStatus TCopyRoutines::ReadWideBlobAsAnsiString(const void* blobSlot, int32_t& sourceOffset,
                                                       int32_t& sourceLength, int32_t destOffset, int32_t destLength,
                                                       std::string& text, bool checkUnicode) {
  std::u16string wide;
  const TConvertStatus status =
      ReadBlobAsWideString(blobSlot, sourceOffset, sourceLength, destOffset, destLength, wide, checkUnicode);
  // The narrowed text can differ in length from the units read, so sourceLength is reset to its
  // byte count, capped at INT32_MAX.
  text = ConvertToAnsiStringReplacing(wide);
  sourceLength = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
  sourceOffset = 0;
  return status;
}

TConvertStatus TCopyRoutines::CopyFloatValue(TConvertInfo& info) {
  // Copies the 8-byte value image from Source to Dest unchanged and always reports success.
  std::memcpy(info.Dest, info.Source, 8);
  return csSuccess;
}

TConvertStatus TCopyRoutines::CopyBlobReference(TConvertInfo& info) {
  // Copies the 8 bytes of the source slot into the destination slot as they stand. No blob code
  // runs, and the status is always success.
  std::memcpy(info.Dest, info.Source, 8);
  return csSuccess;
}

}  // namespace zbx
