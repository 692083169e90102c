// The code of lite_codec_keys.h: the key operations of the page codec. Used within the SQL engine.
#include "sqlengine/lite_codec_keys.h"

#include <cstring>
#include <mutex>
#include <optional>

#include "foundation/ascii_text.h"
#include "foundation/hex_text.h"
#include "platform/secure_wipe.h"
#include "sqlengine/lite_codec.h"
#include "sqlengine/lite_codec_vfs.h"

namespace zbx {
namespace {

constexpr const char* kNoAlgorithmText =
    "The database has no encryption algorithm: name one with PRAGMA encryption before changing the key";
constexpr const char* kNoAlgorithmForKeyText =
    "The database has no encryption algorithm: name one with PRAGMA encryption before setting the key";
constexpr const char* kNoAlgorithmForAttachText =
    "The database has no encryption algorithm for the key: name one with the connection's EncryptionAlgorithm or "
    "PRAGMA encryption";
constexpr const char* kMalformedHexText =
    "Malformed hex key: a key is pairs of hex digits (0-9, A-F) without a prefix";
constexpr const char* kKeyedText =
    "The database has an encryption key already: change it with PRAGMA rekey";
constexpr const char* kNotTheKeyText =
    "file is not a database: the key does not open it (PRAGMA rekey adds or changes the key of a database)";
constexpr const char* kWalText = "The encryption key of a database in WAL mode cannot be changed";
constexpr const char* kReadOnlyText = "attempt to write a readonly database";

// A schema's database file, and whether it is an attached schema of a known connection.
struct TSchema {
  sqlite3* Db = nullptr;
  bool Attached = false;
  TCodecFile* File = nullptr;
};

TSchema SchemaOf(sqlite3* db, int index) {
  TSchema schema{db, index >= 2, nullptr};
  if (db != nullptr && index >= 0)
    if (const char* name = sqlite3_db_name(db, index)) schema.File = CodecDatabaseFile(db, name);
  return schema;
}

TSchema SchemaOf(TCodecFile& file) {
  sqlite3* attachedBy = file.AttachedBy;
  return {attachedBy, attachedBy != nullptr, &file};
}

// The algorithm a new codec of the schema takes: an attached schema's is the main schema's when
// that has a codec. Asks SQLite for the main schema's file: never called under CodecLock.
TLiteEncryptionAlgorithm AttachAlgorithm(const TSchema& schema, TLiteEncryptionAlgorithm algorithm) {
  if (schema.Attached && schema.Db != nullptr) {
    const TLiteEncryptionAlgorithm main = LiteCodecMainAlgorithm(schema.Db);
    if (main != leDefault) return main;
  }
  return algorithm;
}

// Attaches a codec of `algorithm` (AttachAlgorithm's) to the schema's file; under CodecLock.
int AttachLocked(const TSchema& schema, std::string_view key, TLiteEncryptionAlgorithm algorithm) {
  if (algorithm == leDefault) return SQLITE_OK;
  // Connections sharing the file's cache would share its codec without a key.
  if (schema.File == nullptr || schema.File->Codec || schema.File->Sharable) return SQLITE_ERROR;
  schema.File->Codec = std::make_unique<TSQLiteCodec>(key, key, algorithm);
  ApplyKnownPageSize(*schema.File);
  return SQLITE_OK;
}

int Attach(const TSchema& schema, std::string_view key, TLiteEncryptionAlgorithm algorithm) {
  algorithm = AttachAlgorithm(schema, algorithm);
  std::lock_guard<std::recursive_mutex> guard(CodecLock());
  return AttachLocked(schema, key, algorithm);
}

// Sets the key or new key of the schema's codec, attaching one of `algorithm` (AttachAlgorithm's)
// first where it has none; under CodecLock.
void SetKeyText(const TSchema& schema, std::string_view key, bool isKey, TLiteEncryptionAlgorithm algorithm) {
  if (algorithm == leDefault || schema.File == nullptr) return;
  if (!schema.File->Codec) AttachLocked(schema, std::string_view(), algorithm);
  TSQLiteCodec* codec = schema.File->Codec.get();
  if (codec == nullptr) return;
  if (isKey) {
    codec->SetKey(key);
  } else {
    codec->SetNewKey(key);
  }
}

// A key other than the codec's own must fit the file it is given to.
int SetKey(const TSchema& schema, std::string_view key) {
  std::lock_guard<std::recursive_mutex> guard(CodecLock());
  const TSQLiteCodec* codec = schema.File != nullptr ? schema.File->Codec.get() : nullptr;
  if (codec == nullptr) return SQLITE_OK;  // no algorithm: nothing changes
  if (key != codec->Key || key != codec->NewKey) {
    std::optional<TSQLiteCodec> trial;
    if (!key.empty()) trial.emplace(key, key, codec->Algorithm);
    if (const int rc = CheckKeyFitsFile(*schema.File, trial ? &*trial : nullptr); rc != SQLITE_OK) return rc;
  }
  SetKeyText(schema, key, true, codec->Algorithm);
  SetKeyText(schema, key, false, codec->Algorithm);
  return SQLITE_OK;
}

// A connection of the rekey, closed when it goes.
struct TRekeyConnection {
  sqlite3* Db = nullptr;
  ~TRekeyConnection() { sqlite3_close_v2(Db); }

