/*
 * Exercises the converters returned by GetStringConverter, from the four string kinds (8-bit,
 * 8-bit on the heap, UTF-16 and UTF-16 on the heap) into text, byte, blob, date and time,
 * timestamp, GUID and variant targets. Each case builds a StringSource holding the text and its
 * TConvertInfo, points info.Dest at a local buffer, at a heap slot or at an object pointer, calls
 * the converter, and checks the returned status, what was written and the DestLength reported
 * back. Destinations are first filled with markers such as '~' or -7, so an untouched target can
 * be told apart from a written one. That is how the tables show the IgnoreConvertErrors rule: a
 * failure without the flag leaves the target alone, while with it a cut or default value is
 * stored.
 */
#include "typemap/string_converters.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/blob.h"
#include "foundation/byte_order.h"
#include "foundation/date_time_encoding.h"
#include "foundation/errors.h"
#include "foundation/format_settings.h"
#include "foundation/sql_timestamp.h"
#include "foundation/string_heap.h"
#include "foundation/utf_text.h"
#include "foundation/variant_object.h"
#include "string_source.h"

namespace zbx {
namespace {

// Turns a calendar date into the day number a dtDate target holds: TryEncodeDateDays gives a day
// count as a double, which is cast to int and shifted by kDateDelta; the EXPECT flags an
// impossible date handed to the helper.
int32_t StringDayNumber(uint16_t y, uint16_t m, uint16_t d) {
  double days = 0;
  EXPECT_TRUE(TryEncodeDateDays(y, m, d, days));
  return static_cast<int32_t>(days) + kDateDelta;
}

// Lets the tables write non-ASCII text as UTF-8 byte escapes while the sources take UTF-16.
std::u16string U(const char* utf8) { return ConvertToUnicodeString(utf8); }

// kLoneHigh has a high surrogate with no low one after it, and kLoneLowLast ends in a low
// surrogate with no high one before it; both must come out as U+FFFD.
const std::u16string kLoneHigh{u'a', char16_t(0xD800), u'b'};
const std::u16string kLoneLowLast{u'a', u'b', char16_t(0xDC00)};

TEST(StringConverters, TextTargets) {
  // sourceLength -1 is read per pair: dtString into dtString measures the text, while dtString
  // into dtWideString treats it as empty; destLength is the room offered and destLengthAfter is
  // what the converter writes back into DestLength.
  struct Case {
    DataType source, target;
    std::u16string text;
    int32_t sourceLength, sourceOffset, destLength;
    bool ignore;
    TConvertStatus status;
    std::u16string written;  // u"~" when untouched
    int32_t destLengthAfter;
  };
  // Worked rows: UTF-16 "x" plus one emoji is 3 code units that encode to 1 + 4 = 5 bytes, so
  // DestLength becomes 5; a lone surrogate costs three bytes, so "a?b" needs 5, and with room 3
  // and no ignore the result is csStringTruncated with the buffer left as "~".
  const Case cases[] = {
      {dtString, dtString, u"abc", 3, 0, 10, false, csSuccess, u"abc", 3},
      {dtString, dtString, u"abc", 3, 0, 2, false, csStringTruncated, u"~", 2},
      {dtString, dtString, u"abc", 3, 0, 2, true, csStringTruncated, u"ab", 2},
      {dtString, dtString, u"abcdef", -1, 2, 10, false, csSuccess, u"cdef", 4},  // measured
      {dtExtString, dtExtString, u"abcdef", -1, 0, 10, false, csSuccess, u"abcdef", 6},
      {dtWideString, dtExtWideString, u"abc", 3, 1, 10, false, csSuccess, u"bc", 2},
      {dtString, dtWideString, u"abc", -1, 0, 10, false, csSuccess, u"", 0},  // not measured
      {dtString, dtWideString, U("\xC3\xA9"), 2, 0, 1, false, csSuccess, U("\xC3\xA9"), 1},
      {dtWideString, dtString, U("\xC3\xA9"), 1, 0, 1, false, csStringTruncated, u"~", 1},
      {dtWideString, dtExtString, u"x\U0001F600", 3, 0, 10, false, csSuccess, u"x\U0001F600", 5},
      {dtExtWideString, dtString, u"abc", 3, 1, 1, true, csStringTruncated, u"b", 1},
      // An unpaired surrogate becomes U+FFFD (three bytes), never nothing.
      {dtWideString, dtString, kLoneHigh, 3, 0, 10, false, csSuccess, u"a\uFFFDb", 5},
      {dtExtWideString, dtExtString, kLoneLowLast, 3, 0, 10, false, csSuccess, u"ab\uFFFD", 5},
      {dtWideString, dtString, kLoneHigh, 3, 0, 3, false, csStringTruncated, u"~", 3},
  };
  for (const Case& c : cases) {
    StringSource src(c.source, c.text, c.sourceLength);
    TConvertInfo& info = src.info;
    info.SourceOffset = c.sourceOffset;
    info.DestLength = c.destLength;
    info.IgnoreConvertErrors = c.ignore;
    // The 8-bit buffer reads as the one-character string "~" until a converter writes over its
    // first byte.
    char ansi[32];
    std::memset(ansi, '~', sizeof ansi);
    ansi[1] = 0;
    char16_t wide[32] = {u'~', 0};
    // Heap targets receive the address of this slot and store a buffer pointer in it; if it is
    // still null afterwards, nothing was allocated and the case counts as untouched.
    void* heapSlot = nullptr;
    const bool wideTarget = c.target == dtWideString || c.target == dtExtWideString;
    const bool heapTarget = c.target == dtExtString || c.target == dtExtWideString;
    // Heap targets get a pointer to the slot, fixed targets get the buffer itself, and the choice
    // of 8-bit or UTF-16 buffer follows the target's character width.
    info.Dest = heapTarget ? static_cast<void*>(&heapSlot) : wideTarget ? static_cast<void*>(wide) : ansi;
    EXPECT_EQ(GetStringConverter(c.source, c.target)(info), c.status) << ConvertToAnsiString(c.text);
    std::u16string written;
    if (heapTarget && heapSlot == nullptr)
      written = u"~";
    else if (wideTarget)
      written = heapTarget ? static_cast<char16_t*>(heapSlot) : wide;
    else
      written = ConvertToUnicodeString(heapTarget ? static_cast<char*>(heapSlot) : ansi);
    // For a refused 8-bit cut, only the first character is compared, so the check is just that the
    // '~' in byte zero survived.
    if (c.target == dtString && c.status == csStringTruncated && !c.ignore) written = written.substr(0, 1);
    EXPECT_EQ(written, c.written) << ConvertToAnsiString(c.text) << " " << c.source << "->" << c.target;
    // DestLength after the call is the character or byte count actually produced, or the room left
    // as it was when nothing was written.
    EXPECT_EQ(info.DestLength, c.destLengthAfter) << ConvertToAnsiString(c.text);
    // Releases any buffer the converter placed in the slot before the next case reuses the source.
    src.heap.DisposeBuf(heapSlot);
  }
}

// With ignore on, the one-byte room cuts the two-byte UTF-8 form of U+00E9 after its lead byte
// 0xC3 and then terminates; the cut does not step back to a character boundary.
TEST(StringConverters, UTF16IntoEightBitCutsInsideACharacter) {
  // The UTF-8 escape decodes to a single UTF-16 unit, so the source length is 1.
  StringSource src(dtWideString, U("\xC3\xA9"), 1);
  char dest[4] = {'~', '~', '~', '~'};
  src.info.Dest = dest;
  src.info.DestLength = 1;
  src.info.IgnoreConvertErrors = true;
  EXPECT_EQ(GetStringConverter(dtWideString, dtString)(src.info), csStringTruncated);
  EXPECT_EQ(static_cast<uint8_t>(dest[0]), 0xC3);
  EXPECT_EQ(dest[1], 0);
}

// A refused cut into a heap 8-bit target leaves the slot pointing at its existing buffer; only a
// successful call replaces it.
TEST(StringConverters, HeapTargetKeepsOldBufferOnFailure) {
  StringSource src(dtString, u"abcdef", 6);
  // The slot starts with a three-character heap string, so the pointer comparison below can show
  // whether it was swapped.
  void* slot = src.heap.NewAnsiString("old", 3);
  void* old = slot;
  src.info.Dest = &slot;
  src.info.DestLength = 3;
  EXPECT_EQ(GetStringConverter(dtString, dtExtString)(src.info), csStringTruncated);
  EXPECT_EQ(slot, old);
  src.info.DestLength = 10;
  src.info.SourceLength = 6;
  // With ten characters of room, the six-character text fits, so the slot now holds a new buffer
  // with "abcdef".
  EXPECT_EQ(GetStringConverter(dtString, dtExtString)(src.info), csSuccess);
  EXPECT_STREQ(static_cast<char*>(slot), "abcdef");
  src.heap.DisposeBuf(slot);
}

// A heap slot converted onto itself: the new value is read before the old buffer is released.
TEST(StringConverters, HeapSlotOntoItself) {
  // Two values, 11 and 5003 characters long, are each converted from a heap slot into that same
  // slot.
  for (const std::u16string& value : {std::u16string(u"hello world"), std::u16string(5000, u'q') + u"end"}) {
    for (DataType type : {dtExtString, dtExtWideString}) {
      SCOPED_TRACE(::testing::Message() << type << " " << value.size());
      StringSource src(type, value);
      // Dest is the very slot the source reads from, so the converter must read the value before
      // it releases or replaces that buffer.
      src.info.Dest = &src.slot;
      // The room equals the value's length, so success and not truncation is expected.
      src.info.DestLength = static_cast<int32_t>(value.size());
      EXPECT_EQ(GetStringConverter(type, type)(src.info), csSuccess);
      // The 8-bit heap result is compared with the 8-bit form of the same text.
      if (type == dtExtString)
        EXPECT_EQ(std::string(static_cast<char*>(src.slot)), ConvertToAnsiString(value));
      else
        EXPECT_EQ(std::u16string(static_cast<char16_t*>(src.slot)), value);
    }
  }
}

// An empty byte list in a row means the target must be left untouched; UTF-16 sources write their
// raw little-endian code units, so "AB" becomes 41 00 42 00.
TEST(StringConverters, ByteTargets) {
  struct Case {
    DataType source, target;
    std::u16string text;
    int32_t destLength;
    bool ignore;
    TConvertStatus status;
    std::vector<uint8_t> bytes;  // empty: untouched
  };
  const Case cases[] = {
      {dtWideString, dtVarBytes, u"AB", 10, false, csSuccess, {0x41, 0, 0x42, 0}},
      {dtString, dtBytes, u"abcde", 3, false, csBinaryTruncated, {}},
      {dtString, dtBytes, u"abcde", 3, true, csBinaryTruncated, {'a', 'b', 'c'}},
      {dtExtString, dtExtVarBytes, u"xyz", 10, false, csSuccess, {'x', 'y', 'z'}},
      {dtExtWideString, dtBytesByRef, u"A", 10, false, csSuccess, {0x41, 0}},
  };
  for (const Case& c : cases) {
    StringSource src(c.source, c.text);
    // Zeroed, so a zero first byte marks a fixed target that was not written.
    uint8_t buffer[32] = {};
    void* slot = nullptr;
    // dtBytesByRef and dtExtVarBytes are written through a heap slot; dtBytes and dtVarBytes go
    // straight into the buffer.
    const bool heapTarget = c.target == dtBytesByRef || c.target == dtExtVarBytes;
    src.info.Dest = heapTarget ? static_cast<void*>(&slot) : buffer;
    src.info.DestLength = c.destLength;
    src.info.IgnoreConvertErrors = c.ignore;
    EXPECT_EQ(GetStringConverter(c.source, c.target)(src.info), c.status) << c.target;
    std::vector<uint8_t> got;
    const uint8_t* data = heapTarget ? static_cast<uint8_t*>(slot) : buffer;
    if (c.bytes.empty()) {
      EXPECT_TRUE(heapTarget ? slot == nullptr : buffer[0] == 0) << c.target;
      continue;
    }
    ASSERT_NE(data, nullptr);
    // Variable-length targets start with a little-endian 16-bit length, for example 4 for UTF-16
    // "AB", which is checked and then skipped.
    if (c.target == dtVarBytes || c.target == dtExtVarBytes) {
      EXPECT_EQ(LoadLE<uint16_t>(data), c.bytes.size());
      data += 2;
    }
    got.assign(data, data + c.bytes.size());
    EXPECT_EQ(got, c.bytes) << c.target;
    // DestLength counts only the payload, so it is 4 for "AB" and not 6 with the prefix.
    EXPECT_EQ(src.info.DestLength, static_cast<int32_t>(c.bytes.size()));
    src.heap.DisposeBuf(slot);
  }
}

TEST(StringConverters, BlobTargets) {
  // dtString into dtMemo: an empty blob becomes 8-bit text.
  {
    StringSource src(dtString, U("h\xC3\xA9llo"), 6);
    // The blob starts empty here, so the converter may choose its text kind.
    Ref<TBlob> blob = MakeShared<TBlob>(true);
    TBlob* slot = blob.Get();
    // Blob targets take the address of a TBlob pointer, not the blob itself.
    src.info.Dest = &slot;
    EXPECT_EQ(GetStringConverter(dtString, dtMemo)(src.info), csSuccess);
    EXPECT_FALSE(blob->GetIsUnicode());
    EXPECT_EQ(blob->GetAsString(), "h\xC3\xA9llo");
    // "héllo" is six UTF-8 bytes: h, two for the accented e, then l, l, o.
    EXPECT_EQ(src.info.DestLength, 6);
    src.info.SourceLength = 6;
    src.info.DestLength = 3;
    EXPECT_EQ(GetStringConverter(dtString, dtMemo)(src.info), csStringTruncated);
    // After the cut is reported with room 3, the blob still holds six bytes.
    EXPECT_EQ(blob->GetSize(), 6u);
    // A -1 length gives empty text here (no measuring).
    src.info.SourceLength = -1;
    src.info.DestLength = 0;
    EXPECT_EQ(GetStringConverter(dtString, dtMemo)(src.info), csSuccess);
    EXPECT_EQ(blob->GetSize(), 0u);
  }
  // Into a non-empty UTF-16 blob: an assertion failure.
  {
    StringSource src(dtString, u"abc", 3);
    Ref<TBlob> blob = MakeShared<TBlob>(true);
    blob->SetAsWideString(u"wide");
    TBlob* slot = blob.Get();
    src.info.Dest = &slot;
    // The 8-bit text may not go into a blob that already holds UTF-16 text.
    EXPECT_THROW(GetStringConverter(dtString, dtMemo)(src.info), EAssertionFailed);
  }
  // dtWideString into dtMemo: encoded, an unpaired surrogate as U+FFFD.
  {
    StringSource src(dtWideString, kLoneHigh, 3);
    Ref<TBlob> blob = MakeShared<TBlob>();
    TBlob* slot = blob.Get();
    src.info.Dest = &slot;
    EXPECT_EQ(GetStringConverter(dtWideString, dtMemo)(src.info), csSuccess);
    // The lone high surrogate becomes EF BF BD, the UTF-8 form of U+FFFD, between "a" and "b".
    EXPECT_EQ(blob->GetAsString(), "a\xEF\xBF\xBD" "b");
  }
  // dtString into dtWideMemo: decoded into a UTF-16 blob.
  {
    // "été" is five UTF-8 bytes but three UTF-16 units, which is why DestLength ends at 3.
    StringSource src(dtString, U("\xC3\xA9t\xC3\xA9"), 5);
    Ref<TBlob> blob = MakeShared<TBlob>();
    TBlob* slot = blob.Get();
    src.info.Dest = &slot;
    EXPECT_EQ(GetStringConverter(dtString, dtWideMemo)(src.info), csSuccess);
    EXPECT_TRUE(blob->GetIsUnicode());
    EXPECT_EQ(blob->GetAsWideString(), U("\xC3\xA9t\xC3\xA9"));
    EXPECT_EQ(src.info.DestLength, 3);
  }
  // dtExtWideString into dtBlob: the UTF-16 bytes, the text kind unchanged.
  {
    StringSource src(dtExtWideString, u"AB", 2);
    Ref<TBlob> blob = MakeShared<TBlob>();
    TBlob* slot = blob.Get();
    src.info.Dest = &slot;
    EXPECT_EQ(GetStringConverter(dtExtWideString, dtBlob)(src.info), csSuccess);
    // The blob keeps its non-Unicode kind and receives the UTF-16 text as raw little-endian bytes.
    EXPECT_FALSE(blob->GetIsUnicode());
    EXPECT_EQ(blob->GetBytes(), (std::vector<uint8_t>{0x41, 0, 0x42, 0}));
  }
}

TEST(StringConverters, DatesAndTimes) {
  // Day number of 29 February 2024, a valid leap day, used by the rows below.
  const int32_t leap = StringDayNumber(2024, 2, 29);
  struct Case {
    DataType source, target;
    std::u16string text;
    std::string format;
    bool ignore;
    TConvertStatus status;
    double value;  // day number, milliseconds or date-time milliseconds; -7 untouched
  };
  // A dtDateTime value is a day number times kMSecsPerDay plus the milliseconds into the day.
  const double kMs = kMSecsPerDay;
  // Worked values: 13:30:15 is 13*3600000 + 30*60000 + 15000 = 48615000 ms; 10:30 PM is 22.5 h =
  // 81000000 ms; 1899-12-30 is day zero, so its date part is not reported as lost; fractions are
  // cut rather than rounded, so .1234 and .1239 both give 123 ms and .5 gives 500.
  const Case cases[] = {
      {dtString, dtDate, u"2024-02-29", "", false, csSuccess, double(leap)},
      {dtWideString, dtDate, u" 2024-02-29 13:30:00 ", "", false, csDataTruncated, double(leap)},
      {dtString, dtDate, u"2023-02-29", "", false, csInvalidDateTimeValue, -7},
      {dtString, dtDate, u"2023-02-29", "", true, csInvalidDateTimeValue, kDateDelta},
      {dtString, dtDate, u"29.02.2024", "dd.mm.yyyy", false, csSuccess, double(leap)},
      {dtExtWideString, dtDate, u"29.02.2024", "dd.mm.yyyy", false, csSuccess, double(leap)},
      {dtString, dtDate, u"29/02/2024", "dd.mm.yyyy", false, csInvalidDateTimeValue, -7},
      {dtString, dtTime, u"13:30:15", "", false, csSuccess, 48615000},
      // A date in the text is lost in a time target: reported, the time written in any case.
      {dtExtString, dtTime, u"2024-02-29 10:30 PM", "", false, csDataTruncated, 81000000},
      {dtString, dtTime, u"2024-02-29", "", false, csDataTruncated, 0},
      {dtString, dtTime, u"1899-12-30 10:30", "", false, csSuccess, 37800000},
      // Fractional seconds: digits past the third are dropped, whatever the target.
      {dtString, dtTime, u"00:00:00.1234", "", false, csSuccess, 123},
      {dtString, dtDate, u"2024-01-01 00:00:00.1234", "", false, csDataTruncated, double(StringDayNumber(2024, 1, 1))},
      {dtString, dtDateTime, u"2024-01-01 00:00:00.1234", "", false, csSuccess, StringDayNumber(2024, 1, 1) * kMs + 123},
      {dtString, dtDateTime, u"01.01.2024 00:00:00.1239", "dd.mm.yyyy hh:nn:ss.zzz", false, csSuccess,
       StringDayNumber(2024, 1, 1) * kMs + 123},
      {dtString, dtTime, u"25:00", "", true, csInvalidDateTimeValue, 0},
      {dtString, dtDateTime, u"2024-01-01 00:00:00.5", "", false, csSuccess,
       StringDayNumber(2024, 1, 1) * kMs + 500},
      {dtWideString, dtDateTime, u"2024-01-01 00:00:00.500", "", false, csSuccess,
       StringDayNumber(2024, 1, 1) * kMs + 500},
      {dtString, dtDateTime, u"nonsense", "", true, csInvalidDateTimeValue, kDateDelta * kMs},
  };
  for (const Case& c : cases) {
    StringSource src(c.source, c.text);
    src.info.Format = c.format;
    src.info.IgnoreConvertErrors = c.ignore;
    // dtDateTime targets hold a double and the others an int32, so each starts at -7 to show an
    // unwritten target.
    if (c.target == dtDateTime) {
      double dest = -7;
      src.info.Dest = &dest;
      EXPECT_EQ(GetStringConverter(c.source, c.target)(src.info), c.status) << ConvertToAnsiString(c.text);
      EXPECT_EQ(dest, c.value) << ConvertToAnsiString(c.text);
    } else {
      int32_t dest = -7;
      src.info.Dest = &dest;
      EXPECT_EQ(GetStringConverter(c.source, c.target)(src.info), c.status) << ConvertToAnsiString(c.text);
      EXPECT_EQ(dest, c.value) << ConvertToAnsiString(c.text);
    }
  }
}

TEST(StringConverters, Timestamps) {
  struct Case {
    DataType source, target;
    std::u16string text;
    std::string format;
    bool ignore;
    TConvertStatus status;
    TSQLTimeStamp value;
  };
  // Matches the first seven fields of dest as set before each call, so an unwritten timestamp
  // still reads this way.
  const TSQLTimeStamp untouched{1, 1, 1, 1, 1, 1, 1};
  // The value ignored failures write: day zero at midnight.
  const TSQLTimeStamp dayZero{1899, 12, 30, 0, 0, 0, 0};
  const Case cases[] = {
      {dtString, dtSQLTimeStamp, u"2024-05-06 10:11:12.5", "", false, csSuccess, {2024, 5, 6, 10, 11, 12, 500}},
      {dtString, dtSQLTimeStamp, u"2024-05-06 10:11:12.1234", "", false, csSuccess,
       {2024, 5, 6, 10, 11, 12, 123}},
      {dtString, dtSQLTimeStamp, u"bad", "", false, csInvalidDateTimeValue, untouched},
      {dtString, dtSQLTimeStamp, u"bad", "", true, csInvalidDateTimeValue, dayZero},
      // The rule's Format holds for 8-bit and UTF-16 sources alike.
      {dtString, dtSQLTimeStamp, u"2024-05-06 10:11:12", "dd.mm.yyyy hh:nn:ss", false,
       csInvalidDateTimeValue, untouched},
      {dtString, dtSQLTimeStamp, u"06.05.2024 10:11:12", "dd.mm.yyyy hh:nn:ss", false, csSuccess,
       {2024, 5, 6, 10, 11, 12, 0}},
      {dtWideString, dtSQLTimeStamp, u"2024-05-06 10:11:12", "dd.mm.yyyy hh:nn:ss", false,
       csInvalidDateTimeValue, untouched},
      {dtWideString, dtSQLTimeStamp, u"06.05.2024 10:11:12", "dd.mm.yyyy hh:nn:ss", false, csSuccess,
       {2024, 5, 6, 10, 11, 12, 0}},
      {dtExtString, dtSQLTimeStampOffset, u"2024-05-06 10:11:12", "", false, csSuccess,
       {2024, 5, 6, 10, 11, 12, 0}},
      {dtExtString, dtSQLTimeStampOffset, u"x", "", true, csInvalidDateTimeValue, dayZero},
  };
  for (const Case& c : cases) {
    StringSource src(c.source, c.text);
    src.info.Format = c.format;
    src.info.IgnoreConvertErrors = c.ignore;
    // Both timestamp kinds are written into this offset record, whose last two fields start at 7
    // so a zone reset to 0 can be seen.
    TSQLTimeStampOffset dest{1, 1, 1, 1, 1, 1, 1, 7, 7};
    src.info.Dest = &dest;
    EXPECT_EQ(GetStringConverter(c.source, c.target)(src.info), c.status) << ConvertToAnsiString(c.text);
    // An offset target that failed without ignore is not examined further.
    if (c.status != csSuccess && !c.ignore && c.target == dtSQLTimeStampOffset) continue;
    // Rebuilds a plain timestamp from the first seven fields so it can be compared byte for byte
    // with the expected value.
    const TSQLTimeStamp got{dest.Year, dest.Month, dest.Day, dest.Hour, dest.Minute, dest.Second, dest.Fractions};
    // The value is compared only when something was meant to be stored: on success, or on a
    // failure with ignore on.
    if (c.status == csSuccess || c.ignore) {
      EXPECT_EQ(std::memcmp(&got, &c.value, sizeof got), 0) << ConvertToAnsiString(c.text);
      if (c.target == dtSQLTimeStampOffset) {
        // A text without a zone gives an offset of zero hours and zero minutes.
        EXPECT_EQ(dest.TimeZoneHour, 0);
        EXPECT_EQ(dest.TimeZoneMinute, 0);
      }
    }
  }
}

TEST(StringConverters, GuidsAndVariants) {
  struct Case {
    DataType source;
    std::u16string text;
    bool ignore;
    TConvertStatus status;
    std::string written;  // "~": untouched
  };
  // Braces and surrounding spaces are optional in the input, the output is always the braced form,
  // and the hex digits keep their case; an ignored failure writes the all-zero GUID.
  const Case cases[] = {
      {dtString, u"00112233-4455-6677-8899-aabbccddeeff", false, csSuccess,
       "{00112233-4455-6677-8899-aabbccddeeff}"},
      {dtWideString, u" {00112233-4455-6677-8899-AABBCCDDEEFF} ", false, csSuccess,
       "{00112233-4455-6677-8899-AABBCCDDEEFF}"},
      {dtString, u"xyz", false, csInvalidGUIDValue, "~"},
      {dtExtString, u"xyz", true, csInvalidGUIDValue, "{00000000-0000-0000-0000-000000000000}"},
  };
  for (const Case& c : cases) {
    StringSource src(c.source, c.text, static_cast<int32_t>(c.text.size()));
    char dest[41] = "~";
    src.info.Dest = dest;
    // 38 is the length of a braced GUID: 36 characters plus two braces.
    src.info.DestLength = 38;
    src.info.IgnoreConvertErrors = c.ignore;
    EXPECT_EQ(GetStringConverter(c.source, dtGuid)(src.info), c.status) << ConvertToAnsiString(c.text);
    EXPECT_EQ(std::string(dest), c.written);
  }

  Ref<TVariantObject> holder = MakeShared<TVariantObject>();
  // The same variant object is reused for each source kind, so each call overwrites the value the
  // last one left.
  TVariantObject* slot = holder.Get();
  for (DataType source : {dtString, dtExtString, dtWideString, dtExtWideString}) {
    StringSource src(source, u"abc", 3);
    src.info.Dest = &slot;
    EXPECT_EQ(GetStringConverter(source, dtVariant)(src.info), csSuccess);
    // UTF-16 sources give a varOleStr variant and 8-bit sources give a varString.
    if (source == dtWideString || source == dtExtWideString) {
      EXPECT_EQ(holder->Value.Type(), varOleStr);
      EXPECT_EQ(holder->Value.WideText(), u"abc");
    } else {
      EXPECT_EQ(holder->Value.Type(), varString);
      EXPECT_EQ(holder->Value.AnsiText(), "abc");
    }
  }
}

}  // namespace
}  // namespace zbx
