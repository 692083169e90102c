// The code of lite_codec_vfs.h: the file layer over "unix" with the page, journal and WAL transforms. Used within
// the SQL engine.
#include "sqlengine/lite_codec_vfs.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <unordered_map>
#include <utility>

#include <unistd.h>

#include "access/cipher_rijndael.h"
#include "platform/random_bytes.h"
#include "platform/secure_wipe.h"
#include "sqlengine/lite_attach_text.h"
#include "sqlengine/lite_codec_keys.h"
#include "sqlengine/lite_uri.h"

namespace zbx {
namespace {

sqlite3_vfs* baseVfs = nullptr;
sqlite3_vfs codecVfs{};
bool registered = false;
// Where the wrapped file starts inside the block SQLite allocates for a TCodecFile.
constexpr int kRealOffset = (sizeof(TCodecFile) + 15) & ~15;

constexpr int kTemporaryFiles =
    SQLITE_OPEN_SUBJOURNAL | SQLITE_OPEN_TEMP_DB | SQLITE_OPEN_TEMP_JOURNAL | SQLITE_OPEN_TRANSIENT_DB;

thread_local TCodecFile* shadowTarget = nullptr;

// The ATTACH statement running on this thread.
struct TAttachContext {
  bool Active = false;
  sqlite3* Db = nullptr;
  TLiteEncryptionAlgorithm Algorithm = leDefault;  // the connection's
  bool HasKey = false;
  std::string Key;
  bool NamesKey = false;  // the file name's URI names a key
  bool Used = false;
  const char* Refusal = nullptr;
};
thread_local TAttachContext attachContext;
// A connection opens its main database on this thread (TCodecConnectionOpenScope), with or
// without a shared cache.
thread_local bool connectionOpen = false;
thread_local bool connectionSharedCache = false;

// The full name the last xFullPathname calls of this thread gave, and how many calls in a row gave
// it. SQLite asks for the full name of a database file twice before it opens one for a shared cache
// (to look for a pager to share, then for the pager it makes) and once for a private one: so the
// layer sees a shared cache that a handle's flags alone ask for (SQLITE_OPEN_SHAREDCACHE,
// sqlite3_enable_shared_cache). Forgotten at each open of a database file and each naming of a
// pager's connection (an open that shares a pager ends there).
struct TFullNames {
  std::string Name;
  int Count = 0;
};
thread_local TFullNames fullNames;

// Whether this thread's last xFullPathname calls asked for `name` twice in a row; forgets them.
bool TakeSharedCacheOpen(const char* name) {
  const bool shared = name != nullptr && fullNames.Count >= 2 && fullNames.Name == name;
  fullNames = TFullNames();
  return shared;
}

// Whether an open of the database file `name` (a name SQLite made) asks for a key that no scope of a
// connection applies: outside a connection's open and an ATTACH statement of a connection the key has
// no algorithm, and an open that shares a pager (which opens no file) would drop it.
bool NamesKeyOutsideScope(const char* name);

TCodecVfsHook testHook;

// The cache modes of the connections' handles (NoteCodecConnection).
std::mutex connectionsLock;
std::unordered_map<const sqlite3*, bool>& ConnectionCaches() {
  static std::unordered_map<const sqlite3*, bool> caches;
  return caches;
}

// Whether SQLite puts the pager of the database file `name` in a shared cache: the URI's cache,
// else the connection's.
bool OpensSharable(sqlite3_filename name, bool connectionShares) {
  return name != nullptr ? LiteUriSharedCache(name).value_or(connectionShares) : connectionShares;
}

int RunHook(TCodecVfsEvent event) { return testHook ? testHook(event) : SQLITE_OK; }

TCodecFile* Cast(sqlite3_file* file) { return reinterpret_cast<TCodecFile*>(file); }

uint32_t ReadBE32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// The page size stored at bytes 16-17 of a header; 0 when it is none.
int32_t StoredPageSize(const uint8_t* field) {
  const int32_t value = (field[0] << 8) | field[1];
  if (value == 1) return 65536;
  return value >= 512 && value <= 32768 && (value & (value - 1)) == 0 ? value : 0;
}

bool PlainHeaderFractions(const uint8_t* header) { return header[21] == 64 && header[22] == 32 && header[23] == 32; }

// Whether page 1 of `pageSize` bytes, as SQLite would read it, holds a b-tree page whose header,
// cell pointers and first free block fit the page (as in every well-formed database).
bool PageOneIsBtree(const uint8_t* page, int32_t pageSize) {
  const uint8_t* h = page + 100;
  if (h[0] != 0x05 && h[0] != 0x0D) return false;
  const int32_t usable = pageSize - page[20];
  const int32_t pointers = 100 + (h[0] == 0x05 ? 12 : 8);
  const int32_t freeBlock = (h[1] << 8) | h[2];
  const int32_t cells = (h[3] << 8) | h[4];
  const int32_t content = ((h[5] << 8) | h[6]) == 0 ? 65536 : (h[5] << 8) | h[6];
  if (h[7] > 60 || content < pointers + 2 * cells || content > usable) return false;
  if (freeBlock != 0 && (freeBlock < content || freeBlock >= usable)) return false;
  for (int32_t i = 0; i < cells; ++i) {
    const int32_t cell = (page[pointers + 2 * i] << 8) | page[pointers + 2 * i + 1];
    if (cell < content || cell >= usable) return false;
  }
  return true;
}

// The file whose bytes a database or shadow file reads.
TCodecFile& StorageOf(TCodecFile& file) { return file.Kind == TCodecFileKind::Shadow ? *file.Database : file; }

int32_t PageSizeOf(TCodecFile& database) {
  if (database.PageSize == 0) {
    // The header tells, in plain or (for files encrypted from byte 16) under the key.
    uint8_t header[100];
    if (database.Real->pMethods->xRead(database.Real, header, sizeof header, 0) != SQLITE_OK) return 0;
    if (PlainHeaderFractions(header)) {
      database.PageSize = StoredPageSize(header + 16);
      database.PlainHeader = true;
    } else if (database.Codec && !database.Codec->Key.empty()) {
      // The first blocks of a run from byte 16 decrypt on their own.
      uint8_t run[32];
      std::memcpy(run, header + 16, sizeof run);
      if (LiteCodecPage(database.Codec.get(), run, 0, cmDecryptPage, sizeof run) == nullptr) return 0;
      database.PageSize = StoredPageSize(run);
      database.PlainHeader = false;
    }
  }
  if (database.Codec && database.PageSize != 0) database.Codec->SetPageSize(database.PageSize);
  return database.PageSize;
}

void SetFilePageSize(TCodecFile& database, int32_t size) {
  database.PageSize = size;
  if (database.Codec && size != 0) database.Codec->SetPageSize(size);
}

// The page size of a write of SQLite's that covers whole pages of that size: a power of two from
// 512 to 65536 at a multiple of it; 0 for any other write.
int32_t WholePageWriteSize(int amount, int64_t offset) {
  const bool pageSize = amount >= 512 && amount <= 65536 && (amount & (amount - 1)) == 0;
  return pageSize && offset % amount == 0 ? amount : 0;
}

uint8_t* ScratchPage(TCodecFile& file, int32_t size) {
  if (file.Scratch.size() < static_cast<size_t>(size)) file.Scratch.resize(static_cast<size_t>(size));
  return file.Scratch.data();
}

// ---- database files --------------------------------------------------------------------------

// Reads and decrypts page `pageNo`. A page past the end of the file comes back as zeros with
// SQLITE_IOERR_SHORT_READ, as from the wrapped file.
int ReadDatabasePage(TCodecFile& storage, TSQLiteCodec* codec, uint32_t pageNo, int32_t pageSize, uint8_t* out) {
  const int64_t at = static_cast<int64_t>(pageNo - 1) * pageSize;
  sqlite3_file* real = storage.Real;
  const int rc = real->pMethods->xRead(real, out, pageSize, at);
  if (rc == SQLITE_IOERR_SHORT_READ) {
    sqlite3_int64 size = 0;
    if (real->pMethods->xFileSize(real, &size) != SQLITE_OK || size <= at) return rc;
  } else if (rc != SQLITE_OK) {
    return rc;
  }
  if (LiteCodecPage(codec, out, pageNo, cmDecryptPage, pageSize) == nullptr) return SQLITE_IOERR_NOMEM;
  return rc;
}

// Calls `whole(pageNo, offset in buffer)` for every page the access covers whole and
// `part(pageNo, page start, from, to)` for the others; stops at the first failure. Answers
// SQLITE_IOERR_SHORT_READ when a page answered so.
template <class Whole, class Part>
int ForEachPage(int64_t offset, int amount, int32_t pageSize, Whole&& whole, Part&& part) {
  int result = SQLITE_OK;
  const int64_t end = offset + amount;
  for (int64_t pos = offset; pos < end;) {
    const int64_t index = pos / pageSize;
    if (index >= 0xFFFFFFFE) return SQLITE_IOERR;
    const auto pageNo = static_cast<uint32_t>(index + 1);
    const int64_t start = index * pageSize;
    const int64_t stop = std::min(end, start + pageSize);
    const int rc = pos == start && stop == start + pageSize ? whole(pageNo, pos - offset)
                                                             : part(pageNo, start, pos, stop);
    if (rc == SQLITE_IOERR_SHORT_READ) {
      result = rc;
    } else if (rc != SQLITE_OK) {
      return rc;
    }
    pos = stop;
  }
  return result;
}

int CheckUnlockedFile(TCodecFile& database);

int ReadDatabase(TCodecFile& file, void* buffer, int amount, int64_t offset) {
  TCodecFile& storage = StorageOf(file);
  if (storage.SharedKeyed) return SQLITE_NOTADB;
  // A file that takes no lock is checked at each read of its first page past the header (not
  // the header that SQLite reads as it opens the file, before a key can be set).
  if (file.NoLock && file.Kind == TCodecFileKind::Database && offset == 0 && amount > 100) {
    if (const int rc = CheckUnlockedFile(file); rc != SQLITE_OK) return rc;
  }
  TSQLiteCodec* codec = storage.Codec.get();
  sqlite3_file* real = storage.Real;
  const int32_t pageSize = codec != nullptr ? PageSizeOf(storage) : 0;
  if (pageSize == 0) return real->pMethods->xRead(real, buffer, amount, offset);
  auto* out = static_cast<uint8_t*>(buffer);
  return ForEachPage(
      offset, amount, pageSize,
      [&](uint32_t pageNo, int64_t at) { return ReadDatabasePage(storage, codec, pageNo, pageSize, out + at); },
      [&](uint32_t pageNo, int64_t start, int64_t from, int64_t to) {
        uint8_t* dest = out + (from - offset);
        const int count = static_cast<int>(to - from);
        if (pageNo == 1 && to <= 100 && storage.PlainHeader) return real->pMethods->xRead(real, dest, count, from);
        uint8_t* page = ScratchPage(file, pageSize);
        const int rc = ReadDatabasePage(storage, codec, pageNo, pageSize, page);
        if (rc == SQLITE_OK || rc == SQLITE_IOERR_SHORT_READ) std::memcpy(dest, page + (from - start), count);
        return rc;
      });
}


// Encrypts and writes a whole page.
int WriteDatabasePage(TCodecFile& file, uint32_t pageNo, int32_t pageSize, const uint8_t* page) {
  const uint8_t* out = LiteCodecPage(file.Codec.get(), const_cast<uint8_t*>(page), pageNo, cmEncryptDatabasePage,
                                     pageSize);
  if (out == nullptr) return SQLITE_IOERR_NOMEM;
  return file.Real->pMethods->xWrite(file.Real, out, pageSize, static_cast<int64_t>(pageNo - 1) * pageSize);
}

// Notes [offset, end) as written by the running write transaction (none runs below RESERVED: the
// checkpoints of a WAL write under a shared lock, and never change the page size).
void NoteTransactionWrite(TCodecFile& file, int64_t offset, int64_t end) {
  if (file.LockLevel < SQLITE_LOCK_RESERVED || offset >= end) return;
  auto& writes = file.TransactionWrites;
  auto next = writes.upper_bound(offset);
  if (next != writes.begin() && std::prev(next)->second >= offset) {
    --next;
    offset = next->first;
    end = std::max(end, next->second);
    next = writes.erase(next);
  }
  while (next != writes.end() && next->first <= end) {
    end = std::max(end, next->second);
    next = writes.erase(next);
  }
  writes.emplace(offset, end);
}

// Encrypts what the running write transaction wrote in pages of `from` bytes again in pages of `to`
// bytes, as SQLite writes page 1 with the new size: a VACUUM or a backup into the file between page
// sizes writes the new database through pages of the old size, spilling some before page 1. Every
// stretch is taken in whole pages of the larger size; of those, the parts the transaction did not
// write are pages it writes after page 1 (or drops with the file's end), all of them journaled, as
// every page a transaction writes is. Nothing past the file's end is written.
int ChangePageSize(TCodecFile& file, int32_t from, int32_t to) {
  TSQLiteCodec* codec = file.Codec.get();
  sqlite3_file* real = file.Real;
  sqlite3_int64 fileSize = 0;
  if (const int rc = real->pMethods->xFileSize(real, &fileSize); rc != SQLITE_OK) return rc;
  const int64_t unit = std::max(from, to);
  std::vector<uint8_t> chunk(static_cast<size_t>(unit));
  int64_t done = 0;  // the end of the last unit converted
  for (const auto& [start, end] : file.TransactionWrites) {
    for (int64_t at = std::max(start / unit * unit, done); at < std::min<int64_t>(end, fileSize); at += unit) {
      const auto count = static_cast<int>(std::min<int64_t>(unit, fileSize - at));
      std::fill(chunk.begin(), chunk.end(), 0);
      if (const int rc = real->pMethods->xRead(real, chunk.data(), count, at); rc != SQLITE_OK) return rc;
      for (int64_t page = 0; page + from <= count; page += from) {
        const auto pageNo = static_cast<uint32_t>((at + page) / from + 1);
        if (LiteCodecPage(codec, chunk.data() + page, pageNo, cmDecryptPage, from) == nullptr)
          return SQLITE_IOERR_NOMEM;
      }
      for (int64_t page = 0; page < count; page += to) {
        const auto pageNo = static_cast<uint32_t>((at + page) / to + 1);
        const uint8_t* out = LiteCodecPage(codec, chunk.data() + page, pageNo, cmEncryptDatabasePage, to);
        if (out == nullptr) return SQLITE_IOERR_NOMEM;
        if (out != chunk.data() + page) std::memcpy(chunk.data() + page, out, static_cast<size_t>(to));
      }
      if (const int rc = RunHook(TCodecVfsEvent::DatabaseWrite); rc != SQLITE_OK) return rc;
      if (const int rc = real->pMethods->xWrite(real, chunk.data(), count, at); rc != SQLITE_OK) return rc;
      done = at + unit;
    }
  }
  std::fill(chunk.begin(), chunk.end(), 0);
  return SQLITE_OK;
}

int WriteDatabase(TCodecFile& file, const void* buffer, int amount, int64_t offset) {
  if (const int rc = RunHook(TCodecVfsEvent::DatabaseWrite); rc != SQLITE_OK) return rc;
  const auto* in = static_cast<const uint8_t*>(buffer);
  sqlite3_file* real = file.Real;
  // A header SQLite writes is plain and carries the page size.
  const int32_t headerSize = offset == 0 && amount >= 100 ? StoredPageSize(in + 16) : 0;
  if (headerSize != 0) file.PlainHeader = true;
  if (!file.Codec) {
    if (headerSize != 0) SetFilePageSize(file, headerSize);
    return real->pMethods->xWrite(real, buffer, amount, offset);
  }
  int32_t pageSize = PageSizeOf(file);
  if (pageSize == 0) {
    // A new file: SQLite spills pages of its first transaction before page 1.
    pageSize = headerSize != 0 ? headerSize : WholePageWriteSize(amount, offset);
  } else if (headerSize != 0 && headerSize != pageSize) {
    if (const int rc = ChangePageSize(file, pageSize, headerSize); rc != SQLITE_OK) return rc;
    pageSize = headerSize;
  }
  // Without a page size the pages cannot be told apart: never write them in plain.
  if (pageSize == 0) return SQLITE_IOERR_WRITE;
  SetFilePageSize(file, pageSize);
  NoteTransactionWrite(file, offset, offset + amount);
  return ForEachPage(
      offset, amount, pageSize,
      [&](uint32_t pageNo, int64_t at) { return WriteDatabasePage(file, pageNo, pageSize, in + at); },
      [&](uint32_t pageNo, int64_t start, int64_t from, int64_t to) {
        const uint8_t* part = in + (from - offset);
        const int count = static_cast<int>(to - from);
        if (pageNo == 1 && to <= 100 && file.PlainHeader) return real->pMethods->xWrite(real, part, count, from);
        // Part of a page (a copy between page sizes writes pages of the old size): the whole
        // page is read, changed and written.
        uint8_t* page = ScratchPage(file, pageSize);
        const int rc = ReadDatabasePage(file, file.Codec.get(), pageNo, pageSize, page);
        if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ) return rc;
        std::memcpy(page + (from - start), part, static_cast<size_t>(count));
        return WriteDatabasePage(file, pageNo, pageSize, page);
      });
}

// ---- rollback journals -----------------------------------------------------------------------

constexpr uint8_t kJournalMagic[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
// Bytes 28-43 of each header of a journal whose page images are encrypted; SQLite writes them as
// zeros and never reads them. A connection without the key tells such a journal by them.
constexpr int kJournalTagOffset = 28;
constexpr uint8_t kEncryptedJournalTag[16] = {'z', 'b', 'x', ' ', 'e', 'n', 'c', 'r',
                                              'y', 'p', 't', 'e', 'd', 0, 0, 1};
constexpr int kJournalHeadSize = kJournalTagOffset + sizeof kEncryptedJournalTag;

bool IsJournalImage(int amount, int64_t offset) {
  return amount >= 512 && amount <= 65536 && (amount & (amount - 1)) == 0 && offset % 8 == 4;
}

// A journal header as SQLite writes it: a sector (or page) at a multiple of 512, zeros after
// its 28 bytes of fields.
bool IsJournalHeader(const uint8_t* data, int amount, int64_t offset) {
  if (offset % 512 != 0 || amount < 512) return false;
  for (int i = kJournalTagOffset; i < kJournalHeadSize; ++i)
    if (data[i] != 0) return false;
  return true;
}

// Whether the decrypted image read at `offset` may be used: false only for the first record
// of a journal whose checksum fails (a wrong key; SQLite would take it for the journal's end).
bool FirstRecordChecks(sqlite3_file* real, const uint8_t* image, int size, int64_t offset) {
  uint8_t header[28];
  if (real->pMethods->xRead(real, header, sizeof header, 0) != SQLITE_OK) return true;
  if (std::memcmp(header, kJournalMagic, sizeof kJournalMagic) != 0) return true;
  const uint32_t sectorSize = ReadBE32(header + 20);
  if (offset != static_cast<int64_t>(sectorSize) + 4) return true;
  uint8_t pageNo[4], checksum[4];
  if (real->pMethods->xRead(real, pageNo, 4, offset - 4) != SQLITE_OK ||
      real->pMethods->xRead(real, checksum, 4, offset + size) != SQLITE_OK)
    return true;
  const uint32_t number = ReadBE32(pageNo);
  const uint32_t lockPage = 0x40000000u / static_cast<uint32_t>(size) + 1;
  if (number == 0 || number == lockPage) return true;
  uint32_t sum = ReadBE32(header + 12);
  for (int i = size - 200; i > 0; i -= 200) sum += image[i];
  return sum == ReadBE32(checksum);
}

int ReadJournal(TCodecFile& file, void* buffer, int amount, int64_t offset) {
  const int rc = file.Real->pMethods->xRead(file.Real, buffer, amount, offset);
  TSQLiteCodec* codec = CodecOfFile(file);
  if (rc != SQLITE_OK || codec == nullptr || !IsJournalImage(amount, offset)) return rc;
  auto* image = static_cast<uint8_t*>(buffer);
  if (LiteCodecPage(codec, image, 0, cmDecryptPage, amount) == nullptr) return SQLITE_IOERR_NOMEM;
  if (!codec->Key.empty() && !FirstRecordChecks(file.Real, image, amount, offset)) return SQLITE_NOTADB;
  return SQLITE_OK;
}

int WriteJournal(TCodecFile& file, const void* buffer, int amount, int64_t offset) {
  TSQLiteCodec* codec = CodecOfFile(file);
  // The first header of a journal starts a transaction (the header's update as the journal is
  // synced writes its first 12 bytes).
  if (offset == 0 && amount >= kJournalHeadSize && std::memcmp(buffer, kJournalMagic, sizeof kJournalMagic) == 0)
    file.Database->TransactionWrites.clear();
  const void* out = buffer;
  std::vector<uint8_t> header;
  if (codec != nullptr && IsJournalImage(amount, offset)) {
    out = LiteCodecPage(codec, static_cast<uint8_t*>(const_cast<void*>(buffer)), 0, cmEncryptJournalPage, amount);
    if (out == nullptr) return SQLITE_IOERR_NOMEM;
  } else if (codec != nullptr && !codec->Key.empty() &&
             IsJournalHeader(static_cast<const uint8_t*>(buffer), amount, offset)) {
    // Images are encrypted with Key (cmEncryptJournalPage).
    header.assign(static_cast<const uint8_t*>(buffer), static_cast<const uint8_t*>(buffer) + amount);
    std::memcpy(header.data() + kJournalTagOffset, kEncryptedJournalTag, sizeof kEncryptedJournalTag);
    out = header.data();
  }
  return file.Real->pMethods->xWrite(file.Real, out, amount, offset);
}

// ---- WAL files -------------------------------------------------------------------------------

constexpr int64_t kWalHeaderSize = 32;
constexpr int64_t kFrameHeaderSize = 24;

// SQLite's running checksum of WAL headers and frames.
void WalChecksum(bool native, const uint8_t* data, int64_t size, uint32_t sum[2]) {
  for (int64_t i = 0; i + 8 <= size; i += 8) {
    uint32_t a, b;
    std::memcpy(&a, data + i, 4);
    std::memcpy(&b, data + i + 4, 4);
    if (!native) {
      a = __builtin_bswap32(a);
      b = __builtin_bswap32(b);
    }
    sum[0] += a + sum[1];
    sum[1] += b + sum[0];
  }
}

// Whether b-tree page 1 of the database file reads as one under the codec's key.
bool DatabasePageOneReads(TCodecFile& database, int32_t pageSize) {
  std::vector<uint8_t> page(static_cast<size_t>(pageSize));
  if (ReadDatabasePage(database, database.Codec.get(), 1, pageSize, page.data()) != SQLITE_OK) return false;
  return PageOneIsBtree(page.data(), pageSize);
}

// The first frame of a WAL's generation.
struct TWalFirstFrame {
  uint8_t Frame[kFrameHeaderSize];
  bool Native = true;    // SQLite's word order of the checksums
  uint32_t Sum[2] = {};  // the running checksum of the WAL header
  uint64_t Salts = 0;
};

// Reads the header of a WAL of pages of `pageSize` bytes and the first frame's header; false
// when the WAL has no valid header or no frame of its generation.
bool FindFirstFrame(sqlite3_file* wal, int32_t pageSize, TWalFirstFrame& first) {
  uint8_t header[kWalHeaderSize];
  if (wal->pMethods->xRead(wal, header, sizeof header, 0) != SQLITE_OK ||
      wal->pMethods->xRead(wal, first.Frame, sizeof first.Frame, kWalHeaderSize) != SQLITE_OK)
    return false;
  const uint32_t magic = ReadBE32(header);
  if ((magic & 0xFFFFFFFE) != 0x377f0682 || ReadBE32(header + 8) != static_cast<uint32_t>(pageSize)) return false;
  // SQLite's word order on this (little-endian) machine: the magic's low bit clear.
  first.Native = (magic & 1) == 0;
  WalChecksum(first.Native, header, 24, first.Sum);
  if (first.Sum[0] != ReadBE32(header + 24) || first.Sum[1] != ReadBE32(header + 28)) return false;
  if (std::memcmp(header + 16, first.Frame + 8, 8) != 0) return false;
  std::memcpy(&first.Salts, header + 16, sizeof first.Salts);
  return true;
}

// Whether the first frame's checksum holds over `page` (the frame's page, plain).
bool FirstFrameChecks(const TWalFirstFrame& first, const uint8_t* page, int32_t pageSize) {
  uint32_t sum[2] = {first.Sum[0], first.Sum[1]};
  WalChecksum(first.Native, first.Frame, 8, sum);
  WalChecksum(first.Native, page, pageSize, sum);
  return sum[0] == ReadBE32(first.Frame + 16) && sum[1] == ReadBE32(first.Frame + 20);
}

// Answers SQLITE_NOTADB when the first frame of the WAL's generation fails its checksum under
// the key (and the database's page 1 does not read either): SQLite would take every frame for
// invalid and, at the next checkpoint, drop them.
int CheckWalKey(TCodecFile& wal, TSQLiteCodec& codec, int32_t pageSize) {
  sqlite3_file* real = wal.Real;
  TWalFirstFrame first;
  if (!FindFirstFrame(real, pageSize, first)) return SQLITE_OK;
  if (wal.CheckedKeySerial == codec.KeySerial && wal.CheckedSalts == first.Salts) return SQLITE_OK;
  std::vector<uint8_t> page(static_cast<size_t>(pageSize));
  if (real->pMethods->xRead(real, page.data(), pageSize, kWalHeaderSize + kFrameHeaderSize) != SQLITE_OK)
    return SQLITE_OK;
  if (LiteCodecPage(&codec, page.data(), 0, cmDecryptPage, pageSize) == nullptr) return SQLITE_IOERR_NOMEM;
  if (!FirstFrameChecks(first, page.data(), pageSize) && !DatabasePageOneReads(*wal.Database, pageSize))
    return SQLITE_NOTADB;
  wal.CheckedKeySerial = codec.KeySerial;
  wal.CheckedSalts = first.Salts;
  return SQLITE_OK;
}

// Calls `region(frame data start)` for every frame whose data the access touches.
template <class Region>
int ForEachFrame(int64_t offset, int amount, int32_t pageSize, Region&& region) {
  const int64_t frameSize = kFrameHeaderSize + pageSize;
  const int64_t end = offset + amount;
  int64_t frame = offset > kWalHeaderSize ? (offset - kWalHeaderSize) / frameSize : 0;
  for (;; ++frame) {
    const int64_t data = kWalHeaderSize + frame * frameSize + kFrameHeaderSize;
    if (data >= end) return SQLITE_OK;
    if (data + pageSize <= offset) continue;
    if (const int rc = region(data); rc != SQLITE_OK) return rc;
  }
}

int ReadWal(TCodecFile& wal, void* buffer, int amount, int64_t offset) {
  sqlite3_file* real = wal.Real;
  int rc = real->pMethods->xRead(real, buffer, amount, offset);
  TSQLiteCodec* codec = CodecOfFile(wal);
  if ((rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ) || codec == nullptr || codec->Key.empty()) return rc;
  const int32_t pageSize = PageSizeOf(*wal.Database);
  if (pageSize == 0) return rc;
  sqlite3_int64 fileSize = offset + amount;
  if (rc == SQLITE_IOERR_SHORT_READ && real->pMethods->xFileSize(real, &fileSize) != SQLITE_OK) return rc;
  auto* out = static_cast<uint8_t*>(buffer);
  bool checked = false;
  const int transformed = ForEachFrame(offset, amount, pageSize, [&](int64_t data) {
    if (data + pageSize > fileSize) return SQLITE_OK;  // not in the file: left as read
    if (!checked) {
      checked = true;
      if (const int check = CheckWalKey(wal, *codec, pageSize); check != SQLITE_OK) return check;
    }
    uint8_t* page = out + (data - offset);
    if (data < offset || data + pageSize > offset + amount) {
      page = ScratchPage(wal, pageSize);
      if (const int read = real->pMethods->xRead(real, page, pageSize, data); read != SQLITE_OK) return read;
    }
    if (LiteCodecPage(codec, page, 0, cmDecryptPage, pageSize) == nullptr) return SQLITE_IOERR_NOMEM;
    if (page != out + (data - offset)) {
      const int64_t from = std::max(data, offset), to = std::min(data + pageSize, offset + int64_t{amount});
      std::memcpy(out + (from - offset), page + (from - data), static_cast<size_t>(to - from));
    }
    return SQLITE_OK;
  });
  return transformed != SQLITE_OK ? transformed : rc;
}

int WriteWal(TCodecFile& wal, const void* buffer, int amount, int64_t offset) {
  sqlite3_file* real = wal.Real;
  TSQLiteCodec* codec = CodecOfFile(wal);
  // In WAL mode the database file takes only checkpoints, which never change the page size: what
  // they wrote under an exclusive lock (locking_mode=EXCLUSIVE) need not be kept.
  wal.Database->TransactionWrites.clear();
  if (codec == nullptr || codec->NewKey.empty()) return real->pMethods->xWrite(real, buffer, amount, offset);
  const int32_t pageSize = PageSizeOf(*wal.Database);
  if (pageSize == 0) return SQLITE_IOERR_WRITE;
  std::vector<uint8_t> out(static_cast<const uint8_t*>(buffer), static_cast<const uint8_t*>(buffer) + amount);
  const int rc = ForEachFrame(offset, amount, pageSize, [&](int64_t data) {
    // A page is encrypted as one run: a write of part of it cannot be.
    if (data < offset || data + pageSize > offset + amount) return SQLITE_IOERR_WRITE;
    uint8_t* page = out.data() + (data - offset);
    const uint8_t* encrypted = LiteCodecPage(codec, page, 0, cmEncryptDatabasePage, pageSize);
    if (encrypted == nullptr) return SQLITE_IOERR_NOMEM;
    std::memcpy(page, encrypted, static_cast<size_t>(pageSize));
    return SQLITE_OK;
  });
  if (rc != SQLITE_OK) return rc;
  return real->pMethods->xWrite(real, out.data(), amount, offset);
}

// ---- temporary files -------------------------------------------------------------------------

// Numbers the write chains of temporary files; a chain's key stream is its own.
std::atomic<uint64_t> streamSerials{0};

// A key of the temporary files' key streams: the process's (a child of fork() makes its own
// at its first write, so that parent and child never share a key stream), serving the chains
// numbered from FirstSerial on.
struct TStreamKey {
  pid_t Pid = 0;
  uint64_t FirstSerial = 0;
  std::unique_ptr<TCipher_Rijndael> Cipher;
};
std::vector<TStreamKey>& StreamKeys() {
  static std::vector<TStreamKey> keys;
  return keys;
}

// The key of this process's new chains (made at its first use in the process); under CodecLock.
const TStreamKey& CurrentStreamKey() {
  std::vector<TStreamKey>& keys = StreamKeys();
  const pid_t pid = ::getpid();
  if (keys.empty() || keys.back().Pid != pid) {
    uint8_t key[16];
    platform::GetRandomBytes(key, sizeof key);
    TStreamKey next{pid, ++streamSerials, std::make_unique<TCipher_Rijndael>()};
    next.Cipher->SetMode(cmECB);
    next.Cipher->SetKey(key, sizeof key);
    platform::SecureWipe(key, sizeof key);
    keys.push_back(std::move(next));
  }
  return keys.back();
}

// A new chain's number, under this process's key.
uint64_t NewStreamChain() {
  std::lock_guard<std::recursive_mutex> guard(CodecLock());
  CurrentStreamKey();
  return ++streamSerials;
}

// Whether the chain may take more writes in this process: it was started under its key.
bool ChainOfThisProcess(uint64_t serial) {
  std::lock_guard<std::recursive_mutex> guard(CodecLock());
  return serial >= CurrentStreamKey().FirstSerial;
}

// XORs into `data` the key stream of file positions [offset, offset + amount) of the write chain
// `serial` that began at `base`: AES-128 under the random key of the chain's process over counter
// blocks of the serial and the block number from `base` (big-endian, 8 bytes each).
void ApplyStream(uint8_t* data, int64_t amount, int64_t offset, uint64_t serial, int64_t base) {
  std::lock_guard<std::recursive_mutex> guard(CodecLock());
  CurrentStreamKey();
  const std::vector<TStreamKey>& keys = StreamKeys();
  auto key = std::find_if(keys.rbegin(), keys.rend(), [&](const TStreamKey& k) { return k.FirstSerial <= serial; });
  if (key == keys.rend()) key = std::prev(keys.rend());
  TCipher_Rijndael& cipher = *key->Cipher;
  const int64_t first = (offset - base) / 16, last = (offset - base + amount - 1) / 16;
  std::vector<uint8_t> stream(static_cast<size_t>(last - first + 1) * 16, 0);
  for (int64_t block = first; block <= last; ++block) {
    uint8_t* counter = stream.data() + (block - first) * 16;
    for (int i = 0; i < 8; ++i) {
      counter[7 - i] = static_cast<uint8_t>(serial >> (8 * i));
      counter[15 - i] = static_cast<uint8_t>(static_cast<uint64_t>(block) >> (8 * i));
    }
  }
  cipher.EncryptData(stream.data(), static_cast<int32_t>(stream.size()));
  const int64_t skip = offset - base - first * 16;
  for (int64_t i = 0; i < amount; ++i) data[i] ^= stream[static_cast<size_t>(skip + i)];
  std::fill(stream.begin(), stream.end(), 0);
}

// Records that [start, end) holds bytes of the chain (serial, base).
void SetStreamRun(TCodecFile& file, int64_t start, int64_t end, uint64_t serial, int64_t base) {
  auto& runs = file.StreamRuns;
  auto next = runs.lower_bound(start);
  if (next != runs.begin()) {
    auto before = std::prev(next);
    const TStreamRun run = before->second;
    if (run.End > start) {
      before->second.End = start;
      if (run.End > end) runs.emplace(end, run);  // the write falls inside it
    }
  }
  while (next != runs.end() && next->first < end) {
    const TStreamRun run = next->second;
    next = runs.erase(next);
    if (run.End > end) runs.emplace(end, run);
  }
  next = runs.lower_bound(start);
  if (next != runs.begin()) {
    auto before = std::prev(next);
    if (before->second.End == start && before->second.Serial == serial && before->second.Base == base) {
      before->second.End = end;
      return;
    }
  }
  runs.emplace(start, TStreamRun{end, serial, base});
}

int ReadStreamed(TCodecFile& file, void* buffer, int amount, int64_t offset) {
  sqlite3_file* real = file.Real;
  const int rc = real->pMethods->xRead(real, buffer, amount, offset);
  if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ) return rc;
  // Bytes of no run (holes, past the end) stay as read: zeros.
  const int64_t end = offset + amount;
  auto run = file.StreamRuns.upper_bound(offset);
  if (run != file.StreamRuns.begin()) --run;
  for (; run != file.StreamRuns.end() && run->first < end; ++run) {
    const int64_t from = std::max(run->first, offset), to = std::min(run->second.End, end);
    if (from < to)
      ApplyStream(static_cast<uint8_t*>(buffer) + (from - offset), to - from, from, run->second.Serial,
                  run->second.Base);
  }
  return rc;
}

int WriteStreamed(TCodecFile& file, const void* buffer, int amount, int64_t offset) {
  // Until a codec exists no keyed page does: the bytes go as they are (no write is encrypted
  // before, so none of them lies under a stream run).
  if (amount <= 0 || !CodecMadeInProcess()) return file.Real->pMethods->xWrite(file.Real, buffer, amount, offset);
  // A write that starts where the last one ended goes on with its chain (unused stream); any
  // other starts a chain of its own.
  if (file.ChainSerial == 0 || offset != file.ChainEnd || !ChainOfThisProcess(file.ChainSerial)) {
    file.ChainSerial = NewStreamChain();
    file.ChainBase = offset;
  }
  file.ChainEnd = offset + amount;
  std::vector<uint8_t> out(static_cast<const uint8_t*>(buffer), static_cast<const uint8_t*>(buffer) + amount);
  ApplyStream(out.data(), amount, offset, file.ChainSerial, file.ChainBase);
  const int rc = file.Real->pMethods->xWrite(file.Real, out.data(), amount, offset);
  if (rc == SQLITE_OK) SetStreamRun(file, offset, offset + amount, file.ChainSerial, file.ChainBase);
  return rc;
}

void TruncateStreamRuns(TCodecFile& file, int64_t size) {
  auto& runs = file.StreamRuns;
  runs.erase(runs.lower_bound(size), runs.end());
  if (!runs.empty() && runs.rbegin()->second.End > size) runs.rbegin()->second.End = size;
}

// ---- whether a key fits the file ---------------------------------------------------------------

// Runs `body(file)` on the file `name` (`kind`: its SQLITE_OPEN_... kind) opened read-only through
// the wrapped layer, and closes it again, also when `body` throws; false when there is no such
// file or it does not open.
template <class Body>
bool WithReadOnlyFile(const char* name, int kind, Body&& body) {
  int exists = 0;
  if (name == nullptr || baseVfs->xAccess(baseVfs, name, SQLITE_ACCESS_EXISTS, &exists) != SQLITE_OK || exists == 0)
    return false;
  std::vector<std::max_align_t> storage(static_cast<size_t>(baseVfs->szOsFile) / sizeof(std::max_align_t) + 1);
  auto* file = reinterpret_cast<sqlite3_file*>(storage.data());
  struct TCloser {
    sqlite3_file* File;
    ~TCloser() {
      if (File->pMethods != nullptr) File->pMethods->xClose(File);
    }
  } closer{file};
  int flags = 0;
  return baseVfs->xOpen(baseVfs, name, file, SQLITE_OPEN_READONLY | kind, &flags) == SQLITE_OK && body(file);
}

// Runs `body(file)` on the database's journal or WAL (`kind`: SQLITE_OPEN_MAIN_JOURNAL or
// SQLITE_OPEN_WAL) opened read-only through the wrapped layer; false when there is none.
template <class Body>
bool WithSideFile(const TCodecFile& database, int kind, Body&& body) {
  if (database.Name == nullptr) return false;
  const char* name =
      kind == SQLITE_OPEN_WAL ? sqlite3_filename_wal(database.Name) : sqlite3_filename_journal(database.Name);
  return WithReadOnlyFile(name, kind, std::forward<Body>(body));
}

bool HasKey(const TSQLiteCodec* codec) { return codec != nullptr && !codec->Key.empty(); }

enum class TJournalVerdict { NoHotJournal, Fits, Refuses };

// What the database's hot journal says of the key (see KeyFitsFile).
TJournalVerdict HotJournalVerdict(TCodecFile& database, TSQLiteCodec* codec) {
  sqlite3_file* real = database.Real;
  // The journal of a writer that holds its lock is no hot journal.
  int reserved = 0;
  if (real->pMethods->xCheckReservedLock(real, &reserved) != SQLITE_OK || reserved != 0)
    return TJournalVerdict::NoHotJournal;
  TJournalVerdict verdict = TJournalVerdict::NoHotJournal;
  WithSideFile(database, SQLITE_OPEN_MAIN_JOURNAL, [&](sqlite3_file* journal) {
    uint8_t head[kJournalHeadSize];
    if (journal->pMethods->xRead(journal, head, sizeof head, 0) != SQLITE_OK ||
        std::memcmp(head, kJournalMagic, sizeof kJournalMagic) != 0)
      return false;
    const bool tagged = std::memcmp(head + kJournalTagOffset, kEncryptedJournalTag, sizeof kEncryptedJournalTag) == 0;
    if (!HasKey(codec) || !tagged) {
      // Plain images read with a key would be garbage; encrypted ones without a key too.
      verdict = HasKey(codec) || tagged ? TJournalVerdict::Refuses : TJournalVerdict::Fits;
      return true;
    }
    const uint32_t sectorSize = ReadBE32(head + 20), pageSize = ReadBE32(head + 24);
    const auto powerOfTwo = [](uint32_t value, uint32_t least) {
      return value >= least && value <= 65536 && (value & (value - 1)) == 0;
    };
    // Not a header SQLite wrote: it finds no record in it either.
    if (!powerOfTwo(sectorSize, 32) || !powerOfTwo(pageSize, 512)) return true;
    const auto size = static_cast<int32_t>(pageSize);
    std::vector<uint8_t> image(pageSize);
    const int64_t at = int64_t{sectorSize} + 4;
    if (journal->pMethods->xRead(journal, image.data(), size, at) != SQLITE_OK) return true;  // no record
    if (LiteCodecPage(codec, image.data(), 0, cmDecryptPage, size) == nullptr) return true;
    verdict = FirstRecordChecks(journal, image.data(), size, at) ? TJournalVerdict::Fits : TJournalVerdict::Refuses;
    return true;
  });
  return verdict;
}

// The page size a database file's header gives, read in plain or (a header encrypted from byte
// 16) under the key; 0 when it gives none.
int32_t HeaderPageSize(const uint8_t (&header)[100], TSQLiteCodec* codec) {
  if (PlainHeaderFractions(header)) return StoredPageSize(header + 16);
  if (!HasKey(codec)) return 0;
  uint8_t run[32];
  std::memcpy(run, header + 16, sizeof run);
  if (LiteCodecPage(codec, run, 0, cmDecryptPage, sizeof run) == nullptr) return 0;
  return StoredPageSize(run);
}

// Whether the first frame of the database's WAL checks out under the key (as stored without one).
bool WalFirstFrameFits(const TCodecFile& database, TSQLiteCodec* codec, int32_t pageSize) {
  return WithSideFile(database, SQLITE_OPEN_WAL, [&](sqlite3_file* wal) {
    TWalFirstFrame first;
    std::vector<uint8_t> page(static_cast<size_t>(pageSize));
    if (!FindFirstFrame(wal, pageSize, first) ||
        wal->pMethods->xRead(wal, page.data(), pageSize, kWalHeaderSize + kFrameHeaderSize) != SQLITE_OK)
      return false;
    if (HasKey(codec) && LiteCodecPage(codec, page.data(), 0, cmDecryptPage, pageSize) == nullptr) return false;
    return FirstFrameChecks(first, page.data(), pageSize);
  });
}

// ---- the I/O methods -------------------------------------------------------------------------

// Runs a method body; nothing that it raises reaches SQLite.
template <class F>
int Guarded(int failure, F&& body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return SQLITE_IOERR_NOMEM;
  } catch (...) {
    return failure;
  }
}

