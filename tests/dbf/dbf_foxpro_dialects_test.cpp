// The Visual FoxPro, Codebase and HiPer-Six dialects and the keys the FoxPro family builds for
// its compound index tags.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>

#include "dbf/corpus_dump.h"
#include "dbf/dbf_codecs.h"
#include "dbf/dbf_variant.h"
#include "dbf/dbf_table_image.h"
#include "dbf/dbf_types.h"
#include "error_message.h"
#include "foundation/blob.h"
#include "foundation/byte_order.h"
#include "foundation/date_time_encoding.h"
#include "foundation/variant_convert.h"

namespace zbx {
namespace {

using namespace zbx::testing;

// The test builds columns with this helper. NotNull is stored as 1 or 0, and scale stays -1 unless
// a caller passes one, as the N and F columns of the CDX test do.
TColumnInfo Column(const std::string& name, const std::string& type, int32_t length = 0, bool notNull = false,
                   int32_t scale = -1) {
  TColumnInfo c;
  c.Name = name;
  c.TypeName = type;
  c.Length = length;
  c.NotNull = notNull ? 1 : 0;
  c.Scale = scale;
  return c;
}

// Writes a Visual FoxPro table file of the descriptors, with the header's padding area.
void WriteVfpFile(const std::string& path, const std::vector<std::vector<uint8_t>>& descriptors, int32_t recordLength,
                  uint8_t flags28, uint8_t driver) {
  // The fixed 32-byte header comes first, and the field descriptors are appended after it.
  std::string b(32, '\0');
  // First byte 0x30, the value the other Visual FoxPro images in these tests also start with.
  b[0] = 0x30;
  b[1] = 24;
  b[2] = 1;
  b[3] = 1;
  // Header length = 32 fixed bytes + 32 per descriptor + 264. The 264 bytes are the 0x0D
  // terminator plus the 263 padding bytes appended below. With two descriptors that is 32 + 64 +
  // 264 = 360. If this disagrees with the bytes written, records would be read from the wrong
  // place.
  StoreLE<uint16_t>(b.data() + 8, static_cast<uint16_t>(32 + 32 * descriptors.size() + 264));
  // The record length comes from the caller, who has already summed the deletion byte and every
  // field size.
  StoreLE<uint16_t>(b.data() + 10, static_cast<uint16_t>(recordLength));
  // Byte 28 holds the flags CreateVfpTable passes (0x02 when a memo column exists), and byte 29
  // holds the driver byte, which the CDX test sets to select a code page.
  b[28] = static_cast<char>(flags28);
  b[29] = static_cast<char>(driver);
  for (const auto& d : descriptors) b.append(d.begin(), d.end());
  // 0x0D ends the descriptor array.
  b += '\x0D';
  b.append(263, '\0');
  // No records are written, so the 0x1A byte follows the padding directly.
  b += '\x1A';
  std::ofstream(path, std::ios::binary | std::ios::trunc) << b;
}

// A Visual FoxPro table made from column definitions by the dialect's descriptor builder,
// with the null-flags field its columns need (sized by the builder from the descriptors
// present) and, for memo columns, a new FPT file.
void CreateVfpTable(const TempFolder& folder, const std::string& name, std::vector<TColumnInfo> columns,
                    uint8_t driver = 0) {
  // The created table object is used only for its descriptor builder. The file itself is written
  // by WriteVfpFile.
  auto table = DBFClassForFormat(dfVisualFoxPro).Create(folder.Path(), name, dfVisualFoxPro);
  std::vector<std::vector<uint8_t>> descriptors;
  // The record length starts at 1 for the deletion byte in front of the fields. GetFieldLength
  // adds each field's size to it.
  int32_t length = 1;
  bool memo = false;
  for (TColumnInfo& c : columns) {
    descriptors.emplace_back(32, 0);
    table->GetFieldLength(descriptors.back(), c, length);
    // Byte 11 of a descriptor holds the field letter, as the autoincrement test reads it back.
    memo = memo || table->IsMemoLetter(static_cast<char>(descriptors.back()[11]));
  }
  const uint8_t flags28 = memo ? 0x02 : 0x00;
  WriteVfpFile(folder / name, descriptors, length, flags28, driver);
  // The file is opened so the table can count the null-flag bits its descriptors need. When any
  // are needed, a second pass appends the NULLFLAGS descriptor, whose size depends on that count,
  // and rewrites the file.
  table = OpenTable(folder.Path(), name, dfVisualFoxPro);
  if (table->GetNullFlagBitCount() > 0) {
    TColumnInfo flags = Column("NULLFLAGS", "NULLFLAGS");
    descriptors.emplace_back(32, 0);
    table->GetFieldLength(descriptors.back(), flags, length);
    // The open table is dropped before the file is rewritten and opened again.
    table.reset();
    WriteVfpFile(folder / name, descriptors, length, flags28, driver);
    table = OpenTable(folder.Path(), name, dfVisualFoxPro);
  }
  // The memo class's factory is called with the .FPT name derived from the table name, giving memo
  // columns a memo file to write into.
  if (memo) table->GetMemoFileClass()(*table, table->DerivedFileName(".FPT"), true);
}

std::unique_ptr<TDBFDBase> OpenForWriting(const TempFolder& folder, const std::string& name, TDBFFormat format,
                                          TDBFTableOptions options = {}) {
  // The table is opened in exclusive mode and then reopened with both flags false, which the
  // append and update tests below rely on.
  options.ConnectMode = cmExclusive;
  auto table = OpenTable(folder.Path(), name, format, options);
  table->Reopen(false, false);
  return table;
}

// The variant holds a date even though ValueType says float, as a date bound by the SQL engine
// arrives.
TVirtualValue DateValue(double day) {
  TVirtualValue v;
  v.ValueType = vvFloat;
  v.Value = Variant::FromDate(day);
  return v;
}

// AUTOINC becomes letter I, with flag byte 18 set to 0x0C, a 4-byte little-endian next value at
// byte 19 starting at 1, and a step of 1 at byte 23.
TEST(VisualFoxPro, Autoincrement) {
  TempFolder folder;
  CreateVfpTable(folder, "a.dbf", {Column("id", "AUTOINC"), Column("name", "CHAR", 5, true)});
  auto table = OpenForWriting(folder, "a.dbf", dfVisualFoxPro);
  std::span<const uint8_t> d = table->FieldDescriptor(0);
  EXPECT_EQ(d[11], 'I');
  EXPECT_EQ(d[18], 0x0C);
  EXPECT_EQ(LoadLE<uint32_t>(d.data(), 19), 1u);
  EXPECT_EQ(d[23], 1);
  EXPECT_EQ(table->FieldCount(), 2);  // NOT NULL columns need no null flags
  // A value given is refused, and the counter stays where it was.
  TVirtualValues given{IntValue(99), TextValue("x")};
  // A caller-supplied value throws. The counter still reads 4 after the three appends below, so
  // the refused append took no number.
  EXPECT_EQ(MessageOf([&] { table->AppendRecord(given); }).rfind("An autoincrement value cannot be set", 0), 0u);
  for (int i = 0; i < 3; ++i) {
    TVirtualValues row{NullValue(), TextValue("x")};
    table->AppendRecord(row);
    // AppendRecord writes the assigned number back into row[0], giving 1, 2, 3.
    EXPECT_EQ(VarToInt64(row[0].Value), i + 1);  // the number given back
  }
  // Reopening after Close shows the counter was written to the descriptor in the file: 1 + 3
  // appends = 4.
  table->Close();
  table = OpenTable(folder.Path(), "a.dbf", dfVisualFoxPro);
  EXPECT_EQ(LoadLE<uint32_t>(table->FieldDescriptor(0).data(), 19), 4u);
  for (int32_t r = 0; r < 3; ++r) {
    table->SetRecNo(r);
    ASSERT_TRUE(table->ReadRecord());
    EXPECT_EQ(LoadLE<int32_t>(table->FieldBytes(0).data()), r + 1);
  }
  TVirtualFieldDesc desc;
  int32_t bits = 1;
  EXPECT_EQ(table->GetFieldDBType(0, bits, desc), dbAutoincrement);
  EXPECT_TRUE(desc.Required);
}

// V and C are nullable, so a third field _NullFlags of one byte is added, with descriptor flags
// 0x05. V's own flags byte is 0x02.
TEST(VisualFoxPro, NullFlagsAndVaryingFields) {
  TempFolder folder;
  CreateVfpTable(folder, "n.dbf", {Column("v", "VARCHAR", 10), Column("c", "CHAR", 5)});
  auto table = OpenForWriting(folder, "n.dbf", dfVisualFoxPro);
  ASSERT_EQ(table->FieldCount(), 3);
  EXPECT_EQ(table->GetFieldName(2), "_NullFlags");
  EXPECT_EQ(table->FieldInfo(2).Length, 1);
  EXPECT_EQ(table->FieldDescriptor(2)[18], 0x05);
  EXPECT_EQ(table->FieldDescriptor(0)[18], 0x02);
  auto* vfp = dynamic_cast<TDBFVisualFoxPro*>(table.get());
  auto flags = [&] { return table->FieldBytes(2)[0]; };

  struct Case {
    const char* Name;
    TVirtualValue V, C;
    uint8_t Flags;  // bit 0 V varying, bit 1 V null, bit 2 C null
    const char* VBytes;
  } cases[] = {
      {"abc into V", TextValue("abc"), TextValue("xy"), 0x01, "abc      \x03"},
      {"ten bytes into V", TextValue("0123456789"), TextValue("xy"), 0x00, "0123456789"},
      {"NULL into both", NullValue(), NullValue(), 0x07, "          "},
      {"values again", TextValue("q"), TextValue("z"), 0x01, "q        \x01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TVirtualValues row{c.V, c.C};
    table->AppendRecord(row);
    // The appended record is the last one, so it is read back at GetRecordCount() - 1.
    table->SetRecNo(table->GetRecordCount() - 1);
    ASSERT_TRUE(table->ReadRecord());
    EXPECT_EQ(flags(), c.Flags);
    std::span<const uint8_t> v = table->FieldBytes(0);
    // A NULL V has 0 in its count byte, and its other bytes are not compared.
    if (c.Flags & 0x02) {
      EXPECT_EQ(v.back(), 0);  // a NULL V counts no bytes
    } else {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(v.data()), v.size()), std::string(c.VBytes, 10));
    }
    EXPECT_EQ(table->IsFieldNull(0), (c.Flags & 0x02) != 0);
    EXPECT_EQ(table->IsFieldNull(1), (c.Flags & 0x04) != 0);
    if (!table->IsFieldNull(0)) EXPECT_EQ(VarToAnsiText(table->ReadFieldVariant(0)), VarToAnsiText(c.V.Value));
  }
  // Updating NULL to a value clears the bit; a value to NULL sets it.
  table->SetRecNo(2);
  // Record 2 is the one where both fields were NULL. Writing values clears both null bits, and
  // "abc" sets V's varying bit, giving flags 0x01.
  TVirtualValues row{TextValue("abc"), TextValue("c")};
  table->UpdateRecord(row);
  ASSERT_TRUE(table->ReadRecord());
  EXPECT_EQ(flags(), 0x01);
  EXPECT_TRUE(vfp->IsVarLengthBitSet(0));
  EXPECT_FALSE(vfp->IsNullBitSet(1));
  row = {NullValue(), TextValue("c")};
  table->UpdateRecord(row);
  ASSERT_TRUE(table->ReadRecord());
  EXPECT_TRUE(vfp->IsNullBitSet(0));
  // The bits numbered as the field descriptions count them.
  int32_t bits = 1;
  TVirtualFieldDesc desc;
  for (int32_t f = 0; f < 3; ++f) table->GetFieldDBType(f, bits, desc);
  EXPECT_EQ(bits, 4);
  EXPECT_TRUE(desc.Hidden);
}

// DATETIME is stored as a 4-byte day number plus 4-byte milliseconds. CURRENCY is an int64 scaled
// by 10000. DOUBLE gets letter B and is 8 wide. MEMO is a 4-byte block number.
TEST(VisualFoxPro, BinaryValues) {
  TempFolder folder;
  CreateVfpTable(folder, "b.dbf",
                 {Column("t", "DATETIME"), Column("y", "CURRENCY"), Column("d", "DOUBLE"), Column("i", "INTEGER"),
                  Column("m", "MEMO")});
  auto table = OpenForWriting(folder, "b.dbf", dfVisualFoxPro);
  EXPECT_EQ(table->FieldInfo(2).Letter, 'B');
  EXPECT_EQ(table->FieldInfo(2).Length, 8);
  EXPECT_EQ(table->FieldInfo(4).Length, 4);
  TVirtualValues row{TextValue("2024-01-01 12:00:00"), FloatValue(1.2345), FloatValue(-2.5), IntValue(-7),
                     TextValue("memo text")};
  table->AppendRecord(row);
  table->SetRecNo(0);
  ASSERT_TRUE(table->ReadRecord());
  // "2024-01-01 12:00:00" is stored as day 2460311 and 12 × 3600 × 1000 = 43200000 ms.
  EXPECT_EQ(LoadLE<int32_t>(table->FieldBytes(0).data()), 2460311);
  EXPECT_EQ(LoadLE<int32_t>(table->FieldBytes(0).data() + 4), 43200000);
  // 1.2345 × 10000 = 12345.
  EXPECT_EQ(LoadLE<int64_t>(table->FieldBytes(1).data()), 12345);
  EXPECT_EQ(LoadLE<double>(table->FieldBytes(2).data()), -2.5);
  EXPECT_EQ(LoadLE<int32_t>(table->FieldBytes(3).data()), -7);
  EXPECT_GT(LoadLE<uint32_t>(table->FieldBytes(4).data()), 0u);  // a 4-byte block number
  TDBFFieldValue v;
  table->ReadFieldValue(1, v);
  EXPECT_EQ(v.Kind, TDBFValueKind::Currency);
  EXPECT_EQ(v.Integer, 12345);
  table->ReadFieldValue(4, v);
  ASSERT_EQ(v.Kind, TDBFValueKind::Blob);
  EXPECT_EQ(v.Blob->GetAsString(), "memo text");

  // Date-times: day number and milliseconds, read with the milliseconds stored.
  struct Case {
    int32_t Day, Ms;
    const char* Expected;
  } cases[] = {{2460311, 43200000, "20240101 12:00:00.000"}, {0, 1500, "18991230 00:00:01.500"},
               {0, 2500, "18991230 00:00:02.500"}, {2415019, 0, "18991230 00:00:00.000"},
               {1721426, 0, "00010101 00:00:00.000"}, {2460676, 86399600, "20241231 23:59:59.600"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Expected);
    // The stored bytes are rewritten in the buffer directly, so each case is read without a write.
    StoreLE<int32_t>(table->FieldBytes(0).data(), 0, c.Day);
    StoreLE<int32_t>(table->FieldBytes(0).data(), 4, c.Ms);
    table->ReadFieldValue(0, v);
    ASSERT_EQ(v.Kind, TDBFValueKind::DateTime);
    uint16_t y, mo, d;
    DecodeDatePart(v.Float, y, mo, d);
    // The milliseconds are recovered from the fractional part of the day. Rounding keeps 0.5 day ×
    // 86400000 at exactly 43200000, despite float error.
    const int64_t ms = std::llround((v.Float - std::floor(v.Float)) * 86400000);
    const int seconds = static_cast<int>(ms / 1000);
    char text[40];
    std::snprintf(text, sizeof text, "%04d%02d%02d %02d:%02d:%02d.%03d", y, mo, d, seconds / 3600, seconds / 60 % 60,
                  seconds % 60, static_cast<int>(ms % 1000));
    EXPECT_STREQ(text, c.Expected);
  }
  // Day 0 and no milliseconds: no value, as NULL is written.
  std::memset(table->FieldBytes(0).data(), 0, 8);
  EXPECT_TRUE(table->IsFieldNull(0));
  StoreLE<int32_t>(table->FieldBytes(0).data(), 4, 1500);
  EXPECT_FALSE(table->IsFieldNull(0));
}

// Bytes as the SQL engine hands a blob over: a blob object the value does not own.
struct BlobValue {
  explicit BlobValue(std::string_view bytes) {
    blob->SetAsString(bytes);
    value.ValueType = vvBlob;
    TSharedObject::ToVariant(blob, value.Value);
  }
  ~BlobValue() { TSharedObject::Free(blob); }
  TBlob* blob = new TBlob();
  TVirtualValue value;
};

// A value of a kind the field's type does not hold is refused naming the field, never stored
// reinterpreted: bytes as a double, a number as a day of the current month.
TEST(VisualFoxPro, ValuesAFieldRefuses) {
  TempFolder folder;
  CreateVfpTable(folder, "r.dbf",
                 {Column("b", "DOUBLE"), Column("t", "DATETIME"), Column("d", "DATE"), Column("m", "MEMO"),
                  Column("w", "BLOB")});
  auto table = OpenForWriting(folder, "r.dbf", dfVisualFoxPro);
  BlobValue three("abc"), eight("12345678");
  const struct {
    int32_t Field;
    TVirtualValue Value;
    std::string Shown;
  } cases[] = {
      {0, three.value, "3 bytes"},        {0, eight.value, "8 bytes"},
      {1, IntValue(5), "the value 5"},    {1, FloatValue(2.5), "the value 2.5"},
      {1, TextValue("12"), "the text '12'"}, {1, TextValue("01-12"), "the text '01-12'"},
      {1, three.value, "3 bytes"},        {2, IntValue(20240131), "the value 20240131"},
      {3, IntValue(5), "the value 5"},    {3, FloatValue(1.5), "the value 1.5"},
      {4, IntValue(5), "the value 5"},
  };
  // The letters are indexed by field number: the DOUBLE column is B, DATETIME T, DATE D, MEMO M
  // and BLOB W.
  const char letters[] = "BTDMW";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Shown);
    TVirtualValues row(5);
    row[static_cast<size_t>(c.Field)] = c.Value;
    EXPECT_EQ(MessageOf<EDataValueError>([&] { table->AppendRecord(row); }),
              "Field \"" + table->GetFieldName(c.Field) + "\" of record 1 (type " + letters[c.Field] +
                  ") cannot hold " + c.Shown + ".\r\n" + folder / "r.dbf");
    EXPECT_EQ(table->GetRecordCount(), 0);
  }
  // Dates and date text still go in; a time alone is a time of day 0.
  double day;
  ASSERT_TRUE(TryEncodeDateDays(2024, 1, 31, day));
  // The time-only text "10:20:30" goes into the datetime as day 2415019 with (10 × 3600 + 20 × 60
  // + 30) × 1000 = 37230000 ms, and the date variant goes into D as the text 20240131.
  TVirtualValues row{FloatValue(2.5), TextValue("10:20:30"), DateValue(day), TextValue("memo"), NullValue()};
  table->AppendRecord(row);
  table->SetRecNo(0);
  ASSERT_TRUE(table->ReadRecord());
  EXPECT_EQ(LoadLE<int32_t>(table->FieldBytes(1).data()), 2415019);  // 1899-12-30
  EXPECT_EQ(LoadLE<int32_t>(table->FieldBytes(1).data() + 4), (10 * 3600 + 20 * 60 + 30) * 1000);
  EXPECT_EQ(std::string(table->FieldBytes(2).begin(), table->FieldBytes(2).end()), "20240131");
}

