// Crash safety of the statements that rewrite tables: each runs in a child process that is
// killed at one write or rename step after another (through the file layer's step hook); the
// table then opens in its old or its new state, table and memo in step, with no leftover
// listed as a table, and the statement can be run again.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "dbf/dbf_statement.h"
#include "dbf/dbf_table_classes.h"
#include "dbf/dbf_table_image.h"
#include "dbf/dbf_variant.h"
#include "foundation/variant_convert.h"
#include "platform/file_system.h"
#include "temp_folder.h"

namespace zbx {
namespace {

using testing::IntValue;
using testing::TextValue;

int stepsLeft = 0;

void KillAtStep(platform::ReplaceStep) {
  if (--stepsLeft == 0) ::kill(::getpid(), SIGKILL);
}

TDBFStatementSettings Settings(const std::string& folder) {
  TDBFStatementSettings s;
  s.Folder = folder;
  s.Format = dfFoxPro2;
  s.Options.CodePage = dpWindowsANSILatin1;
  return s;
}

void RunSql(const std::string& folder, const std::string& sql) {
  TDBFFolderHost host(Settings(folder));
  RunDBFStatement(sql, Settings(folder), host);
}

// A FoxPro table with a memo, a tag, six records of which two are deleted.
void MakeTable(const std::string& folder) {
  RunSql(folder, "CREATE TABLE t (a CHAR(4) PRIMARY KEY, n NUMERIC(4), m MEMO)");
  TDBFTableOptions options;
  options.ConnectMode = cmExclusive;
  options.CodePage = dpWindowsANSILatin1;
  auto table = testing::OpenTable(folder, "t", dfFoxPro2, options);
  table->Reopen(false, false);
  for (int i = 0; i < 6; ++i) {
    TVirtualValues values{TextValue("r" + std::to_string(i)), IntValue(i * 10),
                          TextValue("m\xC3\xA9mo " + std::string(100 * i, 'x'))};
    table->AppendRecord(values);
  }
  // A memo written over leaves its old blocks unreferenced.
  table->SetRecNo(0);
  table->ReadRecord();
  TVirtualValues changed{TextValue("r0"), IntValue(0), TextValue(std::string(300, 'y'))};
  table->UpdateRecord(changed);
  for (int rec : {1, 3}) {
    table->SetRecNo(rec);
    table->ReadRecord();
    table->SetDeleted(true);
  }
}

// Every record, with its deletion mark and every value (memo text included), in record order.
std::vector<std::string> State(const std::string& folder) {
  TDBFTableOptions options;
  options.CodePage = dpWindowsANSILatin1;
  auto table = testing::OpenTable(folder, "t", dfFoxPro2, options);
  std::vector<std::string> rows{""};
  for (int32_t f = 0; f < table->FieldCount(); ++f) rows[0] += table->FieldInfo(f).Letter;
  for (table->First(); !table->IsEof(); table->Next()) {
    if (!table->ReadRecord()) break;
    std::string row = table->IsDeleted() ? "*" : " ";
    for (int32_t f = 0; f < table->FieldCount(); ++f) row += "|" + testing::FieldText(*table, f);
    rows.push_back(row);
  }
  // The memo file as a whole: PACK MEMO changes only its size.
  rows.push_back("memo bytes " + std::to_string(std::filesystem::file_size(folder + "/t.FPT")));
  return rows;
}

TEST(DBFStatementCrash, EveryStepLeavesTheOldOrTheNewTable) {
  const char* statements[] = {"PACK t", "PACK MEMO t", "ZAP t", "ALTER TABLE t ADD c CHAR(3)",
                              "ALTER TABLE t ALTER COLUMN n CHAR(6)"};
  for (const char* sql : statements) {
    SCOPED_TRACE(sql);
    TempFolder reference;
    MakeTable(reference.Path());
    const std::vector<std::string> before = State(reference.Path());
    RunSql(reference.Path(), sql);
    const std::vector<std::string> after = State(reference.Path());
    ASSERT_NE(before, after);

    bool finished = false;
    for (int step = 1; !finished && step < 100; ++step) {
      SCOPED_TRACE("killed at step " + std::to_string(step));
      TempFolder folder;
      MakeTable(folder.Path());
      pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        stepsLeft = step;
        platform::SetReplaceStepHook(KillAtStep);
        try {
          RunSql(folder.Path(), sql);
        } catch (...) {
          ::_exit(2);
        }
        ::_exit(0);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      if (WIFEXITED(status)) {
        ASSERT_EQ(WEXITSTATUS(status), 0);
        finished = true;
      } else {
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
      }
      const std::vector<std::string> state = State(folder.Path());
      EXPECT_TRUE(state == before || state == after) << "a mixed state";
      std::vector<std::string> tables = platform::ListFiles(folder.Path(), "*.dbf");
      EXPECT_EQ(tables, std::vector<std::string>{"t.DBF"});
      if (state == before) {
        RunSql(folder.Path(), sql);
        EXPECT_EQ(State(folder.Path()), after);
      }
    }
    EXPECT_TRUE(finished);
  }
}

}  // namespace
}  // namespace zbx
