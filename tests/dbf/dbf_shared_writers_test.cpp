// Writers of one dBase IV table (tags on ID and NAME, a memo) beside one another in the shared mode:
// five processes append, update, delete and look up rows of their own through the id tag, each with a
// moment between its statements. Two of them meet bursts of failing writes and cuts, of one of the
// files or of all (nothing stored; part or all of the bytes stored, what they replaced put back or not;
// a full disk), and every 0.2 to 0.8 s one of the five, taken at random, is killed and started again.
// Each writer knows its rows (read again by a scan when it starts and after a failed statement): an
// UPDATE or DELETE by id that returns normally changed its one row, and a lookup by id answers the row
// as the writer knows it. Afterwards every row a scan finds is found through both tags, and each
// writer's rows are as it last knew them.
//
// A long test: it runs where ZBX_LONG_VECTORS is "all" (the optimized tree's long tests), for
// ZBX_STRESS_SECONDS seconds (default 20).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dbf_connection_support.h"
#include "platform/file_system.h"
#include "temp_folder.h"

namespace zbx {
namespace {

using platform::FileOperation;

constexpr int kWriters = 5;
constexpr int kFaultyWriters = 2;  // the last two
constexpr char kOptions[] = "DBFFormat=dBaseIV;ConnectMode=Shared";

bool StressRuns() {
  const char* mode = std::getenv("ZBX_LONG_VECTORS");
  return mode != nullptr && std::string_view(mode) == "all";
}

int StressSeconds() {
  const char* seconds = std::getenv("ZBX_STRESS_SECONDS");
  const int asked = seconds ? std::atoi(seconds) : 0;
  return asked > 0 ? asked : 20;
}

// ---- the faults of a faulty writer's statement ----

// From the `Start`th write or cut of the statement on (of the files `Files` names), `Length` of them
// fail in the way `Style` names; Start 0: none.
enum class FaultStyle { NothingStored, PartKept, WholeKept, WholePutBack, DiskFull };
enum class FaultFiles { All, Table, Index, Memo };
struct Burst {
  int Start = 0;
  int Length = 0;
  FaultStyle Style = FaultStyle::NothingStored;
  FaultFiles Files = FaultFiles::All;
};
Burst burst;
int operations = 0;

bool OfFiles(const std::string& path, FaultFiles files) {
  if (files == FaultFiles::All) return true;
  const char* extension = files == FaultFiles::Table ? ".dbf" : files == FaultFiles::Index ? ".mdx" : ".dbt";
  if (path.size() < 4) return false;
  for (size_t i = 0; i < 4; ++i)
    if (std::tolower(static_cast<unsigned char>(path[path.size() - 4 + i])) != extension[i]) return false;
  return true;
}

int BurstHook(FileOperation operation, const std::string& path) {
  if (operation != FileOperation::Write && operation != FileOperation::Truncate) return 0;
  if (!OfFiles(path, burst.Files)) return 0;
  ++operations;
  if (burst.Start == 0 || operations < burst.Start || operations >= burst.Start + burst.Length) return 0;
  if (operation == FileOperation::Truncate) return burst.Style == FaultStyle::DiskFull ? ENOSPC : EIO;
  switch (burst.Style) {
    case FaultStyle::NothingStored: return EIO;
    case FaultStyle::PartKept:
      platform::StorePartOfFailingWrite(platform::FileOperationBytes() / 2);
      platform::FailPutBackOfFailingWrite();
      return EIO;
    case FaultStyle::WholeKept:
      platform::StoreWholeOfFailingWrite();
      platform::FailPutBackOfFailingWrite();
      return EIO;
    case FaultStyle::WholePutBack: platform::StoreWholeOfFailingWrite(); return EIO;
    case FaultStyle::DiskFull:
      // Writes in place go on; one that makes its file longer stores what fits.
      if (platform::FileOperationGrowth() == 0) return 0;
      platform::StorePartOfFailingWrite(platform::FileOperationBytes() - platform::FileOperationGrowth());
      return ENOSPC;
  }
  return 0;
}

// ---- a writer ----

struct WriterPlan {
  int Index = 0;
  bool Faulty = false;
  uint64_t Seed = 0;
  std::string Folder;   // the table's
  std::string Control;  // the stop file, the writers' reports
};

std::string StopFile(const std::string& control) { return control + "/stop"; }
std::string MissFile(const std::string& control, int writer) { return control + "/misses" + std::to_string(writer); }
std::string KnownFile(const std::string& control, int writer) { return control + "/known" + std::to_string(writer); }
std::string CountFile(const std::string& control, int writer) { return control + "/counts" + std::to_string(writer); }

// Appends a line in one write: a writer killed later keeps what it reported.
void AppendLine(const std::string& path, const std::string& line) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return;
  const std::string text = line + "\n";
  [[maybe_unused]] const ssize_t written = ::write(fd, text.data(), text.size());
  ::close(fd);
}

using Known = std::map<int, std::string>;  // id -> name

// The rows of `writer` (ID % kWriters), by a scan.
Known ScanRows(TDBFConnection& connection, int writer) {
  Known rows;
  for (const std::vector<std::string>& row : testing::QueryDBF(connection, "SELECT ID, trim(NAME) FROM t")) {
    const int id = std::stoi(row.at(0));
    if (id % kWriters == writer) rows[id] = row.at(1);
  }
  return rows;
}

std::string NoteText(std::mt19937_64& random, const std::string& name) {
  return name + std::string(20 + random() % 700, static_cast<char>('a' + random() % 26));
}

int RunWriter(const WriterPlan& plan) {
  std::mt19937_64 random(plan.Seed);
  std::unique_ptr<TDBFConnection> connection;
  Known known;
  bool learn = true;
  int statements = 0, failures = 0, serial = 0;
  const std::string tag = "w" + std::to_string(plan.Index) + "s" + std::to_string(plan.Seed % 1000000000);
  const auto miss = [&](const std::string& what) {
    AppendLine(MissFile(plan.Control, plan.Index), "writer " + std::to_string(plan.Index) + " (seed " +
                                                       std::to_string(plan.Seed) + "): " + what);
  };
  struct stat st;
  while (::stat(StopFile(plan.Control).c_str(), &st) != 0) {
    // A moment between statements, in which another writer may take the table.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 1000));
    try {
      if (!connection) connection = testing::ConnectDBF(plan.Folder, kOptions);
      if (learn) {
        known = ScanRows(*connection, plan.Index);
        learn = false;
      }
    } catch (const std::exception&) {
      connection.reset();  // another writer holds the table for longer than an open waits
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    // Between 20 and 40 rows of its own: appends below, deletes above, updates and lookups always.
    const int choice = static_cast<int>(random() % 10);
    const bool append = known.size() < 20 || (choice < 2 && known.size() < 40);
    const bool remove = !append && (known.size() > 40 || choice < 4);
    const bool lookup = !append && !remove && choice < 6;
    auto at = known.begin();
    if (!known.empty()) std::advance(at, static_cast<long>(random() % known.size()));
    const int id = append ? (known.empty() ? plan.Index : known.rbegin()->first) + kWriters : at->first;
    const std::string name = tag + "n" + std::to_string(++serial);
    std::string sql;
    if (append)
      sql = "INSERT INTO t VALUES (" + std::to_string(id) + ", '" + name + "', '" + NoteText(random, name) + "')";
    else if (remove)
      sql = "DELETE FROM t WHERE ID = " + std::to_string(id);
    else if (lookup)
      sql = "SELECT trim(NAME) FROM t WHERE ID = " + std::to_string(id);
    else
      sql = "UPDATE t SET NAME = '" + name + "', NOTE = '" + NoteText(random, name) + "' WHERE ID = " + std::to_string(id);
    burst = Burst();
    if (plan.Faulty && random() % 100 < 60) {
      static constexpr int kLengths[] = {1, 2, 2, 3, 5, 20};
      burst.Start = 1 + static_cast<int>(random() % 8);
      burst.Length = kLengths[random() % std::size(kLengths)];
      burst.Style = static_cast<FaultStyle>(random() % 5);
      static constexpr FaultFiles kFiles[] = {FaultFiles::All, FaultFiles::Table, FaultFiles::Table,
                                              FaultFiles::Index, FaultFiles::Index, FaultFiles::Memo};
      burst.Files = kFiles[random() % std::size(kFiles)];
    }
    operations = 0;
    ++statements;
    try {
      if (burst.Start > 0) platform::SetFileOperationHook(BurstHook);
      if (lookup) {
        const testing::Rows rows = testing::QueryDBF(*connection, sql);
        platform::SetFileOperationHook(nullptr);
        if (rows != testing::Rows{{at->second}}) {
          miss(sql + " answered " + std::to_string(rows.size()) + " rows, not the row named " + at->second);
          learn = true;
        }
        continue;
      }
      const int32_t changed = testing::ExecDBF(*connection, sql);
      platform::SetFileOperationHook(nullptr);
      if (changed != 1) {
        miss(sql.substr(0, sql.find(", NOTE")) + " returned normally and changed " + std::to_string(changed) + " rows");
        learn = true;
        continue;
      }
      if (remove)
        known.erase(at);
      else
        known[id] = name;
    } catch (const std::exception&) {
      // Refused, or failed part-way: what the table holds is read again.
      platform::SetFileOperationHook(nullptr);
      ++failures;
      learn = true;
    }
  }
  platform::SetFileOperationHook(nullptr);
  // Its rows as it knows them, from a scan where it last failed.
  for (int attempt = 0; learn && attempt < 1000; ++attempt) {
    try {
      if (!connection) connection = testing::ConnectDBF(plan.Folder, kOptions);
      known = ScanRows(*connection, plan.Index);
      learn = false;
    } catch (const std::exception&) {
      connection.reset();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  if (learn) return 3;
  connection.reset();
  std::ostringstream out;
  for (const auto& [id, name] : known) out << id << ' ' << name << '\n';
  std::ofstream(KnownFile(plan.Control, plan.Index)) << out.str();
  std::ofstream(CountFile(plan.Control, plan.Index)) << statements << ' ' << failures << '\n';
  return 0;
}

pid_t StartWriter(const WriterPlan& plan) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    int code = 2;
    try {
      code = RunWriter(plan);
    } catch (...) {
      code = 4;
    }
    ::_exit(code);
  }
  return pid;
}

std::string FileText(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(SharedWritersStress, DBaseIVTagsFindEveryRowThroughKillsAndFaults) {
  if (!StressRuns()) GTEST_SKIP() << "a long test: it runs where ZBX_LONG_VECTORS=all";
  // On the memory file system where there is one: the writers' statements cost little more than
  // their file operations there.
  TempFolder folder("/dev/shm"), control("/dev/shm");
  {
    auto setup = testing::ConnectDBF(folder.Path(), kOptions);
    testing::ExecDBF(*setup, "CREATE TABLE t (ID NUMERIC(8), NAME CHAR(24), NOTE MEMO)");
    testing::ExecDBF(*setup, "CREATE INDEX id ON t (ID)");
    testing::ExecDBF(*setup, "CREATE INDEX name ON t (NAME)");
    for (int id = 0; id < 30 * kWriters; ++id)
      testing::ExecDBF(*setup, "INSERT INTO t VALUES (" + std::to_string(id) + ", 'f" + std::to_string(id) + "', 'memo " + std::to_string(id) + "')");
  }
  const uint64_t seed = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  std::mt19937_64 random(seed);
  std::vector<WriterPlan> plans(kWriters);
  std::vector<pid_t> pids(kWriters);
  for (int w = 0; w < kWriters; ++w) {
    plans[w] = {w, w >= kWriters - kFaultyWriters, random(), folder.Path(), control.Path()};
    pids[w] = StartWriter(plans[w]);
    ASSERT_GT(pids[w], 0);
  }
  int kills = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(StressSeconds());
  while (std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200 + random() % 601));
    const int victim = static_cast<int>(random() % kWriters);
    ::kill(pids[victim], SIGKILL);
    int status = 0;
    ::waitpid(pids[victim], &status, 0);
    if (WIFEXITED(status)) ADD_FAILURE() << "writer " << victim << " ended by itself with " << WEXITSTATUS(status);
    ++kills;
    plans[victim].Seed = random();
    pids[victim] = StartWriter(plans[victim]);
    ASSERT_GT(pids[victim], 0);
  }
  std::ofstream(StopFile(control.Path())) << "stop\n";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int w = 0; w < kWriters; ++w) {
    int status = 0;
    while (::waitpid(pids[w], &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pids[w], SIGKILL);
        ::waitpid(pids[w], &status, 0);
        ADD_FAILURE() << "writer " << w << " did not stop";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer " << w << " ended with status " << status;
  }

  std::string misses, counts;
  for (int w = 0; w < kWriters; ++w) {
    misses += FileText(MissFile(control.Path(), w));
    std::istringstream in(FileText(CountFile(control.Path(), w)));
    int statements = 0, failures = 0;
    in >> statements >> failures;
    counts += " " + std::to_string(statements) + "/" + std::to_string(failures);
  }
  const auto missed = std::count(misses.begin(), misses.end(), '\n');
  EXPECT_EQ(missed, 0) << "seed " << seed << "; the first:\n" << misses.substr(0, 1500);
  std::cout << "[ stress   ] " << kills << " kills, " << missed
            << " misses; statements/failures of each writer's last run:" << counts << std::endl;

  // A writer's statement first: tags an unfinished mark left are rebuilt. Then every row a scan finds
  // is found through both tags, and each writer's rows are as it knew them.
  auto connection = testing::ConnectDBF(folder.Path(), kOptions);
  testing::ExecDBF(*connection, "INSERT INTO t VALUES (99999999, 'last', NULL)");
  const testing::Rows rows = testing::QueryDBF(*connection, "SELECT ID, trim(NAME) FROM t WHERE ID < 99999999");
  std::vector<Known> scanned(kWriters);
  for (const std::vector<std::string>& row : rows) scanned[std::stoi(row[0]) % kWriters][std::stoi(row[0])] = row[1];
  int unfound = 0;
  for (const std::vector<std::string>& row : rows) {
    const testing::Rows byId = testing::QueryDBF(*connection, "SELECT trim(NAME) FROM t WHERE ID = " + row[0]);
    const testing::Rows byName = testing::QueryDBF(*connection, "SELECT ID FROM t WHERE NAME = '" + row[1] + "'");
    if (byId != testing::Rows{{row[1]}} || byName != testing::Rows{{row[0]}}) ++unfound;
  }
  EXPECT_EQ(unfound, 0) << "of " << rows.size() << " rows, seed " << seed;
  for (int w = 0; w < kWriters; ++w) {
    Known last;
    std::istringstream in(FileText(KnownFile(control.Path(), w)));
    int id;
    std::string name;
    while (in >> id >> name) last[id] = name;
    EXPECT_EQ(scanned[w], last) << "writer " << w << ", seed " << seed;
  }
}

}  // namespace
}  // namespace zbx
