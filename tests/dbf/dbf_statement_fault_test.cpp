// Failing and killed file operations under the statements that rewrite tables (PACK, PACK MEMO,
// ALTER TABLE ADD, DROP and ALTER COLUMN) in the dialects with memo and index files: the file
// layer's operation hook fails the Nth write, cut, flush, creating open, rename or removal of the
// statement (that one only, or every one from it on), or kills the process there, for every N; each
// rename and removal of the switch is also done and then reported failed.
// Afterwards the table reads as it was or as the statement makes it (records, memos and tags in
// step), every tag lists the records in the order of a scan's values, nothing is left beside
// it, an INSERT and a REINDEX work, a statement that did not take effect runs again, and an
// error says whether the statement took effect and names no temporary file. CREATE TABLE and
// DROP TABLE under the same faults leave the whole table or none of its files once the next
// statement has named the table.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "dbf/dbf_expression.h"
#include "dbf/dbf_index_file.h"
#include "dbf/dbf_statement.h"
#include "dbf/dbf_table_classes.h"
#include "dbf/dbf_table_image.h"
#include "dbf_connection_support.h"
#include "error_message.h"
#include "platform/case_map.h"
#include "platform/file_stream.h"
#include "platform/file_switch.h"
#include "platform/file_system.h"
#include "sweep_share.h"
#include "temp_folder.h"