TEST(VisualFoxPro, ColumnsRefused) {
  // No file is touched here. GetFieldLength works from the column alone, and the path only shows
  // up in the message.
  auto table = DBFClassForFormat(dfVisualFoxPro).Create("/nowhere", "p.dbf", dfVisualFoxPro);
  std::vector<uint8_t> d(32);
  int32_t length = 1;
  TColumnInfo picture = Column("pic", "PICTURE");
  // PICTURE maps to P and is refused as unsupported. TIMESTAMP is refused as not allowed in this
  // dialect. In both cases length stays 1, so a refused column adds nothing to the record length.
  EXPECT_EQ(MessageOf([&] { table->GetFieldLength(d, picture, length); }),
            "Field \"pic\" of type \"P\" (picture) is not supported (" + table->GetFileName() + ").");
  TColumnInfo stamp = Column("ts", "TIMESTAMP");
  EXPECT_NE(MessageOf([&] { table->GetFieldLength(d, stamp, length); }).find("is not allowed"), std::string::npos);
  EXPECT_EQ(length, 1);
}

// Damaged Visual FoxPro records and layouts.
TEST(VisualFoxPro, DamagedValues) {
  TempFolder folder;
  // Nine nullable fields and a V field need 10 bits; the null flags hold 8.
  std::vector<FieldSpec> fields;
  // FieldSpec's fifth value is the descriptor flag byte, and 0x02 is the value the nullable V
  // field's descriptor carried above.
  for (int i = 0; i < 9; ++i) fields.push_back({"F" + std::to_string(i), 'C', 1, 0, 0x02});
  fields.push_back({"V", 'V', 4});
  // Letter '0' and flags 0x05 match the _NullFlags descriptor the builder writes.
  fields.push_back({"_NullFlags", '0', 1, 0, 0x05});
  DbfImage shortFlags(0x30, fields);
  // The header carries the same 263 padding bytes WriteVfpFile adds.
  shortFlags.Padding = 263;
  folder.Write("s.dbf", shortFlags.Bytes());
  // The open fails: the table refuses a flags field too small for the bits its fields need.
  EXPECT_EQ(MessageOf([&] { OpenTable(folder.Path(), "s.dbf", dfVisualFoxPro); }),
            "Field \"_NullFlags\" of type \"0\" has a wrong size 1 (" + folder / "s.dbf" + ").");

  DbfImage image(0x30, {{"V", 'V', 4}, {"T", 'T', 8}, {"_NullFlags", '0', 1, 0, 0x05}});
  image.Padding = 263;
  std::string record("ab\0\x09", 4);             // a count of 9 in a 4-byte field
  record += std::string("\x01\x00\x00\x00\0\0\0\0", 8);  // day 1: no valid date
  record += '\x01';                                  // V's varying bit
  image.Record(record);
  folder.Write("d.dbf", image.Bytes());
  // Without IgnoreDataErrors, each damaged field throws "Invalid data for the field ...". With it,
  // both read without a throw: V as empty text and T as 0.0.
  for (bool ignore : {false, true}) {
    SCOPED_TRACE(ignore);
    TDBFTableOptions options;
    options.IgnoreDataErrors = ignore;
    auto table = OpenTable(folder.Path(), "d.dbf", dfVisualFoxPro, options);
    table->SetRecNo(0);
    ASSERT_TRUE(table->ReadRecord());
    const std::string invalid = "Invalid data for the field \"";
    TDBFFieldValue v;
    for (int32_t field : {0, 1}) {
      std::string message = MessageOf([&] { table->ReadFieldValue(field, v); });
      if (ignore) {
        EXPECT_EQ(message, "<no exception>");
        if (field == 0) EXPECT_EQ(v.Text, "");
        if (field == 1) EXPECT_EQ(v.Float, 0.0);  // 1899-12-30
      } else {
        EXPECT_EQ(message.substr(0, invalid.size()), invalid);
      }
    }
  }
}

