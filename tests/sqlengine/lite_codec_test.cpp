// The page codec on real files: the page format against a Python model, the key and rekey
// operations and pragmas, crashes and failures of a rekey, opens without the key after a crash,
// WAL, ATTACH ... KEY, temporary files, damaged files.
#include "sqlengine/lite_codec.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <thread>

#include "error_message.h"
#include "foundation/hex_text.h"
#include "lite_test_support.h"
#include "sqlengine/lite_codec_keys.h"
#include "sqlengine/lite_codec_vfs.h"
#include "sqlengine/lite_function.h"
#include "sqlengine/sqlite_error.h"
#include "temp_folder.h"
#include "test_paths.h"

namespace zbx {
namespace {

using testing::MakeCodecConnection;
using testing::MakeLiteCommand;
using testing::MakeLiteConnection;
using testing::QueryText;

constexpr const char* kCodecMarker = "secret-row-";

std::unique_ptr<TSQLiteConnection> Open(const std::string& path, TLiteEncryptionAlgorithm algorithm = leDefault,
                                        const std::string& key = "", uint8_t journalMode = 6) {
  auto connection = MakeCodecConnection(path, algorithm, key);
  connection->SetProp(prJournalMode, Variant::FromInteger(journalMode));
  connection->Connect("");
  return connection;
}

// A table of `rows` rows whose texts start with kCodecMarker.
void Fill(TSQLiteConnection& connection, int rows = 300) {
  connection.ExecuteSQL("CREATE TABLE t(id INTEGER PRIMARY KEY, txt TEXT)");
  connection.ExecuteSQL(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(rows) +
      ") INSERT INTO t SELECT i, printf('" + kCodecMarker + "%05d-', i) || replace(hex(zeroblob(150)), '0', 'x') FROM n");
}

// What the table holds, in one line.
std::string Fingerprint(TSQLiteConnection& connection) {
  return QueryText(connection, "SELECT count(*) || ':' || sum(id) || ':' || sum(length(txt)) || ':' || max(txt) FROM t");
}

std::string CodecFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string HexOf(std::string_view text) {
  std::string out(text.size() * 2, '\0');
  BinToHexA(reinterpret_cast<const uint8_t*>(text.data()), out.data(), static_cast<int32_t>(text.size()));
  return out;
}

// The statements with "%" replaced by the schema's name.
std::string Schema(std::string sql, const std::string& schema) {
  for (size_t at; (at = sql.find('%')) != std::string::npos;) sql.replace(at, 1, schema);
  return sql;
}

// Runs page_model.py with `args` (the interpreter of test_paths.h): its output; a failure fails the test.
std::string RunModel(const std::vector<std::string>& args) {
  std::string command = "'" + zbx::testing::PythonInterpreter() + "' '" ZBX_TEST_DIR "/page_model.py'";
  for (const std::string& arg : args) command += " '" + arg + "'";
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run " << command;
    return output;
  }
  for (int c; (c = std::fgetc(pipe)) != EOF;) output += static_cast<char>(c);
  EXPECT_EQ(pclose(pipe), 0) << command << " (it needs Python 3 with the `cryptography` package)";
  return output;
}

// Whether page 1 of the file starts a b-tree page in plain (the type of a table page at byte 100).
bool PageOneReadsPlain(const std::string& path) {
  const std::string bytes = CodecFileBytes(path);
  return bytes.size() > 100 && (bytes[100] == '\x0d' || bytes[100] == '\x05');
}

// SQLite's answers to a file that is no database to it: not a database, or malformed.
bool IsForeignFileCode(int code) { return code == SQLITE_NOTADB || code == SQLITE_CORRUPT; }

// The error code a connect with this key ends in (0: it connected and read the table).
int ConnectError(const std::string& path, TLiteEncryptionAlgorithm algorithm, const std::string& key) {
  try {
    auto connection = Open(path, algorithm, key);
    QueryText(*connection, "SELECT count(*) FROM t");
    return 0;
  } catch (const ESQLiteError& e) {
    return e.ErrorCode();
  }
}

TEST(PageCodec, KeyTexts) {
  EXPECT_EQ(LiteKeyText("abc", 2), "ab");
  EXPECT_EQ(LiteKeyText("abc\0d", -1), "abc");
  EXPECT_EQ(LiteKeyText(nullptr, 5), "");
  EXPECT_EQ(LiteHexKeyText("6B6579"), "key");
  EXPECT_EQ(LiteHexKeyText(""), "");
  EXPECT_EQ(LiteHexKeyText(std::string(100, 'a')), std::string(50, '\xaa'));  // every byte
  for (const char* malformed : {"6b657", "6b65zz79", "0x6b", "6b ", "6b\n", "\xd9\xa1"})
    EXPECT_EQ(LiteHexKeyText(malformed), std::nullopt) << malformed;
  EXPECT_EQ(LiteEncryptionAlgorithmOf("tripledes"), leTripleDES);
  EXPECT_EQ(LiteEncryptionAlgorithmOf("CAST128"), leCast128);
  EXPECT_EQ(LiteEncryptionAlgorithmOf("AES 256"), leDefault);
  EXPECT_EQ(LiteEncryptionAlgorithmOf(""), leDefault);
}

TEST(PageCodec, FileLayerIsRegisteredButNeverTheDefault) {
  // Python's sqlite3 shares the library: its default VFS stays "unix".
  ASSERT_NE(sqlite3_vfs_find(kCodecVfsName), nullptr);
  EXPECT_STREQ(sqlite3_vfs_find(nullptr)->zName, "unix");
  FiniLiteCodec();
  EXPECT_EQ(sqlite3_vfs_find(kCodecVfsName), nullptr);
  EXPECT_FALSE(CodecVfsRegistered());
  InitLiteCodec();
  EXPECT_NE(sqlite3_vfs_find(kCodecVfsName), nullptr);
  EXPECT_STREQ(sqlite3_vfs_find(nullptr)->zName, "unix");
}

TEST(PageCodec, EveryAlgorithmEncryptsAllButTheHeader) {
  TempFolder folder;
  const std::string plainPath = folder / "plain.db";
  {
    auto plain = Open(plainPath);
    Fill(*plain);
  }
  const std::string plain = CodecFileBytes(plainPath);
  ASSERT_NE(plain.find(kCodecMarker), std::string::npos);
  for (TLiteEncryptionAlgorithm algorithm = leTripleDES; algorithm < leDefault; ++algorithm) {
    SCOPED_TRACE(EncryptionAlgorithmNames[algorithm]);
    const std::string path = folder / (std::string(EncryptionAlgorithmNames[algorithm]) + ".db");
    const std::string key = "Schlüssel " + std::to_string(algorithm);
    {
      // The connection issues "PRAGMA encryption=<name>", then sqlite3_key.
      auto keyed = Open(path, algorithm, key);
      Fill(*keyed);
    }
    const std::string bytes = CodecFileBytes(path);
    ASSERT_EQ(bytes.size(), plain.size());
    EXPECT_EQ(bytes.substr(0, 100), plain.substr(0, 100));  // "SQLite format 3" and the header in plain
    EXPECT_EQ(bytes.find(kCodecMarker), std::string::npos);
    // No page keeps a plain stretch: the rest of every page differs from the plain twin.
    for (size_t at = 100; at < bytes.size(); at += 4096)
      EXPECT_NE(bytes.substr(at, 64), plain.substr(at, 64)) << "page at " << at;

    // The model decrypts every page into the plain twin, which stock SQLite reads.
    const std::string decrypted = folder / "decrypted.db";
    RunModel({"decrypt", std::to_string(algorithm), HexOf(key), path, decrypted});
    EXPECT_TRUE(CodecFileBytes(decrypted) == plain);
    EXPECT_EQ(RunModel({"rows", decrypted, "SELECT count(*), max(txt) FROM t"}),
              "300|secret-row-00300-" + std::string(300, 'x') + "\n");

    auto again = Open(path, algorithm, key);
    EXPECT_EQ(Fingerprint(*again), Fingerprint(*Open(plainPath)));
    again.reset();
    EXPECT_PRED1(IsForeignFileCode, ConnectError(path, algorithm, key + "!"));
    EXPECT_PRED1(IsForeignFileCode, ConnectError(path, algorithm == leAES256 ? leAES128 : leAES256, key));
  }
}

TEST(PageCodec, PageOneEncryptedFromByteSixteenIsRead) {
  TempFolder folder;
  const std::string plainPath = folder / "plain.db", path = folder / "from16.db";
  {
    auto plain = Open(plainPath);
    Fill(*plain);
  }
  RunModel({"encrypt", std::to_string(leBlowfish), HexOf("k16"), plainPath, path, "16"});
  const std::string bytes = CodecFileBytes(path);
  ASSERT_EQ(bytes.substr(0, 16), std::string("SQLite format 3\0", 16));
  ASSERT_NE(bytes.substr(16, 84), CodecFileBytes(plainPath).substr(16, 84));
  auto connection = Open(path, leBlowfish, "k16");
  EXPECT_EQ(Fingerprint(*connection), Fingerprint(*Open(plainPath)));
  EXPECT_EQ(QueryText(*connection, "PRAGMA integrity_check"), "ok");
  // Written again, page 1 keeps its header in plain.
  connection->ExecuteSQL("UPDATE t SET txt = txt || 'y' WHERE id = 1");
  connection.reset();
  EXPECT_EQ(CodecFileBytes(path).substr(16, 8), CodecFileBytes(plainPath).substr(16, 8));
  EXPECT_EQ(QueryText(*Open(path, leBlowfish, "k16"), "SELECT substr(txt, -2) FROM t WHERE id = 1"), "xy");
}

TEST(PageCodec, KeysNeedAnAlgorithm) {
  TempFolder folder;
  struct Case {
    const char* name;
    std::vector<std::string> statements;  // run before sqlite3_key
    bool encrypted;
  };
  const Case cases[] = {
      {"no pragma", {}, false},
      {"Default", {"PRAGMA encryption=Default"}, false},
      {"unknown name", {"PRAGMA encryption=Twofish"}, false},
      {"no value", {"PRAGMA encryption"}, false},
      {"letter case", {"PRAGMA EnCrYpTiOn = 'aes256'"}, true},
      {"key pragma", {"pragma ENCRYPTION=cast128", "PRAGMA Key='k'"}, true},
      {"hexkey pragma", {"PRAGMA encryption=RC4", "PRAGMA hexkey='6b'"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder / (std::string(c.name) + ".db");
    auto connection = Open(path);
    for (const std::string& sql : c.statements) connection->ExecuteSQL(sql);
    // Without an algorithm the entry points refuse the key, as the pragma does, rather than drop it.
    sqlite3* db = connection->GetDatabaseHandle();
    const int expected = c.encrypted ? SQLITE_OK : SQLITE_ERROR;
    EXPECT_EQ(connection->API->sqlite3_key_v2(db, nullptr, "", 0), SQLITE_OK);  // no key: nothing to drop
    EXPECT_EQ(connection->API->sqlite3_key(db, "k", 1), expected);
    if (!c.encrypted) {
      EXPECT_STREQ(sqlite3_errmsg(db),
                   "The database has no encryption algorithm: name one with PRAGMA encryption before setting the key");
    }
    EXPECT_EQ(connection->API->sqlite3_key_v2(db, "main", "k", 1), expected);
    Fill(*connection, 20);
    connection.reset();
    EXPECT_EQ(CodecFileBytes(path).find(kCodecMarker) == std::string::npos, c.encrypted);
    if (!c.encrypted) {
      EXPECT_EQ(RunModel({"rows", path, "SELECT count(*) FROM t"}), "20\n");
    }
  }
  // A key in the URI without an algorithm is refused rather than dropped: nothing is created.
  const std::string uri = folder / "uri.db";
  EXPECT_EQ(MessageOf([&] { Open("file:" + uri + "?key=k&hexkey=6b"); }),
            "The key in the database URI needs an encryption algorithm: set EncryptionAlgorithm");
  EXPECT_EQ(CodecFileBytes(uri), "");
}

// A hex key that is not pairs of hex digits, and a key before an algorithm, are errors that
// change nothing.
TEST(PageCodec, KeyPragmaRefusals) {
  TempFolder folder;
  const std::string path = folder / "k.db";
  auto keyed = Open(path, leAES256, "k");
  Fill(*keyed, 20);
  const std::string expected = Fingerprint(*keyed), bytes = CodecFileBytes(path);
  const std::string malformedText = "Malformed hex key: a key is pairs of hex digits (0-9, A-F) without a prefix";
  const auto refusal = [](TSQLiteConnection& connection, const std::string& sql) {
    return MessageOf<ESQLiteError>([&] { connection.ExecuteSQL(sql); });
  };
  // "6b" is the key "k".
  for (const char* value : {"0x6b", "0X6B", "x6b", "6b7", "6", "6b zz", "6b-6b", "secret", "\u00e96b"}) {
    SCOPED_TRACE(value);
    for (const char* pragma : {"hexkey", "HexReKey"})
      EXPECT_EQ(refusal(*keyed, std::string("PRAGMA ") + pragma + "='" + value + "'"), malformedText) << pragma;
    EXPECT_EQ(Fingerprint(*keyed), expected);
    EXPECT_TRUE(CodecFileBytes(path) == bytes);
    auto fresh = Open(folder / "new.db");
    fresh->ExecuteSQL("PRAGMA encryption=AES128");
    EXPECT_EQ(refusal(*fresh, std::string("PRAGMA hexkey='") + value + "'"), malformedText);
    const void* key = nullptr;
    int length = 0;
    LiteCodecGetKey(fresh->GetDatabaseHandle(), 0, &key, &length);
    EXPECT_STREQ(static_cast<const char*>(key), "");
    EXPECT_EQ(refusal(*keyed, "ATTACH 'file:" + folder / "a.db" + "?hexkey=" + value + "' AS a"),
              "unable to open database: file:" + folder / "a.db" + "?hexkey=" + value);
    EXPECT_FALSE(std::filesystem::exists(folder / "a.db"));
  }
  // A key pragma asks for a key; the empty rekey leaves a plain file, as rekey='' does.
  EXPECT_EQ(refusal(*keyed, "PRAGMA hexkey=''"), malformedText);
  EXPECT_EQ(QueryText(*keyed, "PRAGMA hexrekey=''"), "<no row>");
  keyed.reset();
  EXPECT_EQ(RunModel({"rows", path, "SELECT count(*) FROM t"}), "20\n");

  // Without an algorithm a key would be dropped and the file written in plain.
  auto raw = Open(folder / "raw.db");
  for (const char* sql : {"PRAGMA key='k'", "PRAGMA textkey='k'", "PRAGMA hexkey='6b'", "PRAGMA main.KEY='k'"})
    EXPECT_EQ(refusal(*raw, sql),
              "The database has no encryption algorithm: name one with PRAGMA encryption before setting the key")
        << sql;
  EXPECT_EQ(QueryText(*raw, "PRAGMA key=''"), "<no row>");  // no key, as the file has none
  raw->ExecuteSQL("PRAGMA encryption=Blowfish");
  EXPECT_EQ(QueryText(*raw, "PRAGMA key='k'"), "ok");
  Fill(*raw, 5);
  raw.reset();
  EXPECT_EQ(CodecFileBytes(folder / "raw.db").find(kCodecMarker), std::string::npos);
  EXPECT_EQ(ConnectError(folder / "raw.db", leBlowfish, "k"), 0);
}

// A database opened through the layer by a bare SQLite handle, as a program using the key
// pragmas or sqlite3_key would (a connection refuses to connect to an encrypted file first).
class RawDatabase {
public:
  explicit RawDatabase(const std::string& path, int flags = 0) {
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db_,
                              SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | flags, kCodecVfsName),
              SQLITE_OK);
  }
  ~RawDatabase() { sqlite3_close_v2(db_); }
  sqlite3* Handle() const { return db_; }
  // The first column of the last row of the statements, "<no row>", or "error N: message".
  std::string Run(const std::string& sql) {
    std::string result = "<no row>";
    const int rc = sqlite3_exec(
        db_, sql.c_str(),
        [](void* out, int, char** values, char**) {
          *static_cast<std::string*>(out) = values[0] != nullptr ? values[0] : "NULL";
          return 0;
        },
        &result, nullptr);
    return rc == SQLITE_OK ? result : "error " + std::to_string(rc) + ": " + sqlite3_errmsg(db_);
  }

private:
  sqlite3* db_ = nullptr;
};

// A hex key counts every byte, as the other roads do: a 50-byte key given to the connection opens
// with "hexkey" of its 50 bytes, by pragma and by URI, and not with one that differs past byte 40.
TEST(PageCodec, HexKeysTakeEveryByte) {
  TempFolder folder;
  const std::string path = folder / "h.db";
  const std::string key = std::string(40, 'k') + "0123456789", other = std::string(40, 'k') + "9876543210";
  Fill(*Open(path, leAES256, key), 5);
  for (const auto& [hex, expected] : {std::pair{HexOf(key), "5"}, std::pair{HexOf(other), "error 26"}}) {
    RawDatabase db(path);
    const std::string answer = db.Run("PRAGMA encryption=AES256; PRAGMA hexkey='" + hex + "'; SELECT count(*) FROM t");
    EXPECT_EQ(answer.substr(0, std::string(expected).size()), expected);
    EXPECT_EQ(ConnectError("file:" + path + "?hexkey=" + hex, leAES256, "") == 0, hex == HexOf(key));
  }
}

// Keys of binary bytes: each byte counts, on every road a key comes in by. A file keyed with 32
// bytes of 0xFF opens with them alone; the lossy UTF-8 decoding made keys of bytes at or above
// 0x80 that differ only in such bytes one key.
TEST(PageCodec, BinaryKeysStayDistinctOnEveryRoad) {
  TempFolder folder;
  const std::string key(32, '\xff');
  const std::string others[] = {std::string(32, '\x80'), std::string(32, '\xfe'),
                                std::string(16, '\xc0') + std::string(16, '\xff'), "\xc0\xff\xee\xc0\xff\xee"};
  // Opens the file with the key by the road, runs the statements on the table's schema ("%"
  // stands for it) and answers the last one's first value, or "error N".
  using Road = std::function<std::string(const std::string& path, const std::string& key, const std::string& sql)>;
  const struct {
    const char* name;
    Road run;
  } roads[] = {
      {"PRAGMA hexkey",
       [](const std::string& path, const std::string& key, const std::string& sql) {
         RawDatabase db(path);
         const std::string result =
             db.Run("PRAGMA encryption=AES256; PRAGMA hexkey='" + HexOf(key) + "'; " + Schema(sql, "main"));
         return result.substr(0, result.find(':'));
       }},
      {"PRAGMA key",
       [](const std::string& path, const std::string& key, const std::string& sql) {
         RawDatabase db(path);
         const std::string result =
             db.Run("PRAGMA encryption=AES256; PRAGMA key='" + key + "'; " + Schema(sql, "main"));
         return result.substr(0, result.find(':'));
       }},
      {"sqlite3_key",
       [](const std::string& path, const std::string& key, const std::string& sql) {
         RawDatabase db(path);
         db.Run("PRAGMA encryption=AES256");
         const int rc = LiteCodecKeyMain(db.Handle(), key.data(), static_cast<int>(key.size()));
         if (rc != SQLITE_OK) return "error " + std::to_string(rc);
         const std::string result = db.Run(Schema(sql, "main"));
         return result.substr(0, result.find(':'));
       }},
      {"connection key",
       [](const std::string& path, const std::string& key, const std::string& sql) {
         try {
           auto connection = Open(path, leAES256, key);
           connection->ExecuteSQL(Schema(sql.substr(0, sql.rfind(';') + 1), "main"));
           return QueryText(*connection, Schema(sql.substr(sql.rfind(';') + 1), "main"));
         } catch (const ESQLiteError& e) {
           return "error " + std::to_string(e.ErrorCode());
         }
       }},
      {"ATTACH KEY",
       [](const std::string& path, const std::string& key, const std::string& sql) {
         try {
           auto connection = MakeLiteConnection();
           connection->SetProp(prDatabase, Variant::FromAnsiString(":memory:"));
           connection->SetProp(prForceCreateDatabase, Variant::FromBoolean(true));
           connection->SetProp(prEncryptionAlgorithm, Variant::FromInteger(leAES256));
           connection->Connect("");
           connection->ExecuteSQL("ATTACH '" + path + "' AS e KEY x'" + HexOf(key) + "'");
           connection->ExecuteSQL(Schema(sql.substr(0, sql.rfind(';') + 1), "e"));
           return QueryText(*connection, Schema(sql.substr(sql.rfind(';') + 1), "e"));
         } catch (const ESQLiteError& e) {
           return "error " + std::to_string(e.ErrorCode());
         }
       }},
  };
  for (const auto& road : roads) {
    SCOPED_TRACE(road.name);
    std::string name = road.name;
    std::replace(name.begin(), name.end(), ' ', '_');
    const std::string path = folder / (name + ".db");
    EXPECT_EQ(road.run(path, key, "CREATE TABLE %.t(txt); INSERT INTO %.t VALUES ('secret-row'); SELECT 1"), "1");
    EXPECT_EQ(CodecFileBytes(path).find("secret-row"), std::string::npos);
    // The model derives the key from the same bytes and reads the file.
    const std::string decrypted = folder / "decrypted.db";
    RunModel({"decrypt", std::to_string(leAES256), HexOf(key), path, decrypted});
    EXPECT_EQ(RunModel({"rows", decrypted, "SELECT txt FROM t"}), "secret-row\n");
    const std::string before = CodecFileBytes(path);
    for (const std::string& other : others) {
      SCOPED_TRACE(HexOf(other));
      EXPECT_EQ(road.run(path, other, "; SELECT txt FROM %.t"), "error " + std::to_string(SQLITE_NOTADB));
      EXPECT_TRUE(CodecFileBytes(path) == before);
    }
    EXPECT_EQ(road.run(path, key, "; SELECT txt FROM %.t"), "secret-row");
  }
}

// A key given to a file that holds pages must be its own: a key pragma or sqlite3_key with another
// key (or none) is refused, whether the connection read the file before or not, and only a rekey
// changes the key. Once accepted, SQLite would write the pages a statement changes under the new
// key and keep the others under the old one (or plain).
TEST(PageCodec, AKeyIsRefusedOnAFileItDoesNotOpen) {
  TempFolder folder;
  const std::string path = folder / "k.db";
  {
    auto connection = Open(path, leAES256, "K");
    Fill(*connection, 2000);
  }
  const std::string notTheKey =
      "file is not a database: the key does not open it (PRAGMA rekey adds or changes the key of a database)";
  const auto refusal = [](TSQLiteConnection& connection, const std::string& sql) {
    try {
      connection.ExecuteSQL(sql);
      return std::string("accepted");
    } catch (const ESQLiteError& e) {
      return std::to_string(e.ErrorCode()) + " " + e.Message();
    }
  };
  auto connection = Open(path, leAES256, "K");
  const std::string expected = Fingerprint(*connection);
  for (const char* sql : {"PRAGMA key='other'", "PRAGMA textkey='other'", "PRAGMA hexkey='6f74686572'",
                          "PRAGMA main.key='K '", "PRAGMA key=''"}) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(refusal(*connection, sql), std::to_string(SQLITE_NOTADB) + " " + notTheKey);
    connection->ExecuteSQL("INSERT INTO t SELECT id + 100000, txt FROM t WHERE id <= 3");
    connection->ExecuteSQL("DELETE FROM t WHERE id > 100000");
  }
  // Inside a transaction that holds the file's lock too.
  connection->ExecuteSQL("BEGIN");
  EXPECT_EQ(QueryText(*connection, "SELECT count(*) FROM t"), "2000");
  EXPECT_EQ(refusal(*connection, "PRAGMA key='other'"), std::to_string(SQLITE_NOTADB) + " " + notTheKey);
  connection->ExecuteSQL("UPDATE t SET txt = txt WHERE id = 1");
  connection->ExecuteSQL("COMMIT");
  // sqlite3_key leaves its refusal as the connection's error, as SQLite leaves its own.
  for (const std::string& other : {std::string("other"), std::string(), std::string("\0\xff\"'", 4)}) {
    sqlite3* db = connection->GetDatabaseHandle();
    EXPECT_EQ(connection->API->sqlite3_key(db, other.data(), static_cast<int>(other.size())), SQLITE_NOTADB);
    EXPECT_EQ(sqlite3_errcode(db), SQLITE_NOTADB);
    EXPECT_EQ(sqlite3_errmsg(db), notTheKey);
  }
  // Its own key is no change.
  EXPECT_EQ(QueryText(*connection, "PRAGMA key='K'"), "ok");
  connection->ExecuteSQL("INSERT INTO t VALUES (5000, 'after')");
  EXPECT_EQ(QueryText(*connection, "PRAGMA integrity_check"), "ok");
  connection.reset();
  auto again = Open(path, leAES256, "K");
  EXPECT_EQ(QueryText(*again, "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(QueryText(*again, "SELECT count(*) FROM t"), "2001");
  again->ExecuteSQL("DELETE FROM t WHERE id = 5000");
  EXPECT_EQ(Fingerprint(*again), expected);
  again.reset();

  {
    // The pragmas of a keyed open: the file's own key is taken, another is refused up front.
    RawDatabase pragmas(path);
    EXPECT_EQ(pragmas.Run("PRAGMA encryption=AES256"), "<no row>");
    EXPECT_EQ(pragmas.Run("PRAGMA key='k'"), "error " + std::to_string(SQLITE_NOTADB) + ": " + notTheKey);
    EXPECT_EQ(pragmas.Run("PRAGMA key='K'"), "ok");
    EXPECT_EQ(pragmas.Run("SELECT count(*) FROM t"), "2000");
  }

  // A plain file with pages takes no key but through a rekey.
  const std::string plainPath = folder / "p.db";
  auto plain = Open(plainPath);
  Fill(*plain, 2000);
  const std::string plainRows = Fingerprint(*plain);
  plain->ExecuteSQL("PRAGMA encryption=AES256");
  EXPECT_EQ(refusal(*plain, "PRAGMA key='K'"), std::to_string(SQLITE_NOTADB) + " " + notTheKey);
  plain->ExecuteSQL("INSERT INTO t SELECT id + 100000, txt FROM t WHERE id <= 3");
  plain.reset();
  EXPECT_EQ(RunModel({"rows", plainPath, "SELECT count(*) FROM t"}), "2003\n");
  plain = Open(plainPath);
  plain->ExecuteSQL("DELETE FROM t WHERE id > 100000");
  plain->ExecuteSQL("PRAGMA encryption=AES256");
  EXPECT_EQ(QueryText(*plain, "PRAGMA rekey='K'"), "ok");
  plain.reset();
  EXPECT_EQ(CodecFileBytes(plainPath).find(kCodecMarker), std::string::npos);
  EXPECT_EQ(Fingerprint(*Open(plainPath, leAES256, "K")), plainRows);

  // An empty file takes any key.
  auto fresh = Open(folder / "new.db");
  fresh->ExecuteSQL("PRAGMA encryption=AES256");
  EXPECT_EQ(QueryText(*fresh, "PRAGMA key='K'"), "ok");
}

// A key given through ATTACH or a URI is applied, with the main schema's algorithm or else the
// connection's, or refused; never dropped while the file is written in plain.
TEST(PageCodec, KeysOfAttachAndUrisAreApplied) {
  TempFolder folder;
  const std::string secret = "TOP-SECRET-TEXT";
  // A connection to a plain main database file whose algorithm is AES256.
  const auto plainMain = [&](TLiteEncryptionAlgorithm algorithm) {
    auto connection = MakeLiteConnection();
    connection->SetProp(prDatabase, Variant::FromAnsiString(folder / "main.db"));
    connection->SetProp(prForceCreateDatabase, Variant::FromBoolean(true));
    connection->SetProp(prEncryptionAlgorithm, Variant::FromInteger(algorithm));
    connection->Connect("");
    return connection;
  };
  // The file holds the secret encrypted under the key: the model reads it.
  const auto expectEncrypted = [&](const std::string& path, const std::string& key) {
    EXPECT_EQ(CodecFileBytes(path).find(secret), std::string::npos) << path;
    const std::string decrypted = folder / "decrypted.db";
    RunModel({"decrypt", std::to_string(leAES256), HexOf(key), path, decrypted});
    EXPECT_EQ(RunModel({"rows", decrypted, "SELECT txt FROM t"}), secret + "\n") << path;
  };
  {
    auto main = plainMain(leAES256);
    main->ExecuteSQL("ATTACH '" + folder / "a.db" + "' AS a KEY 'secret'");
    main->ExecuteSQL("ATTACH 'file:" + folder / "b.db" + "?key=secret' AS b");
    // A parameter given twice counts by its last value, as SQLite reads those it acts on.
    main->ExecuteSQL("ATTACH 'file:" + folder / "b2.db" + "?key=&key=secret' AS b2");
    for (const char* schema : {"a", "b", "b2"}) {
      main->ExecuteSQL(std::string("CREATE TABLE ") + schema + ".t(txt)");
      main->ExecuteSQL(std::string("INSERT INTO ") + schema + ".t VALUES ('" + secret + "')");
    }
  }
  expectEncrypted(folder / "a.db", "secret");
  expectEncrypted(folder / "b.db", "secret");
  expectEncrypted(folder / "b2.db", "secret");
  {
    // A plain main attaches the encrypted files with their keys, and only with them.
    auto main = plainMain(leAES256);
    main->ExecuteSQL("ATTACH '" + folder / "a.db" + "' AS a KEY 'secret'");
    EXPECT_EQ(QueryText(*main, "SELECT txt FROM a.t"), secret);
    try {
      main->ExecuteSQL("ATTACH '" + folder / "b.db" + "' AS b KEY 'wrong'");
      ADD_FAILURE() << "attached with a wrong key";
    } catch (const ESQLiteError& e) {
      EXPECT_EQ(e.ErrorCode(), SQLITE_NOTADB);
    }
  }
  {
    // Without an algorithm the key is refused and nothing is created.
    auto main = plainMain(leDefault);
    EXPECT_EQ(MessageOf<ESQLiteError>([&] { main->ExecuteSQL("ATTACH '" + folder / "c.db" + "' AS c KEY 'k'"); }),
              "The database has no encryption algorithm for the key: name one with the connection's "
              "EncryptionAlgorithm or PRAGMA encryption");
    EXPECT_EQ(MessageOf<ESQLiteError>(
                  [&] { main->ExecuteSQL("ATTACH 'file:" + folder / "c.db" + "?key=k' AS c"); }),
              "unable to open database: file:" + folder / "c.db" + "?key=k");
    EXPECT_FALSE(std::filesystem::exists(folder / "c.db"));
  }
  // The main database's URI key, with the connection's algorithm and no key property.
  const std::string uriPath = folder / "u.db";
  {
    auto connection = MakeLiteConnection();
    connection->SetProp(prDatabase, Variant::FromAnsiString("file:" + uriPath + "?hexkey=" + HexOf("secret")));
    connection->SetProp(prForceCreateDatabase, Variant::FromBoolean(true));
    connection->SetProp(prEncryptionAlgorithm, Variant::FromInteger(leAES256));
    connection->Connect("");
    connection->ExecuteSQL("CREATE TABLE t(txt)");
    connection->ExecuteSQL("INSERT INTO t VALUES ('" + secret + "')");
  }
  expectEncrypted(uriPath, "secret");
  EXPECT_EQ(QueryText(*Open(uriPath, leAES256, "secret"), "SELECT txt FROM t"), secret);
  // Opened through the layer by no connection, a URI key has no algorithm: the open is refused.
  sqlite3* raw = nullptr;
  const std::string rawUri = "file:" + folder / "raw.db" + "?key=secret";
  EXPECT_EQ(sqlite3_open_v2(rawUri.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI,
                            kCodecVfsName),
            SQLITE_CANTOPEN);
  sqlite3_close_v2(raw);
  EXPECT_FALSE(std::filesystem::exists(folder / "raw.db"));
}

TEST(PageCodec, OtherPragmasPassUntouched) {
  TempFolder folder;
  auto connection = Open(folder / "p.db", leAES128, "k");
  Fill(*connection, 3);
  connection->ExecuteSQL("PRAGMA user_version = 7");
  EXPECT_EQ(QueryText(*connection, "PRAGMA user_version"), "7");
  EXPECT_EQ(QueryText(*connection, "PRAGMA main.journal_mode"), "delete");
  EXPECT_EQ(QueryText(*connection, "PRAGMA table_info(t)"), "0");
  EXPECT_EQ(QueryText(*connection, "PRAGMA page_size"), "4096");
  EXPECT_EQ(QueryText(*connection, "PRAGMA no_such_pragma"), "<no row>");
  EXPECT_EQ(QueryText(*connection, "PRAGMA encryption"), "<no row>");
  EXPECT_EQ(QueryText(*connection, "PRAGMA key='k'"), "ok");
  EXPECT_EQ(QueryText(*connection, "SELECT count(*) FROM t"), "3");
  // Mapped pages would bypass the cipher: a keyed file is read, not mapped.
  connection = Open(folder / "p.db", leAES128, "k");
  connection->ExecuteSQL("PRAGMA mmap_size = 268435456");
  EXPECT_EQ(QueryText(*connection, "SELECT count(*) FROM t"), "3");
}

TEST(PageCodec, EncryptionPragmaOnAKeyedDatabaseIsRefused) {
  TempFolder folder;
  const std::string path = folder / "k.db";
  auto connection = Open(path, leAES256, "k");
  Fill(*connection, 50);
  const std::string before = CodecFileBytes(path);
  for (const char* sql : {"PRAGMA encryption=Blowfish", "PRAGMA encryption=AES256", "PRAGMA encryption=Default"}) {
    EXPECT_EQ(MessageOf<ESQLiteError>([&] { connection->ExecuteSQL(sql); }),
              "The database has an encryption key already: change it with PRAGMA rekey")
        << sql;
  }
  EXPECT_EQ(CodecFileBytes(path), before);
  connection->ExecuteSQL("CREATE TABLE u(x)");  // a write after the refusals
  connection.reset();
  EXPECT_EQ(ConnectError(path, leAES256, "k"), 0);
  EXPECT_EQ(CodecFileBytes(path).find(kCodecMarker), std::string::npos);
  EXPECT_EQ(CodecFileBytes(path).size(), before.size() + 4096);
}

TEST(PageCodec, RekeyChangesTheKey) {
  TempFolder folder;
  const std::string path = folder / "r.db";
  auto connection = Open(path, leAES192, "old");
  Fill(*connection);
  const std::string expected = Fingerprint(*connection);
  const std::string pages = QueryText(*connection, "PRAGMA page_count");
  // The pragma rewrites every page once.
  int64_t writes = 0;
  SetCodecVfsTestHook([&](TCodecVfsEvent event) {
    writes += event == TCodecVfsEvent::DatabaseWrite;
    return SQLITE_OK;
  });
  EXPECT_EQ(QueryText(*connection, "PRAGMA rekey='new'"), "ok");
  SetCodecVfsTestHook(nullptr);
  EXPECT_EQ(std::to_string(writes), pages);
  EXPECT_EQ(Fingerprint(*connection), expected);  // the connection reads on under the new key
  connection.reset();
  EXPECT_EQ(ConnectError(path, leAES192, "new"), 0);
  EXPECT_PRED1(IsForeignFileCode, ConnectError(path, leAES192, "old"));

  connection = Open(path, leAES192, "new");
  EXPECT_EQ(connection->API->sqlite3_rekey(connection->GetDatabaseHandle(), "third", 5), SQLITE_OK);
  EXPECT_EQ(QueryText(*connection, "PRAGMA HexReKey='6b6579'"), "ok");  // "key"
  EXPECT_EQ(Fingerprint(*connection), expected);
  connection.reset();
  EXPECT_EQ(ConnectError(path, leAES192, "key"), 0);
  EXPECT_PRED1(IsForeignFileCode, ConnectError(path, leAES192, "third"));

  // To the empty key: a plain file that stock SQLite reads, and no codec left.
  connection = Open(path, leAES192, "key");
  EXPECT_EQ(QueryText(*connection, "PRAGMA rekey=''"), "<no row>");
  const void* key = &key;
  int length = -1;
  LiteCodecGetKey(connection->GetDatabaseHandle(), 0, &key, &length);
  EXPECT_EQ(key, nullptr);
  connection->ExecuteSQL("INSERT INTO t VALUES (1000, 'after')");
  connection.reset();
  EXPECT_EQ(RunModel({"rows", path, "SELECT count(*), max(id) FROM t"}), "301|1000\n");

  // A plain file is encrypted by naming an algorithm and rekeying.
  connection = Open(path);
  connection->ExecuteSQL("PRAGMA encryption=TripleDES");
  EXPECT_EQ(QueryText(*connection, "PRAGMA textrekey='fresh'"), "ok");
  connection.reset();
  EXPECT_EQ(CodecFileBytes(path).find(kCodecMarker), std::string::npos);
  EXPECT_EQ(ConnectError(path, leTripleDES, "fresh"), 0);
}

TEST(PageCodec, RekeyRefusals) {
  TempFolder folder;
  const std::string plainPath = folder / "plain.db", path = folder / "k.db";
  auto plain = Open(plainPath);
  Fill(*plain, 10);
  EXPECT_EQ(MessageOf<ESQLiteError>([&] { plain->ExecuteSQL("PRAGMA rekey='x'"); }),
            "The database has no encryption algorithm: name one with PRAGMA encryption before changing the key");
  EXPECT_EQ(plain->API->sqlite3_rekey(plain->GetDatabaseHandle(), "x", 1), SQLITE_ERROR);
  plain.reset();
  EXPECT_EQ(RunModel({"rows", plainPath, "SELECT count(*) FROM t"}), "10\n");

  {
    auto keyed = Open(path, leAES256, "k");
    Fill(*keyed, 10);
  }
  const std::string before = CodecFileBytes(path);
  auto readOnly = MakeLiteConnection();
  readOnly->SetProp(prDatabase, Variant::FromAnsiString(path));
  readOnly->SetProp(prOpenMode, Variant::FromInteger(2));
  readOnly->SetProp(prEncryptionAlgorithm, Variant::FromInteger(leAES256));
  readOnly->SetProp(prEncryptionKey, Variant::FromAnsiString("k"));
  readOnly->Connect("");
  try {
    readOnly->ExecuteSQL("PRAGMA rekey='x'");
    ADD_FAILURE() << "a read-only file was rekeyed";
  } catch (const ESQLiteError& e) {
    EXPECT_EQ(e.ErrorCode(), SQLITE_READONLY);
  }
  readOnly.reset();

  // A transaction of the connection holds the file: the rekey is refused as busy.
  auto connection = Open(path, leAES256, "k");
  connection->ExecuteSQL("BEGIN");
  connection->ExecuteSQL("INSERT INTO t VALUES (11, 'eleven')");
  try {
    connection->ExecuteSQL("PRAGMA rekey='x'");
    ADD_FAILURE() << "rekeyed under a transaction";
  } catch (const ESQLiteError& e) {
    EXPECT_EQ(e.ErrorCode(), SQLITE_BUSY);
  }
  connection->ExecuteSQL("ROLLBACK");
  EXPECT_EQ(CodecFileBytes(path), before);

  // Schemas: unknown names answer 1; "temp" has no file, so a key does nothing and a rekey fails.
  sqlite3* db = connection->GetDatabaseHandle();
  EXPECT_EQ(connection->API->sqlite3_key_v2(db, "nowhere", "x", 1), SQLITE_ERROR);
  EXPECT_STREQ(sqlite3_errmsg(db), "unknown database \"nowhere\"");
  EXPECT_EQ(connection->API->sqlite3_rekey_v2(db, "nowhere", "x", 1), SQLITE_ERROR);
  EXPECT_EQ(connection->API->sqlite3_key_v2(db, "temp", "x", 1), SQLITE_OK);
  EXPECT_EQ(connection->API->sqlite3_rekey_v2(db, "temp", "x", 1), SQLITE_ERROR);
  // "" names a schema attached as "", as SQLite names it, never main.
  EXPECT_EQ(connection->API->sqlite3_rekey_v2(db, "", "x", 1), SQLITE_ERROR);
  EXPECT_STREQ(sqlite3_errmsg(db), "unknown database \"\"");
  EXPECT_EQ(connection->API->sqlite3_key_v2(db, "", "x", 1), SQLITE_ERROR);
  const std::string side = folder / "side.db";
  connection->ExecuteSQL("ATTACH '" + side + "' AS \"\" KEY 's'");
  connection->ExecuteSQL("CREATE TABLE \"\".s(a)");
  connection->ExecuteSQL("INSERT INTO \"\".s VALUES (1)");
  EXPECT_EQ(connection->API->sqlite3_rekey_v2(db, "", "s2", 2), SQLITE_OK);
  EXPECT_EQ(connection->API->sqlite3_key_v2(db, "", "s2", 2), SQLITE_OK);
  connection->ExecuteSQL("DETACH \"\"");
  EXPECT_EQ(connection->API->sqlite3_rekey_v2(db, "MAIN", "x", -1), SQLITE_OK);
  connection.reset();
  EXPECT_EQ(ConnectError(path, leAES256, "x"), 0);
  EXPECT_EQ(QueryText(*Open(side, leAES256, "s2"), "SELECT count(*) FROM s"), "1");
}

// A rekey waits for another connection's read to end as long as the connection's busy time-out, as
// a write does, whichever road set the time-out; it failed "database is locked" at once.
TEST(PageCodec, RekeyWaitsForReadersAsAWriteDoes) {
  TempFolder folder;
  const std::string path = folder / "r.db";
  Fill(*Open(path, leAES256, "k0"), 10);
  const struct {
    const char* name;
    std::function<void(TSQLiteConnection&)> setTimeout;
    std::string rekey;
  } roads[] = {
      {"the property", [](TSQLiteConnection& c) { c.SetProp(prBusyTimeout, Variant::FromInteger(60000)); },
       "PRAGMA rekey='k1'"},
      {"the pragma", [](TSQLiteConnection& c) { c.ExecuteSQL("PRAGMA busy_timeout = 60000"); },
       "PRAGMA hexrekey='" + HexOf("k2") + "'"},
      {"the entry point",
       [](TSQLiteConnection& c) { c.API->sqlite3_busy_timeout(c.GetDatabaseHandle(), 60000); }, "rekey entry point"},
  };
  std::string key = "k0";
  for (const auto& road : roads) {
    SCOPED_TRACE(road.name);
    auto connection = Open(path, leAES256, key);
    road.setTimeout(*connection);
    auto reader = Open(path, leAES256, key);
    reader->ExecuteSQL("BEGIN");
    ASSERT_EQ(QueryText(*reader, "SELECT count(*) FROM t"), "10");  // holds the shared lock
    const std::string next = "k" + std::to_string(&road - roads + 1);
    std::string answer;
    std::thread rekey([&] {
      try {
        if (road.rekey == "rekey entry point") {
          const int rc = connection->API->sqlite3_rekey(connection->GetDatabaseHandle(), next.data(),
                                                        static_cast<int>(next.size()));
          answer = rc == SQLITE_OK ? "ok" : sqlite3_errstr(rc);
        } else {
          answer = QueryText(*connection, road.rekey);
        }
      } catch (const ESQLiteError& e) {
        answer = e.Message();
      }
    });
    // The read ends while the rekey waits (or, on a slow machine, before it begins: it then finds
    // no lock in its way).
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    reader->ExecuteSQL("COMMIT");
    rekey.join();
    EXPECT_EQ(answer, "ok");
    reader.reset();
    connection.reset();
    EXPECT_EQ(ConnectError(path, leAES256, next), 0);
    key = next;
  }
}

TEST(PageCodec, RekeyOfADatabaseLargerThanTheCache) {
  // The rekey's commit spills pages before it ends and reads page 1 back.
  TempFolder folder;
  const std::string path = folder / "big.db";
  auto connection = Open(path, leBlowfish, "old");
  Fill(*connection, 12000);
  const std::string expected = Fingerprint(*connection);
  ASSERT_GT(std::stoll(QueryText(*connection, "PRAGMA page_count")), 600);
  EXPECT_EQ(QueryText(*connection, "PRAGMA rekey='new'"), "ok");
  connection.reset();
  connection = Open(path, leBlowfish, "new");
  EXPECT_EQ(QueryText(*connection, "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(Fingerprint(*connection), expected);
}

// In a child process: kills the process at the `ordinal`-th event of the kind.
void KillAt(TCodecVfsEvent kind, int64_t ordinal) {
  auto seen = std::make_shared<int64_t>(0);
  SetCodecVfsTestHook([=](TCodecVfsEvent event) {
    if (event == kind && ++*seen == ordinal) ::kill(::getpid(), SIGKILL);
    return SQLITE_OK;
  });
}

// Fill's 300 rows.
const std::function<void(TSQLiteConnection&)> kFill = [](TSQLiteConnection& connection) { Fill(connection); };

// The exit status of a child that runs `writes` on `path` opened in WAL mode and is killed before
// it closes: its commits stay as frames that no checkpoint copied.
int KilledWalWriter(const std::string& path, TLiteEncryptionAlgorithm algorithm, const std::string& key,
                    const std::function<void(TSQLiteConnection&)>& writes = kFill) {
  return RunInChild([&] {
    auto writer = Open(path, algorithm, key, 4);
    writes(*writer);
    ::kill(::getpid(), SIGKILL);
    return 0;
  });
}

// What the table holds after `writes` on a new plain database at `path`.
std::string FingerprintAfter(const std::string& path, const std::function<void(TSQLiteConnection&)>& writes = kFill) {
  auto twin = Open(path);
  writes(*twin);
  return Fingerprint(*twin);
}

class PageCodecCrash : public ::testing::Test {
protected:
  void SetUp() override {
    auto connection = Open(path, leAES256, "old");
    Fill(*connection);
    expected = Fingerprint(*connection);
    pages = std::stoll(QueryText(*connection, "PRAGMA page_count"));
  }
  void TearDown() override { SetCodecVfsTestHook(nullptr); }

  // The file opens with the old key, whole.
  void ExpectOldState() {
    auto connection = Open(path, leAES256, "old");
    EXPECT_EQ(QueryText(*connection, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(Fingerprint(*connection), expected);
  }

  // A child that opened the file with the old key runs `statements` and is killed at the
  // `ordinal`-th database write of the last one, leaving its journal.
  void KillWriter(const std::vector<std::string>& statements, int64_t ordinal) {
    const int rc = RunInChild([&] {
      auto connection = Open(path, leAES256, "old");
      for (size_t i = 0; i + 1 < statements.size(); ++i) connection->ExecuteSQL(statements[i]);
      KillAt(TCodecVfsEvent::DatabaseWrite, ordinal);
      connection->ExecuteSQL(statements.back());
      return 0;
    });
    ASSERT_EQ(rc, 128 + SIGKILL);
    ASSERT_TRUE(std::filesystem::exists(journal));
  }

  // File and journal hold what they held.
  void ExpectUnchanged(const std::string& file, const std::string& hotJournal) {
    EXPECT_TRUE(CodecFileBytes(path) == file) << CodecFileBytes(path).size() << " database bytes left";
    EXPECT_TRUE(CodecFileBytes(journal) == hotJournal) << CodecFileBytes(journal).size() << " journal bytes left";
  }

  // A commit of changes to many pages.
  const std::vector<std::string> commit = {"BEGIN", "UPDATE t SET txt = upper(txt)", "DELETE FROM t WHERE id % 3 = 0",
                                           "COMMIT"};

  TempFolder folder;
  const std::string path = folder / "c.db";
  const std::string journal = path + "-journal";
  std::string expected;
  int64_t pages = 0;
};

TEST_F(PageCodecCrash, KilledRekeyLeavesTheOldKey) {
  struct Case {
    const char* name;
    TCodecVfsEvent event;
    int64_t ordinal;
  };
  const Case cases[] = {
      {"first page write", TCodecVfsEvent::DatabaseWrite, 1},
      {"middle page write", TCodecVfsEvent::DatabaseWrite, pages / 2},
      {"last page write", TCodecVfsEvent::DatabaseWrite, pages},
      {"database sync", TCodecVfsEvent::DatabaseSync, 1},
      {"journal deletion", TCodecVfsEvent::JournalDelete, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int rc = RunInChild([&] {
      auto connection = Open(path, leAES256, "old");
      KillAt(c.event, c.ordinal);
      connection->ExecuteSQL("PRAGMA rekey='new'");
      return 0;
    });
    ASSERT_EQ(rc, 128 + SIGKILL);
    ASSERT_TRUE(std::filesystem::exists(journal));
    // The new key cannot read the journal's first record and leaves the journal alone.
    EXPECT_EQ(ConnectError(path, leAES256, "new"), SQLITE_NOTADB);
    EXPECT_TRUE(std::filesystem::exists(journal));
    ExpectOldState();
    EXPECT_FALSE(std::filesystem::exists(journal));
  }
}

TEST_F(PageCodecCrash, RekeyFailingOnAnIOErrorKeepsTheOldKey) {
  auto connection = Open(path, leAES256, "old");
  int64_t writes = 0;
  SetCodecVfsTestHook([&](TCodecVfsEvent event) {
    return event == TCodecVfsEvent::DatabaseWrite && ++writes == pages / 2 ? SQLITE_IOERR_WRITE : SQLITE_OK;
  });
  try {
    connection->ExecuteSQL("PRAGMA rekey='new'");
    ADD_FAILURE() << "the rekey did not fail";
  } catch (const ESQLiteError& e) {
    EXPECT_EQ(e.ErrorCode(), SQLITE_IOERR_WRITE);
    EXPECT_EQ(e.Message(), "disk I/O error");
  }
  SetCodecVfsTestHook(nullptr);
  EXPECT_EQ(Fingerprint(*connection), expected);
  connection.reset();
  EXPECT_PRED1(IsForeignFileCode, ConnectError(path, leAES256, "new"));
  ExpectOldState();
}

TEST_F(PageCodecCrash, WriteKilledMidCommitComesBackAsBefore) {
  for (const int64_t ordinal : {int64_t{1}, pages / 2}) {
    ASSERT_NO_FATAL_FAILURE(KillWriter(commit, ordinal));
    ExpectOldState();
  }
}

// A VACUUM to another page size larger than the page cache, killed at any write (the pages it
// spills, those it encrypts again under the new size as page 1 takes it, the rest of the commit):
// the journal brings back the old pages under the old size.
TEST_F(PageCodecCrash, PageSizeChangeKilledAtAnyWriteComesBackAsBefore) {
  for (const char* size : {"1024", "8192"}) {
    SCOPED_TRACE(size);
    const std::vector<std::string> vacuum = {"PRAGMA cache_size = 4", std::string("PRAGMA page_size = ") + size,
                                             "VACUUM"};
    // The writes of the VACUUM, counted on the file, which then goes back as it was.
    const std::string before = CodecFileBytes(path);
    int64_t writes = 0;
    {
      auto connection = Open(path, leAES256, "old");
      for (size_t i = 0; i + 1 < vacuum.size(); ++i) connection->ExecuteSQL(vacuum[i]);
      SetCodecVfsTestHook([&](TCodecVfsEvent event) {
        writes += event == TCodecVfsEvent::DatabaseWrite;
        return SQLITE_OK;
      });
      connection->ExecuteSQL(vacuum.back());
      SetCodecVfsTestHook(nullptr);
    }
    WriteBytes(path, before);
    ASSERT_GT(writes, 20);
    for (int64_t ordinal = 1; ordinal <= writes; ordinal += 2) {
      SCOPED_TRACE(ordinal);
      ASSERT_NO_FATAL_FAILURE(KillWriter(vacuum, ordinal));
      ExpectOldState();
      auto connection = Open(path, leAES256, "old");
      EXPECT_EQ(QueryText(*connection, "PRAGMA page_size"), "4096");
    }
  }
}

// An open without the key finds the hot journal of a writer killed in a commit or a rekey: it
// refuses the file and leaves file and journal alone, so that the key still rolls them back.
TEST_F(PageCodecCrash, OpenWithoutTheKeyLeavesAHotJournal) {
  struct Case {
    const char* name;
    std::vector<std::string> statements;  // the writer is killed in the last one
    int64_t ordinal;                      // at this database write
    bool pageOnePlain;                    // then only the journal tells
  };
  const Case cases[] = {
      {"commit, first write", commit, 1, false},
      {"commit, middle write", commit, pages / 2, false},
      {"rekey", {"PRAGMA rekey='new'"}, pages / 2, false},
      {"rekey to plain, page 1 written", {"PRAGMA rekey=''"}, 2, true},
      {"rekey to plain, middle write", {"PRAGMA rekey=''"}, pages / 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(KillWriter(c.statements, c.ordinal));
    ASSERT_EQ(PageOneReadsPlain(path), c.pageOnePlain);
    const std::string file = CodecFileBytes(path), hotJournal = CodecFileBytes(journal);
    EXPECT_EQ(ConnectError(path, leDefault, ""), SQLITE_NOTADB);
    ExpectUnchanged(file, hotJournal);
    ExpectOldState();
    EXPECT_FALSE(std::filesystem::exists(journal));
  }
}

// Opens that cannot read the hot journal of a killed writer change nothing on disk: a wrong key
// (which truncated the file before the journal's first record was found not to check out), and
// opens without a key that take no lock ("nolock=1") or bypass the layer ("vfs=unix"), where
// SQLite would delete the journal.
TEST_F(PageCodecCrash, OpensThatCannotReadTheJournalChangeNothing) {
  ASSERT_NO_FATAL_FAILURE(KillWriter(commit, pages / 2));
  const std::string file = CodecFileBytes(path), hotJournal = CodecFileBytes(journal);
  struct Case {
    const char* name;
    std::string database;
    TLiteEncryptionAlgorithm algorithm;
    std::string key;
  };
  const Case cases[] = {
      {"wrong key", path, leAES256, "wrong"},
      {"wrong algorithm", path, leBlowfish, "old"},
      {"nolock=1, wrong key", "file:" + path + "?nolock=1", leAES256, "wrong"},
      {"nolock=1, no key", "file:" + path + "?nolock=1", leDefault, ""},
      {"vfs=unix, no key", "file:" + path + "?vfs=unix", leDefault, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ConnectError(c.database, c.algorithm, c.key), SQLITE_NOTADB);
    ExpectUnchanged(file, hotJournal);
  }
  // With the key, an open without locks rolls the journal back.
  auto connection = Open("file:" + path + "?nolock=1", leAES256, "old");
  EXPECT_EQ(Fingerprint(*connection), expected);
  connection.reset();
  EXPECT_FALSE(std::filesystem::exists(journal));
  ExpectOldState();
}

// An ATTACH without the key is such an open too, from an in-memory main database (as every DBF
// connection has) as from a file.
TEST_F(PageCodecCrash, AttachWithoutTheKeyLeavesAHotJournal) {
  ASSERT_NO_FATAL_FAILURE(KillWriter({"BEGIN", "DELETE FROM t WHERE id % 3 = 0", "COMMIT"}, pages / 2));
  const std::string file = CodecFileBytes(path), hotJournal = CodecFileBytes(journal);
  for (const std::string& main : {std::string(":memory:"), folder / "m.db"}) {
    SCOPED_TRACE(main);
    auto connection = testing::OpenLiteConnection(main);
    try {
      connection->ExecuteSQL("ATTACH '" + path + "' AS c");
      ADD_FAILURE() << "attached without its key: " << QueryText(*connection, "SELECT count(*) FROM c.t");
    } catch (const ESQLiteError& e) {
      EXPECT_EQ(e.ErrorCode(), SQLITE_NOTADB);
    }
    ExpectUnchanged(file, hotJournal);
  }
  ExpectOldState();
}

// Runs an ATTACH of `name` as schema "e" by one road: the connection's command (the name as a
// literal, as a parameter, with the file's key, inside VACUUM INTO) or statements on its handle
// (literal, parameter). Answers "attached" or the error.
using AttachRoad = std::function<std::string(TSQLiteConnection& connection, const std::string& name)>;
std::string Attempt(const std::function<void()>& attach) {
  try {
    attach();
    return "attached";
  } catch (const Exception& e) {
    return e.Message();
  }
}
std::string OnHandle(TSQLiteConnection& connection, const std::string& sql, const std::string& bound = "") {
  sqlite3* db = connection.GetDatabaseHandle();
  sqlite3_stmt* statement = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
  if (rc == SQLITE_OK && !bound.empty()) sqlite3_bind_text(statement, 1, bound.c_str(), -1, SQLITE_TRANSIENT);
  if (rc == SQLITE_OK) rc = sqlite3_step(statement);
  sqlite3_finalize(statement);
  return rc == SQLITE_DONE ? "attached" : sqlite3_errmsg(db);
}
const std::vector<std::pair<const char*, AttachRoad>> kAttachRoads = {
    {"command, literal",
     [](TSQLiteConnection& c, const std::string& name) {
       return Attempt([&] { c.ExecuteSQL("ATTACH '" + name + "' AS e"); });
     }},
    {"command, parameter",
     [](TSQLiteConnection& c, const std::string& name) {
       return Attempt([&] {
         auto command = MakeLiteCommand(c, "ATTACH :file AS e");
         command->Params.GetItem(0)->SetValue(Variant::FromAnsiString(name));
         command->Execute();
       });
     }},
    {"command, the right key",
     [](TSQLiteConnection& c, const std::string& name) {
       return Attempt([&] { c.ExecuteSQL("ATTACH '" + name + "' AS e KEY 'old'"); });
     }},
    {"command, expression and key",
     [](TSQLiteConnection& c, const std::string& name) {
       return Attempt([&] { c.ExecuteSQL("ATTACH '" + name + "' || '' AS e KEY 'old'"); });
     }},
    {"command, VACUUM INTO",
     [](TSQLiteConnection& c, const std::string& name) {
       return Attempt([&] { c.ExecuteSQL("VACUUM INTO '" + name + "'"); });
     }},
    {"handle, literal",
     [](TSQLiteConnection& c, const std::string& name) { return OnHandle(c, "ATTACH '" + name + "' AS e"); }},
    {"handle, parameter",
     [](TSQLiteConnection& c, const std::string& name) { return OnHandle(c, "ATTACH ? AS e", name); }},
};

// Queries naming another VFS as SQLite reads them: a "%00" ends a name or value there, the last
// "vfs" counts.
constexpr const char* kOtherVfsQueries[] = {
    "mode=rw&vfs=unix", "vfs=unix-excl", "mode=rw&vfs=unix-none", "vfs=unix-dotfile", "vfs=%75nix",
    "mode=rw&vfs%00x=unix", "vfs%00=unix&mode=rw", "vfs=unix%00zbx-codec", "vfs=zbx-codec&vfs=unix"};

// An ATTACH through another VFS bypasses the codec: SQLite would roll back the hot journal of a
// killed writer with garbage and delete it. It is refused on every road before SQLite opens the
// file; the file's key rolls the journal back afterwards.
TEST_F(PageCodecCrash, AttachThroughAnotherVfsChangesNothing) {
  ASSERT_NO_FATAL_FAILURE(KillWriter(commit, pages / 2));
  const std::string file = CodecFileBytes(path), hotJournal = CodecFileBytes(journal);
  for (const char* query : kOtherVfsQueries) {
    for (const auto& [road, attach] : kAttachRoads) {
      SCOPED_TRACE(std::string(query) + ", " + road);
      for (const std::string& main : {std::string(":memory:"), folder / "m.db"}) {
        auto connection = MakeLiteConnection();
        connection->SetProp(prDatabase, Variant::FromAnsiString(main));
        connection->SetProp(prForceCreateDatabase, Variant::FromBoolean(true));
        connection->SetProp(prEncryptionAlgorithm, Variant::FromInteger(leAES256));
        connection->Connect("");
        const std::string answer = attach(*connection, "file:" + path + "?" + query);
        EXPECT_NE(answer, "attached");
        // The command says why; SQLite's authorizer answer is all a handle gets.
        if (std::string_view(road).starts_with("command, ") && std::string_view(road) != "command, VACUUM INTO")
          EXPECT_NE(answer.find("cannot be attached through another VFS"), std::string::npos) << answer;
        ExpectUnchanged(file, hotJournal);
      }
    }
  }
  ExpectOldState();
  // The layer's own name and memdb (no file) attach.
  auto connection = Open(folder / "m.db", leAES256, "old");
  for (const auto& [road, attach] : kAttachRoads) {
    if (std::string_view(road).find("VACUUM") != std::string_view::npos) continue;
    SCOPED_TRACE(road);
    // A name known only when the statement runs is read by the command's guard alone.
    if (std::string_view(road) == "handle, parameter") {
      EXPECT_EQ(attach(*connection, folder / "new.db"), "not authorized");
      continue;
    }
    EXPECT_EQ(attach(*connection, "file:" + folder / "new.db" + "?vfs=zbx-codec"), "attached");
    connection->ExecuteSQL("DETACH e");
    EXPECT_EQ(attach(*connection, "file:shared?vfs=memdb"), "attached");
    connection->ExecuteSQL("DETACH e");
  }
}

// The same for a database in WAL mode whose writer was killed after its commits: SQLite would
// delete the WAL with them.
TEST(PageCodecWal, AttachThroughAnotherVfsChangesNothing) {
  TempFolder folder;
  const std::string path = folder / "w.db", wal = path + "-wal";
  const std::string expected = FingerprintAfter(folder / "twin.db");
  ASSERT_EQ(KilledWalWriter(path, leAES256, "k"), 128 + SIGKILL);
  std::filesystem::remove(path + "-shm");
  const std::string file = CodecFileBytes(path), frames = CodecFileBytes(wal);
  ASSERT_GT(frames.size(), 20000u);
  for (const char* query : {"vfs=unix", "vfs%00x=unix"}) {
    for (const auto& [road, attach] : kAttachRoads) {
      SCOPED_TRACE(std::string(query) + ", " + road);
      auto connection = testing::OpenLiteConnection();
      EXPECT_NE(attach(*connection, "file:" + path + "?" + query), "attached");
      EXPECT_TRUE(CodecFileBytes(path) == file);
      EXPECT_TRUE(CodecFileBytes(wal) == frames) << CodecFileBytes(wal).size() << " WAL bytes left";
    }
  }
  auto connection = Open(path, leAES256, "k");
  EXPECT_EQ(Fingerprint(*connection), expected);
}

// SQLite prepares a statement again that a change of the schema (a DETACH) expired: a prepared
// ATTACH of the command runs again, its file name still passing the guard. What a handler of the
// statement prepares on the handle is no part of the command's ATTACH.
TEST(PageCodec, APreparedAttachRunsAgainAfterASchemaChange) {
  TempFolder folder;
  auto connection = Open(folder / "m.db", leAES256, "k");
  std::string nested;
  connection->GetFunctionManager().RegisterFunction("NESTED", 1, [&](TLiteFunctionArgs args, Variant& result) {
    nested = OnHandle(*connection, "ATTACH ? AS n", "file:" + folder / "n.db" + "?vfs=unix");
    result = args[0];
  });
  auto command = MakeLiteCommand(*connection, "ATTACH NESTED(:file) AS e");
  command->Prepare();
  const auto run = [&](const std::string& name) {
    command->Params.GetItem(0)->SetValue(Variant::FromAnsiString(name));
    nested.clear();
    const std::string answer = Attempt([&] { command->Execute(); });
    EXPECT_EQ(nested, "not authorized");
    return answer;
  };
  EXPECT_EQ(run(folder / "a.db"), "attached");
  connection->ExecuteSQL("DETACH e");
  EXPECT_EQ(run(folder / "b.db"), "attached");
  connection->ExecuteSQL("DETACH e");
  const std::string bypass = run("file:" + folder / "c.db" + "?vfs=unix");
  EXPECT_NE(bypass.find("cannot be attached through another VFS"), std::string::npos) << bypass;
  EXPECT_FALSE(std::filesystem::exists(folder / "c.db"));
  EXPECT_FALSE(std::filesystem::exists(folder / "n.db"));
}

// A hot journal of plain pages stays SQLite's to roll back without a key, also when the writer
// was encrypting the file and page 1 no longer reads in plain.
TEST(PageCodecPlain, HotJournalOfPlainPagesIsRolledBackWithoutAKey) {
  struct Case {
    const char* name;
    std::vector<std::string> statements;  // the writer is killed at its second page write in the last one
    bool pageOnePlain;
  };
  const Case cases[] = {
      {"commit", {"UPDATE t SET txt = upper(txt)"}, true},
      {"rekey of a plain file", {"PRAGMA encryption=AES256", "PRAGMA rekey='new'"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const std::string path = folder / "p.db", journal = path + "-journal";
    std::string expected, before;
    {
      auto connection = Open(path);
      Fill(*connection);
      expected = Fingerprint(*connection);
    }
    before = CodecFileBytes(path);
    const int rc = RunInChild([&] {
      auto connection = Open(path);
      for (size_t i = 0; i + 1 < c.statements.size(); ++i) connection->ExecuteSQL(c.statements[i]);
      KillAt(TCodecVfsEvent::DatabaseWrite, 2);
      connection->ExecuteSQL(c.statements.back());
      return 0;
    });
    SetCodecVfsTestHook(nullptr);
    ASSERT_EQ(rc, 128 + SIGKILL);
    ASSERT_TRUE(std::filesystem::exists(journal));
    ASSERT_NE(CodecFileBytes(path).substr(0, 4096), before.substr(0, 4096));  // page 1 was written
    ASSERT_EQ(PageOneReadsPlain(path), c.pageOnePlain);
    auto connection = Open(path);
    EXPECT_EQ(Fingerprint(*connection), expected);
    EXPECT_EQ(QueryText(*connection, "PRAGMA integrity_check"), "ok");
    EXPECT_FALSE(std::filesystem::exists(journal));
  }
}

TEST(PageCodec, WalMode) {
  TempFolder folder;
  const std::string path = folder / "w.db";
  auto writer = Open(path, leAES256, "k", 4);
  EXPECT_EQ(QueryText(*writer, "PRAGMA journal_mode"), "wal");
  Fill(*writer);
  const std::string expected = Fingerprint(*writer);
  const std::string wal = CodecFileBytes(path + "-wal");
  ASSERT_GT(wal.size(), 20000u);
  EXPECT_EQ(HexOf(wal.substr(0, 3)), "377F06");  // headers in plain
  EXPECT_EQ(wal.find(kCodecMarker), std::string::npos);
  // Another connection reads the frames.
  EXPECT_EQ(Fingerprint(*Open(path, leAES256, "k")), expected);
  EXPECT_EQ(ConnectError(path, leAES256, "other"), SQLITE_NOTADB);

  const std::string before = CodecFileBytes(path);
  EXPECT_EQ(MessageOf<ESQLiteError>([&] { writer->ExecuteSQL("PRAGMA rekey='x'"); }),
            "The encryption key of a database in WAL mode cannot be changed");
  EXPECT_EQ(CodecFileBytes(path), before);
  writer->ExecuteSQL("PRAGMA wal_checkpoint(TRUNCATE)");
  EXPECT_EQ(CodecFileBytes(path).find(kCodecMarker), std::string::npos);
  writer.reset();
  EXPECT_EQ(Fingerprint(*Open(path, leAES256, "k")), expected);
}

TEST(PageCodecWal, WrongKeyKeepsTheFrames) {
  TempFolder folder;
  const std::string path = folder / "w.db", wal = path + "-wal";
  const std::string expected = FingerprintAfter(folder / "twin.db");
  // Committed frames that no checkpoint copied: the writer is killed.
  ASSERT_EQ(KilledWalWriter(path, leAES256, "k"), 128 + SIGKILL);
  ASSERT_GT(std::filesystem::file_size(wal), 20000u);
  // With the index the frames are found; without it they are recovered from the WAL.
  EXPECT_EQ(ConnectError(path, leAES256, "wrong"), SQLITE_NOTADB);
  std::filesystem::remove(path + "-shm");
  EXPECT_EQ(ConnectError(path, leAES256, "wrong"), SQLITE_NOTADB);
  EXPECT_GT(std::filesystem::file_size(wal), 20000u);
  auto connection = Open(path, leAES256, "k");
  EXPECT_EQ(Fingerprint(*connection), expected);
  EXPECT_EQ(QueryText(*connection, "PRAGMA integrity_check"), "ok");
}

// A wrong key changes nothing of a database in WAL mode: the open is refused before SQLite
// opens the WAL, which it would delete as its last connection closed (here the empty WAL that a
// truncating checkpoint left).
TEST(PageCodecWal, WrongKeyChangesNothing) {
  TempFolder folder;
  const std::string path = folder / "w.db", wal = path + "-wal";
  for (const char* checkpoint : {"PASSIVE", "TRUNCATE"}) {
    SCOPED_TRACE(checkpoint);
    std::filesystem::remove(path);
    std::filesystem::remove(path + "-shm");
    ASSERT_EQ(KilledWalWriter(path, leAES256, "k",
                              [&](TSQLiteConnection& writer) {
                                Fill(writer);
                                writer.ExecuteSQL(std::string("PRAGMA wal_checkpoint(") + checkpoint + ")");
                              }),
              128 + SIGKILL);
    ASSERT_TRUE(std::filesystem::exists(wal));
    const std::string file = CodecFileBytes(path), frames = CodecFileBytes(wal);
    EXPECT_EQ(ConnectError(path, leAES256, "wrong"), SQLITE_NOTADB);
    EXPECT_TRUE(std::filesystem::exists(wal));
    EXPECT_TRUE(CodecFileBytes(path) == file);
    EXPECT_TRUE(CodecFileBytes(wal) == frames) << CodecFileBytes(wal).size() << " WAL bytes left";
    EXPECT_EQ(ConnectError(path, leAES256, "k"), 0);
  }
}

TEST(PageCodecWal, TornFirstFrameUnderTheRightKey) {
  TempFolder folder;
  const std::string path = folder / "w.db", wal = path + "-wal";
  ASSERT_EQ(KilledWalWriter(path, leAES256, "k",
                            [](TSQLiteConnection& writer) {
                              Fill(writer, 10);
                              writer.ExecuteSQL("PRAGMA wal_checkpoint(TRUNCATE)");
                              writer.ExecuteSQL("INSERT INTO t VALUES (11, 'lost')");
                            }),
            128 + SIGKILL);
  std::string frames = CodecFileBytes(wal);
  ASSERT_GE(frames.size(), 32u + 24 + 4096);
  frames[32 + 24 + 1000] ^= 1;  // the first frame's page, torn
  WriteBytes(wal, frames);
  std::filesystem::remove(path + "-shm");
  // The page of the database file reads: the frame was torn, not the key wrong.
  auto connection = Open(path, leAES256, "k");
  EXPECT_EQ(QueryText(*connection, "SELECT count(*) FROM t"), "10");
}

// A writer in WAL mode is killed after its commits were acknowledged: an open without the key
// refuses the file before it reads the WAL, whose frames the key then finds.
TEST(PageCodecWal, OpenWithoutTheKeyLeavesTheFrames) {
  TempFolder folder;
  const std::string path = folder / "w.db", wal = path + "-wal";
  const auto writes = [](TSQLiteConnection& connection) {
    Fill(connection, 200);
    for (int i = 1; i <= 20; ++i)
      connection.ExecuteSQL("INSERT INTO t VALUES (" + std::to_string(1000 + i) + ", 'acknowledged')");
  };
  const std::string expected = FingerprintAfter(folder / "twin.db", writes);
  ASSERT_EQ(KilledWalWriter(path, leAES256, "k", writes), 128 + SIGKILL);
  const std::string file = CodecFileBytes(path), frames = CodecFileBytes(wal);
  ASSERT_GT(frames.size(), 20000u);
  // With the index of the killed writer and without it (then the WAL would be recovered).
  EXPECT_EQ(ConnectError(path, leDefault, ""), SQLITE_NOTADB);
  std::filesystem::remove(path + "-shm");
  EXPECT_EQ(ConnectError(path, leDefault, ""), SQLITE_NOTADB);
  EXPECT_TRUE(CodecFileBytes(path) == file);
  EXPECT_TRUE(CodecFileBytes(wal) == frames) << CodecFileBytes(wal).size() << " WAL bytes left";
  auto connection = Open(path, leAES256, "k");
  EXPECT_EQ(Fingerprint(*connection), expected);
  EXPECT_EQ(QueryText(*connection, "PRAGMA integrity_check"), "ok");
}

// Page 1 of a plain database in WAL mode damaged in the file while the WAL holds it (a torn
// checkpoint): the open without a key reads the frames.
TEST(PageCodecWal, PlainFileWhosePageOneTheWalHolds) {
  TempFolder folder;
  const std::string path = folder / "w.db";
  const std::string expected = FingerprintAfter(folder / "twin.db");
  ASSERT_EQ(KilledWalWriter(path, leDefault, ""), 128 + SIGKILL);
  std::string file = CodecFileBytes(path);
  ASSERT_GE(file.size(), 4096u);
  std::fill(file.begin() + 100, file.begin() + 4096, '\x5a');
  WriteBytes(path, file);
  std::filesystem::remove(path + "-shm");
  auto connection = Open(path);
  EXPECT_EQ(Fingerprint(*connection), expected);
  EXPECT_EQ(QueryText(*connection, "PRAGMA integrity_check"), "ok");
}

TEST(PageCodec, AttachWithKey) {
  TempFolder folder;
  const std::string other = folder / "b.db", plain = folder / "p.db";
  {
    auto keyed = Open(other, leAES256, "kb");
    Fill(*keyed, 10);
    auto unkeyed = Open(plain);
    unkeyed->ExecuteSQL("CREATE TABLE t(txt)");
  }
  auto main = Open(folder / "m.db", leAES256, "km");
  for (const char* key : {"123", "1.5", "-7"})
    EXPECT_EQ(MessageOf<ESQLiteError>(
                  [&] { main->ExecuteSQL("ATTACH '" + folder / "x.db" + "' AS x KEY " + key); }),
              "Invalid key value")
        << key;
  EXPECT_FALSE(std::filesystem::exists(folder / "x.db"));

  main->ExecuteSQL("ATTACH DATABASE '" + other + "' AS b1 KEY 'kb'");
  main->ExecuteSQL("attach '" + other + "' as b2 key x'6b62' -- the key as a blob");
  main->ExecuteSQL("ATTACH 'file:" + other + "?key=kb' AS b3");
  auto command = MakeLiteCommand(*main, "ATTACH :file AS b4 KEY :key; SELECT 1");
  command->Params.GetItem(0)->SetValue(Variant::FromAnsiString(other));
  command->Params.GetItem(1)->SetValue(Variant::FromAnsiString("kb"));
  command->Execute();
  // A name where SQLite takes a text: the file as a quoted name, the key as a bare one.
  main->ExecuteSQL("ATTACH [" + other + "] AS b5 KEY kb");
  main->ExecuteSQL("ATTACH \"" + other + "\" || '' AS b6 KEY \"kb\"");
  for (const char* schema : {"b1", "b2", "b3", "b4", "b5", "b6"})
    EXPECT_EQ(QueryText(*main, std::string("SELECT count(*) FROM ") + schema + ".t"), "10") << schema;
  for (const char* schema : {"b5", "b6"}) main->ExecuteSQL(std::string("DETACH ") + schema);
  // NULL is no name: a KEY NULL gives no key (the plain file attaches), an ATTACH NULL a temporary
  // database.
  main->ExecuteSQL("ATTACH '" + plain + "' AS pn KEY NULL");
  EXPECT_EQ(QueryText(*main, "SELECT count(*) FROM pn.t"), "0");
  main->ExecuteSQL("ATTACH null AS tn; DETACH pn");
  EXPECT_EQ(QueryText(*main, "SELECT '[' || file || ']' FROM pragma_database_list WHERE name = 'tn'"), "[]");
  main->ExecuteSQL("DETACH tn");
  try {
    main->ExecuteSQL("ATTACH '" + other + "' AS b5");
    ADD_FAILURE() << "an encrypted file attached without a key";
  } catch (const ESQLiteError& e) {
    EXPECT_PRED1(IsForeignFileCode, e.ErrorCode());
  }

  // A plain file attaches while main is keyed, and stays plain.
  main->ExecuteSQL("ATTACH '" + plain + "' AS p");
  main->ExecuteSQL("INSERT INTO p.t VALUES ('secret-row-attached')");
  EXPECT_NE(CodecFileBytes(plain).find("secret-row-attached"), std::string::npos);

  // An attached schema rekeys by its name.
  for (const char* schema : {"b2", "b3", "b4"}) main->ExecuteSQL(std::string("DETACH ") + schema);
  EXPECT_EQ(QueryText(*main, "PRAGMA b1.rekey='kb2'"), "ok");
  main->ExecuteSQL("DETACH b1");
  main->ExecuteSQL("ATTACH '" + other + "' AS b KEY 'kb2'");
  EXPECT_EQ(QueryText(*main, "SELECT count(*) FROM b.t"), "10");

  // An in-memory main checks the key's type too.
  auto memory = testing::OpenLiteConnection();
  EXPECT_EQ(MessageOf<ESQLiteError>([&] { memory->ExecuteSQL("ATTACH ':memory:' AS m KEY 1"); }),
            "Invalid key value");
}

// The KEY of an ATTACH run on a handle by other code than the connection's command never reaches
// the layer: the statement is refused, and no file is left, let alone one written in plain.
TEST(PageCodec, AttachKeyOnTheHandleIsRefused) {
  TempFolder folder;
  const std::string secret = "TOP-SECRET-TEXT";
  // Without a journal file a write takes no lock of a file opened with "nolock=1".
  const std::string run =
      "; PRAGMA e.journal_mode=OFF; CREATE TABLE e.t(txt); INSERT INTO e.t VALUES ('" + secret + "')";
  int n = 0;
  // Runs the ATTACH of a new file on `db` (with the key bound as a blob where `sql` has a "?") and
  // the statements after it; the file must not be there afterwards.
  const auto refused = [&](sqlite3* db, const std::string& sql) {
    const std::string path = folder / ("f" + std::to_string(++n) + ".db");
    std::string attach = sql;
    attach.replace(attach.find('%'), 1, path);
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(db, attach.c_str(), -1, &statement, nullptr);
    if (rc == SQLITE_OK) sqlite3_bind_blob(statement, 1, "\x01\xfe", 2, SQLITE_STATIC);
    if (rc == SQLITE_OK) rc = sqlite3_step(statement);
    sqlite3_finalize(statement);
    if (rc == SQLITE_DONE) rc = sqlite3_exec(db, run.c_str(), nullptr, nullptr, nullptr);
    EXPECT_EQ(rc, SQLITE_AUTH) << attach << ": " << sqlite3_errmsg(db);
    EXPECT_FALSE(std::filesystem::exists(path)) << attach;
  };
  auto memory = MakeLiteConnection();
  memory->SetProp(prDatabase, Variant::FromAnsiString(":memory:"));
  memory->SetProp(prForceCreateDatabase, Variant::FromBoolean(true));
  memory->SetProp(prEncryptionAlgorithm, Variant::FromInteger(leAES256));
  memory->Connect("");
  refused(memory->GetDatabaseHandle(), "ATTACH '%' AS e KEY 'secret'");
  // A statement of the legacy interface: its step answers SQLite's generic SQLITE_ERROR, as for any
  // error; its finalize gives the refusal.
  {
    const std::string path = folder / "legacy.db";
    sqlite3* db = memory->GetDatabaseHandle();
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare(db, ("ATTACH '" + path + "' AS e KEY 'secret'").c_str(), -1, &statement, nullptr),
              SQLITE_OK);
    EXPECT_EQ(sqlite3_step(statement), SQLITE_ERROR);
    EXPECT_EQ(sqlite3_finalize(statement), SQLITE_AUTH);
    EXPECT_STREQ(sqlite3_errmsg(db), "authorization denied");
    EXPECT_FALSE(std::filesystem::exists(path));
  }
  auto keyed = Open(folder / "m.db", leAES256, "km");
  refused(keyed->GetDatabaseHandle(), "ATTACH '%' AS e KEY ?");
  refused(keyed->GetDatabaseHandle(), "attach database '%' as e key 'k' -- and a comment");
  refused(keyed->GetDatabaseHandle(), "ATTACH 'file:%?nolock=1' AS e KEY 'secret'");
  // A connection of other code through the layer, keyed by the bound entry point.
  RawDatabase raw(folder / "raw.db");
  EXPECT_EQ(raw.Run("PRAGMA encryption=AES256"), "<no row>");
  EXPECT_EQ(LiteCodecKeyMain(raw.Handle(), "kr", 2), SQLITE_OK);
  refused(raw.Handle(), "ATTACH '%' AS e KEY 'secret'");
  // Without a KEY those roads attach (a new file in plain), and the command applies its KEY.
  EXPECT_EQ(raw.Run("ATTACH '" + folder / "plain.db" + "' AS p; SELECT count(*) FROM p.sqlite_master"), "0");
  EXPECT_EQ(OnHandle(*keyed, "ATTACH '" + folder / "plain2.db" + "' AS p"), "attached");
  keyed->ExecuteSQL("ATTACH '" + folder / "k.db" + "' AS k KEY 'secret'");
  keyed->ExecuteSQL("CREATE TABLE k.t(txt); INSERT INTO k.t VALUES ('" + secret + "')");
  keyed.reset();
  EXPECT_EQ(CodecFileBytes(folder / "k.db").find(secret), std::string::npos);
}

// Connections that open one file for a shared cache share its pager, and would share its codec:
// reading and writing its pages without a key or with another one. A file opened for a shared
// cache (SharedCache, "cache=shared") takes no key, and a connection or ATTACH that would share the
// pager of a file keyed elsewhere is refused; a private open of the keyed file is no one's to share.
TEST(PageCodec, SharedCachesShareNoKeyedFile) {
  TempFolder folder;
  const std::string path = folder / "s.db";
  Fill(*Open(path, leAES256, "k"));
  const std::string expected = Fingerprint(*Open(path, leAES256, "k"));
  const auto connect = [&](const std::string& database, bool sharedCache, const std::string& key) {
    auto connection = MakeLiteConnection();
    connection->SetProp(prDatabase, Variant::FromAnsiString(database));
    connection->SetProp(prSharedCache, Variant::FromBoolean(sharedCache));
    connection->SetProp(prForceCreateDatabase, Variant::FromBoolean(true));
    connection->SetProp(prEncryptionAlgorithm, Variant::FromInteger(leAES256));
    connection->SetProp(prEncryptionKey, Variant::FromAnsiString(key));
    connection->Connect("");
    return connection;
  };
  const auto answer = [](const std::function<void()>& action) {
    try {
      action();
      return std::string("done");
    } catch (const Exception& e) {
      return e.Message();
    }
  };
  // Keys refused for a file opened for a shared cache, on every road that gives one.
  for (const bool sharedCache : {true, false}) {
    SCOPED_TRACE(sharedCache ? "SharedCache" : "cache=shared");
    const auto name = [&](const std::string& file) { return sharedCache ? file : "file:" + file + "?cache=shared"; };
    EXPECT_EQ(answer([&] { connect(name(path), sharedCache, "k"); }), kSharedCacheKeyText);
    auto plain = connect(name(folder / ("plain-" + std::to_string(sharedCache) + ".db")), sharedCache, "");
    EXPECT_EQ(answer([&] { plain->ExecuteSQL("PRAGMA encryption=AES256"); }), kSharedCacheKeyText);
    EXPECT_EQ(answer([&] { plain->ExecuteSQL("PRAGMA rekey='k'"); }), kSharedCacheKeyText);
  }
  auto memory = connect(":memory:", true, "");
  for (const std::string& name : {path, "file:" + path + "?cache=shared"}) {
    const std::string attached = answer([&] { memory->ExecuteSQL("ATTACH '" + name + "' AS e KEY 'k'"); });
    EXPECT_NE(attached.find(kSharedCacheKeyText), std::string::npos) << name << ": " << attached;
  }
  // Opens without the key find the file as it is on disk: refused; so are the others (a key).
  auto keyed = Open(path, leAES256, "k");
  EXPECT_EQ(answer([&] { connect(path, true, ""); }).substr(0, 22), "file is not a database");
  EXPECT_EQ(answer([&] { connect(path, true, "wrong"); }), kSharedCacheKeyText);
  for (const char* key : {"", " KEY ''", " KEY 'wrong'"})
    EXPECT_NE(answer([&] { memory->ExecuteSQL("ATTACH 'file:" + path + "?cache=shared' AS e" + key); }), "done")
        << key;
  // Other code's handle opened for a shared cache by its flags alone takes no key either: its pager
  // reads nothing of the keyed file, and the opens that would share it find the file as it is.
  RawDatabase raw(path, SQLITE_OPEN_SHAREDCACHE);
  EXPECT_NE(raw.Run("PRAGMA encryption=AES256").find(kSharedCacheKeyText), std::string::npos);
  EXPECT_EQ(raw.Run("SELECT count(*) FROM t").substr(0, 8), "error 26");
  EXPECT_EQ(answer([&] { connect(path, true, ""); }).substr(0, 22), "file is not a database");
  EXPECT_EQ(answer([&] { connect(path, true, "wrong"); }), kSharedCacheKeyText);
  for (const char* key : {"", " KEY 'wrong'", " KEY 'k'"})
    EXPECT_NE(answer([&] { memory->ExecuteSQL("ATTACH 'file:" + path + "?cache=shared' AS e" + key); }), "done")
        << key;
  EXPECT_EQ(QueryText(*memory, "SELECT count(*) FROM pragma_database_list WHERE name = 'e'"), "0");
  EXPECT_EQ(Fingerprint(*keyed), expected);
}

TEST(PageCodec, ConnectionAndEntryPoints) {
  TempFolder folder;
  const std::string path = folder / "c.db";
  auto connection = Open(path, leCast128, "k");
  EXPECT_EQ(connection->API->sqlite3_key, &LiteCodecKeyMain);
  EXPECT_EQ(connection->API->sqlite3_key_v2, &LiteCodecKey);
  EXPECT_EQ(connection->API->sqlite3_rekey, &LiteCodecRekeyMain);
  EXPECT_EQ(connection->API->sqlite3_rekey_v2, &LiteCodecRekey);
  Fill(*connection, 10);
  const void* key = nullptr;
  int length = -1;
  LiteCodecGetKey(connection->GetDatabaseHandle(), 0, &key, &length);
  EXPECT_STREQ(static_cast<const char*>(key), "k");
  EXPECT_EQ(length, 0);
  connection.reset();

  auto wrong = MakeLiteConnection();
  wrong->SetProp(prDatabase, Variant::FromAnsiString(path));
  wrong->SetProp(prEncryptionAlgorithm, Variant::FromInteger(leCast128));
  wrong->SetProp(prEncryptionKey, Variant::FromAnsiString("wrong"));
  try {
    wrong->Connect("");
    ADD_FAILURE() << "connected with a wrong key";
  } catch (const ESQLiteError& e) {
    EXPECT_PRED1(IsForeignFileCode, e.ErrorCode());
    EXPECT_EQ(e.Message().find("wrong"), std::string::npos);
  }
  EXPECT_FALSE(wrong->GetConnected());
  EXPECT_EQ(wrong->GetDatabaseHandle(), nullptr);

  // A file another VFS opens cannot take the key.
  auto elsewhere = MakeLiteConnection();
  elsewhere->SetProp(prDatabase, Variant::FromAnsiString("file:" + folder / "other.db" + "?vfs=unix"));
  elsewhere->SetProp(prForceCreateDatabase, Variant::FromBoolean(true));
  elsewhere->SetProp(prEncryptionAlgorithm, Variant::FromInteger(leAES128));
  elsewhere->SetProp(prEncryptionKey, Variant::FromAnsiString("k"));
  EXPECT_EQ(MessageOf([&] { elsewhere->Connect(""); }),
            "The database file cannot be encrypted: it is not opened through the page codec");
}

// The bytes of the temporary files SQLite holds open in this process (deleted on open).
std::string TemporaryFileBytes() {
  std::string bytes;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (!error && target.find("etilqs_") != std::string::npos) bytes += CodecFileBytes(entry.path().string());
  }
  return bytes;
}

TEST(PageCodec, TemporaryFilesAreEncrypted) {
  TempFolder folder;
  auto connection = Open(folder / "s.db", leAES128, "k");
  Fill(*connection);
  connection->ExecuteSQL("BEGIN");
  connection->ExecuteSQL("UPDATE t SET txt = txt || 'y'");
  const std::string expected = Fingerprint(*connection);
  connection->ExecuteSQL("SAVEPOINT s");
  connection->ExecuteSQL("UPDATE t SET txt = txt || 'z'");
  // The statement journal holds every page the transaction had changed before the savepoint:
  // more than stays in memory.
  std::string spilled = TemporaryFileBytes();
  EXPECT_GT(spilled.size(), 64u * 1024);
  EXPECT_EQ(spilled.find(kCodecMarker), std::string::npos);
  connection->ExecuteSQL("ROLLBACK TO s");
  EXPECT_EQ(Fingerprint(*connection), expected);
  connection->ExecuteSQL("COMMIT");
  EXPECT_EQ(QueryText(*connection, "PRAGMA integrity_check"), "ok");

  // A temporary table larger than its cache.
  connection->ExecuteSQL("CREATE TEMP TABLE copy AS SELECT txt FROM t");
  for (int i = 0; i < 5; ++i) connection->ExecuteSQL("INSERT INTO copy SELECT txt FROM copy");
  spilled = TemporaryFileBytes();
  EXPECT_GT(spilled.size(), 2u * 1024 * 1024);
  EXPECT_EQ(spilled.find(kCodecMarker), std::string::npos);
  EXPECT_EQ(QueryText(*connection, "SELECT count(*) FROM copy WHERE txt LIKE 'secret-row-%'"), "9600");
}

// A temporary table that spilled to its file while no codec existed, into which keyed rows are
// copied after an ATTACH ... KEY: they are encrypted too.
TEST(PageCodec, TemporaryFileOpenedBeforeAKeyIsEncryptedOnceOneExists) {
  TempFolder folder;
  const std::string path = folder / "k.db";
  Fill(*Open(path, leAES128, "k"));
  auto connection = MakeLiteConnection();
  connection->SetProp(prDatabase, Variant::FromAnsiString(":memory:"));
  connection->SetProp(prEncryptionAlgorithm, Variant::FromInteger(leAES128));
  connection->Connect("");
  connection->ExecuteSQL("PRAGMA temp.cache_size = 20");
  connection->ExecuteSQL("CREATE TEMP TABLE copy(txt TEXT)");
  connection->ExecuteSQL(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
      "INSERT INTO copy SELECT 'plain-row-' || replace(hex(zeroblob(100)), '0', 'p') FROM n");
  ASSERT_GT(TemporaryFileBytes().size(), 64u * 1024) << "the table did not spill";
  connection->ExecuteSQL("ATTACH '" + path + "' AS k KEY 'k'");
  connection->ExecuteSQL("INSERT INTO copy SELECT txt FROM k.t");
  connection->ExecuteSQL("UPDATE copy SET txt = txt || 'y'");
  EXPECT_EQ(TemporaryFileBytes().find(kCodecMarker), std::string::npos);
  EXPECT_EQ(QueryText(*connection, "SELECT count(*) FROM copy WHERE txt LIKE 'secret-row-%y'"), "300");
  EXPECT_EQ(QueryText(*connection, "SELECT count(*) FROM copy WHERE txt LIKE 'plain-row-%y'"), "2000");
}

// A temporary file opened through the layer, under a name so that its stored bytes can be read.
class LayerTemporaryFile {
public:
  explicit LayerTemporaryFile(const std::string& path) : storage_(vfs_->szOsFile / sizeof(std::max_align_t) + 1) {
    int flags = 0;
    EXPECT_EQ(vfs_->xOpen(vfs_, path.c_str(), File(), SQLITE_OPEN_TEMP_DB | SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                          &flags),
              SQLITE_OK);
  }
  ~LayerTemporaryFile() {
    if (File()->pMethods != nullptr) File()->pMethods->xClose(File());
  }
  void Write(const std::string& bytes, int64_t offset) {
    ASSERT_EQ(File()->pMethods->xWrite(File(), bytes.data(), static_cast<int>(bytes.size()), offset), SQLITE_OK);
  }
  void Truncate(int64_t size) { ASSERT_EQ(File()->pMethods->xTruncate(File(), size), SQLITE_OK); }
  std::string Read(int64_t offset, int amount) {
    std::string bytes(static_cast<size_t>(amount), '\x7f');
    const int rc = File()->pMethods->xRead(File(), bytes.data(), amount, offset);
    EXPECT_TRUE(rc == SQLITE_OK || rc == SQLITE_IOERR_SHORT_READ) << rc;
    return bytes;
  }
  int64_t Size() {
    sqlite3_int64 size = -1;
    EXPECT_EQ(File()->pMethods->xFileSize(File(), &size), SQLITE_OK);
    return size;
  }

private:
  sqlite3_file* File() { return reinterpret_cast<sqlite3_file*>(storage_.data()); }
  sqlite3_vfs* vfs_ = sqlite3_vfs_find(kCodecVfsName);
  std::vector<std::max_align_t> storage_;
};

// No two writes of temporary files share a key stream: not two files, not two writes of one place.
TEST(PageCodec, TemporaryFilesNeverReuseAKeyStream) {
  TempFolder folder;
  const TSQLiteCodec codec("k", "k", leAES128);  // temporary files are encrypted while a codec exists
  const std::string page(4096, 'a'), other(4096, 'b');
  std::string stored[2];
  for (int i = 0; i < 2; ++i) {
    LayerTemporaryFile file(folder / ("t" + std::to_string(i)));
    file.Write(page, 8192);
    stored[i] = CodecFileBytes(folder / ("t" + std::to_string(i)));
    EXPECT_EQ(stored[i].find("aaaa"), std::string::npos);
    EXPECT_EQ(file.Read(8192, 4096), page);
  }
  EXPECT_TRUE(stored[0].substr(8192) != stored[1].substr(8192));

  // Written again, a place takes another stream: the XOR of two stored versions is not that of
  // their texts, whether the text is the same or another.
  const std::string path = folder / "rewritten";
  LayerTemporaryFile file(path);
  std::vector<std::string> versions;
  for (const std::string& text : {page, page, other}) {
    file.Write(text, 0);
    versions.push_back(CodecFileBytes(path).substr(0, 4096));
    EXPECT_EQ(file.Read(0, 4096), text);
  }
  EXPECT_TRUE(versions[0] != versions[1]);
  std::string streams[3];
  for (int i = 0; i < 3; ++i) {
    streams[i] = versions[static_cast<size_t>(i)];
    for (size_t j = 0; j < 4096; ++j) streams[i][j] ^= (i < 2 ? page : other)[j];
  }
  EXPECT_TRUE(streams[0] != streams[1]);
  EXPECT_TRUE(streams[1] != streams[2]);
  EXPECT_TRUE(streams[0] != streams[2]);
}

// After fork() parent and child encrypt temporary files under keys of their own: the same text
// written at the same place by both is stored differently. What the parent wrote before reads in
// the child, which goes on with a chain of its own.
TEST(PageCodec, TemporaryFilesOfAForkedChildTakeAKeyOfTheirOwn) {
  TempFolder folder;
  const TSQLiteCodec codec("k", "k", leAES128);
  const std::string page(4096, 'a'), more(4096, 'b');
  LayerTemporaryFile before(folder / "before");
  before.Write(page, 0);
  const std::string child = folder / "child", parent = folder / "parent";
  ASSERT_EQ(RunInChild([&] {
              LayerTemporaryFile file(child);
              file.Write(page, 0);
              before.Write(more, 4096);  // where the parent's chain ended
              return before.Read(0, 8192) == page + more && file.Read(0, 4096) == page ? 0 : 1;
            }),
            0);
  LayerTemporaryFile file(parent);
  file.Write(page, 0);
  EXPECT_TRUE(CodecFileBytes(parent) != CodecFileBytes(child));
  EXPECT_EQ(file.Read(0, 4096), page);
}

// Writes over parts of earlier writes, holes and truncations read back as a plain file would.
TEST(PageCodec, TemporaryFileReadsBackAsWritten) {
  TempFolder folder;
  const TSQLiteCodec codec("k", "k", leAES128);
  const std::string path = folder / "t";
  LayerTemporaryFile file(path);
  std::string model;
  std::mt19937 random(20240611);
  const auto below = [&](int64_t bound) { return static_cast<int64_t>(random() % static_cast<uint32_t>(bound)); };
  for (int step = 0; step < 400; ++step) {
    SCOPED_TRACE(step);
    if (below(10) == 0) {
      const int64_t size = below(40000);
      file.Truncate(size);
      model.resize(static_cast<size_t>(size), '\0');  // or extended with zeros
    } else {
      // Often where the last write ended, as SQLite appends.
      const int64_t offset = below(3) == 0 ? static_cast<int64_t>(model.size()) : below(40000);
      std::string bytes(static_cast<size_t>(1 + below(9000)), '\0');
      for (char& c : bytes) c = static_cast<char>(random());
      file.Write(bytes, offset);
      if (model.size() < offset + bytes.size()) model.resize(offset + bytes.size(), '\0');
      model.replace(static_cast<size_t>(offset), bytes.size(), bytes);
    }
    ASSERT_EQ(file.Size(), static_cast<int64_t>(model.size()));
    const int64_t from = below(static_cast<int64_t>(model.size()) + 1);
    const std::string expected = model.substr(static_cast<size_t>(from)) + std::string(100, '\0');
    ASSERT_TRUE(file.Read(from, static_cast<int>(expected.size())) == expected);
  }
  EXPECT_GT(model.size(), 20000u);
  EXPECT_EQ(CodecFileBytes(path).find(model.substr(model.size() / 2, 16)), std::string::npos);
}

TEST(PageCodec, PageSizeChangedByAnotherConnection) {
  TempFolder folder;
  const std::string path = folder / "v.db";
  auto reader = Open(path, leCast128, "k");
  Fill(*reader);
  const std::string expected = Fingerprint(*reader);
  // VACUUM copies the pages of the new size through pages of the old size.
  for (const char* size : {"8192", "1024"}) {
    auto writer = Open(path, leCast128, "k");
    writer->ExecuteSQL(std::string("PRAGMA page_size = ") + size);
    writer->ExecuteSQL("VACUUM");
    writer.reset();
    EXPECT_EQ(Fingerprint(*reader), expected);
    EXPECT_EQ(QueryText(*reader, "PRAGMA page_size"), size);
    EXPECT_EQ(QueryText(*reader, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(CodecFileBytes(path).find(kCodecMarker), std::string::npos);
  }
}

// What the model reads of a keyed file: its plain image's table, as Fingerprint gives it, and the
// page size of its header, separated by a ":".
std::string ModelFingerprint(const std::string& path, TLiteEncryptionAlgorithm algorithm, const std::string& key) {
  const std::string image = path + ".plain";
  RunModel({"decrypt", std::to_string(algorithm), HexOf(key), path, image});
  std::string rows = RunModel({"rows", image,
                               "SELECT count(*), sum(id), sum(length(txt)), max(txt), "
                               "(SELECT page_size FROM pragma_page_size) FROM t"});
  std::replace(rows.begin(), rows.end(), '|', ':');
  std::filesystem::remove(image);
  return rows;
}

// A page-size change of a keyed database larger than the page cache (cache_size shrunk to a few
// pages: SQLite spills pages of the copy before page 1 and its new size reach the file) reads
// back whole under its key, on every road that changes it: PRAGMA page_size and VACUUM of the main
// database and of one attached with a KEY, and backups into the keyed file from databases of other
// page sizes, one way and the other.
TEST(PageCodec, PageSizeChangesOfADatabaseLargerThanTheCache) {
  TempFolder folder;
  const std::string path = folder / "big.db";
  struct Road {
    const char* name;
    int from;  // the keyed file's page size before
    int to;    // and after
    // Changes the page size of the keyed file at `path` (key "k", AES-128); answers what the
    // file is to hold.
    std::function<std::string()> change;
  };
  // A keyed file of `pageSize` bytes a page holding `rows` rows.
  const auto makeKeyed = [&](int pageSize, int rows) {
    std::filesystem::remove(path);
    auto connection = Open(path, leAES128, "k");
    connection->ExecuteSQL("PRAGMA page_size = " + std::to_string(pageSize));
    Fill(*connection, rows);
    return Fingerprint(*connection);
  };
  // A plain source of `pageSize` bytes a page, and its rows.
  const std::string source = folder / "source.db";
  const auto makeSource = [&](int pageSize) {
    std::filesystem::remove(source);
    auto connection = Open(source);
    connection->ExecuteSQL("PRAGMA page_size = " + std::to_string(pageSize));
    Fill(*connection, 600);
    connection->ExecuteSQL("UPDATE t SET txt = 'source-' || txt");
    return Fingerprint(*connection);
  };
  const auto vacuumMain = [&](int from, int to, std::string modes = "") {
    return [&, from, to, modes] {
      const std::string expected = makeKeyed(from, 600);
      auto connection = Open(path, leAES128, "k");
      connection->ExecuteSQL(modes + "PRAGMA cache_size = 8; PRAGMA page_size = " + std::to_string(to) + "; VACUUM");
      return expected;
    };
  };
  const auto vacuumAttached = [&](int from, int to) {
    return [&, from, to] {
      const std::string expected = makeKeyed(from, 600);
      auto connection = testing::OpenLiteConnection();
      connection->SetProp(prEncryptionAlgorithm, Variant::FromInteger(leAES128));
      connection->ExecuteSQL("ATTACH '" + path + "' AS e KEY 'k'");
      connection->ExecuteSQL("PRAGMA e.cache_size = 8; PRAGMA e.page_size = " + std::to_string(to) + "; VACUUM e");
      return expected;
    };
  };
  const auto backup = [&](int from, int to) {
    return [&, from, to] {
      makeKeyed(from, 200);
      const std::string expected = makeSource(to);
      auto plain = Open(source);
      auto keyed = Open(path, leAES128, "k");
      keyed->ExecuteSQL("PRAGMA cache_size = 8");
      TSQLite3API& api = *keyed->API;
      sqlite3_backup* copy =
          api.sqlite3_backup_init(keyed->GetDatabaseHandle(), "main", plain->GetDatabaseHandle(), "main");
      EXPECT_NE(copy, nullptr);
      EXPECT_EQ(api.sqlite3_backup_step(copy, -1), SQLITE_DONE);
      EXPECT_EQ(api.sqlite3_backup_finish(copy), SQLITE_OK);
      // The connection that wrote reads the rows too.
      EXPECT_EQ(QueryText(*keyed, "PRAGMA integrity_check"), "ok");
      EXPECT_EQ(Fingerprint(*keyed), expected);
      return expected;
    };
  };
  const Road roads[] = {
      {"VACUUM of main to smaller pages", 4096, 1024, vacuumMain(4096, 1024)},
      {"VACUUM of main to larger pages", 1024, 8192, vacuumMain(1024, 8192)},
      {"VACUUM of main in exclusive locking mode with a persistent journal", 4096, 2048,
       vacuumMain(4096, 2048, "PRAGMA locking_mode = EXCLUSIVE; PRAGMA journal_mode = PERSIST; ")},
      {"VACUUM of main without a journal", 2048, 4096, vacuumMain(2048, 4096, "PRAGMA journal_mode = OFF; ")},
      {"VACUUM of an attached database to smaller pages", 4096, 1024, vacuumAttached(4096, 1024)},
      {"VACUUM of an attached database to larger pages", 1024, 4096, vacuumAttached(1024, 4096)},
      {"backup of smaller pages", 4096, 1024, backup(4096, 1024)},
      {"backup of larger pages", 1024, 4096, backup(1024, 4096)},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    const std::string expected = road.change();
    try {
      auto connection = Open(path, leAES128, "k");
      EXPECT_EQ(QueryText(*connection, "PRAGMA page_size"), std::to_string(road.to));
      EXPECT_EQ(QueryText(*connection, "PRAGMA integrity_check"), "ok");
      EXPECT_EQ(Fingerprint(*connection), expected);
    } catch (const ESQLiteError& e) {
      ADD_FAILURE() << e.Message();
    }
    EXPECT_EQ(ModelFingerprint(path, leAES128, "k"), expected + ":" + std::to_string(road.to) + "\n");
    EXPECT_EQ(CodecFileBytes(path).find(kCodecMarker), std::string::npos);
  }
}

// A new keyed database takes a first transaction larger than the page cache (SQLite spills pages
// to the file before page 1, which tells the page size, is written), and a backup into it, as a
// plain one does.
TEST(PageCodec, FirstTransactionOfANewDatabaseLargerThanTheCache) {
  TempFolder folder;
  const std::string path = folder / "new.db", source = folder / "source.db";
  std::string expected;
  {
    auto plain = Open(source);
    Fill(*plain, 600);
    expected = Fingerprint(*plain);
  }
  const struct {
    const char* name;
    std::function<void(TSQLiteConnection&)> write;
  } roads[] = {
      {"one transaction",
       [](TSQLiteConnection& c) {
         c.ExecuteSQL("PRAGMA cache_size = 8; BEGIN");
         Fill(c, 600);
         c.ExecuteSQL("COMMIT");
       }},
      {"one statement",
       [](TSQLiteConnection& c) {
         c.ExecuteSQL("PRAGMA cache_size = 8; PRAGMA page_size = 1024");
         c.ExecuteSQL(
             "CREATE TABLE t AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) "
             "SELECT i AS id, printf('" + std::string(kCodecMarker) +
             "%05d-', i) || replace(hex(zeroblob(150)), '0', 'x') AS txt FROM n");
       }},
      {"a backup",
       [&](TSQLiteConnection& c) {
         c.ExecuteSQL("PRAGMA cache_size = 8");
         auto plain = Open(source);
         sqlite3_backup* copy =
             c.API->sqlite3_backup_init(c.GetDatabaseHandle(), "main", plain->GetDatabaseHandle(), "main");
         EXPECT_NE(copy, nullptr);
         EXPECT_EQ(c.API->sqlite3_backup_step(copy, -1), SQLITE_DONE);
         EXPECT_EQ(c.API->sqlite3_backup_finish(copy), SQLITE_OK);
       }},
  };
  for (const auto& road : roads) {
    SCOPED_TRACE(road.name);
    std::filesystem::remove(path);
    std::string pageSize;
    try {
      road.write(*Open(path, leAES256, "k"));
      auto connection = Open(path, leAES256, "k");
      EXPECT_EQ(QueryText(*connection, "PRAGMA integrity_check"), "ok");
      EXPECT_EQ(Fingerprint(*connection), expected);
      pageSize = QueryText(*connection, "PRAGMA page_size");
    } catch (const ESQLiteError& e) {
      ADD_FAILURE() << e.Message();
      continue;
    }
    EXPECT_EQ(ModelFingerprint(path, leAES256, "k"), expected + ":" + pageSize + "\n");
  }
}

TEST(PageCodec, DamagedFiles) {
  TempFolder folder;
  const std::string path = folder / "d.db";
  {
    auto connection = Open(path, leAES256, "k");
    Fill(*connection);
  }
  const std::string bytes = CodecFileBytes(path);
  struct Case {
    const char* name;
    std::string image;
  };
  const Case cases[] = {
      {"inside the header", bytes.substr(0, 50)},
      {"inside page 1", bytes.substr(0, 1000)},
      {"a page and a half", bytes.substr(0, 6144)},
      {"half the pages", bytes.substr(0, bytes.size() / 2 + 100)},
      {"a page of other bytes", bytes.substr(0, 8192) + std::string(4096, '\x5a') + bytes.substr(12288)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(path, c.image);
    std::string result;
    try {
      auto connection = Open(path, leAES256, "k");
      result = QueryText(*connection, "PRAGMA integrity_check") + " / " + Fingerprint(*connection);
    } catch (const ESQLiteError& e) {
      result = "error " + std::to_string(e.ErrorCode());
    }
    EXPECT_EQ(result.find("ok / 300:"), std::string::npos) << result;
  }
}

}  // namespace
}  // namespace zbx
