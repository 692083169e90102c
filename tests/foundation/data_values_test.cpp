// Record buffers and field values in mapped form.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>

#include "data_fixture.h"
#include "error_message.h"
#include "foundation/blob.h"
#include "foundation/byte_order.h"
#include "foundation/errors.h"
#include "foundation/shared_object.h"
#include "foundation/string_heap.h"
#include "foundation/variant.h"

namespace zbx::test {
namespace {

// InitRecord only writes the null indicators when no field needs a heap value or an object. They
// form one byte per field right after the DataSize-byte data area. The 0xCC fill shows that every
// data byte is left as it was.
TEST(RecordBuffers, InitRecordWithoutComplexFieldsOnlySetsIndicators) {
  SpecData data({{"A", dtInt32}, {"B", dtString, 3}});
  data.InitFields();
  std::vector<uint8_t> buf(size_t(data.RecordSize), 0xCC);
  data.InitRecord(buf.data());
  for (int32_t i = 0; i < data.DataSize; ++i) EXPECT_EQ(buf[size_t(i)], 0xCC) << i;
  // Field 0's indicator sits at DataSize and field 1's at DataSize + 1; both read 1, which GetNull
  // reports as null.
  EXPECT_EQ(buf[size_t(data.DataSize)], 1);
  EXPECT_EQ(buf[size_t(data.DataSize + 1)], 1);
  EXPECT_TRUE(data.GetNull(data.Field(0), buf.data()));
  EXPECT_TRUE(data.GetNull(data.Field(1), buf.data()));
}

TEST(FieldValues, NullValuesLeaveTheDestinationAlone) {
  SpecData data({{"S", dtString, 5}, {"B", dtBlob}});
  data.InitFields();
  RecordBuffer rec(data);
  // The seven 'x' characters and their terminator fill dest, so the unchanged string shows
  // GetField wrote nothing, not even a terminator.
  char dest[8] = "xxxxxxx";
  // len starts at 99 so that reading 0 afterwards shows GetField set it for the null value.
  uint16_t len = 99;
  bool blank = false;
  data.GetField(data.Field(0), rec, dest, len, false, blank);
  EXPECT_TRUE(blank);
  EXPECT_EQ(len, 0);
  EXPECT_STREQ(dest, "xxxxxxx");

  // A null blob field still hands out its object.
  TBlob* blob = nullptr;
  // For a blob field the destination is a TBlob* slot. GetField fills it even while the field is
  // null, and it is the same object GetBlob returns.
  data.GetField(data.Field(1), rec, &blob, len, false, blank);
  EXPECT_TRUE(blank);
  ASSERT_NE(blob, nullptr);
  EXPECT_EQ(blob, data.GetBlob(data.Field(1), rec));
}

TEST(FieldValues, TrailingBlanksAreTrimmedByTheSelectedFlag) {
  // F is declared with the extra true flag and follows SetTrimFixedChar; V follows SetTrimVarChar.
  // V's value has 5 code units: c, d, a blank, a zero unit and another blank.
  SpecData data({{"F", dtString, 6, 0, true}, {"V", dtWideString, 6}});
  data.InitFields();
  RecordBuffer rec(data);
  data.PutFieldValue(data.Field(0), rec, "ab  ", 4, false, false);
  const char16_t wide[] = u"cd \0 ";
  data.PutFieldValue(data.Field(1), rec, wide, 5, false, false);

  struct Case {
    bool trimFixed, trimVar;
    uint16_t fixedLen, varLen;
  } cases[] = {{true, false, 2, 5}, {false, false, 4, 5}, {false, true, 4, 2}, {true, true, 2, 2}};
  for (const Case& c : cases) {
    data.SetTrimFixedChar(c.trimFixed);
    data.SetTrimVarChar(c.trimVar);
    char dest[8];
    uint16_t len = 0;
    bool blank = true;
    data.GetField(data.Field(0), rec, dest, len, false, blank);
    EXPECT_FALSE(blank);
    EXPECT_EQ(len, c.fixedLen);
    // The result is zero-terminated at len whether or not it was trimmed.
    EXPECT_EQ(dest[len], 0);
    // Only the first two bytes are compared, since the blanks after them appear only when
    // untrimmed.
    EXPECT_EQ(std::string(dest, 2), "ab");
    char16_t wdest[8];
    data.GetField(data.Field(1), rec, wdest, len, false, blank);
    EXPECT_EQ(len, c.varLen);
    EXPECT_EQ(wdest[len], 0);
  }
}

TEST(FieldValues, BytesArePaddedAndLongValuesCut) {
  SpecData data({{"B", dtBytes, 6}, {"S", dtString, 255}, {"V", dtVarBytes, 4}, {"G", dtGuid, 38}});
  data.InitFields();
  RecordBuffer rec(data);
  const uint8_t two[] = {0xAB, 0xCD};
  // Only 2 of the 6 bytes of the dtBytes slot are written; len reads back as 2.
  data.PutFieldValue(data.Field(0), rec, two, 2, false, false);
  uint8_t out[8];
  std::memset(out, 0xEE, sizeof out);
  uint16_t len = 0;
  bool blank = true;
  data.GetField(data.Field(0), rec, out, len, false, blank);
  EXPECT_EQ(len, 2);
  // GetField copies the whole 6-byte slot, zeros after the written bytes included, and nothing
  // past it: out[6] keeps its 0xEE fill.
  const uint8_t expected[] = {0xAB, 0xCD, 0, 0, 0, 0, 0xEE};
  EXPECT_EQ(std::memcmp(out, expected, 7), 0);

  std::string long300(300, 'x');
  // A 300-character value is cut to the field's 255. back has room for those 255 characters plus
  // the terminator.
  data.PutFieldValue(data.Field(1), rec, long300.data(), 300, false, false);
  std::string back(256, '\0');
  data.GetField(data.Field(1), rec, back.data(), len, false, blank);
  EXPECT_EQ(len, 255);
  // The 16-bit length lives at Offset, ahead of the characters at DataOffset, and it also records
  // the cut length 255.
  EXPECT_EQ(LoadLE<uint16_t>(rec.get() + data.Field(1)->Offset), 255);

  // Variable bytes travel with their 16-bit length in front; longer values are cut.
  const uint8_t five[] = {5, 0, 1, 2, 3, 4, 5};
  // The input is its own length prefix (5) followed by five bytes. The 4-byte field keeps 4 of
  // them, and the prefix read back is rewritten to 4.
  data.PutFieldValue(data.Field(2), rec, five, 7, false, false);
  uint8_t vout[8] = {};
  data.GetField(data.Field(2), rec, vout, len, false, blank);
  EXPECT_EQ(len, 4);
  const uint8_t vexpected[] = {4, 0, 1, 2, 3, 4};
  EXPECT_EQ(std::memcmp(vout, vexpected, 6), 0);

  const char guid[] = "{01234567-89AB-CDEF-0123-456789ABCDEF}";
  // The 38-character text fills a size-38 dtGuid field exactly. GetField adds a terminator, so
  // gout needs at least 39 bytes.
  data.PutFieldValue(data.Field(3), rec, guid, 38, false, false);
  char gout[40];
  data.GetField(data.Field(3), rec, gout, len, false, blank);
  EXPECT_EQ(len, 38);
  EXPECT_STREQ(gout, guid);
}

TEST(FieldValues, NumbersTravelInTheirMappedForms) {
  SpecData data({{"U", dtUInt32}, {"S", dtSingle}, {"F", dtFloat, 0, 2}, {"F0", dtFloat}});
  data.InitFields();
  RecordBuffer rec(data);
  const int64_t u = 4000000000LL;
  // Integer fields take their input as int64. 4000000000 does not fit int32 but fits uint32, so
  // four little-endian bytes are stored, and the read widens back to int64.
  data.PutFieldValue(data.Field(0), rec, &u, 0, false, false);
  EXPECT_EQ(LoadLE<uint32_t>(rec.get() + data.Field(0)->DataOffset), 4000000000u);
  int64_t uout = 0;
  uint16_t len;
  bool blank;
  data.GetField(data.Field(0), rec, &uout, len, false, blank);
  EXPECT_EQ(uout, 4000000000LL);

  const double s = 0.5;
  // dtSingle takes and returns a double but stores a float.
  data.PutFieldValue(data.Field(1), rec, &s, 0, false, false);
  double sout = 0;
  data.GetField(data.Field(1), rec, &sout, len, false, blank);
  EXPECT_EQ(sout, 0.5);
  // Beyond the single range: refused, the slot keeps its value.
  for (double beyond : {1e39, -1e39}) {
    EXPECT_THROW(data.PutFieldValue(data.Field(1), rec, &beyond, 0, false, false), ERangeError);
    EXPECT_EQ(LoadLE<float>(rec.get() + data.Field(1)->DataOffset), 0.5f);
  }

  // Field 2 is dtFloat declared with a 2 after its size and rounds to two decimals, half away from
  // zero: 1.234 gives 1.23 and -1.236 gives -1.24. With isDatabaseValue set, 1.234 is stored
  // unrounded. Field 3 has no such 2 and keeps 2.5. 1e300, the subnormal 4e-320 and 7 come back
  // unchanged.
  struct Case {
    int32_t field;
    double in;
    bool isDatabaseValue;
    double out;
  } cases[] = {
      {2, 1.234, false, 1.23}, {2, -1.236, false, -1.24}, {2, 1.234, true, 1.234},
      {3, 2.5, false, 2.5},    {2, 1e300, false, 1e300},  {2, 4e-320, false, 4e-320},
      {2, 7, false, 7},
  };
  for (const Case& c : cases) {
    data.PutFieldValue(data.Field(c.field), rec, &c.in, 0, false, c.isDatabaseValue);
    double out = 0;
    data.GetField(data.Field(c.field), rec, &out, len, false, blank);
    EXPECT_DOUBLE_EQ(out, c.out) << c.in;
  }
  const double nan = std::nan("");
  // NaN is stored as it is rather than refused or rounded.
  data.PutFieldValue(data.Field(2), rec, &nan, 0, false, false);
  EXPECT_TRUE(std::isnan(LoadLE<double>(rec.get() + data.Field(2)->DataOffset)));
}

TEST(FieldValues, OddOffsetsAndLongFields) {
  SpecData data({{"S", dtString, 0}, {"X", dtInt64}, {"W", dtWideString, 65535}, {"D", dtDateTime}});
  data.InitFields();
  // The zero-size string field still takes 3 bytes, so the int64 after it starts at offset 3.
  ASSERT_EQ(data.Field(1)->Offset, 3);
  std::vector<uint8_t> raw(size_t(data.RecordSize) + 1);
  // The record starts one byte past the vector's storage, so its slots do not keep the vector's
  // alignment.
  uint8_t* rec = raw.data() + 1;  // the whole buffer at an odd address
  data.InitRecord(rec);
  const int64_t x = -1234567890123LL;
  data.PutFieldValue(data.Field(1), rec, &x, 0, false, false);
  int64_t xout = 0;
  uint16_t len;
  bool blank;
  data.GetField(data.Field(1), rec, &xout, len, false, blank);
  EXPECT_EQ(xout, x);

  std::u16string big(65535, u'q');
  // 65535 is the largest length a 16-bit prefix can hold; back has one extra unit for the
  // terminator.
  data.PutFieldValue(data.Field(2), rec, big.data(), 65535, false, false);
  std::u16string back(65536, u'\0');
  data.GetField(data.Field(2), rec, back.data(), len, false, blank);
  EXPECT_EQ(len, 65535);
  EXPECT_EQ(back.substr(0, 65535), big);

  // dtDateTime takes this native form and stores a day count. 693595 - 693594 gives 1 day, and
  // 43200000 / 86400000 adds 0.5, so the slot holds 1.5.
  const double stamp = (693594 + 1.0) * 86400000 + 43200000;  // 1899-12-31 12:00
  data.PutFieldValue(data.Field(3), rec, &stamp, 0, false, false);
  EXPECT_DOUBLE_EQ(LoadLE<double>(rec + data.Field(3)->DataOffset), 1.5);
}

TEST(FieldValues, CorruptLengthPrefixNeverReadsPastTheSlot) {
  SpecData data({{"S", dtString, 2}, {"B", dtBytes, 3}});
  data.InitFields();
  RecordBuffer rec(data);
  data.PutFieldValue(data.Field(0), rec, "ab", 2, false, false);
  data.PutFieldValue(data.Field(1), rec, "xyz", 3, false, false);
  // Overwriting both length prefixes with 65535 simulates corrupt lengths. GetField clamps them to
  // the field sizes 2 and 3.
  StoreLE<uint16_t>(rec.get() + data.Field(0)->Offset, 65535);
  StoreLE<uint16_t>(rec.get() + data.Field(1)->Offset, 65535);
  char out[8];
  uint16_t len;
  bool blank;
  data.GetField(data.Field(0), rec, out, len, false, blank);
  EXPECT_EQ(len, 2);
  data.GetField(data.Field(1), rec, out, len, false, blank);
  EXPECT_EQ(len, 3);
}

TEST(FieldValues, UnknownCodesCopyTheirSlot) {
  SpecData data({{"X", 200}, {"I", dtInternal251}});
  data.InitFields();
  // Type code 200 gets an 8-byte slot and dtInternal251 a 12-byte slot.
  EXPECT_EQ(data.Field(0)->Size, 8);
  EXPECT_EQ(data.Field(1)->Size, 12);
  RecordBuffer rec(data);
  const uint8_t in[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // PutFieldValue copies only the slot size from in: 8 bytes for field 0 and all 12 for field 1.
  // GetField copies them back the same way.
  data.PutFieldValue(data.Field(0), rec, in, 0, false, false);
  data.PutFieldValue(data.Field(1), rec, in, 0, false, false);
  uint8_t out[12] = {};
  uint16_t len;
  bool blank;
  data.GetField(data.Field(1), rec, out, len, false, blank);
  EXPECT_EQ(std::memcmp(in, out, 12), 0);
  EXPECT_EQ(data.Field(1)->Offset, 8);  // the unknown code took exactly 8 bytes
}

TEST(DateTimeForms, ConvertBetweenDayCountsAndNativeForms) {
  // dkTime keeps the fraction's magnitude times 86400000. dkDate keeps the whole days, truncated
  // toward zero, plus 693594. dkTimeStamp combines both in a double. For example, -1.5 as a date
  // gives -1 + 693594 = 693593, and as a time gives 0.5 * 86400000 = 43200000. The timestamp row
  // for 1.25 gives 693595 * 86400000 + 21600000. The last row shows the extra 0.4 of a unit below
  // the whole value is dropped.
  struct ToInternal {
    double stored;
    TDateTimeKind kind;
    double expected;  // int32 kinds compared as numbers
  } toInternal[] = {
      {0.5, dkTime, 43200000},
      {0.5, dkDate, 693594},
      {-1.5, dkDate, 693593},
      {-1.5, dkTime, 43200000},
      {1.25, dkTimeStamp, 693595.0 * 86400000 + 21600000},
      {0.5 + 0.4 / 86400000, dkTimeStamp, 693594.0 * 86400000 + 43200000},
  };
  for (const ToInternal& c : toInternal) {
    uint8_t out[8] = {};
    TData::DateTimeToInternal(&c.stored, out, false, c.kind);
    // Date and time kinds write an int32, while dkTimeStamp writes a double.
    double got = c.kind == dkTimeStamp ? LoadLE<double>(out) : double(LoadLE<int32_t>(out));
    EXPECT_EQ(got, c.expected) << c.stored << " kind " << int(c.kind);
  }

  int32_t day = 693594;
  double stored = 99;
  // The reverse mapping subtracts 693594: day 693594 gives 0 and day 1 gives 1 - 693594.
  TData::InternalToDateTime(&stored, &day, false, dkDate);
  EXPECT_EQ(stored, 0);
  day = 1;
  TData::InternalToDateTime(&stored, &day, false, dkDate);
  EXPECT_EQ(stored, 1 - 693594);
  // Day 0 is refused with this EConvertError message, a negative time is refused too, and so are
  // timestamps too large to convert in either direction.
  day = 0;
  try {
    TData::InternalToDateTime(&stored, &day, false, dkDate);
    FAIL() << "no exception";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'0.0' is not a valid timestamp");
  }
  int32_t ms = -1;
  EXPECT_THROW(TData::InternalToDateTime(&stored, &ms, false, dkTime), EConvertError);
  const double hugeStamp = 1e300;
  EXPECT_THROW(TData::InternalToDateTime(&stored, &hugeStamp, false, dkTimeStamp), EConvertError);
  const double hugeDays = 1e300;
  uint8_t out[8];
  EXPECT_THROW(TData::DateTimeToInternal(&hugeDays, out, false, dkTimeStamp), EConvertError);
  // Unknown kinds: the native form is left alone, the stored value becomes 0.
  std::memset(out, 0x5A, sizeof out);
  TData::DateTimeToInternal(&hugeDays, out, false, 9);
  EXPECT_EQ(out[0], 0x5A);
  TData::InternalToDateTime(&stored, &day, false, 9);
  EXPECT_EQ(stored, 0);
}

class EolDataBase : public SpecDataBase {
public:
  using SpecDataBase::SpecDataBase;
  // Forcing NeedConvertEOL on makes the string fields convert line ends on write.
  bool NeedConvertEOL() const override { return true; }
};
using EolData = TDataInstance<EolDataBase>;

TEST(FieldValues, LoneLineFeedsBecomeCrLfWithinTheLength) {
  EolData data({{"S", dtString, 4}, {"W", dtWideString, 4}, {"E", dtExtString, 4}});
  data.InitFields();
  RecordBuffer rec(data);
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {{"a\nb", "a\r\nb"}, {"abc\n", "abc\r"}, {"\r\nab", "\r\nab"}, {"a\0b", "a"}, {"", ""}};
  for (const Case& c : cases) {
    // Fields 0 (dtString) and 2 (dtExtString) must give the same results.
    for (int32_t f : {0, 2}) {
      data.PutFieldValue(data.Field(f), rec, c.in.data(), uint16_t(c.in.size()), false, false);
      char out[8];
      // The 0x7F fill makes the terminator check show that GetField wrote the zero.
      std::memset(out, 0x7F, sizeof out);
      uint16_t len = 0;
      bool blank;
      data.GetField(data.Field(f), rec, out, len, false, blank);
      EXPECT_EQ(std::string(out, len), c.out) << f;
      EXPECT_EQ(out[len], 0);
    }
    // The wide field gets the same text widened unit by unit and must produce the same output.
    std::u16string win(c.in.begin(), c.in.end());
    data.PutFieldValue(data.Field(1), rec, win.data(), uint16_t(win.size()), false, false);
    char16_t wout[8];
    uint16_t len = 0;
    bool blank;
    data.GetField(data.Field(1), rec, wout, len, false, blank);
    EXPECT_EQ(std::u16string(wout, len), std::u16string(c.out.begin(), c.out.end()));
  }
}

TEST(ComplexFields, HeapStringsAreSharedByCount) {
  SpecData data({{"S", dtExtString, 20}, {"W", dtExtWideString, 20}, {"V", dtExtVarBytes, 20}});
  data.InitFields();
  ASSERT_TRUE(data.HasComplexFields);
  RecordBuffer rec(data);
  TFieldDesc* s = data.Field(0);
  data.PutFieldValue(s, rec, "hello", 5, false, false);
  // Heap string fields keep a pointer to a TStringHeap buffer at DataOffset.
  void* buf = LoadPtr<void>(rec.get() + s->DataOffset);
  ASSERT_NE(buf, nullptr);
  // With one owning record the count reads 101 here; each further owner adds one.
  EXPECT_EQ(TStringHeap::RefCount(buf), 101);

  // A byte copy of the record shares the buffer once AddRefComplexFields counted it.
  std::vector<uint8_t> copy(rec.get(), rec.get() + data.RecordSize);
  // A plain byte copy duplicates the pointer without counting it. AddRefComplexFields adds the
  // missing count so both records own the buffer.
  data.AddRefComplexFields(copy.data(), false);
  EXPECT_EQ(TStringHeap::RefCount(buf), 102);
  // Freeing the copy's field while the buffer is shared only drops the count; the pointer stays in
  // the slot.
  data.FreeComplexField(copy.data(), s);
  EXPECT_EQ(LoadPtr<void>(copy.data() + s->DataOffset), buf);  // shared: the slot keeps it
  EXPECT_EQ(TStringHeap::RefCount(buf), 101);

  // Rewriting a value from its own buffer keeps the text.
  data.PutFieldValue(s, rec, buf, 5, false, false);
  char out[21];
  uint16_t len;
  bool blank;
  data.GetField(s, rec, out, len, false, blank);
  EXPECT_EQ(std::string(out, len), "hello");

  const char16_t wide[] = u"wide";
  data.PutFieldValue(data.Field(1), rec, wide, 4, false, false);
  char16_t wout[21];
  data.GetField(data.Field(1), rec, wout, len, false, blank);
  EXPECT_EQ(std::u16string(wout, len), u"wide");

  const uint8_t bytes[] = {3, 0, 9, 8, 7};
  // The bytes are a length prefix of 3 followed by three data bytes. GetField reports len 3 and
  // fills bout with the prefix as well, so all 5 bytes compare equal.
  data.PutFieldValue(data.Field(2), rec, bytes, 5, false, false);
  uint8_t bout[24];
  data.GetField(data.Field(2), rec, bout, len, false, blank);
  EXPECT_EQ(len, 3);
  EXPECT_EQ(std::memcmp(bout, bytes, 5), 0);

  // CopyComplexFields gives the destination its own buffers; an empty value stays nil.
  std::vector<uint8_t> dup(rec.get(), rec.get() + data.RecordSize);
  // dup starts as a byte copy pointing at rec's buffers. CopyComplexFields gives it new buffers
  // holding the same text.
  data.CopyComplexFields(rec, dup.data(), true);
  void* dupBuf = LoadPtr<void>(dup.data() + s->DataOffset);
  EXPECT_NE(dupBuf, LoadPtr<void>(rec.get() + s->DataOffset));
  EXPECT_STREQ(static_cast<char*>(dupBuf), "hello");
  // FreeComplexFields on dup releases its buffers and clears the slots to nil.
  data.FreeComplexFields(dup.data(), true);
  EXPECT_EQ(LoadPtr<void>(dup.data() + s->DataOffset), nullptr);

  RecordBuffer empty(data);
  std::vector<uint8_t> dup2(size_t(data.RecordSize), 0xAA);
  // From a record whose field is null, CopyComplexField writes length 0 and a null pointer over
  // dup2's 0xAA fill.
  data.CopyComplexField(empty, dup2.data(), s);
  EXPECT_EQ(LoadLE<uint16_t>(dup2.data() + s->Offset), 0);
  EXPECT_EQ(LoadPtr<void>(dup2.data() + s->DataOffset), nullptr);
}

TEST(ComplexFields, BlobFieldsOwnACachedBlob) {
  SpecData data({{"B", dtBlob}, {"W", dtWideMemo}, {"I", dtInt32}});
  data.InitFields();
  RecordBuffer rec(data);
  // RecordBuffer sets up a blob for each blob-like field. It is cached, Unicode only for
  // dtWideMemo, and held by one reference.
  TBlob* blob = data.GetBlob(data.Field(0), rec);
  EXPECT_TRUE(blob->GetCached());
  EXPECT_FALSE(blob->GetIsUnicode());
  EXPECT_TRUE(data.GetBlob(data.Field(1), rec)->GetIsUnicode());
  EXPECT_EQ(blob->RefCount(), 1);

  // Writing into the blob makes the field non-null on the next test.
  blob->SetAsString("data");
  EXPECT_FALSE(data.GetNull(data.Field(0), rec));
  EXPECT_EQ(rec.get()[data.DataSize], 0);
  // With the third argument set, the size comes from the rollback, which is empty because nothing
  // was committed. With the fourth argument set, the 4 stored bytes report as 8.
  EXPECT_EQ(data.GetBlobSize(data.Field(0), rec, false, false), 4);
  EXPECT_EQ(data.GetBlobSize(data.Field(0), rec, true, false), 0);  // the rollback is empty
  EXPECT_EQ(data.GetBlobSize(data.Field(0), rec, false, true), 8);
  // SetNull with true also empties the blob.
  data.SetNull(data.Field(0), rec, true);
  EXPECT_EQ(blob->GetSize(), 0u);
  EXPECT_TRUE(data.GetNull(data.Field(0), rec));

  try {
    // Blob access on the int32 field raises Exception, both through GetBlob and through SetBlob.
    data.GetBlob(data.Field(2), rec);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Field is not BLOB");
  }
  EXPECT_THROW(data.SetBlob(data.Field(2), rec, nullptr), Exception);

  // A zeroed record never passed through InitRecord has no blob object. GetBlob raises
  // EAssertionFailed naming the field and its index.
  std::vector<uint8_t> bare(size_t(data.RecordSize), 0);
  try {
    data.GetBlob(data.Field(1), bare.data());
    FAIL() << "no exception";
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(std::string(e.what()).find("Object for field W (1) = nil"), std::string::npos);
  }
}

}  // namespace
}  // namespace zbx::test

namespace zbx::test {
namespace {

// A value object holding 32-bit child values by path.
class ChildValueObject : public TSharedObject, public TChildFieldValues {
public:
  // Maps each child path to its 32-bit value; a missing path means the child is null.
  std::map<std::string, int32_t> values;
  void GetChildValue(const std::string& path, void*& valuePtr, uint16_t& len, bool& isNull,
                     bool& nativeBuffer) override {
    auto it = values.find(path);
    isNull = it == values.end();
    // valuePtr points into the map entry itself, and len is 4 whether or not the value is present.
    valuePtr = isNull ? nullptr : &it->second;
    len = 4;
    nativeBuffer = true;
  }
  bool GetChildIsNull(const std::string& path) override { return values.count(path) == 0; }
  void PutChildValue(const std::string& path, const void* source, uint16_t) override {
    // A null source removes the path, which is how the child becomes null.
    if (source)
      std::memcpy(&values[path], source, 4);
    else
      values.erase(path);
  }
};

// OBJ holds the value object; X is its child.
class ChildDataBase : public SpecDataBase {
public:
  // The dtReserved36 field OBJ holds the value object's pointer, and the int32 field X is read and
  // written through it.
  ChildDataBase() : SpecDataBase({{"OBJ", dtReserved36}, {"X", dtInt32}}) {}
  void InternalInitFieldDescs() override {
    SpecDataBase::InternalInitFieldDescs();
    // The parent link is set after the base class builds the descriptors, since Items(0) and
    // Items(1) must exist by then.
    Fields->Items(1)->SetParentField(Fields->Items(0));
  }
};
using ChildData = TDataInstance<ChildDataBase>;

TEST(ChildFields, ASlotWithoutALiveObjectRaises) {
  ChildData data;
  data.InitFields();
  TFieldDesc* obj = data.Field(0);
  TFieldDesc* x = data.Field(1);
  std::vector<uint8_t> rec(size_t(data.RecordSize), 0);
  data.InitRecord(rec.data());
  Variant v;

  Ref<ChildValueObject> live = MakeShared<ChildValueObject>();
  live->values["X"] = 7;
  // The slot holds a plain pointer; the live Ref keeps the object alive while the record uses it.
  StorePtr(rec.data() + obj->DataOffset, live.Get());
  // The read goes through GetChildValue with path "X" and yields 7.
  data.GetFieldAsVariant(x, rec.data(), v, false);
  EXPECT_EQ(v.AsInteger(), 7);
  // SetNull reaches PutChildValue with a null source, which erases X from the map.
  data.SetNull(x, rec.data(), true);
  EXPECT_TRUE(live->values.empty());

  StorePtr<void>(rec.data() + obj->DataOffset, nullptr);  // no object: every child is null
  EXPECT_TRUE(data.GetNull(x, rec.data()));

  // Release drops the only reference. The slot then holds an object that is no longer live, and
  // the second candidate is a zero-filled buffer that was never an object. Every access path
  // reports "Invalid SharedObject" for both.
  auto* released = new ChildValueObject;
  released->Release();
  std::vector<uint64_t> notAnObject(8, 0);
  for (void* slot : {static_cast<void*>(released), static_cast<void*>(notAnObject.data())}) {
    StorePtr(rec.data() + obj->DataOffset, slot);
    EXPECT_EQ(MessageOf([&] { data.GetNull(x, rec.data()); }), "Invalid SharedObject");
    EXPECT_EQ(MessageOf([&] { data.GetFieldAsVariant(x, rec.data(), v, false); }), "Invalid SharedObject");
    EXPECT_EQ(MessageOf([&] { data.PutFieldAsVariant(x, rec.data(), Variant::FromInteger(1), false); }),
              "Invalid SharedObject");
  }
}

}  // namespace
}  // namespace zbx::test
