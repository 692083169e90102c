// The DBF table data source through its contract: dialect detection, column description,
// typed and Variant reads, connect modes and the three searches (scan, index tags, local index).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <numeric>
#include <thread>

#include "dbf/corpus_dump.h"
#include "dbf/dbf_code_page.h"
#include "dbf/dbf_data_support.h"
#include "dbf/dbf_format_detection.h"
#include "dbf/dbf_props.h"
#include "dbf/dbf_statement.h"
#include "dbf/dbf_table_suspension.h"
#include "dbf/dbf_types.h"
#include "dbf/dbf_variant.h"
#include "dbf/dialect_table_builder.h"
#include "foundation/byte_order.h"
#include "foundation/date_time_decoding.h"
#include "platform/file_system.h"
#include "sqlengine/virtual_key_compare.h"
#include "temp_folder.h"

namespace zbx {
namespace {

using namespace zbx::testing;

std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

// ---- detection ----

TEST(DBFDataDetection, VersionByteAndFieldLetters) {
  struct Case {
    uint8_t version;
    std::vector<FieldSpec> fields;
    TDBFFormat expected;
  };
  const std::vector<Case> cases = {
      {0x03, {{"A", 'C', 5}, {"B", 'N', 4}, {"C", 'D', 8}}, dfdBaseIII},
      {0x03, {{"A", 'C', 5}, {"B", 'I', 4}}, dfVisualFoxPro},
      // Visual FoxPro never writes 0x03: there an F field is dBase IV's (dBase IV and V write 0x03
      // without a memo file); another Visual FoxPro letter still says Visual FoxPro.
      {0x03, {{"A", 'F', 8}}, dfdBaseIV},
      {0x03, {{"A", 'C', 5}, {"B", 'F', 8}, {"C", 'I', 4}}, dfVisualFoxPro},
      {0x03, {{"A", 'I', 4}, {"B", 'F', 8}}, dfVisualFoxPro},
      // F, G and B fields are dBase V's own in its tables with a memo file (dBase IV's too).
      {0x8B, {{"A", 'F', 8}, {"M", 'M', 10}}, dfdBaseV},
      {0x8B, {{"G", 'G', 10}, {"B", 'B', 10}}, dfdBaseV},
      {0x8B, {{"A", 'I', 4}}, dfVisualFoxPro},
      {0x04, {{"A", 'F', 8}}, dfdBaseVII},
      {0x83, {{"A", 'M', 10}}, dfdBaseIII},
      {0xF5, {{"A", 'C', 5}}, dfFoxPro2},
      {0x02, {{"A", 'C', 5}, {"B", 'L', 1}}, dfFoxPro2},  // FoxBASE
      {0x31, {{"A", 'C', 5}}, dfVisualFoxPro},
      {0xE5, {{"A", 'C', 5}}, dfHiPerSix},
      {0x65, {{"A", 'C', 5}}, dfHiPerSix},
      {0xED, {{"A", 'C', 5}}, dfdBaseV},
  };
  TempFolder folder;
  for (const Case& c : cases) {
    DbfImage image(c.version, c.fields);
    std::string path = folder.Write("t.dbf", image.Bytes());
    TDBFFormat layout;
    EXPECT_EQ(DetectDBFFormat(path, dfAuto, layout), c.expected) << std::hex << int(c.version);
  }
}

// A dBase III table with a memo file is Clipper's when the .DBT's first value has Clipper's block
// header (FF FF 80 00 and the length + 8), dBase III's otherwise.
TEST(DBFDataDetection, ClipperMemoFile) {
  const std::string header(512, '\0');
  const struct {
    const char* Name;
    std::string Memo;  // empty: no memo file
    TDBFFormat Expected;
  } cases[] = {
      {"no memo file", "", dfdBaseIII},
      {"no values yet", header, dfdBaseIII},
      {"a dBase III value", header + "text\x1A\x1A", dfdBaseIII},
      {"a Clipper value", header + std::string("\xFF\xFF\x80\x00\x0C\x00\x00\x00text", 12), dfClipper},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    const std::string path = folder.Write("t.dbf", DbfImage(0x83, {{"M", 'M', 10}}).Bytes());
    if (!c.Memo.empty()) folder.Write("T.DBT", c.Memo);
    TDBFFormat layout;
    EXPECT_EQ(DetectDBFFormat(path, dfAuto, layout), c.Expected) << c.Name;
    EXPECT_EQ(layout, dfdBaseIII) << c.Name;
  }
}

// A table of dBase III's fields whose records its C fields fit only with the high bytes of their
// widths in their decimal counts (filled, or padded after them) is Clipper's, laid out as
// Clipper's; where the length bytes alone fill them, or the wide widths pass them, it is what it was.
TEST(DBFDataDetection, WideClipperFields) {
  const struct {
    const char* Name;
    uint8_t Version;
    std::vector<FieldSpec> Fields;
    std::optional<uint16_t> RecordLength;
    TDBFFormat Expected, Layout;
  } cases[] = {
      {"wide", 0x03, {{"W", 'C', 300}, {"N", 'N', 5}}, {}, dfClipper, dfClipper},
      {"wide, with a memo", 0x83, {{"W", 'C', 300}, {"M", 'M', 10}}, {}, dfClipper, dfClipper},
      {"two wide ones", 0x03, {{"A", 'C', 256}, {"B", 'C', 1000}}, {}, dfClipper, dfClipper},
      {"the length bytes fill the record", 0x03, {{"W", 'C', 300}}, 45, dfdBaseIII, dfdBaseIII},
      {"padded after the wide widths", 0x03, {{"W", 'C', 300}, {"N", 'N', 5}}, 400, dfClipper, dfClipper},
      {"the wide widths pass the record", 0x03, {{"W", 'C', 300}}, 200, dfdBaseIII, dfdBaseIII},
      {"beside an F field", 0x03, {{"W", 'C', 300}, {"F", 'F', 8}}, {}, dfdBaseIV, dfdBaseIII},
      {"FoxPro 2's", 0xF5, {{"W", 'C', 300}}, {}, dfFoxPro2, dfFoxPro2},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    DbfImage image(c.Version, c.Fields);
    image.RecordLength = c.RecordLength;
    const std::string path = folder.Write("t.dbf", image.Bytes());
    TDBFFormat layout;
    EXPECT_EQ(DetectDBFFormat(path, dfAuto, layout), c.Expected) << c.Name;
    EXPECT_EQ(layout, c.Layout) << c.Name;
  }
}

TEST(DBFDataDetection, Errors) {
  TempFolder folder;
  TDBFFormat layout;
  std::string bad = folder.Write("bad.dbf", DbfImage(0x01, {{"A", 'C', 5}}).Bytes());
  EXPECT_EQ(ErrorOf([&] { DetectDBFFormat(bad, dfAuto, layout); }),
            "Invalid table header: the version byte 0x01 names no dialect (the connection parameter DBFFormat reads "
            "the table as one): " + bad);
  // Version bytes that name no version (bits 0-2 of 7) or a bit no dialect sets beside version 3.
  for (const uint8_t version : {0x00, 0x01, 0x05, 0x07, 0x13, 0x77, 0x8F}) {
    const std::string path = folder.Write("v.dbf", DbfImage(version, {{"A", 'C', 5}}).Bytes());
    EXPECT_NE(ErrorOf([&] { DetectDBFFormat(path, dfAuto, layout); }).find("names no dialect"), std::string::npos)
        << std::hex << int(version);
  }
  std::string shortFile = folder.Write("short.dbf", std::string(10, '\x03'));
  EXPECT_EQ(ErrorOf([&] { DetectDBFFormat(shortFile, dfAuto, layout); }), "Invalid header size (10): " + shortFile);
  // A format given is taken as it is once 32 bytes can be read.
  EXPECT_EQ(DetectDBFFormat(bad, dfClipper, layout), dfClipper);
  EXPECT_EQ(layout, dfClipper);
  // A missing file keeps the format; the data source cannot make a table of dfAuto.
  EXPECT_EQ(DetectDBFFormat(folder / "none.dbf", dfAuto, layout), dfAuto);
  EXPECT_NE(ErrorOf([&] { TDBFData(folder.Path(), "none", dfAuto); }).find("needs the connection parameter DBFFormat"),
            std::string::npos);
  EXPECT_EQ(TDBFData(folder.Path(), "bad", dfClipper).GetTable().GetFormat(), dfClipper);
}

// ---- plain tables (0x03) with a production index ----

// A plain table (version 0x03) written by `format`'s class: N NUMERIC(6) and C CHAR(6), a tag
// on each (header flag and index file), 40 records with N = i*7 mod 40.
void MakePlainIndexed(const TempFolder& folder, TDBFFormat format) {
  DialectTable spec;
  spec.Folder = folder.Path();
  spec.Format = format;
  spec.Version = 0x03;
  spec.Columns = {Column("N", "NUMERIC", 6), Column("C", "CHAR", 6)};
  spec.Tags = {"N", "C"};
  auto table = spec.Create();
  for (int i = 0; i < 40; ++i) {
    TVirtualValues row{Int(i * 7 % 40), Text("c" + std::to_string(i % 9))};
    table->AppendRecord(row);
  }
}

std::string IndexFileOf(const TempFolder& folder) {
  for (const char* name : {"t.CDX", "t.MDX"})
    if (std::filesystem::exists(folder / name)) return folder / name;
  return {};
}

void SetHeaderByte(const std::string& path, size_t at, uint8_t value) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(static_cast<std::streamoff>(at));
  file.put(static_cast<char>(value));
}

TEST(DBFDataDetection, PlainTableFollowsItsProductionIndex) {
  struct Case {
    const char* what;
    TDBFFormat writer;
    std::function<void(const TempFolder&)> change;
    TDBFFormat expected;
  };
  auto none = [](const TempFolder&) {};
  auto toFloat = [](const TempFolder& f) { SetHeaderByte(f / "t.dbf", 32 + 11, 'F'); };
  const std::vector<Case> cases = {
      {"CDX beside", dfFoxPro2, none, dfFoxPro2},
      {"MDX beside", dfdBaseIV, none, dfdBaseIV},
      {"lower-case .cdx", dfFoxPro2,
       [](const TempFolder& f) { std::filesystem::rename(f / "t.CDX", f / "t.cdx"); }, dfFoxPro2},
      {"index file missing", dfFoxPro2, [](const TempFolder& f) { std::filesystem::remove(f / "t.CDX"); }, dfdBaseIII},
      {"a CDX that is no CDX", dfFoxPro2,
       [](const TempFolder& f) { f.Write("t.CDX", std::string(2048, 'x')); }, dfdBaseIII},
      // A CDX another program left beside the MDX that marks itself the production index.
      {"a stray CDX beside its MDX", dfdBaseIV,
       [](const TempFolder& f) {
         TempFolder other;
         MakePlainIndexed(other, dfFoxPro2);
         std::filesystem::copy_file(other / "t.CDX", f / "t.CDX");
       },
       dfdBaseIV},
      {"an MDX under the CDX name", dfdBaseIV,
       [](const TempFolder& f) { std::filesystem::rename(f / "t.MDX", f / "t.CDX"); }, dfdBaseIII},
      {"flag cleared", dfFoxPro2, [](const TempFolder& f) { SetHeaderByte(f / "t.dbf", 28, 0); }, dfdBaseIII},
      {"memo version byte 0x83", dfFoxPro2, [](const TempFolder& f) { SetHeaderByte(f / "t.dbf", 0, 0x83); },
       dfdBaseIII},
      // N made an F field: dBase IV's with its MDX or without an index file, a FoxPro table's with a CDX.
      {"an F field, MDX beside", dfdBaseIV, toFloat, dfdBaseIV},
      {"an F field, CDX beside", dfFoxPro2, toFloat, dfVisualFoxPro},
      {"an F field, index file missing", dfdBaseIV,
       [&](const TempFolder& f) {
         toFloat(f);
         std::filesystem::remove(f / "t.MDX");
       },
       dfdBaseIV},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    MakePlainIndexed(folder, c.writer);
    ASSERT_EQ(static_cast<uint8_t>(ReadFile(folder / "t.dbf")[0]), 0x03) << c.what;
    c.change(folder);
    TDBFFormat layout;
    EXPECT_EQ(DetectDBFFormat(folder / "t.dbf", dfAuto, layout), c.expected) << c.what;
    EXPECT_EQ(layout, dfdBaseIII) << c.what;
  }
  // Every sample folder: the dialect whose files are there.
  const std::pair<const char*, TDBFFormat> samples[] = {{"cp866/towns.dbf", dfFoxPro2},
                                                        {"cdx_fpt/inventory.dbf", dfFoxPro2},
                                                        {"cdx_smt/letters.dbf", dfHiPerSix},
                                                        {"vfp_cdx/measures.dbf", dfVisualFoxPro},
                                                        {"dbase3_dbt/journal.dbf", dfdBaseIII}};
  for (const auto& [file, expected] : samples) {
    TDBFFormat layout;
    EXPECT_EQ(DetectDBFFormat(XBaseSamples() + file, dfAuto, layout), expected) << file;
  }
}

TEST(DBFDataNative, PlainTableKeepsItsProductionIndex) {
  for (TDBFFormat writer : {dfFoxPro2, dfdBaseIV}) {
    SCOPED_TRACE(DBFFormatName(writer));
    TempFolder folder;
    MakePlainIndexed(folder, writer);
    const std::string index = IndexFileOf(folder);
    const std::string before = ReadFile(index);
    // The expected rows: N by record number, deleted ones left out.
    std::map<int64_t, int> live;
    for (int i = 0; i < 40; ++i) live[i + 1] = i * 7 % 40;
    {
      auto data = OpenData(folder.Path(), "t");
      ASSERT_NE(data->GetTable().GetIndexFile(), nullptr);
      TVirtualValues row{Int(500), Text("new")};
      data->AppendRecord(row);
      live[41] = 500;
      data->SetRecordNo(3);  // N 14 becomes 501
      TVirtualValues changed{Int(501), Text("upd")};
      data->UpdateRecord(changed);
      live[3] = 501;
      data->SetRecordNo(10);  // N 23
      TVirtualValues gone{Int(23), Text("c0")};
      data->DeleteRecord(gone);
      live.erase(10);
    }
    EXPECT_NE(ReadFile(index), before);
    // Read again from the files: each search takes the tag (it reads only the records it finds,
    // and the deleted record 10, which keeps its key 23) and finds what a scan finds.
    auto data = OpenData(folder.Path(), "t");
    for (int key : {500, 501, 14, 23, 0, 39}) {
      std::vector<int64_t> expected;
      for (const auto& [recNo, n] : live)
        if (n == key) expected.push_back(recNo);
      const int64_t reads = data->RecordReads;
      EXPECT_EQ(FindRows(*data, {{0, voEqual, Int(key)}}), expected) << key;
      EXPECT_EQ(data->RecordReads - reads, static_cast<int64_t>(expected.size()) + (key == 23 ? 1 : 0)) << key;
    }
    std::vector<int64_t> upper;
    for (int64_t id : FindRows(*data, {{1, voEqual, Text("upd")}})) upper.push_back(id);
    EXPECT_EQ(upper, std::vector<int64_t>{3});
  }
}

TEST(DBFDataNative, MissingProductionIndexRefusesWrites) {
  struct Case {
    const char* what;
    std::function<void(const TempFolder&)> change;
    std::string named;  // the index file the refusal names
  };
  const std::vector<Case> cases = {
      {"missing", [](const TempFolder& f) { std::filesystem::remove(f / "t.CDX"); }, "t.CDX or "},
      {"not a CDX", [](const TempFolder& f) { f.Write("t.CDX", std::string(2048, 'x')); }, "t.CDX of "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    MakePlainIndexed(folder, dfFoxPro2);
    c.change(folder);
    const std::string table = ReadFile(folder / "t.dbf");
    auto data = OpenData(folder.Path(), "t");
    EXPECT_EQ(data->GetTable().GetFormat(), dfdBaseIII);
    EXPECT_EQ(FindRows(*data, {{0, voEqual, Int(14)}}), std::vector<int64_t>{3});  // read as before
    TVirtualValues row{Int(1), Text("x")};
    const std::string error = ErrorOf([&] { data->AppendRecord(row); });
    EXPECT_NE(error.find("The production index " + (folder / "") + c.named), std::string::npos) << error;
    EXPECT_NE(error.find("IgnoreIndexErrors"), std::string::npos) << error;
    data->SetRecordNo(3);
    EXPECT_NE(ErrorOf([&] { data->UpdateRecord(row); }), "(no error)");
    EXPECT_NE(ErrorOf([&] { data->DeleteRecord(row); }), "(no error)");
    EXPECT_EQ(ReadFile(folder / "t.dbf"), table);
    // The option lets writes through, the index left as it is.
    SetIgnoreIndexErrors(true);
    data->AppendRecord(row);
    SetIgnoreIndexErrors(false);
    EXPECT_EQ(data->GetRecordCount(), 41);
  }
}

// ---- description ----

TEST(DBFDataDescription, DuplicateNamesAndDeclarations) {
  TempFolder folder;
  folder.Write("dup.dbf", DbfImage(0x03, {{"NAME", 'C', 4}, {"name", 'C', 4}, {"A", 'C', 1}, {"A", 'C', 1}, {"a", 'C', 1}})
                              .Bytes());
  auto dup = OpenData(folder.Path(), "dup");
  std::vector<std::string> names;
  for (const TVirtualFieldDesc& f : dup->FieldDescs) names.push_back(f.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"NAME", "name 2", "A", "A 2", "a 3"}));

