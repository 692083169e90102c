// What a connection trusts between statements outside exclusive mode: the files it keeps open
// without their locks, their times on file systems that keep them to the second, a lock that fails
// to let go, and a rollback whose files another program moved aside for a moment.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "access/cr_transaction.h"
#include "dbf_connection_support.h"
#include "error_message.h"
#include "platform/file_stream.h"
#include "platform/file_times.h"

namespace zbx {
namespace {

using testing::ConnectDBF;
using testing::ExecDBF;
using testing::QueryDBF;
using testing::Rows;

// Times read as a file system that keeps them to the second shows them, for the life of the object.
struct CoarseFileTimes {
  CoarseFileTimes() { platform::SetFileTimeGrainForTest(1'000'000'000); }
  ~CoarseFileTimes() { platform::SetFileTimeGrainForTest(0); }
};

std::string Options(const std::string& format, const std::string& mode) {
  return "DBFFormat=" + format + ";ConnectMode=" + mode;
}

// t (ID, NAME) with rows 1..5 named n1..n5 and a tag on ID where the format keeps tags in a production
// index.
void MakeTable(const std::string& folder, const std::string& format, bool tagged) {
  auto maker = ConnectDBF(folder, Options(format, "Shared"));
  ExecDBF(*maker, "CREATE TABLE t (ID numeric(5), NAME char(10))");
  if (tagged) ExecDBF(*maker, "CREATE INDEX ID ON t (ID)");
  for (int i = 1; i <= 5; ++i)
    ExecDBF(*maker, "INSERT INTO t VALUES (" + std::to_string(i) + ", 'n" + std::to_string(i) + "')");
}

// Every row of the table is found through the tag by its key (a fresh connection: what the files on
// disk hold). Answers the rows not found, as "id".
std::vector<std::string> RowsMissingFromTheTag(const std::string& folder, const std::string& format) {
  auto reader = ConnectDBF(folder, Options(format, "Shared"));
  std::vector<std::string> missing;
  for (const std::vector<std::string>& row : QueryDBF(*reader, "SELECT ID FROM t"))
    if (QueryDBF(*reader, "SELECT count(*) FROM t WHERE ID = " + row[0]) != Rows{{"1"}}) missing.push_back(row[0]);
  return missing;
}

// On a file system that keeps times to the second, another connection's change made in the same
// second as this connection's last write leaves the files' times and sizes as this one left them:
// its next statement still sees the change (the files' times are taken as unsettled for the whole
// grain, and what was kept of them is read again), and the tag on disk keeps every key. Before, the
// kept tag pages were written back over the other's change (its key gone from the tag), an update by
// the new key changed nothing, and a count counted a deleted row.
TEST(KeptFiles, ChangesWithinTheSecondOfCoarseFileTimesAreSeen) {
  struct Case {
    const char* Name;
    const char* Other;  // the other connection's statement
    const char* Next;   // this connection's next statement: run, or queried where it is a SELECT
    Rows Expected;      // the query's rows, or the statement's row count
  };
  const std::vector<Case> cases = {
      {"a key changed, then an insert", "UPDATE t SET ID = 42 WHERE ID = 4", "INSERT INTO t VALUES (7, 'n7')", {{"1"}}},
      {"a key changed, then another key changed", "UPDATE t SET ID = 42 WHERE ID = 4", "UPDATE t SET ID = 8 WHERE ID = 2",
       {{"1"}}},
      {"a key changed, then an update by the new key", "UPDATE t SET ID = 42 WHERE ID = 4",
       "UPDATE t SET NAME = 'x' WHERE ID = 42", {{"1"}}},
      {"a key changed, then a search by the new key", "UPDATE t SET ID = 42 WHERE ID = 4",
       "SELECT NAME FROM t WHERE ID = 42", {{"n4"}}},
      {"a row deleted, then a count", "DELETE FROM t WHERE ID = 3", "SELECT count(*) FROM t", {{"4"}}},
      {"a row deleted, then an insert", "DELETE FROM t WHERE ID = 3", "INSERT INTO t VALUES (7, 'n7')", {{"1"}}},
  };
  CoarseFileTimes coarse;
  for (const char* format : {"VisualFoxPro", "dfFoxPro2", "dBaseIV"}) {
    for (const char* mode : {"Shared", "Unsafe"}) {
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Name) + ", " + format + ", " + mode);
        TempFolder folder;
        MakeTable(folder.Path(), format, true);
        auto connection = ConnectDBF(folder.Path(), Options(format, mode));
        // A search (the tag's pages read and kept) and a change of a key: the files' last change is
        // this connection's, in the second the other's change follows.
        ASSERT_EQ(QueryDBF(*connection, "SELECT NAME FROM t WHERE ID = 5"), (Rows{{"n5"}}));
        ASSERT_EQ(ExecDBF(*connection, "UPDATE t SET ID = 6, NAME = 'six' WHERE ID = 5"), 1);
        {
          auto other = ConnectDBF(folder.Path(), Options(format, "Shared"));
          ASSERT_EQ(ExecDBF(*other, c.Other), 1);
        }
        const std::string next = c.Next;
        if (next.rfind("SELECT", 0) == 0)
          EXPECT_EQ(QueryDBF(*connection, next), c.Expected);
        else
          EXPECT_EQ(Rows{{std::to_string(ExecDBF(*connection, next))}}, c.Expected);
        connection.reset();
        EXPECT_EQ(RowsMissingFromTheTag(folder.Path(), format), std::vector<std::string>{});
      }
    }
  }
}

// The unlock at the end of a write statement fails (once: tried again; twice: the files are closed):
// no lock outlives the statement, so another connection's insert right after it is taken. Before, the
// failed unlock was forgotten and every other connection was refused the table until this one's next
// statement or close.
TEST(KeptFiles, AFailedUnlockLeavesNoLockBehind) {
  for (const char* format : {"dBaseIII", "dBaseIV", "VisualFoxPro", "Codebase"}) {
    for (const char* mode : {"Shared", "Unsafe"}) {
      for (const char* statement :
           {"UPDATE t SET NAME = 'x' WHERE ID = 2", "INSERT INTO t VALUES (6, 'n6')", "DELETE FROM t WHERE ID = 3"}) {
        for (int failures : {1, 2}) {
          SCOPED_TRACE(std::string(statement) + ", " + format + ", " + mode + ", " + std::to_string(failures) +
                       " failures");
          TempFolder folder;
          MakeTable(folder.Path(), format, false);
          auto connection = ConnectDBF(folder.Path(), Options(format, mode));
          platform::SetReleaseFailuresForTest(failures);
          const int32_t changed = ExecDBF(*connection, statement);
          platform::SetReleaseFailuresForTest(0);
          EXPECT_EQ(changed, 1);
          auto other = ConnectDBF(folder.Path(), Options(format, "Shared"));
          EXPECT_EQ(MessageOf([&] { ExecDBF(*other, "INSERT INTO t VALUES (9, 'n9')"); }), "<no exception>");
          // The connection goes on as before.
          EXPECT_EQ(QueryDBF(*connection, "SELECT count(*) FROM t WHERE ID = 9"), (Rows{{"1"}}));
        }
      }
    }
  }
}

// A table with a memo (NOTE) and a tag on ID, in a transaction that changed a memo value.
struct TransactionOnMovedFiles {
  TempFolder folder;
  std::unique_ptr<TDBFConnection> connection;
  TCRTransaction* transaction = nullptr;