int CodecClose(sqlite3_file* handle) {
  TCodecFile* file = Cast(handle);
  int rc = SQLITE_OK;
  sqlite3_int64 size = -1;
  if (file->Real != nullptr && file->Real->pMethods != nullptr) {
    if (file->KeyUnreachable && file->MadeByOpen) file->Real->pMethods->xFileSize(file->Real, &size);
    rc = file->Real->pMethods->xClose(file->Real);
  }
  // A refused ATTACH leaves no file behind that it made.
  if (size == 0) Guarded(SQLITE_OK, [&] { return baseVfs->xDelete(baseVfs, file->Path.c_str(), 0); });
  file->~TCodecFile();
  return rc;
}

int CodecRead(sqlite3_file* handle, void* buffer, int amount, sqlite3_int64 offset) {
  TCodecFile& file = *Cast(handle);
  return Guarded(SQLITE_IOERR_READ, [&] {
    switch (file.Kind) {
      case TCodecFileKind::Database:
      case TCodecFileKind::Shadow: return ReadDatabase(file, buffer, amount, offset);
      case TCodecFileKind::Journal: return ReadJournal(file, buffer, amount, offset);
      case TCodecFileKind::Wal: return ReadWal(file, buffer, amount, offset);
      case TCodecFileKind::Temporary: return ReadStreamed(file, buffer, amount, offset);
      default: return file.Real->pMethods->xRead(file.Real, buffer, amount, offset);
    }
  });
}