  folder.Write("types.dbf",
               DbfImage(0x04, {{"PRICE", 'N', 10, 2}, {"QTY", 'N', 10}, {"RATE", 'F', 12, 3}, {"NAME", 'C', 8}}).Bytes());
  auto types = OpenData(folder.Path(), "types.dbf", dfdBaseV);
  std::vector<std::string> declarations;
  for (const TVirtualFieldDesc& f : types->FieldDescs) declarations.push_back(types->GetFieldDeclaration(f));
  EXPECT_EQ(declarations, (std::vector<std::string>{"NUMERIC(10, 2)", "BIGINT", "NUMERIC(12, 3)", "VARCHAR(8)"}));

  DbfImage vfp(0x30, {{"D", 'B', 8, 2}});
  vfp.Padding = 263;
  folder.Write("vfp.dbf", vfp.Bytes());
  auto doubles = OpenData(folder.Path(), "vfp");
  EXPECT_EQ(doubles->GetFieldTypeName(doubles->FieldDescs[0]), "DOUBLE");
  EXPECT_EQ(doubles->GetFieldDeclaration(doubles->FieldDescs[0]), "DOUBLE");
}

TEST(DBFDataValues, UndecodableValue) {
  TempFolder folder;
  DbfImage image(0x03, {{"OK", 'L', 1}, {"N", 'N', 4}});
  image.Record("X  12");
  std::string path = folder.Write("bad.dbf", image.Bytes());
  struct Case {
    int32_t prop;  // 0: none
    bool readsNull;
  };
  for (const Case& c : {Case{0, false}, Case{prIgnoreDataErrors, true}, Case{prAllFieldsAsNullable, true}}) {
    std::vector<std::pair<int32_t, Variant>> props;
    if (c.prop) props.emplace_back(c.prop, Variant::FromBoolean(true));
    auto data = OpenData(folder.Path(), "bad", dfAuto, props);
    ASSERT_EQ(FindRows(*data, {{1, voEqual, Int(12)}}), std::vector<int64_t>{1});
    Variant value;
    bool isNull = false;
    TVirtualTypedValue typed;
    if (c.readsNull) {
      data->GetValue(value, 0, isNull);
      EXPECT_TRUE(isNull) << c.prop;
      ASSERT_TRUE(data->GetTypedValue(0, typed));
      EXPECT_EQ(typed.ValueType, vvNull);
    } else {
      EXPECT_EQ(ErrorOf([&] { data->GetValue(value, 0, isNull); }), "Invalid data for the field \"OK\".\r\n" + path);
      EXPECT_EQ(ErrorOf([&] { data->GetTypedValue(0, typed); }), "Invalid data for the field \"OK\".\r\n" + path);
    }
  }
}

