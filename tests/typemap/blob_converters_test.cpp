/*
 * Tests the converters that GetBlobConverter returns for blob, memo and wide-memo sources. The
 * covered targets are fixed-size storage images, numbers, dates and timestamps parsed from text,
 * fixed and heap-allocated string targets, byte arrays and variants. Each test builds a
 * BlobSource, points its TConvertInfo's Dest at a buffer pre-filled with a marker, calls the
 * converter and checks both the returned status and what was written. Many cases run with
 * IgnoreConvertErrors off and on to show what a failing conversion writes in each mode.
 */
#include "typemap/blob_converters.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/blob.h"
#include "foundation/byte_order.h"
#include "foundation/date_time_encoding.h"
#include "foundation/errors.h"
#include "foundation/sql_timestamp.h"
#include "foundation/string_heap.h"
#include "foundation/utf_text.h"
#include "foundation/variant_object.h"

namespace zbx {
namespace {

using Bytes = std::vector<uint8_t>;

// Owns a blob holding the given bytes and wires a TConvertInfo to it. Source holds the address of
// slot, which holds the raw blob pointer, so converters reach the blob through one extra level of
// indirection.
struct BlobSource {
  Ref<TBlob> blob;
  // info.Source points at this member, so the object must not be moved after construction. Ansi
  // and Wide return a prvalue, which builds it in place.
  TBlob* slot;
  // Gives converters with Ext targets somewhere to allocate; the tests free those buffers with
  // DisposeBuf.
  TStringHeap heap;
  TConvertInfo info;

