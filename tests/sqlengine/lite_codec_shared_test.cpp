// Encrypted files and shared caches: SQLite shares the pager of a file opened for a shared cache
// with every other such open of the process, which then reads and writes it without a key of its
// own. No key reaches a file whose pager SQLite shares, on any road that gives one; a shared file
// outlives the connection that attached it. The tests of the suite PageCodecShared also run under
// memcheck (the ctest test sqlengine_codec_memcheck): SQLite, which the sanitizers do not
// instrument, reads what the codec hands it.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>

#include "lite_test_support.h"
#include "sqlengine/lite_codec_keys.h"
#include "sqlengine/lite_codec_vfs.h"
#include "temp_folder.h"

namespace zbx {
namespace {

using testing::OpenCodecConnection;
using testing::QueryText;

constexpr const char* kMarker = "secret-row-";
using Connections = std::vector<std::unique_ptr<TSQLiteConnection>>;
constexpr int kRows = 20;

// "done", or the message of what the action raised.
std::string Answer(const std::function<void()>& action) {
  try {
    action();
    return "done";
  } catch (const Exception& e) {
    return e.Message();
  }
}

// Statements run on the connection's handle as other code runs them: "done" or SQLite's message.
std::string OnHandle(sqlite3* db, const std::string& sql) {
  return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK ? "done" : sqlite3_errmsg(db);
}

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A plain database of kRows rows whose texts start with kMarker.
void WritePlainFile(const std::string& path) {
  auto connection = OpenCodecConnection(path);
  connection->ExecuteSQL("CREATE TABLE t(id INTEGER PRIMARY KEY, txt TEXT)");
  connection->ExecuteSQL("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                         std::to_string(kRows) + ") INSERT INTO t SELECT i, '" + kMarker + "' || i FROM n");
}

// A handle of other code (Python's sqlite3 module among them) that opens the file for a shared
// cache through the page codec's layer, without a key.
class SharedOpen {
public:
  explicit SharedOpen(const std::string& path, const std::string& query = "cache=shared") {
    sqlite3_open_v2(("file:" + path + "?" + query).c_str(), &db_,
                    SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_SHAREDCACHE, kCodecVfsName);
  }
  ~SharedOpen() { sqlite3_close_v2(db_); }
  SharedOpen(const SharedOpen&) = delete;
  SharedOpen& operator=(const SharedOpen&) = delete;
  sqlite3* Handle() const { return db_; }
  // The count of marked rows it reads, or the error.
  std::string Rows(const std::string& table = "t") {
    std::string answer;
    char* error = nullptr;
    const int rc = sqlite3_exec(
        db_, ("SELECT count(*) FROM " + table + " WHERE txt LIKE '" + kMarker + "%'").c_str(),
        [](void* out, int, char** values, char**) {
          *static_cast<std::string*>(out) = values[0] != nullptr ? values[0] : "NULL";
          return 0;
        },
        &answer, &error);
    if (rc != SQLITE_OK) answer = std::string("error ") + std::to_string(rc) + ": " + (error ? error : "");
    sqlite3_free(error);
    return answer;
  }

private:
  sqlite3* db_ = nullptr;
};

// The ways a connection has a file open whose pager SQLite puts in a shared cache, and the ways it
// would give that file a key: every one is refused with kSharedCacheKeyText (an entry point answers
// its code), and the file stays as it was, in plain, for the opens that share its pager without a
// key: other code's open for a shared cache (there before the case's open, or after it) and
// another connection's ATTACH read its rows.
TEST(PageCodecShared, NoKeyReachesAFileSQLiteShares) {
  TempFolder folder;
  const std::string plain = folder / "plain.db";
  WritePlainFile(plain);
  struct Case {
    const char* name;
    // Opens the file of `path` and tries to give it a key; the answer of each try. `keep` holds
    // what stays open until the checks are done.
    std::function<std::vector<std::string>(const std::string& path, Connections& keep)> run;
  };
  const auto uri = [](const std::string& path, const std::string& query) { return "file:" + path + "?" + query; };
  const Case cases[] = {
      {"ATTACH ... KEY of a URI whose last cache is shared",
       [&](const std::string& path, auto& keep) {
         keep.push_back(OpenCodecConnection(":memory:"));
         return std::vector<std::string>{Answer([&] {
           keep.back()->ExecuteSQL("ATTACH '" + uri(path, "cache=private&cache=shared") + "' AS e KEY 'k1'");
         })};
       }},
      {"ATTACH of a URI with a key and a last cache that is shared",
       [&](const std::string& path, auto& keep) {
         keep.push_back(OpenCodecConnection(":memory:"));
         return std::vector<std::string>{Answer([&] {
           keep.back()->ExecuteSQL("ATTACH '" + uri(path, "cache=private&key=&key=k1&cache=shared") + "' AS e");
         })};
       }},
      {"PRAGMA encryption and rekey after an ATTACH whose last cache is shared",
       [&](const std::string& path, auto& keep) {
         keep.push_back(OpenCodecConnection(":memory:"));
         TSQLiteConnection& c = *keep.back();
         c.ExecuteSQL("ATTACH '" + uri(path, "cache=private&cache=shared") + "' AS e");
         return std::vector<std::string>{Answer([&] { c.ExecuteSQL("PRAGMA e.encryption=AES256"); }),
                                         Answer([&] { c.ExecuteSQL("PRAGMA e.rekey='k1'"); })};
       }},
      {"ATTACH KEY through the command of a SharedCache connection",
       [&](const std::string& path, auto& keep) {
         keep.push_back(OpenCodecConnection(":memory:", true));
         return std::vector<std::string>{
             Answer([&] { keep.back()->ExecuteSQL("ATTACH '" + path + "' AS e KEY 'k1'"); })};
       }},
      {"ATTACH on the handle of a SharedCache connection, keyed through ExecuteSQL",
       [&](const std::string& path, auto& keep) {
         keep.push_back(OpenCodecConnection(":memory:", true));
         TSQLiteConnection& c = *keep.back();
         EXPECT_EQ(OnHandle(c.GetDatabaseHandle(), "ATTACH '" + path + "' AS e"), "done");
         return std::vector<std::string>{Answer([&] { c.ExecuteSQL("PRAGMA e.encryption=AES256"); }),
                                         Answer([&] { c.ExecuteSQL("PRAGMA e.rekey='k1'"); })};
       }},
      {"ATTACH on the handle of a SharedCache connection, keyed on the handle and by the entry points",
       [&](const std::string& path, auto& keep) {
         keep.push_back(OpenCodecConnection(":memory:", true));
         sqlite3* db = keep.back()->GetDatabaseHandle();
         EXPECT_EQ(OnHandle(db, "ATTACH '" + path + "' AS e"), "done");
         return std::vector<std::string>{OnHandle(db, "PRAGMA e.encryption=AES256"),
                                         OnHandle(db, "PRAGMA e.rekey='k1'"),
                                         "code " + std::to_string(LiteCodecRekey(db, "e", "k1", 2))};
       }},
      {"the main database of a URI whose last cache is shared",
       [&](const std::string& path, auto& keep) {
         std::vector<std::string> answers = {
             Answer([&] { OpenCodecConnection(uri(path, "cache=private&cache=shared"), false, "k1"); }),
             Answer([&] { OpenCodecConnection(uri(path, "cache=private&key=k1&cache=shared")); })};
         keep.push_back(OpenCodecConnection(uri(path, "cache=private&cache=shared")));
         answers.push_back(Answer([&] { keep.back()->ExecuteSQL("PRAGMA encryption=AES256"); }));
         answers.push_back(Answer([&] { keep.back()->ExecuteSQL("PRAGMA rekey='k1'"); }));
         return answers;
       }},
      {"other code's handle of a URI whose last cache is shared",
       [&](const std::string& path, auto&) {
         SharedOpen raw(path, "cache=private&cache=shared");
         return std::vector<std::string>{OnHandle(raw.Handle(), "PRAGMA encryption=AES256"),
                                         OnHandle(raw.Handle(), "PRAGMA rekey='k1'")};
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    // The pager is made by the case's open, or by other code's open for a shared cache before it.
    for (const bool otherFirst : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (otherFirst ? ", other code's open first" : ""));
      const std::string path = folder / ("k" + std::to_string(++n) + ".db");
      std::filesystem::copy_file(plain, path);
      std::optional<SharedOpen> before;
      if (otherFirst) before.emplace(path);
      std::vector<std::unique_ptr<TSQLiteConnection>> keep;
      const std::vector<std::string> answers = c.run(path, keep);
      for (size_t i = 0; i < answers.size(); ++i) {
        if (answers[i].starts_with("code ")) {
          EXPECT_NE(answers[i], "code 0") << "try " << i;
        } else {
          EXPECT_NE(answers[i].find(kSharedCacheKeyText), std::string::npos) << "try " << i << ": " << answers[i];
        }
      }
      // Nothing was written under a key: the file is plain, and the opens without one read it.
      EXPECT_NE(FileBytes(path).find(kMarker), std::string::npos);
      SharedOpen after(path);
      EXPECT_EQ(after.Rows(), std::to_string(kRows));
      if (before) {
        EXPECT_EQ(before->Rows(), std::to_string(kRows));
      }
      auto other = OpenCodecConnection(":memory:");
      EXPECT_EQ(OnHandle(other->GetDatabaseHandle(), "ATTACH '" + uri(path, "cache=shared") + "' AS q"), "done");
      EXPECT_EQ(QueryText(*other, "SELECT count(*) FROM q.t"), std::to_string(kRows));
    }
  }
}

// Turns SQLite's process-wide shared cache on while it lives (every handle opened without a cache
// flag shares its pagers), and off again.
class GlobalSharedCache {
public:
  GlobalSharedCache() { sqlite3_enable_shared_cache(1); }
  ~GlobalSharedCache() { sqlite3_enable_shared_cache(0); }
  GlobalSharedCache(const GlobalSharedCache&) = delete;
  GlobalSharedCache& operator=(const GlobalSharedCache&) = delete;
};

// A handle of other code whose flags alone put its pager in a shared cache (SQLITE_OPEN_SHAREDCACHE,
// or sqlite3_enable_shared_cache): its file takes no key, on any road, as one whose URI names the
// shared cache. Keyed anyway, another handle sharing the pager would read its pages without the key
// from the cache while the keying handle held a read transaction.
TEST(PageCodecShared, AFileSharedByAHandlesFlagsAloneTakesNoKey) {
  for (const bool global : {false, true}) {
    SCOPED_TRACE(global ? "sqlite3_enable_shared_cache" : "SQLITE_OPEN_SHAREDCACHE");
    TempFolder folder;
    const std::string path = folder / "s.db";
    std::optional<GlobalSharedCache> shared;
    if (global) shared.emplace();
    sqlite3* keyed = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &keyed,
                              SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | (global ? 0 : SQLITE_OPEN_SHAREDCACHE),
                              kCodecVfsName),
              SQLITE_OK);
    EXPECT_NE(OnHandle(keyed, "PRAGMA encryption=AES256").find(kSharedCacheKeyText), std::string::npos);
    EXPECT_NE(OnHandle(keyed, "PRAGMA key='k1'"), "done");
    EXPECT_NE(LiteCodecKey(keyed, nullptr, "k1", 2), SQLITE_OK);
    EXPECT_EQ(OnHandle(keyed, "CREATE TABLE t(txt); INSERT INTO t VALUES ('" + std::string(kMarker) + "1')"), "done");
    {
      // The keying handle in the middle of a read; another handle shares the pager.
      sqlite3_stmt* reading = nullptr;
      ASSERT_EQ(sqlite3_prepare_v2(keyed, "SELECT txt FROM t", -1, &reading, nullptr), SQLITE_OK);
      EXPECT_EQ(sqlite3_step(reading), SQLITE_ROW);
      SharedOpen joined(path);
      EXPECT_EQ(joined.Rows(), "1");
      sqlite3_finalize(reading);
    }
    sqlite3_close_v2(keyed);
    // Nothing claims a key the file does not have: it is plain, and opens without a key.
    EXPECT_NE(FileBytes(path).find(kMarker), std::string::npos);
    auto connection = OpenCodecConnection(path);
    EXPECT_EQ(QueryText(*connection, "SELECT count(*) FROM t"), "1");
  }
  // A private handle of other code keys its file as before.
  TempFolder folder;
  const std::string path = folder / "p.db";
  sqlite3* own = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &own, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, kCodecVfsName), SQLITE_OK);
  EXPECT_EQ(OnHandle(own, "PRAGMA encryption=AES256; PRAGMA key='k1'; CREATE TABLE t(txt); INSERT INTO t VALUES ('" +
                              std::string(kMarker) + "1')"),
            "done");
  sqlite3_close_v2(own);
  EXPECT_EQ(FileBytes(path).find(kMarker), std::string::npos);
  EXPECT_EQ(QueryText(*OpenCodecConnection(path, false, "k1"), "SELECT count(*) FROM t"), "1");
}

