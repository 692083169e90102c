// The ATTACH guard's reading of "file:" URIs against SQLite's own: the VFS a URI names and the
// parameters SQLite hands a VFS, over spellings with escapes, "%00", empty names and '#'.
#include "sqlengine/lite_uri.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <random>

#include "sqlengine/lite_authorizer.h"

namespace zbx {
namespace {

using Parameters = std::vector<std::pair<std::string, std::string>>;

// A VFS over "unix" whose open keeps the name SQLite hands it and opens nothing.
class ProbeVfs {
public:
  static constexpr const char* kName = "zbx-uri-probe";

  ProbeVfs() {
    vfs_ = *sqlite3_vfs_find("unix");
    vfs_.zName = kName;
    vfs_.pNext = nullptr;
    vfs_.xOpen = [](sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int, int*) {
      file->pMethods = nullptr;
      Opened() = Parameters();
      for (int i = 0; const char* key = sqlite3_uri_key(name, i); ++i)
        Opened().emplace_back(key, sqlite3_uri_parameter(name, key));
      Seen() = true;
      return SQLITE_CANTOPEN;
    };
    EXPECT_EQ(sqlite3_vfs_register(&vfs_, 0), SQLITE_OK);
  }
  ~ProbeVfs() { sqlite3_vfs_unregister(&vfs_); }

  // How SQLite reads the URI: the VFS it names ("no such vfs: ..."), else, when the URI names
  // none, the parameters handed to the default VFS, this one: each name with its first value.
  struct Reading {
    std::optional<std::string> Vfs;
    bool Opened = false;
    Parameters Keys;
  };
  static Reading Read(const std::string& uri) {
    Seen() = false;
    sqlite3* db = nullptr;
    sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, kName);
    Reading reading;
    const std::string message = db != nullptr ? sqlite3_errmsg(db) : "";
    sqlite3_close(db);
    constexpr std::string_view kNoSuchVfs = "no such vfs: ";
    if (message.starts_with(kNoSuchVfs)) reading.Vfs = message.substr(kNoSuchVfs.size());
    reading.Opened = Seen();
    reading.Keys = Opened();
    return reading;
  }

private:
  static Parameters& Opened() {
    static Parameters parameters;
    return parameters;
  }
  static bool& Seen() {
    static bool seen = false;
    return seen;
  }
  sqlite3_vfs vfs_{};
};

std::vector<std::string> Names(const Parameters& all) {
  std::vector<std::string> names;
  for (const auto& parameter : all) names.push_back(parameter.first);
  return names;
}

// The first value of each name, in the order of the names' first appearance.
Parameters FirstValues(const Parameters& all) {
  Parameters out;
  for (const auto& [name, value] : all) {
    bool seen = false;
    for (const auto& kept : out) seen = seen || kept.first == name;
    if (!seen) out.emplace_back(name, value);
  }
  return out;
}

TEST(LiteUri, ReadsAsSQLiteReads) {
  struct Case {
    const char* uri;
    Parameters parameters;
  };
  const Case cases[] = {
      {"file:/d/x.db?vfs%00x=unix", {{"vfs", "unix"}}},
      {"file:/d/x.db?vfs%00=unix&mode=ro", {{"vfs", "unix"}, {"mode", "ro"}}},
      {"file:/d/x.db?%00vfs=unix&mode=ro", {{"mode", "ro"}}},
      {"file:/d/x.db?vfs=un%00ix&vfs%3Dunix", {{"vfs", "un"}, {"vfs=unix", ""}}},
      {"file:/d/x.db?a=b=c&&=x&vfs=%75nix#&vfs=memdb", {{"a", "b=c"}, {"vfs", "unix"}}},
      {"file:/d/x%00junk?vfs=unix", {{"vfs", "unix"}}},
      {"file://localhost/d/x.db?vfs=unix", {{"vfs", "unix"}}},
      {"file://host/d/x.db?vfs=unix", {}},
      {"file:/d/x.db%3Fvfs=unix", {}},
      {"/d/x.db?vfs=unix", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LiteUriParameters(c.uri), c.parameters) << c.uri;
  }
  // The last "vfs" wins; an escaped name counts, a name in another letter case does not.
  EXPECT_EQ(LiteUriVfs("file:x?vfs=unix&vf%73=zbx-codec"), "zbx-codec");
  EXPECT_EQ(LiteUriVfs("file:x?vfs=zbx-codec&VFS=unix"), "zbx-codec");
  EXPECT_EQ(LiteUriVfs("file:x?mode=ro"), std::nullopt);
  EXPECT_EQ(LiteUriVfs(std::string("file:x?vfs=unix\0&vfs=zbx-codec", 30)), "unix");

  // The guard goes by that reading.
  for (const char* bypass : {"file:x?vfs%00x=unix", "file:x?vfs%00=unix-excl", "file:x?vfs=zbx-codec&vfs=unix",
                             "file:x?vfs=unix%00zbx-codec", "file://localhost/x?vf%73=unix"})
    EXPECT_TRUE(AttachBypassesCodec(bypass)) << bypass;
  for (const char* through : {"file:x?vfs=unix&vfs=zbx-codec", "file:x?%00vfs=unix", "file:x?vfs%3Dunix",
                              "file:x?vfs=memdb", "file:x?vfs=", "file:x#?vfs=unix", "x?vfs=unix",
                              "file://host/x?vfs=unix"})
    EXPECT_FALSE(AttachBypassesCodec(through)) << through;
}

// Generated spellings of a query, read by SQLite and by LiteUriParameters: the same VFS, and, when
// none is named, the same parameters handed to the VFS.
TEST(LiteUri, GeneratedSpellingsReadAsSQLiteReadsThem) {
  const ProbeVfs probe;
  // Pieces of names, values and separators; no value spells a VFS that exists, and no name is one
  // of the parameters SQLite checks the value of ("mode", "cache").
  const std::vector<std::string> pieces = {"vfs", "v", "fs", "VFS", "%76fs", "vf%73", "=", "=", "&", "&", "%00",
                                           "%00", "%3D", "%26", "%3d", "#", "?", "x", "%", "%0", "%2", "no",
                                           "vfs=", "=zz", "%7A%00", "%25", "a%00b"};
  std::mt19937 random(130);
  int namedVfs = 0, handedOn = 0;
  for (int n = 0; n < 10000; ++n) {
    std::string query;
    for (int k = 1 + static_cast<int>(random() % 9); k > 0; --k) query += pieces[random() % pieces.size()];
    const std::string uri = "file:/zbx-no-such-folder/x.db?" + query;
    SCOPED_TRACE(uri);
    const ProbeVfs::Reading sqlite = ProbeVfs::Read(uri);
    const Parameters ours = LiteUriParameters(uri);
    ASSERT_EQ(LiteUriVfs(uri), sqlite.Vfs);
    if (sqlite.Vfs) {
      ++namedVfs;
    } else {
      ASSERT_TRUE(sqlite.Opened);
      ASSERT_EQ(Names(ours), Names(sqlite.Keys));
      ASSERT_EQ(FirstValues(ours), FirstValues(sqlite.Keys));
      ++handedOn;
    }
  }
  // Both kinds of reading were met often.
  EXPECT_GT(namedVfs, 800);
  EXPECT_GT(handedOn, 800);
}

}  // namespace
}  // namespace zbx