int CodecWrite(sqlite3_file* handle, const void* buffer, int amount, sqlite3_int64 offset) {
  TCodecFile& file = *Cast(handle);
  return Guarded(SQLITE_IOERR_WRITE, [&] {
    switch (file.Kind) {
      case TCodecFileKind::Database: return WriteDatabase(file, buffer, amount, offset);
      case TCodecFileKind::Journal: return WriteJournal(file, buffer, amount, offset);
      case TCodecFileKind::Wal: return WriteWal(file, buffer, amount, offset);
      case TCodecFileKind::Temporary: return WriteStreamed(file, buffer, amount, offset);
      case TCodecFileKind::Shadow: return SQLITE_IOERR_WRITE;
      default: return file.Real->pMethods->xWrite(file.Real, buffer, amount, offset);
    }
  });
}

int CodecTruncate(sqlite3_file* handle, sqlite3_int64 size) {
  TCodecFile& file = *Cast(handle);
  const int rc = file.Real->pMethods->xTruncate(file.Real, size);
  if (rc == SQLITE_OK && file.Kind == TCodecFileKind::Temporary) TruncateStreamRuns(file, size);
  return rc;
}

int CodecSync(sqlite3_file* handle, int flags) {
  TCodecFile& file = *Cast(handle);
  if (file.Kind == TCodecFileKind::Database) {
    const int rc = Guarded(SQLITE_IOERR_FSYNC, [] { return RunHook(TCodecVfsEvent::DatabaseSync); });
    if (rc != SQLITE_OK) return rc;
  }
  return file.Real->pMethods->xSync(file.Real, flags);
}

