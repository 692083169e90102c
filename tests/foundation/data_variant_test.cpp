// Field values read and written as variants.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "data_fixture.h"
#include "foundation/bcd_variant.h"
#include "foundation/blob.h"
#include "foundation/byte_order.h"
#include "foundation/errors.h"
#include "foundation/sql_timestamp.h"
#include "foundation/variant.h"
#include "foundation/variant_convert.h"

namespace zbx::test {
namespace {

class MarkingDataBase : public SpecDataBase {
public:
  using SpecDataBase::SpecDataBase;
  int marks = 0;
  // Counts only SetFieldMarked calls that pass true.
  void SetFieldMarked(TFieldDesc*, uint8_t*, bool value) override { marks += value ? 1 : 0; }
};
using MarkingData = TDataInstance<MarkingDataBase>;

std::vector<uint8_t> ArrayBytes(const Variant& v) {
  // Byte fields come back as variant arrays of bytes; this copies their elements out.
  EXPECT_EQ(v.Type(), varArray | varByte);
  const VarArray* a = v.Array();
  return std::vector<uint8_t>(a->Data(), a->Data() + a->ElementCount());
}

// Writes `in` into a fresh record and reads the field back.
Variant RoundTrip(TData& data, int32_t field, const Variant& in, bool isDatabaseValue = false) {
  // A fresh record per call makes every case start from a null field.
  RecordBuffer rec(data);
  data.PutFieldAsVariant(data.Fields->Items(field), rec, in, isDatabaseValue);
  Variant out;
  data.GetFieldAsVariant(data.Fields->Items(field), rec, out, false);
  return out;
}

TEST(FieldVariants, EveryDataTypeRoundTrips) {
  SpecData data({{"S", dtString, 5},     {"ES", dtExtString, 10}, {"W", dtWideString, 3}, {"EW", dtExtWideString, 9},
                 {"I8", dtInt8},         {"U8", dtUInt8},         {"I16", dtInt16},       {"U16", dtUInt16},
                 {"I32", dtInt32},       {"U32", dtUInt32},       {"I64", dtInt64},       {"U64", dtUInt64},
                 {"SG", dtSingle},       {"F", dtFloat, 0, 2},    {"C", dtCurrency},      {"X", dtExtended},
                 {"BCD", dtBCD},         {"D", dtDate},           {"T", dtTime},          {"DT", dtDateTime},
                 {"B", dtBool},          {"BY", dtBytes, 4},      {"VB", dtVarBytes, 4},  {"EVB", dtExtVarBytes, 9},
                 {"BL", dtBlob},         {"M", dtMemo},           {"WM", dtWideMemo},     {"V", dtVariant},
                 {"G", dtGuid, 38}});
  data.InitFields();
  const uint8_t three[] = {1, 2, 3};
  // Each case gives the field, the input, the variant type expected back and a check on the value.
  // Strings are cut to the field size ("abcdefgh" to "abcde", "wxyz" to "wxy"), and 42 written to
  // a string field reads as "42". The double 2.5 reads back from the int32 field as 2. Currency
  // 1.5 holds 15000 units. The date and time fields keep the whole part (1.0) and the fraction
  // (0.75) of 1.75. Booleans accept "False" and any nonzero integer. An empty GUID reads back as
  // all zero digits.
  struct Case {
    int32_t field;
    Variant in;
    VarType type;
    std::function<void(const Variant&)> check;
  } cases[] = {
      {0, Variant::FromAnsiString("abcdefgh"), varString, [](const Variant& v) { EXPECT_EQ(v.AnsiText(), "abcde"); }},
      {1, Variant::FromInteger(42), varString, [](const Variant& v) { EXPECT_EQ(v.AnsiText(), "42"); }},
      {2, Variant::FromUnicodeString(u"wxyz"), varUString, [](const Variant& v) { EXPECT_EQ(v.WideText(), u"wxy"); }},
      {3, Variant::FromAnsiString("\xC3\xA9t\xC3\xA9"), varUString,
       [](const Variant& v) { EXPECT_EQ(v.WideText(), u"\u00E9t\u00E9"); }},
      {4, Variant::FromInteger(-5), varShortInt, [](const Variant& v) { EXPECT_EQ(v.AsShortInt(), -5); }},
      {5, Variant::FromAnsiString("200"), varByte, [](const Variant& v) { EXPECT_EQ(v.AsByte(), 200); }},
      {6, Variant::FromAnsiString("1234"), varSmallint, [](const Variant& v) { EXPECT_EQ(v.AsSmallint(), 1234); }},
      {7, Variant::FromInteger(65535), varWord, [](const Variant& v) { EXPECT_EQ(v.AsWord(), 65535); }},
      {8, Variant::FromDouble(2.5), varInteger, [](const Variant& v) { EXPECT_EQ(v.AsInteger(), 2); }},
      {9, Variant::FromInt64(4000000000LL), varLongWord,
       [](const Variant& v) { EXPECT_EQ(v.AsLongWord(), 4000000000u); }},
      {10, Variant::FromInt64(5000000000LL), varInt64, [](const Variant& v) { EXPECT_EQ(v.AsInt64(), 5000000000LL); }},
      {11, Variant::FromUInt64(UINT64_MAX), varUInt64, [](const Variant& v) { EXPECT_EQ(v.AsUInt64(), UINT64_MAX); }},
      {12, Variant::FromDouble(1.5), varSingle, [](const Variant& v) { EXPECT_EQ(v.AsSingle(), 1.5f); }},
      {13, Variant::FromDouble(1.234), varDouble, [](const Variant& v) { EXPECT_DOUBLE_EQ(v.AsDouble(), 1.23); }},
      {13, Variant::FromInteger(7), varDouble, [](const Variant& v) { EXPECT_EQ(v.AsDouble(), 7); }},
      {13, Variant::FromAnsiString("-1.236"), varDouble,
       [](const Variant& v) { EXPECT_DOUBLE_EQ(v.AsDouble(), -1.24); }},
      {14, Variant::FromDouble(3.25), varDouble, [](const Variant& v) { EXPECT_EQ(v.AsDouble(), 3.25); }},
      {15, Variant::FromSingle(0.5f), varDouble, [](const Variant& v) { EXPECT_EQ(v.AsDouble(), 0.5); }},
      {16, Variant::FromDouble(1.5), varCurrency, [](const Variant& v) { EXPECT_EQ(v.AsCurrency().units, 15000); }},
      {17, Variant::FromDate(1.75), varDate, [](const Variant& v) { EXPECT_EQ(v.AsDouble(), 1.0); }},
      {18, Variant::FromDate(1.75), varDate, [](const Variant& v) { EXPECT_EQ(v.AsDouble(), 0.75); }},
      {19, Variant::FromDate(0.5 + 0.4 / 86400000), varDate, [](const Variant& v) { EXPECT_EQ(v.AsDouble(), 0.5); }},
      {20, Variant::FromBoolean(true), varBoolean, [](const Variant& v) { EXPECT_NE(v.AsBooleanWord(), 0); }},
      {20, Variant::FromAnsiString("False"), varBoolean, [](const Variant& v) { EXPECT_EQ(v.AsBooleanWord(), 0); }},
      {20, Variant::FromInteger(2), varBoolean, [](const Variant& v) { EXPECT_NE(v.AsBooleanWord(), 0); }},
      {21, Variant::FromBytes(three, 3), varArray | varByte,
       [](const Variant& v) { EXPECT_EQ(ArrayBytes(v), std::vector<uint8_t>({1, 2, 3})); }},
      {22, Variant::FromBytes(three, 0), varArray | varByte,
       [](const Variant& v) { EXPECT_TRUE(ArrayBytes(v).empty()); }},
      {23, Variant::FromBytes(three, 3), varArray | varByte,
       [](const Variant& v) { EXPECT_EQ(ArrayBytes(v), std::vector<uint8_t>({1, 2, 3})); }},
      {24, Variant::FromAnsiString("blob"), varArray | varByte,
       [](const Variant& v) { EXPECT_EQ(ArrayBytes(v), std::vector<uint8_t>({'b', 'l', 'o', 'b'})); }},
      {25, Variant::FromAnsiString("memo"), varString, [](const Variant& v) { EXPECT_EQ(v.AnsiText(), "memo"); }},
      {26, Variant::FromUnicodeString(u"wide"), varUString, [](const Variant& v) { EXPECT_EQ(v.WideText(), u"wide"); }},
      {27, Variant::FromInteger(42), varInteger, [](const Variant& v) { EXPECT_EQ(v.AsInteger(), 42); }},
      {28, Variant::FromAnsiString("{01234567-89AB-CDEF-0123-456789ABCDEF}"), varString,
       [](const Variant& v) { EXPECT_EQ(v.AnsiText(), "{01234567-89AB-CDEF-0123-456789ABCDEF}"); }},
      {28, Variant::FromAnsiString(""), varString,
       [](const Variant& v) { EXPECT_EQ(v.AnsiText(), "{00000000-0000-0000-0000-000000000000}"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(data.Field(c.field)->Name);
    Variant out = RoundTrip(data, c.field, c.in);
    // The type is asserted before the check runs, since the checks call type-specific accessors.
    ASSERT_EQ(out.Type(), c.type);
    c.check(out);
  }
  // A database value is stored as it comes.
  Variant raw = RoundTrip(data, 13, Variant::FromDouble(1.234), true);
  EXPECT_EQ(raw.AsDouble(), 1.234);
}

TEST(FieldVariants, TimestampsKeepTheirFields) {
  SpecData data({{"TS", dtSQLTimeStamp}, {"TO", dtSQLTimeStampOffset}});
  data.InitFields();
  const TSQLTimeStamp ts{2024, 2, 29, 10, 30, 15, 45};
  for (int32_t f : {0, 1}) {
    // Both timestamp types return a SQL timestamp variant whose fields compare equal to the input.
    Variant out = RoundTrip(data, f, VarSQLTimeStampCreate(ts));
    ASSERT_EQ(out.Type(), VarSQLTimeStamp());
    const TSQLTimeStamp back = VarToSQLTimeStamp(out);
    EXPECT_EQ(CompareSQLTimeStamps(back, ts), 0);
  }
}

TEST(FieldVariants, DecimalsTravelAsDecimalVariants) {
  SpecData data({{"D", dtFmtBCD}});
  data.InitFields();
  struct Case {
    Variant in;
    std::string text;
  } cases[] = {{Variant::FromAnsiString("-12.5"), "-12.5"},
               {Variant::FromDouble(1.25), "1.25"},
               {Variant::FromInteger(7), "7"},
               {VarFMTBcdCreate(VarToBcd(Variant::FromAnsiString("0.05"))), "0.05"}};
  // Text, double, integer and existing decimal inputs all come back as decimal variants whose text
  // matches the expected digits.
  for (const Case& c : cases) {
    Variant out = RoundTrip(data, 0, c.in);
    ASSERT_EQ(out.Type(), VarFMTBcd());
    EXPECT_EQ(VarToAnsiText(out), c.text);
    EXPECT_EQ(CompareBcd(VarToBcd(out), VarToBcd(Variant::FromAnsiString(c.text))), 0);
  }
  RecordBuffer rec(data);
  // Text that does not parse as a number raises EConvertError, and the field stays null.
  EXPECT_THROW(data.PutFieldAsVariant(data.Field(0), rec, Variant::FromAnsiString("1,2,3"), false), EConvertError);
  EXPECT_TRUE(data.GetNull(data.Field(0), rec));
}

TEST(FieldVariants, RefusedValuesRaiseTheirErrors) {
  SpecData data({{"I16", dtInt16},
                 {"I64", dtInt64},
                 {"B", dtBool},
                 {"VB", dtVarBytes, 4},
                 {"R", dtReserved35},
                 {"U32", dtUInt32},
                 {"U64", dtUInt64},
                 {"I8", dtInt8},
                 {"FC", dtFixedChar, 5},
                 {"SG", dtSingle},
                 {"BCD", dtBCD}});
  data.InitFields();
  const uint8_t five[] = {1, 2, 3, 4, 5};
  struct Case {
    int32_t field;
    Variant in;
    // kind tells which exception class each case must raise.
    std::string message;  // empty: only the class is checked
    int kind;             // 0 conversion, 1 overflow, 2 assertion
  } cases[] = {
      {0, Variant::FromAnsiString("abc"), "\"abc\" is an invalid integer", 0},
      {0, Variant::FromAnsiString("70000"), "", 1},  // refused rather than wrapped to 4464
      {0, Variant::FromInteger(-32769), "", 1},
      {1, Variant::FromAnsiString("5000000000"), "\"5000000000\" is an invalid integer", 0},
      {2, Variant::FromAnsiString("yes"), "\"yes\" is not a valid boolean.", 0},
      {2, Variant::FromInteger(65536), "", 1},  // would read back as false
      {3, Variant::FromBytes(five, 5), "Invalid data size", 2},
      {3, Variant::FromAnsiString("ab"), "Invalid VType", 2},
      {4, Variant::FromInteger(1), "Cannot convert type", 0},
      {5, Variant::FromInteger(-1), "", 1},
      {5, Variant::FromInt64(4294967296LL), "", 1},
      {6, Variant::FromInteger(-1), "", 1},
      {7, Variant::FromInteger(128), "", 1},
      {0, Variant::FromDate(1.0), "Cannot convert type", 0},
      {8, Variant::FromAnsiString("abc"), "Cannot convert type", 0},
      // Beyond the single range: refused rather than stored as an infinity.
      {9, Variant::FromDouble(1e39), "", 1},
      {9, Variant::FromDouble(-1e39), "", 1},
      {9, Variant::FromAnsiString("1e39"), "", 1},
      {10, Variant::FromAnsiString("922337203685477.5808"), "", 1},
      {10, Variant::FromAnsiString("-922337203685477.58085"), "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(data.Field(c.field)->Name + " " + c.message);
    RecordBuffer rec(data);
    try {
      data.PutFieldAsVariant(data.Field(c.field), rec, c.in, false);
      ADD_FAILURE() << "no exception";
    } catch (const EConvertError& e) {
      EXPECT_EQ(c.kind, 0);
      if (!c.message.empty()) {
        EXPECT_EQ(std::string(e.what()), c.message);
      }
    } catch (const EVariantOverflowError&) {
      EXPECT_EQ(c.kind, 1);
    } catch (const EAssertionFailed& e) {
      EXPECT_EQ(c.kind, 2);
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    // A failed write leaves the field null.
    EXPECT_TRUE(data.GetNull(data.Field(c.field), rec));
  }

  RecordBuffer rec(data);
  for (int32_t f : {4, 8}) {
    // Clearing field f's indicator at DataSize + f makes the read look at the value. For the
    // dtReserved35 and dtFixedChar fields that raises EConvertError naming the numeric data type.
    rec.get()[data.DataSize + f] = 0;  // not null: the value must be read
    Variant out;
    try {
      data.GetFieldAsVariant(data.Field(f), rec, out, false);
      ADD_FAILURE() << "no exception";
    } catch (const EConvertError& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot convert type " + std::to_string(data.Field(f)->GetDataType()));
    }
  }
}

TEST(FieldVariants, SinglesUpToTheLargestFinite) {
  SpecData data({{"SG", dtSingle}});
  data.InitFields();
  const float largest = std::numeric_limits<float>::max();
  // 3.4028235e38 is the largest float written to nine significant digits. Both its double and its
  // text form are accepted and read back as exactly the largest finite float.
  EXPECT_EQ(RoundTrip(data, 0, Variant::FromDouble(3.4028235e38)).AsSingle(), largest);
  EXPECT_EQ(RoundTrip(data, 0, Variant::FromAnsiString("-3.4028235e38")).AsSingle(), -largest);
}

// Money text is read and written digit by digit, so a stored amount round-trips through its text.
TEST(FieldVariants, MoneyRoundTripsThroughItsText) {
  // The dtBCD field reads back as currency, in units of one ten-thousandth.
  SpecData data({{"BCD", dtBCD}});
  data.InitFields();
  struct Case {
    const char* in;
    int64_t units;
    const char* out;
  } cases[] = {
      {"123456789012345.6789", 1234567890123456789, "123456789012345.6789"},
      {"922337203685477.5807", INT64_MAX, "922337203685477.5807"},
      {"-922337203685477.5808", INT64_MIN, "-922337203685477.5808"},
      {"0.00015", 2, "0.0002"},  // half away from zero at the fifth decimal
      {"-0.00005", -1, "-0.0001"},
      {"0.000049999999", 0, "0"},
      {"12.5e2", 12500000, "1250"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    const Variant out = RoundTrip(data, 0, Variant::FromAnsiString(c.in));
    ASSERT_EQ(out.Type(), varCurrency);
    EXPECT_EQ(out.AsCurrency().units, c.units);
    EXPECT_EQ(VarToAnsiText(out), c.out);
    // Writing the read-back text again must give the same units.
    EXPECT_EQ(RoundTrip(data, 0, Variant::FromAnsiString(VarToAnsiText(out))).AsCurrency().units, c.units);
  }
}

TEST(FieldVariants, EmptyOrNullSetsNullAndMarks) {
  MarkingData data({{"I", dtInt32}, {"S", dtExtString, 10}});
  data.InitFields();
  RecordBuffer rec(data);
  // Each PutFieldAsVariant marks the field once: one mark for a real value here.
  data.PutFieldAsVariant(data.Field(0), rec, Variant::FromInteger(1), false);
  EXPECT_FALSE(data.GetNull(data.Field(0), rec));
  EXPECT_EQ(data.marks, 1);
  // An empty Variant is treated like Null: it sets the field null, and the write still marks it.
  data.PutFieldAsVariant(data.Field(0), rec, Variant(), false);
  EXPECT_TRUE(data.GetNull(data.Field(0), rec));
  EXPECT_EQ(data.marks, 2);
  data.PutFieldAsVariant(data.Field(1), rec, Variant::Null(), false);
  EXPECT_EQ(data.marks, 3);
  Variant out = Variant::FromInteger(9);
  // A null field replaces whatever out held with a null variant.
  data.GetFieldAsVariant(data.Field(0), rec, out, false);
  EXPECT_TRUE(out.IsNull());
  data.GetMappedFieldAsVariant(data.Field(1), rec, out, false, true);
  EXPECT_TRUE(out.IsNull());
  // The record's own heap slot is read as a heap value even when heap types are mapped.
  data.PutFieldAsVariant(data.Field(1), rec, Variant::FromAnsiString("heap"), false);
  data.GetMappedFieldAsVariant(data.Field(1), rec, out, false, true);
  EXPECT_EQ(out.AnsiText(), "heap");
}

TEST(FieldVariants, BlobsReadTheirRollbackWhenAsked) {
  SpecData data({{"M", dtMemo}});
  data.InitFields();
  RecordBuffer rec(data);
  TFieldDesc* m = data.Field(0);
  // "old" is committed into the memo blob, then "new" is written over it uncommitted.
  data.PutFieldAsVariant(m, rec, Variant::FromAnsiString("old"), false);
  data.GetBlob(m, rec)->Commit();
  data.PutFieldAsVariant(m, rec, Variant::FromAnsiString("new"), false);
  Variant current, previous;
  data.GetFieldAsVariant(m, rec, current, false);
  // Passing true reads the rollback copy, "old", and RollbackShown stays false afterwards.
  data.GetFieldAsVariant(m, rec, previous, true);
  EXPECT_EQ(current.AnsiText(), "new");
  EXPECT_EQ(previous.AnsiText(), "old");
  EXPECT_FALSE(data.GetBlob(m, rec)->RollbackShown());
  // CancelRecord drops the uncommitted "new", so the current value is "old" again.
  data.CancelRecord(rec);
  data.GetFieldAsVariant(m, rec, current, false);
  EXPECT_EQ(current.AnsiText(), "old");
}

}  // namespace
}  // namespace zbx::test
