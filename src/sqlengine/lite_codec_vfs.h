// The file layer "zbx-codec" through which SQLite opens file databases, transforming pages of keyed databases at
// the file boundary. Used within the SQL engine.
#pragma once
#include <sqlite3.h>

#include <atomic>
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
//   work on the whole page. Memory mapping is off while a codec is attached. The page size is
//   SQLite's: the one page 1 says, as SQLite writes it, and in a new file, before page 1 exists,
//   the size of SQLite's page writes. A VACUUM or a backup between page sizes writes the new
//   database through pages of the old size and page 1 only at its commit, after the pages it
//   spilled: as page 1 takes the new size, the pages the transaction wrote before are encrypted
//   again under it.
// - Rollback journal: a read or write of a power of two from 512 to 65536 bytes at an offset
//   of 4 modulo 8 is a page image and is encrypted whole with Key; headers, page numbers and
//   checksums stay plain (the checksums are of the plain pages). While Key is set, bytes 28-43
//   of each journal header (zeros in SQLite's format) carry a tag saying the images are
//   encrypted. A hot journal whose first record fails its checksum under the key is refused
//   with SQLITE_NOTADB, so that a wrong key never discards it.
// - WAL: the page of every frame is encrypted whole; the headers stay plain. Frame data is
//   only served once the first frame of the WAL's generation checks out under the key (or
//   the database's page 1 reads as a b-tree page, when that frame was torn).
// - A database file is refused with SQLITE_NOTADB when it takes its shared lock, before SQLite
//   looks for a hot journal or a WAL, unless its key (or, without a key, plain pages) fits the
//   file (KeyFitsFile). File, journal and WAL are left as they are. A file opened with
//   "nolock=1" takes no lock: the check runs when SQLite opens its journal and when it reads
//   its first page.
// - Temporary files (statement journals, temporary databases and their journals, sorter and
//   VACUUM files): every write made once a codec has existed in the process (CodecMadeInProcess),
//   to a file opened before that too, is encrypted, so that no page of a keyed database reaches
//   the disk in plain, with AES-128 in counter mode under a random key of the process. Each write starts a chain of its own, numbered in the process, unless it starts
//   where the last write of the file ended (then it goes on with that chain); the counter block
//   is the chain's number and the block number from the chain's start. So no key stream byte
//   serves twice; a child of fork() makes a key of its own for the chains it starts, so that it
//   shares no key stream with its parent. The file keeps in memory which chain wrote each
//   stretch; bytes no write put there (holes) read as zeros. They live only as long as the
//   process.
// Nothing of a file with a codec or of such a temporary file is memory-mapped.
constexpr const char* kCodecVfsName = "zbx-codec";

// Why an open that would share the pager of a keyed file is refused (SQLITE_NOTADB): another
// connection keyed it for a shared cache.
constexpr const char* kSharedKeyedFileText =
    "file is not a database: it is open with a key for a shared cache, which no other connection shares";