int CodecFileSize(sqlite3_file* handle, sqlite3_int64* size) {
  TCodecFile& file = *Cast(handle);
  // SQLite asks the size before it reads a page or looks for a hot journal, also without locks.
  if (file.KeyUnreachable) return SQLITE_AUTH;
  return file.Real->pMethods->xFileSize(file.Real, size);
}

// The key check of a file opened with "nolock=1", which takes no lock to run it under.
int CheckUnlockedFile(TCodecFile& database) {
  return Guarded(SQLITE_IOERR_READ,
                 [&] { return KeyFitsFile(database, database.Codec.get()) ? SQLITE_OK : SQLITE_NOTADB; });
}

int CodecFileLock(sqlite3_file* handle, int level) {
  TCodecFile& file = *Cast(handle);
  if (file.KeyUnreachable) return SQLITE_AUTH;
  if (file.SharedKeyed) return SQLITE_NOTADB;
  if (file.Kind != TCodecFileKind::Database || level != SQLITE_LOCK_SHARED) {
    const int rc = file.Real->pMethods->xLock(file.Real, level);
    if (rc == SQLITE_OK && file.Kind == TCodecFileKind::Database) file.LockLevel = std::max(file.LockLevel, level);
    return rc;
  }
  // Another connection may have changed the page size while the file was unlocked.
  file.PageSize = 0;
  const int rc = file.Real->pMethods->xLock(file.Real, level);
  if (rc != SQLITE_OK) return rc;
  // Under the lock, before SQLite looks for a hot journal or a WAL.
  const int refused = Guarded(SQLITE_IOERR_LOCK,
                              [&] { return KeyFitsFile(file, file.Codec.get()) ? SQLITE_OK : SQLITE_NOTADB; });
  if (refused != SQLITE_OK) {
    file.Real->pMethods->xUnlock(file.Real, SQLITE_LOCK_NONE);
    file.LockLevel = SQLITE_LOCK_NONE;
    return refused;
  }
  file.LockLevel = std::max(file.LockLevel, level);
  return SQLITE_OK;
}

