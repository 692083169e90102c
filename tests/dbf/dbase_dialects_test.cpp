// The dBase IV, V, VII and Clipper dialects: their headers, field letters, value encodings,
// autoincrement counters and dBase VII field properties.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "dbf/dbf_codecs.h"
#include "dbf/dialect_table_builder.h"
#include "error_message.h"
#include "foundation/byte_order.h"
#include "foundation/errors.h"
#include "foundation/variant_convert.h"
#include "temp_folder.h"

namespace zbx {
namespace {

using namespace zbx::testing;

// Wraps raw bytes as a vvBlob value, so that B and G fields receive bytes rather than text; the
// tests then expect the same bytes back under any code page.
TVirtualValue BytesValue(const std::vector<uint8_t>& bytes) {
  TVirtualValue v;
  v.ValueType = vvBlob;
  v.Value = Variant::FromBytes(bytes.data(), bytes.size());
  return v;
}

// Each test gets its own temporary folder; Make writes the table "t.dbf" there, and ReadBack
// reopens the file so it sees only what reached the disk.
class DBaseDialects : public ::testing::Test {
protected:
  // Fills a DialectTable spec and creates an open table; tests reset the returned pointer before
  // reading the file's bytes.
  std::unique_ptr<TDBFDBase> Make(TDBFFormat format, uint8_t version, std::vector<TColumnInfo> columns,
                                  TDBFCodePage codePage = dpDefault, std::vector<std::string> tags = {}) {
    DialectTable spec;
    spec.Folder = folder_.Path();
    spec.Format = format;
    spec.Version = version;
    spec.CodePage = codePage;
    spec.Columns = std::move(columns);
    spec.Tags = std::move(tags);
    return spec.Create();
  }
  // The first record's value of a field after a reopen.
  Variant ReadBack(TDBFFormat format, int32_t field, int32_t recNo = 0, TDBFCodePage codePage = dpDefault) {
    // The code page is passed through so text and binary fields decode under the same page they
    // were written with.
    TDBFTableOptions options;
    options.CodePage = codePage;
    auto table = OpenTable(folder_.Path(), "t.dbf", format, options);
    // A fresh table object per call, so nothing cached by the writing table can affect the value
    // read.
    table->Reopen(true, false);
    table->SetRecNo(recNo);
    EXPECT_TRUE(table->ReadRecord());
    Variant v = table->ReadFieldVariant(field);
    if (v.Type() == varSharedObject) {
      // A memo value: its bytes as 8-bit text.
      auto* blob = dynamic_cast<TBlob*>(TSharedObject::FromVariant(v));
      std::string bytes = blob->GetAsString();
      // The blob is freed once its bytes are copied, so the returned Variant holds only the
      // string.
      blob->Free();
      return Variant::FromAnsiString(bytes);
    }
    return v;
  }
  std::string TablePath() const { return folder_ / "t.dbf"; }

