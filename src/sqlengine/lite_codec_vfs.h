// The file layer "zbx-codec" through which SQLite opens file databases, transforming pages of keyed databases at
// the file boundary. Used within the SQL engine.
#pragma once
#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sqlengine/lite_codec.h"

namespace zbx {

// The file layer through which SQLite connections open file databases: it wraps "unix", is
// never the default, and transforms pages at the file boundary for databases with a codec.
// Files without a codec pass through unchanged.
//
// - Database file: pages as TSQLiteCodec describes. Reads and writes that cover part of a page
//   work on the whole page. Memory mapping is off while a codec is attached.
// - Rollback journal: a read or write of a power of two from 512 to 65536 bytes at an offset
//   of 4 modulo 8 is a page image and is encrypted whole with Key; headers, page numbers and
//   checksums stay plain (the checksums are of the plain pages). While Key is set, bytes 28-43
//   of each journal header (zeros in SQLite's format) carry a tag saying the images are
//   encrypted. A hot journal whose first record fails its checksum under the key is refused
//   with SQLITE_NOTADB, so that a wrong key never discards it.
// - WAL: the page of every frame is encrypted whole; the headers stay plain. Frame data is
//   only served once the first frame of the WAL's generation checks out under the key (or
//   the database's page 1 reads as a b-tree page, when that frame was torn).
// - A database file without a key (no codec, or one with an empty Key) is refused with
//   SQLITE_NOTADB when it takes its shared lock, before SQLite looks for a hot journal or a WAL,
//   if its hot journal carries the tag or, without a hot journal, its page 1 does not read as a
//   b-tree page in plain (and its WAL, if any, has no first frame of plain pages). File, journal
//   and WAL are left as they are. A hot journal without the tag is SQLite's to roll back.
// - Temporary files (statement journals, temporary databases and their journals, sorter and
//   VACUUM files) opened while any codec exists in the process: encrypted, so that no page of a
//   keyed database reaches the disk in plain, with AES-128 in counter mode under a random key of
//   the process. Each write starts a chain of its own, numbered in the process, unless it starts
//   where the last write of the file ended (then it goes on with that chain); the counter block
//   is the chain's number and the block number from the chain's start. So no key stream byte
//   serves twice. The file keeps in memory which chain wrote each stretch; bytes no write put
//   there (holes) read as zeros. They live only as long as the process.
// Nothing of a file with a codec or of such a temporary file is memory-mapped.
constexpr const char* kCodecVfsName = "zbx-codec";

enum class TCodecFileKind : uint8_t { Other, Database, Journal, Wal, Temporary, Shadow };

// A stretch of a temporary file written by one write chain, whose key stream starts at Base.
struct TStreamRun {
  int64_t End = 0;
  uint64_t Serial = 0;
  int64_t Base = 0;
};

// A file opened through the layer (SQLite allocates it; the layer constructs it in place).
struct TCodecFile {
  sqlite3_file Base{};                // SQLite's handle; first
  TCodecFileKind Kind = TCodecFileKind::Other;
  sqlite3_file* Real = nullptr;       // the wrapped file; a shadow has none
  TCodecFile* Database = nullptr;     // journal, WAL: its database file (a shadow's: the file it
                                      // reads); shadow: the file it reads
  // Database files.
  std::unique_ptr<TSQLiteCodec> Codec;
  sqlite3_filename Name = nullptr;    // the name SQLite opened (its journal's and WAL's names)
  std::string Path;                   // the full path SQLite opened
  bool ReadOnly = false;
  sqlite3* AttachedBy = nullptr;      // the connection whose ATTACH opened the file
  int32_t PageSize = 0;               // 0 until known
  bool PlainHeader = true;            // bytes 0-99 of the file are stored in plain
  std::vector<uint8_t> Scratch;       // one page, for accesses that cover part of a page
  // WAL files: the generation (salts) whose first frame checked out, and under which key.
  uint64_t CheckedSalts = 0;
  uint64_t CheckedKeySerial = 0;
  // Temporary files: by their start, the stretches written and the chain of each; the chain of
  // the last write, which the next write goes on with when it starts at ChainEnd.
  std::map<int64_t, TStreamRun> StreamRuns;
  uint64_t ChainSerial = 0;
  int64_t ChainBase = 0;
  int64_t ChainEnd = 0;
};

// Registers / unregisters the layer (start-up; never as the default).
void RegisterCodecVfs();
void UnregisterCodecVfs();
bool CodecVfsRegistered();

// The database file of a schema of `db` when the layer opened it; nullptr otherwise (no such
// schema, no file yet, another VFS, an in-memory database).
TCodecFile* CodecDatabaseFile(sqlite3* db, const char* schema);
// The codec a file's pages use: its own, or that of the database it belongs to.
TSQLiteCodec* CodecOfFile(const TCodecFile& file);
// Whether the database file is in WAL mode (its header says so).
bool CodecFileInWalMode(TCodecFile& file);
// Sets a database file's page size from what is known of the file.
void ApplyKnownPageSize(TCodecFile& file);

// While it lives, the next database that this thread opens through the layer is a shadow of
// `target`: it reads target's file through target's codec, takes no locks and writes nothing.
class TCodecShadowScope {
public:
  explicit TCodecShadowScope(TCodecFile* target);
  ~TCodecShadowScope();
  TCodecShadowScope(const TCodecShadowScope&) = delete;
  TCodecShadowScope& operator=(const TCodecShadowScope&) = delete;
};

// While it lives, an ATTACH statement of `db` runs on this thread: the database it opens gets
// a codec with the main schema's algorithm and the statement's KEY (SetAttachKey), or else the
// "hexkey", "key" or "textkey" parameter of its URI.
class TCodecAttachScope {
public:
  explicit TCodecAttachScope(sqlite3* db);
  ~TCodecAttachScope();
  TCodecAttachScope(const TCodecAttachScope&) = delete;
  TCodecAttachScope& operator=(const TCodecAttachScope&) = delete;
};
// The KEY of the ATTACH that `db` runs on this thread; ignored outside such a statement.
void SetAttachKey(sqlite3* db, std::string key);

// Test hook: called before each write and each sync of a database file and each deletion of a
// rollback journal. An answer other than SQLITE_OK fails the operation with that code. Empty:
// no hook.
enum class TCodecVfsEvent { DatabaseWrite, DatabaseSync, JournalDelete };
using TCodecVfsHook = std::function<int(TCodecVfsEvent event)>;
void SetCodecVfsTestHook(TCodecVfsHook hook);

}  // namespace zbx