// An open or ATTACH that names a key in its URI and would share the pager another handle opened for a
// shared cache (which opens no file) is refused on the roads that take no key, other code's opens
// through the layer and the ATTACH on a connection's handle, as their opens of a file are: the key
// would be dropped and the rows written in plain.
TEST(PageCodecShared, AUriKeyThatWouldShareAPagerIsRefused) {
  TempFolder folder;
  const std::string path = folder / "s.db";
  WritePlainFile(path);
  SharedOpen holder(path);
  ASSERT_EQ(holder.Rows(), std::to_string(kRows));
  auto connection = OpenCodecConnection(":memory:");
  for (const char* query : {"cache=shared&key=k1", "cache=shared&hexkey=6b31", "textkey=k1&cache=shared",
                            "cache=shared&key=&hexkey=zz"}) {
    SCOPED_TRACE(query);
    const std::string uri = "file:" + path + "?" + query;
    sqlite3* db = nullptr;
    EXPECT_NE(sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_SHAREDCACHE,
                              kCodecVfsName),
              SQLITE_OK);
    sqlite3_close_v2(db);
    EXPECT_NE(OnHandle(connection->GetDatabaseHandle(), "ATTACH '" + uri + "' AS e"), "done");
    EXPECT_EQ(QueryText(*connection, "SELECT count(*) FROM pragma_database_list WHERE name = 'e'"), "0");
  }
  EXPECT_EQ(holder.Rows(), std::to_string(kRows));
  EXPECT_NE(FileBytes(path).find(kMarker), std::string::npos);
}