// Why a key is refused for a file opened for a shared cache (TCodecFile::Sharable).
constexpr const char* kSharedCacheKeyText =
    "An encrypted database cannot be opened for a shared cache (SharedCache, \"cache=shared\"): the other "
    "connections that share its cache would read and write it without its key";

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
  // The connection whose ATTACH opened the file, kept while no other connection may share its
  // pager (not Sharable): a private pager closes before its connection goes, a shared one may
  // outlive it. Cleared by the thread of a connection that shares the pager.
  std::atomic<sqlite3*> AttachedBy = nullptr;
  // The connection SQLite named for the pager right after the open (SQLITE_FCNTL_PDB): SQLite
  // names every other connection that then shares the pager. A rekey asks it for its busy time-out
  // (a keyed file's pager is no other connection's).
  sqlite3* Opener = nullptr;
  // The page size the file's pages are encrypted by: the one SQLite gives page 1 (read from the
  // header, or taken as SQLite writes page 1), or, in a new file before page 1 is written, the
  // size of SQLite's page writes. 0 until known.
  int32_t PageSize = 0;
  bool PlainHeader = true;            // bytes 0-99 of the file are stored in plain
  int LockLevel = SQLITE_LOCK_NONE;   // the lock this handle holds
  bool NoLock = false;                // opened with "nolock=1": SQLite takes no lock
  // SQLite put the pager in a shared cache: other connections of the process that open the file
  // share its pager, and its codec with it, without a key of their own. Such a file takes no codec.
  // Decided as SQLite decides it: the last "cache" of the name's URI (LiteUriSharedCache), else the
  // cache mode the connection was opened with (TCodecConnectionOpenScope, NoteCodecConnection; a
  // connection the layer does not know: private, SQLite's default); and set once SQLite names a
  // second connection for the pager.
  std::atomic<bool> Sharable = false;
  // SQLite gave the pager of a keyed file to a second connection (other code keyed a file it opened
  // for a shared cache): every lock and read of the file is refused (SQLITE_NOTADB) from then on.
  std::atomic<bool> SharedKeyed = false;
  // Opened by no connection's open and no ATTACH scope (a raw sqlite3_open_v2, or an ATTACH run
  // on a handle): the layer learns its connection from SQLite (SQLITE_FCNTL_PDB).
  bool Unscoped = false;
  bool MadeByOpen = false;            // Unscoped: the file was not there before the open
  // Unscoped: an ATTACH with a KEY opened it, whose key cannot reach the layer. Its size and every
  // lock are refused (SQLITE_AUTH), so nothing is read or written, and the file goes again if the
  // open made it.
  bool KeyUnreachable = false;
  std::vector<uint8_t> Scratch;       // one page, for accesses that cover part of a page
  // Database files: what the running write transaction wrote (start -> end), under a lock of
  // RESERVED or above; forgotten when the lock drops below it, when the file's journal starts a
  // new transaction and at each write of its WAL (a connection in exclusive locking mode keeps its
  // lock). When page 1 is written with another page size, these stretches go over to it (the pages
  // SQLite spilled before).
  std::map<int64_t, int64_t> TransactionWrites;
  // Page 1 as stored when KeyFitsFile last found it a b-tree page under the key of serial
  // FittedKeySerial (0: no key): the same bytes fit that key again without being decrypted.
  std::vector<uint8_t> FittedPage;
  uint64_t FittedKeySerial = 0;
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

// The cache mode a connection's handle was opened with, for the files it opens later outside a
// connection's open (an ATTACH run on the handle, VACUUM): noted once sqlite3_open_v2 gave the
// handle, forgotten before it closes. A handle the layer was not told of counts as private.
void NoteCodecConnection(sqlite3* db, bool sharedCache);
void ForgetCodecConnection(sqlite3* db);
bool CodecConnectionSharesCache(sqlite3* db);

// The database file of a schema of `db` when the layer opened it; nullptr otherwise (no such
// schema, no file yet, another VFS, an in-memory database).
TCodecFile* CodecDatabaseFile(sqlite3* db, const char* schema);
// The codec a file's pages use: its own, or that of the database it belongs to.
TSQLiteCodec* CodecOfFile(const TCodecFile& file);
// Whether the database file is in WAL mode (its header says so).
bool CodecFileInWalMode(TCodecFile& file);
// Sets a database file's page size from what is known of the file.
void ApplyKnownPageSize(TCodecFile& file);

// Whether `codec` (nullptr, or one without Key: no key) opens the database file as it stands:
// - an empty file: always;
// - a hot journal (its magic, no other connection holding RESERVED): without a key, a journal
//   whose header does not carry the tag of encrypted images (SQLite rolls it back); with a key,
//   a tagged journal whose first record checks out under the key (a journal without a record
//   to judge by leaves the verdict to page 1);
// - else page 1 read as SQLite would read it under the key (in plain without one) holds a
//   b-tree page, or the first frame of the WAL of its generation checks out under the key (page
//   1 torn by a checkpoint).
// A key that does not fit would have SQLite roll a journal back with garbage (truncating the
// file first), drop a WAL, or read and write pages under another key. Reads no more than the
// file's header, its first page, the journal's header and first record and the WAL's first frame;
// decrypts page 1 only where its bytes are not those that last fitted the key (FittedPage), so
// that the check at each transaction's shared lock costs a read and a comparison.
bool KeyFitsFile(TCodecFile& database, TSQLiteCodec* codec);
// KeyFitsFile under a shared lock taken for the check when the handle holds none: SQLITE_OK
// when the key fits, SQLITE_NOTADB when not. When the lock cannot be had the check is left to
// the shared lock of the next transaction (SQLITE_OK).
int CheckKeyFitsFile(TCodecFile& database, TSQLiteCodec* codec);

