// The ATTACH guard's reading of "file:" URIs against SQLite's own: the VFS a URI names and the
// parameters SQLite hands a VFS, over spellings with escapes, "%00", empty names and '#'; the page
// codec's reading of repeated parameters against what SQLite does with the file.
#include "sqlengine/lite_uri.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <random>

#include "sqlengine/lite_authorizer.h"
#include "sqlengine/lite_codec.h"
#include "temp_folder.h"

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

// A VFS over "unix" that opens files as "unix" does, keeping the page codec's reading of the name
// of the first database file it opens.
class ReadingVfs {
public:
  static constexpr const char* kName = "zbx-uri-reading";
  struct Reading {
    bool Opened = false;
    std::optional<bool> SharedCache;
    TLiteUriKey Key;
  };

  ReadingVfs() {
    vfs_ = *sqlite3_vfs_find("unix");
    vfs_.zName = kName;
    vfs_.pNext = nullptr;
    vfs_.xOpen = [](sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out) {
      if ((flags & SQLITE_OPEN_MAIN_DB) != 0 && !Last().Opened)
        Last() = {true, LiteUriSharedCache(name), LiteUriKey(name)};
      sqlite3_vfs* base = sqlite3_vfs_find("unix");
      return base->xOpen(base, name, file, flags, out);
    };
    EXPECT_EQ(sqlite3_vfs_register(&vfs_, 0), SQLITE_OK);
  }
  ~ReadingVfs() { sqlite3_vfs_unregister(&vfs_); }
  static Reading& Last() {
    static Reading reading;
    return reading;
  }

private:
  sqlite3_vfs vfs_{};
};

sqlite3_file* FileOf(sqlite3* db) {
  sqlite3_file* file = nullptr;
  sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file);
  return file;
}

// The key the page codec takes from parameters as SQLite reads them: the last "hexkey" (any), else
// the last "key", else the last "textkey", those two when not empty.
TLiteUriKey ExpectedKey(const Parameters& parameters) {
  std::map<std::string, std::string> last;
  for (const auto& [name, value] : parameters) last[name] = value;
  TLiteUriKey key;
  if (const auto hex = last.find("hexkey"); hex != last.end()) {
    key.Named = true;
    const std::optional<std::string> bytes = LiteHexKeyText(hex->second);
    key.Malformed = !bytes || bytes->empty();
    if (!key.Malformed) key.Key = *bytes;
    return key;
  }
  for (const char* name : {"key", "textkey"}) {
    if (const auto text = last.find(name); text != last.end() && !text->second.empty()) {
      key.Named = true;
      key.Key = text->second;
      return key;
    }
  }
  return key;
}

// Generated URIs of database files with their "cache" and key parameters repeated and spelled
// with escapes and "%00", opened by connections of either cache mode: the page codec's reading of
// the name SQLite hands the VFS says "shared" exactly where SQLite puts the file in a shared cache
// (a second open for a shared cache gets the same file), and takes the key parameters as SQLite
// reads repeated parameters, the last counting.
TEST(LiteUri, RepeatedParametersReadAsSQLiteActsOnThem) {
  const ReadingVfs vfs;
  TempFolder folder;
  const std::string path = folder / "x.db";
  const std::vector<std::string> pieces = {
      "cache=shared", "cache=private", "c%61che=shared", "cache=%73hared", "cache%00x=private", "cache=privat%65",
      "cache%00=shared", "key=", "key=k1", "k%65y=k2", "key=k3%00x", "hexkey=6b", "hexkey=", "hexkey=zz",
      "textkey=t", "textkey=", "x=1", "&", "cache=shared#&cache=private"};
  std::mt19937 random(142);
  int shared = 0, notShared = 0, keyed = 0;
  for (int n = 0; n < 3000; ++n) {
    std::string query;
    for (int k = 1 + static_cast<int>(random() % 5); k > 0; --k)
      query += (query.empty() ? "" : "&") + pieces[random() % pieces.size()];
    const std::string uri = "file:" + path + "?" + query;
    const int mode = random() % 2 == 0 ? SQLITE_OPEN_SHAREDCACHE : SQLITE_OPEN_PRIVATECACHE;
    SCOPED_TRACE(uri + (mode == SQLITE_OPEN_SHAREDCACHE ? " (shared cache)" : " (private cache)"));
    ReadingVfs::Last() = ReadingVfs::Reading();
    sqlite3 *db = nullptr, *probe = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | mode;
    const int rc = sqlite3_open_v2(uri.c_str(), &db, flags, ReadingVfs::kName);
    const ReadingVfs::Reading reading = ReadingVfs::Last();
    if (rc == SQLITE_OK) {
      ASSERT_TRUE(reading.Opened);
      ASSERT_EQ(
          sqlite3_open_v2(path.c_str(), &probe, SQLITE_OPEN_READWRITE | SQLITE_OPEN_SHAREDCACHE, ReadingVfs::kName),
          SQLITE_OK);
      const bool sqliteShares = FileOf(db) == FileOf(probe);
      EXPECT_EQ(reading.SharedCache.value_or(mode == SQLITE_OPEN_SHAREDCACHE), sqliteShares);
      ++(sqliteShares ? shared : notShared);
      const TLiteUriKey expected = ExpectedKey(LiteUriParameters(uri));
      EXPECT_EQ(reading.Key.Named, expected.Named);
      EXPECT_EQ(reading.Key.Malformed, expected.Malformed);
      EXPECT_EQ(reading.Key.Key, expected.Key);
      keyed += expected.Named ? 1 : 0;
    }
    sqlite3_close(probe);
    sqlite3_close(db);
  }
  EXPECT_GT(shared, 600);
  EXPECT_GT(notShared, 600);
  EXPECT_GT(keyed, 600);
}

}  // namespace
}  // namespace zbx
