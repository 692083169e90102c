// DBF tables through SQL: data sources registered with a virtual connection and queried by
// SQLite, against native SQLite tables over the same rows, the sample files' dumps and the
// bytes the writes leave in the files.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "dbf/corpus_dump.h"
#include "dbf/dbf_code_page.h"
#include "dbf/dbf_data_support.h"
#include "dbf/dbf_props.h"
#include "sqlengine/virtual_connection_support.h"
#include "temp_folder.h"

namespace zbx {
namespace {

using namespace zbx::testing;
using Props = std::vector<std::pair<int32_t, Variant>>;
using Rows = std::vector<std::vector<std::string>>;

// NAME C(6), N N(5), P N(8,3), D D, L L: 60 records with blank (NULL) fields of every kind,
// records 9, 26, 43 and 60 deleted.
void SqlTable(const TempFolder& folder, const std::string& file = "w.dbf") {
  DbfImage image(0x03, {{"NAME", 'C', 6}, {"N", 'N', 5}, {"P", 'N', 8, 3}, {"D", 'D', 8}, {"L", 'L', 1}});
  const char* const names[] = {"AB", "ab", "ABC", "", "Zed", "b", "AB ", "zz"};
  for (int i = 0; i < 60; ++i) {
    char n[8] = "", p[16] = "", d[16] = "";
    if (i % 10 != 4) std::snprintf(n, sizeof n, "%d", i % 7 - 3);
    if (i % 11 != 5) std::snprintf(p, sizeof p, "%.3f", (i % 9) * 0.125);
    if (i % 13 != 6) std::snprintf(d, sizeof d, "202401%02d", 1 + i % 28);
    const char* l = i % 5 == 2 ? " " : i % 2 ? "T" : "F";
    char row[64];
    std::snprintf(row, sizeof row, "%-6s%5s%8s%-8s%-1s", names[i % 8], n, p, d, l);
    image.Record(row, i % 17 == 8);
  }
  folder.Write(file, image.Bytes());
}

// A virtual connection with DBF tables registered by name.
struct SqlConnection {
  std::unique_ptr<TCRVirtualConnection> connection = OpenVirtualConnection();