int CodecFileUnlock(sqlite3_file* handle, int level) {
  TCodecFile& file = *Cast(handle);
  const int rc = file.Real->pMethods->xUnlock(file.Real, level);
  if (rc == SQLITE_OK) file.LockLevel = std::min(file.LockLevel, level);
  if (level < SQLITE_LOCK_RESERVED) file.TransactionWrites.clear();
  return rc;
}

int CodecCheckReservedLock(sqlite3_file* handle, int* result) {
  sqlite3_file* real = Cast(handle)->Real;
  return real->pMethods->xCheckReservedLock(real, result);
}

// SQLite names the connection of a database file's pager right after each open that opens or shares
// it, before any lock.
void NoteConnection(TCodecFile& file, sqlite3* db) {
  fullNames = TFullNames();
  if (file.Opener == nullptr) {
    file.Opener = db;
    if (!file.Unscoped) return;
    if (!file.Sharable) file.Sharable = OpensSharable(file.Name, CodecConnectionSharesCache(db));
    file.KeyUnreachable = RunsAttachWithKey(db);
    return;
  }
  if (db == file.Opener) return;
  // Another connection shares the pager: the file may outlive the connection that opened it, and
  // takes no key; one that has a key is no one's to read.
  std::lock_guard<std::recursive_mutex> guard(CodecLock());
  file.Sharable = true;
  file.AttachedBy = nullptr;
  if (file.Codec && file.Codec->HasKey()) file.SharedKeyed = true;
}

