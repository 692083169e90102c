// Comparison of stored field values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "data_fixture.h"
#include "foundation/bcd.h"
#include "foundation/blob.h"
#include "foundation/byte_order.h"
#include "foundation/decimal_text.h"
#include "foundation/errors.h"
#include "foundation/sql_timestamp.h"
#include "foundation/variant.h"
#include "foundation/variant_object.h"
#include "foundation/vector_value.h"

namespace zbx::test {
namespace {

// A stored value: the bytes a value pointer addresses, and the length that goes with it.
struct Stored {
  std::vector<uint8_t> bytes;
  // Only strings and byte arrays set len. Numbers, decimals, stamps and pointers leave it 0 and
  // are read at their type's width.
  int32_t len = 0;
};

template <typename T>
Stored Num(T v) {
  Stored s;
  s.bytes.resize(sizeof(T));  // exactly the slot: reading further is caught by ASan
  StoreLE<T>(s.bytes.data(), v);
  return s;
}

// A terminating zero follows the text but is not counted, so "ab" takes three bytes with len 2.
Stored Str8(std::string_view text) {
  Stored s;
  s.bytes.assign(text.begin(), text.end());
  s.bytes.push_back(0);
  s.len = int32_t(text.size());
  return s;
}

// len counts UTF-16 units, not bytes. u"ab" takes six bytes, the last two zero from resize, with
// len 2.
Stored Str16(std::u16string_view text) {
  Stored s;
  s.bytes.resize(2 * text.size() + 2);
  std::memcpy(s.bytes.data(), text.data(), 2 * text.size());
  s.len = int32_t(text.size());
  return s;
}

// No terminator is added, and len is the full byte count, so trailing zero bytes are part of the
// value.
Stored Raw(std::vector<uint8_t> bytes) {
  Stored s;
  s.len = int32_t(bytes.size());
  s.bytes = std::move(bytes);
  return s;
}

// Parses the text into the Bcd layout and stores that record's raw bytes. Text that fails to parse
// is reported as a test failure.
Stored Decimal(std::string_view text) {
  Bcd b{};
  EXPECT_TRUE(TryParseDecimalText(text, b)) << text;
  Stored s;
  s.bytes.resize(sizeof b);
  std::memcpy(s.bytes.data(), &b, sizeof b);
  return s;
}

Stored Stamp(const TSQLTimeStamp& ts) {
  Stored s;
  s.bytes.resize(sizeof ts);
  std::memcpy(s.bytes.data(), &ts, sizeof ts);
  return s;
}

// Heap-backed types keep only an 8-byte pointer in the slot. For texts and bytes the caller sets
// len separately.
Stored Pointer(const void* p) {
  Stored s;
  s.bytes.resize(8);
  StorePtr<const void>(s.bytes.data(), p);
  return s;
}

// The comparison may return any magnitude, so the tests check only the sign.
int SignOf(int32_t v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// A key of code t1 against a value of code t2, and the sign of their comparison.
struct SignCase {
  Stored a;
  DataType t1;
  Stored b;
  DataType t2;
  // -1, 0 or 1, checked against SignOf of the result.
  int expected;
};

// Each test gets a fresh data object. Every comparison passes the key first and the stored value
// second.
class CompareTest : public ::testing::Test {
protected:
  SpecData data;

  // fixed marks the field as fixed-width, which decides whether the trim setting for fixed or for
  // variable text applies. options carry the case, ordinal and partial-match flags.
  int32_t Compare(const Stored& a, DataType t1, const Stored& b, DataType t2, TCompareOptions options = 0,
                  bool fixed = false) {
    return data.InternalCompareFieldValue(a.bytes.data(), a.len, t1, b.bytes.data(), b.len, t2, false, fixed,
                                          options);
  }

  template <size_t N>
  void CheckSigns(const SignCase (&cases)[N]) {
    for (size_t i = 0; i < N; ++i)
      EXPECT_EQ(SignOf(Compare(cases[i].a, cases[i].t1, cases[i].b, cases[i].t2)), cases[i].expected) << "case " << i;
  }
};

// Each integer code reads only its own width and signedness. The 8-bit codes are stored in 16-bit
// slots here, 1<<63 unsigned is above 1, and an int64 key of 5 equals an int32 field of 5. Float
// codes compare exactly, so 1 and 1+1e-9 differ, while the date and date-time codes allow a
// tolerance: 1e-8 of a day is equal and 2e-8 is not. A boolean is false before true over its whole
// 16-bit word. dtBCD int64 values stay exact beyond double precision. Decimals ignore trailing
// zeros and the sign of zero.
TEST_F(CompareTest, NumbersDatesAndBooleans) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const SignCase cases[] = {
      {Num<int32_t>(5), dtInt32, Num<int32_t>(7), dtInt32, -1},
      {Num<int32_t>(7), dtInt32, Num<int32_t>(5), dtInt32, 1},
      {Num<int32_t>(7), dtInt32, Num<int32_t>(7), dtInt32, 0},
      {Num<int16_t>(-2), dtInt8, Num<int16_t>(1), dtInt8, -1},
      {Num<uint16_t>(255), dtUInt8, Num<uint16_t>(1), dtUInt8, 1},
      {Num<int16_t>(-300), dtInt16, Num<int16_t>(300), dtInt16, -1},
      {Num<uint16_t>(60000), dtUInt16, Num<uint16_t>(1), dtUInt16, 1},
      {Num<uint32_t>(0x80000000u), dtUInt32, Num<uint32_t>(1), dtUInt32, 1},
      {Num<uint64_t>(uint64_t(1) << 63), dtUInt64, Num<uint64_t>(1), dtUInt64, 1},  // unsigned
      {Num<int64_t>(INT64_MIN), dtInt64, Num<int64_t>(1), dtInt64, -1},
      {Num<int64_t>(5), dtInt64, Num<int32_t>(5), dtInt32, 0},  // a wide key against a narrow field
      {Num<int64_t>(-1), dtInt64, Num<uint64_t>(UINT64_MAX), dtUInt64, -1},
      {Num<float>(1.5f), dtSingle, Num<float>(2.5f), dtSingle, -1},
      {Num<double>(nan), dtFloat, Num<double>(1.0), dtFloat, 0},
      {Num<double>(1.0), dtFloat, Num<double>(1.0 + 1e-9), dtFloat, -1},
      {Num<double>(1.0), dtFloat, Num<double>(1.0 + 1e-9), dtDate, 0},  // day counts within tolerance
      {Num<double>(2.0), dtCurrency, Num<double>(1.0), dtCurrency, 1},
      {Num<int64_t>((int64_t(1) << 62) + 1), dtBCD, Num<int64_t>(int64_t(1) << 62), dtBCD, 1},  // exact
      {Num<double>(0.5), dtDateTime, Num<double>(0.5 + 1e-8), dtDateTime, 0},
      {Num<double>(0.5), dtDateTime, Num<double>(0.5 + 2e-8), dtDateTime, -1},
      {Num<double>(3.0), dtDate, Num<double>(2.0), dtDate, 1},
      {Num<uint16_t>(0), dtBool, Num<uint16_t>(1), dtBool, -1},
      {Num<uint16_t>(1), dtBool, Num<uint16_t>(7), dtBool, 0},
      {Num<uint16_t>(1), dtBool, Num<uint16_t>(0), dtBool, 1},
      {Num<uint16_t>(256), dtBool, Num<uint16_t>(1), dtBool, 0},  // the whole word: 256 is true
      {Num<uint16_t>(256), dtBool, Num<uint16_t>(0), dtBool, 1},
      {Num<uint16_t>(0), dtBool, Num<uint16_t>(0x100), dtBool, -1},
      {Decimal("0.5"), dtFmtBCD, Decimal("0.25"), dtFmtBCD, 1},
      {Decimal("-0.5"), dtFmtBCD, Decimal("-0.25"), dtFmtBCD, -1},
      {Decimal("12.50"), dtFmtBCD, Decimal("12.5"), dtFmtBCD, 0},
      {Decimal("-0"), dtFmtBCD, Decimal("0.00"), dtFmtBCD, 0},
      {Decimal("99999999999999999999.000000000000000000001"), dtFmtBCD,
       Decimal("99999999999999999999.000000000000000000002"), dtFmtBCD, -1},
      {Stamp({2024, 2, 29, 10, 0, 0, 0}), dtSQLTimeStamp, Stamp({2024, 2, 29, 10, 0, 0, 1}), dtSQLTimeStamp, -1},
  };
  CheckSigns(cases);
}

// A key of one type against a value stored in another form reads the value in its own form
// (each value is exactly as long as its slot here) and compares by value, or refuses.
TEST_F(CompareTest, KeysAgainstValuesOfAnotherType) {
  const double day = 45292.5;  // 2024-01-01 12:00
  // The key and the value are brought to one form before comparing. A dtBCD key holds
  // ten-thousandths, so 25000 is 2.5 and beats an int32 of 2, and 20000 equals a double 2.0. A
  // date-time of 45292.5 is above an int32 of 45292 because the fraction counts. A boolean of
  // 0xFFFF equals an int32 of 256 because both are true.
  const SignCase cases[] = {
      {Num<double>(2.0), dtFloat, Num<int32_t>(2), dtInt32, 0},
      {Num<double>(2.5), dtFloat, Num<int32_t>(2), dtInt32, 1},
      {Num<double>(-1.0), dtCurrency, Num<int16_t>(1), dtInt16, -1},
      {Num<float>(2.0f), dtSingle, Num<int16_t>(3), dtInt16, -1},
      {Num<float>(0.5f), dtSingle, Num<double>(0.5), dtFloat, 0},
      {Num<int32_t>(2), dtInt32, Num<double>(2.5), dtFloat, -1},
      {Num<int64_t>(1), dtInt64, Num<uint16_t>(1), dtBool, 0},
      {Num<int64_t>(25000), dtBCD, Num<int32_t>(2), dtInt32, 1},
      {Num<int64_t>(20000), dtBCD, Num<double>(2.0), dtFloat, 0},
      {Decimal("2.5"), dtFmtBCD, Num<int32_t>(2), dtInt32, 1},
      {Decimal("2"), dtFmtBCD, Num<int64_t>(20000), dtBCD, 0},
      {Stamp({2024, 1, 1, 12, 0, 0, 0}), dtSQLTimeStamp, Num<double>(day), dtDateTime, 0},
      {Stamp({2024, 1, 1, 12, 0, 1, 0}), dtSQLTimeStamp, Num<double>(day), dtDateTime, 1},
      {Num<double>(day), dtDateTime, Num<int32_t>(45292), dtInt32, 1},
      {Num<uint16_t>(0xFFFF), dtBool, Num<int32_t>(256), dtInt32, 0},
      {Num<uint16_t>(0), dtBool, Num<uint8_t>(1), dtUInt8, -1},
  };
  CheckSigns(cases);
  // A value that has no reading in the key's form is refused.
  TSQLTimeStampOffset zoned{2024, 1, 1, 12, 0, 0, 0, 1, 0};
  Stored offsetKey;
  offsetKey.bytes.resize(sizeof zoned);
  std::memcpy(offsetKey.bytes.data(), &zoned, sizeof zoned);
  // The +01:00 offset puts the key's instant at 11:00 UTC, yet the mixed pair raises EVariantError
  // instead of comparing. Text against a float raises EConvertError.
  EXPECT_THROW(Compare(offsetKey, dtSQLTimeStampOffset, Stamp({2024, 1, 1, 11, 0, 0, 0}), dtSQLTimeStamp),
               EVariantError);
  EXPECT_THROW(Compare(Num<double>(1.0), dtFloat, Str8("abc"), dtString), EConvertError);
}

// Both sides become instants first. 12:00 at +05:30 is 06:30 at +00:00, so it equals that value
// and is one minute earlier than 06:31.
TEST_F(CompareTest, OffsetTimestampsCompareTheirInstants) {
  auto stamp = [](uint16_t hour, uint16_t minute, int16_t zoneHour, int16_t zoneMinute) {
    TSQLTimeStampOffset ts{2024, 7, 1, hour, minute, 0, 0, zoneHour, zoneMinute};
    Stored s;
    s.bytes.resize(sizeof ts);
    std::memcpy(s.bytes.data(), &ts, sizeof ts);
    return s;
  };
  EXPECT_EQ(Compare(stamp(12, 0, 5, 30), dtSQLTimeStampOffset, stamp(6, 30, 0, 0), dtSQLTimeStampOffset), 0);
  EXPECT_EQ(SignOf(Compare(stamp(12, 0, 5, 30), dtSQLTimeStampOffset, stamp(6, 31, 0, 0), dtSQLTimeStampOffset)),
            -1);
}

// Without options the collation compares decoded text, so "a" sorts before "B" and é before f, and
// coOrdinal reverses both by comparing code units. coPartialKey accepts a value that starts with
// the key, and a longer key sorts above. coPartialCompare accepts the key anywhere in the value,
// and an empty key sorts above.
TEST_F(CompareTest, StringsUnderTheCollationAndOptions) {
  struct Case {
    std::string key;
    std::string value;
    TCompareOptions options;
    int expected;
  } cases[] = {
      {"abc", "ABD", 0, -1},
      {"abc", "ABD", coCaseInsensitive, -1},
      {"abc", "ABC", coCaseInsensitive, 0},
      {"a", "B", 0, -1},
      {"a", "B", coOrdinal, 1},  // byte order: 'a' after 'B'
      {"\xC3\xA9", "f", 0, -1},  // é sorts before f once the UTF-8 is decoded
      {"\xC3\xA9", "f", coOrdinal, 1},
      {"ab", "abc", coPartialKey, 0},
      {"ab", "a", coPartialKey, 1},
      {"", "abc", coPartialKey, -1},
      {"bc", "abcd", coPartialCompare, 0},
      {"bc", "acd", coPartialCompare, 1},
      {"BC", "abcd", coPartialCompare | coCaseInsensitive, 0},
      {"", "abcd", coPartialCompare, 1},
      {"abc", "abc", coOrdinal, 0},
      {"ab", "abc", coOrdinal, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + " / " + c.value + " options " + std::to_string(c.options));
    EXPECT_EQ(SignOf(Compare(Str8(c.key), dtString, Str8(c.value), dtString, c.options)), c.expected);
    std::u16string k16(c.key.begin(), c.key.end()), v16(c.value.begin(), c.value.end());
    // Widening each byte gives the same text only for ASCII, so keys holding the é lead byte are
    // skipped. The empty partial key is skipped too, because the UTF-16 form answers 0 there
    // instead of -1.
    if (c.key.find('\xC3') == std::string::npos && !(c.key.empty() && c.options == coPartialKey)) {
      EXPECT_EQ(SignOf(Compare(Str16(k16), dtWideString, Str16(v16), dtWideString, c.options)), c.expected);
    }
  }
  // An empty UTF-16 key matches every value as a partial key.
  EXPECT_EQ(Compare(Str16(u""), dtWideString, Str16(u"abc"), dtWideString, coPartialKey), 0);
  // Mixed widths: the value is converted to the key's kind.
  EXPECT_EQ(Compare(Str16(u"\u00E9t\u00E9"), dtWideString, Str8("\xC3\xA9t\xC3\xA9"), dtString), 0);
  EXPECT_EQ(Compare(Str8("\xC3\xA9t\xC3\xA9"), dtString, Str16(u"\u00E9t\u00E9"), dtWideString), 0);
}

// Trailing spaces count unless trimming is on for the field's kind. SetTrimFixedChar affects only
// comparisons flagged fixed, and SetTrimVarChar covers the rest, including partial keys and UTF-16
// values.
TEST_F(CompareTest, TrimmingFollowsTheFixedFlag) {
  Stored padded = Str8("ab  "), plain = Str8("ab");
  EXPECT_EQ(SignOf(Compare(padded, dtString, plain, dtString, 0, true)), 1);
  data.SetTrimFixedChar(true);
  EXPECT_EQ(Compare(padded, dtString, plain, dtString, 0, true), 0);
  EXPECT_EQ(SignOf(Compare(padded, dtString, plain, dtString, 0, false)), 1);
  data.SetTrimVarChar(true);
  EXPECT_EQ(Compare(padded, dtString, plain, dtString, coPartialKey, false), 0);
  EXPECT_EQ(Compare(Str16(u"ab  "), dtWideString, Str16(u"ab"), dtWideString, 0, false), 0);
}

// The field value is compared as text against the key, so "012" sorts below 12, and the full
// digits of the unsigned 64-bit maximum match it. Decimal and BCD fields read without trailing
// zeros, so 125000 ten-thousandths matches "12.5". A date field matches its day written as text. A
// GUID field matches a plain text key regardless of case even without coCaseInsensitive.
TEST_F(CompareTest, StringKeysAgainstOtherFieldsCompareText) {
  EXPECT_EQ(Compare(Str8("12"), dtString, Num<int32_t>(12), dtInt32), 0);
  EXPECT_EQ(SignOf(Compare(Str8("012"), dtString, Num<int32_t>(12), dtInt32)), -1);
  EXPECT_EQ(Compare(Str8("18446744073709551615"), dtString, Num<uint64_t>(UINT64_MAX), dtUInt64), 0);
  EXPECT_EQ(Compare(Str8("2.5"), dtString, Num<double>(2.5), dtFloat), 0);
  EXPECT_EQ(Compare(Str8("12.5"), dtString, Num<int64_t>(125000), dtBCD), 0);
  EXPECT_EQ(Compare(Str8("12.5"), dtString, Decimal("12.5"), dtFmtBCD), 0);
  EXPECT_EQ(SignOf(Compare(Str8("12.6"), dtString, Decimal("12.5"), dtFmtBCD)), 1);
  EXPECT_EQ(Compare(Str8("2024-02-29"), dtString, Num<double>(45351.0), dtDate), 0);
  EXPECT_EQ(Compare(Str8("{0123abcd-0000-0000-0000-000000000000}"), dtString,
                    Str8("{0123ABCD-0000-0000-0000-000000000000}"), dtGuid),
            0);
  EXPECT_EQ(Compare(Str8("{0123abcd-0000-0000-0000-000000000000}"), dtGuid,
                    Str8("{0123ABCD-0000-0000-0000-000000000000}"), dtGuid, coCaseInsensitive),
            0);
  EXPECT_EQ(Compare(Str16(u"12"), dtWideString, Num<int16_t>(12), dtInt16), 0);
}

TEST_F(CompareTest, HeapValuesBytesBlobsAndVariants) {
  // A nil heap reference is the empty value.
  Stored nilRef = Pointer(nullptr);
  // A nil ext-string pointer acts as the empty string, so it equals "" and sorts below "a". A
  // non-nil one is read for len bytes at the address it holds.
  EXPECT_EQ(Compare(nilRef, dtExtString, Str8(""), dtString), 0);
  EXPECT_EQ(SignOf(Compare(nilRef, dtExtString, Str8("a"), dtString)), -1);
  const char heapText[] = "abc";
  Stored ref = Pointer(heapText);
  ref.len = 3;
  EXPECT_EQ(Compare(Str8("abc"), dtString, ref, dtExtString), 0);

  // Fixed dtBytes ignore trailing zero bytes on the longer side, so 41 42 00 00 equals 41 42, but
  // a non-zero byte there makes it greater. dtVarBytes count every byte, so the shorter sorts
  // first. The partial options work on bytes as they do on text.
  EXPECT_EQ(Compare(Raw({0x41, 0x42, 0, 0}), dtBytes, Raw({0x41, 0x42}), dtBytes), 0);
  EXPECT_EQ(Compare(Raw({0x41, 0x42, 0, 1}), dtBytes, Raw({0x41, 0x42}), dtBytes), 1);
  EXPECT_EQ(Compare(Raw({0x41, 0x42}), dtVarBytes, Raw({0x41, 0x42, 0}), dtVarBytes), -1);
  EXPECT_EQ(Compare(Raw({0x42}), dtVarBytes, Raw({0x41, 0x42, 0x43}), dtVarBytes, coPartialCompare), 0);
  EXPECT_EQ(Compare(Raw({0x41, 0x42}), dtVarBytes, Raw({0x41, 0x42, 0x43}), dtVarBytes, coPartialKey), 0);
  EXPECT_EQ(Compare(Raw({0x41, 0x42}), dtVarBytes, Raw({0x41}), dtVarBytes, coPartialKey), 1);
  const uint8_t heapBytes[] = {0x41, 0x43};
  Stored byteRef = Pointer(heapBytes);
  byteRef.len = 2;
  EXPECT_EQ(Compare(Raw({0x41, 0x42}), dtVarBytes, byteRef, dtExtVarBytes), -1);

  // Memo blobs are compared by their text through the pointer in the slot, whichever side they are
  // on.
  Ref<TBlob> memo = MakeShared<TBlob>(false);
  memo->SetAsString("abc");
  EXPECT_EQ(SignOf(Compare(Pointer(memo.Get()), dtMemo, Str8("abd"), dtString)), -1);
  Ref<TBlob> wide = MakeShared<TBlob>(true);
  wide->SetAsWideString(u"abd");
  EXPECT_EQ(SignOf(Compare(Pointer(wide.Get()), dtWideMemo, Str16(u"abc"), dtWideString)), 1);
  EXPECT_EQ(Compare(Str8("abc"), dtString, Pointer(memo.Get()), dtMemo), 0);

  // Variant fields store a pointer to a heap object, so each Variant is first wrapped in one.
  auto holder = [](Variant v) {
    Ref<TVariantObject> h = MakeShared<TVariantObject>();
    h->Value = std::move(v);
    return h;
  };
  const uint8_t ab[] = {1, 2}, abc[] = {1, 2, 3};
  // Numbers compare numerically across integer, double and 64-bit kinds, so UINT64_MAX is above
  // -1. Byte arrays compare by content, and Null sorts before any value.
  struct Case {
    Variant a, b;
    int expected;
  } cases[] = {
      {Variant::FromInteger(3), Variant::FromInteger(5), -1},
      {Variant::FromInteger(5), Variant::FromDouble(4.5), 1},
      {Variant::FromUInt64(UINT64_MAX), Variant::FromInt64(-1), 1},
      {Variant::FromAnsiString("b"), Variant::FromInteger(1), 1},  // compared as text
      {Variant::FromAnsiString("abc"), Variant::FromAnsiString("abd"), -1},
      {Variant::FromBytes(ab, 2), Variant::FromBytes(abc, 3), -1},  // the shorter array first
      {Variant::FromBytes(abc, 3), Variant::FromBytes(abc, 3), 0},
      {Variant::Null(), Variant::FromBytes(ab, 2), -1},
      {Variant::FromBytes(ab, 2), Variant::Null(), 1},
      {Variant::FromBoolean(true), Variant::FromDate(1.0), 1},  // other types by type code
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    Ref<TVariantObject> a = holder(cases[i].a), b = holder(cases[i].b);
    EXPECT_EQ(SignOf(Compare(Pointer(a.Get()), dtVariant, Pointer(b.Get()), dtVariant)), cases[i].expected)
        << "case " << i;
  }
}

// The first vector's own comparison decides. [1,2] is below [1,3], a longer vector with the same
// prefix is greater, a nil pointer sorts below any vector, and two nils are equal.
TEST_F(CompareTest, VectorsCompareAsTheFirstVectorAnswers) {
  auto vector = [](std::string_view text) {
    Ref<TCRVector> v = TCRVector::Create(dtVectorFloat32, 0);
    v->SetAsString(text);
    return v;
  };
  Ref<TCRVector> a = vector("[1,2]"), b = vector("[1,3]"), c = vector("[1,2,0]"), d = vector("[1,2]");
  struct Case {
    const TCRVector* x;
    const TCRVector* y;
    int expected;
  } cases[] = {{a.Get(), b.Get(), -1}, {b.Get(), a.Get(), 1}, {a.Get(), c.Get(), -1},
               {a.Get(), d.Get(), 0},  {nullptr, a.Get(), -1}, {nullptr, nullptr, 0}};
  for (const Case& k : cases)
    EXPECT_EQ(SignOf(Compare(Pointer(k.x), dtVectorFloat32, Pointer(k.y), dtVectorFloat32)), k.expected);
  // A UTF-16 key against a vector field compares with its text, ignoring case.
  const std::string text = a->GetAsString();
  EXPECT_EQ(Compare(Str16(std::u16string(text.begin(), text.end())), dtWideString, Pointer(a.Get()), dtVectorFloat32),
            0);
  // An 8-bit text key against the same vector field raises EConvertError, unlike the UTF-16 key.
  EXPECT_THROW(Compare(Str8(text), dtString, Pointer(a.Get()), dtVectorFloat32), EConvertError);
}

// Codes with no comparison raise a plain Exception whose message ends with the numeric code:
// dtExtended gives 17. Out-of-range codes such as 40 and 300 are reported the same way, without
// the value being read. The message, including its CRLF, is matched exactly.
TEST_F(CompareTest, UnsupportedCodesRaise) {
  try {
    Compare(Num<double>(1), dtExtended, Num<double>(1), dtExtended);
    FAIL() << "no exception";
  } catch (const EConvertError&) {
    FAIL() << "wrong class";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Internal error in TData.InternalCompareFieldValuer.\r\nInvalid ValueType: 17");
  }
  for (DataType t : {dtUnknown, dtFixedChar, dtBytesByRef, dtReserved35, DataType(40), DataType(300)}) {
    try {
      Compare(Num<int64_t>(1), t, Num<int64_t>(1), t);
      ADD_FAILURE() << t;
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()),
                "Internal error in TData.InternalCompareFieldValuer.\r\nInvalid ValueType: " + std::to_string(t));
    }
  }
  // These pairs raise EConvertError rather than the internal error: both codes are valid, but the
  // values cannot be compared with each other.
  EXPECT_THROW(Compare(Str8("a"), dtString, Raw({1}), dtBytes), EConvertError);
  EXPECT_THROW(Compare(Str16(u"a"), dtWideString, Str8("{x}"), dtGuid), EConvertError);
}