  TDBFData& Add(const std::string& name, const std::string& folder, const std::string& file, const Props& props = {}) {
    auto data = std::make_unique<TDBFData>(folder, file, dfAuto);
    for (const auto& [id, value] : props) data->SetProp(id, value);
    TDBFData& raw = *data;
    connection->RegisterTable("main", name, std::move(data));
    connection->CreateVirtualTable("main", name);
    return raw;
  }
  sqlite3* db() const { return connection->GetDatabaseHandle(); }
  Rows Query(const std::string& sql) const { return QueryRows(db(), sql); }
};

// `sql` with {T} replaced by `table` and {R} by `rowid`.
std::string Fill(std::string sql, const std::string& table, const std::string& rowid) {
  for (auto [from, to] : {std::pair<std::string, std::string>{"{T}", table}, {"{R}", rowid}})
    for (size_t at; (at = sql.find(from)) != std::string::npos;) sql.replace(at, from.size(), to);
  return sql;
}

// Runs each query over the DBF table `table` and over its native copy `nat` (made by a full
// scan, the row id kept as column RID) and expects the same rows; answers how many rows
// the queries gave, so that a caller can see they were not all empty.
size_t ExpectSameAsNative(const SqlConnection& c, const std::string& table, const std::vector<std::string>& queries,
                          const std::string& what) {
  size_t total = 0;
  for (const std::string& sql : queries) {
    const Rows expected = c.Query(Fill(sql, "nat", "rid"));
    EXPECT_TRUE(expected.empty() || expected[0][0].rfind("error", 0) != 0) << sql << ": " << expected[0][0];
    EXPECT_EQ(c.Query(Fill(sql, table, "rowid")), expected) << what << ": " << sql;
    total += expected.size();
  }
  return total;
}

// The native copy: columns as declared by `columns` (REAL for N fields with decimals, whose
// values the table answers as reals), rows by a full scan of `table`.
void CopyToNative(const SqlConnection& c, const std::string& table, const std::string& columns) {
  ASSERT_EQ(ExecResult(c.db(), "CREATE TABLE nat(" + columns + "); INSERT INTO nat SELECT rowid, * FROM " + table),
            (std::pair<int, std::string>{SQLITE_OK, ""}));
}

TEST(DBFDataSql, SameRowsAsANativeTable) {
  const std::vector<std::string> wheres = {
      "name = 'AB'", "name > 'AB'", "name < 'b'", "name = 'ab' COLLATE NOCASE", "name >= 'ab' COLLATE NOCASE",
      "name IS NULL", "name IS NOT NULL", "name <> 'Zed'", "name LIKE 'a%'",
      "n = 1", "n < 0", "n >= 2", "n >= '2'", "n <> 0", "n = 1.5", "n IS NULL", "n IN (1, 2)", "n BETWEEN -1 AND 1",
      "p = 0.125", "p > 0.5", "p <= 0.25", "p IS NULL", "p BETWEEN 0.25 AND 0.75",
      "d = '2024-01-05'", "d < '2024-01-10'", "d > '2024-01-20'", "d BETWEEN '2024-01-03' AND '2024-01-07'",
      "d IS NULL", "d = 'not a date'",
      "l = 1", "l = 0", "l IS NULL", "l <> 1",
      "n > 0 AND l = 1", "name = 'AB' OR d IS NULL", "n = 1 AND n = 2", "{R} > 40", "{R} = 5", "{R} = 9"};
  std::vector<std::string> queries = {
      // a self-join, a join with a native table, a correlated subquery, ORDER BY on each type
      "SELECT a.{R}, b.{R} FROM {T} a JOIN {T} b ON a.n = b.n AND a.name = b.name WHERE a.{R} < b.{R} ORDER BY 1, 2",
      "SELECT a.{R}, b.rid FROM {T} a JOIN nat b ON b.d = a.d AND b.l <> a.l ORDER BY 1, 2",
      "SELECT a.{R}, (SELECT count(*) FROM {T} b WHERE b.d < a.d AND b.l = a.l) FROM {T} a ORDER BY 1",
      "SELECT a.{R} FROM {T} a WHERE a.p = (SELECT max(b.p) FROM {T} b WHERE b.n = a.n) ORDER BY 1",
      "SELECT {R}, name FROM {T} ORDER BY name DESC, {R}", "SELECT {R}, n FROM {T} ORDER BY n, {R}",
      "SELECT {R}, p FROM {T} ORDER BY p DESC, {R}", "SELECT {R}, d FROM {T} ORDER BY d, {R}",
      "SELECT {R}, l FROM {T} ORDER BY l, {R}",
      "SELECT count(*), sum(n), total(p), min(name), max(d), count(l) FROM {T}"};
  for (const std::string& where : wheres)
    queries.push_back("SELECT {R}, name, n, p, d, l FROM {T} WHERE " + where + " ORDER BY 1");

  for (TDBFIndexKind kind : {ikNative, ikLocal}) {
    TempFolder folder;
    SqlTable(folder);
    SqlConnection c;
    TDBFData& data = c.Add("w", folder.Path(), "w", {{prAllFieldsAsNullable, Variant::FromBoolean(true)},
                                                     {prIndexOnReading, Variant::FromInt64(kind)}});
    CopyToNative(c, "w", "rid INTEGER, name TEXT, n INTEGER, p REAL, d TEXT, l INTEGER");
    ASSERT_EQ(c.Query("SELECT count(*) FROM nat"), (Rows{{"56"}}));
    // Each filter selects some rows and leaves some out.
    for (const std::string& where : wheres) {
      if (where == "d = 'not a date'" || where == "n = 1 AND n = 2" || where == "{R} = 9" || where == "n = 1.5") continue;
      const std::string count = c.Query(Fill("SELECT count(*) FROM nat WHERE " + where, "nat", "rid"))[0][0];
      EXPECT_TRUE(count != "0" && count != "56") << where;
    }
    ExpectSameAsNative(c, "w", queries, kind == ikLocal ? "local index" : "scan");
    if (kind == ikLocal) {
      EXPECT_GT(data.LocalIndexBuilds, 0);
    }
  }
}

// The sample table with a CDX: terms on tagged fields (C, N, N descending, D) go through the
// tags and give the rows a scan gives.
TEST(DBFDataSql, TagPathGivesTheScanRows) {
  TempFolder folder;
  const std::string copy = CopySample(folder, "cdx_fpt");
  SqlConnection c;
  TDBFData& data = c.Add("inv", copy, "inventory");
  ASSERT_NE(data.GetTable().GetIndexFile(), nullptr);
  CopyToNative(c, "inv", "rid INTEGER, sku TEXT, qty INTEGER, price REAL, added TEXT, active INTEGER, notes TEXT");
  std::vector<std::string> queries;
  for (const char* where :
       {"sku = 'SKU-0407B'", "sku > 'SKU-0407B'", "sku <= 'SKU-0148B'", "sku <> 'SKU-0407B'",
        "sku BETWEEN 'SKU-0100' AND 'SKU-0200'", "qty = 501", "qty < 100", "qty >= 900", "price > 700",
        "price <= 100.5", "price = 871.09", "added = '1999-05-02'", "added < '1995-01-01'", "added IS NULL",
        "sku > 'SKU-0300' AND qty < 500", "sku = 'SKU-0407B' AND active = 0"})
    queries.push_back("SELECT {R}, sku, qty, price, added, active, notes FROM {T} WHERE " + std::string(where) +
                      " ORDER BY 1");
  queries.push_back("SELECT a.{R}, b.{R} FROM {T} a JOIN {T} b ON b.sku = a.sku WHERE a.qty > 990 ORDER BY 1, 2");
  queries.push_back("SELECT a.{R} FROM {T} a WHERE a.qty = (SELECT max(qty) FROM {T} b WHERE b.sku = a.sku) ORDER BY 1");
  EXPECT_GT(ExpectSameAsNative(c, "inv", queries, "tags"), 300u);
  // An equality on a tagged field reads a few records, not the table.
  const int64_t before = data.RecordReads;
  EXPECT_EQ(c.Query("SELECT qty FROM inv WHERE sku = 'SKU-0407B'"), (Rows{{"501"}}));
  EXPECT_LT(data.RecordReads - before, 10);
  // A lookup that finds one row reads its record once: the cursor's close, which makes the first
  // row current again, finds it loaded.
  const int64_t lookup = data.RecordReads;
  EXPECT_EQ(c.Query("SELECT qty, price FROM inv WHERE sku = 'SKU-0407B'").size(), 1u);
  EXPECT_EQ(data.RecordReads - lookup, 1);
}

// The sample tables read through SQL equal their dumps (memo texts, code page 866 included).
TEST(DBFDataSql, SamplesReadEqualTheirDumps) {
  struct Sample {
    const char* folder;
    const char* table;
    int codePage;
  };
  for (const Sample& s : {Sample{"dbase3_dbt", "journal", 0}, Sample{"cdx_fpt", "inventory", 0},
                          Sample{"cp866", "towns", 866}, Sample{"cdx_smt", "letters", 0}}) {
    TempFolder folder;
    const std::string copy = CopySample(folder, s.folder);
    Props props;
    if (s.codePage)
      for (int v = 0; v < 80; ++v)
        if (GetDBFCodePageInfo(static_cast<TDBFCodePage>(v)).CodePage == s.codePage)
          props.emplace_back(prCodePage, Variant::FromInt64(v));
    SqlConnection c;
    c.Add("t", copy, s.table, props);
    const JsonValue dump = ReadJsonFile(copy + "/" + s.table + ".json");
    const JsonValue& fields = dump["fields"];
    std::vector<std::string> expected, actual;
    for (const JsonValue& row : dump["rows"].items) {
      if (row["deleted"].boolean) continue;
      std::string line = std::to_string(static_cast<int64_t>(row["recno"].AsNumber()));
      for (const JsonValue& field : fields.items) line += "|" + DumpCell(row[field.items[0].text], field.items[1].text[0]);
      expected.push_back(line);
    }
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(c.db(), "SELECT rowid, * FROM t", -1, &statement, nullptr), SQLITE_OK);
    while (sqlite3_step(statement) == SQLITE_ROW) {
      std::string line = std::to_string(sqlite3_column_int64(statement, 0));
      for (int i = 1; i < sqlite3_column_count(statement); ++i) {
        char buffer[64];
        const char letter = fields.items[static_cast<size_t>(i - 1)].items[1].text[0];
        switch (sqlite3_column_type(statement, i)) {
          case SQLITE_NULL: line += "|NULL"; break;
          case SQLITE_INTEGER:
          case SQLITE_FLOAT:
            if (letter == 'L') {
              line += "|" + std::to_string(sqlite3_column_int64(statement, i));
              break;
            }
            std::snprintf(buffer, sizeof buffer, "%.4f", sqlite3_column_double(statement, i));
            line += std::string("|") + buffer;
            break;
          default: line += "|" + std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, i)));
        }
      }
      actual.push_back(line);
    }
    sqlite3_finalize(statement);
    EXPECT_EQ(actual, expected) << s.table;
  }
}