// ---- the scan ----

// NAME C(6), N N(5), P N(8,3), D D, L L; row 4 is deleted, row 5 holds blanks (NULL with
// AllFieldsAsNullable).
std::string WhereTable(const TempFolder& folder) {
  DbfImage image(0x03, {{"NAME", 'C', 6}, {"N", 'N', 5}, {"P", 'N', 8, 3}, {"D", 'D', 8}, {"L", 'L', 1}});
  auto row = [&image](const char* name, const char* n, const char* p, const char* d, const char* l, bool deleted = false) {
    char bytes[64];
    std::snprintf(bytes, sizeof bytes, "%-6s%5s%8s%-8s%-1s", name, n, p, d, l);
    image.Record(bytes, deleted);
  };
  row("AB", "1", "1.500", "20240105", "T");
  row("ab", "2", "0.100", "20240106", "F");
  row("ABC", "-3", "2.000", "20231231", "T");
  row("AB", "1", "1.500", "20240105", "T", true);
  row("", "", "", "", "");
  row("Zed", "100", "100.250", "19991231", "F");
  return folder.Write("w.dbf", image.Bytes());
}

// A scan without terms (count(*)) reads the deletion flags from the read-ahead and copies no
// record; a value asked for afterwards reads its own record.
TEST(DBFDataScan, ScanWithoutTermsReadsOnlyTheDeletionFlags) {
  TempFolder folder;
  WhereTable(folder);
  auto data = OpenData(folder.Path(), "w", dfAuto, {});
  const int64_t before = data->RecordReads;
  EXPECT_EQ(FindRows(*data, std::vector<Term>{}), (std::vector<int64_t>{1, 2, 3, 5, 6}));
  EXPECT_EQ(data->RecordReads - before, 1);  // the first record, which fills the read-ahead
  TVirtualConstraint cursor = MakePlan(*data, {});
  data->PrepareSearch(cursor);
  std::vector<std::string> names;
  for (int64_t id = data->FindRecord(&cursor); id != -1; id = data->NextRecord(id, &cursor)) {
    TVirtualTypedValue v;
    data->GetTypedValue(0, v);
    names.push_back(v.ValueType == vvNull ? "NULL" : std::string(v.Bytes));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"AB", "ab", "ABC", "NULL", "Zed"}));
}

TEST(DBFDataScan, WhereSemantics) {
  TempFolder folder;
  WhereTable(folder);
  auto data = OpenData(folder.Path(), "w", dfAuto, {{prAllFieldsAsNullable, Variant::FromBoolean(true)}});
  struct Case {
    const char* what;
    std::vector<Term> terms;
    std::vector<int64_t> rows;
  };
  const std::vector<Case> cases = {
      {"name = 'AB'", {{0, voEqual, Text("AB")}}, {1}},
      {"name = 'AB' nocase", {{0, voEqual, Text("AB"), vcNoCase}}, {1, 2}},
      {"name > 'AB' by bytes", {{0, voGreater, Text("AB")}}, {2, 3, 6}},
      {"name is null", {{0, voIsNull, Null()}}, {5}},
      {"name is not null", {{0, voIsNotNull, Null()}}, {1, 2, 3, 6}},
      {"n = NULL", {{1, voEqual, Null()}}, {}},
      {"n <> 1", {{1, voNotEqual, Int(1)}}, {2, 3, 6}},
      {"n < 2.5", {{1, voLess, Real(2.5)}}, {1, 2, 3}},
      {"n >= '2'", {{1, voGreaterOrEqual, Text("2")}}, {2, 6}},
      {"p = 0.1 exactly", {{2, voEqual, Real(0.1)}}, {2}},
      {"p > 1.5", {{2, voGreater, Real(1.5)}}, {3, 6}},
      {"d = '2024-01-05'", {{3, voEqual, Text("2024-01-05")}}, {1}},
      {"d < '2024-01-01'", {{3, voLess, Text("2024-01-01")}}, {3, 6}},
      {"d = 'not a date'", {{3, voEqual, Text("not a date")}}, {}},
      {"l = 1", {{4, voEqual, Int(1)}}, {1, 3}},
      {"n > 0 and l = 0", {{1, voGreater, Int(0)}, {4, voEqual, Int(0)}}, {2, 6}},
      {"rowid > 4", {{kRowIdField, voGreater, Int(4)}}, {5, 6}},
  };
  for (const Case& c : cases) EXPECT_EQ(FindRows(*data, c.terms), c.rows) << c.what;
}

TEST(DBFDataScan, MemoComparesAsText) {
  TempFolder folder;
  std::string copy = CopySample(folder, "dbase3_dbt");
  auto data = OpenData(copy, "journal");
  JsonValue dump = ReadJsonFile(copy + "/journal.json");
  const std::string text = dump["rows"].items[3]["TEXT"].text;
  std::vector<int64_t> expected;
  for (const JsonValue& row : dump["rows"].items)
    if (row["TEXT"].text == text) expected.push_back(static_cast<int64_t>(row["recno"].AsNumber()));
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(FindRows(*data, {{2, voEqual, Text(text)}}), expected);
}

TEST(DBFDataScan, RowIdLookupReadsOneRecord) {
  TempFolder folder;
  WhereTable(folder);
  auto data = OpenData(folder.Path(), "w");
  int64_t before = data->RecordReads;
  EXPECT_EQ(FindRows(*data, {{kRowIdField, voEqual, Int(3)}}), std::vector<int64_t>{3});
  EXPECT_EQ(data->RecordReads - before, 1);
  before = data->RecordReads;
  EXPECT_EQ(FindRows(*data, {{kRowIdField, voEqual, Int(999999)}}), std::vector<int64_t>{});
  EXPECT_EQ(data->RecordReads - before, 0);
  // A deleted record is no row.
  EXPECT_EQ(FindRows(*data, {{kRowIdField, voEqual, Int(4)}}), std::vector<int64_t>{});
}