// A file SQLite shares outlives the connection whose ATTACH opened it: the key pragmas of the
// connection that shares it then are refused without reaching the connection gone (memcheck saw
// reads of its freed block), and the file stays readable and writable in plain.
TEST(PageCodecShared, AFileOutlivesTheConnectionThatAttachedIt) {
  TempFolder folder;
  const std::string path = folder / "s.db";
  WritePlainFile(path);
  auto first = OpenCodecConnection(":memory:");
  auto second = OpenCodecConnection(":memory:");
  first->ExecuteSQL("ATTACH 'file:" + path + "?cache=private&cache=shared' AS p");
  second->ExecuteSQL("ATTACH 'file:" + path + "?cache=shared' AS q");
  first.reset();
  for (const char* pragma : {"PRAGMA q.encryption=AES256", "PRAGMA q.rekey='k'", "PRAGMA q.hexrekey='6b'"}) {
    EXPECT_NE(Answer([&] { second->ExecuteSQL(pragma); }).find(kSharedCacheKeyText), std::string::npos) << pragma;
    EXPECT_NE(OnHandle(second->GetDatabaseHandle(), pragma).find(kSharedCacheKeyText), std::string::npos) << pragma;
  }
  EXPECT_NE(LiteCodecRekey(second->GetDatabaseHandle(), "q", "k", 1), SQLITE_OK);
  second->ExecuteSQL("INSERT INTO q.t(txt) VALUES ('" + std::string(kMarker) + "new')");
  EXPECT_EQ(QueryText(*second, "SELECT count(*) FROM q.t"), std::to_string(kRows + 1));
  second.reset();
  EXPECT_NE(FileBytes(path).find(std::string(kMarker) + "new"), std::string::npos);
}

}  // namespace
}  // namespace zbx