// A null field sorts before any value, and two nulls are equal. Once both sides hold values the
// ordinary comparison applies, with the options passed through, so "X" equals "x" under
// coCaseInsensitive.
TEST(CompareFieldValue, NullsSortFirst) {
  // One int32 field and one ext string of size 10, which covers both inline and heap-referenced
  // values.
  SpecData data({{"I", dtInt32}, {"S", dtExtString, 10}});
  data.InitFields();
  RecordBuffer r1(data), r2(data);
  for (int32_t f : {0, 1}) {
    TFieldDesc* field = data.Field(f);
    EXPECT_EQ(data.CompareFieldValue(r1, r2, field, 0), 0);
    if (f == 0) {
      const int32_t seven = 7;
      data.PutFieldValue(field, r2, &seven, 0, false, false);
    } else {
      data.PutFieldValue(field, r2, "x", 1, false, false);
    }
    EXPECT_EQ(data.CompareFieldValue(r1, r2, field, 0), -1);
    EXPECT_EQ(data.CompareFieldValue(r2, r1, field, 0), 1);
    EXPECT_EQ(data.CompareFieldValue(r2, r2, field, 0), 0);
  }
  const int32_t five = 5;
  data.PutFieldValue(data.Field(0), r1, &five, 0, false, false);
  EXPECT_EQ(data.CompareFieldValue(r1, r2, data.Field(0), 0), -1);
  data.PutFieldValue(data.Field(1), r1, "X", 1, false, false);
  EXPECT_EQ(data.CompareFieldValue(r1, r2, data.Field(1), coCaseInsensitive), 0);
}

// The column descriptor's first value picks the sort options: 1 gives case-insensitive, 2 gives
// ordinal, and other values such as 0 or 7 give none.
TEST(CompareFieldValue, SortOptionsFromTheColumn) {
  SpecData data;
  EXPECT_EQ(data.GetSortCompareOptions({1}), coCaseInsensitive);
  EXPECT_EQ(data.GetSortCompareOptions({2}), coOrdinal);
  EXPECT_EQ(data.GetSortCompareOptions({0}), 0);
  EXPECT_EQ(data.GetSortCompareOptions({7}), 0);
}

}  // namespace
}  // namespace zbx::test