TEST(DBFDataScan, TypedReadEqualsGetValue) {
  TempFolder folder;
  std::string copy = CopySample(folder, "cdx_fpt");
  auto data = OpenData(copy, "inventory");
  int rows = 0;
  TVirtualConstraint all = MakePlan(*data, {});
  TVirtualConstraint cursor = all;
  data->PrepareSearch(cursor);
  for (int64_t id = data->FindRecord(&cursor); id != -1; id = data->NextRecord(id, &cursor), ++rows) {
    for (int32_t f = 0; f < static_cast<int32_t>(data->FieldDescs.size()); ++f) {
      TVirtualTypedValue typed;
      ASSERT_TRUE(data->GetTypedValue(f, typed));
      Variant value;
      bool isNull;
      data->GetValue(value, f, isNull);
      ASSERT_EQ(isNull, typed.ValueType == vvNull) << id << " " << f;
      if (isNull) continue;
      switch (typed.ValueType) {
        case vvInteger:
          if (value.Type() == varBoolean)
            EXPECT_EQ(VarToBoolean(value), typed.AsInt64 != 0);
          else
            EXPECT_EQ(VarToInt64(value), typed.AsInt64);
          break;
        case vvFloat: EXPECT_EQ(VarToDouble(value), typed.AsDouble); break;
        case vvAnsiText:
          if (value.Type() == varSharedObject) {
            EXPECT_EQ(static_cast<TBlob*>(TSharedObject::FromVariant(value))->GetAsString(), typed.Bytes);
          } else if (data->FieldDescs[static_cast<size_t>(f)].DataType == dtDate) {
            // Dates go to the SQL engine as ISO text made from the stored digits.
            DecodedDateTime d;
            ASSERT_TRUE(TryDecodeDateTime(VarToDateTime(value), d));
            char iso[16];
            std::snprintf(iso, sizeof iso, "%04d-%02d-%02d", d.Year, d.Month, d.Day);
            EXPECT_EQ(std::string(iso), typed.Bytes) << id << " " << f;
          } else {
            EXPECT_EQ(VarToAnsiText(value), typed.Bytes);
          }
          break;
        default: ADD_FAILURE() << "kind " << int(typed.ValueType);
      }
      data->FreeValue(value);
    }
  }
  EXPECT_EQ(rows, 285);
}

// ---- sample tables against their dumps ----

std::string TypedCell(const TVirtualTypedValue& v, DataType type) {
  char buffer[64];
  switch (v.ValueType) {
    case vvNull: return "NULL";
    case vvInteger:
      if (type == dtBool) return v.AsInt64 ? "1" : "0";
      std::snprintf(buffer, sizeof buffer, "%.4f", static_cast<double>(v.AsInt64));
      return buffer;
    case vvFloat:
      if (type == dtDate) {
        uint16_t y, m, d;
        DecodeDatePart(v.AsDouble, y, m, d);
        std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", y, m, d);
      } else {
        std::snprintf(buffer, sizeof buffer, "%.4f", v.AsDouble);
      }
      return buffer;
    default: return std::string(v.Bytes);
  }
}

TEST(DBFDataSamples, ReadEqualsDump) {
  struct Sample {
    const char* folder;
    const char* table;
    TDBFCodePage codePage;
  };
  for (const Sample& s : {Sample{"dbase3_dbt", "journal", dpDefault}, Sample{"cdx_fpt", "inventory", dpDefault},
                          Sample{"cp866", "towns", static_cast<TDBFCodePage>(0)}}) {
    TempFolder folder;
    std::string copy = CopySample(folder, s.folder);
    std::vector<std::pair<int32_t, Variant>> props;
    if (std::string(s.folder) == "cp866") {
      TDBFCodePage page = dpDefault;
      for (int v = 0; v < 80; ++v)
        if (GetDBFCodePageInfo(static_cast<TDBFCodePage>(v)).CodePage == 866) page = static_cast<TDBFCodePage>(v);
      props.emplace_back(prCodePage, Variant::FromInt64(page));
    }
    auto data = OpenData(copy, s.table, dfAuto, props);
    JsonValue dump = ReadJsonFile(copy + "/" + s.table + ".json");
    std::vector<std::string> expected, actual;
    const JsonValue& fields = dump["fields"];
    for (const JsonValue& row : dump["rows"].items) {
      if (row["deleted"].boolean) continue;
      std::string line = std::to_string(static_cast<int64_t>(row["recno"].AsNumber()));
      for (const JsonValue& field : fields.items) line += "|" + DumpCell(row[field.items[0].text], field.items[1].text[0]);
      expected.push_back(line);
    }
    TVirtualConstraint cursor = MakePlan(*data, {});
    data->PrepareSearch(cursor);
    for (int64_t id = data->FindRecord(&cursor); id != -1; id = data->NextRecord(id, &cursor)) {
      std::string line = std::to_string(id);
      for (int32_t f = 0; f < static_cast<int32_t>(data->FieldDescs.size()); ++f) {
        TVirtualTypedValue v;
        data->GetTypedValue(f, v);
        line += "|" + TypedCell(v, data->FieldDescs[static_cast<size_t>(f)].DataType);
      }
      actual.push_back(line);
    }
    EXPECT_EQ(actual, expected) << s.table;
  }
}

// ---- connect modes ----

// Overwrites bytes of a file in place, as another program would.
void PatchFile(const std::string& path, std::streamoff at, const std::string& bytes) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(at);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct TaggedMemoPaths {
  std::string Table, Memo, Index;
};

// Visual FoxPro table t (id, name C(8) with a tag, note memo) with `rows` rows (n1, memo 1, ...).
TaggedMemoPaths MakeTaggedMemoTable(const TempFolder& folder, int rows) {
  TDBFStatementSettings settings;
  settings.Folder = folder.Path();
  settings.Format = dfVisualFoxPro;
  TDBFFolderHost host(settings);
  EXPECT_TRUE(RunDBFStatement("CREATE TABLE t (id INTEGER, name CHAR(8), note MEMO)", settings, host));
  EXPECT_TRUE(RunDBFStatement("CREATE INDEX name ON t (name)", settings, host));
  {
    TDBFTableOptions options;
    options.ConnectMode = cmExclusive;
    auto table = OpenTable(folder.Path(), "t", dfVisualFoxPro, options);
    table->Reopen(false, false);
    for (int i = 1; i <= rows; ++i) {
      TVirtualValues values{IntValue(i), TextValue("n" + std::to_string(i)), TextValue("memo " + std::to_string(i))};
      table->AppendRecord(values);
    }
  }
  return {platform::FindFileIgnoringCase(folder.Path() + "/t.dbf"), platform::FindFileIgnoringCase(folder.Path() + "/t.fpt"),
          platform::FindFileIgnoringCase(folder.Path() + "/t.cdx")};
}

TEST(DBFDataConnectModes, FilesOpenAndCloseByMode) {
  TempFolder folder;
  WhereTable(folder);
  {
    auto data = OpenData(folder.Path(), "w", dfAuto, {{prConnectMode, Variant::FromInt64(cmShared)}});
    EXPECT_TRUE(data->CloseWhenUnused);
    EXPECT_FALSE(data->CloseAfterWrite);
    TVirtualConstraint cursor = MakePlan(*data, {});
    data->PrepareSearch(cursor);
    ASSERT_EQ(data->FindRecord(&cursor), 1);
    EXPECT_EQ(AppendInChild(folder.Path()), 1);  // a cursor is open
    data->Close();                                // the last cursor closed
    EXPECT_EQ(AppendInChild(folder.Path()), 0);
    EXPECT_EQ(FindRows(*data, {{0, voEqual, Text("NEW")}}), std::vector<int64_t>{7});
  }
  {
    auto data = OpenData(folder.Path(), "w", dfAuto, {{prConnectMode, Variant::FromInt64(cmUnsafe)}});
    EXPECT_TRUE(data->CloseWhenUnused);
    EXPECT_FALSE(data->CloseAfterWrite);
    ASSERT_EQ(FindRows(*data, {{0, voEqual, Text("NEW")}}).size(), 1u);
    EXPECT_EQ(AppendInChild(folder.Path()), 0);  // nothing is denied
    data->CloseUnused();                         // the statement ended: the next one reads the header again
    EXPECT_EQ(FindRows(*data, {{0, voEqual, Text("NEW")}}), (std::vector<int64_t>{7, 8}));
  }
  {
    auto data = OpenData(folder.Path(), "w", dfAuto, {{prConnectMode, Variant::FromInt64(cmExclusive)}});
    EXPECT_FALSE(data->CloseWhenUnused);
    EXPECT_FALSE(data->CloseAfterWrite);
    FindRows(*data, std::vector<Term>{});
    EXPECT_TRUE(data->IsOpen());
    EXPECT_EQ(AppendInChild(folder.Path()), 1);
  }
  EXPECT_EQ(AppendInChild(folder.Path()), 0);  // destroyed: closed
}