// Running a statement holds the files as the connect mode says: a second process cannot write
// while a shared statement reads, can after it; can while an unsafe one reads; cannot while an
// exclusive connection lives.
TEST(DBFDataSql, ConnectModesThroughSelect) {
  TempFolder folder;
  SqlTable(folder);
  auto newRows = [](const SqlConnection& c) { return c.Query("SELECT count(*) FROM w WHERE name = 'NEW'")[0][0]; };
  auto stepOnce = [](const SqlConnection& c, sqlite3_stmt*& statement) {
    sqlite3_prepare_v2(c.db(), "SELECT name FROM w", -1, &statement, nullptr);
    return sqlite3_step(statement);
  };
  {
    SqlConnection c;
    c.Add("w", folder.Path(), "w", {{prConnectMode, Variant::FromInt64(cmShared)}});
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(stepOnce(c, statement), SQLITE_ROW);
    EXPECT_EQ(AppendInChild(folder.Path()), 1);
    sqlite3_finalize(statement);
    EXPECT_EQ(AppendInChild(folder.Path()), 0);
    EXPECT_EQ(newRows(c), "1");
  }
  {
    SqlConnection c;
    c.Add("w", folder.Path(), "w", {{prConnectMode, Variant::FromInt64(cmUnsafe)}});
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(stepOnce(c, statement), SQLITE_ROW);
    EXPECT_EQ(AppendInChild(folder.Path()), 0);
    sqlite3_finalize(statement);
    EXPECT_EQ(newRows(c), "2");
  }
  {
    SqlConnection c;
    c.Add("w", folder.Path(), "w", {{prConnectMode, Variant::FromInt64(cmExclusive)}});
    EXPECT_EQ(newRows(c), "2");
    EXPECT_EQ(AppendInChild(folder.Path()), 1);
  }
  EXPECT_EQ(AppendInChild(folder.Path()), 0);
}