// The keys of tags of the FoxPro family, by field type.
TEST(CDXKeys, ByFieldType) {
  TempFolder folder;
  CreateVfpTable(folder, "k.dbf",
                 {Column("i", "INTEGER", 0, true), Column("n", "NUMERIC", 10, true, 2), Column("f", "FLOAT", 10, true, 2),
                  Column("b", "DOUBLE", 0, true), Column("y", "CURRENCY", 0, true), Column("d", "DATE", 0, true),
                  Column("t", "DATETIME", 0, true), Column("c", "CHAR", 5), Column("r", "CHAR", 10, true)},
                 0x65 /* code page 866 */);
  {
    auto table = OpenTable(folder.Path(), "k.dbf", dfVisualFoxPro);
    TIndexFieldArray tags;
    for (int32_t f = 0; f < 9; ++f) tags.push_back({f, ""});
    CDXFileClass().Create(*table, folder / "k.cdx", true, tags);
  }
  std::ifstream in(folder / "k.dbf", std::ios::binary);
  std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  // Bit 0 of header byte 28 is set after the CDX exists. The reopened table then has the index
  // that CDXOf returns.
  file[28] = static_cast<char>(file[28] | 0x01);
  folder.Write("k.dbf", file);
  auto table = OpenForWriting(folder, "k.dbf", dfVisualFoxPro);
  TCDXFile& index = CDXOf(*table);
  auto bytes = [](std::initializer_list<int> list) {
    TIndexKey k;
    for (int b : list) k.push_back(static_cast<uint8_t>(b));
    return k;
  };
  // Turns an 8-byte key from EncodeDoubleKey or EncodeInt64Key into a TIndexKey for comparison.
  auto key8 = [](const TKey8& k) { return TIndexKey(k.begin(), k.end()); };
  struct Case {
    const char* Field;
    TVirtualValue Value;
    TIndexKey Key;
  } cases[] = {
      {"I", IntValue(5), bytes({0x80, 0, 0, 5})},
      {"I", IntValue(-2147483647 - 1), bytes({0, 0, 0, 0})},
      {"N", FloatValue(-1.5), key8(EncodeDoubleKey(-1.5))},
      {"N", IntValue(123456789012), key8(EncodeDoubleKey(123456789012.0))},
      {"F", FloatValue(2.25), key8(EncodeDoubleKey(2.25))},
      {"B", FloatValue(0.0), bytes({0x80, 0, 0, 0, 0, 0, 0, 0})},
      {"Y", FloatValue(1.2345), key8(EncodeInt64Key(12345))},
      {"Y", IntValue(-3), key8(EncodeInt64Key(-30000))},
      {"D", TextValue("2024-01-01"), key8(EncodeDoubleKey(2460311.0))},
      {"D", DateValue(45292), key8(EncodeDoubleKey(2460311.0))},
      {"D", NullValue(), bytes({0x80, 0, 0, 0, 0, 0, 0, 0})},
      {"T", TextValue("2024-01-01 12:00:00"), key8(EncodeDoubleKey(2460311.5))},
      {"C", TextValue("abcdefg"), bytes({0x80, 'a', 'b', 'c', 'd', 'e'})},
      {"C", TextValue("ab"), bytes({0x80, 'a', 'b', ' ', ' ', ' '})},
      {"C", NullValue(), bytes({' ', ' ', ' ', ' ', ' ', ' '})},
      {"R", TextValue("Москва"), bytes({0x8C, 0xAE, 0xE1, 0xAA, 0xA2, 0xA0, ' ', ' ', ' ', ' '})},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(std::string(c.Field) + " " + VarToAnsiText(c.Value.Value));
    const int32_t field = table->FindField(c.Field);
    const int32_t tag = index.IndexOfTag(c.Field);
    ASSERT_GE(tag, 0);
    // The tag's key length equals the expected key's size: 4 for I, 8 for the numeric and date
    // types, 5 + 1 = 6 for nullable C, and 10 for NOT NULL R.
    EXPECT_EQ(index.GetKeyLength(tag), static_cast<int32_t>(c.Key.size()));
    TIndexKey key;
    table->BuildIndexKey(key, c.Value, field, tag);
    EXPECT_EQ(key, c.Key);
  }
  EXPECT_TRUE(index.IsNullableKey(index.IndexOfTag("C")));

  // An integer field in a tag of 8-byte keys, as other programs write them: a double.
  auto measures = OpenTable(SampleFolder("vfp_cdx"), "measures.dbf", dfVisualFoxPro);
  measures->Reopen(true, false);
  TIndexKey key;
  measures->BuildIndexKey(key, IntValue(5), 0, CDXOf(*measures).IndexOfTag("ID"));
  EXPECT_EQ(key, key8(EncodeDoubleKey(5.0)));
}