  explicit TransactionOnMovedFiles(const std::string& mode) {
    {
      auto maker = ConnectDBF(folder.Path(), Options("VisualFoxPro", "Shared"));
      ExecDBF(*maker, "CREATE TABLE t (ID int, NOTE memo)");
      ExecDBF(*maker, "CREATE INDEX ID ON t (ID)");
      ExecDBF(*maker, "INSERT INTO t VALUES (1, 'before')");
    }
    connection = ConnectDBF(folder.Path(), Options("VisualFoxPro", mode));
    transaction = connection->GetInternalTransaction();
    transaction->StartTransaction();
    ExecDBF(*connection, "UPDATE t SET NOTE = 'after' WHERE ID = 1");
    ExecDBF(*connection, "INSERT INTO t VALUES (2, 'new')");
  }
  // The table's files as the statements named them (t.dbf, t.fpt, t.cdx in any case).
  std::string File(const std::string& extension) const {
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
      std::string name = entry.path().filename().string();
      for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      if (name == "t." + extension) return entry.path().string();
    }
    return "";
  }
  // Whether another connection may write the table now.
  std::string OtherInsert() {
    auto other = ConnectDBF(folder.Path(), Options("VisualFoxPro", "Shared"));
    return MessageOf([&] { ExecDBF(*other, "INSERT INTO t VALUES (3, 'other')"); });
  }
};