// The bytes of a file: header fields and records.
struct FileBytes {
  std::string bytes;
  explicit FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  uint32_t U(size_t at, int size) const {
    uint32_t v = 0;
    for (int i = size - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(bytes.at(at + static_cast<size_t>(i)));
    return v;
  }
  uint32_t Count() const { return U(4, 4); }
  // Record `recNo` (1-based), its deletion flag first.
  std::string Record(uint32_t recNo) const { return bytes.substr(U(8, 2) + (recNo - 1) * U(10, 2), U(10, 2)); }
};

TEST(DBFDataSql, WritesReachTheFile) {
  for (TDBFConnectMode mode : {cmShared, cmExclusive, cmUnsafe}) {
    TempFolder folder;
    SqlTable(folder);
    const std::string path = folder.Path() + "/w.dbf";
    const FileBytes before(path);
    {
      SqlConnection c;
      c.Add("w", folder.Path(), "w", {{prConnectMode, Variant::FromInt64(mode)}});
      ASSERT_EQ(ExecResult(c.db(), "INSERT INTO w(name, n, p, d, l) VALUES ('NEW', 7, 1.5, '2024-02-29', 1)"),
                (std::pair<int, std::string>{0, ""}));
      EXPECT_EQ(sqlite3_last_insert_rowid(c.db()), 61);
      ASSERT_EQ(ExecResult(c.db(), "UPDATE w SET n = n + 100, name = 'UPD', l = NULL WHERE rowid = 2").first, SQLITE_OK);
      ASSERT_EQ(ExecResult(c.db(), "DELETE FROM w WHERE n = 1").first, SQLITE_OK);
      EXPECT_EQ(sqlite3_changes(c.db()), 6);
      EXPECT_EQ(c.Query("SELECT count(*), sum(n = 1) FROM w"), (Rows{{"51", "0"}}));
      if (mode == cmShared) {  // the statements closed the files: another process reads the changes
        EXPECT_EQ(AppendInChild(folder.Path()), 0);
        EXPECT_EQ(c.Query("SELECT rowid FROM w WHERE name = 'NEW' ORDER BY 1"), (Rows{{"61"}, {"62"}}));
      }
    }
    const FileBytes after(path);
    EXPECT_EQ(after.Count(), mode == cmShared ? 62u : 61u);
    // Numbers with decimals are written in fixed notation with the field's decimals.
    EXPECT_EQ(after.Record(61), " NEW       7   1.50020240229T");
    EXPECT_EQ(after.Record(2), " UPD      98   0.12520240102 ");
    // The deleted records: the live ones with N = 1 (record i + 1 with i % 7 == 4, i % 10 != 4).
    for (uint32_t r = 1; r <= 60; ++r) {
      const int i = static_cast<int>(r) - 1;
      const bool wasDeleted = i % 17 == 8, hadOne = i % 7 == 4 && i % 10 != 4;
      std::string expected = before.Record(r);
      if (r == 2) continue;
      if (hadOne) expected[0] = '*';
      EXPECT_EQ(after.Record(r), expected) << r << (wasDeleted ? " (was deleted)" : "");
    }
  }
}

}  // namespace
}  // namespace zbx