// Whether the database file `name` (a name SQLite made, sqlite3_db_filename) opens without a key:
// KeyFitsFile without a codec, on the file, journal and WAL opened read-only through "unix",
// without a lock. For a connection whose URI names another VFS ("vfs=unix"), which bypasses
// the layer and would let SQLite delete an encrypted hot journal or WAL.
bool FileOpensWithoutKey(const char* name);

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
// a codec with the statement's KEY (SetAttachKey), or else the "hexkey", "key" or "textkey"
// parameter of its URI, under the main schema's algorithm, or `algorithm` (the connection's)
// when the main schema has no codec. A key without either algorithm (leDefault) fails the
// open: the file would be written in plain; so does a key for a file opened for a shared cache
// (Sharable: by the connection's cache mode, NoteCodecConnection, unless the URI names one).
class TCodecAttachScope {
public:
  TCodecAttachScope(sqlite3* db, TLiteEncryptionAlgorithm algorithm);
  ~TCodecAttachScope();
  // Whether the statement opened a database file through the layer: an ATTACH that succeeds
  // without one attached memory or shares the pager another connection opened for a shared cache.
  bool OpenedFile() const;
  // Why the open of the statement's database was refused; nullptr when it was not.
  const char* Refusal() const;
  // Whether the statement asks for a key: a KEY that is not empty, or one in its file name's URI
  // (LiteUriNamesKey). An ATTACH that shares another connection's pager has no key to apply it.
  bool AsksForKey() const;
  TCodecAttachScope(const TCodecAttachScope&) = delete;
  TCodecAttachScope& operator=(const TCodecAttachScope&) = delete;
};
// The file name of the ATTACH that `db` runs on this thread (kAttachFileFunction); ignored outside
// such a statement.
void NoteAttachName(sqlite3* db, std::string_view name);
// The KEY of the ATTACH that `db` runs on this thread; ignored outside such a statement.
// False when the key cannot be applied: the statement's database would have no algorithm.
bool SetAttachKey(sqlite3* db, std::string key);

// Whether `db` runs an ATTACH statement with a KEY (or one whose text cannot be read, or a statement
// whose text SQLite did not keep).
// The KEY of an ATTACH prepared on a handle by other code than the SQLite command never reaches
// the layer: the file it opens is refused rather than written in plain.
bool RunsAttachWithKey(sqlite3* db);

// While it lives, the main database that a connection opens on this thread takes its key from
// the connection, which reads the key of its URI itself; `sharedCache` is the cache mode the open
// gives SQLite (the file is Sharable, unless its URI names another cache). Any other database that the layer
// opens outside an ATTACH scope with "hexkey", "key" or "textkey" in its URI is refused
// (SQLITE_CANTOPEN): no algorithm is known for it, and it would be written in plain.
class TCodecConnectionOpenScope {
public:
  explicit TCodecConnectionOpenScope(bool sharedCache);
  ~TCodecConnectionOpenScope();
  TCodecConnectionOpenScope(const TCodecConnectionOpenScope&) = delete;
  TCodecConnectionOpenScope& operator=(const TCodecConnectionOpenScope&) = delete;
};

// Test hook: called before each write and each sync of a database file and each deletion of a
// rollback journal. An answer other than SQLITE_OK fails the operation with that code. Empty:
// no hook.
enum class TCodecVfsEvent { DatabaseWrite, DatabaseSync, JournalDelete };
using TCodecVfsHook = std::function<int(TCodecVfsEvent event)>;
void SetCodecVfsTestHook(TCodecVfsHook hook);

}  // namespace zbx