int CodecFileControl(sqlite3_file* handle, int op, void* argument) {
  TCodecFile& file = *Cast(handle);
  if (file.Kind == TCodecFileKind::Database && op == SQLITE_FCNTL_PDB && argument != nullptr) {
    sqlite3* db = *static_cast<sqlite3**>(argument);
    // A failed note refuses the file a key (and, opened outside a connection's open or ATTACH, every
    // lock).
    const int noted = Guarded(1, [&] {
      NoteConnection(file, db);
      return 0;
    });
    if (noted != 0) {
      file.Sharable = true;
      file.KeyUnreachable = file.Unscoped;
    }
  }
  if (file.Kind == TCodecFileKind::Database && op == SQLITE_FCNTL_PRAGMA) {
    auto** words = static_cast<char**>(argument);
    const int rc = Guarded(SQLITE_ERROR, [&] { return LiteCodecFilePragma(file, words[1], words[2], &words[0]); });
    if (rc != SQLITE_NOTFOUND) return rc;
  }
  return file.Real->pMethods->xFileControl(file.Real, op, argument);
}

int CodecSectorSize(sqlite3_file* handle) {
  sqlite3_file* real = Cast(handle)->Real;
  return real->pMethods->xSectorSize(real);
}

int CodecDeviceCharacteristics(sqlite3_file* handle) {
  sqlite3_file* real = Cast(handle)->Real;
  return real->pMethods->xDeviceCharacteristics(real);
}

int CodecShmMap(sqlite3_file* handle, int region, int size, int extend, void volatile** address) {
  sqlite3_file* real = Cast(handle)->Real;
  return real->pMethods->iVersion >= 2 ? real->pMethods->xShmMap(real, region, size, extend, address) : SQLITE_IOERR;
}

int CodecShmLock(sqlite3_file* handle, int offset, int count, int flags) {
  sqlite3_file* real = Cast(handle)->Real;
  return real->pMethods->iVersion >= 2 ? real->pMethods->xShmLock(real, offset, count, flags) : SQLITE_IOERR;
}

void CodecShmBarrier(sqlite3_file* handle) {
  sqlite3_file* real = Cast(handle)->Real;
  if (real->pMethods->iVersion >= 2) real->pMethods->xShmBarrier(real);
}

int CodecShmUnmap(sqlite3_file* handle, int deleteFlag) {
  sqlite3_file* real = Cast(handle)->Real;
  return real->pMethods->iVersion >= 2 ? real->pMethods->xShmUnmap(real, deleteFlag) : SQLITE_OK;
}

int CodecFetch(sqlite3_file* handle, sqlite3_int64 offset, int amount, void** pointer) {
  TCodecFile& file = *Cast(handle);
  sqlite3_file* real = file.Real;
  // Mapped pages would bypass the transform.
  if (file.Codec || file.Kind == TCodecFileKind::Temporary || real->pMethods->iVersion < 3) {
    *pointer = nullptr;
    return SQLITE_OK;
  }
  return real->pMethods->xFetch(real, offset, amount, pointer);
}

int CodecUnfetch(sqlite3_file* handle, sqlite3_int64 offset, void* pointer) {
  sqlite3_file* real = Cast(handle)->Real;
  return real->pMethods->iVersion >= 3 ? real->pMethods->xUnfetch(real, offset, pointer) : SQLITE_OK;
}

constexpr sqlite3_io_methods kCodecMethods = {
    3,           CodecClose,          CodecRead,      CodecWrite,          CodecTruncate,
    CodecSync,   CodecFileSize,       CodecFileLock,  CodecFileUnlock,         CodecCheckReservedLock,
    CodecFileControl, CodecSectorSize, CodecDeviceCharacteristics, CodecShmMap, CodecShmLock,
    CodecShmBarrier, CodecShmUnmap,   CodecFetch,     CodecUnfetch};

// A shadow reads its target's file and takes no locks: the rekey holds the target's.
sqlite3_file* TargetReal(sqlite3_file* handle) { return Cast(handle)->Database->Real; }

constexpr sqlite3_io_methods kShadowMethods = {
    1,
    [](sqlite3_file* handle) {
      Cast(handle)->~TCodecFile();
      return SQLITE_OK;
    },
    CodecRead,
    CodecWrite,
    [](sqlite3_file*, sqlite3_int64) { return SQLITE_IOERR_TRUNCATE; },
    [](sqlite3_file*, int) { return SQLITE_OK; },
    [](sqlite3_file* handle, sqlite3_int64* size) {
      sqlite3_file* real = TargetReal(handle);
      return real->pMethods->xFileSize(real, size);
    },
    [](sqlite3_file*, int) { return SQLITE_OK; },
    [](sqlite3_file*, int) { return SQLITE_OK; },
    [](sqlite3_file* handle, int* result) {
      sqlite3_file* real = TargetReal(handle);
      return real->pMethods->xCheckReservedLock(real, result);
    },
    [](sqlite3_file*, int, void*) { return SQLITE_NOTFOUND; },
    [](sqlite3_file* handle) {
      sqlite3_file* real = TargetReal(handle);
      return real->pMethods->xSectorSize(real);
    },
    [](sqlite3_file* handle) {
      sqlite3_file* real = TargetReal(handle);
      return real->pMethods->xDeviceCharacteristics(real);
    },
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr};