  // The unicode flag marks the blob as wide text, and the memo converters check that flag against
  // their source type.
  explicit BlobSource(const Bytes& bytes, bool unicode = false) : blob(MakeShared<TBlob>(unicode)) {
    blob->SetBytes(bytes);
    slot = blob.Get();
    info.Source = &slot;
    info.StringHeap = &heap;
  }
  static BlobSource Ansi(const std::string& text) { return BlobSource(Bytes(text.begin(), text.end())); }
  // Copies the UTF-16 units as raw bytes in host order, two per unit, so u"42" becomes four bytes.
  // The empty check keeps memcpy from being handed the data pointer of an empty vector.
  static BlobSource Wide(const std::u16string& text) {
    Bytes b(text.size() * 2);
    if (!b.empty()) std::memcpy(b.data(), text.data(), b.size());
    return BlobSource(b, true);
  }
};

TEST(BlobConverters, BinaryBlobAsStorageImage) {
  struct Case {
    DataType target;
    Bytes blob;
    bool ignore;
    TConvertStatus status;
    // Only the first after.size() bytes of the target are compared.
    Bytes after;  // the target starts as AA AA ...
  };
  // An empty blob yields a zero-filled int. Three bytes for a four-byte int fail; under the flag
  // they are copied and the fourth byte keeps its marker. A two-byte bool image is read as False
  // only when both bytes are zero, and becomes FF FF otherwise. For the invalid date, the image is
  // written as it stands without the flag and replaced by a fixed value with it.
  const Case cases[] = {
      {dtInt32, {1, 0, 0, 0}, false, csSuccess, {1, 0, 0, 0}},
      {dtInt32, {}, false, csSuccess, {0, 0, 0, 0}},
      {dtInt32, {1, 2, 3}, false, csInvalidBlobValue, {0xAA, 0xAA, 0xAA, 0xAA}},
      {dtInt32, {1, 2, 3}, true, csInvalidBlobValue, {1, 2, 3, 0xAA}},
      {dtInt16, {1, 2, 3}, true, csInvalidBlobValue, {1, 2, 0xAA}},
      {dtBool, {0, 1}, false, csSuccess, {0xFF, 0xFF}},
      {dtBool, {0, 0}, false, csSuccess, {0, 0}},
      {dtBool, {1, 2, 3, 4, 5}, false, csInvalidBlobValue, {0xAA, 0xAA}},
      {dtDate, {0xFF, 0xFF, 0xFF, 0xFF}, false, csInvalidDateTimeValue, {0xFF, 0xFF, 0xFF, 0xFF}},
      {dtDate, {0xFF, 0xFF, 0xFF, 0xFF}, true, csInvalidDateTimeValue, {0x5A, 0x95, 0x0A, 0x00}},
  };
  for (const Case& c : cases) {
    BlobSource src(c.blob);
    // Forty bytes cover every target here, and the 0xAA marker shows which bytes a converter
    // touched.
    uint8_t dest[40];
    std::memset(dest, 0xAA, sizeof dest);
    src.info.Dest = dest;
    src.info.IgnoreConvertErrors = c.ignore;
    EXPECT_EQ(GetBlobConverter(dtBlob, c.target)(src.info), c.status) << c.target << " " << c.blob.size();
    EXPECT_EQ(Bytes(dest, dest + c.after.size()), c.after) << c.target << " " << c.blob.size();
  }
  // Month 13 makes the timestamp invalid; copying 16 bytes assumes that is the size of
  // TSQLTimeStamp.
  const TSQLTimeStamp bad{2024, 13, 1, 0, 0, 0, 0};
  Bytes image(16);
  std::memcpy(image.data(), &bad, 16);
  BlobSource src(image);
  TSQLTimeStamp dest{};
  src.info.Dest = &dest;
  // Without the flag the target is left as it was, so Year stays 0. With the flag it becomes
  // 1899-12-30.
  EXPECT_EQ(GetBlobConverter(dtBlob, dtSQLTimeStamp)(src.info), csInvalidSQLTimeStampValue);
  EXPECT_EQ(dest.Year, 0);
  src.info.IgnoreConvertErrors = true;
  EXPECT_EQ(GetBlobConverter(dtBlob, dtSQLTimeStamp)(src.info), csInvalidSQLTimeStampValue);
  EXPECT_EQ(dest.Year, 1899);
  EXPECT_EQ(dest.Day, 30);
}

TEST(BlobConverters, TextBlobsParsed) {
  {
    // Leading and trailing spaces around the number are accepted.
    BlobSource src = BlobSource::Ansi("  42 ");
    int8_t dest = 0;
    src.info.Dest = &dest;
    EXPECT_EQ(GetBlobConverter(dtMemo, dtInt8)(src.info), csSuccess);
    EXPECT_EQ(dest, 42);
  }
  {
    BlobSource src = BlobSource::Wide(u"  42 ");
    int8_t dest = 0;
    src.info.Dest = &dest;
    EXPECT_EQ(GetBlobConverter(dtWideMemo, dtInt8)(src.info), csSuccess);
    EXPECT_EQ(dest, 42);
  }
  {
    BlobSource src = BlobSource::Wide(u"42");
    int8_t dest = 0;
    src.info.Dest = &dest;
    // Wide bytes handed to the dtMemo converter fail its check of the blob's text kind and throw
    // rather than return a status.
    EXPECT_THROW(GetBlobConverter(dtMemo, dtInt8)(src.info), EAssertionFailed);
  }
  {
    BlobSource src = BlobSource::Ansi("300");
    int8_t dest = 5;
    src.info.Dest = &dest;
    // 300 does not fit an int8, so the status reports it and the target keeps its 5.
    EXPECT_EQ(GetBlobConverter(dtMemo, dtInt8)(src.info), csValueOutOfRange);
    EXPECT_EQ(dest, 5);
  }
  // The time part cannot go into a date, so both modes report truncation yet still write the day.
  // That day is the encoded day count plus kDateDelta.
  for (bool ignore : {false, true}) {
    BlobSource src = BlobSource::Ansi("2024-05-01 10:30");
    int32_t day = 0;
    src.info.Dest = &day;
    src.info.IgnoreConvertErrors = ignore;
    EXPECT_EQ(GetBlobConverter(dtMemo, dtDate)(src.info), csDataTruncated);
    double days = 0;
    ASSERT_TRUE(TryEncodeDateDays(2024, 5, 1, days));
    EXPECT_EQ(day, static_cast<int32_t>(days) + kDateDelta);
  }
  {
    // The date of the text does not fit a time: reported.
    BlobSource src = BlobSource::Wide(u"2024-05-01 10:30");
    int32_t ms = 0;
    src.info.Dest = &ms;
    EXPECT_EQ(GetBlobConverter(dtWideMemo, dtTime)(src.info), csDataTruncated);
    // 10:30 is 10 × 3600000 + 30 × 60000 = 37800000 milliseconds since midnight.
    EXPECT_EQ(ms, 37800000);
  }
  {
    BlobSource src = BlobSource::Wide(u"2024-05-01 10:30:15.250");
    TSQLTimeStampOffset dest{};
    src.info.Dest = &dest;
    // Text with no zone parses with TimeZoneHour 0, and ".250" becomes Fractions 250.
    EXPECT_EQ(GetBlobConverter(dtWideMemo, dtSQLTimeStampOffset)(src.info), csSuccess);
    EXPECT_EQ(dest.Minute, 30);
    EXPECT_EQ(dest.Fractions, 250u);
    EXPECT_EQ(dest.TimeZoneHour, 0);
  }
}

TEST(BlobConverters, TextTargets) {
  struct Case {
    DataType source, target;
    std::u16string text;
    int32_t destLength;
    bool ignore;
    TConvertStatus status;
    std::u16string written;  // u"~" untouched
  };
  const std::u16string twenty = u"abcdefghijklmnopqrst";
  // Without the flag, ten units of room for twenty characters writes nothing; with the flag, the
  // first ten are written. ConvertToAnsiString yields UTF-8, so é needs two bytes in an 8-bit
  // target.
  const Case cases[] = {
      {dtMemo, dtString, twenty, 10, false, csStringTruncated, u"~"},
      {dtMemo, dtString, twenty, 10, true, csStringTruncated, u"abcdefghij"},
      {dtMemo, dtExtWideString, u"h\u00e9", 10, false, csSuccess, u"h\u00e9"},
      {dtWideMemo, dtWideString, twenty, 30, false, csSuccess, twenty},
      {dtWideMemo, dtExtString, u"h\u00e9", 10, false, csSuccess, u"h\u00e9"},
      // One non-ASCII unit read, two UTF-8 bytes that do not fit: the copy's status.
      {dtWideMemo, dtString, u"\u00e9", 1, false, csStringTruncated, u"~"},
      {dtBlob, dtString, u"raw", 10, false, csSuccess, u"raw"},
      // An unpaired surrogate becomes U+FFFD.
      {dtWideMemo, dtString, std::u16string{u'a', char16_t(0xDBFF), u'b'}, 10, false, csSuccess, u"a\uFFFDb"},
  };
  for (const Case& c : cases) {
    // Every source except dtWideMemo gets the text as 8-bit bytes, so the dtBlob case reads raw
    // bytes back as text.
    BlobSource src = c.source == dtWideMemo ? BlobSource::Wide(c.text) : BlobSource::Ansi(ConvertToAnsiString(c.text));
    // Both buffers start as "~", so a target the converter did not write reads back as u"~".
    char ansi[64] = "~";
    char16_t wide[64] = u"~";
    void* slot = nullptr;
    const bool heapTarget = c.target == dtExtString || c.target == dtExtWideString;
    const bool wideTarget = c.target == dtWideString || c.target == dtExtWideString;
    // Heap targets receive a pointer to a new buffer in slot, while fixed targets are written in
    // place.
    src.info.Dest = heapTarget ? static_cast<void*>(&slot) : wideTarget ? static_cast<void*>(wide) : ansi;
    src.info.DestLength = c.destLength;
    src.info.IgnoreConvertErrors = c.ignore;
    EXPECT_EQ(GetBlobConverter(c.source, c.target)(src.info), c.status) << ConvertToAnsiString(c.text);
    std::u16string got;
    // slot left null means nothing was allocated, which counts as untouched.
    if (heapTarget && slot == nullptr)
      got = u"~";
    else if (wideTarget)
      got = heapTarget ? static_cast<char16_t*>(slot) : wide;
    else
      got = ConvertToUnicodeString(heapTarget ? static_cast<char*>(slot) : ansi);
    EXPECT_EQ(got, c.written) << ConvertToAnsiString(c.text);
    src.heap.DisposeBuf(slot);
  }
  BlobSource wide = BlobSource::Wide(u"x");
  char dest[4] = {};
  wide.info.Dest = dest;
  wide.info.DestLength = 3;
  // A wide blob passed to the binary converter with a string target throws, because that converter
  // checks the blob's text kind.
  EXPECT_THROW(GetBlobConverter(dtBlob, dtString)(wide.info), EAssertionFailed);
}

TEST(BlobConverters, ByteAndVariantTargets) {
  const Bytes ten = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  BlobSource src(ten);
  uint8_t var[16] = {};
  src.info.Dest = var;
  src.info.DestLength = 4;
  src.info.IgnoreConvertErrors = true;
  // With four bytes of room under the flag, the length word says 4, followed by the first four
  // bytes.
  EXPECT_EQ(GetBlobConverter(dtBlob, dtVarBytes)(src.info), csBinaryTruncated);
  EXPECT_EQ(LoadLE<uint16_t>(var), 4);
  EXPECT_EQ(Bytes(var + 2, var + 6), Bytes({0, 1, 2, 3}));
  src.info.DestLength = 14;
  EXPECT_EQ(GetBlobConverter(dtBlob, dtVarBytes)(src.info), csSuccess);
  EXPECT_EQ(LoadLE<uint16_t>(var), 10);
  // With room to spare, DestLength is rewritten to the ten bytes actually written.
  EXPECT_EQ(src.info.DestLength, 10);

  // A slot is as long as DestLength says: a negative room, or an offset past it, writes nothing.
  BlobSource hundred(Bytes(100, 0x55));
  for (DataType target : {dtBytes, dtVarBytes}) {
    for (int32_t destLength : {-1, 10}) {
      SCOPED_TRACE(::testing::Message() << target << " " << destLength);
      Bytes slot(200, 0xAA);
      hundred.info.Dest = slot.data();
      hundred.info.DestLength = destLength;
      // With room 10, offset 20 lies past the slot's end. With room −1, offset 0 is used.
      hundred.info.DestOffset = destLength < 0 ? 0 : 20;
      for (bool ignore : {false, true}) {
        hundred.info.IgnoreConvertErrors = ignore;
        EXPECT_EQ(GetBlobConverter(dtBlob, target)(hundred.info), csBinaryTruncated);
        EXPECT_EQ(slot, Bytes(200, 0xAA));
        // DestLength is restored before the next call because the converter may rewrite it.
        hundred.info.DestLength = destLength;
      }
    }
  }

  BlobSource memo = BlobSource::Wide(u"AB");
  void* slot = nullptr;
  memo.info.Dest = &slot;
  memo.info.DestLength = 100;
  EXPECT_EQ(GetBlobConverter(dtWideMemo, dtExtVarBytes)(memo.info), csSuccess);
  EXPECT_EQ(LoadLE<uint16_t>(slot), 4);
  // Two UTF-16 units make a four-byte length; the expected bytes assume a little-endian host,
  // since Wide copies units in host order.
  EXPECT_EQ(Bytes(static_cast<uint8_t*>(slot) + 2, static_cast<uint8_t*>(slot) + 6), Bytes({0x41, 0, 0x42, 0}));
  memo.heap.DisposeBuf(slot);

  BlobSource three({5, 6, 7});
  Ref<TVariantObject> holder = MakeShared<TVariantObject>();
  TVariantObject* vslot = holder.Get();
  three.info.Dest = &vslot;
  // The variant receives a byte array with one element per blob byte and a low bound of 0.
  EXPECT_EQ(GetBlobConverter(dtBlob, dtVariant)(three.info), csSuccess);
  ASSERT_TRUE(holder->Value.IsArray());
  const VarArray* array = holder->Value.Array();
  EXPECT_EQ(array->ElementType(), varByte);
  EXPECT_EQ(array->ElementCount(), 3u);
  EXPECT_EQ(array->Bound(0).LowBound, 0);
  EXPECT_EQ(Bytes(array->Data(), array->Data() + 3), Bytes({5, 6, 7}));
  // No converter exists from memo to variant, so the lookup returns null.
  EXPECT_EQ(GetBlobConverter(dtMemo, dtVariant), nullptr);
}

}  // namespace
}  // namespace zbx
