// Range searches through SQL: bounds on a tagged field (CDX and MDX, ascending and descending
// tags, NULL keys, deleted records) and on the row id, against a native copy made by a full
// scan, and how much of the tag or the table a range reads.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <string>
#include <vector>

#include "dbf/dbf_data.h"
#include "dbf/dbf_props.h"
#include "dbf/dbf_statement.h"
#include "dbf/dbf_table_image.h"
#include "foundation/byte_order.h"
#include "platform/file_stream.h"
#include "sqlengine/virtual_connection_support.h"
#include "temp_folder.h"

namespace zbx {
namespace {

using namespace zbx::testing;
using Rows = std::vector<std::vector<std::string>>;

constexpr int kRecords = 400;

TDBFStatementSettings RangeSettings(const std::string& folder, TDBFFormat format) {
  TDBFStatementSettings s;
  s.Folder = folder;
  s.Format = format;
  return s;
}

void RunStatement(const TDBFStatementSettings& s, const std::string& sql) {
  TDBFFolderHost host(s);
  ASSERT_TRUE(RunDBFStatement(sql, s, host)) << sql;
}

// Marks the MDX tag `tag` (0-based) descending: set before any key is added, the keys then
// go in descending order.
void MakeMdxTagDescending(const std::string& path, int tag) {
  platform::FileStream file(path, platform::FileAccess::ReadWrite, platform::FileShare::Exclusive);
  uint8_t entry[4];
  file.Seek(512 + 32 * (tag + 1), platform::SeekOrigin::Begin);
  ASSERT_EQ(file.Read(entry, 4), 4);
  const int64_t header = int64_t{LoadLE<uint32_t>(entry, 0)} * 512;
  uint8_t format = 0;
  file.Seek(header + 8, platform::SeekOrigin::Begin);
  ASSERT_EQ(file.Read(&format, 1), 1);
  format |= 0x08;
  file.Seek(header + 8, platform::SeekOrigin::Begin);
  ASSERT_EQ(file.Write(&format, 1), 1);
}

// Table t: ID N(6) with duplicates, negatives and blanks (NULL), NAME C(8) with blanks; tags on
// both; every 11th record deleted.
void BuildTable(const std::string& folder, TDBFFormat format, bool descending) {
  auto s = RangeSettings(folder, format);
  RunStatement(s, "CREATE TABLE t (id NUMERIC(6), name CHAR(8))");
  RunStatement(s, "CREATE INDEX id ON t (id)");
  RunStatement(s, "CREATE INDEX name ON t (name)");
  if (descending) MakeMdxTagDescending(folder + "/t.MDX", 0);
  TDBFTableOptions options;
  options.ConnectMode = cmExclusive;
  auto table = OpenTable(folder, "t", format, options);
  table->Reopen(false, false);
  for (int i = 0; i < kRecords; ++i) {
    TVirtualValues values(2);
    if (i % 17 != 3) values[0] = IntValue((i * 37) % 250 - 60);
    if (i % 13 != 5) {
      char name[16];
      std::snprintf(name, sizeof name, "n%03d", (i * 7) % 180);
      values[1] = TextValue(name);
    }
    table->AppendRecord(values);
  }
  for (int rec = 0; rec < kRecords; rec += 11) {
    table->SetRecNo(rec);
    table->ReadRecord();
    table->SetDeleted(true);
  }
}

std::string Fill(std::string sql, const std::string& table, const std::string& rowid) {
  for (auto [from, to] : {std::pair<std::string, std::string>{"{T}", table}, {"{R}", rowid}})
    for (size_t at; (at = sql.find(from)) != std::string::npos;) sql.replace(at, from.size(), to);
  return sql;
}

struct Case {
  TDBFFormat Format;
  bool Descending;
  const char* Name;
};

class RangeSearch : public ::testing::TestWithParam<Case> {};

// Every form of bounds gives the rows of a scan; the tag and the table are read only around
// the range.
TEST_P(RangeSearch, BoundsGiveTheScanRows) {
  const Case c = GetParam();
  TempFolder folder;
  BuildTable(folder.Path(), c.Format, c.Descending);
  auto connection = OpenVirtualConnection();
  auto owned = std::make_unique<TDBFData>(folder.Path(), "t", dfAuto);
  owned->SetProp(prAllFieldsAsNullable, Variant::FromBoolean(true));
  TDBFData& data = *owned;
  connection->RegisterTable("main", "t", std::move(owned));
  connection->CreateVirtualTable("main", "t");
  sqlite3* db = connection->GetDatabaseHandle();
  ASSERT_NE(data.GetTable().GetIndexFile(), nullptr);
  ASSERT_EQ(data.GetTable().GetIndexFile()->IsDescending(0), c.Descending);
  ASSERT_EQ(ExecResult(db, "CREATE TABLE nat(rid INTEGER, id INTEGER, name TEXT); INSERT INTO nat SELECT rowid, * FROM t"),
            (std::pair<int, std::string>{SQLITE_OK, ""}));
  ASSERT_EQ(QueryRows(db, "SELECT count(*) FROM nat"), (Rows{{std::to_string(kRecords - (kRecords + 10) / 11)}}));

  const std::vector<std::string> wheres = {
      // both bounds, each inclusive or exclusive
      "id BETWEEN -10 AND 20", "id >= -10 AND id <= 20", "id > -10 AND id < 20", "id > -10 AND id <= 20",
      "id >= -10 AND id < 20", "id <= 20 AND id > -10",
      // equal bounds, crossed bounds, bounds beyond either end, at the ends, on missing keys
      "id BETWEEN 7 AND 7", "id > 7 AND id < 7", "id BETWEEN 20 AND -10", "id BETWEEN -1000 AND -55",
      "id BETWEEN 180 AND 5000", "id BETWEEN -60 AND 189", "id BETWEEN -1000 AND 5000", "id > 189 AND id < 5000",
      "id BETWEEN 0.5 AND 3.5", "id > 2.5 AND id <= 9", "id BETWEEN '5' AND '9'",
      // one bound, two bounds on one side, a bound with an equality
      "id > 150", "id <= -50", "id > 3 AND id > 10 AND id < 30", "id = 12 AND id BETWEEN 0 AND 20",
      "id BETWEEN 0 AND 20 AND name >= 'n050'", "id IS NULL", "id IS NULL AND id > 0", "id BETWEEN NULL AND 5",
      // text bounds
      "name BETWEEN 'n010' AND 'n030'", "name > 'n1' AND name < 'n15'", "name >= 'n170' AND name <= 'zz'",
      "name BETWEEN 'n030' AND 'n010'", "name IS NULL",
      // row-id ranges and comparisons
      "{R} BETWEEN 100 AND 140", "{R} > 380", "{R} >= 380", "{R} < 12", "{R} <= 12", "{R} > 10.5 AND {R} < 20.5",
      "{R} >= 10.5 AND {R} <= 20.5", "{R} BETWEEN 50 AND 40", "{R} BETWEEN -5 AND 3", "{R} > 1000", "{R} < -1",
      "{R} = 12 AND {R} > 5", "{R} = 11 AND {R} > 5", "{R} BETWEEN '30' AND '35'", "{R} > 'x'",
      "{R} BETWEEN 100 AND 200 AND id BETWEEN 0 AND 50", "{R} > 9223372036854775807", "{R} < -9223372036854775808",
      "{R} > 1e300", "{R} < -1e300"};
  size_t total = 0;
  for (const std::string& where : wheres) {
    const std::string sql = "SELECT {R}, id, name FROM {T} WHERE " + where + " ORDER BY 1";
    const Rows expected = QueryRows(db, Fill(sql, "nat", "rid"));
    ASSERT_TRUE(expected.empty() || expected[0][0].rfind("error", 0) != 0) << where << ": " << expected[0][0];
    EXPECT_EQ(QueryRows(db, Fill(sql, "t", "rowid")), expected) << c.Name << ": " << where;
    total += expected.size();
  }
  EXPECT_GT(total, 1000u);

  // A two-sided range lists the tag's entries between its bounds, not from one bound to an end.
  const int64_t entries = data.TagEntriesRead;
  const Rows between = QueryRows(db, "SELECT count(*) FROM t WHERE id BETWEEN 100 AND 110");
  const int64_t listed = data.TagEntriesRead - entries;
  EXPECT_GT(listed, 0) << "the range went through the tag";
  EXPECT_LE(listed, std::stoll(between[0][0]) + 20);
  // A row-id range reads the records of the range.
  const int64_t reads = data.RecordReads;
  EXPECT_EQ(QueryRows(db, "SELECT count(*) FROM t WHERE rowid BETWEEN 200 AND 219"), (Rows{{"19"}}));
  EXPECT_LE(data.RecordReads - reads, 22);
}

// A tag on a binary integer field (Visual FoxPro I): the records a range lists are tested against
// every term as integers, with bounds of every kind: whole and fractional doubles, texts, bounds
// past the field's range, NULL. Leaves of several hundred keys are walked one after another.
TEST(RangeSearchIntegerField, BoundsGiveTheScanRows) {
  TempFolder folder;
  auto s = RangeSettings(folder.Path(), dfVisualFoxPro);
  RunStatement(s, "CREATE TABLE t (id INTEGER NULL, name CHAR(8))");
  RunStatement(s, "CREATE INDEX id ON t (id)");
  {
    TDBFTableOptions options;
    options.ConnectMode = cmExclusive;
    auto table = OpenTable(folder.Path(), "t", dfVisualFoxPro, options);
    table->Reopen(false, false);
    for (int i = 0; i < 3 * kRecords; ++i) {
      TVirtualValues values(2);
      if (i % 17 != 3) values[0] = IntValue((i * 37) % 250 - 60);
      values[1] = TextValue("n" + std::to_string(i));
      table->AppendRecord(values);
    }
    for (int rec = 0; rec < 3 * kRecords; rec += 11) {
      table->SetRecNo(rec);
      table->ReadRecord();
      table->SetDeleted(true);
    }
  }
  auto connection = OpenVirtualConnection();
  connection->RegisterTable("main", "t", std::make_unique<TDBFData>(folder.Path(), "t", dfAuto));
  connection->CreateVirtualTable("main", "t");
  sqlite3* db = connection->GetDatabaseHandle();
  ASSERT_EQ(ExecResult(db, "CREATE TABLE nat(rid INTEGER, id INTEGER, name TEXT); INSERT INTO nat SELECT rowid, * FROM t"),
            (std::pair<int, std::string>{SQLITE_OK, ""}));
  ASSERT_EQ(QueryRows(db, "SELECT count(*) FROM nat WHERE id IS NULL"), (Rows{{"65"}}));
  const std::vector<std::string> wheres = {
      "id BETWEEN -10 AND 20", "id > -10 AND id < 20", "id BETWEEN 7 AND 7", "id = 7", "id BETWEEN 20 AND -10",
      "id BETWEEN 0.5 AND 3.5", "id > 2.5 AND id <= 9", "id >= -10.0 AND id < 20.0", "id > -0.5 AND id < 0.5",
      "id BETWEEN '5' AND '9'", "id BETWEEN -1000 AND 5000", "id > 150", "id <= -50", "id > 1e10", "id < -1e10",
      "id BETWEEN -9223372036854775808 AND 5", "id > 9007199254740993.0", "id <> 7 AND id BETWEEN 0 AND 10",
      "id IS NULL", "id BETWEEN NULL AND 5", "id BETWEEN 0 AND 20 AND name >= 'n5'"};
  size_t total = 0;
  for (const std::string& where : wheres) {
    const std::string sql = "SELECT {R}, id, name FROM {T} WHERE " + where + " ORDER BY 1";
    const Rows expected = QueryRows(db, Fill(sql, "nat", "rid"));
    ASSERT_TRUE(expected.empty() || expected[0][0].rfind("error", 0) != 0) << where << ": " << expected[0][0];
    EXPECT_EQ(QueryRows(db, Fill(sql, "t", "rowid")), expected) << where;
    total += expected.size();
  }
  EXPECT_GT(total, 1500u);
}

INSTANTIATE_TEST_SUITE_P(Formats, RangeSearch,
                         ::testing::Values(Case{dfFoxPro2, false, "CDX"}, Case{dfVisualFoxPro, false, "VFP CDX"},
                                           Case{dfdBaseIV, false, "MDX"}, Case{dfdBaseIV, true, "MDX descending"}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string name = info.param.Name;
                           for (char& ch : name)
                             if (ch == ' ') ch = '_';
                           return name;
                         });

}  // namespace
}  // namespace zbx
