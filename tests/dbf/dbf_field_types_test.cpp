// Field type letters: the letters of new columns, default sizes, database and record-buffer
// types of stored fields.
#include <gtest/gtest.h>

#include "dbf/dbf_field_types.h"
#include "dbf/dbf_table_image.h"
#include "dbf/dbf_types.h"
#include "error_message.h"
#include "temp_folder.h"

namespace zbx {
namespace {

using namespace zbx::testing;

// Accepts every letter, so that the letter lookups of new columns show alone.
class AnyLetterTable : public TDBFDBase {
public:
  using TDBFDBase::TDBFDBase;
  // Accepting every letter here means ColumnTypeLetter is never refused by the dBaseIII dialect,
  // so the lookup alone decides the letter or the error.
  bool IsTypeAllowed(char) const override { return true; }
};

// When TypeName is non-empty the letter comes from the name, and the name's letter case does not
// matter, since integer, Integer and INTEGER all give I. When TypeName is empty the letter comes
// from TypeCode. Unknown names and unknown codes throw messages that name the field.
TEST(DBFFieldTypes, LettersOfNewColumns) {
  AnyLetterTable table("/tmp", "T", dfdBaseIII);
  // ColumnTypeLetter is handed one 32-byte field descriptor, the size each descriptor takes in the
  // table header.
  std::vector<uint8_t> descriptor(32);
  struct Case {
    std::string TypeName;
    int32_t Code;
    std::string Expected;  // the letter, or the message
  } cases[] = {
      {"integer", 0, "I"},
      {"Integer", 0, "I"},
      {"INTEGER", 0, "I"},
      {"TIMESTAMP", 0, "@"},
      {"varbinary", 0, "Q"},
      {"FOO", 0, "Unknown type \"FOO\" of the field \"A\""},
      {"", 5029, "Q"},
      {"", 5030, "Q"},
      {"", 5016, "F"},
      {"", dbDouble, "O"},  // a B or O field's: the dialect's double, never N(20,0)
      {"", 5025, "@"},
      {"", 5040, "M"},
      {"", 5034, "Unknown field DB type 5034 of the field \"A\""},
      {"", 4999, "Unknown field DB type 4999 of the field \"A\""},
  };
  for (const Case& c : cases) {
    TColumnInfo column;
    column.Name = "A";
    column.TypeName = c.TypeName;
    column.TypeCode = static_cast<uint16_t>(c.Code);
    // Throwing the returned letter as an Exception makes MessageOf yield one string for both
    // outcomes: the letter on success, the thrown message on failure. One comparison then covers
    // every case.
    std::string got = MessageOf([&] { throw Exception(std::string(1, table.ColumnTypeLetter(descriptor, column))); });
    EXPECT_EQ(got, c.Expected) << c.TypeName << " " << c.Code;
  }
}

// The plain TDBFDBase keeps the dialect check. "binary" maps to B, which dBaseIII refuses, and the
// message ends with the table's file name, /data/t.DBF here, built from folder and name.
TEST(DBFFieldTypes, DialectRefusesLetter) {
  TDBFDBase table("/data", "t", dfdBaseIII);
  std::vector<uint8_t> descriptor(32);
  TColumnInfo column;
  column.Name = "PAY";
  column.TypeName = "binary";
  EXPECT_EQ(MessageOf([&] { table.ColumnTypeLetter(descriptor, column); }),
            "Type \"B\" of the field \"PAY\" is not allowed for a table of type dBaseIII. /data/t.DBF");
  // The same call with an allowed type returns its letter and does not throw.
  column.TypeName = "numeric";
  column.Length = 8;
  EXPECT_EQ(table.ColumnTypeLetter(descriptor, column), 'N');
}

// Most letters keep one size across dialects, but M is 10 wide everywhere except Visual FoxPro,
// where it is 4. P and Q get 0.
TEST(DBFFieldTypes, DefaultSizes) {
  struct Case {
    char Letter;
    TDBFFormat Dialect;
    int32_t Size;
  } cases[] = {
      {'C', dfdBaseIII, 254}, {'V', dfVisualFoxPro, 254}, {'N', dfdBaseIII, 20}, {'F', dfdBaseV, 20},
      {'L', dfdBaseIII, 1},   {'D', dfdBaseIII, 8},       {'T', dfVisualFoxPro, 8}, {'@', dfdBaseVII, 8},
      {'O', dfdBaseVII, 8},   {'Y', dfVisualFoxPro, 8},   {'I', dfdBaseVII, 4},  {'+', dfdBaseVII, 4},
      {'M', dfdBaseIII, 10},  {'M', dfFoxPro2, 10},       {'M', dfVisualFoxPro, 4}, {'M', dfHiPerSix, 10},
      {'M', dfdBaseIV, 10},   {'G', dfVisualFoxPro, 10},  {'P', dfVisualFoxPro, 0}, {'Q', dfVisualFoxPro, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DBFDefaultFieldSize(c.Letter, c.Dialect), c.Size) << c.Letter << " in " << DBFFormatName(c.Dialect);
}

// With icLower, the stored names Name and COUNT come back lower-case as both Name and SourceName.
// N without decimals describes as dtInt64 and with decimals as dtFloat. D, L and M report length
// 0.
TEST(DBFFieldTypes, StoredFieldsDescribeThemselves) {
  TempFolder folder;
  DbfImage image(0x83, {{"Name", 'C', 10}, {"COUNT", 'N', 5}, {"PRICE", 'N', 8, 2}, {"DAY", 'D', 8},
                        {"OK", 'L', 1},    {"NOTE", 'M', 10}});
  folder.Write("t.dbf", image.Bytes());
  TDBFTableOptions options;
  options.IdentifierCase = icLower;
  auto table = OpenTable(folder.Path(), "t.dbf", dfdBaseIII, options);
  struct Case {
    const char* Name;
    uint16_t DBType;
    DataType Data;
    uint16_t Length;
    uint16_t Scale;
  } expected[] = {
      {"name", dbChar, dtString, 10, 0},  {"count", dbNumeric, dtInt64, 5, 0}, {"price", dbNumeric, dtFloat, 8, 2},
      {"day", dbDate, dtDate, 0, 0},      {"ok", dbLogical, dtBool, 0, 0},     {"note", dbMemo, dtMemo, 0, 0},
  };
  // GetFieldDBType takes this counter by reference. It is carried through the loop, so each call
  // sees what the previous one left.
  int32_t bits = 1;
  for (int32_t i = 0; i < table->FieldCount(); ++i) {
    TVirtualFieldDesc desc;
    SCOPED_TRACE(expected[i].Name);
    EXPECT_EQ(table->GetFieldDBType(i, bits, desc), expected[i].DBType);
    EXPECT_EQ(desc.Name, expected[i].Name);
    EXPECT_EQ(desc.SourceName, expected[i].Name);
    EXPECT_EQ(desc.DataType, expected[i].Data);
    EXPECT_EQ(desc.Length, expected[i].Length);
    EXPECT_EQ(desc.Scale, expected[i].Scale);
    EXPECT_TRUE(desc.Required);
    EXPECT_EQ(desc.NativeIndex, i);
  }
  // Setting AllFieldsAsNullable on the open table changes the next description, so Required is
  // decided when the description is built, not only when the table is opened.
  options.AllFieldsAsNullable = true;
  table->SetOptions(options);
  TVirtualFieldDesc desc;
  table->GetFieldDBType(0, bits, desc);
  EXPECT_FALSE(desc.Required);
}

// The same letter B describes as dbDouble/dtFloat in Visual FoxPro and as dbBlob/dtBlob in
// dBaseIV, so the mapping depends on the dialect and not on the letter alone.
TEST(DBFFieldTypes, BinaryFieldByDialect) {
  TempFolder folder;
  folder.Write("v.dbf", DbfImage(0x30, {{"B", 'B', 8}}).Bytes());
  folder.Write("d4.dbf", DbfImage(0x8B, {{"B", 'B', 10}}).Bytes());
  TDBFTableOptions options;
  options.IgnoreMetadataErrors = true;  // B is no base letter
  auto vfp = OpenTable(folder.Path(), "v.dbf", dfVisualFoxPro, options);
  auto dbase4 = OpenTable(folder.Path(), "d4.dbf", dfdBaseIV, options);
  int32_t bits = 1;
  TVirtualFieldDesc desc;
  EXPECT_EQ(vfp->GetFieldDBType(0, bits, desc), dbDouble);
  EXPECT_EQ(desc.DataType, dtFloat);
  EXPECT_EQ(dbase4->GetFieldDBType(0, bits, desc), dbBlob);
  EXPECT_EQ(desc.DataType, dtBlob);
}

// The letter of field 0 can be changed after the table is open.
class RelabelledTable : public TDBFDBase {
public:
  using TDBFDBase::TDBFDBase;
  // Zero means no override: the letter stored in the file is used.
  char Letter = 0;
  char GetFieldTypeLetter(int32_t field) const override {
    return Letter ? Letter : TDBFDBase::GetFieldTypeLetter(field);
  }
};

// Field 0 is C and maps to dbChar. Once the overridden letter is X, the mapping throws, which
// shows FieldTypeToDBType reads the letter through the virtual GetFieldTypeLetter on every call.
TEST(DBFFieldTypes, UnknownLetterHasNoDatabaseType) {
  TempFolder folder;
  folder.Write("t.dbf", DbfImage(0x03, {{"A", 'C', 4}}).Bytes());
  RelabelledTable table(folder.Path(), "t.dbf", dfdBaseIII);
  table.Open();
  EXPECT_EQ(table.FieldTypeToDBType(0), dbChar);
  table.Letter = 'X';
  EXPECT_EQ(MessageOf([&] { table.FieldTypeToDBType(0); }), "Unknown field type X");
}

}  // namespace
}  // namespace zbx