namespace zbx {
namespace {

using testing::IntValue;
using testing::TextValue;

struct Dialect {
  TDBFFormat Format;
  const char* Name;
};
const Dialect kDialects[] = {
    {dfVisualFoxPro, "Visual FoxPro"}, {dfFoxPro2, "FoxPro 2"}, {dfdBaseIV, "dBase IV"}, {dfCodebase, "Codebase"}};

const char* const kStatements[] = {"PACK t", "PACK MEMO t", "ALTER TABLE t ADD c CHAR(3)", "ALTER TABLE t DROP m",
                                   "ALTER TABLE t ALTER COLUMN n CHAR(6)"};

// ---- the hook ----

// Failing one operation, every one from it on, killed there, or (a rename or a removal) done and then
// reported failed with EIO or ENOENT (a device that applied it; a network file system's retransmitted
// rename answering once the first was applied).
enum class Fault { FailOnce, FailFrom, Kill, DoneEIO, DoneENOENT, WrittenEIO };
const char* FaultName(Fault f) {
  switch (f) {
    case Fault::FailOnce: return "failing only";
    case Fault::FailFrom: return "failing from";
    case Fault::Kill: return "killed at";
    case Fault::DoneEIO: return "done but reported EIO at";
    case Fault::DoneENOENT: return "done but reported ENOENT at";
    case Fault::WrittenEIO: return "failing only (a write stored whole and kept) at";
  }
  return "";
}
bool ReportsDoneAsFailed(Fault f) { return f == Fault::DoneEIO || f == Fault::DoneENOENT; }

Fault fault = Fault::FailOnce;
int faultAt = 0, operations = 0;

int Inject(platform::FileOperation operation, const std::string&) {
  ++operations;
  if (faultAt <= 0 || operations < faultAt) return 0;
  switch (fault) {
    case Fault::WrittenEIO:
      if (operations != faultAt) return 0;
      if (operation == platform::FileOperation::Write) {
        platform::StoreWholeOfFailingWrite();
        platform::FailPutBackOfFailingWrite();
      }
      return EIO;
    case Fault::FailOnce: return operations == faultAt ? EIO : 0;
    case Fault::FailFrom: return ENOSPC;
    case Fault::Kill: ::kill(::getpid(), SIGKILL); return 0;
    case Fault::DoneEIO:
    case Fault::DoneENOENT:
      if (operations != faultAt) return 0;
      platform::ApplyFailingOperation();
      return fault == Fault::DoneEIO ? EIO : ENOENT;
  }
  return 0;
}

// ---- the table ----

TDBFStatementSettings Settings(const std::string& folder, TDBFFormat format) {
  TDBFStatementSettings s;
  s.Folder = folder;
  s.Format = format;
  s.Options.CodePage = dpWindowsANSILatin1;
  return s;
}

void RunSql(const std::string& folder, TDBFFormat format, const std::string& sql) {
  TDBFFolderHost host(Settings(folder, format));
  RunDBFStatement(sql, Settings(folder, format), host);
}

std::unique_ptr<TDBFDBase> Open(const std::string& folder, TDBFFormat format) {
  TDBFTableOptions options;
  options.CodePage = dpWindowsANSILatin1;
  return testing::OpenTable(folder, "t", format, options);
}

// The values of a new record by field name; other fields (Visual FoxPro's "_NullFlags") NULL.
TVirtualValues Values(TDBFDBase& table, const std::string& a, int id, int n, const std::string& m) {
  TVirtualValues values(static_cast<size_t>(table.FieldCount()));
  for (int32_t f = 0; f < table.FieldCount(); ++f) {
    const std::string name = platform::UpperCaseUtf8(table.GetFieldName(f));
    if (name == "A") values[f] = TextValue(a);
    if (name == "ID") values[f] = IntValue(id);
    if (name == "N") values[f] = table.FieldInfo(f).Letter == 'C' ? TextValue(std::to_string(n)) : IntValue(n);
    if (name == "M") values[f] = TextValue(m);
  }
  return values;
}

// Tags on A (the key) and on ID (against the record order), a memo per record, six records
// of which two are deleted, and memo blocks that a rewritten memo left unreferenced.
// Without `tags`, the same records in a table without an index file.
void MakeTable(const std::string& folder, TDBFFormat format, bool tags = true) {
  RunSql(folder, format,
         std::string("CREATE TABLE t (a CHAR(4)") + (tags ? " PRIMARY KEY" : "") + ", id NUMERIC(4), n NUMERIC(4), m MEMO)");
  if (tags) RunSql(folder, format, "CREATE INDEX tid ON t (id)");
  auto table = Open(folder, format);
  table->Reopen(false, false);
  for (int i = 0; i < 6; ++i) {
    TVirtualValues values = Values(*table, "r" + std::to_string(i), 50 - 7 * i, i * 10,
                                   "m\xC3\xA9mo " + std::string(100 * static_cast<size_t>(i), 'x'));
    table->AppendRecord(values);
  }
  table->SetRecNo(0);
  table->ReadRecord();
  TVirtualValues changed = Values(*table, "r0", 50, 0, std::string(600, 'y'));
  table->UpdateRecord(changed);
  for (int rec : {1, 3}) {
    table->SetRecNo(rec);
    table->ReadRecord();
    table->SetDeleted(true);
  }
}

// Every tag's record numbers from its first key to its last, by tag name.
std::vector<std::pair<std::string, std::vector<int32_t>>> TagWalks(TDBFDBase& table) {
  std::vector<std::pair<std::string, std::vector<int32_t>>> walks;
  TDBFIndexFile* index = table.GetIndexFile();
  for (int32_t tag = 0; index && tag < index->GetTagCount(); ++tag) {
    std::vector<int32_t> records;
    TIndexPath path = index->First(tag);
    TIndexKey key;
    int32_t recNo = 0;
    while (index->GetEntry(path, tag, key, recNo)) {
      records.push_back(recNo);
      if (!index->Next(path, tag)) break;
    }
    walks.emplace_back(index->GetTagName(tag), records);
  }
  return walks;
}

// The table as every reader sees it: the fields, each record with its deletion mark and every
// value (memo texts included), the size of the memo file and every tag's order.
std::vector<std::string> State(const std::string& folder, TDBFFormat format) {
  auto table = Open(folder, format);
  table->Reopen(true, false);
  std::vector<std::string> rows{""};
  for (int32_t f = 0; f < table->FieldCount(); ++f)
    rows[0] += platform::UpperCaseUtf8(table->GetFieldName(f)) + table->FieldInfo(f).Letter + " ";
  for (table->First(); !table->IsEof(); table->Next()) {
    if (!table->ReadRecord()) break;
    std::string row = table->IsDeleted() ? "*" : " ";
    for (int32_t f = 0; f < table->FieldCount(); ++f)
      if (!table->IsNullFlagsField(f)) row += "|" + testing::FieldText(*table, f);
    rows.push_back(row);
  }
  const std::string memo = platform::FindFileIgnoringCase(
      table->DerivedFileName(table->GetMemoExtension(), true));
  rows.push_back("memo " + (platform::FileExists(memo) ? std::to_string(std::filesystem::file_size(memo)) : "none"));
  for (const auto& [name, records] : TagWalks(*table)) {
    std::string line = "tag " + name + ":";
    for (int32_t r : records) line += " " + std::to_string(r);
    rows.push_back(line);
  }
  return rows;
}

// Each tag lists every record once (deleted ones too), in the order of its field's values in a
// scan (numbers by value, texts by their bytes), record number breaking ties.
void ExpectTagsFollowAScan(const std::string& folder, TDBFFormat format, size_t tags = 2) {
  auto table = Open(folder, format);
  table->Reopen(true, false);
  TDBFIndexFile* index = table->GetIndexFile();
  if (tags == 0) {
    EXPECT_EQ(index, nullptr);
    return;
  }
  ASSERT_NE(index, nullptr);
  const auto walks = TagWalks(*table);
  ASSERT_EQ(walks.size(), tags);
  for (int32_t tag = 0; tag < index->GetTagCount(); ++tag) {
    TDBFExpression* expression = index->GetTagExpression(tag);
    ASSERT_TRUE(expression && expression->FieldNames.size() == 1);
    const int32_t field = table->FindField(expression->FieldNames[0]);
    ASSERT_GE(field, 0);
    const bool number = table->FieldInfo(field).Letter == 'N';
    struct Entry {
      std::string Text;
      double Number;
      int32_t RecNo;
    };
    std::vector<Entry> scan;
    for (int32_t rec = 0; rec < table->GetRecordCount(); ++rec) {
      table->SetRecNo(rec);
      ASSERT_TRUE(table->ReadRecord());
      const std::string text = testing::FieldText(*table, field);
      scan.push_back({text, number ? std::atof(text.c_str()) : 0, rec + 1});
    }
    std::stable_sort(scan.begin(), scan.end(), [&](const Entry& x, const Entry& y) {
      return number ? x.Number < y.Number : x.Text < y.Text;
    });
    std::vector<int32_t> expected;
    for (const Entry& e : scan) expected.push_back(e.RecNo);
    EXPECT_EQ(walks[static_cast<size_t>(tag)].second, expected) << "tag " << walks[static_cast<size_t>(tag)].first;
  }
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// An INSERT lands in every tag with its memo, and a REINDEX keeps the tags and records.
void ExpectInsertAndReindexWork(const std::string& folder, TDBFFormat format) {
  {
    auto table = Open(folder, format);
    table->Reopen(false, false);
    TVirtualValues values = Values(*table, "a0", 1, 7, "inserted");
    table->AppendRecord(values);
  }
  ExpectTagsFollowAScan(folder, format);
  const std::vector<std::string> inserted = State(folder, format);
  const std::string& last = inserted[inserted.size() - 4];  // the memo line and two tags follow
  EXPECT_EQ(last.substr(0, 4), " |a0");
  EXPECT_EQ(Contains(last, "|inserted"), Contains(inserted[0], "MM ")) << last;
  RunSql(folder, format, "REINDEX t");
  EXPECT_EQ(State(folder, format), inserted);
}

// Whether a message names a temporary file of a statement (".t.DBF.<16 hex>...", the marker's
// "..t.DBF.switch.<16 hex>.tmp") rather than the table's own files and its marker.
bool NamesATemporary(const std::string& text) {
  return std::regex_search(text, std::regex(R"(/\.[^/"]*\.[0-9a-f]{16})"));
}

// The file operations of `sql` in a run without faults (their paths, in order), and the numbers
// (from 1) of the marker's rename, from which the statement has taken effect, and of its removal,
// from which it succeeds; and those of the switch's renames and removals, the marker's among them.
struct TOperations {
  int Total = 0, Commit = 0, Removal = 0;
  std::vector<int> SwitchSteps;
  std::vector<std::string> Paths;  // of each operation in turn (a rename's: its target)
};
// The file operations of sql run on folder, in turn, with each one's path.
std::vector<std::pair<platform::FileOperation, std::string>> RecordOperations(const std::string& folder,
                                                                             TDBFFormat format,
                                                                             const std::string& sql) {
  static std::vector<std::pair<platform::FileOperation, std::string>>* seen = nullptr;
  std::vector<std::pair<platform::FileOperation, std::string>> operations;
  seen = &operations;
  platform::SetFileOperationHook([](platform::FileOperation operation, const std::string& path) {
    seen->emplace_back(operation, path);
    return 0;
  });
  RunSql(folder, format, sql);
  platform::SetFileOperationHook(nullptr);
  return operations;
}

// The kinds of the file operations of sql run on folder, in turn.
std::vector<platform::FileOperation> RecordOperationKinds(const std::string& folder, TDBFFormat format,
                                                          const std::string& sql) {
  std::vector<platform::FileOperation> kinds;
  for (const auto& operation : RecordOperations(folder, format, sql)) kinds.push_back(operation.first);
  return kinds;
}

TOperations CountOperations(const std::string& folder, TDBFFormat format, const std::string& sql) {
  const std::vector<std::pair<platform::FileOperation, std::string>> operations = RecordOperations(folder, format, sql);
  const std::string marker = folder + "/.t.DBF.switch";
  const auto isMarker = [&](const auto& operation) { return operation.second == marker; };
  TOperations counted;
  counted.Total = static_cast<int>(operations.size());
  for (const auto& operation : operations) counted.Paths.push_back(operation.second);
  counted.Commit = static_cast<int>(std::find_if(operations.begin(), operations.end(), isMarker) - operations.begin()) + 1;
  counted.Removal = counted.Total - static_cast<int>(std::find_if(operations.rbegin(), operations.rend(), isMarker) -
                                                     operations.rbegin());
  for (int n = counted.Commit; n <= counted.Removal; ++n) {
    const platform::FileOperation operation = operations[static_cast<size_t>(n - 1)].first;
    if (operation == platform::FileOperation::Rename || operation == platform::FileOperation::Remove)
      counted.SwitchSteps.push_back(n);
  }
  return counted;
}

// `sql` run without faults on a copy of the folder `made`: its file operations, and the table as it
// leaves it.
struct TReferenceRun {
  TOperations Counted;
  std::vector<std::string> After;
};
TReferenceRun RunOnACopy(const std::string& made, TDBFFormat format, const std::string& sql) {
  TempFolder reference;
  std::filesystem::copy(made, reference.Path(), std::filesystem::copy_options::recursive);
  TOperations counted = CountOperations(reference.Path(), format, sql);
  return {std::move(counted), State(reference.Path(), format)};
}

// Runs `sql` with the fault at operation `n` of `total`: failing in this process (`failed` and
// `error` tell how it ended), or killed there in a child process.
void RunWithFault(const std::string& folder, TDBFFormat format, const std::string& sql, Fault f, int n, int total,
                  bool& failed, std::string& error) {
  failed = false;
  error.clear();
  const auto run = [&] {
    fault = f;
    faultAt = n;
    operations = 0;
    platform::SetFileOperationHook(Inject);
    RunSql(folder, format, sql);
  };
  if (f == Fault::Kill) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      try {
        run();
      } catch (...) {
        ::_exit(2);
      }
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (n <= total) {
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    } else {
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    return;
  }
  try {
    run();
  } catch (const std::exception& e) {
    failed = true;
    error = e.what();
  }
  platform::SetFileOperationHook(nullptr);
}

// Whether the sweep tries every operation under every fault in every dialect (ZBX_LONG_VECTORS=all,
// the long tests: a minute or more) or, in the `dbf` suite, a sample: every operation from the rename of
// the switch's marker on (where a failure decides between the old and the new table) and, before
// it (where every failure leaves the old table), each twelfth, so that each operation number of a
// statement meets one dialect and one fault. A rename or removal of the switch done but reported
// failed is tried at each one, with EIO and with ENOENT (the sample: one of the two, alternating).
bool EveryOperation() {
  const char* mode = std::getenv("ZBX_LONG_VECTORS");
  return mode && std::string(mode) == "all";
}

// Runs `sql` under each fault at each operation the sweep tries (EveryOperation; `offset` varies
// the sample between dialects), each time in a new folder that `prepare` fills, and checks what
// every run must show: a failing run fails exactly where the fault decides (up to the marker's
// rename for a single failure, before the marker's removal for failures from then on), and its
// error names no temporary. Then `check(folder, old)` with `old` whether the statement did not take
// effect as the error said, it looking at the folder first (the next statement completes a switch);
// it returns that. Stops at the first failure.
template <class Prepare, class Check>
void SweepFaults(TDBFFormat format, const std::string& sql, const TOperations& counted, int offset, Prepare prepare,
                 Check check) {
  const bool every = EveryOperation();
  const int total = counted.Total, commit = counted.Commit, removal = counted.Removal;
  ASSERT_LT(commit, removal);
  ASSERT_LE(removal, total);
  for (Fault f : {Fault::FailOnce, Fault::FailFrom, Fault::Kill, Fault::DoneEIO, Fault::DoneENOENT}) {
    for (int n = 1; n <= total + 1; ++n) {
      if (ReportsDoneAsFailed(f)) {
        const auto& steps = counted.SwitchSteps;
        if (std::find(steps.begin(), steps.end(), n) == steps.end()) continue;
        if (!every && (n + offset + static_cast<int>(f)) % 2 != 0) continue;
      } else if (!every && n < commit && (n + 3 * offset + static_cast<int>(f)) % 12 != 0) {
        continue;
      }
      SCOPED_TRACE(std::string(FaultName(f)) + " operation " + std::to_string(n) + " of " + std::to_string(total) +
                   " (the marker at " + std::to_string(commit) + ")");
      TempFolder folder;
      prepare(folder);
      bool failed = false;
      std::string error;
      RunWithFault(folder.Path(), format, sql, f, n, total, failed, error);
      if (::testing::Test::HasFatalFailure()) return;
      if (ReportsDoneAsFailed(f)) {
        // The folder shows the step done: the statement goes on and succeeds.
        EXPECT_FALSE(failed) << error;
      } else if (f != Fault::Kill) {
        EXPECT_EQ(failed, f == Fault::FailOnce ? n <= commit : n < removal) << error;
      }
      // The error names the table's files, never a temporary.
      EXPECT_FALSE(NamesATemporary(error)) << error;
      const bool old = check(folder);
      // The error says which: nothing changed before the marker, the statement took effect after.
      if (failed) {
        EXPECT_TRUE(Contains(error, old ? "The statement did not take effect" : "The statement took effect")) << error;
      }
      if (ReportsDoneAsFailed(f)) {
        EXPECT_FALSE(old);
      } else if (f != Fault::Kill) {
        EXPECT_EQ(old, n <= commit && n <= total);
      }
      if (::testing::Test::HasFailure()) return;
    }
  }
}

TEST(DBFStatementFaults, EveryOperationLeavesTheOldOrTheNewTable) {
  int dialectNumber = 0;
  for (const Dialect& dialect : kDialects) {
    ++dialectNumber;
    if (!testing::SweepTakesDialect("EveryOperation", dialectNumber - 1, std::size(kDialects))) continue;
    // The table once per dialect; each run works on a copy.
    TempFolder made;
    MakeTable(made.Path(), dialect.Format);
    auto copyTable = [&](const TempFolder& to) {
      std::filesystem::copy(made.Path(), to.Path(), std::filesystem::copy_options::recursive);
    };
    for (const char* sql : kStatements) {
      SCOPED_TRACE(std::string(dialect.Name) + ": " + sql);
      // The states before and after, and the statement's operations, in a run without faults.
      TempFolder reference;
      copyTable(reference);
      const std::vector<std::string> before = State(reference.Path(), dialect.Format);
      ExpectTagsFollowAScan(reference.Path(), dialect.Format);
      const TOperations counted = CountOperations(reference.Path(), dialect.Format, sql);
      const std::vector<std::string> after = State(reference.Path(), dialect.Format);
      ASSERT_NE(before, after);
      SweepFaults(dialect.Format, sql, counted, dialectNumber, copyTable, [&](const TempFolder& folder) {
        const std::vector<std::string> state = State(folder.Path(), dialect.Format);
        const bool old = state == before;
        EXPECT_TRUE(old || state == after) << "a mixed state";
        EXPECT_EQ(platform::ListFiles(folder.Path(), "*.dbf"), std::vector<std::string>{"t.DBF"});
        // The open that read the table completed the switch and removed what the statement left.
        EXPECT_EQ(platform::ListFiles(folder.Path(), ".*"), std::vector<std::string>{});
        ExpectTagsFollowAScan(folder.Path(), dialect.Format);
        if (old) {
          RunSql(folder.Path(), dialect.Format, sql);
          EXPECT_EQ(State(folder.Path(), dialect.Format), after);
        }
        ExpectInsertAndReindexWork(folder.Path(), dialect.Format);
        return old;
      });
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// CREATE INDEX on a table without an index file (a new file, then the header's index flag written
// in place) and on one with two tags (a new file with three renamed over the old one), under
// each fault at each file operation (the sample: every one from the first rename on, where the
// statement takes effect, and each fifth before it): the table then reads as it was or with the new
// tag whole, its records and memos as they were; a failed statement says which; an open leaves
// nothing of the statement's beside the table; every tag takes an INSERT; and a statement that did
// not take effect runs again.
TEST(DBFStatementFaults, CreateIndexLeavesTheNewTagWholeOrNone) {
  const std::string sql = "CREATE INDEX tn ON t (n)";
  int dialectNumber = 0;
  for (const Dialect& dialect : kDialects) {
    ++dialectNumber;
    if (!testing::SweepTakesDialect("CreateIndex", dialectNumber - 1, std::size(kDialects))) continue;
    for (const bool indexed : {false, true}) {
      SCOPED_TRACE(std::string(dialect.Name) + (indexed ? ", a third tag" : ", the first tag"));
      TempFolder made;
      MakeTable(made.Path(), dialect.Format, indexed);
      auto copyTable = [&](const TempFolder& to) {
        std::filesystem::copy(made.Path(), to.Path(), std::filesystem::copy_options::recursive);
      };
      const size_t tagsBefore = indexed ? 2 : 0;
      TempFolder reference;
      copyTable(reference);
      const std::vector<std::string> before = State(reference.Path(), dialect.Format);
      // The statement writes no copy of the table: its file stays, the records untouched.
      const std::string tableFile = reference / "t.DBF";
      struct stat kept {};
      ASSERT_EQ(::stat(tableFile.c_str(), &kept), 0);
      const std::vector<uint8_t> bytesBefore = platform::LoadFile(tableFile);
      const std::vector<platform::FileOperation> kinds = RecordOperationKinds(reference.Path(), dialect.Format, sql);
      const std::vector<std::string> after = State(reference.Path(), dialect.Format);
      ASSERT_NE(before, after);
      ExpectTagsFollowAScan(reference.Path(), dialect.Format, tagsBefore + 1);
      struct stat now {};
      ASSERT_EQ(::stat(tableFile.c_str(), &now), 0);
      EXPECT_EQ(now.st_ino, kept.st_ino) << "the table file was replaced";
      const std::vector<uint8_t> bytesAfter = platform::LoadFile(tableFile);
      ASSERT_EQ(bytesAfter.size(), bytesBefore.size());
      const size_t headerLength = bytesBefore[8] + 256u * bytesBefore[9];
      EXPECT_TRUE(std::equal(bytesBefore.begin() + headerLength, bytesBefore.end(), bytesAfter.begin() + headerLength))
          << "records changed";
      const int total = static_cast<int>(kinds.size());
      const int firstRename = static_cast<int>(
          std::find(kinds.begin(), kinds.end(), platform::FileOperation::Rename) - kinds.begin()) + 1;
      ASSERT_LE(firstRename, total);
      bool sawOld = false, sawNew = false;
      for (const Fault f : {Fault::FailOnce, Fault::FailFrom, Fault::Kill, Fault::DoneEIO, Fault::WrittenEIO}) {
        for (int n = 1; n <= total + 1; ++n) {
          if (!EveryOperation() && n < firstRename && (n + dialectNumber + static_cast<int>(f)) % 5 != 0) continue;
          SCOPED_TRACE(std::string(FaultName(f)) + " operation " + std::to_string(n) + " of " + std::to_string(total));
          TempFolder folder;
          copyTable(folder);
          bool failed = false;
          std::string error;
          RunWithFault(folder.Path(), dialect.Format, sql, f, n, total, failed, error);
          if (::testing::Test::HasFatalFailure()) return;
          const std::vector<std::string> state = State(folder.Path(), dialect.Format);
          const bool old = state == before;
          EXPECT_TRUE(old || state == after) << "a mixed state";
          (old ? sawOld : sawNew) = true;
          if (failed) {
            EXPECT_TRUE(Contains(error, old ? "The statement did not take effect" : "The statement took effect")) << error;
          } else if (f != Fault::Kill) {
            EXPECT_FALSE(old) << "a statement that succeeded left the table as it was";
          }
          EXPECT_FALSE(NamesATemporary(error)) << error;
          EXPECT_EQ(platform::ListFiles(folder.Path(), ".*"), std::vector<std::string>{});
          {
            auto table = Open(folder.Path(), dialect.Format);
            table->Reopen(false, false);
            TVirtualValues values = Values(*table, "a0", 1, 7, "inserted");
            table->AppendRecord(values);
          }
          ExpectTagsFollowAScan(folder.Path(), dialect.Format, old ? tagsBefore : tagsBefore + 1);
          if (old) {
            RunSql(folder.Path(), dialect.Format, sql);
            ExpectTagsFollowAScan(folder.Path(), dialect.Format, tagsBefore + 1);
          }
          if (::testing::Test::HasFailure()) return;
        }
      }
      EXPECT_TRUE(sawOld && sawNew);
    }
  }
}

// Every operation before the marker failed once, in one dialect: the error names the table's
// own files, never the temporaries the statement writes them under (the sweeps try a sample).
TEST(DBFStatementFaults, AnErrorBeforeTheSwitchNamesTheTablesFiles) {
  TempFolder made;
  MakeTable(made.Path(), dfFoxPro2);
  std::vector<std::string> statements(std::begin(kStatements), std::end(kStatements));
  const std::string create = "CREATE TABLE t (a CHAR(4) PRIMARY KEY, m MEMO)";
  statements.push_back(create);
  for (const std::string& sql : statements) {
    SCOPED_TRACE(sql);
    auto prepare = [&](const TempFolder& to) {
      if (sql != create) std::filesystem::copy(made.Path(), to.Path(), std::filesystem::copy_options::recursive);
    };
    TempFolder reference;
    prepare(reference);
    const TOperations counted = CountOperations(reference.Path(), dfFoxPro2, sql);
    int named = 0;
    for (int n = 1; n < counted.Commit; ++n) {
      TempFolder folder;
      prepare(folder);
      bool failed = false;
      std::string error;
      RunWithFault(folder.Path(), dfFoxPro2, sql, Fault::FailOnce, n, counted.Total, failed, error);
      EXPECT_TRUE(failed) << n;
      EXPECT_TRUE(Contains(error, "The statement did not take effect")) << error;
      EXPECT_FALSE(NamesATemporary(error)) << error;
      named += Contains(error, folder.Path() + "/") ? 1 : 0;
    }
    EXPECT_GT(named, 0);  // the files that could not be made are named
  }
}

// The files of a folder that programs see (not starting with ".").
std::vector<std::string> VisibleFiles(const std::string& folder) {
  std::vector<std::string> names = platform::ListFiles(folder);
  std::erase_if(names, [](const std::string& name) { return name.front() == '.'; });
  return names;
}

// CREATE TABLE (a memo field and a PRIMARY KEY tag) and DROP TABLE under the same faults, in the
// dialects with memo and index files: once the next statement has named the table, the folder
// holds the whole table or nothing of it (no memo or index file beside a missing table, no
// marker), whichever the error said; a statement that did not take effect runs again, and a
// created table takes a record into its memo and tag.
TEST(DBFStatementFaults, CreateAndDropTableLeaveTheWholeTableOrNone) {
  const char* const create = "CREATE TABLE t (a CHAR(4) PRIMARY KEY, id NUMERIC(4), n NUMERIC(4), m MEMO)";
  int dialectNumber = 0;
  for (const Dialect& dialect : kDialects) {
    if (dialect.Format == dfCodebase) continue;
    ++dialectNumber;
    if (!testing::SweepTakesDialect("CreateAndDrop", dialectNumber - 1, std::size(kDialects) - 1)) continue;
    TempFolder made;
    MakeTable(made.Path(), dialect.Format);
    const std::vector<std::string> whole = State(made.Path(), dialect.Format);
    std::vector<std::string> empty;  // the new table as CREATE makes it
    {
      TempFolder reference;
      RunSql(reference.Path(), dialect.Format, create);
      empty = State(reference.Path(), dialect.Format);
    }
    for (const bool creates : {true, false}) {
      const std::string sql = creates ? create : "DROP TABLE t";
      SCOPED_TRACE(std::string(dialect.Name) + ": " + sql);
      auto prepare = [&](const TempFolder& folder) {
        if (!creates) std::filesystem::copy(made.Path(), folder.Path(), std::filesystem::copy_options::recursive);
      };
      TempFolder reference;
      prepare(reference);
      const TOperations counted = CountOperations(reference.Path(), dialect.Format, sql);
      SweepFaults(dialect.Format, sql, counted, dialectNumber, prepare, [&](const TempFolder& folder) {
        // The next statement that names the table completes a pending switch.
        const bool present = !FindTableFile(folder.Path(), "t").empty();
        EXPECT_FALSE(platform::FileExists(folder / ".t.DBF.switch"));
        if (present) {
          EXPECT_EQ(State(folder.Path(), dialect.Format), creates ? empty : whole);
        } else {
          EXPECT_EQ(VisibleFiles(folder.Path()), std::vector<std::string>{});
        }
        const bool old = present != creates;
        if (old) RunSql(folder.Path(), dialect.Format, sql);
        if (creates) {
          // Temporaries a statement could not remove go once the table is opened.
          {
            auto table = Open(folder.Path(), dialect.Format);
            table->Reopen(false, false);
            TVirtualValues values = Values(*table, "a0", 1, 7, "inserted");
            table->AppendRecord(values);
          }
          const std::vector<std::string> inserted = State(folder.Path(), dialect.Format);
          EXPECT_EQ(inserted.size(), 4u);  // the fields, the record, the memo file, the tag
          if (inserted.size() != 4u) return old;
          EXPECT_EQ(inserted[1].substr(0, 4), " |a0");
          EXPECT_TRUE(Contains(inserted[1], "|inserted")) << inserted[1];
          EXPECT_EQ(inserted[3].substr(inserted[3].size() - 3), ": 1") << inserted[3];
          RunSql(folder.Path(), dialect.Format, "REINDEX t");
          EXPECT_EQ(State(folder.Path(), dialect.Format), inserted);
        } else {
          EXPECT_TRUE(FindTableFile(folder.Path(), "t").empty());
        }
        EXPECT_EQ(platform::ListFiles(folder.Path(), ".*"), std::vector<std::string>{});
        return old;
      });
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// What a user or a backup tool may do to a folder without changing a byte of its files.
enum class Handling { Chmod, Copy, RestoreInSeconds };
const char* HandlingName(Handling h) {
  return h == Handling::Chmod ? "every file chmod to its own mode"
         : h == Handling::Copy ? "the folder copied"
                               : "the folder restored with its times in whole seconds (as a tar archive keeps them)";
}

// Applies `h` to the files of `from`, answering the folder that holds them then (`to`, or `from`).
std::string Handle(Handling h, const std::string& from, const TempFolder& to) {
  if (h == Handling::Chmod) {
    for (const auto& file : std::filesystem::directory_iterator(from)) {
      struct stat st;
      EXPECT_EQ(::stat(file.path().c_str(), &st), 0);
      EXPECT_EQ(::chmod(file.path().c_str(), st.st_mode & 07777), 0);
    }
    return from;
  }
  std::filesystem::copy(from, to.Path(), std::filesystem::copy_options::recursive);
  if (h == Handling::RestoreInSeconds) {
    for (const auto& file : std::filesystem::directory_iterator(from)) {
      struct stat st;
      EXPECT_EQ(::stat(file.path().c_str(), &st), 0);
      const timespec times[2] = {{st.st_atim.tv_sec, 0}, {st.st_mtim.tv_sec, 0}};
      EXPECT_EQ(::utimensat(AT_FDCWD, (to / file.path().filename().string()).c_str(), times, 0), 0);
    }
  }
  return to.Path();
}

// PACK, ZAP and ALTER TABLE (ADD, DROP of the memo) killed at each step of their switch, after the
// marker's rename (the marker alone, the table switched in and its memo and index not yet, ...); then
// the folder is handled without a byte of its files changing: chmod, a copy, a restore whose times
// keep whole seconds. The next open completes the switch: the table reads as the statement makes it,
// each row with its own memo, tags in step, nothing left beside it. The sample: FoxPro 2, each stop
// under one of the handlings (ZBX_LONG_VECTORS=all: every dialect, every handling).
TEST(DBFStatementFaults, APendingSwitchSurvivesACopyChmodOrRestoreOfItsFolder) {
  const char* const statements[] = {"PACK t", "ZAP t", "ALTER TABLE t ADD c CHAR(3)", "ALTER TABLE t DROP m"};
  const bool every = EveryOperation();
  int runs = 0;
  for (const Dialect& dialect : kDialects) {
    if (!every && dialect.Format != dfFoxPro2) continue;
    TempFolder made;
    MakeTable(made.Path(), dialect.Format);
    for (const char* sql : statements) {
      SCOPED_TRACE(std::string(dialect.Name) + ": " + sql);
      const auto [counted, after] = RunOnACopy(made.Path(), dialect.Format, sql);
      for (int n = counted.Commit + 1; n <= counted.Removal; ++n) {
        for (const Handling h : {Handling::Chmod, Handling::Copy, Handling::RestoreInSeconds}) {
          if (!every && (n + static_cast<int>(h)) % 3 != 0) continue;
          SCOPED_TRACE("killed at operation " + std::to_string(n) + " (the marker at " +
                       std::to_string(counted.Commit) + "), " + HandlingName(h));
          TempFolder folder, handled;
          std::filesystem::copy(made.Path(), folder.Path(), std::filesystem::copy_options::recursive);
          bool failed = false;
          std::string error;
          RunWithFault(folder.Path(), dialect.Format, sql, Fault::Kill, n, counted.Total, failed, error);
          if (HasFatalFailure()) return;
          ASSERT_TRUE(platform::FileExists(folder / ".t.DBF.switch"));
          const std::string path = Handle(h, folder.Path(), handled);
          ++runs;
          EXPECT_EQ(State(path, dialect.Format), after);
          EXPECT_EQ(platform::ListFiles(path, ".*"), std::vector<std::string>{});
          ExpectTagsFollowAScan(path, dialect.Format);
          if (HasFailure()) return;
        }
      }
    }
  }
  EXPECT_GT(runs, 0);
}

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes `from`'s bytes over the file at `to` and gives it `from`'s mode and times, as `cp -p` restores a
// file: the file at `to` keeps its inode.
void RestoreInPlace(const std::string& from, const std::string& to) {
  const std::string bytes = FileBytes(from);
  struct stat was, source;
  ASSERT_EQ(::stat(to.c_str(), &was), 0);
  ASSERT_EQ(::stat(from.c_str(), &source), 0);
  std::ofstream(to, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_EQ(::chmod(to.c_str(), source.st_mode & 07777), 0);
  const timespec times[2] = {source.st_atim, source.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, to.c_str(), times, 0), 0);
  struct stat now;
  ASSERT_EQ(::stat(to.c_str(), &now), 0);
  ASSERT_EQ(now.st_ino, was.st_ino);
}

// PACK, ZAP and ALTER TABLE (ADD, DROP of the memo) killed at each step of their switch after the
// marker's rename; then one file of the table is restored in place from a copy made before the
// statement, as `cp -p` restores it. The next open judges each file by its bytes, not by its identity
// alone: a new file the switch had put in place and the restore wrote over with the old bytes is gone.
// Where no other new file is in place, the switch never took effect: the folder holds the old table in
// step, which reads as before, nothing left beside it. Where another is, the open refuses, saying to
// restore the files from a copy. A file still to be replaced holds the bytes it held (a restore of them
// changes nothing), and the switch completes. The sample: FoxPro 2 and dBase IV (one of them under a
// share of the sweeps), each stop with one of the table's files in turn and the first file switched in
// right after its switch (ZBX_LONG_VECTORS=all: every dialect, every file).
TEST(DBFStatementFaults, APendingSwitchIsNotCompletedOverAFileRestoredInPlace) {
  const char* const statements[] = {"PACK t", "ZAP t", "ALTER TABLE t ADD c CHAR(3)", "ALTER TABLE t DROP m"};
  const bool every = EveryOperation();
  int gone = 0, refused = 0, completed = 0;
  for (const Dialect& dialect : kDialects) {
    if (!every && dialect.Format != dfFoxPro2 && dialect.Format != dfdBaseIV) continue;
    if (!every && !testing::SweepTakesDialect("RestoredInPlace", dialect.Format == dfFoxPro2 ? 0 : 1, 2)) continue;
    TempFolder made;
    MakeTable(made.Path(), dialect.Format);
    const std::vector<std::string> before = State(made.Path(), dialect.Format);
    const std::vector<std::string> files = VisibleFiles(made.Path());
    ASSERT_EQ(files.size(), 3u);  // the table, its memo and its index
    for (size_t s = 0; s < std::size(statements); ++s) {
      const char* sql = statements[s];
      SCOPED_TRACE(std::string(dialect.Name) + ": " + sql);
      const auto [counted, after] = RunOnACopy(made.Path(), dialect.Format, sql);
      for (int n = counted.Commit + 1; n <= counted.Removal; ++n) {
        // The files the switch replaced or removed before the kill.
        std::vector<std::string> switched;
        for (int step : counted.SwitchSteps)
          if (step > counted.Commit && step < n)
            switched.push_back(std::filesystem::path(counted.Paths[static_cast<size_t>(step) - 1]).filename().string());
        for (size_t f = 0; f < files.size(); ++f) {
          const std::string& name = files[f];
          // The sample restores the first file switched in right after its switch in each statement.
          const bool first = switched.size() == 1 && switched[0] == name;
          if (!every && (static_cast<size_t>(n) + s) % files.size() != f && !first) continue;
          SCOPED_TRACE("killed at operation " + std::to_string(n) + " (the marker at " +
                       std::to_string(counted.Commit) + "), " + name + " restored in place");
          TempFolder folder;
          std::filesystem::copy(made.Path(), folder.Path(), std::filesystem::copy_options::recursive);
          bool failed = false;
          std::string error;
          RunWithFault(folder.Path(), dialect.Format, sql, Fault::Kill, n, counted.Total, failed, error);
          if (HasFatalFailure()) return;
          ASSERT_TRUE(platform::FileExists(folder / ".t.DBF.switch"));
          if (!platform::FileExists(folder / name)) continue;  // removed by the switch: nothing to restore in place
          const bool replaced = std::find(switched.begin(), switched.end(), name) != switched.end();
          const bool newBytes = FileBytes(folder / name) != FileBytes(made / name);
          RestoreInPlace(made / name, folder / name);
          if (HasFatalFailure()) return;
          const std::string opened = MessageOf([&] { State(folder.Path(), dialect.Format); });
          if (!replaced || !newBytes) {
            ++completed;
            EXPECT_EQ(opened, "<no exception>");
            EXPECT_EQ(State(folder.Path(), dialect.Format), after);
          } else if (switched.size() == 1) {
            ++gone;
            EXPECT_EQ(opened, "<no exception>");
            EXPECT_EQ(State(folder.Path(), dialect.Format), before);
          } else {
            ++refused;
            EXPECT_TRUE(Contains(opened, "the new file that was to replace \"" + (folder / name) + "\" is gone"))
                << opened;
            EXPECT_TRUE(Contains(opened, "restore them from a copy made before the switch began")) << opened;
            EXPECT_TRUE(platform::FileExists(folder / ".t.DBF.switch"));
            continue;
          }
          EXPECT_EQ(platform::ListFiles(folder.Path(), ".*"), std::vector<std::string>{});
          ExpectTagsFollowAScan(folder.Path(), dialect.Format);
          if (HasFailure()) return;
        }
      }
    }
  }
  EXPECT_GT(gone, 0);
  EXPECT_GT(refused, 0);
  EXPECT_GT(completed, 0);
}

// A pending switch refused over another program's write says what to do, and doing it leaves every
// row with its own memo: killed with only the marker in place, the table edited in place by another
// program: removing the marker keeps the old table with the edit (the statement then runs again);
// killed with the table switched in and the memo not, the old memo written in place by another
// program: moving the memo out of the folder lets the next open complete the switch (the moved file
// keeps the write). PACK and ALTER TABLE DROP of the memo field, FoxPro 2 and dBase IV.
TEST(DBFStatementFaults, ARefusedSwitchSaysWhatToDoAndThatKeepsRowsWithTheirMemos) {
  for (const TDBFFormat format : {dfFoxPro2, dfdBaseIV}) {
    TempFolder made;
    MakeTable(made.Path(), format);
    const std::vector<std::string> before = State(made.Path(), format);
    for (const char* sql : {"PACK t", "ALTER TABLE t DROP m"}) {
      SCOPED_TRACE(std::string(format == dfFoxPro2 ? "FoxPro 2: " : "dBase IV: ") + sql);
      const auto [counted, after] = RunOnACopy(made.Path(), format, sql);
      const std::string memoName = format == dfFoxPro2 ? "t.FPT" : "t.DBT";
      for (const bool tableSwitched : {false, true}) {
        SCOPED_TRACE(tableSwitched ? "the table switched in" : "only the marker in place");
        TempFolder folder;
        std::filesystem::copy(made.Path(), folder.Path(), std::filesystem::copy_options::recursive);
        bool failed = false;
        std::string error;
        RunWithFault(folder.Path(), format, sql, Fault::Kill, counted.Commit + (tableSwitched ? 2 : 1), counted.Total,
                     failed, error);
        if (HasFatalFailure()) return;
        // Another program writes a file the switch replaces, in place and keeping its size: the first
        // letter of the first record's A, or the memo file's last byte.
        const std::string written = folder / (tableSwitched ? memoName : "t.DBF");
        const auto size = std::filesystem::file_size(written);
        const auto edit = [&](const std::string& path) {
          std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
          uint8_t header[10] = {};
          file.read(reinterpret_cast<char*>(header), sizeof header);
          file.seekp(tableSwitched ? static_cast<std::streamoff>(size - 1) : header[8] + 256 * header[9] + 1);
          file.put('X');
        };
        edit(written);
        const std::string refusal = MessageOf([&] { State(folder.Path(), format); });
        EXPECT_TRUE(Contains(refusal, "The table " + (folder / "t.DBF") + " cannot be opened: ")) << refusal;
        EXPECT_TRUE(Contains(refusal, "\"" + written + "\" was written after the switch began")) << refusal;
        if (!tableSwitched) {
          ASSERT_TRUE(Contains(refusal, "removing the switch marker keeps them so")) << refusal;
          ASSERT_EQ(::unlink((folder / ".t.DBF.switch").c_str()), 0);
          // The old table with the other program's edit, as the edit makes it of the table before.
          TempFolder edited;
          std::filesystem::copy(made.Path(), edited.Path(), std::filesystem::copy_options::recursive);
          edit(edited / "t.DBF");
          const std::vector<std::string> theirs = State(edited.Path(), format);
          ASSERT_NE(theirs, before);
          EXPECT_EQ(State(folder.Path(), format), theirs);
          RunSql(folder.Path(), format, sql);
          RunSql(edited.Path(), format, sql);
          EXPECT_EQ(State(folder.Path(), format), State(edited.Path(), format));
        } else {
          EXPECT_EQ(refusal.find("removing the switch marker"), std::string::npos) << refusal;
          ASSERT_TRUE(Contains(refusal, "moving \"" + written + "\" out of the folder")) << refusal;
          const std::string kept = folder / "kept";
          ASSERT_EQ(::rename(written.c_str(), kept.c_str()), 0);
          EXPECT_EQ(State(folder.Path(), format), after);
          EXPECT_EQ(std::filesystem::file_size(kept), size);
        }
        EXPECT_EQ(platform::ListFiles(folder.Path(), ".*"), std::vector<std::string>{});
        if (HasFailure()) return;
      }
    }
  }
}

// ZAP killed with its new table file switched in and its memo and index still to follow; the user then
// restores the folder from a copy made before, in place (as `cp -p` restores each file, keeping the
// inodes), and another program changes a byte of record 2 in place. The table file (the new file's inode)
// holds the old table with that program's change, which no look tells from a change of the new table: the
// next open refuses, naming the table, the marker and the old files still to be replaced, and changes
// nothing (completing it would put ZAP's empty memo under the restored rows). Removing the marker, as the
// error says for a table written from the old files, keeps the restored table: each row with its own memo,
// the other program's change kept.
TEST(DBFStatementFaults, APendingSwitchIsNotCompletedUnderRestoredRowsAnotherProgramChanged) {
  for (const Dialect& dialect : kDialects) {
    SCOPED_TRACE(dialect.Name);
    TempFolder made;
    MakeTable(made.Path(), dialect.Format);
    const auto [counted, after] = RunOnACopy(made.Path(), dialect.Format, "ZAP t");
    TempFolder folder;
    std::filesystem::copy(made.Path(), folder.Path(), std::filesystem::copy_options::recursive);
    bool failed = false;
    std::string error;
    RunWithFault(folder.Path(), dialect.Format, "ZAP t", Fault::Kill, counted.Commit + 2, counted.Total, failed, error);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(platform::FileExists(folder / ".t.DBF.switch"));
    ASSERT_NE(FileBytes(folder / "t.DBF"), FileBytes(made / "t.DBF"));  // switched in
    const std::vector<std::string> files = VisibleFiles(made.Path());
    for (const std::string& name : files) {
      RestoreInPlace(made / name, folder / name);
      if (HasFatalFailure()) return;
    }
    // Another program's change of record 2's N (no tag keys it) from 10 to 17, in place, in the folder and
    // in a copy of the table before the statement.
    TempFolder edited;
    std::filesystem::copy(made.Path(), edited.Path(), std::filesystem::copy_options::recursive);
    const auto edit = [](const std::string& path) {
      std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
      uint8_t header[12] = {};
      file.read(reinterpret_cast<char*>(header), sizeof header);
      file.seekp(header[8] + 256 * header[9] + header[10] + 256 * header[11] + 12);
      file.put('7');
    };
    edit(folder / "t.DBF");
    edit(edited / "t.DBF");
    const std::vector<std::string> theirs = State(edited.Path(), dialect.Format);
    std::vector<std::string> bytes;
    for (const std::string& name : files) bytes.push_back(FileBytes(folder / name));
    const std::string refusal = MessageOf([&] { State(folder.Path(), dialect.Format); });
    EXPECT_TRUE(Contains(refusal, "The table " + (folder / "t.DBF") + " cannot be opened: ")) << refusal;
    EXPECT_TRUE(Contains(refusal, folder / ".t.DBF.switch")) << refusal;
    EXPECT_TRUE(Contains(refusal, "\"" + (folder / "t.DBF") + "\" was written in place after the switch began"))
        << refusal;
    EXPECT_TRUE(Contains(refusal, "removing the switch marker keeps the files as they are")) << refusal;
    for (const std::string& name : files)
      if (name != "t.DBF") EXPECT_TRUE(Contains(refusal, "\"" + (folder / name) + "\"")) << name << ": " << refusal;
    // Nothing changed.
    for (size_t f = 0; f < files.size(); ++f) EXPECT_EQ(FileBytes(folder / files[f]), bytes[f]) << files[f];
    ASSERT_TRUE(platform::FileExists(folder / ".t.DBF.switch"));
    ASSERT_EQ(::unlink((folder / ".t.DBF.switch").c_str()), 0);
    EXPECT_EQ(State(folder.Path(), dialect.Format), theirs);
    EXPECT_EQ(platform::ListFiles(folder.Path(), ".*"), std::vector<std::string>{});
    ExpectTagsFollowAScan(folder.Path(), dialect.Format);
    if (HasFailure()) return;
  }
}

// Fails every operation once the switch's marker is in place: the switch took effect but can
// complete none of its files.
std::string markerPath;
bool markerRenamed = false;
int FailAfterTheMarker(platform::FileOperation operation, const std::string& path) {
  if (markerRenamed) return EIO;
  markerRenamed = operation == platform::FileOperation::Rename && path == markerPath;
  return 0;
}

// A switch left incomplete keeps the temporaries its marker names, also from the leftover sweep
// of a reader that resumes the old files meanwhile (the table's name still leads to them), and
// the next open completes it.
TEST(DBFStatementFaults, AnIncompleteSwitchKeepsItsFilesUntilAnOpenCompletesIt) {
  TempFolder reference, folder;
  MakeTable(reference.Path(), dfFoxPro2);
  RunSql(reference.Path(), dfFoxPro2, "PACK t");
  const std::vector<std::string> after = State(reference.Path(), dfFoxPro2);
  MakeTable(folder.Path(), dfFoxPro2);
  const std::vector<std::string> before = State(folder.Path(), dfFoxPro2);
  auto reader = Open(folder.Path(), dfFoxPro2);
  reader->Reopen(true, false);
  // Past the clock's grain, so that the suspension takes files it did not see change as they are.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  reader->Suspend();

  markerPath = folder / ".t.DBF.switch";
  markerRenamed = false;
  platform::SetFileOperationHook(FailAfterTheMarker);
  try {
    RunSql(folder.Path(), dfFoxPro2, "PACK t");
    ADD_FAILURE() << "no error";
  } catch (const platform::EFileSwitchIncomplete& e) {
    EXPECT_TRUE(Contains(e.what(), "The statement took effect")) << e.what();
  }
  platform::SetFileOperationHook(nullptr);
  const std::vector<std::string> pending = platform::ListFiles(folder.Path(), ".*");
  EXPECT_EQ(pending.size(), 4u);  // the marker, the new table, memo and index

  // The reader goes on with the old files, in step, and leaves the switch's files alone.
  reader->Reopen(true, false);
  reader->SetRecNo(5);
  ASSERT_TRUE(reader->ReadRecord());
  EXPECT_EQ(testing::FieldText(*reader, 3), "m\xC3\xA9mo " + std::string(500, 'x'));
  EXPECT_EQ(platform::ListFiles(folder.Path(), ".*"), pending);
  reader.reset();
  EXPECT_NE(State(folder.Path(), dfFoxPro2), before);
  EXPECT_EQ(State(folder.Path(), dfFoxPro2), after);
  EXPECT_EQ(platform::ListFiles(folder.Path(), ".*"), std::vector<std::string>{});
}

// A CREATE TABLE and a DROP TABLE whose switches took effect but could not complete: a
// connection's next statement that names the table completes each, also for a table it listed
// before (the dropped one is gone rather than failing to open).
TEST(DBFStatementFaults, TheNextStatementCompletesACreateOrDropLeftPending) {
  TempFolder folder;
  RunSql(folder.Path(), dfVisualFoxPro, "CREATE TABLE d (a CHAR(4) PRIMARY KEY, m MEMO)");
  auto connection = testing::ConnectDBF(folder.Path());
  markerPath = folder / ".t.DBF.switch";
  for (const std::string sql : {"CREATE TABLE t (a CHAR(4) PRIMARY KEY, m MEMO)", "DROP TABLE d"}) {
    SCOPED_TRACE(sql);
    if (sql == "DROP TABLE d") markerPath = folder / ".d.DBF.switch";
    markerRenamed = false;
    platform::SetFileOperationHook(FailAfterTheMarker);
    try {
      RunSql(folder.Path(), dfVisualFoxPro, sql);
      ADD_FAILURE() << "no error";
    } catch (const platform::EFileSwitchIncomplete& e) {
      EXPECT_TRUE(Contains(e.what(), "The statement took effect")) << e.what();
    }
    platform::SetFileOperationHook(nullptr);
    EXPECT_TRUE(platform::FileExists(markerPath));
  }
  EXPECT_EQ(testing::QueryDBF(*connection, "SELECT count(*) FROM t"), (testing::Rows{{"0"}}));
  EXPECT_EQ(MessageOf([&] { testing::QueryDBF(*connection, "SELECT * FROM d"); }), "no such table: d");
  std::vector<std::string> files = platform::ListFiles(folder.Path());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"t.CDX", "t.DBF", "t.FPT"}));
}

// A DROP TABLE that did not take effect on a table a connection holds exclusively leaves the
// hold in place: no other program gets in.
TEST(DBFStatementFaults, ADropThatDidNotTakeEffectKeepsTheHold) {
  TempFolder folder;
  RunSql(folder.Path(), dfFoxPro2, "CREATE TABLE t (a CHAR(4) PRIMARY KEY, m MEMO)");
  auto connection = testing::ConnectDBF(folder.Path(), "DBFFormat=FoxPro2;ConnectMode=Exclusive");
  EXPECT_EQ(testing::QueryDBF(*connection, "SELECT count(*) FROM t"), (testing::Rows{{"0"}}));
  fault = Fault::FailOnce;
  faultAt = 1;
  operations = 0;
  platform::SetFileOperationHook(Inject);
  const std::string error = MessageOf([&] { testing::ExecDBF(*connection, "DROP TABLE t"); });
  platform::SetFileOperationHook(nullptr);
  EXPECT_TRUE(Contains(error, "The statement did not take effect")) << error;
  EXPECT_EQ(MessageOf<EOSError>([&] {
              platform::FileStream other(folder / "t.DBF", platform::FileAccess::Read, platform::FileShare::DenyNone);
            }).substr(0, 13),
            "Cannot open f");
  EXPECT_EQ(testing::ExecDBF(*connection, "INSERT INTO t (a) VALUES ('x')"), 1);
  EXPECT_EQ(testing::QueryDBF(*connection, "SELECT a FROM t"), (testing::Rows{{"x"}}));
}

// Whether another program's open of the table file for writing (shared, as this module's shared mode
// opens it) is refused as a table held by another process is.
bool WritersRefused(const std::string& path) {
  try {
    platform::FileStream other(path, platform::FileAccess::ReadWrite, platform::FileShare::DenyWrite);
  } catch (const platform::EFOpenError& e) {
    return e.ErrorCode() == kErrorSharingViolation;
  }
  return false;
}

// The first statement of an exclusive connection that names a table, failing at its first file
// operation (nothing took effect), or a REINDEX of a dBase III table without an index file (nothing to
// switch): the connection holds the table from then on, as after any other statement that named it,
// and lets go only at its close.
TEST(DBFStatementFaults, AFirstStatementOfAnExclusiveConnectionKeepsItsTableFailedOrNot) {
  struct Case {
    TDBFFormat Format;
    const char* Option;  // the DBFFormat parameter
    const char* Sql;
    bool Fails;
  };
  const std::pair<TDBFFormat, const char*> dialects[] = {
      {dfVisualFoxPro, "VisualFoxPro"}, {dfFoxPro2, "FoxPro2"}, {dfdBaseIV, "dBaseIV"}, {dfCodebase, "Codebase"}};
  std::vector<Case> cases;
  for (const auto& [format, option] : dialects)
    for (const char* sql : {"PACK t", "ZAP t", "REINDEX t", "CREATE INDEX tn ON t (n)", "ALTER TABLE t DROP m"})
      cases.push_back({format, option, sql, true});
  cases.push_back({dfdBaseIII, "dBaseIII", "REINDEX t", false});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Option) + ": " + c.Sql + (c.Fails ? ", failing" : ""));
    TempFolder folder;
    if (c.Format == dfdBaseIII)
      RunSql(folder.Path(), c.Format, "CREATE TABLE t (a CHAR(4), n NUMERIC(4), m MEMO)");
    else
      MakeTable(folder.Path(), c.Format);
    const std::string path = folder / "t.DBF";
    {
      auto connection =
          testing::ConnectDBF(folder.Path(), std::string("DBFFormat=") + c.Option + ";ConnectMode=Exclusive");
      fault = Fault::FailOnce;
      faultAt = c.Fails ? 1 : 0;
      operations = 0;
      platform::SetFileOperationHook(Inject);
      const std::string error = MessageOf([&] { testing::ExecDBF(*connection, c.Sql); });
      platform::SetFileOperationHook(nullptr);
      if (c.Fails)
        EXPECT_TRUE(Contains(error, "The statement did not take effect")) << error;
      else
        EXPECT_EQ(error, "<no exception>");
      EXPECT_TRUE(WritersRefused(path)) << "the table was let go after the statement";
      EXPECT_EQ(testing::ExecDBF(*connection, "INSERT INTO t (a) VALUES ('x')"), 1);
      EXPECT_TRUE(WritersRefused(path)) << "the table was let go after the next statement";
    }
    EXPECT_FALSE(WritersRefused(path)) << "the table is still held after the close";
  }
}

// A CREATE INDEX of an exclusive connection that fails before its new index file is in place: at its
// first operation, or at the last write of the new file (its tags built). The connection's table goes
// on with the tags it had: the new one is not found by a DROP INDEX, an INSERT lands in every tag it
// has, and a CREATE INDEX then makes the new one.
TEST(DBFStatementFaults, AFailedCreateIndexLeavesAnExclusiveConnectionItsOwnTags) {
  for (const Dialect& dialect : kDialects) {
    for (const bool indexed : {false, true}) {
      for (const bool built : {false, true}) {
        SCOPED_TRACE(std::string(dialect.Name) + (indexed ? ", two tags" : ", no index file") +
                     (built ? ", the last write of the new file failing" : ", the first operation failing"));
        TempFolder made;
        MakeTable(made.Path(), dialect.Format, indexed);
        const std::string sql = "CREATE INDEX tn ON t (n)";
        int failing = 1;
        if (built) {
          TempFolder reference;
          std::filesystem::copy(made.Path(), reference.Path(), std::filesystem::copy_options::recursive);
          const std::vector<platform::FileOperation> kinds =
              RecordOperationKinds(reference.Path(), dialect.Format, sql);
          const auto sync = std::find(kinds.begin(), kinds.end(), platform::FileOperation::Sync);
          ASSERT_NE(sync, kinds.end());
          const auto write = std::find(std::make_reverse_iterator(sync), kinds.rend(), platform::FileOperation::Write);
          ASSERT_NE(write, kinds.rend());
          failing = static_cast<int>(kinds.rend() - write);
        }
        const std::string format = dialect.Format == dfVisualFoxPro ? "VisualFoxPro"
                                   : dialect.Format == dfFoxPro2    ? "FoxPro2"
                                   : dialect.Format == dfdBaseIV    ? "dBaseIV"
                                                                    : "Codebase";
        auto connection =
            testing::ConnectDBF(made.Path(), "DBFFormat=" + format + ";ConnectMode=Exclusive;CodePage=WindowsANSILatin1");
        EXPECT_EQ(testing::QueryDBF(*connection, "SELECT count(*) FROM t"), (testing::Rows{{"4"}}));
        fault = Fault::FailOnce;
        faultAt = failing;
        operations = 0;
        platform::SetFileOperationHook(Inject);
        const std::string error = MessageOf([&] { testing::ExecDBF(*connection, sql); });
        platform::SetFileOperationHook(nullptr);
        EXPECT_TRUE(Contains(error, "The statement did not take effect")) << error;
        EXPECT_TRUE(Contains(MessageOf([&] { testing::ExecDBF(*connection, "DROP INDEX tn ON t"); }), "Index tn not found"));
        EXPECT_EQ(testing::ExecDBF(*connection, "INSERT INTO t (a, id, n) VALUES ('a0', 1, 7)"), 1);
        connection.reset();
        ExpectTagsFollowAScan(made.Path(), dialect.Format, indexed ? 2 : 0);
        RunSql(made.Path(), dialect.Format, sql);
        ExpectTagsFollowAScan(made.Path(), dialect.Format, indexed ? 3 : 1);
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
}

// CREATE TABLE ... AS SELECT whose rows cannot be written removes the new table again; when
// that fails too, the error says the table stays with the rows before the error.
TEST(DBFStatementFaults, ACreateAsSelectThatFailsRemovesItsTableOrSaysItStays) {
  const std::string sql = "CREATE TABLE u AS SELECT a, m FROM t";
  for (const Fault f : {Fault::FailOnce, Fault::FailFrom}) {
    SCOPED_TRACE(FaultName(f));
    TempFolder folder;
    MakeTable(folder.Path(), dfFoxPro2);
    auto connection = testing::ConnectDBF(folder.Path(), "DBFFormat=FoxPro2");
    // The first write of a row: the first write to the new table file after its switch.
    static std::vector<std::pair<platform::FileOperation, std::string>>* seen = nullptr;
    std::vector<std::pair<platform::FileOperation, std::string>> paths;
    seen = &paths;
    {
      TempFolder reference;
      MakeTable(reference.Path(), dfFoxPro2);
      auto other = testing::ConnectDBF(reference.Path(), "DBFFormat=FoxPro2");
      platform::SetFileOperationHook([](platform::FileOperation operation, const std::string& path) {
        seen->emplace_back(operation, path);
        return 0;
      });
      testing::ExecDBF(*other, sql);
      platform::SetFileOperationHook(nullptr);
      const auto marker = std::find_if(paths.rbegin(), paths.rend(), [](const auto& p) {
        return p.second.ends_with("/.u.DBF.switch");
      });
      ASSERT_NE(marker, paths.rend());
      const auto write = std::find_if(marker.base(), paths.end(), [](const auto& p) {
        return p.first == platform::FileOperation::Write && p.second.ends_with("/u.DBF");
      });
      ASSERT_NE(write, paths.end());
      faultAt = static_cast<int>(write - paths.begin()) + 1;
    }
    fault = f;
    operations = 0;
    platform::SetFileOperationHook(Inject);
    const std::string error = MessageOf([&] { testing::ExecDBF(*connection, sql); });
    platform::SetFileOperationHook(nullptr);
    EXPECT_NE(error, "<no exception>");
    const bool stays = f == Fault::FailFrom;
    EXPECT_EQ(Contains(error, " The table " + (folder / "u.DBF") +
                                  " was created with the rows before the error and could not be removed: "),
              stays)
        << error;
    EXPECT_EQ(Contains(error, "The statement did not take effect; no table was created."), !stays) << error;
    EXPECT_EQ(!FindTableFile(folder.Path(), "u").empty(), stays);
  }
}

// A rewrite that fails leaves the table object that ran it (a connection's exclusive hold)
// writing the old table: adding the first memo field to a Visual FoxPro table sets the memo flag
// in the new header only.
TEST(DBFStatementFaults, AFailedRewriteLeavesTheObjectWritingTheOldTable) {
  TempFolder folder;
  RunSql(folder.Path(), dfVisualFoxPro, "CREATE TABLE t (a CHAR(4))");
  TDBFFolderHost host(Settings(folder.Path(), dfVisualFoxPro));
  TDBFStatement add;
  ASSERT_TRUE(ParseDBFStatement("ALTER TABLE t ADD m MEMO", host, add));
  TDBFTableOptions options;
  options.CodePage = dpWindowsANSILatin1;
  options.ConnectMode = cmExclusive;
  auto table = testing::OpenTable(folder.Path(), "t", dfVisualFoxPro, options);
  table->Reopen(false, false);
  fault = Fault::FailOnce;
  faultAt = 1;
  operations = 0;
  platform::SetFileOperationHook(Inject);
  EXPECT_THROW(table->AddColumn(add.Members), EOSError);
  platform::SetFileOperationHook(nullptr);
  TVirtualValues values{TextValue("new")};
  table->AppendRecord(values);
  table.reset();
  {
    auto again = Open(folder.Path(), dfVisualFoxPro);
    EXPECT_EQ(again->FieldCount(), 2);  // A and "_NullFlags"
    EXPECT_EQ(again->Header()[28] & 0x02, 0);  // no memo file announced
  }
  EXPECT_EQ(State(folder.Path(), dfVisualFoxPro), (std::vector<std::string>{"AC _NULLFLAGS0 ", " |new", "memo none"}));
}

}  // namespace
}  // namespace zbx