// A table with first byte 0x75, opened as Codebase, reports format dfFoxPro2, an .FPT memo and the
// TCDXFile index class.
TEST(Codebase, RecordsAndMemoReferences) {
  TempFolder folder;
  DbfImage image(0x75, {{"NAME", 'C', 4}, {"NOTE", 'M', 10}});
  image.Flags28 = 0x02;
  image.Record("abcd         0");
  folder.Write("c.dbf", image.Bytes());
  auto table = OpenTable(folder.Path(), "c.dbf", dfCodebase);
  // The memo file is created before the table is reopened for writing.
  table->GetMemoFileClass()(*table, folder / "c.FPT", true);
  table.reset();
  table = OpenForWriting(folder, "c.dbf", dfCodebase);
  EXPECT_EQ(table->GetFormat(), dfFoxPro2);
  EXPECT_EQ(table->GetMemoExtension(), ".FPT");
  EXPECT_EQ(std::string(table->GetIndexFileClass().ClassName()), "TCDXFile");
  // Fields start behind the deletion byte.
  EXPECT_EQ(table->FieldInfo(0).Offset, 1);
  table->SetRecNo(0);
  ASSERT_TRUE(table->ReadRecord());
  EXPECT_EQ(table->GetFieldText(0), "abcd");
  EXPECT_TRUE(table->IsFieldNull(1));  // nine blanks and "0"
  TVirtualValues row{TextValue("wxyz"), NullValue()};
  table->AppendRecord(row);
  table->SetRecNo(1);
  ASSERT_TRUE(table->ReadRecord());
  // A NULL memo is written as nine blanks followed by "0", the same form that reads back as NULL.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(table->FieldBytes(1).data()), 10), "         0");
  EXPECT_TRUE(table->IsFieldNull(1));
  row = {TextValue("wxyz"), TextValue("a note")};
  table->UpdateRecord(row);
  ASSERT_TRUE(table->ReadRecord());
  EXPECT_FALSE(table->IsFieldNull(1));
  // Byte 0 of the record buffer is the deletion byte, and it stays blank after the update.
  EXPECT_EQ(table->GetRecordBuffer()[0], ' ');
}

