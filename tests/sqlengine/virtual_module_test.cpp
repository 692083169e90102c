// The virtual-table module over the in-memory fixture: answers equal to a native table's,
// planning, writes, transaction notices and errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/errors.h"
#include "lite_test_support.h"
#include "native_table.h"
#include "sqlengine/virtual_command.h"
#include "virtual_connection_support.h"

namespace zbx {
namespace {

using fixture::MemCell;
using fixture::MemKind;
using fixture::TMemoryDataSource;
using testing::ExecResult;
using testing::QueryRows;

// Dates in the fixture are this base plus i % 12, so dt covers twelve consecutive days and the
// date filters in the tests below compare against these day counts.
constexpr double kMarch1st2021 = 44256;  // day count of 2021-03-01

// 60 rows: id 1..60 (indexed), d, s (mixed case, trailing blanks), dt (dates), n, with NULLs.
void FillTable(TMemoryDataSource& source) {
  // Only id is added with the extra flags, and the comment above calls it the indexed column; the
  // row-id and native-search checks rely on id equalling the row id.
  source.AddColumn("id", MemKind::Int64, dtUnknown, false, false, true);
  source.AddColumn("d", MemKind::Double);
  source.AddColumn("s", MemKind::Text);
  source.AddColumn("dt", MemKind::Date);
  source.AddColumn("n", MemKind::Int64);
  const char* const texts[] = {"abc", "ABC ", "Abc", "b", "B  ", "xyz", "Xyz", "a"};
  // Each column gets NULLs on its own cycle. For d, i % 9 == 4 (i = 4, 13, ..., 58) gives 7 NULLs.
  // For s, i % 11 == 5 gives 5. For dt, i % 13 == 6 gives 5. For n, i % 6 == 0 gives 10.
  for (int i = 0; i < 60; ++i) {
    // Non-null d is (i % 7) * 1.5 - 3, so one of -3, -1.5, 0, 1.5, 3, 4.5, 6; for example, i = 5
    // gives 4.5.
    MemCell d = i % 9 == 4 ? MemCell() : MemCell((i % 7) * 1.5 - 3);
    MemCell s = i % 11 == 5 ? MemCell() : MemCell(texts[i % 8]);
    MemCell dt = i % 13 == 6 ? MemCell() : MemCell(kMarch1st2021 + i % 12);
    // n is i % 5 unless i % 6 == 0. For n = 1 that leaves i = 1, 11, 16, 21, 26, 31, 41, 46, 51,
    // 56: ten rows, the count the later tests expect.
    MemCell n = i % 6 == 0 ? MemCell() : MemCell(i % 5);
    // id is i + 1, the same as the row id the source assigns when appending, so "rowid = 42" and
    // "id = 42" name the same record.
    source.AddRow({i + 1, d, s, dt, n});
  }
}

// Member order matters: connection is initialised before source, which is registered on it. The
// constructor fills the columns before CreateVirtualTable, because a source declared without
// columns gets a placeholder column instead.
struct VirtualTable {
  std::unique_ptr<TCRVirtualConnection> connection = testing::OpenVirtualConnection();
  TMemoryDataSource& source = testing::Register(*connection, "main", "t");
  VirtualTable() {
    FillTable(source);
    connection->CreateVirtualTable("main", "t");
  }
  sqlite3* db() const { return connection->GetDatabaseHandle(); }
};

// Every query runs on both the virtual table and a native table copied from the same source, and
// the rows must match in each of three source modes.
TEST(VirtualModule, AnswersAsANativeTable) {
  VirtualTable table;
  fixture::NativeTable native(table.source);
  const std::vector<std::string> wheres = {
      // each operator on each kind of column
      "id = 7", "id > 50", "id < 3", "id >= 58", "id <= 2", "id <> 30", "d = 1.5", "d > 0", "d < -1", "d >= 3",
      "d <= -3", "d <> 0", "d IS NULL", "d IS NOT NULL", "s = 'abc'", "s > 'B'", "s < 'a'", "s >= 'abc'",
      "s <= 'ABC '", "s <> 'xyz'", "s IS NULL", "s IS NOT NULL", "dt = '2021-03-05'", "dt > '2021-03-08'",
      "dt IS NULL", "n = 2", "n <> 2", "n IS NULL", "n IS NOT NULL", "n > 1.5", "n = '3'",
      // combinations
      "n = 2 AND d > 0", "id > 10 AND id < 20 AND n <> 1", "d IS NULL OR n = 3", "s IS NOT NULL AND n IS NULL",
      "id >= 5 AND id <= 5", "n = 1 AND n = 2",
      // not pushed down, or pushed down in pieces
      "s LIKE 'a%'", "s GLOB 'A*'", "s IN ('abc', 'Xyz')", "n IN (1, 3)", "n BETWEEN 1 AND 3",
      "dt BETWEEN '2021-03-02' AND '2021-03-06'",
      // collations
      "s = 'abc' COLLATE NOCASE", "s > 'b' COLLATE NOCASE", "s <= 'B' COLLATE NOCASE", "s = 'abc' COLLATE RTRIM",
      "s = 'b' COLLATE RTRIM AND n IS NOT NULL", "s < 'b' COLLATE RTRIM",
      // row ids
      "rowid = 5", "rowid = 999", "rowid > 55", "rowid = 5 AND n = 0", "rowid = '5'"};
  // Joins, correlated subqueries and aggregates: shapes where SQLite plans several cursors over t
  // or reruns a filter with new values.
  const std::vector<std::string> statements = {
      "SELECT a.id, b.id FROM t a JOIN t b ON a.n = b.n WHERE a.id < 10 AND b.id > 50 ORDER BY 1, 2",
      "SELECT a.id FROM t a WHERE a.d = (SELECT max(b.d) FROM t b WHERE b.n = a.n) ORDER BY 1",
      "SELECT a.id, (SELECT count(*) FROM t b WHERE b.s = a.s COLLATE NOCASE) FROM t a ORDER BY 1",
      "SELECT count(*), sum(d), min(s), max(dt) FROM t"};
  std::vector<std::string> queries = statements;
  // Ordering by every column makes the row order independent of the plan, so the two results can
  // be compared as plain lists.
  for (const std::string& where : wheres)
    queries.push_back("SELECT id, d, s, dt, n FROM t WHERE " + where + " ORDER BY id, d, s, dt, n");

  struct Mode {
    const char* name;
    bool localIndexes;
    bool useConstraints;
  };
  // The modes are a scan with pushed-down constraints, the same with local indexes, and no
  // constraints at all. ClearConstraints stops plans stored under one mode from being reused in
  // the next.
  for (const Mode mode : {Mode{"plain", false, true}, Mode{"local indexes", true, true}, Mode{"no constraints", false, false}}) {
    table.source.UseLocalIndexes = mode.localIndexes;
    table.source.UseConstraints = mode.useConstraints;
    table.source.ClearConstraints();
    for (const std::string& sql : queries) {
      const auto expected = QueryRows(native.Handle(), sql);
      // A reference result whose first cell starts with "error" would mean the native query itself
      // failed; two failures could then compare equal and prove nothing.
      ASSERT_TRUE(expected.empty() || expected[0][0].rfind("error", 0) != 0) << sql;
      EXPECT_EQ(QueryRows(table.db(), sql), expected) << mode.name << ": " << sql;
    }
  }
  // At least one query in the local-index mode built an index, so that path was really exercised.
  EXPECT_GT(table.source.Counters.IndexBuilds, 0);
}

// The comparison opcodes of a statement's program: what SQLite checks again after the filter.
int Rechecks(sqlite3* db, const std::string& sql) {
  int count = 0;
  for (const auto& row : QueryRows(db, "EXPLAIN " + sql))
    for (const char* op : {"Eq", "Ne", "Lt", "Le", "Gt", "Ge"})
      if (row.size() > 1 && row[1] == op) ++count;
  return count;
}

TEST(VirtualModule, PlansAndFilters) {
  VirtualTable table;
  TMemoryDataSource& source = table.source;
  // No usable term: no plan, every record scanned; LIKE and GLOB are SQLite's (only the range
  // a prefix pattern implies reaches the source).
  for (const char* sql : {"SELECT count(*) FROM t", "SELECT count(*) FROM t WHERE s LIKE '%b%'",
                          "SELECT count(*) FROM t WHERE s GLOB '*b*'"}) {
    // MoveNext is reset per statement, so the lower bound of 60 means that statement alone visited
    // every record.
    source.Counters.MoveNext = 0;
    QueryRows(table.db(), sql);
    // No usable term means no constraint set is stored for any of these statements.
    EXPECT_EQ(source.GetConstraintSetCount(), 0) << sql;
    EXPECT_GE(source.Counters.MoveNext, 60) << sql;
  }
  // The same shape gets the same plan, a new shape a new one.
  EXPECT_EQ(QueryRows(table.db(), "SELECT count(*) FROM t WHERE n = 1"), (std::vector<std::vector<std::string>>{{"10"}}));
  QueryRows(table.db(), "SELECT count(*) FROM t WHERE n = 2");
  // "n = 2" has the same column and operator as "n = 1", so it reuses the stored set and the count
  // stays 1.
  EXPECT_EQ(source.GetConstraintSetCount(), 1);
  QueryRows(table.db(), "SELECT count(*) FROM t WHERE n > 2");
  // A different operator on the same column is a new shape and adds a second set.
  EXPECT_EQ(source.GetConstraintSetCount(), 2);
  // A row-id equality reaches the source and positions without a scan.
  source.Counters.MoveNext = 0;
  EXPECT_EQ(QueryRows(table.db(), "SELECT id FROM t WHERE rowid = 42"), (std::vector<std::vector<std::string>>{{"42"}}));
  // Zero moves means the row-id equality was answered by positioning directly on record 42.
  EXPECT_EQ(source.Counters.MoveNext, 0);

  // With a local index, only exact terms are left unchecked by SQLite.
  source.UseLocalIndexes = true;
  // With a local index, the equality on n is left entirely to the source, so no comparison opcode
  // remains.
  EXPECT_EQ(Rechecks(table.db(), "SELECT id FROM t WHERE n = 3"), 0);
  // A range term is still tested again by SQLite: exactly one comparison.
  EXPECT_EQ(Rechecks(table.db(), "SELECT id FROM t WHERE d > 0"), 1);
  source.UseLocalIndexes = false;
  // Without a local index, even the equality is rechecked once.
  EXPECT_EQ(Rechecks(table.db(), "SELECT id FROM t WHERE n = 3"), 1);
}

// A prepared statement keeps a plan number. This checks that it still filters correctly after the
// stored sets are cleared and the number is given to another shape.
TEST(VirtualModule, APlanOutlivesClearedConstraintSets) {
  VirtualTable table;
  sqlite3_stmt* byN = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(table.db(), "SELECT count(*) FROM t WHERE n = ?", -1, &byN, nullptr), SQLITE_OK);
  const auto count = [&](int n) {
    sqlite3_reset(byN);
    sqlite3_bind_int(byN, 1, n);
    EXPECT_EQ(sqlite3_step(byN), SQLITE_ROW);
    return sqlite3_column_int(byN, 0);
  };
  // n = 1 counts 10 rows, as traced in FillTable.
  EXPECT_EQ(count(1), 10);
  // A write clears the stored sets; a new shape then takes plan number 1 again.
  EXPECT_EQ(ExecResult(table.db(), "UPDATE t SET d = 0 WHERE id = 60").first, SQLITE_OK);
  EXPECT_EQ(table.source.GetConstraintSetCount(), 0);
  // s = 'abc' matches only texts[0], at i % 8 == 0; i = 16 is NULL, which leaves ids 1, 9, 25, 33,
  // 41, 49, 57, and id > 3 drops 1, giving 6.
  EXPECT_EQ(QueryRows(table.db(), "SELECT count(*) FROM t WHERE s = 'abc' AND id > 3"),
            (std::vector<std::vector<std::string>>{{"6"}}));
  // n = 2 and n = 4 each have 10 rows, and the UPDATE changed only d. Correct counts therefore
  // show the old statement does not read the set that now holds number 1.
  EXPECT_EQ(count(2), 10);
  EXPECT_EQ(count(4), 10);
  sqlite3_finalize(byN);
}

TEST(VirtualModule, PlanningAJoinBuildsNoLocalIndex) {
  VirtualTable table;
  table.source.UseLocalIndexes = true;
  sqlite3_stmt* statement = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(table.db(),
                               "SELECT a.id FROM t a, t b, t c, t d WHERE a.n = b.n AND b.s = c.s AND c.d = d.d "
                               "AND a.id = 3 AND d.id > 50",
                               -1, &statement, nullptr),
            SQLITE_OK);
  // Preparing a four-way join makes SQLite ask for many candidate plans; none of them may build a
  // local index, yet their constraint sets are recorded.
  EXPECT_EQ(table.source.Counters.IndexBuilds, 0);
  EXPECT_GT(table.source.GetConstraintSetCount(), 0);
  sqlite3_finalize(statement);
}

