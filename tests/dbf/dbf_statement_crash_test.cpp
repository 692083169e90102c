// Crash safety of the statements that rewrite tables: each runs in a child process that is
// killed at one write or rename step after another (through the file layer's step hook); the
// table then opens in its old or its new state, table and memo in step, with no leftover
// listed as a table or left beside it, and the statement can be run again. A child paused at a
// step shows what other processes meet while a rewrite runs: the open of the table waits for a
// switch under way, and the rewrite's files stay theirs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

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
      // The open that read the table removed what the killed statement left.
      EXPECT_EQ(platform::ListFiles(folder.Path(), ".*"), std::vector<std::string>{});
      if (state == before) {
        RunSql(folder.Path(), sql);
        EXPECT_EQ(State(folder.Path()), after);
      }
    }
    EXPECT_TRUE(finished);
  }
}

// A child process that runs a statement and stops at one step of its rewrite until the
// parent lets it go.
class PausedStatement {
public:
  PausedStatement(const std::string& folder, const std::string& sql, platform::ReplaceStep step) {
    if (::pipe(toParent_) != 0 || ::pipe(toChild_) != 0) std::abort();
    child_ = ::fork();
    if (child_ == 0) {
      pauseAt = step;
      pauseSignal = toParent_[1];
      pauseWait = toChild_[0];
      platform::SetReplaceStepHook(PauseAtStep);
      try {
        RunSql(folder, sql);
      } catch (...) {
        ::_exit(2);
      }
      ::_exit(0);
    }
    char byte = 0;
    reached_ = ::read(toParent_[0], &byte, 1) == 1;
  }
  ~PausedStatement() {
    if (child_ > 0) Finish();
  }
  // Whether the child stopped at the step.
  bool Reached() const { return reached_; }
  // Lets the child go on; its exit code.
  int Finish() {
    (void)!::write(toChild_[1], "g", 1);
    int status = 0;
    ::waitpid(child_, &status, 0);
    child_ = -1;
    for (int fd : {toParent_[0], toParent_[1], toChild_[0], toChild_[1]}) ::close(fd);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  }

private:
  static inline platform::ReplaceStep pauseAt;
  static inline int pauseSignal = -1, pauseWait = -1;
  static void PauseAtStep(platform::ReplaceStep step) {
    if (step != pauseAt) return;
    char byte = 0;
    (void)!::write(pauseSignal, "p", 1);
    (void)!::read(pauseWait, &byte, 1);
  }

  pid_t child_ = -1;
  int toParent_[2] = {-1, -1}, toChild_[2] = {-1, -1};
  bool reached_ = false;
};

// State, taken again while another process holds the table (the sharing violation), for a
// few seconds at most.
std::vector<std::string> StateOnceFree(const std::string& folder) {
  for (int attempt = 0;; ++attempt) {
    try {
      return State(folder);
    } catch (const platform::EFOpenError& e) {
      if (e.ErrorCode() != kErrorSharingViolation || attempt == 5000) throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
}

TEST(DBFStatementSharing, AnOpenWaitsForTheSwitchAnotherProcessMakes) {
  TempFolder reference, folder;
  MakeTable(reference.Path());
  RunSql(reference.Path(), "PACK t");
  const std::vector<std::string> after = State(reference.Path());
  MakeTable(folder.Path());
  const std::vector<std::string> before = State(folder.Path());
  PausedStatement pack(folder.Path(), "PACK t", platform::ReplaceStep::MarkerWritten);
  ASSERT_TRUE(pack.Reached());
  // The switch is under way in a live process: the open waits for it rather than finishing
  // it beside that process.
  std::atomic<bool> read{false};
  std::vector<std::string> seen;
  std::thread reader([&] {
    seen = StateOnceFree(folder.Path());
    read = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(read.load());
  EXPECT_EQ(pack.Finish(), 0);
  reader.join();
  EXPECT_EQ(seen, after);
  EXPECT_NE(before, after);
}

TEST(DBFStatementSharing, ARewriteUnderWayKeepsItsFiles) {
  TempFolder reference, folder;
  MakeTable(reference.Path());
  RunSql(reference.Path(), "PACK MEMO t");
  const std::vector<std::string> after = State(reference.Path());
  MakeTable(folder.Path());
  RunSql(folder.Path(), "CREATE TABLE u (a CHAR(4))");
  PausedStatement pack(folder.Path(), "PACK MEMO t", platform::ReplaceStep::TemporaryWritten);
  ASSERT_TRUE(pack.Reached());
  const std::vector<std::string> temporaries = platform::ListFiles(folder.Path(), ".t.DBF.*");
  ASSERT_EQ(temporaries.size(), 3u);  // table, memo and index
  // Statements of another process on the table are refused while the rewrite holds it, and
  // on another table of the folder they leave the rewrite's files alone.
  TDBFTableOptions options;
  options.CodePage = dpWindowsANSILatin1;
  EXPECT_THROW(testing::OpenTable(folder.Path(), "t", dfFoxPro2, options), platform::EFOpenError);
  auto other = testing::OpenTable(folder.Path(), "u", dfFoxPro2, options);
  other->Reopen(false, false);
  other.reset();
  EXPECT_EQ(platform::ListFiles(folder.Path(), ".t.DBF.*"), temporaries);
  EXPECT_EQ(pack.Finish(), 0);
  EXPECT_EQ(StateOnceFree(folder.Path()), after);
  EXPECT_EQ(platform::ListFiles(folder.Path(), ".*"), std::vector<std::string>{});
}

// A statement that writes after a suspension finishes the switch a crash left, also after a
// statement that took the files up again and found no marker then: the marker made since moved the
// folder's times on.
TEST(DBFStatementSharing, AWriteAfterASuspensionFinishesASwitchACrashLeft) {
  for (bool resumedBefore : {false, true}) {
    SCOPED_TRACE(resumedBefore ? "after a statement that took the files up again" : "after the first statement");
    TempFolder folder;
    MakeTable(folder.Path());
    TDBFTableOptions options;
    options.CodePage = dpWindowsANSILatin1;
    auto table = testing::OpenTable(folder.Path(), "t", dfFoxPro2, options);
    table->Reopen(false, false);
    // Past the clock's grain, so that the suspension takes files it did not see change as they are.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    table->Suspend();
    if (resumedBefore) {
      table->Reopen(false, false);
      ASSERT_FALSE(table->IsSuspended());
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
      table->Suspend();
    }
    // Killed once the marker of its switch is written, before any file moved.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      platform::SetReplaceStepHook([](platform::ReplaceStep step) {
        if (step == platform::ReplaceStep::MarkerWritten) ::kill(::getpid(), SIGKILL);
      });
      RunSql(folder.Path(), "PACK MEMO t");
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_TRUE(std::filesystem::exists(folder / ".t.DBF.switch"));
    // The files it kept are the old ones; a statement that writes opens the switched ones, so
    // that nothing it writes goes into files the switch replaces.
    table->Reopen(false, false);
    EXPECT_FALSE(std::filesystem::exists(folder / ".t.DBF.switch"));
    table->SetRecNo(5);
    ASSERT_TRUE(table->ReadRecord());
    EXPECT_EQ(testing::FieldText(*table, 2), "m\xC3\xA9mo " + std::string(500, 'x'));
    EXPECT_EQ(table->MemoFile().GetStream()->GetState().Inode,
              platform::FileStream(folder / "t.FPT", platform::FileAccess::Read, platform::FileShare::DenyNone)
                  .GetState()
                  .Inode);
  }
}

}  // namespace
}  // namespace zbx
