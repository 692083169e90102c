/*
 * Tests the converters that GetByteArrayConverter returns for four byte-array source kinds.
 * dtBytes and dtVarBytes are read in place, the latter after a little-endian 16-bit length word,
 * while dtBytesByRef and dtExtVarBytes reach the same layouts through a heap pointer. ByteSource
 * builds any kind from the same bytes, so most cases run once per kind to check that each
 * converter takes the data length from the right place. The covered targets are fixed-size storage
 * images with bool, date and timestamp checks, 8-bit and UTF-16 text, byte arrays, blobs, variants
 * and GUID text.
 */
#include "typemap/byte_converters.h"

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
#include "foundation/variant_object.h"

namespace zbx {
namespace {

using Bytes = std::vector<uint8_t>;

// A byte-array source of any of the four kinds holding `bytes`.
struct ByteSource {
  // Allocates the buffers for the by-reference kinds; the destructor frees slot.
  TStringHeap heap;
  Bytes plain;
  // Holds a little-endian uint16 length followed by the bytes, the layout used by dtVarBytes and
  // dtExtVarBytes.
  Bytes prefixed;
  // For the by-reference kinds, info.Source points here, and this holds the heap buffer.
  void* slot = nullptr;
  TConvertInfo info;

  // info.Source points into this object's members, so it must stay where it was built.
  ByteSource(DataType type, const Bytes& bytes) : plain(bytes) {
    prefixed.resize(bytes.size() + 2);
    StoreLE<uint16_t>(prefixed.data(), static_cast<uint16_t>(bytes.size()));
    if (!bytes.empty()) std::memcpy(prefixed.data() + 2, bytes.data(), bytes.size());
    info.StringHeap = &heap;
    info.SourceLength = static_cast<int32_t>(bytes.size());
    switch (type) {
      case dtBytes:
        info.Source = plain.data();
        break;
      case dtVarBytes:
        info.Source = prefixed.data();
        // 12345 matches no real length, so a converter that used SourceLength instead of the
        // length word would produce wrong results.
        info.SourceLength = 12345;  // the length word counts
        break;
      case dtBytesByRef:
        // dtBytesByRef has no length word; its length comes only from SourceLength.
        slot = heap.NewBuf(static_cast<int32_t>(bytes.size()) + 1);
        if (!bytes.empty()) std::memcpy(slot, bytes.data(), bytes.size());
        info.Source = &slot;
        break;
      // The remaining kind is dtExtVarBytes: the length-prefixed image copied into a heap buffer.
      default:
        slot = heap.NewBuf(static_cast<int32_t>(prefixed.size()));
        std::memcpy(slot, prefixed.data(), prefixed.size());
        info.Source = &slot;
        info.SourceLength = 12345;
        break;
    }
  }
  ~ByteSource() { heap.DisposeBuf(slot); }
};

constexpr DataType kKinds[] = {dtBytes, dtVarBytes, dtBytesByRef, dtExtVarBytes};

TEST(ByteArrayConverters, StorageImagesOfFixedSizeTargets) {
  struct Case {
    DataType target;
    Bytes bytes;
    bool ignore;
    TConvertStatus status;
    Bytes after;  // the target's first bytes afterwards; it starts as AA AA ...
  };
  // Four bytes for an int16 fail, and the flag copies the first two. A one-byte bool fails but is
  // still written: False without the flag, True with it. A date image of all FF bytes is written
  // unchanged without the flag and replaced with the flag. A time of all FF bytes becomes 0. An
  // all-zero date is accepted.
  const Case cases[] = {
      {dtInt32, {1, 0, 0, 0}, false, csSuccess, {1, 0, 0, 0}},
      {dtInt16, {1, 0, 0, 0}, false, csInvalidBinaryValue, {0xAA, 0xAA}},
      {dtInt16, {1, 0, 0, 0}, true, csInvalidBinaryValue, {1, 0}},
      {dtInt32, {1, 2, 3}, true, csInvalidBinaryValue, {1, 2, 3, 0xAA}},
      {dtFloat, {0, 0, 0, 0, 0, 0, 0xF8, 0x7F}, false, csSuccess, {0, 0, 0, 0, 0, 0, 0xF8, 0x7F}},
      {dtBool, {0, 0}, false, csSuccess, {0, 0}},
      {dtBool, {0, 1}, false, csSuccess, {0xFF, 0xFF}},
      {dtBool, {1}, false, csInvalidBinaryValue, {0, 0}},  // written even so: False
      {dtBool, {1}, true, csInvalidBinaryValue, {0xFF, 0xFF}},
      {dtDate, {0xFF, 0xFF, 0xFF, 0xFF}, false, csInvalidDateTimeValue, {0xFF, 0xFF, 0xFF, 0xFF}},
      {dtDate, {0xFF, 0xFF, 0xFF, 0xFF}, true, csInvalidDateTimeValue, {0x5A, 0x95, 0x0A, 0x00}},  // 693594
      {dtTime, {0xFF, 0xFF, 0xFF, 0xFF}, true, csInvalidDateTimeValue, {0, 0, 0, 0}},
      {dtDate, {0, 0, 0, 0}, false, csSuccess, {0, 0, 0, 0}},
      // Two bytes under the flag: AAAA FFFF is negative, so the value status wins.
      {dtDate, {0xFF, 0xFF}, true, csInvalidDateTimeValue, {0x5A, 0x95, 0x0A, 0x00}},
      {dtDateTime, {1, 2}, false, csInvalidBinaryValue, {0xAA, 0xAA}},
  };
  // Every case runs once per source kind and must give the same result for each.
  for (const Case& c : cases)
    for (DataType kind : kKinds) {
      ByteSource src(kind, c.bytes);
      // Forty bytes cover every target, and the 0xAA marker shows the bytes left alone.
      uint8_t dest[40];
      std::memset(dest, 0xAA, sizeof dest);
      src.info.Dest = dest;
      src.info.IgnoreConvertErrors = c.ignore;
      EXPECT_EQ(GetByteArrayConverter(kind, c.target)(src.info), c.status) << c.target << " kind " << kind;
      EXPECT_EQ(Bytes(dest, dest + c.after.size()), c.after) << c.target << " kind " << kind;
    }
}

TEST(ByteArrayConverters, DateTimeAndTimestampImages) {
  double negative = -1;
  Bytes image(8);
  std::memcpy(image.data(), &negative, 8);
  ByteSource src(dtBytes, image);
  double dest = 42;
  src.info.Dest = &dest;
  // A negative date-time image is written as it stands without the flag. With the flag, it is
  // replaced by kDateDelta × kMSecsPerDay.
  EXPECT_EQ(GetByteArrayConverter(dtBytes, dtDateTime)(src.info), csInvalidDateTimeValue);
  EXPECT_EQ(dest, -1);
  src.info.IgnoreConvertErrors = true;
  EXPECT_EQ(GetByteArrayConverter(dtBytes, dtDateTime)(src.info), csInvalidDateTimeValue);
  EXPECT_EQ(dest, double(kDateDelta) * kMSecsPerDay);

  struct Case {
    TSQLTimeStamp value;
    bool ignore;
    TConvertStatus status;
    TSQLTimeStamp written;
  };
  // Filling every field with 7 shows whether a timestamp was written at all.
  const TSQLTimeStamp untouched{7, 7, 7, 7, 7, 7, 7};
  const TSQLTimeStamp dayZero{1899, 12, 30, 0, 0, 0, 0};
  // The 29th of February is rejected in 2023 but accepted in 2024, and hour 24 is rejected.
  // Fractions up to 999999 pass, and an all-zero timestamp counts as valid.
  const Case cases[] = {
      {{2023, 2, 29, 12, 0, 0, 0}, false, csInvalidSQLTimeStampValue, untouched},
      {{2023, 2, 29, 12, 0, 0, 0}, true, csInvalidSQLTimeStampValue, dayZero},
      {{0, 0, 0, 0, 0, 0, 0}, false, csSuccess, {0, 0, 0, 0, 0, 0, 0}},
      {{2024, 2, 29, 24, 0, 0, 0}, false, csInvalidSQLTimeStampValue, untouched},
      {{2024, 2, 29, 23, 59, 59, 999999}, false, csSuccess, {2024, 2, 29, 23, 59, 59, 999999}},
  };
  for (const Case& c : cases) {
    Bytes bytes(16);
    std::memcpy(bytes.data(), &c.value, 16);
    ByteSource ts(dtVarBytes, bytes);
    TSQLTimeStamp out = untouched;
    ts.info.Dest = &out;
    ts.info.IgnoreConvertErrors = c.ignore;
    EXPECT_EQ(GetByteArrayConverter(dtVarBytes, dtSQLTimeStamp)(ts.info), c.status) << c.value.Year;
    EXPECT_EQ(std::memcmp(&out, &c.written, 16), 0) << c.value.Year;
  }
  // An offset minute outside 0..59 is set to 0.
  TSQLTimeStampOffset offset{2024, 5, 1, 10, 0, 0, 0, 2, 75};
  Bytes bytes(20);
  std::memcpy(bytes.data(), &offset, 20);
  ByteSource off(dtBytes, bytes);
  TSQLTimeStampOffset out{};
  off.info.Dest = &out;
  off.info.IgnoreConvertErrors = true;
  EXPECT_EQ(GetByteArrayConverter(dtBytes, dtSQLTimeStampOffset)(off.info), csInvalidSQLTimeStampValue);
  // Under the flag, only the bad zone minute is replaced; the zone hour and the time fields are
  // kept.
  EXPECT_EQ(out.TimeZoneHour, 2);
  EXPECT_EQ(out.TimeZoneMinute, 0);
  EXPECT_EQ(out.Hour, 10);
}

TEST(ByteArrayConverters, TextTargets) {
  struct Case {
    DataType kind, target;
    Bytes bytes;
    std::u16string text;
    int32_t destLength;
  };
  // The fixed text targets drop trailing zero bytes or zero units, while the Ext targets keep
  // them, as the lengths 4 and 2 show. An odd last byte still becomes a unit of its own, so 41 00
  // 42 reads as "AB".
  const Case cases[] = {
      {dtBytes, dtString, {0x41, 0x42, 0, 0}, u"AB", 2},
      {dtBytesByRef, dtString, {0, 0}, u"", 0},
      {dtVarBytes, dtExtString, {0x41, 0x42, 0, 0}, std::u16string(u"AB\0\0", 4), 4},
      {dtBytes, dtWideString, {0x41, 0, 0x42}, u"AB", 2},
      {dtBytes, dtWideString, {0x41, 0, 0, 0}, u"A", 1},
      {dtBytes, dtWideString, {0x41, 0, 0}, u"A", 1},
      {dtExtVarBytes, dtExtWideString, {0x41, 0, 0}, std::u16string(u"A\0", 2), 2},
  };
  for (const Case& c : cases) {
    ByteSource src(c.kind, c.bytes);
    char ansi[16] = {};
    char16_t wide[16] = {};
    void* slot = nullptr;
    const bool heapTarget = c.target == dtExtString || c.target == dtExtWideString;
    const bool wideTarget = c.target == dtWideString || c.target == dtExtWideString;
    src.info.Dest = heapTarget ? static_cast<void*>(&slot) : wideTarget ? static_cast<void*>(wide) : ansi;
    // The room is 10, and the converter rewrites DestLength with the length actually written.
    src.info.DestLength = 10;
    EXPECT_EQ(GetByteArrayConverter(c.kind, c.target)(src.info), csSuccess);
    EXPECT_EQ(src.info.DestLength, c.destLength);
    std::u16string got;
    if (wideTarget) {
      const char16_t* p = heapTarget ? static_cast<char16_t*>(slot) : wide;
      got.assign(p, p + c.destLength);
    } else {
      const char* p = heapTarget ? static_cast<char*>(slot) : ansi;
      // Each byte is widened unsigned so the result can be compared with the expected UTF-16 text.
      for (int i = 0; i < c.destLength; ++i) got.push_back(static_cast<uint8_t>(p[i]));
    }
    EXPECT_EQ(got, c.text) << c.kind << "->" << c.target;
    src.heap.DisposeBuf(slot);
  }
  // Longer than the room: csStringTruncated, cut with the flag.
  ByteSource src(dtBytes, {'a', 'b', 'c', 'd'});
  char dest[8] = "~";
  src.info.Dest = dest;
  src.info.DestLength = 2;
  // Without the flag, the target keeps its "~". With the flag, the first two bytes are written and
  // terminated.
  EXPECT_EQ(GetByteArrayConverter(dtBytes, dtString)(src.info), csStringTruncated);
  EXPECT_STREQ(dest, "~");
  src.info.IgnoreConvertErrors = true;
  src.info.DestLength = 2;
  EXPECT_EQ(GetByteArrayConverter(dtBytes, dtString)(src.info), csStringTruncated);
  EXPECT_STREQ(dest, "ab");
}

TEST(ByteArrayConverters, ByteBlobVariantAndGuidTargets) {
  const Bytes ten = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  ByteSource src(dtBytes, ten);
  uint8_t var[16] = {};
  src.info.Dest = var;
  src.info.DestLength = 4;
  // Without the flag, nothing is written, not even the length word.
  EXPECT_EQ(GetByteArrayConverter(dtBytes, dtVarBytes)(src.info), csBinaryTruncated);
  EXPECT_EQ(LoadLE<uint16_t>(var), 0);
  src.info.DestLength = 4;
  // SourceLength is reset along with DestLength so the retry starts from the same inputs.
  src.info.SourceLength = 10;
  src.info.IgnoreConvertErrors = true;
  EXPECT_EQ(GetByteArrayConverter(dtBytes, dtVarBytes)(src.info), csBinaryTruncated);
  EXPECT_EQ(LoadLE<uint16_t>(var), 4);
  EXPECT_EQ(Bytes(var + 2, var + 6), Bytes({0, 1, 2, 3}));
  EXPECT_EQ(src.info.DestLength, 4);

  // Three bytes into any blob, whatever its text kind.
  for (DataType blobType : {dtBlob, dtWideMemo}) {
    ByteSource three(dtExtVarBytes, {7, 8, 9});
    Ref<TBlob> blob = MakeShared<TBlob>(blobType == dtWideMemo);
    blob->SetAsWideString(u"old");
    TBlob* slot = blob.Get();
    three.info.Dest = &slot;
    // The blob's earlier contents are replaced whatever its text kind, and DestLength receives the
    // three bytes written.
    EXPECT_EQ(GetByteArrayConverter(dtExtVarBytes, blobType)(three.info), csSuccess);
    EXPECT_EQ(blob->GetBytes(), Bytes({7, 8, 9}));
    EXPECT_EQ(three.info.DestLength, 3);
  }

  Ref<TVariantObject> holder = MakeShared<TVariantObject>();
  TVariantObject* vslot = holder.Get();
  ByteSource empty(dtBytes, {});
  empty.info.Dest = &vslot;
  // No bytes still produce an array variant, with zero elements and a low bound of 0.
  EXPECT_EQ(GetByteArrayConverter(dtBytes, dtVariant)(empty.info), csSuccess);
  ASSERT_TRUE(holder->Value.IsArray());
  EXPECT_EQ(holder->Value.Array()->ElementCount(), 0u);
  EXPECT_EQ(holder->Value.Array()->Bound(0).LowBound, 0);

  Bytes sixteen(16);
  // The bytes 00, 11 … FF appear in the GUID text in stored order, in 38 characters including the
  // braces and dashes.
  for (int i = 0; i < 16; ++i) sixteen[i] = static_cast<uint8_t>(i * 0x11);
  ByteSource guid(dtBytesByRef, sixteen);
  char text[41] = "~";
  guid.info.Dest = text;
  EXPECT_EQ(GetByteArrayConverter(dtBytesByRef, dtGuid)(guid.info), csSuccess);
  EXPECT_STREQ(text, "{00112233-4455-6677-8899-AABBCCDDEEFF}");
  EXPECT_EQ(guid.info.DestLength, 38);
  ByteSource fifteen(dtBytes, Bytes(15, 1));
  char text2[41] = "~";
  fifteen.info.Dest = text2;
  // Fifteen bytes are not a GUID, so the text is left untouched. Under the flag, the all-zero GUID
  // is written instead.
  EXPECT_EQ(GetByteArrayConverter(dtBytes, dtGuid)(fifteen.info), csInvalidGUIDValue);
  EXPECT_STREQ(text2, "~");
  fifteen.info.IgnoreConvertErrors = true;
  EXPECT_EQ(GetByteArrayConverter(dtBytes, dtGuid)(fifteen.info), csInvalidGUIDValue);
  EXPECT_STREQ(text2, "{00000000-0000-0000-0000-000000000000}");
}

TEST(ByteArrayConverters, LengthWordsCountUnsigned) {
  // 40000 bytes: a signed reading of the word would go negative.
  const Bytes big(40000, 0x5A);
  ByteSource src(dtVarBytes, big);
  // The length word reads back as the unsigned value 40000.
  EXPECT_EQ(LoadLE<uint16_t>(src.prefixed.data()), 40000);
  Ref<TBlob> blob = MakeShared<TBlob>();
  TBlob* slot = blob.Get();
  src.info.Dest = &slot;
  EXPECT_EQ(GetByteArrayConverter(dtVarBytes, dtBlob)(src.info), csSuccess);
  EXPECT_EQ(blob->GetSize(), 40000u);
  // SourceLength is overwritten with the length taken from the word.
  EXPECT_EQ(src.info.SourceLength, 40000);
}

}  // namespace
}  // namespace zbx
