// Field values of the base letters: NULL tests, reading, writing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "dbf/dbf_table_image.h"
#include "error_message.h"
#include "foundation/date_time_encoding.h"
#include "foundation/date_time_text.h"
#include "foundation/errors.h"
#include "temp_folder.h"

namespace zbx {
namespace {

using namespace zbx::testing;

// One field and a record per stored text, opened with the options.
class OneField {
public:
  OneField(FieldSpec field, const std::vector<std::string>& stored, TDBFTableOptions options = {}) {
    DbfImage image(0x03, {field});
    for (const std::string& s : stored) image.Record(s);
    path_ = folder_.Write("t.dbf", image.Bytes());
    table_ = OpenTable(folder_.Path(), "t.dbf", dfdBaseIII, options);
    table_->Reopen(true, false);
  }
  TDBFDBase& Table() { return *table_; }
  TDBFDBase& At(int32_t recNo) {
    table_->SetRecNo(recNo);
    EXPECT_TRUE(table_->ReadRecord());
    return *table_;
  }
  // "NULL", or the value's text.
  std::string Read(int32_t recNo) {
    TDBFDBase& t = At(recNo);
    if (t.IsFieldNull(0)) return "NULL";
    TDBFFieldValue value;
    t.ReadFieldValue(0, value);
    switch (value.Kind) {
      case TDBFValueKind::Unassigned: return "unassigned";
      case TDBFValueKind::Null: return "NULL";
      case TDBFValueKind::Integer: return "int " + std::to_string(value.Integer);
      case TDBFValueKind::Float: {
        std::ostringstream out;
        out << "float " << value.Float;
        return out.str();
      }
      case TDBFValueKind::Date: return "date " + std::to_string(value.Float);
      case TDBFValueKind::Boolean: return value.Integer ? "true" : "false";
      case TDBFValueKind::Text: return "'" + std::string(value.Text) + "'";
      case TDBFValueKind::LargeInteger: {
        std::ostringstream out;
        out << "large " << value.Text << " ~" << value.Float;
        return out.str();
      }
      default: return "other";
    }
  }
  // The field's bytes after writing `value` into record 0.
  std::string Write(TVirtualValue value) {
    TDBFDBase& t = At(0);
    t.WriteFieldValue(0, value, false);
    std::span<const uint8_t> bytes = t.FieldBytes(0);
    return std::string(bytes.begin(), bytes.end());
  }
  const std::string& Path() const { return path_; }

private:
  TempFolder folder_;
  std::string path_;
  std::unique_ptr<TDBFDBase> table_;
};

TDBFTableOptions IgnoringData() {
  TDBFTableOptions options;
  options.IgnoreDataErrors = true;
  return options;
}

const std::string kInvalidDate = "Invalid data for the field \"F\".\r\n";

TEST(DBFFieldValues, Numbers) {
  OneField n5({"F", 'N', 5}, {"   42", "  out", "OUT  ", "     ", "-17  ", "   42"});
  EXPECT_EQ(n5.Read(0), "int 42");
  EXPECT_EQ(n5.Read(1), "int 0");
  EXPECT_EQ(n5.Read(3), "NULL");
  EXPECT_EQ(n5.Read(5), "int 42");
  // Each value by its own bytes: a left-aligned one changes nothing for the others.
  EXPECT_EQ(n5.Read(2), "int 0");
  EXPECT_EQ(n5.Read(5), "int 42");
  EXPECT_EQ(n5.Read(4), "int -17");
  EXPECT_EQ(n5.Read(3), "NULL");

  OneField n51({"F", 'N', 5, 1}, {"  1,5", "  0.5", "  1e2", "1.2.3", " 1,5,"});
  EXPECT_EQ(n51.Read(0), "float 1.5");
  EXPECT_EQ(n51.Read(1), "float 0.5");
  EXPECT_EQ(n51.Read(2), "float 100");
  EXPECT_EQ(MessageOf([&] { n51.Read(3); }), kInvalidDate + n51.Path());
  EXPECT_EQ(MessageOf([&] { n51.Read(4); }), kInvalidDate + n51.Path());
  // Bytes that are no decimal number (no radix prefix either) are damaged: tolerated, they read
  // NULL, never a number they do not hold. So is a NUL byte beside the digits (read as padding,
  // it let ' 1.5\0' read 1.5, where dbfread refuses it).
  using namespace std::string_literals;
  const std::vector<std::string> damaged{"1.2.3", " 0x10", "  $10", "  x10", "1 2  ",
                                         " 1.5\0"s, "\0 1.5"s, "1\0.5 "s, "\0\0\0\0\0"s};
  OneField strict({"F", 'N', 5, 1}, damaged);
  OneField ignoring({"F", 'N', 5, 1}, damaged, IgnoringData());
  for (int32_t i = 0; i < static_cast<int32_t>(damaged.size()); ++i) {
    EXPECT_EQ(MessageOf([&] { strict.Read(i); }), kInvalidDate + strict.Path()) << damaged[i];
    EXPECT_EQ(ignoring.Read(i), "NULL") << damaged[i];
  }
}

// Decimal texts read as the double nearest to them (as strtod reads them), the sign of a zero kept,
// whatever their form: leading zeros, a "+", trailing zeros, up to 15 digits and beyond; in a field
// without decimals a text with a point that holds a whole number reads as that integer.
TEST(DBFFieldValues, DecimalTextsReadAsTheNearestDouble) {
  const std::vector<std::string> texts{"0.3",   "-0.00", "0005.25", "5.10",   "+3.25",     "-123.4567",
                                       "0.1",   "1.15",  "-9.995",  "8.7654", "123456789012.5",
                                       "999999999999999",  "99999999999.9999",   "9999999999999999",
                                       "0.000000000000001", "2251799813685248.1", "1,5",  "-0"};
  std::vector<std::string> stored;
  for (const std::string& text : texts) stored.push_back(std::string(20 - text.size(), ' ') + text);
  OneField n204({"F", 'N', 20, 4}, stored);
  for (int32_t i = 0; i < static_cast<int32_t>(texts.size()); ++i) {
    std::string point = texts[static_cast<size_t>(i)];
    std::replace(point.begin(), point.end(), ',', '.');
    const double expected = std::strtod(point.c_str(), nullptr);
    n204.At(i);
    TDBFFieldValue value;
    n204.Table().ReadFieldValue(0, value);
    ASSERT_EQ(value.Kind, TDBFValueKind::Float) << texts[static_cast<size_t>(i)];
    EXPECT_EQ(std::memcmp(&value.Float, &expected, sizeof expected), 0)
        << texts[static_cast<size_t>(i)] << ": " << value.Float << " for " << expected;
  }
  OneField n200({"F", 'N', 20}, {"                 2.0", "                -0.0", "                 2.5",
                                  "     -00000000000017", "      99999999999999"});
  EXPECT_EQ(n200.Read(0), "int 2");
  EXPECT_EQ(n200.Read(1), "int 0");
  EXPECT_EQ(n200.Read(2), "float 2.5");
  EXPECT_EQ(n200.Read(3), "int -17");
  EXPECT_EQ(n200.Read(4), "int 99999999999999");
}

// Whole numbers keep every digit, both ways, beyond 64 bits too (never wrapped): those read as
// their digits beside the double SQLite compares them as.
TEST(DBFFieldValues, WholeNumbersKeepEveryDigit) {
  OneField n20({"F", 'N', 20}, {"   12345678901234567", "-9223372036854775808", " 9223372036854775808",
                                "99999999999999999999", "-9223372036854775809", "1234567890123456789x"});
  EXPECT_EQ(n20.Read(0), "int 12345678901234567");
  EXPECT_EQ(n20.Read(1), "int -9223372036854775808");
  EXPECT_EQ(n20.Read(2), "large 9223372036854775808 ~9.22337e+18");
  EXPECT_EQ(n20.Read(3), "large 99999999999999999999 ~1e+20");
  EXPECT_EQ(n20.Read(4), "large -9223372036854775809 ~-9.22337e+18");
  EXPECT_EQ(MessageOf([&] { n20.Read(5); }), kInvalidDate + n20.Path());
  EXPECT_EQ(n20.Write(IntValue(12345678901234567)), "   12345678901234567");
  EXPECT_EQ(n20.Write(TextValue(" 12345678901234567 ")), "   12345678901234567");
  EXPECT_EQ(n20.Write(FloatValue(12345678.0)), "            12345678");
  EXPECT_EQ(n20.Write(TextValue("-9223372036854775809")), "-9223372036854775809");
  EXPECT_EQ(n20.Write(TextValue("99999999999999999999")), "99999999999999999999");
  EXPECT_EQ(n20.Write(TextValue("+18446744073709551616")), "18446744073709551616");
  EXPECT_EQ(MessageOf([&] { n20.Write(TextValue("100000000000000000000")); }).rfind("Value 100000000000000000000 does not fit", 0), 0u);
  OneField ignoring({"F", 'N', 20}, {"1234567890123456789x"}, IgnoringData());
  EXPECT_EQ(ignoring.Read(0), "NULL");
}

TEST(DBFFieldValues, WritingNumbers) {
  OneField n82({"F", 'N', 8, 2}, {"        "});
  // Fixed notation with the field's decimals, rounded half away from zero.
  EXPECT_EQ(n82.Write(FloatValue(12.50)), "   12.50");
  EXPECT_EQ(n82.Write(TextValue("-0.25")), "   -0.25");
  EXPECT_EQ(n82.Write(TextValue("0.125")), "    0.13");
  EXPECT_EQ(n82.Write(FloatValue(-0.125)), "   -0.13");
  EXPECT_EQ(n82.Write(FloatValue(99999.994)), "99999.99");
  EXPECT_EQ(n82.Write(NullValue()), "        ");
  OneField n52({"F", 'N', 5, 2}, {"     "});
  EXPECT_EQ(n52.Write(FloatValue(1.23456)), " 1.23");
  // No text of the width holds the number: refused rather than cut or written in E form.
  for (double tooWide : {123456.789, 99.995, -10.0, 1e300})
    EXPECT_EQ(MessageOf([&] { n52.Write(FloatValue(tooWide)); }).rfind("Value ", 0), 0u) << tooWide;
  OneField n2({"F", 'N', 2}, {"  "});
  EXPECT_EQ(MessageOf([&] { n2.Write(FloatValue(-5.5e200)); }),
            "Value -5.5E200 does not fit the field \"F\" (N 2,0).\r\n" + n2.Path());
  // Written right-aligned, also over a value another program left-aligned.
  OneField left({"F", 'N', 5}, {"42   "});
  EXPECT_EQ(left.Read(0), "int 42");
  EXPECT_EQ(left.Write(IntValue(7)), "    7");
}

TEST(DBFFieldValues, Characters) {
  OneField c10({"F", 'C', 10}, {"          ", "a         ", "ab\x01\t      "});
  EXPECT_EQ(c10.Read(0), "NULL");
  EXPECT_EQ(c10.Read(1), "'a'");
  EXPECT_EQ(c10.Read(2), "'ab'");
  EXPECT_EQ(c10.Write(TextValue("xyz")), "xyz       ");
  EXPECT_EQ(c10.Write(TextValue("0123456789AB")), "0123456789");
  EXPECT_EQ(c10.Write(NullValue()), "          ");
  // A number for a character field is a value the field refuses (the DB-API's DataError).
  EXPECT_EQ(MessageOf<EDataValueError>([&] { c10.Write(IntValue(1)); }),
            "Field \"F\" of record 1 (type C) cannot hold the value 1.\r\n" + c10.Path());
  EXPECT_EQ(MessageOf<EDataValueError>([&] { c10.Write(FloatValue(1.5)); }),
            "Field \"F\" of record 1 (type C) cannot hold the value 1.5.\r\n" + c10.Path());
}

TEST(DBFFieldValues, Dates) {
  double day;
  ASSERT_TRUE(TryEncodeDateDays(2024, 2, 29, day));
  OneField d({"F", 'D', 8}, {"20240229", "20240230", "2024AB01", "        ", "00000101", "2024 2 9", "00000000"});
  EXPECT_EQ(d.Read(0), "date " + std::to_string(day));
  EXPECT_EQ(MessageOf([&] { d.Read(1); }), kInvalidDate + d.Path());  // no February 30
  EXPECT_EQ(MessageOf([&] { d.Read(2); }), kInvalidDate + d.Path());
  EXPECT_EQ(d.Read(3), "NULL");
  EXPECT_EQ(MessageOf([&] { d.Read(4); }), kInvalidDate + d.Path());
  EXPECT_EQ(d.Read(5), "date " + std::to_string(day - 20));
  // Eight zeros are the empty date as other programs write it: NULL, as a blank date.
  EXPECT_EQ(d.Read(6), "NULL");
  EXPECT_TRUE(d.At(6).IsFieldNull(0));
  // Each part is decimal digits: a radix prefix or a sign makes no number of it ("x2" is no 2,
  // "$7E8" no 2024).
  const std::vector<std::string> damaged{"2024AB01", "20240230", "2024x229", "$7E80229", "2024+2+9", "0000    "};
  OneField strict({"F", 'D', 8}, damaged);
  OneField ignoring({"F", 'D', 8}, damaged, IgnoringData());
  for (int32_t i = 0; i < static_cast<int32_t>(damaged.size()); ++i) {
    EXPECT_EQ(MessageOf([&] { strict.Read(i); }), kInvalidDate + strict.Path()) << damaged[i];
    EXPECT_EQ(ignoring.Read(i), "NULL") << damaged[i];  // never day 0
  }

  EXPECT_EQ(d.Write(TextValue("2024-01-31")), "20240131");
  EXPECT_EQ(d.Write(TextValue("2024-01-31 10:20:30")), "20240131");
  TVirtualValue date = FloatValue(day);
  date.Value = Variant::FromDate(day + 0.5);
  EXPECT_EQ(d.Write(date), "20240229");
  EXPECT_EQ(d.Write(NullValue()), "        ");
  for (const char* bad : {"hello", "2024-02-30", "2024-1-5", "20240131x"})
    EXPECT_EQ(MessageOf([&] { d.Write(TextValue(bad)); }), kInvalidDate + d.Path()) << bad;
}

// The texts values are bound in ("yyyy-mm-dd", then " hh:mm:ss" or "Thh:mm:ss", then a fraction)
// read as the general reader of date texts reads them, invalid days and times refused alike.
TEST(DBFFieldValues, BoundDateTimeTextsReadAsTheGeneralReader) {
  OneField d({"F", 'D', 8}, {});
  DateTimeTextSettings iso;
  iso.DateSeparator = "-";
  iso.TimeSeparator = ":";
  iso.ShortDateFormat = "yyyy-mm-dd";
  iso.DecimalSeparator = ".";
  const std::vector<std::string> texts{
      "2024-02-29", "2024-02-29 23:59:59", "2024-02-29T23:59:59", "2024-02-29 10:20:30.5", "2024-02-29 10:20:30.25",
      "2024-02-29 10:20:30.123456", "2024-02-29 10:20:30.1239", "2024-02-29 10:20:30.000001", "0001-01-01 00:00:00",
      "9999-12-31 23:59:59.999", "1899-12-30 12:00:00", "1600-03-01 06:07:08.9", "2024-02-30", "2023-02-29 00:00:00",
      "2024-13-01", "2024-00-10", "2024-01-00", "0000-01-01", "2024-01-01 24:00:00", "2024-01-01 23:60:00",
      "2024-01-01 23:59:60", "2024-01-01 10:20:30.", "2024-01-01 10:20:30.5x", "2024-01-01x10:20:30",
      "2024-01-01 10:20", "2024-01-01 1:2:3", "2024/01/01", "20240101"};
  for (const std::string& text : texts) {
    std::string general = text;
    if (general.size() > 10 && general[10] == 'T') general[10] = ' ';
    DateTimeParts parts;
    const bool read = TryTextToDateTimeParts(general, iso, parts) &&
                      std::count(general.begin(), general.begin() + std::min<size_t>(general.find(' '), general.size()),
                                 '-') == 2;
    if (!read) {
      EXPECT_EQ(MessageOf([&] { d.Table().ParseDateTime(text, 0); }), kInvalidDate + d.Path()) << text;
      continue;
    }
    EXPECT_EQ(d.Table().ParseDateTime(text, 0), DateTimePartsToValue(parts)) << text;
  }
}

TEST(DBFFieldValues, Logicals) {
  // '?' is dBase's "not yet set", NULL as dbfread and the dbf package read it; lower-case letters
  // read as the upper-case ones; any other byte is damage.
  OneField l({"F", 'L', 1}, {"Y", "T", "?", "y", " ", "N", "X"});
  EXPECT_EQ(l.Write(TextValue("true")), "T");  // never read: T/F
  EXPECT_EQ(l.Read(0), "true");
  EXPECT_EQ(l.Read(1), "true");
  EXPECT_EQ(l.Read(5), "false");
  EXPECT_EQ(l.Write(IntValue(1)), "Y");  // first seen as Y: Y/N from then on
  EXPECT_EQ(l.Write(IntValue(0)), "N");
  EXPECT_EQ(l.Write(NullValue()), " ");
  EXPECT_EQ(l.Read(2), "NULL");
  EXPECT_EQ(l.Read(3), "true");
  EXPECT_EQ(MessageOf([&] { l.Read(6); }), kInvalidDate + l.Path());
  EXPECT_EQ(l.Read(4), "NULL");
  OneField ignoring({"F", 'L', 1}, {"?", "y", "X"}, IgnoringData());
  EXPECT_EQ(ignoring.Read(0), "NULL");
  EXPECT_EQ(ignoring.Read(1), "true");
  EXPECT_EQ(ignoring.Read(2), "unassigned");
}

TEST(DBFFieldValues, MemoReferences) {
  OneField m({"F", 'M', 10}, {"          ", "        12", "12        ", "         0", "  garbage ", "       x10",
                              "       $1A"});
  EXPECT_EQ(m.Read(0), "NULL");
  EXPECT_EQ(m.Read(2), "NULL");  // left-aligned block numbers count as none
  EXPECT_EQ(m.Read(3), "NULL");
  EXPECT_EQ(m.Read(4), "NULL");
  EXPECT_EQ(m.Read(5), "NULL");  // no block 16: block numbers are decimal
  EXPECT_EQ(m.Read(6), "NULL");
  EXPECT_FALSE(m.At(1).IsFieldNull(0));
  EXPECT_EQ(m.Write(NullValue()), "          ");
}

int64_t FileSize(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  return static_cast<int64_t>(in.tellg());
}

TEST(DBFFieldValues, MemoValues) {
  TempFolder folder;
  DbfImage image(0x83, {{"NOTE", 'M', 10}, {"RAW", 'B', 10}});
  image.Record(std::string(20, ' ')).Record("       999          ");
  folder.Write("t.dbf", image.Bytes());
  std::string memo(512, '\0');
  memo[0] = 1;  // next free block
  std::string dbt = folder.Write("T.DBT", memo);  // found whatever its letter case
  TDBFTableOptions options;
  options.IgnoreMetadataErrors = true;  // B is no dBase III letter
  auto table = OpenTable(folder.Path(), "t.dbf", dfdBaseIII, options);
  table->SetRecNo(0);
  TVirtualValue bytes;
  bytes.ValueType = vvBlob;
  // A value holding 1A, where the format ends a value, is refused: it would read back cut.
  const uint8_t torn[] = {0x00, 0xFF, 0x1A, 0x41};
  bytes.Value = Variant::FromBytes(torn, sizeof torn);
  TVirtualValues values{NullValue(), bytes};
  EXPECT_THROW(table->UpdateRecord(values), EDBFTextNotHeld);
  EXPECT_EQ(FileSize(dbt), 512);
  table->SetRecNo(0);
  const uint8_t raw[] = {0x00, 0xFF, 0x41};
  bytes.Value = Variant::FromBytes(raw, sizeof raw);
  values = {TextValue("line 1\r\nline 2"), bytes};
  table->UpdateRecord(values);
  int64_t size = FileSize(dbt);
  EXPECT_EQ(size, 512 + 2 * 512);
  auto read = [&](int32_t field) {
    table->SetRecNo(0);
    EXPECT_TRUE(table->ReadRecord());
    TDBFFieldValue value;
    table->ReadFieldValue(field, value);
    EXPECT_EQ(value.Kind, TDBFValueKind::Blob);
    return value.Blob->GetAsString();
  };
  EXPECT_EQ(read(0), "line 1\r\nline 2");
  EXPECT_EQ(read(1), std::string("\0\xFF\x41", 3));
  // The text a memo already holds is not written again; another text takes new blocks.
  table->SetRecNo(0);
  values = {TextValue("line 1\r\nline 2"), NullValue()};
  table->UpdateRecord(values);
  EXPECT_EQ(FileSize(dbt), size);
  EXPECT_EQ(read(0), "line 1\r\nline 2");
  EXPECT_TRUE(table->IsFieldNull(1));
  table->SetRecNo(0);
  values = {TextValue("other"), NullValue()};
  table->UpdateRecord(values);
  EXPECT_EQ(FileSize(dbt), size + 512);
  EXPECT_EQ(read(0), "other");
  // A reference past the end of the memo file.
  table->SetRecNo(1);
  ASSERT_TRUE(table->ReadRecord());
  TDBFFieldValue value;
  // The error names the memo file, the field and the record.
  EXPECT_EQ(MessageOf([&] { table->ReadFieldValue(0, value); }),
            "Error when reading BLOB data: 0 bytes instead of 512 (" + dbt + ", field NOTE, record 2)");
}

// A failed write leaves the file as it was.
TEST(DBFFieldValues, FailedUpdateWritesNothing) {
  TempFolder folder;
  std::string bytes = DbfImage(0x03, {{"D", 'D', 8}, {"C", 'C', 3}}).Record("20240101abc").Bytes();
  std::string path = folder.Write("t.dbf", bytes);
  auto table = OpenTable(folder.Path(), "t.dbf", dfdBaseIII);
  table->SetRecNo(0);
  TVirtualValues values{TextValue("hello"), TextValue("xyz")};
  EXPECT_EQ(MessageOf<EDataValueError>([&] { table->UpdateRecord(values); }),
            "Field \"D\" of record 1 (type D) cannot hold the text 'hello'.\r\n" + path);
  table.reset();
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);
}

}  // namespace
}  // namespace zbx