TEST(VirtualModule, Writes) {
  VirtualTable table;
  TMemoryDataSource& source = table.source;
  // The insert goes through the command object rather than raw SQLite, so the connection's
  // LastInsertId is set by that path.
  std::unique_ptr<TCRCommand> command = TCRVirtualCommandClass::Instance().Create();
  command->SetConnection(table.connection.get());
  command->SetSQL("INSERT INTO t(id, s, n) VALUES (100, 'new', 4)");
  command->Execute();
  // The new row id is the next position after the 60 filled rows, not the value 100 given for the
  // id column.
  EXPECT_EQ(table.connection->LastInsertId, 61);
  // One change kind per column, all marked inserted, including the columns the INSERT left out.
  EXPECT_EQ(source.LastChangeKinds, std::vector<uint8_t>(5, ckInserted));
  EXPECT_EQ(QueryRows(table.db(), "SELECT rowid, s FROM t WHERE id = 100"),
            (std::vector<std::vector<std::string>>{{"61", "new"}}));

  // A row id is the source's to give: a statement that sets one is refused and changes nothing;
  // one that names the row id it has (or NULL for a new row) runs.
  for (const char* sql : {"UPDATE t SET rowid = 99, n = 44 WHERE rowid = 3", "INSERT INTO t(rowid, id, n) VALUES (70, 7, 44)",
                          "REPLACE INTO t(rowid, id, n) VALUES (3, 7, 44)", "INSERT OR IGNORE INTO t(rowid, n) VALUES (3, 44)",
                          "UPDATE t SET rowid = rowid + 1, n = 44 WHERE rowid = 3"}) {
    // Each statement either gives a new row an explicit row id or moves an existing row to another
    // one.
    SCOPED_TRACE(sql);
    const auto [rc, message] = ExecResult(table.db(), sql);
    EXPECT_EQ(rc, SQLITE_ERROR);
    EXPECT_NE(message.find("A row id cannot be set"), std::string::npos) << message;
  }
  // No row has n = 44, so each refused statement left every column untouched, not only the row id.
  EXPECT_EQ(QueryRows(table.db(), "SELECT count(*) FROM t WHERE n = 44"), (std::vector<std::vector<std::string>>{{"0"}}));
  // Setting the row id to itself, and passing NULL on insert, are accepted; the NULL insert gets
  // 62, after the 61 taken above.
  EXPECT_EQ(ExecResult(table.db(), "UPDATE t SET rowid = rowid, n = 44 WHERE rowid = 3").first, SQLITE_OK);
  EXPECT_EQ(ExecResult(table.db(), "INSERT INTO t(rowid, id, n) VALUES (NULL, 8, 45)").first, SQLITE_OK);
  EXPECT_EQ(QueryRows(table.db(), "SELECT rowid, n FROM t WHERE n IN (44, 45) ORDER BY n"),
            (std::vector<std::vector<std::string>>{{"3", "44"}, {"62", "45"}}));

  // Deleting the record a cursor found first clears its FirstRowId.
  sqlite3_stmt* scan = nullptr;
  // Stepping once and not finalising keeps this scan's cursor alive, so it is the only cursor on
  // the link when the delete runs.
  ASSERT_EQ(sqlite3_prepare_v2(table.db(), "SELECT rowid FROM t WHERE n = 2", -1, &scan, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(scan), SQLITE_ROW);
  const int64_t first = sqlite3_column_int64(scan, 0);
  TSQLiteVirtualTableCursor* cursor = nullptr;
  TSQLiteVirtualTable* link = table.connection->Module->LinkTables.Find("main", "t");
  ASSERT_NE(link, nullptr);
  ASSERT_EQ(link->Cursors.Count(), 1);
  cursor = link->Cursors.Items(0);
  EXPECT_EQ(cursor->FirstRowId, first);
  EXPECT_EQ(ExecResult(table.db(), "DELETE FROM t WHERE rowid = " + std::to_string(first)).first, SQLITE_OK);
  // The delete through another statement resets the open cursor's FirstRowId to -1.
  EXPECT_EQ(cursor->FirstRowId, -1);
  // A delete reports one change kind, not one per column.
  EXPECT_EQ(source.LastChangeKinds, std::vector<uint8_t>{ckDeleted});
  sqlite3_finalize(scan);
  EXPECT_EQ(QueryRows(table.db(), "SELECT count(*) FROM t WHERE rowid = " + std::to_string(first)),
            (std::vector<std::vector<std::string>>{{"0"}}));

  // The module called without arguments.
  sqlite3_int64 rowId = 0;
  // An argument count of 0 matches none of the delete, insert or update forms, and is answered
  // with SQLITE_MISUSE.
  EXPECT_EQ(table.connection->Module->Module.xUpdate(&link->VTab.Base, 0, nullptr, &rowId), SQLITE_MISUSE);
}

// A source whose reopening moves it to its first record, as a file reopened would.
class ReopeningSource : public TMemoryDataSource {
public:
  // Reopening lands on record 1. Any write that ran after a close and trusted the current record
  // would therefore hit row 1 instead of the row it names.
  void EnsureOpen() override {
    if (IsOpen()) return;
    TMemoryDataSource::EnsureOpen();
    SetRecordNo(1);
  }
};

TEST(VirtualModule, ClosingTheStorage) {
  std::unique_ptr<TCRVirtualConnection> connection = testing::OpenVirtualConnection();
  TMemoryDataSource& source = testing::Register(*connection, "main", "t", std::make_unique<ReopeningSource>());
  FillTable(source);
  connection->CreateVirtualTable("main", "t");
  sqlite3* db = connection->GetDatabaseHandle();

  // With CloseWhenUnused off, the last cursor closing is noticed but the storage stays open.
  source.CloseWhenUnused = false;
  QueryRows(db, "SELECT count(*) FROM t");
  EXPECT_EQ(source.Counters.Close, 0);
  EXPECT_EQ(source.Counters.LastCursorClosed, 1);

  // With CloseWhenUnused on, the same query ends with exactly one Close.
  source.CloseWhenUnused = true;
  QueryRows(db, "SELECT count(*) FROM t");
  EXPECT_EQ(source.Counters.Close, 1);
  EXPECT_EQ(source.Counters.LastCursorClosed, 1);

  // Writes with the storage closed reach the record they name.
  source.CloseAfterWrite = true;
  EXPECT_EQ(ExecResult(db, "UPDATE t SET n = 77 WHERE id = 5").first, SQLITE_OK);
  EXPECT_FALSE(source.IsOpen());
  EXPECT_EQ(ExecResult(db, "DELETE FROM t WHERE id = 9").first, SQLITE_OK);
  // Only 1 and 5 come back: id 9 is gone, and row 1 was not changed by either write.
  EXPECT_EQ(QueryRows(db, "SELECT id FROM t WHERE n = 77 OR id IN (1, 9) ORDER BY id"),
            (std::vector<std::vector<std::string>>{{"1"}, {"5"}}));
  // Called on a closed storage, as after SQLite closed the scan that found the rows.
  TSQLiteVirtualTable* link = connection->Module->LinkTables.Find("main", "t");
  sqlite3_stmt* values = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT 12, NULL, 88", -1, &values, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(values), SQLITE_ROW);
  // argv is the old row id 12, the new row id 12 (an update in place), then NULL for the first
  // three columns.
  sqlite3_value* argv[5] = {sqlite3_column_value(values, 0), sqlite3_column_value(values, 0)};
  for (int i = 2; i < 5; ++i) argv[i] = sqlite3_column_value(values, 1);
  // Seven arguments: two row ids plus the five columns. The update sets id, d, s and dt to NULL
  // and n to 88 on row 12.
  sqlite3_value* update[7] = {argv[0], argv[1], argv[2], argv[3], argv[4], argv[2], sqlite3_column_value(values, 2)};
  sqlite_int64 rowId = 0;
  source.Close();
  // Each call starts on a closed storage, which reopens at record 1 and so must position on row 12
  // itself.
  EXPECT_EQ(connection->Module->Module.xUpdate(&link->VTab.Base, 7, update, &rowId), SQLITE_OK);
  source.Close();
  sqlite3_value* remove[1] = {sqlite3_column_value(values, 0)};
  // A single argument is a delete of the row id it holds, here 12.
  EXPECT_EQ(connection->Module->Module.xUpdate(&link->VTab.Base, 1, remove, &rowId), SQLITE_OK);
  sqlite3_finalize(values);
  // Had either call hit row 1, a row with n = 88 and a NULL id would appear. Only id 1 comes back,
  // so both reached row 12.
  EXPECT_EQ(QueryRows(db, "SELECT id FROM t WHERE n = 88 OR id IN (1, 12)"), (std::vector<std::vector<std::string>>{{"1"}}));
  const int64_t closes = source.Counters.Close;
  source.CloseWhenUnused = false;
  EXPECT_EQ(ExecResult(db, "INSERT INTO t(id) VALUES (200)").first, SQLITE_OK);
  // CloseWhenUnused is off, but CloseAfterWrite is still on, so the insert still closes the
  // storage exactly once.
  EXPECT_EQ(source.Counters.Close, closes + 1);
}

TEST(VirtualModule, TransactionNotices) {
  VirtualTable table;
  for (const char* end : {"COMMIT", "ROLLBACK"}) {
    table.source.Notices.clear();
    // The UPDATE inside an explicit transaction must produce start, change and end notices in that
    // order, and the end notice must match how the transaction ended.
    EXPECT_EQ(ExecResult(table.db(), "BEGIN; UPDATE t SET n = 1 WHERE id = 2; " + std::string(end)).first, SQLITE_OK);
    EXPECT_EQ(table.source.Notices,
              (std::vector<std::string>{"StartTransaction", "DataChanged",
                                        std::string(end) == "COMMIT" ? "CommitTransaction" : "RollbackTransaction"}));
  }
}

// A source that raises at one chosen step.
class FailingSource : public TMemoryDataSource {
public:
  // Names the step that throws; while it is empty, every override just calls the base class.
  std::string FailAt;

  double GetIndexCost(const TVirtualConstraint& constraint) override {
    Fail("plan");
    return TMemoryDataSource::GetIndexCost(constraint);
  }
  int64_t FindRecord(TVirtualConstraint* constraint) override {
    Fail("filter");
    // A type-cast error is thrown at the filter step; the test below expects it to end the
    // statement with SQLITE_CONSTRAINT rather than SQLITE_ERROR.
    if (FailAt == "cast") throw EVariantTypeCastError(0, "Invalid variant type cast");
    return TMemoryDataSource::FindRecord(constraint);
  }
  int64_t NextRecord(int64_t rowId, TVirtualConstraint* constraint) override {
    Fail("next");
    return TMemoryDataSource::NextRecord(rowId, constraint);
  }
  bool GetTypedValue(int32_t field, TVirtualTypedValue& value) override {
    Fail("column");
    return TMemoryDataSource::GetTypedValue(field, value);
  }
  void UpdateRecord(TVirtualValues& values) override {
    Fail("write");
    TMemoryDataSource::UpdateRecord(values);
  }
  void StartTransaction() override {
    Fail("begin");
    TMemoryDataSource::StartTransaction();
  }
  // The transaction ends, then the source raises.
  void CommitTransaction() override {
    TMemoryDataSource::CommitTransaction();
    // The base commit has already run, so the source is out of its transaction when the exception
    // leaves.
    Fail("commit");
  }
  void RollbackTransaction() override {
    TMemoryDataSource::RollbackTransaction();
    Fail("rollback");
  }
  // Kept open through a transaction, as a table's files are.
  void CloseUnused() override {
    // A close request during a transaction is ignored; the source stays open until the transaction
    // ends.
    if (!InTransaction()) TMemoryDataSource::CloseUnused();
  }

private:
  void Fail(const char* step) {
    // Fails only when FailAt equals this step; the message text is what the test compares against
    // SQLite's error message.
    if (FailAt == step) throw Exception(std::string("source failed at ") + step);
  }
};

TEST(VirtualModule, SourceErrorsFailTheStatement) {
  std::unique_ptr<TCRVirtualConnection> connection = testing::OpenVirtualConnection();
  auto& source = static_cast<FailingSource&>(
      testing::Register(*connection, "main", "t", std::make_unique<FailingSource>()));
  FillTable(source);
  connection->CreateVirtualTable("main", "t");
  sqlite3* db = connection->GetDatabaseHandle();
  struct Case {
    const char* step;
    const char* sql;
    int code;
  };
  for (const Case& c : {Case{"plan", "SELECT id FROM t WHERE n = 1", SQLITE_ERROR},
                        Case{"filter", "SELECT id FROM t", SQLITE_ERROR},
                        Case{"next", "SELECT id FROM t", SQLITE_ERROR},
                        Case{"column", "SELECT id FROM t", SQLITE_ERROR},
                        Case{"write", "UPDATE t SET n = 3 WHERE id = 4", SQLITE_ERROR},
                        Case{"begin", "UPDATE t SET n = 3 WHERE id = 4", SQLITE_ERROR},
                        Case{"cast", "SELECT id FROM t", SQLITE_CONSTRAINT}}) {
    source.FailAt = c.step;
    const auto [code, message] = ExecResult(db, c.sql);
    // Masking with 0xFF keeps the primary result code, so an extended code still counts as that
    // primary code.
    EXPECT_EQ(code & 0xFF, c.code) << c.step;
    // For plain errors, the source's exception text must reach SQLite unchanged as the statement's
    // message.
    if (c.code == SQLITE_ERROR) EXPECT_EQ(message, std::string("source failed at ") + c.step);
    source.FailAt.clear();
    // With FailAt cleared, the same table must answer again, so no failure left a cursor or
    // transaction stuck.
    EXPECT_EQ(QueryRows(db, "SELECT count(*) FROM t WHERE n = 1"), (std::vector<std::vector<std::string>>{{"10"}}))
        << c.step;
  }
}

// A source that closes when unused is closed at the end of a transaction also where its commit
// or rollback fails: other writers are not kept out until its next statement.
TEST(VirtualModule, FailedTransactionEndClosesTheSource) {
  std::unique_ptr<TCRVirtualConnection> connection = testing::OpenVirtualConnection();
  auto& source = static_cast<FailingSource&>(
      testing::Register(*connection, "main", "t", std::make_unique<FailingSource>()));
  FillTable(source);
  source.CloseWhenUnused = true;
  connection->CreateVirtualTable("main", "t");
  sqlite3* db = connection->GetDatabaseHandle();
  // The empty step is the control case: an ordinary commit without any failure.
  for (const char* step : {"commit", "rollback", ""}) {
    source.FailAt = step;
    const std::string end = std::string(step) == "rollback" ? "ROLLBACK" : "COMMIT";
    ASSERT_EQ(ExecResult(db, "BEGIN; UPDATE t SET n = 3 WHERE id = 4").first, SQLITE_OK) << step;
    // The source stays open after the UPDATE, because CloseUnused does nothing inside a
    // transaction.
    EXPECT_TRUE(source.IsOpen()) << step;
    const int64_t closes = source.Counters.Close;
    // A throwing commit or rollback still lets the SQL COMMIT or ROLLBACK return SQLITE_OK.
    EXPECT_EQ(ExecResult(db, end).first, SQLITE_OK) << step;
    EXPECT_FALSE(source.IsOpen()) << step;
    EXPECT_EQ(source.Counters.Close, closes + 1) << step;
    // After a failed end, the source is closed exactly once and is no longer in a transaction.
    EXPECT_FALSE(source.InTransaction()) << step;
    source.FailAt.clear();
    // Read again, it opens anew.
    EXPECT_EQ(QueryRows(db, "SELECT count(*) FROM t"), (std::vector<std::vector<std::string>>{{"60"}})) << step;
  }
}

TEST(VirtualModule, DeclarationsAndUnreadableTypes) {
  std::unique_ptr<TCRVirtualConnection> connection = testing::OpenVirtualConnection();
  sqlite3* db = connection->GetDatabaseHandle();
  // A table nobody registered.
  const auto [code, message] = ExecResult(db, "CREATE VIRTUAL TABLE temp.x USING LiteModule");
  EXPECT_EQ(code, SQLITE_ERROR);
  EXPECT_EQ(message, "Table temp.x was not found");
  // A source without columns gets the placeholder column.
  testing::Register(*connection, "main", "empty");
  connection->CreateVirtualTable("main", "empty");
  // The placeholder column is named _id, is declared WVARCHAR(24) and is the primary key.
  EXPECT_EQ(QueryRows(db, "SELECT name, type, pk FROM pragma_table_info('empty')"),
            (std::vector<std::vector<std::string>>{{"_id", "WVARCHAR(24)", "1"}}));
  // Values of types that SQLite cannot hold read as NULL.
  TMemoryDataSource& odd = testing::Register(*connection, "main", "odd");
  odd.AddColumn("a", MemKind::Int64);
  odd.AddColumn("ref", MemKind::Int64, dtBytesByRef);
  odd.AddColumn("v", MemKind::Int64, dtVariant);
  odd.AddColumn("arr", MemKind::Int64, dtReserved37);
  odd.AddRow({1, 2, 3, 4});
  connection->CreateVirtualTable("main", "odd");
  // Only the plain integer column reads back; each column declared with one of the other data
  // types reads as NULL.
  EXPECT_EQ(QueryRows(db, "SELECT a, ref, v, arr FROM odd"),
            (std::vector<std::vector<std::string>>{{"1", "NULL", "NULL", "NULL"}}));
}

}  // namespace
}  // namespace zbx