TEST(HiPerSix, MemoReferences) {
  TempFolder folder;
  DbfImage image(0x65, {{"NO", 'N', 4}, {"BODY", 'M', 10}});
  folder.Write("h.dbf", image.Bytes());
  {
    // The image starts with byte 0x65. Setting the memo flag turns it into 0xE5, and WriteHeader
    // stores that before the .SMT memo file is made.
    auto table = OpenTable(folder.Path(), "h.dbf", dfHiPerSix);
    table->Reopen(false, false);
    table->SetMemoFlag(true);
    EXPECT_EQ(table->GetHeader()[0], 0xE5);  // the byte the format detection reads as HiPer-Six
    table->WriteHeader();
    table->GetMemoFileClass()(*table, folder / "h.SMT", true);
  }
  auto table = OpenForWriting(folder, "h.dbf", dfHiPerSix);
  ASSERT_TRUE(table->HasMemo());
  TVirtualValues row{IntValue(1), TextValue(std::string(100, 'm'))};
  table->AppendRecord(row);
  row = {IntValue(2), NullValue()};
  table->AppendRecord(row);
  table->SetRecNo(0);
  ASSERT_TRUE(table->ReadRecord());
  // The HiPer-Six reference is stored as ten binary bytes, not as a right-aligned decimal block
  // number.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(table->FieldBytes(1).data()), 10),
            std::string("\x01\x00\x64\x00\x00\x00\x08\x00\x00\x00", 10));
  TDBFFieldValue v;
  table->ReadFieldValue(1, v);
  ASSERT_EQ(v.Kind, TDBFValueKind::Blob);
  EXPECT_EQ(v.Blob->GetAsString(), std::string(100, 'm'));
  table->SetRecNo(1);
  ASSERT_TRUE(table->ReadRecord());
  // A NULL memo writes ten blanks.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(table->FieldBytes(1).data()), 10), std::string(10, ' '));
  EXPECT_TRUE(table->IsFieldNull(1));
  // IsFieldNull is checked again on reference bytes copied straight into the buffer, with no write
  // through the table.
  std::memcpy(table->RecordBuffer().data() + table->FieldInfo(1).Offset, "\x02\x00\x64\x00\x00\x00\x08\x00\x00\x00", 10);
  EXPECT_TRUE(table->IsFieldNull(1));
}

}  // namespace
}  // namespace zbx