  int Open(const std::string& path, int flags) {
    const int rc = sqlite3_open_v2(path.c_str(), &Db, flags | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_PRIVATECACHE,
                                   kCodecVfsName);
    if (Db != nullptr) sqlite3_extended_result_codes(Db, 1);
    return rc;
  }
  // The code and message of a failed call.
  int Failure(int rc, std::string& message) const {
    const int extended = Db != nullptr ? sqlite3_extended_errcode(Db) : 0;
    message = Db != nullptr ? sqlite3_errmsg(Db) : sqlite3_errstr(rc);
    return extended != SQLITE_OK ? extended : rc;
  }
  // Reads the page count in a transaction of its own, which rolls a hot journal back first.
  int PageCount(int64_t& count) const {
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(Db, "PRAGMA main.page_count", -1, &statement, nullptr);
    if (rc == SQLITE_OK) {
      rc = sqlite3_step(statement);
      if (rc == SQLITE_ROW) {
        count = sqlite3_column_int64(statement, 0);
        rc = SQLITE_OK;
      }
    }
    sqlite3_finalize(statement);
    return rc;
  }
};

// The busy time-out of a connection (milliseconds), as "PRAGMA busy_timeout" reads it: what
// sqlite3_busy_timeout or the pragma set, 0 for none or a busy handler of its own.
int BusyTimeoutOf(sqlite3* db) {
  if (db == nullptr) return 0;
  sqlite3_stmt* statement = nullptr;
  int timeout = 0;
  if (sqlite3_prepare_v2(db, "PRAGMA busy_timeout", -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW)
    timeout = sqlite3_column_int(statement, 0);
  sqlite3_finalize(statement);
  return timeout;
}

// Rewrites every page of the file under `key`. A connection of its own copies the file's pages
// onto themselves through SQLite's backup from a shadow connection that reads them without
// locks; its commit writes each page once, journaled under the old key. It waits for the locks of
// other connections as long as `busyTimeout` (the rekeying connection's), as a write of that
// connection would.
int RewritePages(TCodecFile& file, const std::string& oldKey, TLiteEncryptionAlgorithm algorithm,
                 const std::string& key, int busyTimeout, std::string& message) {
  if (file.ReadOnly) {
    message = kReadOnlyText;
    return SQLITE_READONLY;
  }
  if (CodecFileInWalMode(file)) {
    message = kWalText;
    return SQLITE_ERROR;
  }
  TRekeyConnection writer;
  int rc = writer.Open(file.Path, SQLITE_OPEN_READWRITE);
  if (rc != SQLITE_OK) return writer.Failure(rc, message);
  sqlite3_busy_timeout(writer.Db, busyTimeout);
  TCodecFile* target = CodecDatabaseFile(writer.Db, "main");
  if (target == nullptr) return writer.Failure(SQLITE_CANTOPEN, message);
  target->Codec = std::make_unique<TSQLiteCodec>(oldKey, oldKey, algorithm);
  TSQLiteCodec& rewrite = *target->Codec;
  int64_t pages = 0;
  rc = writer.PageCount(pages);
  if (rc != SQLITE_OK) return writer.Failure(rc, message);
  rewrite.SetNewKey(key);
  if (pages > 0) {
    TRekeyConnection shadow;
    {
      TCodecShadowScope scope(target);
      rc = shadow.Open(file.Path, SQLITE_OPEN_READONLY);
    }
    if (rc != SQLITE_OK) return shadow.Failure(rc, message);
    sqlite3_backup* backup = sqlite3_backup_init(writer.Db, "main", shadow.Db, "main");
    if (backup == nullptr) return writer.Failure(SQLITE_ERROR, message);
    const int step = sqlite3_backup_step(backup, -1);
    // What a rollback writes back goes out under the old key.
    if (step != SQLITE_DONE) rewrite.SetNewKey(rewrite.Key);
    sqlite3_backup_finish(backup);
    if (step != SQLITE_DONE) return writer.Failure(step, message);
  }
  return SQLITE_OK;
}

// The pages are rewritten outside CodecLock: the rewrite runs connections of its own, and SQLite's
// calls into the codec take the lock under SQLite's mutexes. The file's own connection, which runs
// the rekey, is the only one that reads or writes it meanwhile (a file of a shared cache has none).
int Rekey(const TSchema& schema, const std::string& key, std::string& message) {
  if (schema.File != nullptr && schema.File->Sharable) {
    message = kSharedCacheKeyText;
    return SQLITE_ERROR;
  }
  if (schema.File != nullptr) Attach(schema, std::string_view(), leDefault);
  TCodecFile* file = schema.File;
  std::string oldKey, oldNewKey;
  const platform::SecureWipeOnExit wipeOld(oldKey), wipeOldNew(oldNewKey);
  TLiteEncryptionAlgorithm algorithm = leDefault;
  {
    std::lock_guard<std::recursive_mutex> guard(CodecLock());
    if (file == nullptr || !file->Codec) {
      message = kNoAlgorithmText;
      return SQLITE_ERROR;
    }
    oldKey = file->Codec->Key;
    oldNewKey = file->Codec->NewKey;
    algorithm = file->Codec->Algorithm;
  }
  if (key != oldKey || key != oldNewKey) {
    // The connection that runs the rekey: the one that opened the file's pager (no other shares it).
    const int busyTimeout = BusyTimeoutOf(schema.Db != nullptr ? schema.Db : file->Opener);
    if (const int rc = RewritePages(*file, oldKey, algorithm, key, busyTimeout, message); rc != SQLITE_OK) return rc;
  }
  std::lock_guard<std::recursive_mutex> guard(CodecLock());
  if (!file->Codec) return SQLITE_OK;
  file->Codec->SetKey(key);
  file->Codec->SetNewKey(key);
  if (key.empty()) file->Codec.reset();
  return SQLITE_OK;
}

// Runs a key operation; nothing it raises reaches the caller.
template <class F>
int Guarded(F&& body) {
  try {
    return body();
  } catch (...) {
    return SQLITE_ERROR;
  }
}

int Answer(char** message, int rc, const std::string& text) {
  *message = sqlite3_mprintf("%s", text.c_str());
  return rc;
}

}  // namespace

int LiteCodecSchemaIndex(sqlite3* db, const char* schema) {
  if (schema == nullptr || sqlite3_stricmp(schema, "main") == 0) return 0;
  for (int i = 0; const char* name = sqlite3_db_name(db, i); ++i)
    if (sqlite3_stricmp(name, schema) == 0) return i;
  return -1;
}

int LiteCodecSetKey(sqlite3* db, int index, const void* key, int n) {
  return Guarded([&] { return SetKey(SchemaOf(db, index), LiteKeyText(key, n)); });
}

int LiteCodecAttach(sqlite3* db, int index, const void* key, int n, TLiteEncryptionAlgorithm algorithm) {
  return Guarded([&] { return Attach(SchemaOf(db, index), LiteKeyText(key, n), algorithm); });
}

void LiteCodecGetKey(sqlite3* db, int index, const void** key, int* n) {
  *key = nullptr;
  *n = 0;
  Guarded([&] {
    const TSchema schema = SchemaOf(db, index);
    std::lock_guard<std::recursive_mutex> guard(CodecLock());
    if (schema.File != nullptr && schema.File->Codec) *key = schema.File->Codec->Key.c_str();
    return SQLITE_OK;
  });
}

int LiteCodecRekeyDb(sqlite3* db, int index, const void* key, int n) {
  return Guarded([&] {
    std::string message;
    return Rekey(SchemaOf(db, index), LiteKeyText(key, n), message);
  });
}

namespace {

// Runs the key pragma of the schema (`rekey`: hexrekey, else hexkey, or key='' for the empty key) as
// a statement of the handle: the pragma does its work as SQLite prepares it, and its refusal is the
// handle's error code and message. So the entry points take the statement road: SQLite names the
// schema (nullptr is main; "" one attached as ""), and the connection's guard sees the pragma (a
// rekey of an attached database inside a transaction over DBF tables is refused; a pooled
// connection that took a key is not handed on). A schema whose file the layer does not reach (in
// memory, another VFS) takes no key pragma: a rekey of one, and a key for one that has a file, is
// refused (SQLITE_ERROR) rather than dropped.
int RunKeyPragma(sqlite3* db, const char* schema, bool rekey, const void* key, int n) {
  if (db == nullptr) return SQLITE_MISUSE;
  std::string text = LiteKeyText(key, n);
  const bool empty = text.empty();
  std::string hex(text.size() * 2, '\0');
  BinToHexA(reinterpret_cast<const uint8_t*>(text.data()), hex.data(), static_cast<int32_t>(text.size()));
  platform::SecureWipe(text);
  std::string name = schema != nullptr ? schema : "main";
  for (size_t at = 0; (at = name.find('"', at)) != std::string::npos; at += 2) name.insert(at, 1, '"');
  std::string sql = "PRAGMA \"" + name + "\"." +
                    (rekey ? "hexrekey='" + hex + "'" : empty ? std::string("key=''") : "hexkey='" + hex + "'");
  platform::SecureWipe(hex);
  sqlite3_stmt* statement = nullptr;
  const int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
  sqlite3_finalize(statement);
  platform::SecureWipe(sql);
  if (rc != SQLITE_OK || empty) return rc;
  // A rekey needs a codec; a key one where the schema has a file.
  const char* target = schema != nullptr ? schema : "main";
  if (LiteCodecSchemaAlgorithm(db, target) != leDefault) return SQLITE_OK;
  const char* path = sqlite3_db_filename(db, target);
  return rekey || (path != nullptr && *path != '\0') ? SQLITE_ERROR : SQLITE_OK;
}

}  // namespace

int LiteCodecKeyMain(sqlite3* db, const void* key, int n) { return LiteCodecKey(db, nullptr, key, n); }

int LiteCodecKey(sqlite3* db, const char* schema, const void* key, int n) {
  return Guarded([&] { return RunKeyPragma(db, schema, false, key, n); });
}

int LiteCodecRekeyMain(sqlite3* db, const void* key, int n) { return LiteCodecRekey(db, nullptr, key, n); }

int LiteCodecRekey(sqlite3* db, const char* schema, const void* key, int n) {
  return Guarded([&] { return RunKeyPragma(db, schema, true, key, n); });
}

bool LiteCodecCoversMainFile(sqlite3* db) {
  const char* path = sqlite3_db_filename(db, "main");
  if (path == nullptr || *path == '\0') return true;
  const TCodecFile* file = CodecDatabaseFile(db, "main");
  std::lock_guard<std::recursive_mutex> guard(CodecLock());
  return file != nullptr && file->Codec && file->Codec->HasKey();
}

TLiteEncryptionAlgorithm LiteCodecMainAlgorithm(sqlite3* db) { return LiteCodecSchemaAlgorithm(db, "main"); }

TLiteEncryptionAlgorithm LiteCodecSchemaAlgorithm(sqlite3* db, const char* schema) {
  TCodecFile* file = CodecDatabaseFile(db, schema);
  std::lock_guard<std::recursive_mutex> guard(CodecLock());
  return file != nullptr && file->Codec ? file->Codec->Algorithm : leDefault;
}

int LiteCodecAttachFile(TCodecFile& file, sqlite3* db, std::string_view key, TLiteEncryptionAlgorithm algorithm) {
  const TSchema schema{db, true, &file};
  if (Attach(schema, key, algorithm) != SQLITE_OK || !file.Codec) return SQLITE_ERROR;
  // A file keyed under another algorithm (PRAGMA encryption named it before a rekey) is read
  // under the algorithm its key opens it with; the shared lock checks the key again.
  std::lock_guard<std::recursive_mutex> guard(CodecLock());
  if (KeyFitsFile(file, file.Codec.get())) return SQLITE_OK;
  for (TLiteEncryptionAlgorithm other = 0; other < leDefault; ++other) {
    if (other == file.Codec->Algorithm) continue;
    TSQLiteCodec trial(key, key, other);
    if (!KeyFitsFile(file, &trial)) continue;
    file.Codec = std::make_unique<TSQLiteCodec>(key, key, other);
    ApplyKnownPageSize(file);
    break;
  }
  return SQLITE_OK;
}

int LiteCodecFilePragma(TCodecFile& file, const char* name, const char* value, char** message) {
  if (name == nullptr) return SQLITE_NOTFOUND;
  const std::string_view word(name);
  const TSchema schema = SchemaOf(file);
  if (EqualsNoCase(word, "encryption")) {
    if (value == nullptr) return SQLITE_NOTFOUND;
    // New keys on a keyed file would leave its older pages under the old one.
    const auto keyed = [&] {
      std::lock_guard<std::recursive_mutex> guard(CodecLock());
      return file.Codec && file.Codec->HasKey();
    };
    if (keyed()) return Answer(message, SQLITE_ERROR, kKeyedText);
    const TLiteEncryptionAlgorithm algorithm = LiteEncryptionAlgorithmOf(value);
    if (file.Sharable && algorithm != leDefault) return Answer(message, SQLITE_ERROR, kSharedCacheKeyText);
    const TLiteEncryptionAlgorithm attachWith = algorithm == leDefault ? leDefault : AttachAlgorithm(schema, algorithm);
    std::lock_guard<std::recursive_mutex> guard(CodecLock());
    if (keyed()) return Answer(message, SQLITE_ERROR, kKeyedText);
    SetKeyText(schema, std::string_view(), true, attachWith);
    SetKeyText(schema, std::string_view(), false, attachWith);
    return SQLITE_NOTFOUND;
  }
  const bool rekey = EqualsNoCase(word, "rekey") || EqualsNoCase(word, "hexrekey") || EqualsNoCase(word, "textrekey");
  const bool setKey = EqualsNoCase(word, "key") || EqualsNoCase(word, "hexkey") || EqualsNoCase(word, "textkey");
  if ((!rekey && !setKey) || value == nullptr) return SQLITE_NOTFOUND;
  const bool hex = EqualsNoCase(word, "hexkey") || EqualsNoCase(word, "hexrekey");
  std::string key = value;
  if (hex) {
    std::optional<std::string> bytes = LiteHexKeyText(value);
    // A key pragma asks for a key; the empty rekey leaves a plain file, as rekey='' does.
    if (!bytes || (setKey && bytes->empty())) return Answer(message, SQLITE_ERROR, kMalformedHexText);
    key = std::move(*bytes);
  }
  if (rekey) {
    std::string text;
    const int rc = Rekey(schema, key, text);
    if (rc != SQLITE_OK) return Answer(message, rc, text);
  } else {
    std::lock_guard<std::recursive_mutex> guard(CodecLock());
    // Without a codec the key would be dropped and the file written in plain.
    if (!key.empty() && !file.Codec) return Answer(message, SQLITE_ERROR, kNoAlgorithmForKeyText);
    if (const int rc = SetKey(schema, key); rc != SQLITE_OK)
      return Answer(message, rc, rc == SQLITE_NOTADB ? kNotTheKeyText : sqlite3_errstr(rc));
  }
  if (!key.empty()) *message = sqlite3_mprintf("ok");
  return SQLITE_OK;
}

void LiteAttachKeyFunction(sqlite3_context* context, int, sqlite3_value** argv) {
  try {
    switch (sqlite3_value_type(argv[0])) {
      case SQLITE_INTEGER:
      case SQLITE_FLOAT:
        sqlite3_result_error(context, "Invalid key value", -1);
        return;
      case SQLITE_NULL:
        break;
      default:
        if (!SetAttachKey(sqlite3_context_db_handle(context),
                          LiteKeyText(sqlite3_value_blob(argv[0]), sqlite3_value_bytes(argv[0])))) {
          sqlite3_result_error(context, kNoAlgorithmForAttachText, -1);
          return;
        }
        break;
    }
    sqlite3_result_value(context, argv[0]);
  } catch (...) {
    sqlite3_result_error_nomem(context);
  }
}

}  // namespace zbx