  TempFolder folder_;
};

// Writes a 1500-byte memo and checks the header version byte, the memo block size and the block
// count.
TEST_F(DBaseDialects, DBaseIVTableWithAMemo) {
  auto table = Make(dfdBaseIV, 0x0B, {Column("NAME", "CHAR", 10), Column("NOTE", "MEMO")});
  TVirtualValues values{TextValue("a"), TextValue(std::string(1500, 'm'))};
  table->AppendRecord(values);
  table.reset();
  // The given version 0x0B comes back as 0x8B, that is with bit 0x80 added, in a table that has a
  // memo field.
  EXPECT_EQ(static_cast<uint8_t>(ReadFile(TablePath())[0]), 0x8B);
  const std::string memo = ReadFile(folder_ / "t.DBT");
  EXPECT_EQ(LoadLE<uint16_t>(memo.data(), 20), 1024);  // block size
  // The 1500 bytes plus the 8 bytes checked at the block's start make 1508, more than one
  // 1024-byte block; so two value blocks follow the header block.
  EXPECT_EQ(memo.size(), 3u * 1024);                  // header block and two blocks of the value
  EXPECT_EQ(memo.substr(1024, 4), std::string("\xFF\xFF\x08\x00", 4));
  EXPECT_EQ(VarToAnsiText(ReadBack(dfdBaseIV, 1)), std::string(1500, 'm'));
}

// For each dialect, whether a field letter may be created and whether it may be indexed; the
// stream message names the failing format and letter.
TEST_F(DBaseDialects, LettersOfEachDialect) {
  struct Case {
    TDBFFormat Format;
    char Letter;
    bool Allowed, Indexable;
  } cases[] = {
      {dfdBaseIV, 'B', true, false},  {dfdBaseIV, 'F', true, true},   {dfdBaseIV, 'G', true, false},
      {dfdBaseIV, 'O', true, true},   {dfdBaseIV, 'I', false, false}, {dfdBaseV, 'O', true, true},
      {dfdBaseVII, '+', true, true},  {dfdBaseVII, '@', true, true},  {dfdBaseVII, 'I', true, true},
      // dBase VII keys its doubles and floats as CREATE INDEX does (ALTER COLUMN makes such tags again).
      {dfdBaseVII, 'O', true, true},  {dfdBaseVII, 'W', false, false}, {dfdBaseVII, 'F', true, true},
      {dfClipper, 'F', false, false}, {dfClipper, 'N', true, true},
  };
  for (const Case& c : cases) {
    // The table is only created from the format's class and queried; no columns are given.
    auto table = DBFClassForFormat(c.Format).Create(folder_.Path(), "t", c.Format);
    EXPECT_EQ(table->IsTypeAllowed(c.Letter), c.Allowed) << DBFFormatName(c.Format) << " " << c.Letter;
    EXPECT_EQ(table->IsTypeIndexable(c.Letter), c.Indexable) << DBFFormatName(c.Format) << " " << c.Letter;
  }
  auto seven = DBFClassForFormat(dfdBaseVII).Create(folder_.Path(), "t", dfdBaseVII);
  EXPECT_TRUE(seven->IsMemoLetter('W'));
  EXPECT_TRUE(seven->IsMemoLetter('G'));
  // The autoincrement letter stays not nullable even after AllFieldsAsNullable is set, while 'I'
  // becomes nullable under that option.
  EXPECT_FALSE(seven->IsFieldNullable('+', 0));
  TDBFTableOptions nullable;
  nullable.AllFieldsAsNullable = true;
  seven->SetOptions(nullable);
  EXPECT_FALSE(seven->IsFieldNullable('+', 0));
  EXPECT_TRUE(seven->IsFieldNullable('I', 0));
}

// A dBase IV-format table (served by the dBase V class) with B, F, G and O fields: G values
// are binary memos, O values sortable doubles. O fields are no longer made in these dialects
// (a DOUBLE is refused); the table of an earlier version is made by giving its last field the
// letter O.
TEST_F(DBaseDialects, DBaseVFieldsInADBaseIVTable) {
  // A DOUBLE column is refused for dBase IV, so the O field is made by patching a NUMERIC
  // descriptor below.
  EXPECT_THROW(Make(dfdBaseIV, 0x0B, {Column("O", "DOUBLE")}), Exception);
  Make(dfdBaseIV, 0x0B,
       {Column("B", "BINARY"), Column("F", "FLOAT", 8, 2), Column("G", "GENERAL"), Column("O", "NUMERIC", 8)},
       dpCyrillicDOS);
  std::string image = ReadFile(TablePath());
  // Descriptors follow the 32-byte file header, 32 bytes each; the fourth field's descriptor
  // starts at 32 + 3 * 32, and its type letter is byte 11.
  ASSERT_EQ(image[32 + 3 * 32 + 11], 'N');
  image[32 + 3 * 32 + 11] = 'O';
  folder_.Write("t.dbf", image);
  TDBFTableOptions options;
  options.CodePage = dpCyrillicDOS;
  auto table = OpenTable(folder_.Path(), "t.dbf", dfdBaseIV, options);
  table->Reopen(false, false);
  // Opening this dBase IV file, which has an O field, yields the TDBFDBaseV class.
  EXPECT_EQ(table->ClassType().ClassName(), std::string("TDBFDBaseV"));
  TVirtualValues values{BytesValue({0, 0xFF}), FloatValue(2.5), BytesValue({1, 0xFF, 0x1A, 0x80}), FloatValue(-1.5)};
  table->AppendRecord(values);
  // Four default values make the second record, whose fields are checked for their blank encodings
  // below.
  TVirtualValues empty(4);
  table->AppendRecord(empty);
  table.reset();
  auto bytes = [](const Variant& v) {
    std::string text = VarToAnsiText(v);
    return std::vector<uint8_t>(text.begin(), text.end());
  };
  // Binary values keep their bytes whatever the code page.
  EXPECT_EQ(bytes(ReadBack(dfdBaseIV, 0, 0, dpCyrillicDOS)), (std::vector<uint8_t>{0, 0xFF}));
  EXPECT_EQ(ReadBack(dfdBaseIV, 1).AsDouble(), 2.5);
  EXPECT_EQ(bytes(ReadBack(dfdBaseV, 2, 0, dpCyrillicDOS)), (std::vector<uint8_t>{1, 0xFF, 0x1A, 0x80}));
  EXPECT_EQ(ReadBack(dfdBaseV, 3).AsDouble(), -1.5);
  const std::string file = ReadFile(TablePath());
  // Header bytes 8 and 9 hold the header length, which is also the offset of the first record;
  // bytes 10 and 11 hold the record length.
  const size_t record = LoadLE<uint16_t>(file.data(), 8);
  const TKey8 key = EncodeDoubleKey(-1.5);
  // The O value starts after the deletion byte, B (10 bytes), F (8) and G (10), at offset 29, and
  // is stored as the same 8 bytes that EncodeDoubleKey gives for -1.5.
  EXPECT_EQ(file.substr(record + 1 + 10 + 8 + 10, 8), std::string(key.begin(), key.end()));
  // Without a value: a G field is NULL, an O field eight zero bytes, which read NULL.
  EXPECT_TRUE(ReadBack(dfdBaseV, 2, 1).IsNull());
  // Adding one record length reaches the second record, where the O field holds eight zero bytes.
  EXPECT_EQ(file.substr(record + LoadLE<uint16_t>(file.data(), 10) + 1 + 10 + 8 + 10, 8), std::string(8, '\0'));
  EXPECT_TRUE(ReadBack(dfdBaseV, 3, 1).IsNull());
}

// A tag is created, then header byte 28 is cleared and written; the reopened table attaches no
// index file and treats the field as unindexed.
TEST_F(DBaseDialects, NoIndexWithoutTheHeaderMark) {
  auto table = Make(dfdBaseIV, 0x0B, {Column("N", "NUMERIC", 4)}, dpDefault, {"N"});
  EXPECT_NE(table->GetIndexFile(), nullptr);
  EXPECT_EQ(table->GetIndexKind(), 1);
  EXPECT_TRUE(table->IsFieldIndexed(0));
  table->Header()[28] = 0;
  table->WriteHeader();
  table.reset();
  auto again = OpenTable(folder_.Path(), "t.dbf", dfdBaseIV);
  again->Reopen(false, false);
  EXPECT_EQ(again->GetIndexFile(), nullptr);
  EXPECT_FALSE(again->IsFieldIndexed(0));
  TVirtualValues values{IntValue(1)};
  again->AppendRecord(values);  // no index to keep
}

// ---- dBase VII ----

TEST_F(DBaseDialects, DBaseVIILayout) {
  // dBase VII: names up to 32 bytes in 48-byte descriptors, an autoincrement field, and a DOUBLE
  // stored as O.
  auto table = Make(dfdBaseVII, 0x04,
                    {Column("A_FIELD_NAME_LONGER_THAN_ELEVEN", "CHAR", 12), Column("ID", "AUTOINC", 0, -1, true),
                     Column("PRICE", "NUMERIC", 10, 2), Column("D", "DOUBLE", 20, 3)});
  EXPECT_EQ(table->GetFieldName(0), "A_FIELD_NAME_LONGER_THAN_ELEVEN");
  table.reset();
  const std::string f = ReadFile(TablePath());
  EXPECT_EQ(static_cast<uint8_t>(f[0]), 0x04);
  EXPECT_EQ(f.substr(32, 9), std::string("DBWINUS0") + '\0');
  // Header length is the 68-byte fixed part, plus 4 descriptors of 48 bytes, plus the 0x0D
  // terminator: 68 + 192 + 1 = 261.
  EXPECT_EQ(LoadLE<uint16_t>(f.data(), 8), 68 + 4 * 48 + 1);
  // Record length is the deletion byte + 12 (CHAR) + 4 (autoincrement) + 10 (NUMERIC) + 8 (double)
  // = 35.
  EXPECT_EQ(LoadLE<uint16_t>(f.data(), 10), 1 + 12 + 4 + 10 + 8);
  // Within each descriptor, byte 32 is the letter, 33 the length, 34 the decimals, and 42 to 45
  // the next autoincrement value.
  auto descriptor = [&](int i) { return f.substr(68 + static_cast<size_t>(i) * 48, 48); };
  EXPECT_EQ(descriptor(0).substr(0, 32), "A_FIELD_NAME_LONGER_THAN_ELEVEN" + std::string(1, '\0'));
  EXPECT_EQ(descriptor(1)[32], '+');
  EXPECT_EQ(descriptor(1)[33], 4);
  EXPECT_EQ(LoadLE<uint32_t>(descriptor(1).data(), 42), 1u);  // the next autoincrement value
  EXPECT_EQ(descriptor(2)[33], 10);
  EXPECT_EQ(descriptor(2)[34], 2);
  EXPECT_EQ(descriptor(3)[33], 8);  // O: always 8 bytes, no decimals
  EXPECT_EQ(descriptor(3)[34], 0);
  EXPECT_EQ(LoadLE<uint32_t>(descriptor(2).data(), 42), 0u);
  EXPECT_EQ(f[68 + 4 * 48], '\x0D');
  // The index mark of a constraint that makes a tag (PRIMARY KEY, UNIQUE), none of another.
  auto seven = OpenTable(folder_.Path(), "t.dbf", dfdBaseVII);
  // A blank descriptor; byte 37 is the index mark that SetIndexFlag sets or clears for the given
  // constraint.
  std::vector<uint8_t> d(48, 0);
  TConstraintInfo key;
  // A default-constructed constraint also sets the mark.
  seven->SetIndexFlag(d, &key);
  EXPECT_EQ(d[37], 1);
  key.Kind = ctUnique;
  seven->SetIndexFlag(d, &key);
  EXPECT_EQ(d[37], 1);
  key.Kind = ctCheck;
  seven->SetIndexFlag(d, &key);
  EXPECT_EQ(d[37], 0);
  // BLOB maps to the letter W, which dBase VII does not allow, so GetFieldLength throws; the
  // message ends with the table's file name.
  TColumnInfo noLength = Column("X", "BLOB");
  int32_t length = 1;
  EXPECT_EQ(MessageOf([&] { seven->GetFieldLength(d, noLength, length); }),
            "Type \"W\" of the field \"X\" is not allowed for a table of type dBaseVII. " + seven->GetFileName());
}

// A tagged autoincrement field: the counter values handed back on append, refused and accepted
// updates, the tag contents and the on-disk bytes.
TEST_F(DBaseDialects, DBaseVIIAutoincrement) {
  auto table =
      Make(dfdBaseVII, 0x04, {Column("ID", "AUTOINC", 0, -1, true), Column("NAME", "CHAR", 4)}, dpDefault, {"ID"});
  std::vector<int64_t> handedBack;
  for (const char* name : {"a", "b", "c"}) {
    // ID is passed as NULL; AppendRecord writes the assigned counter into values[0], which is read
    // back as 1, 2, 3.
    TVirtualValues values{NullValue(), TextValue(name)};
    table->AppendRecord(values);
    handedBack.push_back(values[0].Value.AsInt64());
  }
  EXPECT_EQ(handedBack, (std::vector<int64_t>{1, 2, 3}));
  // An update leaves the counter and the value as they are; one that sets the value is refused.
  table->SetRecNo(1);
  TVirtualValues setting{IntValue(50), TextValue("bb")};
  // rfind with position 0 equal to 0 means the message begins with that text.
  EXPECT_EQ(MessageOf([&] { table->UpdateRecord(setting); }).rfind("An autoincrement value cannot be set", 0), 0u);
  table->SetRecNo(1);
  // Passing the record's stored value 2 is accepted, unlike 50 above.
  TVirtualValues change{IntValue(2), TextValue("bb")};
  table->UpdateRecord(change);
  // The tag keeps the stored counter of the record.
  TDBFIndexFile* index = table->GetIndexFile();
  std::vector<int32_t> records;
  TIndexPath from = index->First(0), to = index->Last(0);
  // Collects the records of tag 0 from its first to its last key, in key order.
  index->CollectRecords(from, to, 0, records);
  EXPECT_EQ(records, (std::vector<int32_t>{1, 2, 3}));
  bool found;
  TKey4 two = EncodeInt32Key(2);
  // The key of 2 is still in the tag, so the accepted update left the record's key unchanged.
  TIndexPath at = index->Seek(0, TIndexKey(two.begin(), two.end()), found);
  EXPECT_TRUE(found);
  table.reset();
  const std::string f = ReadFile(TablePath());
  // The header length gives the offset of the first record.
  const size_t header = LoadLE<uint16_t>(f.data(), 8);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(f.substr(header + static_cast<size_t>(i) * 9 + 1, 4), std::string("\x80\x00\x00", 3) + char(i + 1));
  // Descriptor 0's counter at 68 + 42 holds 4, the next value after three appends.
  EXPECT_EQ(LoadLE<uint32_t>(f.data(), 68 + 42), 4u);
  EXPECT_EQ(ReadBack(dfdBaseVII, 0, 1).AsInt64(), 2);
}

TEST_F(DBaseDialects, DBaseVIIValues) {
  auto table = Make(dfdBaseVII, 0x04,
                    {Column("O", "DOUBLE"), Column("I", "INTEGER"), Column("T", "TIMESTAMP"), Column("B", "BINARY")},
                    dpCyrillicDOS);
  TVirtualValues first{FloatValue(-1.5), IntValue(0), NullValue(), BytesValue({0x00, 0xFF})};
  table->AppendRecord(first);
  TVirtualValues second{FloatValue(2.25), IntValue(-7), TextValue("2024-02-29 13:14:15"), NullValue()};
  table->AppendRecord(second);
  // INT32_MIN is 0x80000000; flipping its top bit gives four zero bytes.
  TVirtualValues smallest{FloatValue(0), IntValue(INT32_MIN), NullValue(), NullValue()};
  // -2147483648 would be stored as the blank field: a value the field refuses (DataError).
  EXPECT_EQ(MessageOf<EDataValueError>([&] { table->AppendRecord(smallest); }),
            "Field \"I\" of record 3 (type I) cannot hold the value -2147483648.\r\n" + TablePath());
  // Zero bytes are the blank of the binary numbers: NULL stays NULL, 0 is a number.
  TVirtualValues blank{NullValue(), NullValue(), NullValue(), NullValue()};
  table->AppendRecord(blank);
  table.reset();
  const std::string f = ReadFile(TablePath());
  const size_t record = LoadLE<uint16_t>(f.data(), 8);
  // The layout is deletion byte, O (8), I (4), T (8), B (10); the integer 0 with its top bit
  // flipped is 80 00 00 00.
  EXPECT_EQ(f.substr(record + 1 + 8, 4), std::string("\x80\0\0\0", 4));  // I = 0
  EXPECT_EQ(f.substr(record + 1 + 8 + 4, 8), std::string(8, '\0'));  // no timestamp
  // Index 2 is the all-NULL record, so the refused append added no record.
  const size_t third = record + 2 * LoadLE<uint16_t>(f.data(), 10);
  EXPECT_EQ(f.substr(third + 1, 8 + 4), std::string(12, '\0'));  // no double, no integer
  EXPECT_TRUE(ReadBack(dfdBaseVII, 0, 2).IsNull());
  EXPECT_TRUE(ReadBack(dfdBaseVII, 1, 2).IsNull());
  EXPECT_EQ(ReadBack(dfdBaseVII, 0).AsDouble(), -1.5);
  EXPECT_EQ(ReadBack(dfdBaseVII, 1).AsInt64(), 0);
  EXPECT_TRUE(ReadBack(dfdBaseVII, 2).IsNull());
  // The binary field returns 00 FF unchanged under the Cyrillic code page.
  EXPECT_EQ(VarToAnsiText(ReadBack(dfdBaseVII, 3, 0, dpCyrillicDOS)), std::string("\x00\xFF", 2));
  EXPECT_EQ(ReadBack(dfdBaseVII, 1, 1).AsInt64(), -7);
  EXPECT_EQ(VarToAnsiText(ReadBack(dfdBaseVII, 2, 1)), "2024-02-29 13:14:15");
  // O keys order the numbers.
  EXPECT_LT(f.substr(record + 1, 8), f.substr(record + 1 + 8 + 4 + 8 + 10 + 1, 8));
}

// The field-properties structure behind the descriptors: a default of 'T' for field 2, the
// required flag for field 3.
class DBaseVIIProperties : public DBaseDialects {
protected:
  // One entry of the property structure, as Write places it into 15 bytes.
  struct Property {
    uint16_t Field;
    uint8_t Kind, TypeCode, Check;
    uint16_t Offset, Width;
  };
  // A table of three fields whose header holds the structure.
  void Write(uint16_t count, uint16_t offset, const std::vector<Property>& properties, const std::string& values,
             int extraHeader = 0) {
    // Structure head: 16 bytes with the little-endian count at 0..1 and the descriptors' offset at
    // 2..3; the values follow the descriptors.
    std::string structure(16, '\0');
    structure[0] = static_cast<char>(count & 0xFF);
    structure[1] = static_cast<char>(count >> 8);
    structure[2] = static_cast<char>(offset & 0xFF);
    structure[3] = static_cast<char>(offset >> 8);
    for (const Property& p : properties) {
      // Per property: field number at 2, kind at 4, type code at 5, byte 6, value offset at 11..12
      // and width at 13..14, all little-endian.
      std::string d(15, '\0');
      d[2] = static_cast<char>(p.Field);
      d[4] = static_cast<char>(p.Kind);
      d[5] = static_cast<char>(p.TypeCode);
      d[6] = static_cast<char>(p.Check);
      d[11] = static_cast<char>(p.Offset & 0xFF);
      d[12] = static_cast<char>(p.Offset >> 8);
      d[13] = static_cast<char>(p.Width & 0xFF);
      d[14] = static_cast<char>(p.Width >> 8);
      structure += d;
    }
    structure += values;
    // extraHeader pads the header past the structure.
    structure.append(static_cast<size_t>(extraHeader), '\0');
    std::string bytes(68, '\0');
    bytes[0] = 0x04;
    bytes.replace(32, 8, "DBWINUS0");
    auto descriptor = [](const std::string& name, char letter, int length) {
      std::string d(48, '\0');
      d.replace(0, name.size(), name);
      d[32] = letter;
      d[33] = static_cast<char>(length);
      return d;
    };
    // NAME C(4), OK L(1) and QTY N(3), then the descriptor terminator.
    bytes += descriptor("NAME", 'C', 4) + descriptor("OK", 'L', 1) + descriptor("QTY", 'N', 3) + "\x0D";
    bytes += structure;
    // The header length is set to cover the structure, so the properties lie inside the header.
    const size_t headerLength = bytes.size();
    bytes[8] = static_cast<char>(headerLength & 0xFF);
    bytes[9] = static_cast<char>(headerLength >> 8);
    // Record length 1 + 4 + 1 + 3 = 9; byte 4 sets the record count to 1.
    bytes[10] = 1 + 4 + 1 + 3;
    bytes[4] = 1;
    // The single record: deletion byte, "abcd", "T", " 12", then the 0x1A end mark.
    bytes += " abcdT 12\x1A";
    folder_.Write("t.dbf", bytes);
  }
  // Returns the description GetFieldDBType fills in; the bits it reports are ignored.
  TVirtualFieldDesc Describe(TDBFDBase& table, int32_t field) {
    TVirtualFieldDesc desc;
    int32_t bits = 0;
    table.GetFieldDBType(field, bits, desc);
    return desc;
  }
};

TEST_F(DBaseVIIProperties, DefaultAndRequired) {
  // Values at 16 + 2 * 15 = 46: 'T' for the default.
  Write(2, 16, {{2, 4, 4, 2, 46, 1}, {3, 1, 2, 2, 0, 0}}, "T");
  auto table = OpenTable(folder_.Path(), "t.dbf", dfdBaseVII);
  TDBFTableOptions options;
  options.AllFieldsAsNullable = true;  // only the property makes a field required
  table->SetOptions(options);
  // Right after the first open the properties are not read yet.
  EXPECT_TRUE(Describe(*table, 1).DefaultValue.IsEmpty());
  EXPECT_FALSE(Describe(*table, 2).Required);
  table->Reopen(true, false);
  auto* seven = dynamic_cast<TDBFDBaseVII*>(table.get());
  ASSERT_EQ(seven->GetFieldProperties().size(), 2u);
  TVirtualFieldDesc ok = Describe(*table, 1);
  EXPECT_EQ(ok.DefaultValue.Type(), varBoolean);
  EXPECT_TRUE(VarToBoolean(ok.DefaultValue));
  EXPECT_FALSE(ok.Required);
  EXPECT_TRUE(Describe(*table, 2).Required);
  // NAME has no property, so it has no default.
  EXPECT_TRUE(Describe(*table, 0).DefaultValue.IsEmpty());
}

// One property of kind 4 per case; the value sits at 31 = 16 + one 15-byte descriptor.
TEST_F(DBaseVIIProperties, DefaultsOfEachType) {
  struct Case {
    uint8_t TypeCode;
    std::string Value;
    std::string Expected;  // the default as text, "" for none
  } cases[] = {
      {1, "ab \x01", "ab"},           {5, "20240229", "2024-02-29 00:00:00"}, {5, "        ", ""}, {5, "00000000", ""},
      {2, " 1.5 ", "1.5"},            {11, std::string("\x80\x00\x00\x07", 4), "7"},
      {14, std::string("\x80\x00\x00\x09", 4), "9"}, {4, "?", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.TypeCode));
    // A new file is written for each case, so the cases do not share state.
    Write(1, 16, {{1, 4, c.TypeCode, 2, 31, static_cast<uint16_t>(c.Value.size())}}, c.Value);
    auto table = OpenTable(folder_.Path(), "t.dbf", dfdBaseVII);
    table->Reopen(true, false);
    Variant value = Describe(*table, 0).DefaultValue;
    // "ab \x01" reads as "ab"; blank or zero dates give none; the big-endian integers with the top
    // bit flipped read 7 and 9; "?" for type 4 gives none.
    EXPECT_EQ(value.IsEmpty() ? "" : VarToAnsiText(value), c.Expected);
  }
  struct Error {
    uint8_t TypeCode;
    std::string Value;
    std::string Message;
  } errors[] = {
      {3, "x", "Not supported: types memo, binary, blob in props M"},
      {7, "x", "Unknown type 0"},
  };
  for (const Error& e : errors) {
    Write(1, 16, {{1, 4, e.TypeCode, 2, 31, 1}}, e.Value);
    auto table = OpenTable(folder_.Path(), "t.dbf", dfdBaseVII);
    table->Reopen(true, false);
    // These errors come from Describe, after a reopen that succeeded.
    EXPECT_EQ(MessageOf([&] { Describe(*table, 0); }), e.Message);
  }
}

// Damaged structures: some fail at Reopen and leave the properties empty, others only when the
// field is described.
TEST_F(DBaseVIIProperties, DamagedStructures) {
  struct Case {
    std::string Name;
    uint16_t Count, Offset;
    Property Descriptor;
    std::string Message;
    bool AtReopen;
  } cases[] = {
      {"count beyond the header", 5, 16, {1, 4, 1, 2, 31, 1}, "error: readed 1", true},
      {"offset beyond the header", 1, 900, {1, 4, 1, 2, 31, 1}, "error: readed 0", true},
      {"value beyond the header", 1, 16, {1, 4, 1, 2, 31, 400}, "error: readed 1", false},
      {"width 0", 1, 16, {1, 4, 1, 2, 31, 0}, "Property value of width 0 (DBFDBase)", false},
      {"byte 6 not 2", 1, 16, {1, 4, 1, 3, 31, 1}, "Property byte 6 is 3 (DBFDBase)", false},
      {"unknown property", 1, 16, {1, 9, 1, 2, 31, 1}, "Unknown prop type 9", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Write(c.Count, c.Offset, {c.Descriptor}, "x");
    auto table = OpenTable(folder_.Path(), "t.dbf", dfdBaseVII);
    // Reopen and Describe are wrapped together, so the message comes from whichever step fails
    // first.
    std::string message = MessageOf([&] {
      table->Reopen(true, false);
      Describe(*table, 0);
    });
    EXPECT_EQ(message, c.Message);
    // A structure refused at reopen leaves no properties behind.
    if (c.AtReopen) EXPECT_TRUE(dynamic_cast<TDBFDBaseVII*>(table.get())->GetFieldProperties().empty());
  }
}

// ---- Clipper ----

TEST_F(DBaseDialects, ClipperTable) {
  auto table = Make(dfClipper, 0x03, {Column("TEXT", "CHAR", 300), Column("NOTE", "MEMO")});
  EXPECT_EQ(table->FieldInfo(0).Length, 300);
  TVirtualValues values{TextValue(std::string(299, 'x') + "y"), TextValue("a note")};
  table->AppendRecord(values);
  table.reset();
  const std::string f = ReadFile(TablePath());
  // 300 is 0x12C: the descriptor's byte 16 holds 0x2C and byte 17 holds the high byte 1.
  EXPECT_EQ(static_cast<uint8_t>(f[32 + 16]), 300 & 0xFF);
  EXPECT_EQ(static_cast<uint8_t>(f[32 + 17]), 1);
  // 0x83 is the version 0x03 with bit 0x80 added for the memo.
  EXPECT_EQ(static_cast<uint8_t>(f[0]), 0x83);
  const std::string memo = ReadFile(folder_ / "t.DBT");
  // The value block starts at 512; the little-endian 14 there equals these 8 bytes plus the 6 of
  // "a note".
  EXPECT_EQ(memo.substr(512, 8), std::string("\xFF\xFF\x80\x00\x0E\x00\x00\x00", 8));
  EXPECT_EQ(VarToAnsiText(ReadBack(dfClipper, 0)), std::string(299, 'x') + "y");
  EXPECT_EQ(VarToAnsiText(ReadBack(dfClipper, 1)), "a note");
}

}  // namespace
}  // namespace zbx
