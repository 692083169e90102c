/*
 * Tests the low-level TDataConverters helpers that move bytes between plain buffers and a blob
 * referenced from an 8-byte pointer slot. The helpers write bytes into the blob, read it back as
 * 8-bit or UTF-16 text with an offset and a room limit, and copy eight-byte values. The fixture
 * stores the blob pointer in slot with StorePtr and releases it in TearDown. Offsets and lengths
 * are passed by reference, and the tests check what the helpers write back into them.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "foundation/blob.h"
#include "foundation/byte_order.h"
#include "foundation/errors.h"
#include "typemap/data_converters.h"

namespace zbx {
namespace {

class BlobCopyTest : public ::testing::Test {
protected:
  // Takes over the single reference that new gives the blob; TearDown drops it.
  void Hold(TBlob* b) {
    blob = b;
    StorePtr<TSharedObject>(slot, b);
  }
  void TearDown() override {
    if (blob) blob->Release();
  }
  TBlob* blob = nullptr;
  uint8_t slot[8] = {};
};

TEST_F(BlobCopyTest, WriteWithoutLimitEmptiesFirst) {
  Hold(new TBlob(false));
  blob->SetAsString("old contents that are long");
  const uint8_t bytes[] = {'a', 'b', 'c', 'd'};
  int32_t sourceLength = 4, destLength = 0;
  // With offset 0, the write replaces the old contents entirely, sets destLength to the written
  // length and marks the blob cached.
  EXPECT_EQ(TDataConverters::WriteBytesToBlob(bytes, 0, sourceLength, slot, 0, destLength, false), csSuccess);
  EXPECT_EQ(blob->GetAsString(), "abcd");
  EXPECT_EQ(destLength, 4);
  EXPECT_TRUE(blob->GetCached());

  // Written at an offset: the blob is kept and extended.
  sourceLength = 2;
  destLength = -1;
  // Writing "ab" at offset 3 of "abcd" overwrites the d and extends the blob, giving "abcab" of
  // length 5.
  EXPECT_EQ(TDataConverters::WriteBytesToBlob(bytes, 0, sourceLength, slot, 3, destLength, false), csSuccess);
  EXPECT_EQ(blob->GetAsString(), "abcab");
  EXPECT_EQ(destLength, 5);
}

TEST_F(BlobCopyTest, WriteTruncation) {
  Hold(new TBlob(false));
  blob->SetAsString("keep");
  const uint8_t bytes[] = {1, 2, 3, 4, 5};
  int32_t sourceLength = 5, destLength = 3;
  EXPECT_EQ(TDataConverters::WriteBytesToBlob(bytes, 0, sourceLength, slot, 0, destLength, false),
            csBinaryTruncated);
  EXPECT_EQ(blob->GetAsString(), "keep");
  sourceLength = 5;
  destLength = 3;
  EXPECT_EQ(TDataConverters::WriteBytesToBlob(bytes, 0, sourceLength, slot, 0, destLength, true), csBinaryTruncated);
  EXPECT_EQ(blob->GetBytes(), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(destLength, 3);
}

TEST_F(BlobCopyTest, SlotWithoutBlobIsAnAssertion) {
  const uint8_t bytes[] = {1};
  int32_t sourceLength = 1, destLength = 0;
  // An all-zero slot holds no blob, which is an assertion and not a status.
  EXPECT_THROW(TDataConverters::WriteBytesToBlob(bytes, 0, sourceLength, slot, 0, destLength, false),
               EAssertionFailed);
  int dummy = 0;
  StorePtr(slot, &dummy);  // not a shared object: recognised without reading through it
  std::string text;
  int32_t offset = 0;
  EXPECT_THROW(TDataConverters::ReadBlobAsAnsiString(slot, offset, sourceLength, 0, -1, text), EAssertionFailed);
}

TEST_F(BlobCopyTest, ReadAnsi) {
  Hold(new TBlob(false));
  blob->SetAsString("hello world");
  std::string text;
  int32_t offset = 0, length = 0;
  // A room of −1 means no limit; length receives the full size, 11.
  EXPECT_EQ(TDataConverters::ReadBlobAsAnsiString(slot, offset, length, 0, -1, text), csSuccess);
  EXPECT_EQ(text, "hello world");
  EXPECT_EQ(length, 11);
  offset = 6;
  // From offset 6, "world" has five bytes; a room of 3 returns "wor", length reports those five
  // bytes and offset is reset to 0.
  EXPECT_EQ(TDataConverters::ReadBlobAsAnsiString(slot, offset, length, 0, 3, text), csStringTruncated);
  EXPECT_EQ(text, "wor");
  EXPECT_EQ(length, 5);
  EXPECT_EQ(offset, 0);
  offset = 6;
  EXPECT_EQ(TDataConverters::ReadBlobAsAnsiString(slot, offset, length, 0, 5, text), csSuccess);
  EXPECT_EQ(text, "world");
  // Reading a text blob of the other kind fails the assertion.
  std::u16string wide;
  EXPECT_THROW(TDataConverters::ReadBlobAsWideString(slot, offset, length, 0, -1, wide, true), EAssertionFailed);
}

TEST_F(BlobCopyTest, ReadWideAndConvert) {
  Hold(new TBlob(true));
  blob->SetAsWideString(u"\x3B1\x3B2\x3B3xyz");
  std::u16string wide;
  int32_t offset = 1, length = 0;
  // Offsets and lengths count UTF-16 units here: from unit 1, five units remain and two fit.
  EXPECT_EQ(TDataConverters::ReadBlobAsWideString(slot, offset, length, 0, 2, wide, true), csStringTruncated);
  EXPECT_EQ(wide, u"\x3B2\x3B3");
  EXPECT_EQ(length, 5);
  std::string ansi;
  offset = 0;
  EXPECT_EQ(TDataConverters::ReadWideBlobAsAnsiString(slot, offset, length, 0, -1, ansi, true), csSuccess);
  EXPECT_EQ(ansi, "\xCE\xB1\xCE\xB2\xCE\xB3xyz");
  // Three two-byte Greek letters plus "xyz" give 9 bytes.
  EXPECT_EQ(length, 9);  // the 8-bit length
}

TEST_F(BlobCopyTest, ReadAnsiAsWide) {
  Hold(new TBlob(false));
  blob->SetAsString("\xCE\xB1\xCE\xB2z");
  std::u16string wide;
  int32_t offset = 0, length = 0;
  // Five UTF-8 bytes decode to three units, and length counts units.
  EXPECT_EQ(TDataConverters::ReadAnsiBlobAsWideString(slot, offset, length, 0, -1, wide), csSuccess);
  EXPECT_EQ(wide, u"\x3B1\x3B2z");
  EXPECT_EQ(length, 3);
  // The limit is three bytes per character of the room.
  EXPECT_EQ(TDataConverters::ReadAnsiBlobAsWideString(slot, offset, length, 0, 1, wide), csStringTruncated);
  // A room of 1 allows three bytes, CE B1 CE: α plus an incomplete sequence, which becomes U+FFFD.
  EXPECT_EQ(wide, u"\x3B1\xFFFD");
}

TEST(SharedConverters, EightByteCopies) {
  double source = 12.5, dest = 0;
  TConvertInfo info;
  info.Source = &source;
  info.Dest = &dest;
  EXPECT_EQ(TDataConverters::CopyFloatValue(info), csSuccess);
  EXPECT_EQ(dest, 12.5);
  TBlob* blob = new TBlob(false);
  uint8_t from[8], to[8] = {};
  StorePtr<TSharedObject>(from, blob);
  info.Source = from;
  info.Dest = to;
  EXPECT_EQ(TDataConverters::CopyBlobReference(info), csSuccess);
  EXPECT_EQ(LoadPtr<TSharedObject>(to), blob);
  // The reference copy adds no count, so the single Release balances the new.
  EXPECT_EQ(blob->RefCount(), 1);
  blob->Release();
}

}  // namespace
}  // namespace zbx
