// Connections of one file in a shared cache, on several threads at once, while a keyed database is
// open elsewhere in the process: SQLite holds the shared cache's mutex while a statement runs (and
// while a file control reaches the page codec), and the codec's work happens inside. Sorts that
// spill to temporary files (which the codec encrypts from the first key on), connects and ATTACHes
// that share the pager, and key pragmas refused on it go side by side: none may wait for another
// for good. The test also runs under ThreadSanitizer, which reports the two orders of a pair of
// locks even when the threads never meet in them.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lite_test_support.h"
#include "sqlengine/lite_codec_vfs.h"
#include "temp_folder.h"

namespace zbx {
namespace {

using testing::OpenCodecConnection;
using testing::QueryText;

// The rows of a query stepped to its end on the handle, or -1 (with SQLite's message) when it fails.
int64_t StepAll(sqlite3* db, const std::string& sql, std::string& error) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    error = sqlite3_errmsg(db);
    return -1;
  }
  int64_t rows = 0;
  int rc;
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) ++rows;
  if (rc != SQLITE_DONE) error = sqlite3_errmsg(db);
  sqlite3_finalize(statement);
  return rc == SQLITE_DONE ? rows : -1;
}

// Runs the bodies on threads of their own and waits for them all. A watchdog, not a timing: when
// they have not all ended long after they should have, the threads wait for each other for good
// (joining them would hang the run), and the program ends saying so.
void RunSideBySide(const std::vector<std::function<void()>>& bodies, const char* what) {
  std::mutex lock;
  std::condition_variable ended;
  size_t done = 0;
  std::vector<std::thread> threads;
  for (const auto& body : bodies) {
    threads.emplace_back([&, body] {
      body();
      std::lock_guard<std::mutex> guard(lock);
      ++done;
      ended.notify_all();
    });
  }
  {
    std::unique_lock<std::mutex> guard(lock);
    if (!ended.wait_for(guard, std::chrono::minutes(4), [&] { return done == bodies.size(); })) {
      std::fprintf(stderr, "%s: %zu of %zu threads still wait after four minutes: they deadlocked\n", what,
                   bodies.size() - done, bodies.size());
      std::fflush(stderr);
      std::abort();
    }
  }
  for (std::thread& thread : threads) thread.join();
}

// What the threads saw that they should not have; read once they have ended.
class Findings {
public:
  void Add(const std::string& finding) {
    std::lock_guard<std::mutex> guard(lock_);
    findings_.push_back(finding);
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> guard(lock_);
    return std::move(findings_);
  }

private:
  std::mutex lock_;
  std::vector<std::string> findings_;
};

TEST(PageCodecThreads, SharedCacheConnectionsSortAttachAndRefuseKeysSideBySide) {
  TempFolder folder;
  const std::string keyedPath = folder / "keyed.db";
  const std::string path = folder / "shared.db";
  // A keyed database of the process: from now on every temporary file write is encrypted.
  auto keyed = OpenCodecConnection(keyedPath, false, "k1");
  keyed->ExecuteSQL("CREATE TABLE k(x)");
  // Rows enough for a sort past SQLite's least working memory (250 pages), which then spills.
  constexpr int kRows = 8000;
  {
    auto writer = OpenCodecConnection(path, false);
    writer->ExecuteSQL("CREATE TABLE t(id INTEGER PRIMARY KEY, txt TEXT)");
    writer->ExecuteSQL("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                       std::to_string(kRows) + ") INSERT INTO t SELECT i, hex(randomblob(80)) FROM n");
  }
  // Holds the shared pager for the whole test, so that every open below shares it.
  auto holder = OpenCodecConnection(path, true);
  ASSERT_EQ(QueryText(*holder, "SELECT count(*) FROM t"), std::to_string(kRows));

  constexpr int kRounds = 8;
  Findings findings;
  const auto sorter = [&] {
    try {
      auto connection = OpenCodecConnection(path, true);
      connection->ExecuteSQL("PRAGMA cache_size = 1");
      for (int i = 0; i < kRounds; ++i) {
        std::string error;
        const int64_t rows = StepAll(connection->GetDatabaseHandle(), "SELECT txt FROM t ORDER BY txt DESC", error);
        if (rows != kRows) findings.Add("sort: " + std::to_string(rows) + " rows " + error);
      }
    } catch (const Exception& e) {
      findings.Add("sort: " + e.Message());
    }
  };
  const auto connector = [&] {
    try {
      for (int i = 0; i < kRounds; ++i) {
        auto connection = OpenCodecConnection(path, true);
        const std::string count = QueryText(*connection, "SELECT count(*) FROM t");
        if (count != std::to_string(kRows)) findings.Add("connect: " + count);
      }
    } catch (const Exception& e) {
      findings.Add("connect: " + e.Message());
    }
  };
  const auto attacher = [&] {
    try {
      auto connection = OpenCodecConnection(":memory:", false);
      for (int i = 0; i < kRounds; ++i) {
        connection->ExecuteSQL("ATTACH 'file:" + path + "?cache=shared' AS s");
        std::string error;
        const int64_t rows = StepAll(connection->GetDatabaseHandle(), "SELECT txt FROM s.t ORDER BY txt", error);
        if (rows != kRows) findings.Add("attach: " + std::to_string(rows) + " rows " + error);
        connection->ExecuteSQL("DETACH s");
      }
    } catch (const Exception& e) {
      findings.Add("attach: " + e.Message());
    }
  };
  const auto pragmas = [&] {
    try {
      auto connection = OpenCodecConnection(path, true);
      sqlite3* db = connection->GetDatabaseHandle();
      for (int i = 0; i < kRounds; ++i) {
        // Refused on a file in a shared cache, on the handle as through the connection.
        for (const char* pragma : {"PRAGMA encryption=AES256", "PRAGMA rekey='k2'", "PRAGMA main.encryption=AES128"}) {
          std::string error;
          if (StepAll(db, pragma, error) >= 0 || error.find(kSharedCacheKeyText) == std::string::npos)
            findings.Add(std::string(pragma) + ": " + error);
        }
        std::string error;
        const int64_t rows = StepAll(db, "SELECT id FROM t ORDER BY txt", error);
        if (rows != kRows) findings.Add("pragmas: " + std::to_string(rows) + " rows " + error);
      }
    } catch (const Exception& e) {
      findings.Add("pragmas: " + e.Message());
    }
  };
  RunSideBySide({sorter, connector, attacher, pragmas, sorter, connector}, "PageCodecThreads");
  for (const std::string& finding : findings.Take()) ADD_FAILURE() << finding;
  // The shared file stayed plain, and the keyed one keyed.
  EXPECT_EQ(QueryText(*holder, "SELECT count(*) FROM t"), std::to_string(kRows));
  EXPECT_EQ(QueryText(*keyed, "SELECT count(*) FROM k"), "0");
}

}  // namespace
}  // namespace zbx