bool IsLayerFile(const sqlite3_file* file) {
  return file != nullptr && (file->pMethods == &kCodecMethods || file->pMethods == &kShadowMethods);
}

// ---- the VFS methods -------------------------------------------------------------------------

bool NamesKeyOutsideScope(const char* name) {
  if (name == nullptr || connectionOpen || (attachContext.Active && !attachContext.Used)) return false;
  const TLiteUriKey key = LiteUriKey(name);
  return key.Named || key.Malformed;
}

// The codec of a database that an ATTACH of this thread opens: false when a key was given but no
// algorithm is known.
bool AttachCodec(TCodecFile& file, const char* name) {
  TAttachContext& context = attachContext;
  context.Used = true;
  if (!file.Sharable) file.AttachedBy = context.Db;
  // A malformed hex key in the URI was refused before the file was opened.
  std::string key = context.HasKey ? context.Key : LiteUriKey(name).Key;
  if (!key.empty() && file.Sharable) context.Refusal = kSharedCacheKeyText;
  const bool applied = key.empty() || LiteCodecAttachFile(file, context.Db, key, context.Algorithm) == SQLITE_OK;
  platform::SecureWipe(key);
  return applied;
}

int CodecOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* handle, int flags, int* outFlags) {
  auto* file = new (handle) TCodecFile();
  const bool sharedCacheOpen = (flags & SQLITE_OPEN_MAIN_DB) != 0 && TakeSharedCacheOpen(name);
  if ((flags & SQLITE_OPEN_MAIN_DB) != 0 && shadowTarget != nullptr) {
    file->Kind = TCodecFileKind::Shadow;
    file->Database = shadowTarget;
    shadowTarget = nullptr;
    file->Base.pMethods = &kShadowMethods;
    if (outFlags != nullptr) *outFlags = SQLITE_OPEN_READONLY;
    return SQLITE_OK;
  }
  file->Real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(handle) + kRealOffset);
  int opened = 0;
  int rc = SQLITE_OK;
  const bool attached = (flags & SQLITE_OPEN_MAIN_DB) != 0 && attachContext.Active && !attachContext.Used;
  if ((flags & SQLITE_OPEN_MAIN_DB) != 0 && !connectionOpen) {
    rc = Guarded(SQLITE_CANTOPEN, [&] {
      const TLiteUriKey uriKey = LiteUriKey(name);
      // A malformed hex key opens (and creates) nothing; nor does a key without an algorithm to
      // apply it with (outside a connection's open or ATTACH, or an ATTACH that has none).
      if (uriKey.Malformed) return SQLITE_CANTOPEN;
      if (uriKey.Named && !(attached && (attachContext.Algorithm != leDefault ||
                                         LiteCodecMainAlgorithm(attachContext.Db) != leDefault)))
        return SQLITE_CANTOPEN;
      return SQLITE_OK;
    });
  }
  if (rc == SQLITE_OK && (flags & SQLITE_OPEN_MAIN_JOURNAL) != 0 && name != nullptr) {
    // SQLite opens the journal of a file that takes no lock to see whether it is hot.
    sqlite3_file* database = sqlite3_database_file_object(name);
    if (IsLayerFile(database) && Cast(database)->Kind == TCodecFileKind::Database && Cast(database)->NoLock)
      rc = CheckUnlockedFile(*Cast(database));
  }
  const bool unscoped = (flags & SQLITE_OPEN_MAIN_DB) != 0 && !connectionOpen && !attached;
  int existed = 1;
  if (rc == SQLITE_OK && unscoped && name != nullptr) baseVfs->xAccess(baseVfs, name, SQLITE_ACCESS_EXISTS, &existed);
  if (rc == SQLITE_OK) rc = baseVfs->xOpen(baseVfs, name, file->Real, flags, &opened);
  if (rc != SQLITE_OK) {
    file->~TCodecFile();
    handle->pMethods = nullptr;
    return rc;
  }
  if (outFlags != nullptr) *outFlags = opened;
  const int setUp = Guarded(SQLITE_CANTOPEN, [&] {
    if ((flags & SQLITE_OPEN_MAIN_DB) != 0) {
      file->Kind = TCodecFileKind::Database;
      file->Database = file;
      file->Name = name;
      file->Path = name != nullptr ? name : "";
      file->ReadOnly = (opened & SQLITE_OPEN_READONLY) != 0;
      file->NoLock = name != nullptr && sqlite3_uri_boolean(name, "nolock", 0) != 0;
      file->Unscoped = unscoped;
      file->MadeByOpen = unscoped && existed == 0;
      // An unscoped open learns its connection's cache mode when SQLite names the connection; a
      // shared cache that SQLite asked for by the handle's flags alone counts on every road.
      if (connectionOpen) file->Sharable = OpensSharable(name, connectionSharedCache);
      if (attached) file->Sharable = OpensSharable(name, CodecConnectionSharesCache(attachContext.Db));
      if (sharedCacheOpen) file->Sharable = true;
      if (attached && !AttachCodec(*file, name)) return SQLITE_CANTOPEN;
    } else if ((flags & (SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_WAL)) != 0 && name != nullptr) {
      file->Kind = (flags & SQLITE_OPEN_WAL) != 0 ? TCodecFileKind::Wal : TCodecFileKind::Journal;
      sqlite3_file* database = sqlite3_database_file_object(name);
      if (IsLayerFile(database)) file->Database = &StorageOf(*Cast(database));
      if (file->Database == nullptr) file->Kind = TCodecFileKind::Other;
    } else if ((flags & kTemporaryFiles) != 0) {
      file->Kind = TCodecFileKind::Temporary;
    }
    return SQLITE_OK;
  });
  if (setUp != SQLITE_OK) {
    file->Real->pMethods->xClose(file->Real);
    file->~TCodecFile();
    handle->pMethods = nullptr;
    return setUp;
  }
  file->Base.pMethods = &kCodecMethods;
  return SQLITE_OK;
}

int CodecDelete(sqlite3_vfs*, const char* name, int syncDir) {
  const size_t length = name != nullptr ? std::strlen(name) : 0;
  if (length > 8 && std::strcmp(name + length - 8, "-journal") == 0) {
    const int rc = Guarded(SQLITE_IOERR_DELETE, [] { return RunHook(TCodecVfsEvent::JournalDelete); });
    if (rc != SQLITE_OK) return rc;
  }
  return baseVfs->xDelete(baseVfs, name, syncDir);
}

}  // namespace

// ---- public ----------------------------------------------------------------------------------

void RegisterCodecVfs() {
  if (registered) return;
  baseVfs = sqlite3_vfs_find("unix");
  if (baseVfs == nullptr) return;
  codecVfs.iVersion = std::min(baseVfs->iVersion, 3);
  codecVfs.szOsFile = kRealOffset + baseVfs->szOsFile;
  codecVfs.mxPathname = baseVfs->mxPathname;
  codecVfs.zName = kCodecVfsName;
  codecVfs.xOpen = CodecOpen;
  codecVfs.xDelete = CodecDelete;
  codecVfs.xAccess = [](sqlite3_vfs*, const char* name, int flags, int* result) {
    return baseVfs->xAccess(baseVfs, name, flags, result);
  };
  codecVfs.xFullPathname = [](sqlite3_vfs*, const char* name, int size, char* out) {
    // SQLite asks for the full name of every database file it opens, also of one whose pager it
    // then shares, before anything is opened.
    if (const int refused = Guarded(SQLITE_CANTOPEN, [&] { return NamesKeyOutsideScope(name) ? SQLITE_CANTOPEN : SQLITE_OK; });
        refused != SQLITE_OK)
      return refused;
    const int rc = baseVfs->xFullPathname(baseVfs, name, size, out);
    if (rc == SQLITE_OK || rc == SQLITE_OK_SYMLINK) {
      Guarded(SQLITE_OK, [&] {
        if (fullNames.Count > 0 && fullNames.Name == out) {
          ++fullNames.Count;
        } else {
          fullNames.Name = out;
          fullNames.Count = 1;
        }
        return SQLITE_OK;
      });
    }
    return rc;
  };
  codecVfs.xDlOpen = [](sqlite3_vfs*, const char* name) { return baseVfs->xDlOpen(baseVfs, name); };
  codecVfs.xDlError = [](sqlite3_vfs*, int size, char* out) { baseVfs->xDlError(baseVfs, size, out); };
  codecVfs.xDlSym = [](sqlite3_vfs*, void* library, const char* symbol) {
    return baseVfs->xDlSym(baseVfs, library, symbol);
  };
  codecVfs.xDlClose = [](sqlite3_vfs*, void* library) { baseVfs->xDlClose(baseVfs, library); };
  codecVfs.xRandomness = [](sqlite3_vfs*, int size, char* out) { return baseVfs->xRandomness(baseVfs, size, out); };
  codecVfs.xSleep = [](sqlite3_vfs*, int microseconds) { return baseVfs->xSleep(baseVfs, microseconds); };
  codecVfs.xCurrentTime = [](sqlite3_vfs*, double* now) { return baseVfs->xCurrentTime(baseVfs, now); };
  codecVfs.xGetLastError = [](sqlite3_vfs*, int size, char* out) { return baseVfs->xGetLastError(baseVfs, size, out); };
  if (codecVfs.iVersion >= 2) {
    codecVfs.xCurrentTimeInt64 = [](sqlite3_vfs*, sqlite3_int64* now) {
      return baseVfs->xCurrentTimeInt64(baseVfs, now);
    };
  }
  if (codecVfs.iVersion >= 3) {
    codecVfs.xSetSystemCall = [](sqlite3_vfs*, const char* name, sqlite3_syscall_ptr call) {
      return baseVfs->xSetSystemCall(baseVfs, name, call);
    };
    codecVfs.xGetSystemCall = [](sqlite3_vfs*, const char* name) { return baseVfs->xGetSystemCall(baseVfs, name); };
    codecVfs.xNextSystemCall = [](sqlite3_vfs*, const char* name) { return baseVfs->xNextSystemCall(baseVfs, name); };
  }
  registered = sqlite3_vfs_register(&codecVfs, 0) == SQLITE_OK;
}

