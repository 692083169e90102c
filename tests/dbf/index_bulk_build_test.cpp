// Index files built in bulk (REINDEX, CREATE INDEX): MDX files byte for byte as inserting the
// sorted keys one by one gives them, CDX tags walking as the incremental path leaves them, and the
// sample tables' tags rebuilt in the order of their runtime's dumps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "dbf/corpus_dump.h"
#include "dbf/dbf_statement.h"
#include "dbf/dialect_table_builder.h"
#include "dbf/mdx_file.h"
#include "foundation/byte_order.h"
#include "platform/file_stream.h"
#include "temp_folder.h"

namespace zbx {
namespace {

using namespace zbx::testing;

TDBFStatementSettings Settings(const std::string& folder, TDBFFormat format) {
  TDBFStatementSettings s;
  s.Folder = folder;
  s.Format = format;
  return s;
}

void RunStatement(const TDBFStatementSettings& s, const std::string& sql) {
  TDBFFolderHost host(s);
  ASSERT_TRUE(RunDBFStatement(sql, s, host)) << sql;
}

std::unique_ptr<TDBFDBase> OpenExclusive(const std::string& folder, TDBFFormat format) {
  TDBFTableOptions options;
  options.ConnectMode = cmExclusive;
  auto table = OpenTable(folder, "t", format, options);
  table->Reopen(false, false);
  return table;
}

// Ors `bits` into the format byte of every MDX tag's header (0x08 descending, 0x40 unique).
void SetMdxTagFormat(const std::string& path, uint8_t bits) {
  platform::FileStream file(path, platform::FileAccess::ReadWrite, platform::FileShare::Exclusive);
  uint8_t header[48];
  file.Seek(0, platform::SeekOrigin::Begin);
  ASSERT_EQ(file.Read(header, 48), 48);
  for (int tag = 0; tag < LoadLE<uint16_t>(header, 28); ++tag) {
    uint8_t entry[4];
    file.Seek(512 + 32 * (tag + 1), platform::SeekOrigin::Begin);
    ASSERT_EQ(file.Read(entry, 4), 4);
    const int64_t at = int64_t{LoadLE<uint32_t>(entry, 0)} * 512 + 8;
    uint8_t format = 0;
    file.Seek(at, platform::SeekOrigin::Begin);
    ASSERT_EQ(file.Read(&format, 1), 1);
    format |= bits;
    file.Seek(at, platform::SeekOrigin::Begin);
    ASSERT_EQ(file.Write(&format, 1), 1);
  }
}

// Table t (ID N(8), NAME C(12), D D) with a tag per field made while it was empty, then
// `records` records: duplicates, blanks, and every seventh record deleted. The tags are the
// incremental path's.
void BuildTable(const std::string& folder, TDBFFormat format, int records, uint8_t mdxFormatBits = 0) {
  auto s = Settings(folder, format);
  RunStatement(s, "CREATE TABLE t (id NUMERIC(8), name CHAR(12), d DATE)");
  for (const char* field : {"id", "name", "d"}) RunStatement(s, std::string("CREATE INDEX ") + field + " ON t (" + field + ")");
  if (mdxFormatBits) SetMdxTagFormat(folder + "/t.MDX", mdxFormatBits);
  auto table = OpenExclusive(folder, format);
  const int spread = std::max(1, records / 3);
  for (int i = 0; i < records; ++i) {
    TVirtualValues values(3);
    if (i % 19 != 4) values[0] = IntValue((i * 7919) % spread - spread / 4);
    if (i % 23 != 6) {
      char name[16];
      std::snprintf(name, sizeof name, "k%05d", (i * 104729) % (spread + 5));
      values[1] = TextValue(name);
    }
    if (i % 29 != 8) {
      char day[16];
      std::snprintf(day, sizeof day, "20%02d-%02d-%02d", i % 30, 1 + i % 12, 1 + i % 28);
      values[2] = TextValue(day);
    }
    table->AppendRecord(values);
  }
  for (int rec = 3; rec < records; rec += 7) {
    table->SetRecNo(rec);
    table->ReadRecord();
    table->SetDeleted(true);
  }
}

struct Entry {
  TIndexKey Key;
  int32_t RecNo;
  bool operator==(const Entry& other) const { return Key == other.Key && RecNo == other.RecNo; }
};

// Every entry of a tag, first to last.
std::vector<Entry> Walk(TDBFIndexFile& index, int32_t tag) {
  std::vector<Entry> entries;
  TIndexPath path = index.First(tag);
  Entry e;
  for (;;) {
    if (!index.GetEntry(path, tag, e.Key, e.RecNo)) break;
    entries.push_back(e);
    if (!index.Next(path, tag)) break;
  }
  return entries;
}

std::vector<std::vector<Entry>> WalkAll(const std::string& folder, TDBFFormat format) {
  auto table = OpenExclusive(folder, format);
  std::vector<std::vector<Entry>> tags;
  for (int32_t tag = 0; tag < table->GetIndexFile()->GetTagCount(); ++tag)
    tags.push_back(Walk(*table->GetIndexFile(), tag));
  return tags;
}

std::set<int32_t> LiveRecords(const std::string& folder, TDBFFormat format) {
  auto table = OpenExclusive(folder, format);
  std::set<int32_t> live;
  for (int32_t rec = 0; rec < table->GetRecordCount(); ++rec) {
    table->SetRecNo(rec);
    if (table->ReadRecord()) live.insert(rec + 1);  // deleted records keep their keys
  }
  return live;
}

std::string IndexPath(const std::string& folder, TDBFFormat format) {
  return folder + (format == dfdBaseIV ? "/t.MDX" : "/t.CDX");
}

// The index rebuilt the incremental way with the tags' entries in `order`, tag by tag.
void InsertOneByOne(const std::string& folder, TDBFFormat format, const std::vector<std::vector<Entry>>& order) {
  auto table = OpenExclusive(folder, format);
  TDBFIndexFile& index = *table->GetIndexFile();
  index.Reset();
  for (size_t tag = 0; tag < order.size(); ++tag) {
    TIndexKeyList list;
    list.KeyLength = index.GetKeyLength(static_cast<int32_t>(tag));
    for (const Entry& e : order[tag]) list.Add(e.Key, e.RecNo);
    index.TDBFIndexFile::BuildTag(static_cast<int32_t>(tag), list);
  }
}

struct Case {
  TDBFFormat Format;
  int Records;
  uint8_t MdxBits;
  const char* Name;
};

class BulkBuild : public ::testing::TestWithParam<Case> {};

// REINDEX walks every tag as the incremental path built it (deleted records keep their keys); where the
// layout follows from inserting the sorted keys (MDX, and CDX keys that fit one leaf) the file
// is byte for byte the one that insertion gives.
TEST_P(BulkBuild, ReadsBackAsTheIncrementalPath) {
  const Case c = GetParam();
  TempFolder folder;
  BuildTable(folder.Path(), c.Format, c.Records, c.MdxBits);
  const std::vector<std::vector<Entry>> incremental = WalkAll(folder.Path(), c.Format);
  const std::set<int32_t> live = LiveRecords(folder.Path(), c.Format);
  const int64_t incrementalSize = platform::FileStream(IndexPath(folder.Path(), c.Format), platform::FileAccess::Read,
                                                       platform::FileShare::DenyNone).GetSize();

  RunStatement(Settings(folder.Path(), c.Format), "REINDEX t");
  const std::vector<std::vector<Entry>> bulk = WalkAll(folder.Path(), c.Format);
  ASSERT_EQ(bulk.size(), incremental.size());
  for (size_t tag = 0; tag < bulk.size(); ++tag) {
    std::vector<Entry> expected;
    for (const Entry& e : incremental[tag])
      if (live.count(e.RecNo)) expected.push_back(e);
    // A unique tag keeps the first live record of a key.
    if (c.MdxBits & 0x40) {
      // A unique tag keeps, of equal keys, the lowest live record.
      TempFolder plain;
      BuildTable(plain.Path(), c.Format, c.Records, c.MdxBits & ~0x40);
      const std::vector<Entry> all = WalkAll(plain.Path(), c.Format)[tag];
      expected.clear();
      for (size_t i = 0, j; i < all.size(); i = j) {
        int32_t first = INT32_MAX;
        for (j = i; j < all.size() && all[j].Key == all[i].Key; ++j)
          if (live.count(all[j].RecNo)) first = std::min(first, all[j].RecNo);
        if (first != INT32_MAX) expected.push_back({all[i].Key, first});
      }
    }
    EXPECT_EQ(bulk[tag].size(), expected.size()) << c.Name << " tag " << tag;
    EXPECT_TRUE(bulk[tag] == expected) << c.Name << " tag " << tag;
  }
  const std::string path = IndexPath(folder.Path(), c.Format);
  const std::string built = ReadFile(path);
  EXPECT_LE(static_cast<int64_t>(built.size()), std::max<int64_t>(incrementalSize, 4096)) << "full pages";

  if (c.Format == dfdBaseIV || c.Records <= 20) {
    InsertOneByOne(folder.Path(), c.Format, bulk);
    EXPECT_TRUE(ReadFile(path) == built) << c.Name << ": the bytes of inserting the sorted keys";
    EXPECT_TRUE(WalkAll(folder.Path(), c.Format) == bulk);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, BulkBuild,
    ::testing::Values(Case{dfdBaseIV, 0, 0, "MDX_empty"}, Case{dfdBaseIV, 1, 0, "MDX_one"},
                      Case{dfdBaseIV, 63, 0, "MDX_one_page"}, Case{dfdBaseIV, 74, 0, "MDX_two_pages"},
                      Case{dfdBaseIV, 6000, 0, "MDX_three_levels"}, Case{dfdBaseIV, 6000, 0x08, "MDX_descending"},
                      Case{dfdBaseIV, 3000, 0x40, "MDX_unique"}, Case{dfFoxPro2, 0, 0, "CDX_empty"},
                      Case{dfFoxPro2, 15, 0, "CDX_one_leaf"}, Case{dfFoxPro2, 6000, 0, "CDX_levels"},
                      Case{dfVisualFoxPro, 8000, 0, "VFP_CDX_levels"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.Name); });

// Text keys end at their first NUL, as the
// incremental path compares them: keys equal up to it stay in record order. Keys without a NUL
// compare by all their bytes.
TEST(BulkBuildCdx, TextKeysEndAtTheirFirstNul) {
  using namespace std::string_literals;
  struct Case {
    const char* Name;
    std::vector<std::string> Keys;  // of records 1, 2, ...
    std::vector<int32_t> Order;
  };
  const std::vector<Case> cases = {
      {"zero bytes", {"ab\0z"s, "ab\0a"s, "abc "s, "ab\0m"s}, {1, 2, 4, 3}},
      {"zero bytes to the end", {"ab\0z"s, "ab\0\0"s, "a\0zz"s}, {3, 1, 2}},
      {"no zero byte", {"abz "s, "ab a"s, "abc "s, "ab  "s}, {4, 2, 3, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TempFolder folder;
    RunStatement(Settings(folder.Path(), dfFoxPro2), "CREATE TABLE t (name CHAR(4))");
    RunStatement(Settings(folder.Path(), dfFoxPro2), "CREATE INDEX name ON t (name)");
    {
      auto table = OpenExclusive(folder.Path(), dfFoxPro2);
      ASSERT_NE(table->GetIndexFile(), nullptr);
      TDBFIndexFile& index = *table->GetIndexFile();
      TIndexKeyList list;
      list.KeyLength = index.GetKeyLength(0);
      ASSERT_EQ(list.KeyLength, 4);
      for (size_t i = 0; i < c.Keys.size(); ++i)
        list.Add(TIndexKey(c.Keys[i].begin(), c.Keys[i].end()), static_cast<int32_t>(i + 1));
      index.BuildTag(0, list);
    }
    const std::vector<std::vector<Entry>> tags = WalkAll(folder.Path(), dfFoxPro2);
    ASSERT_EQ(tags.size(), 1u);
    std::vector<int32_t> order;
    for (const Entry& e : tags[0]) order.push_back(e.RecNo);
    EXPECT_EQ(order, c.Order);
  }
}

// CREATE and DROP INDEX change the header's index flags and nothing else of the table file:
// deleted records and every record byte stay.
TEST(BulkBuildStatements, CreateAndDropIndexKeepTheRecords) {
  for (TDBFFormat format : {dfdBaseIV, dfFoxPro2}) {
    SCOPED_TRACE(DBFFormatName(format));
    TempFolder folder;
    auto s = Settings(folder.Path(), format);
    RunStatement(s, "CREATE TABLE t (id NUMERIC(8), name CHAR(12))");
    {
      auto table = OpenExclusive(folder.Path(), format);
      for (int i = 0; i < 300; ++i) {
        TVirtualValues values{IntValue(300 - i), TextValue("n" + std::to_string(i % 7))};
        table->AppendRecord(values);
      }
      table->SetRecNo(5);
      table->ReadRecord();
      table->SetDeleted(true);
    }
    const std::string before = ReadFile(folder / "t.DBF");
    ASSERT_GT(before.size(), 300u * 21);
    const size_t headerLength = LoadLE<uint16_t>(reinterpret_cast<const uint8_t*>(before.data()), 8);
    RunStatement(s, "CREATE INDEX id ON t (id)");
    const std::string indexed = ReadFile(folder / "t.DBF");
    ASSERT_EQ(indexed.size(), before.size());
    EXPECT_EQ(indexed.substr(headerLength), before.substr(headerLength));
    EXPECT_EQ(indexed[28] & 1, 1);
    auto table = OpenExclusive(folder.Path(), format);
    const std::vector<Entry> walked = Walk(*table->GetIndexFile(), 0);
    ASSERT_EQ(walked.size(), 300u);  // the deleted record keeps its key
    EXPECT_EQ(walked.front().RecNo, 300);
    EXPECT_EQ(walked.back().RecNo, 1);
    table.reset();
    RunStatement(s, "DROP INDEX id ON t");
    EXPECT_EQ(ReadFile(folder / "t.DBF").substr(headerLength), before.substr(headerLength));
  }
}

// REINDEX of the sample tables: each tag lists every record, deleted ones included, in the order the
// runtime that wrote the file walks them.
TEST(BulkBuildCorpus, TagsInTheRuntimesOrder) {
  struct Sample {
    const char* Folder;
    const char* Table;
    TDBFFormat Format;
    TDBFCodePage CodePage;
  };
  for (const Sample& sample : {Sample{"cdx_fpt", "inventory", dfFoxPro2, dpDefault},
                               Sample{"vfp_cdx", "measures", dfVisualFoxPro, dpDefault}}) {
    SCOPED_TRACE(sample.Table);
    TempFolder folder;
    const std::string copy = CopySample(folder, sample.Folder);
    const JsonValue dump = ReadJsonFile(SampleFolder(std::string(sample.Folder) + "/" + sample.Table + ".json"));
    TDBFStatementSettings s = Settings(copy, sample.Format);
    RunStatement(s, std::string("REINDEX ") + sample.Table);
    auto table = OpenIndexedTable(copy, std::string(sample.Table) + ".dbf", sample.Format, sample.CodePage, false);
    TCDXFile& index = CDXOf(*table);
    int compared = 0;
    const JsonValue& tags = dump["tags"];
    for (size_t t = 0; t < tags.names.size(); ++t) {
      const std::string& name = tags.names[t];
      const JsonValue& tag = tags.items[t];
      const int32_t number = index.IndexOfTag(name);
      ASSERT_GE(number, 0) << name;
      if (!tag["for"].text.empty() || tag["unique"].boolean) continue;  // not single-field tags
      std::vector<int32_t> expected;
      for (const JsonValue& r : tag["order"].items)
        expected.push_back(static_cast<int32_t>(r.AsNumber()));
      std::vector<int32_t> walked = RecordsOf(WalkTag(index, number));
      if (tag["descending"].boolean) std::reverse(walked.begin(), walked.end());
      EXPECT_EQ(walked, expected) << name;
      ++compared;
    }
    EXPECT_GE(compared, 3);
  }
}

}  // namespace
}  // namespace zbx
