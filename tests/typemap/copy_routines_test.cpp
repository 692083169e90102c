/*
 * Tests the string and byte copy helpers of TDataConverters, both into a caller's buffer and into
 * a record slot holding a pointer to a TStringHeap buffer. Each helper takes a source with an
 * offset and an in/out length, a destination with an offset and an in/out capacity, and an ignore
 * flag. On return, sourceLength holds the units available after the source offset, with -1 on
 * entry meaning measure to the terminator. On success, destLength holds the destination offset
 * plus the units written. Overflow returns csStringTruncated or csBinaryTruncated and writes only
 * when ignore is true.
 */
#include "typemap/copy_routines.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/byte_order.h"
#include "foundation/string_heap.h"
#include "typemap/data_converters.h"

namespace zbx {
namespace {

// Without ignore, an overlong source is refused before any write and both lengths stay as passed.
// With ignore, the first destLength characters plus a terminator are written, so dest needs room
// for destLength + 1.
TEST(CopyAnsiStringPart, TruncationWithAndWithoutIgnore) {
  char dest[8];
  std::memset(dest, 'x', sizeof dest);
  int32_t sourceLength = 6, destLength = 4;
  EXPECT_EQ(TDataConverters::CopyAnsiStringPart("abcdef", 0, sourceLength, dest, 0, destLength, false),
            csStringTruncated);
  EXPECT_EQ(dest[0], 'x');  // nothing written
  EXPECT_EQ(sourceLength, 6);
  EXPECT_EQ(destLength, 4);

  sourceLength = 6;
  destLength = 4;
  EXPECT_EQ(TDataConverters::CopyAnsiStringPart("abcdef", 0, sourceLength, dest, 0, destLength, true),
            csStringTruncated);
  EXPECT_STREQ(dest, "abcd");
  EXPECT_EQ(destLength, 4);
}

TEST(CopyAnsiStringPart, MeasuresAndWritesAfterTheOffset) {
  // Writing "abc" at offset 2 over "12345" keeps "12" and ends the string after "abc".
  char dest[16] = "12345";
  int32_t sourceLength = -1, destLength = 10;
  EXPECT_EQ(TDataConverters::CopyAnsiStringPart("abc", 0, sourceLength, dest, 2, destLength, false), csSuccess);
  EXPECT_STREQ(dest, "12abc");
  EXPECT_EQ(sourceLength, 3);
  EXPECT_EQ(destLength, 5);  // DestOffset + characters written

  // A source offset skips characters; exact fit is no truncation.
  sourceLength = 6;
  destLength = 3;
  EXPECT_EQ(TDataConverters::CopyAnsiStringPart("abcdef", 3, sourceLength, dest, 0, destLength, false), csSuccess);
  EXPECT_STREQ(dest, "def");
  EXPECT_EQ(sourceLength, 3);
  EXPECT_EQ(destLength, 3);

  // Empty text still writes the terminator.
  sourceLength = 0;
  destLength = 5;
  EXPECT_EQ(TDataConverters::CopyAnsiStringPart("", 0, sourceLength, dest, 0, destLength, false), csSuccess);
  EXPECT_STREQ(dest, "");
  EXPECT_EQ(destLength, 0);
}

// Lengths count char16_t units: é is one unit, so a capacity of 3 holds "hél" while the source
// measures 5.
TEST(CopyWideStringPart, CountsUtf16Units) {
  char16_t dest[8] = {};
  int32_t sourceLength = -1, destLength = 3;
  EXPECT_EQ(TDataConverters::CopyWideStringPart(u"h\xE9llo", 0, sourceLength, dest, 0, destLength, true),
            csStringTruncated);
  EXPECT_EQ(std::u16string(dest), u"h\xE9l");
  EXPECT_EQ(destLength, 3);
  EXPECT_EQ(sourceLength, 5);
}

class HeapCopyTest : public ::testing::Test {
protected:
  TStringHeap heap;
  uint8_t slot[8] = {};  // a record slot holding a heap reference
  // Reads the pointer stored in the slot: the current heap buffer, or nullptr before the first
  // copy.
  template <class T>
  T* Buffer() {
    return LoadPtr<T>(slot);
  }
};

// The second copy at offset 3 keeps "abc" from the old value and adds "XY" in a newly allocated
// buffer, so any other holder of the old buffer still sees "abcdef".
TEST_F(HeapCopyTest, TextAtAnOffsetKeepsTheOldPrefix) {
  int32_t sourceLength = -1, destLength = 20;
  ASSERT_EQ(TDataConverters::CopyAnsiStringToHeap(&heap, "abcdef", 0, sourceLength, slot, 0, destLength, false),
            csSuccess);
  char* first = Buffer<char>();
  EXPECT_STREQ(first, "abcdef");
  EXPECT_EQ(destLength, 6);
  heap.AddRef(first);  // someone else still shares the old value

  sourceLength = 2;
  destLength = 20;
  ASSERT_EQ(TDataConverters::CopyAnsiStringToHeap(&heap, "XY", 0, sourceLength, slot, 3, destLength, false),
            csSuccess);
  EXPECT_STREQ(Buffer<char>(), "abcXY");
  EXPECT_EQ(destLength, 5);
  EXPECT_NE(Buffer<char>(), first);
  EXPECT_EQ(TStringHeap::RefCount(first), 101);  // the slot's reference was released
  EXPECT_STREQ(first, "abcdef");
  heap.DisposeBuf(first);
  heap.DisposeBuf(Buffer<char>());
}

// Without ignore, the slot keeps its nullptr; with ignore, a buffer holding the first 4 characters
// is stored.
TEST_F(HeapCopyTest, TruncatedTextLeavesTheSlotWithoutIgnore) {
  int32_t sourceLength = 6, destLength = 4;
  EXPECT_EQ(TDataConverters::CopyAnsiStringToHeap(&heap, "abcdef", 0, sourceLength, slot, 0, destLength, false),
            csStringTruncated);
  EXPECT_EQ(Buffer<char>(), nullptr);
  sourceLength = 6;
  destLength = 4;
  EXPECT_EQ(TDataConverters::CopyAnsiStringToHeap(&heap, "abcdef", 0, sourceLength, slot, 0, destLength, true),
            csStringTruncated);
  EXPECT_STREQ(Buffer<char>(), "abcd");
  heap.DisposeBuf(Buffer<char>());
}

// Offsets count UTF-16 units: offset 1 keeps the first unit of the old value and puts Z after it,
// giving destLength 2.
TEST_F(HeapCopyTest, WideTextAtAnOffset) {
  int32_t sourceLength = -1, destLength = 10;
  TDataConverters::CopyWideStringToHeap(&heap, u"\x3B1\x3B2\x3B3", 0, sourceLength, slot, 0, destLength, false);
  sourceLength = 1;
  destLength = 10;
  EXPECT_EQ(TDataConverters::CopyWideStringToHeap(&heap, u"Z", 0, sourceLength, slot, 1, destLength, false),
            csSuccess);
  EXPECT_EQ(std::u16string(Buffer<char16_t>()), u"\x3B1Z");
  EXPECT_EQ(destLength, 2);
  heap.DisposeBuf(Buffer<char16_t>());
}

// Positions between the end of the old buffer and the offset are zero-filled, so 8 to 11 read 0
// and the new byte lands at 12, giving destLength 13.
TEST_F(HeapCopyTest, OffsetBeyondTheOldValueIsZeroFilled) {
  int32_t sourceLength = 1, destLength = 100;
  TDataConverters::CopyAnsiStringToHeap(&heap, "a", 0, sourceLength, slot, 0, destLength, false);
  // The old buffer holds 8 bytes; an offset of 12 must not read past it.
  sourceLength = 1;
  destLength = 100;
  EXPECT_EQ(TDataConverters::CopyAnsiStringToHeap(&heap, "b", 0, sourceLength, slot, 12, destLength, false),
            csSuccess);
  char* text = Buffer<char>();
  EXPECT_EQ(text[0], 'a');
  EXPECT_EQ(text[8], 0);
  EXPECT_EQ(text[11], 0);
  EXPECT_EQ(text[12], 'b');
  EXPECT_EQ(destLength, 13);
  heap.DisposeBuf(text);
}

// Bytes follow the text rules but report csBinaryTruncated. The copy at offset 1 keeps the first
// old byte, so {1} plus {4, 5} gives 1, 4, 5 and destLength 3.
TEST_F(HeapCopyTest, Bytes) {
  const uint8_t bytes[] = {1, 2, 3, 4, 5};
  int32_t sourceLength = 5, destLength = 3;
  EXPECT_EQ(TDataConverters::CopyBytesToHeap(&heap, bytes, 0, sourceLength, slot, 0, destLength, false),
            csBinaryTruncated);
  EXPECT_EQ(Buffer<uint8_t>(), nullptr);
  sourceLength = 5;
  destLength = 3;
  EXPECT_EQ(TDataConverters::CopyBytesToHeap(&heap, bytes, 0, sourceLength, slot, 0, destLength, true),
            csBinaryTruncated);
  EXPECT_EQ(destLength, 3);
  EXPECT_EQ(std::memcmp(Buffer<uint8_t>(), bytes, 3), 0);

  sourceLength = 2;
  destLength = 10;
  EXPECT_EQ(TDataConverters::CopyBytesToHeap(&heap, bytes + 3, 0, sourceLength, slot, 1, destLength, false),
            csSuccess);
  const uint8_t expected[] = {1, 4, 5};
  EXPECT_EQ(std::memcmp(Buffer<uint8_t>(), expected, 3), 0);
  EXPECT_EQ(destLength, 3);
  heap.DisposeBuf(Buffer<uint8_t>());
}

// A var-bytes buffer starts with a little-endian 16-bit length, followed by the data. Source
// offset 1 of {9, 8, 7, 6} stores length 3 and the bytes 8, 7, 6. The second copy writes 9 at data
// offset 2, over the 6, so the length stays 3.
TEST_F(HeapCopyTest, VarBytesCarryTheirLength) {
  const uint8_t bytes[] = {9, 8, 7, 6};
  int32_t sourceLength = 4, destLength = 10;
  ASSERT_EQ(TDataConverters::CopyVarBytesToHeap(&heap, bytes, 1, sourceLength, slot, 0, destLength, false),
            csSuccess);
  uint8_t* b = Buffer<uint8_t>();
  EXPECT_EQ(LoadLE<uint16_t>(b), 3);
  EXPECT_EQ(b[2], 8);
  EXPECT_EQ(b[4], 6);
  EXPECT_EQ(sourceLength, 3);
  EXPECT_EQ(destLength, 3);
  sourceLength = 1;
  destLength = 10;
  ASSERT_EQ(TDataConverters::CopyVarBytesToHeap(&heap, bytes, 0, sourceLength, slot, 2, destLength, false),
            csSuccess);
  b = Buffer<uint8_t>();
  EXPECT_EQ(LoadLE<uint16_t>(b), 3);
  const uint8_t expected[] = {8, 7, 9};
  EXPECT_EQ(std::memcmp(b + 2, expected, 3), 0);
  heap.DisposeBuf(b);
}

// The source may lie in the slot's own buffer: copying a value onto itself, or appending it to
// itself, reads it before the old buffer is released.
TEST_F(HeapCopyTest, SourceInsideTheSlotsOwnBuffer) {
  // Both a short value and one of 5003 characters are run, so the self-copy is checked at two very
  // different buffer sizes.
  for (const std::string& value : {std::string("hello world"), std::string(5000, 'q') + "end"}) {
    SCOPED_TRACE(value.size());
    const int32_t n = static_cast<int32_t>(value.size());
    std::u16string wideValue(value.begin(), value.end());
    std::vector<uint8_t> bytes(value.begin(), value.end());

    int32_t sourceLength = n, destLength = 2 * n;
    TDataConverters::CopyAnsiStringToHeap(&heap, value.c_str(), 0, sourceLength, slot, 0, destLength, false);
    sourceLength = n, destLength = 2 * n;
    EXPECT_EQ(TDataConverters::CopyAnsiStringToHeap(&heap, Buffer<char>(), 0, sourceLength, slot, 0, destLength,
                                                    false),
              csSuccess);
    EXPECT_EQ(std::string(Buffer<char>()), value);
    sourceLength = n, destLength = 2 * n;
    // Appending at offset n with the slot's own buffer as source must give the value twice, within
    // the 2n capacity allowed.
    EXPECT_EQ(TDataConverters::CopyAnsiStringToHeap(&heap, Buffer<char>(), 0, sourceLength, slot, n, destLength,
                                                    false),
              csSuccess);
    EXPECT_EQ(std::string(Buffer<char>()), value + value);
    heap.DisposeBuf(Buffer<char>());
    // The slot is cleared by hand after disposing, so the next copy does not treat the disposed
    // buffer as an old value to keep or release.
    StorePtr<void>(slot, nullptr);

    sourceLength = n, destLength = n;
    TDataConverters::CopyWideStringToHeap(&heap, wideValue.c_str(), 0, sourceLength, slot, 0, destLength, false);
    sourceLength = n, destLength = n;
    EXPECT_EQ(TDataConverters::CopyWideStringToHeap(&heap, Buffer<char16_t>(), 0, sourceLength, slot, 0, destLength,
                                                    false),
              csSuccess);
    EXPECT_EQ(std::u16string(Buffer<char16_t>()), wideValue);
    heap.DisposeBuf(Buffer<char16_t>());
    StorePtr<void>(slot, nullptr);

    sourceLength = n, destLength = 2 * n;
    TDataConverters::CopyBytesToHeap(&heap, bytes.data(), 0, sourceLength, slot, 0, destLength, false);
    sourceLength = n, destLength = 2 * n;
    EXPECT_EQ(TDataConverters::CopyBytesToHeap(&heap, Buffer<uint8_t>(), 0, sourceLength, slot, n, destLength,
                                               false),
              csSuccess);
    std::vector<uint8_t> twice = bytes;
    twice.insert(twice.end(), bytes.begin(), bytes.end());
    EXPECT_EQ(std::vector<uint8_t>(Buffer<uint8_t>(), Buffer<uint8_t>() + 2 * n), twice);
    heap.DisposeBuf(Buffer<uint8_t>());
    StorePtr<void>(slot, nullptr);

    sourceLength = n, destLength = n;
    TDataConverters::CopyVarBytesToHeap(&heap, bytes.data(), 0, sourceLength, slot, 0, destLength, false);
    sourceLength = n, destLength = n;
    // Reading from two bytes past the buffer start skips the length header, so only the data bytes
    // are copied onto themselves.
    EXPECT_EQ(TDataConverters::CopyVarBytesToHeap(&heap, Buffer<uint8_t>() + 2, 0, sourceLength, slot, 0, destLength,
                                                  false),
              csSuccess);
    // The header holds n again; for the long value, 5003 still fits in the 16-bit length.
    EXPECT_EQ(LoadLE<uint16_t>(Buffer<uint8_t>()), n);
    EXPECT_EQ(std::vector<uint8_t>(Buffer<uint8_t>() + 2, Buffer<uint8_t>() + 2 + n), bytes);
    heap.DisposeBuf(Buffer<uint8_t>());
    StorePtr<void>(slot, nullptr);
  }
}

}  // namespace
}  // namespace zbx