// In shared mode statements that write and read in turn (the files kept between them where they can
// be) each hold the locks an open of their own would take: while one that reads runs, other readers
// open the table and writers are refused; while one writes, both are.
TEST(DBFDataConnectModes, StatementsThatWriteAndReadInTurnHoldTheLocksOfEach) {
  TempFolder folder;
  const std::string path = WhereTable(folder);
  auto data = OpenData(folder.Path(), "w", dfAuto, {{prConnectMode, Variant::FromInt64(cmShared)}});
  const auto readerOpens = [&] {
    try {
      platform::FileStream reader(path, platform::FileAccess::Read, platform::FileShare::DenyWrite);
      return true;
    } catch (const platform::EFOpenError&) {
      return false;
    }
  };
  TVirtualValues row(5);
  row[0].SetAnsiText("MINE");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(ErrorOf([&] { data->AppendRecord(row); }), "(no error)");
    EXPECT_FALSE(readerOpens());
    data->CloseUnused();
    ASSERT_TRUE(data->GetTable().IsSuspended());
    EXPECT_EQ(FindRows(*data, {{0, voEqual, Text("MINE")}}), round == 0 ? std::vector<int64_t>{7}
                                                                       : (std::vector<int64_t>{7, 8}));
    EXPECT_TRUE(readerOpens());
    EXPECT_EQ(AppendInChild(folder.Path()), 1);
    data->CloseUnused();
  }
  EXPECT_EQ(AppendInChild(folder.Path()), 0);
  EXPECT_EQ(FindRows(*data, {{0, voEqual, Text("NEW")}}), std::vector<int64_t>{9});
}

// Between statements outside exclusive mode the files stay open without their locks: another
// program may then write, and the next statement sees what it changed, also where the change
// kept the file's modification time (the size or the fixed header tells), and never reads a
// record kept from before (records are read again). Unsafe mode reads without a lock: a change
// made while a statement read is seen by the next one too, also when the statement ended well
// after it (past the time grain the files' times are trusted to).
TEST(DBFDataConnectModes, SuspendedFilesSeeChangesOfOtherPrograms) {
  namespace fs = std::filesystem;
  constexpr std::streamoff kHeaderLength = 32 + 5 * 32 + 1, kRecordLength = 1 + 6 + 5 + 8 + 8 + 1;
  struct Case {
    const char* Name;
    std::function<void(const std::string& folder, const std::string& path)> Change;
    std::vector<Term> Terms;
    std::vector<int64_t> Before, Expected;
  };
  const std::vector<Case> cases = {
      {"a record appended", [](const std::string& folder, const std::string&) { ASSERT_EQ(AppendInChild(folder), 0); },
       {{0, voEqual, Text("NEW")}}, {}, {7}},
      {"the count cut in place",
       [&](const std::string&, const std::string& path) { PatchFile(path, 4, std::string("\x05\0\0\0", 4)); },
       {{0, voEqual, Text("Zed")}}, {6}, {}},
      {"a record changed in place",
       [&](const std::string&, const std::string& path) { PatchFile(path, kHeaderLength + 1, "NEW   "); },
       {{0, voEqual, Text("NEW")}}, {}, {1}},
      {"the file replaced by a copy with the record changed",
       [&](const std::string&, const std::string& path) {
         const std::string copy = path + ".new";
         fs::copy_file(path, copy);
         PatchFile(copy, kHeaderLength + kRecordLength + 1, "NEW   ");
         fs::rename(copy, path);
       },
       {{0, voEqual, Text("NEW")}}, {}, {2}},
  };
  for (TDBFConnectMode mode : {cmShared, cmUnsafe}) {
    for (bool whileReading : {false, true}) {
      if (whileReading && mode != cmUnsafe) continue;
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Name) + (mode == cmShared ? " (shared)" : " (unsafe)") +
                     (whileReading ? " while the statement read" : ""));
        TempFolder folder;
        const std::string path = WhereTable(folder);
        const auto old = fs::last_write_time(path) - std::chrono::hours(1);
        fs::last_write_time(path, old);
        auto data = OpenData(folder.Path(), "w", dfAuto, {{prConnectMode, Variant::FromInt64(mode)}});
        ASSERT_EQ(FindRows(*data, c.Terms), c.Before);
        // While a statement reads, shared mode denies writing.
        if (mode == cmShared) EXPECT_EQ(AppendInChild(folder.Path()), 1);
        if (whileReading) {
          c.Change(folder.Path(), path);
          fs::last_write_time(path, old);
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        data->CloseUnused();
        EXPECT_TRUE(data->GetTable().IsSuspended());
        if (!whileReading) {
          c.Change(folder.Path(), path);
          fs::last_write_time(path, old);
        }
        EXPECT_EQ(FindRows(*data, c.Terms), c.Expected);
      }
    }
  }
}

// A reader without a share lock (cmUnsafe) goes through the tags only while no one changes
// them: while the unfinished mark stands on disk (a writer between its first change of a tag and its
// end; an earlier build's count ahead) it scans, so that a record whose key the writer has not yet
// moved is found by its value and a page the writer has half written is no damage. A quiet index file with no change
// under way is searched through its tags, and damage found then is reported.
TEST(DBFDataConnectModes, ReaderWithoutLockScansWhileTagsChange) {
  // Long enough for any write before it to have moved the files' times (the clock's grain).
  const auto quiet = [] { std::this_thread::sleep_for(std::chrono::milliseconds(120)); };
  for (TDBFFormat format : {dfVisualFoxPro, dfdBaseIV}) {
    SCOPED_TRACE(format == dfVisualFoxPro ? "CDX" : "MDX");
    TempFolder folder;
    TDBFStatementSettings settings;
    settings.Folder = folder.Path();
    settings.Format = format;
    TDBFFolderHost host(settings);
    ASSERT_TRUE(RunDBFStatement("CREATE TABLE t (id NUMERIC(6), name CHAR(8))", settings, host));
    ASSERT_TRUE(RunDBFStatement("CREATE INDEX name ON t (name)", settings, host));
    {
      TDBFTableOptions options;
      options.ConnectMode = cmExclusive;
      auto table = OpenTable(folder.Path(), "t", format, options);
      table->Reopen(false, false);
      for (int i = 0; i < 300; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "n%03d", i);
        TVirtualValues values{IntValue(i), TextValue(name)};
        table->AppendRecord(values);
      }
    }
    const std::string dbf = platform::FindFileIgnoringCase(folder.Path() + "/t.dbf");
    const std::string index = platform::FindFileIgnoringCase(folder.Path() + (format == dfVisualFoxPro ? "/t.cdx" : "/t.mdx"));
    quiet();
    auto data = OpenData(folder.Path(), "t", dfAuto, {{prConnectMode, Variant::FromInt64(cmUnsafe)}});
    int64_t entries = data->TagEntriesRead;
    EXPECT_EQ(FindRows(*data, {{1, voEqual, Text("n007")}}), std::vector<int64_t>{8});
    EXPECT_GT(data->TagEntriesRead, entries) << "a quiet index file is searched through its tags";

    // A writer of this module, as far as it got: the mark, record 10 holding its new name while
    // the tag still holds the old one; then an earlier build's count ahead instead of the mark; then
    // the index file's pages overwritten.
    platform::FileStream other(dbf, platform::FileAccess::ReadWrite, platform::FileShare::DenyNone);
    uint8_t header[32];
    ASSERT_EQ(other.Read(header, sizeof header), 32);
    const int64_t headerLength = LoadLE<uint16_t>(header, 8), recordLength = LoadLE<uint16_t>(header, 10);
    other.Seek(30, platform::SeekOrigin::Begin);
    ASSERT_EQ(other.Write("U", 1), 1);
    other.Seek(headerLength + 9 * recordLength + 7, platform::SeekOrigin::Begin);
    ASSERT_EQ(other.Write("new     ", 8), 8);
    entries = data->TagEntriesRead;
    EXPECT_EQ(FindRows(*data, {{1, voEqual, Text("new")}}), std::vector<int64_t>{10});
    EXPECT_EQ(data->TagEntriesRead, entries) << "a change of the tags under way: scanned";
    uint8_t ahead[4];
    StoreLE<uint32_t>(ahead, 0, 0x7FFFFFFE);
    other.Seek(4, platform::SeekOrigin::Begin);
    ASSERT_EQ(other.Write(ahead, 4), 4);
    other.Seek(30, platform::SeekOrigin::Begin);
    ASSERT_EQ(other.Write(header + 30, 1), 1);
    EXPECT_EQ(FindRows(*data, {{1, voEqual, Text("new")}}), std::vector<int64_t>{10});
    EXPECT_EQ(data->TagEntriesRead, entries) << "an earlier build's change of the tags under way: scanned";
    {
      platform::FileStream pages(index, platform::FileAccess::ReadWrite, platform::FileShare::DenyNone);
      const std::vector<uint8_t> garbage(static_cast<size_t>(pages.GetSize() - 1024), 0xA5);
      pages.Seek(1024, platform::SeekOrigin::Begin);
      ASSERT_EQ(pages.Write(garbage.data(), static_cast<int64_t>(garbage.size())), static_cast<int64_t>(garbage.size()));
    }
    quiet();
    EXPECT_EQ(FindRows(*data, {{1, voLess, Text("n002")}}), (std::vector<int64_t>{1, 2}));

    // The writer never finished and its files stay so: with the true count and nothing written
    // since, the damage is the file's own.
    other.Seek(4, platform::SeekOrigin::Begin);
    ASSERT_EQ(other.Write(header + 4, 4), 4);
    quiet();
    const std::string error = ErrorOf([&] { FindRows(*data, {{1, voLess, Text("n002")}}); });
    EXPECT_NE(error.find(index), std::string::npos) << error;
  }
}