// The rollback (or the disconnect that rolls back) cannot open the memo or index file, moved aside for
// a moment: it fails and keeps the transaction, and lets go of the table file it opened, so that once
// the file is back others may write the table; the next rollback undoes the changes. Before, the table
// file stayed open and locked until this connection's next statement or rollback.
TEST(KeptFiles, ARollbackWhoseMemoOrIndexIsAsideHoldsNoLock) {
  for (const char* aside : {"fpt", "cdx"}) {
    for (const char* mode : {"Shared", "Unsafe"}) {
      for (const bool disconnect : {false, true}) {
        SCOPED_TRACE(std::string(aside) + ", " + mode + (disconnect ? ", Disconnect" : ", Rollback"));
        TransactionOnMovedFiles t(mode);
        const std::string file = t.File(aside);
        ASSERT_FALSE(file.empty());
        std::filesystem::rename(file, file + ".aside");
        EXPECT_NE(MessageOf([&] { disconnect ? t.connection->Disconnect() : t.transaction->Rollback(); }),
                  "<no exception>");
        EXPECT_TRUE(t.transaction->GetInTransaction());
        std::filesystem::rename(file + ".aside", file);
        EXPECT_EQ(t.OtherInsert(), "<no exception>");
        t.transaction->Rollback();
        EXPECT_FALSE(t.transaction->GetInTransaction());
        EXPECT_EQ(QueryDBF(*t.connection, "SELECT ID, NOTE FROM t ORDER BY ID"),
                  (Rows{{"1", "before"}, {"3", "other"}}));
      }
    }
  }
}

// A backup tool moves the table's files aside and back: a rollback in between fails as for a missing
// memo file and keeps the transaction, whose rollback undoes the changes once the files are back.
// Before, the table counted as dropped: the rollback ended the transaction and its changes stayed. A
// table whose held file was removed (dropped) still has nothing left to undo.
TEST(KeptFiles, TableFilesMovedAsideAreNoDroppedTable) {
  for (const char* mode : {"Shared", "Unsafe"}) {
    for (const bool disconnect : {false, true}) {
      SCOPED_TRACE(std::string(mode) + (disconnect ? ", Disconnect" : ", Rollback"));
      TransactionOnMovedFiles t(mode);
      const std::vector<std::string> files = {t.File("dbf"), t.File("fpt"), t.File("cdx")};
      for (const std::string& file : files) std::filesystem::rename(file, file + ".aside");
      const std::string error =
          MessageOf([&] { disconnect ? t.connection->Disconnect() : t.transaction->Rollback(); });
      EXPECT_NE(error, "<no exception>");
      EXPECT_EQ(error.find("no longer exists"), std::string::npos) << error;
      EXPECT_TRUE(t.transaction->GetInTransaction());
      for (const std::string& file : files) std::filesystem::rename(file + ".aside", file);
      t.transaction->Rollback();
      EXPECT_EQ(QueryDBF(*t.connection, "SELECT ID, NOTE FROM t ORDER BY ID"), (Rows{{"1", "before"}}));
    }
    SCOPED_TRACE(std::string(mode) + ", removed");
    TransactionOnMovedFiles t(mode);
    std::filesystem::remove(t.File("dbf"));
    EXPECT_NE(MessageOf([&] { t.transaction->Rollback(); }).find("no longer exists"), std::string::npos);
    EXPECT_FALSE(t.transaction->GetInTransaction());
  }
}

}  // namespace
}  // namespace zbx