void UnregisterCodecVfs() {
  if (!registered) return;
  sqlite3_vfs_unregister(&codecVfs);
  registered = false;
}

bool CodecVfsRegistered() { return registered; }

TCodecFile* CodecDatabaseFile(sqlite3* db, const char* schema) {
  if (db == nullptr || schema == nullptr) return nullptr;
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(db, schema, SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK) return nullptr;
  if (file == nullptr || file->pMethods != &kCodecMethods) return nullptr;
  TCodecFile* codecFile = Cast(file);
  return codecFile->Kind == TCodecFileKind::Database ? codecFile : nullptr;
}

TSQLiteCodec* CodecOfFile(const TCodecFile& file) {
  return file.Database != nullptr ? file.Database->Codec.get() : nullptr;
}

bool CodecFileInWalMode(TCodecFile& file) {
  uint8_t header[20];
  if (ReadDatabase(file, header, sizeof header, 0) != SQLITE_OK) return false;
  return header[18] == 2 || header[19] == 2;
}

bool KeyFitsFile(TCodecFile& database, TSQLiteCodec* codec) {
  sqlite3_file* real = database.Real;
  if (real == nullptr) return true;
  // An empty file holds nothing to lose (SQLite deletes a journal beside it).
  sqlite3_int64 size = 0;
  if (real->pMethods->xFileSize(real, &size) != SQLITE_OK || size == 0) return true;
  switch (HotJournalVerdict(database, codec)) {
    case TJournalVerdict::Fits: return true;
    case TJournalVerdict::Refuses: return false;
    case TJournalVerdict::NoHotJournal: break;
  }
  uint8_t header[100];
  // A file too short for a header, or of another kind, is SQLite's to judge.
  if (real->pMethods->xRead(real, header, sizeof header, 0) != SQLITE_OK) return true;
  if (std::memcmp(header, "SQLite format 3", 16) != 0) return true;
  const int32_t pageSize = HeaderPageSize(header, codec);
  if (pageSize == 0) return false;  // a header encrypted from byte 16, without its key
  std::vector<uint8_t> page(static_cast<size_t>(pageSize));
  if (real->pMethods->xRead(real, page.data(), pageSize, 0) != SQLITE_OK) return true;
  const uint64_t keySerial = HasKey(codec) ? codec->KeySerial : 0;
  if (database.FittedKeySerial == keySerial && database.FittedPage == page) return true;
  std::vector<uint8_t> stored = page;
  if (HasKey(codec) && LiteCodecPage(codec, page.data(), 1, cmDecryptPage, pageSize) == nullptr) return false;
  if (!PageOneIsBtree(page.data(), pageSize)) return WalFirstFrameFits(database, codec, pageSize);
  database.FittedPage = std::move(stored);
  database.FittedKeySerial = keySerial;
  return true;
}

bool FileOpensWithoutKey(const char* name) {
  if (baseVfs == nullptr || name == nullptr || *name == '\0') return true;
  // A file that is not there, or does not open, is SQLite's own open to report.
  bool fits = true;
  WithReadOnlyFile(name, SQLITE_OPEN_MAIN_DB, [&](sqlite3_file* real) {
    TCodecFile file;
    file.Kind = TCodecFileKind::Database;
    file.Name = name;
    file.Real = real;
    fits = KeyFitsFile(file, nullptr);
    return true;
  });
  return fits;
}

int CheckKeyFitsFile(TCodecFile& database, TSQLiteCodec* codec) {
  sqlite3_file* real = database.Real;
  const bool lock = database.LockLevel == SQLITE_LOCK_NONE && !database.NoLock;
  // Busy: another connection writes; the next transaction's shared lock checks the key.
  if (lock && real->pMethods->xLock(real, SQLITE_LOCK_SHARED) != SQLITE_OK) return SQLITE_OK;
  bool fits = true;
  try {
    fits = KeyFitsFile(database, codec);
  } catch (...) {
    if (lock) real->pMethods->xUnlock(real, SQLITE_LOCK_NONE);
    throw;
  }
  if (lock) real->pMethods->xUnlock(real, SQLITE_LOCK_NONE);
  return fits ? SQLITE_OK : SQLITE_NOTADB;
}

void NoteCodecConnection(sqlite3* db, bool sharedCache) {
  if (db == nullptr) return;
  std::lock_guard<std::mutex> guard(connectionsLock);
  ConnectionCaches()[db] = sharedCache;
}

void ForgetCodecConnection(sqlite3* db) {
  std::lock_guard<std::mutex> guard(connectionsLock);
  ConnectionCaches().erase(db);
}

bool CodecConnectionSharesCache(sqlite3* db) {
  std::lock_guard<std::mutex> guard(connectionsLock);
  const auto found = ConnectionCaches().find(db);
  return found != ConnectionCaches().end() && found->second;
}

void ApplyKnownPageSize(TCodecFile& file) {
  if (file.Codec && file.PageSize != 0) file.Codec->SetPageSize(file.PageSize);
}

TCodecShadowScope::TCodecShadowScope(TCodecFile* target) { shadowTarget = target; }
TCodecShadowScope::~TCodecShadowScope() { shadowTarget = nullptr; }

TCodecAttachScope::TCodecAttachScope(sqlite3* db, TLiteEncryptionAlgorithm algorithm) {
  attachContext.Active = true;
  attachContext.Db = db;
  attachContext.Algorithm = algorithm;
  attachContext.HasKey = false;
  attachContext.NamesKey = false;
  attachContext.Used = false;
  attachContext.Refusal = nullptr;
}

bool TCodecAttachScope::OpenedFile() const { return attachContext.Used; }

const char* TCodecAttachScope::Refusal() const { return attachContext.Refusal; }

bool TCodecAttachScope::AsksForKey() const {
  return (attachContext.HasKey && !attachContext.Key.empty()) || attachContext.NamesKey;
}

void NoteAttachName(sqlite3* db, std::string_view name) {
  if (attachContext.Active && attachContext.Db == db) attachContext.NamesKey = LiteUriNamesKey(name);
}

TCodecAttachScope::~TCodecAttachScope() {
  platform::SecureWipe(attachContext.Key);
  attachContext = TAttachContext();
}

bool SetAttachKey(sqlite3* db, std::string key) {
  if (!attachContext.Active || attachContext.Db != db) return true;
  if (!key.empty() && attachContext.Algorithm == leDefault && LiteCodecMainAlgorithm(db) == leDefault) {
    platform::SecureWipe(key);
    return false;
  }
  attachContext.HasKey = true;
  attachContext.Key = std::move(key);
  return true;
}

bool RunsAttachWithKey(sqlite3* db) {
  for (sqlite3_stmt* statement = sqlite3_next_stmt(db, nullptr); statement != nullptr;
       statement = sqlite3_next_stmt(db, statement)) {
    if (sqlite3_stmt_busy(statement) == 0) continue;
    const char* text = sqlite3_sql(statement);
    if (text == nullptr) return true;
    const TAttachText parts = ParseAttachText(text);
    if (!parts.Readable() || parts.HasKey()) return true;
  }
  return false;
}

TCodecConnectionOpenScope::TCodecConnectionOpenScope(bool sharedCache) {
  connectionOpen = true;
  connectionSharedCache = sharedCache;
}
TCodecConnectionOpenScope::~TCodecConnectionOpenScope() { connectionOpen = false; }

void SetCodecVfsTestHook(TCodecVfsHook hook) { testHook = std::move(hook); }

}  // namespace zbx