// Another program that writes at the clock tick of a suspension (here: before it, as at the same
// tick) leaves the files' sizes and times as they were let go: the next statement keeps the files
// open only where the table's header and descriptors, the memo file's header and the tags read again
// show what was kept, and so sees every such write. The patched file's time is set ahead, so that the
// look at it always falls within the grain.
TEST(DBFDataConnectModes, WritesAtTheTickOfTheSuspensionAreSeen) {
  namespace fs = std::filesystem;
  struct Case {
    const char* Name;
    std::function<std::string(const TaggedMemoPaths&)> Change;  // answers the file changed
    std::function<void(TDBFData&)> Check;
  };
  const std::vector<Term> byName{{1, voEqual, Text("n2")}};
  const std::vector<Case> cases = {
      {"the record count cut in place",
       [&](const TaggedMemoPaths& p) {
         PatchFile(p.Table, 4, std::string("\x02\0\0\0", 4));
         return p.Table;
       },
       [](TDBFData& data) { EXPECT_EQ(FindRows(data, std::vector<Term>{}), (std::vector<int64_t>{1, 2})); }},
      {"a field renamed in place",
       [&](const TaggedMemoPaths& p) {
         PatchFile(p.Table, 32 + 32, "NAMX");
         return p.Table;
       },
       [](TDBFData& data) {
         const std::string error = ErrorOf([&] { FindRows(data, std::vector<Term>{}); });
         EXPECT_NE(error.find("changed by another program"), std::string::npos) << error;
       }},
      {"the memo file's next free block moved on",
       [&](const TaggedMemoPaths& p) {
         PatchFile(p.Memo, 0, std::string("\0\0\0\x40", 4));
         return p.Memo;
       },
       [](TDBFData& data) {
         FindRows(data, std::vector<Term>{});
         EXPECT_EQ(data.GetTable().MemoFile().GetNextFreeBlock(), 0x40u);
       }},
      {"the pages of the tags overwritten",
       [&](const TaggedMemoPaths& p) {
         const std::string garbage(static_cast<size_t>(fs::file_size(p.Index) - 1024), '\xA5');
         PatchFile(p.Index, 1024, garbage);
         return p.Index;
       },
       [&](TDBFData& data) {
         const std::string error = ErrorOf([&] { FindRows(data, byName); });
         EXPECT_NE(error.find(".CDX"), std::string::npos) << error;
       }},
  };
  for (TDBFConnectMode mode : {cmShared, cmUnsafe}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + (mode == cmShared ? " (shared)" : " (unsafe)"));
      TempFolder folder;
      const TaggedMemoPaths paths = MakeTaggedMemoTable(folder, 3);
      auto data = OpenData(folder.Path(), "t", dfAuto, {{prConnectMode, Variant::FromInt64(mode)}});
      ASSERT_EQ(FindRows(*data, byName), std::vector<int64_t>{2});  // the tag's pages read
      ASSERT_EQ(FindRows(*data, std::vector<Term>{}), (std::vector<int64_t>{1, 2, 3}));
      ASSERT_EQ(data->GetTable().MemoFile().GetNextFreeBlock(), 11u);
      const std::string changed = c.Change(paths);
      fs::last_write_time(changed, fs::file_time_type::clock::now() + std::chrono::seconds(10));
      data->CloseUnused();
      ASSERT_TRUE(data->GetTable().IsSuspended());
      c.Check(*data);
    }
  }
}

// A statement that wrote lets go of the files without looking their times up again: its own writes
// moved them. The next statement that writes keeps the files only where their times lie at or
// before the suspension and what was read of them reads again the same; another program's write at
// the tick of the suspension (here: after it, on a file system whose clock lags this one's) is
// seen in the table file, the memo file, the tags' pages and a tag's header alike.
TEST(DBFDataConnectModes, WritesAfterTheStatementsOwnWriteAreSeen) {
  namespace fs = std::filesystem;
  struct Case {
    const char* Name;
    std::function<void(const TaggedMemoPaths&)> Change;
    // After a statement that appends (`error`: what it raised, or "(no error)").
    std::function<void(TDBFData&, const std::string& error)> Check;
  };
  const std::vector<Case> cases = {
      {"the record count cut in place", [&](const TaggedMemoPaths& p) { PatchFile(p.Table, 4, std::string("\x02\0\0\0", 4)); },
       [](TDBFData& data, const std::string& error) {
         EXPECT_EQ(error, "(no error)");
         EXPECT_EQ(data.GetTable().GetRecordCount(), 3);
       }},
      {"the memo file's next free block moved on",
       [&](const TaggedMemoPaths& p) { PatchFile(p.Memo, 0, std::string("\0\0\0\x40", 4)); },
       [](TDBFData& data, const std::string& error) {
         EXPECT_EQ(error, "(no error)");
         EXPECT_EQ(data.GetTable().MemoFile().GetNextFreeBlock(), 0x40u);
       }},
      {"the pages of the tags overwritten",
       [&](const TaggedMemoPaths& p) {
         // Past the directory's header, its node and the tag's header.
         PatchFile(p.Index, 2560, std::string(static_cast<size_t>(fs::file_size(p.Index) - 2560), '\xA5'));
       },
       [&](TDBFData&, const std::string& error) { EXPECT_NE(error.find(".CDX"), std::string::npos) << error; }},
      {"the tag made unique in its header",
       [&](const TaggedMemoPaths& p) {
         // The tag's header: the 1024 bytes whose key expression (from byte 512 on) is NAME.
         std::ifstream in(p.Index, std::ios::binary);
         const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
         size_t at = 1024;
         while (at + 1024 <= bytes.size() && strncasecmp(bytes.data() + at + 512, "name", 5) != 0) at += 512;
         ASSERT_LE(at + 1024, bytes.size());
         PatchFile(p.Index, static_cast<std::streamoff>(at + 14), std::string(1, static_cast<char>(bytes[at + 14] | 0x01)));
       },
       [&](TDBFData& data, const std::string& error) {
         EXPECT_EQ(error, "(no error)");
         ASSERT_NE(data.GetTable().GetIndexFile(), nullptr);
         EXPECT_TRUE(data.GetTable().GetIndexFile()->IsUnique(0));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TempFolder folder;
    const TaggedMemoPaths paths = MakeTaggedMemoTable(folder, 2);
    auto data = OpenData(folder.Path(), "t", dfAuto, {{prConnectMode, Variant::FromInt64(cmShared)}});
    const auto append = [&](int id) {
      // The last one without a memo: the memo file's header stays as read.
      TVirtualValues row{Int(id), Text("n" + std::to_string(id)), id < 5 ? Text("memo " + std::to_string(id)) : Null()};
      return ErrorOf([&] { data->AppendRecord(row); });
    };
    // Statements that write, each taking up the files the one before let go of.
    for (int id : {3, 4}) {
      ASSERT_EQ(append(id), "(no error)");
      if (id == 4) SetWallClockOffset(10'000'000'000);
      data->CloseUnused();
      SetWallClockOffset(0);
      ASSERT_TRUE(data->GetTable().IsSuspended());
    }
    c.Change(paths);
    c.Check(*data, append(5));
  }
}

// ---- the native index path ----

// K N(4) with values 0..19 in a shuffled order, C C(3) with texts, rows 7 and 13 deleted.
struct IndexedFixture {
  TempFolder folder;
  std::vector<int> keys;
  std::unique_ptr<TDBFData> data;
  TMemoryIndexedTable* table = nullptr;

  IndexedFixture(bool descending, uint8_t kind, bool seekable = true) {
    DbfImage image(0x03, {{"K", 'N', 4}, {"C", 'C', 3}, {"X", 'N', 4}});
    keys = {7, 3, 15, 0, 11, 19, 4, 8, 16, 1, 12, 5, 9, 17, 2, 13, 6, 10, 18, 14};
    for (size_t i = 0; i < keys.size(); ++i) {
      char row[32];
      std::snprintf(row, sizeof row, "%4d%c%c%c%4d", keys[i], 'a' + keys[i] % 3, 'x', ' ', keys[i] % 5);
      image.Record(row, i + 1 == 7 || i + 1 == 13);
    }
    folder.Write("t.dbf", image.Bytes());
    auto owned = std::make_unique<TMemoryIndexedTable>(
        folder.Path(), "t.dbf",
        std::vector<TMemoryIndexedTable::TagSpec>{{"K", "K", descending, seekable}, {"C", "C", false, true}}, kind);
    table = owned.get();
    data = OpenData(std::make_unique<TDBFData>(folder.Path(), "t.dbf", std::move(owned)));
  }
  // The rows a scan finds for the terms, in record order.
  std::vector<int64_t> Scan(const std::vector<Term>& terms) {
    std::vector<int64_t> rows;
    for (int64_t id = 1; id <= static_cast<int64_t>(keys.size()); ++id) {
      data->SetRecordNo(id);
      if (data->GetTable().IsDeleted()) continue;
      bool all = true;
      for (const Term& t : terms) {
        TVirtualConstraint plan = MakePlan(*data, {t});
        data->PrepareSearch(plan);
        all = all && !data->OmitRecord(plan, -1);
      }
      if (all) rows.push_back(id);
    }
    return rows;
  }
  std::vector<int64_t> Sorted(std::vector<int64_t> rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  std::vector<int> KeysOf(const std::vector<int64_t>& rows) {
    std::vector<int> out;
    for (int64_t r : rows) out.push_back(keys[static_cast<size_t>(r - 1)]);
    return out;
  }
};

TEST(DBFDataNative, EachOperationInTagOrder) {
  for (uint8_t kind : {uint8_t{1}, uint8_t{2}}) {
    for (bool descending : {false, true}) {
      IndexedFixture f(descending, kind);
      for (uint8_t op : {voEqual, voGreater, voLess, voGreaterOrEqual, voLessOrEqual, voNotEqual}) {
        const std::vector<Term> terms = {{0, op, Int(9)}};
        const int seeks = f.table->Index().Seeks;
        std::vector<int64_t> rows = FindRows(*f.data, terms);
        std::string what = "kind " + std::to_string(kind) + (descending ? " desc" : " asc") + " op " + std::to_string(op);
        EXPECT_EQ(f.Sorted(rows), f.Scan(terms)) << what;
        EXPECT_GT(f.table->Index().Seeks + (op == voNotEqual ? 1 : 0), seeks) << what;
        // Tag order: the order the tag stores (a CDX descending tag stores ascending keys).
        std::vector<int> got = f.KeysOf(rows), ordered = got;
        std::sort(ordered.begin(), ordered.end());
        if (descending && kind == 1) std::reverse(ordered.begin(), ordered.end());
        EXPECT_EQ(got, ordered) << what;
      }
    }
  }
}

TEST(DBFDataNative, ReadsOnlyTheRange) {
  IndexedFixture f(false, 2);
  const int64_t before = f.data->RecordReads;
  std::vector<int64_t> rows = FindRows(*f.data, {{0, voGreater, Real(16.5)}});
  EXPECT_EQ(f.KeysOf(rows), (std::vector<int>{17, 18, 19}));
  EXPECT_EQ(f.data->RecordReads - before, 3);
}

TEST(DBFDataNative, TwoTagsAndFallbacks) {
  IndexedFixture f(false, 2);
  const std::vector<Term> both = {{0, voGreaterOrEqual, Int(5)}, {1, voEqual, Text("bx")}};
  EXPECT_EQ(f.Sorted(FindRows(*f.data, both)), f.Scan(both));
  EXPECT_FALSE(f.Scan(both).empty());
  // X has no tag: scanned in record order.
  const std::vector<Term> untagged = {{2, voEqual, Int(3)}};
  EXPECT_EQ(FindRows(*f.data, untagged), f.Scan(untagged));
  const int seeks = f.table->Index().Seeks;
  IndexedFixture unseekable(false, 2, false);
  const std::vector<Term> greater = {{0, voGreater, Int(9)}};
  EXPECT_EQ(FindRows(*unseekable.data, greater), unseekable.Scan(greater));  // record order
  EXPECT_EQ(unseekable.table->Index().Seeks, 0);
  EXPECT_EQ(f.table->Index().Seeks, seeks);
  // NOCASE is not the tag's order: scanned.
  const std::vector<Term> nocase = {{1, voEqual, Text("BX"), vcNoCase}};
  EXPECT_EQ(FindRows(*f.data, nocase), f.Scan(nocase));
  EXPECT_FALSE(f.Scan(nocase).empty());
  EXPECT_EQ(ErrorOf([&] { FindRows(*f.data, {{0, 7, Int(1)}}); }), "Unknown operation 7");
}

TEST(DBFDataNative, SelfJoinCursorsSearchApart) {
  IndexedFixture f(false, 2);
  TVirtualConstraint outerPlan = MakePlan(*f.data, {{0, voLess, Int(5)}});
  TVirtualConstraint innerPlan = MakePlan(*f.data, {{1, voEqual, Text("ax")}});
  TVirtualConstraint outer = outerPlan;
  f.data->PrepareSearch(outer);
  std::vector<std::pair<int64_t, int64_t>> pairs;
  for (int64_t o = f.data->FindRecord(&outer); o != -1; o = f.data->NextRecord(o, &outer)) {
    TVirtualConstraint inner = innerPlan;
    f.data->PrepareSearch(inner);
    for (int64_t i = f.data->FindRecord(&inner); i != -1; i = f.data->NextRecord(i, &inner)) pairs.emplace_back(o, i);
  }
  const size_t outerRows = f.Scan({{0, voLess, Int(5)}}).size();
  const size_t innerRows = f.Scan({{1, voEqual, Text("ax")}}).size();
  EXPECT_EQ(pairs.size(), outerRows * innerRows);
}

TEST(DBFDataNative, IndexFileErrorsScanWhenIgnored) {
  TempFolder folder;
  std::string copy = CopySample(folder, "cdx_fpt");
  // A damaged compound index: the table cannot open it.
  std::string cdx = copy + "/inventory.cdx";
  {
    std::fstream file(cdx, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(0);
    const char garbage[16] = {'\xFF', '\xFF', '\xFF', '\x7F', '\xFF', '\xFF', '\xFF', '\x7F'};
    file.write(garbage, sizeof garbage);
  }
  EXPECT_THROW(OpenData(copy, "inventory"), Exception);
  SetIgnoreIndexErrors(true);
  auto data = OpenData(copy, "inventory");
  EXPECT_EQ(data->GetTable().GetIndexFile(), nullptr);
  EXPECT_EQ(FindRows(*data, {{1, voEqual, Int(-409)}}), std::vector<int64_t>{1});
  SetIgnoreIndexErrors(false);
}

TEST(DBFDataNative, SampleTagsAgreeWithScan) {
  TempFolder folder;
  std::string copy = CopySample(folder, "cdx_fpt");
  auto data = OpenData(copy, "inventory");
  ASSERT_NE(data->GetTable().GetIndexFile(), nullptr);
  JsonValue dump = ReadJsonFile(copy + "/inventory.json");
  const JsonValue& tags = dump["tags"];
  const JsonValue& skuOrder = tags["sku"]["order"];
  for (uint8_t op : {voEqual, voGreater, voLess, voGreaterOrEqual, voLessOrEqual, voNotEqual}) {
    std::vector<int64_t> rows = FindRows(*data, {{0, op, Text("SKU-0148B")}});
    // Expected: the tag's order of the live records that satisfy the term.
    std::vector<int64_t> expected;
    for (const JsonValue& r : skuOrder.items) {
      const int64_t recno = static_cast<int64_t>(r.AsNumber());
      const JsonValue& row = dump["rows"].items[static_cast<size_t>(recno - 1)];
      if (row["deleted"].boolean) continue;
      std::string sku = row["SKU"].text;
      while (!sku.empty() && sku.back() == ' ') sku.pop_back();
      const int c = sku.compare("SKU-0148B");
      if (OperationHolds(op, c < 0 ? -1 : c > 0 ? 1 : 0)) expected.push_back(recno);
    }
    EXPECT_EQ(rows, expected) << int(op);
  }
}

// ---- the local index ----

// N N(6): 1000 records, N = record number, except NULL (blank) for every 100th; record 501 deleted.
std::unique_ptr<TDBFData> LocalData(const TempFolder& folder, bool nullable = true) {
  DbfImage image(0x03, {{"N", 'N', 6}, {"F", 'N', 20, 15}});
  for (int i = 1; i <= 1000; ++i) {
    char row[64];
    if (i % 100 == 0)
      std::snprintf(row, sizeof row, "%6s%20s", "", "");
    else
      std::snprintf(row, sizeof row, "%6d%20.15f", i, i / 1000.0);
    image.Record(row, i == 501);
  }
  folder.Write("l.dbf", image.Bytes());
  return OpenData(folder.Path(), "l", dfAuto,
                  {{prIndexOnReading, Variant::FromInt64(ikLocal)},
                   {prAllFieldsAsNullable, Variant::FromBoolean(nullable)}});
}

TEST(DBFDataLocal, BuildOnceAndReuse) {
  TempFolder folder;
  auto data = LocalData(folder);
  std::vector<int64_t> rows = FindRows(*data, {{0, voGreater, Int(10)}}, 0);
  EXPECT_EQ(data->LocalIndexBuilds, 1);
  ASSERT_EQ(data->GetLocalIndexCount(), 1);
  auto* index = data->GetLocalIndex(0);
  EXPECT_EQ(index->GetCount(), 1000);
  EXPECT_EQ(index->FirstValuePos, 10);  // the NULL keys first
  EXPECT_EQ(static_cast<TVirtualDBFIndexItem*>(index->GetItem(0))->KeyIsNull, true);
  // 990 non-NULL keys, 10 of them <= 10, one deleted.
  EXPECT_EQ(rows.size(), 979u);
  EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end()));
  EXPECT_EQ(std::count(rows.begin(), rows.end(), 501), 0);
  EXPECT_EQ(FindRows(*data, {{0, voGreater, Int(500)}}, 0).size(), 494u);
  EXPECT_EQ(data->LocalIndexBuilds, 1);
  EXPECT_TRUE(FindRows(*data, {{0, voEqual, Null()}}, 0).empty());
}

TEST(DBFDataLocal, Upkeep) {
  TempFolder folder;
  auto data = LocalData(folder);
  ASSERT_EQ(FindRows(*data, {{0, voGreaterOrEqual, Int(995)}}, 0), (std::vector<int64_t>{995, 996, 997, 998, 999}));
  // UPDATE: record 2 moves to the top of the order.
  data->SetRecordNo(2);
  TVirtualValues values(2);
  values[0].SetInt64(5000);
  values[1].SetDouble(0.002);
  data->UpdateRecord(values);
  data->DataChanged(values);
  EXPECT_EQ(FindRows(*data, {{0, voGreaterOrEqual, Int(995)}}, 0), (std::vector<int64_t>{995, 996, 997, 998, 999, 2}));
  EXPECT_EQ(data->LocalIndexBuilds, 1);
  // DELETE: the item goes.
  data->SetRecordNo(999);
  TVirtualValues deleted(1);
  deleted[0].SetInt64(999);
  data->DeleteRecord(deleted);
  deleted[0].ChangeKind = ckDeleted;
  data->DataChanged(deleted);
  EXPECT_EQ(data->GetLocalIndex(0)->GetCount(), 999);
  EXPECT_EQ(FindRows(*data, {{0, voGreaterOrEqual, Int(995)}}, 0), (std::vector<int64_t>{995, 996, 997, 998, 2}));
  // INSERT: a fresh index holds the new row.
  TVirtualValues inserted(2);
  inserted[0].SetInt64(996);
  inserted[1].SetDouble(1);
  data->AppendRecord(inserted);
  for (TVirtualValue& v : inserted) v.ChangeKind = ckInserted;
  data->DataChanged(inserted);
  EXPECT_EQ(FindRows(*data, {{0, voEqual, Int(996)}}, 0), (std::vector<int64_t>{996, 1001}));
  EXPECT_EQ(data->LocalIndexBuilds, 2);
}

TEST(DBFDataLocal, FloatKeysWithinTolerance) {
  TempFolder folder;
  DbfImage image(0x03, {{"F", 'N', 20, 15}});
  for (const char* v : {"   1.000000000000000", "   1.000000000000100", "   0.000000000000100", "   0.000000000000300",
                        "   1.000000001000000"})
    image.Record(v);
  folder.Write("f.dbf", image.Bytes());
  auto data = OpenData(folder.Path(), "f", dfAuto, {{prIndexOnReading, Variant::FromInt64(ikLocal)}});
  // The index finds the keys within its tolerance; every term is then tested exactly, as the
  // scan tests it and as SQLite compares.
  EXPECT_EQ(FindRows(*data, {{0, voEqual, Real(1.0)}}, 0), (std::vector<int64_t>{1}));
  EXPECT_EQ(FindRows(*data, {{0, voEqual, Real(1e-13)}}, 0), (std::vector<int64_t>{3}));
  EXPECT_EQ(FindRows(*data, {{0, voLess, Real(1.0)}}, 0), (std::vector<int64_t>{3, 4}));
  EXPECT_EQ(FindRows(*data, {{0, voGreater, Real(1.0)}}, 0), (std::vector<int64_t>{2, 5}));
  EXPECT_EQ(FindRows(*data, {{0, voEqual, Real(1.0)}}), (std::vector<int64_t>{1}));
}

TEST(DBFDataLocal, FailedBuild) {
  TempFolder folder;
  DbfImage image(0x03, {{"N", 'N', 4}});
  image.Record("   1").Record("  x!", true).Record("   3");
  folder.Write("b.dbf", image.Bytes());
  auto data = OpenData(folder.Path(), "b", dfAuto, {{prIndexOnReading, Variant::FromInt64(ikLocal)}});
  EXPECT_THROW(FindRows(*data, {{0, voGreater, Int(1)}}, 0), EDBFInvalidData);
  SetIgnoreIndexErrors(true);
  EXPECT_EQ(FindRows(*data, {{0, voGreater, Int(1)}}, 0), std::vector<int64_t>{3});
  SetIgnoreIndexErrors(false);
  EXPECT_EQ(data->LocalIndexBuilds, 0);
}

TEST(DBFDataLocal, SameRowsAsScan) {
  TempFolder folder;
  DbfImage image(0x03, {{"C", 'C', 4}, {"N", 'N', 5}, {"P", 'N', 7, 2}, {"D", 'D', 8}});
  uint32_t seed = 12345;
  auto next = [&seed] { return (seed = seed * 1103515245 + 12345) >> 16; };
  for (int i = 0; i < 300; ++i) {
    char row[64];
    const bool blank = next() % 10 == 0;
    std::snprintf(row, sizeof row, "%-4s%5d%7.2f2024%02d%02d", blank ? "" : std::string(1, char('a' + next() % 4)).c_str(),
                  static_cast<int>(next() % 50) - 25, (next() % 1000) / 7.0, 1 + next() % 12, 1 + next() % 28);
    image.Record(row, next() % 15 == 0);
  }
  folder.Write("r.dbf", image.Bytes());
  auto scan = OpenData(folder.Path(), "r", dfAuto, {{prAllFieldsAsNullable, Variant::FromBoolean(true)}});
  auto local = OpenData(folder.Path(), "r", dfAuto,
                        {{prAllFieldsAsNullable, Variant::FromBoolean(true)}, {prIndexOnReading, Variant::FromInt64(ikLocal)}});
  const std::vector<TVirtualValue> values[] = {{Text("b"), Text("c"), Text("bb")},
                                               {Int(0), Int(-25), Int(7), Real(3.5)},
                                               {Real(50), Int(100), Real(71.43)},
                                               {Text("2024-06-15"), Text("2024-01-01")}};
  for (int32_t field = 0; field < 4; ++field) {
    for (const TVirtualValue& v : values[field]) {
      for (uint8_t op : {voEqual, voGreater, voLess, voGreaterOrEqual, voLessOrEqual}) {
        std::vector<int64_t> byIndex = FindRows(*local, {{field, op, v}, {1, voIsNotNull, Null()}}, 0);
        std::sort(byIndex.begin(), byIndex.end());
        EXPECT_EQ(byIndex, FindRows(*scan, {{field, op, v}, {1, voIsNotNull, Null()}})) << field << " " << int(op);
      }
    }
  }
  EXPECT_GT(local->LocalIndexBuilds, 0);
}

}  // namespace
}  // namespace zbx
