// Database files of arbitrary bytes, with a rollback journal or a WAL of arbitrary bytes beside
// them, opened through the page codec's file layer with a key (or without one, which looks at
// page 1, the journal's header and the WAL's first frame) and read (and, with the top bit of the
// flags, rekeyed). SQLite's errors are fine; a crash, a hang or a read past a buffer is not.
//
// Input: byte 0 the algorithm (modulo 7), byte 1 flags (bit 0: the rest after the database is a
// WAL, else a rollback journal; bit 1: no key; bit 7: rekey), bytes 2-3 the database's length
// (little-endian), the database, the rest.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "sqlengine/lite_codec_keys.h"
#include "sqlengine/lite_codec_vfs.h"
#include "sqlengine/lite_encryption.h"
#include "startup/library_startup.h"

namespace {

using namespace zbx;

std::string gPath;

void Write(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                static_cast<std::streamsize>(size));
}

void Remove() {
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) ::unlink((gPath + suffix).c_str());
}

// Steps a statement to its end, whatever it answers.
void Run(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK) {
    for (int rows = 0; rows < 10000 && sqlite3_step(statement) == SQLITE_ROW; ++rows) {
      for (int i = 0; i < sqlite3_column_count(statement); ++i) sqlite3_column_bytes(statement, i);
    }
  }
  sqlite3_finalize(statement);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartLibrary();
  const char* base = std::getenv("TMPDIR");
  std::string folder = std::string(base && *base ? base : "/tmp") + "/zbx-codec-fuzz-XXXXXX";
  if (!::mkdtemp(folder.data())) std::abort();
  gPath = folder + "/db";
  std::atexit([] {
    Remove();
    ::rmdir(gPath.substr(0, gPath.rfind('/')).c_str());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const auto algorithm = static_cast<TLiteEncryptionAlgorithm>(data[0] % leDefault);
  const uint8_t flags = data[1];
  size_t length = data[2] | (data[3] << 8);
  data += 4;
  size -= 4;
  if (length > size) length = size;
  Remove();
  Write(gPath, data, length);
  if (size > length) Write(gPath + ((flags & 1) != 0 ? "-wal" : "-journal"), data + length, size - length);

  sqlite3* db = nullptr;
  if (sqlite3_open_v2(gPath.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, kCodecVfsName) == SQLITE_OK) {
    if ((flags & 2) == 0) {
      Run(db, (std::string("PRAGMA encryption=") + EncryptionAlgorithmNames[algorithm]).c_str());
      LiteCodecKeyMain(db, "fuzz-key", -1);
    }
    Run(db, "PRAGMA quick_check");
    Run(db, "SELECT * FROM sqlite_master");
    Run(db, "SELECT * FROM t");
    if ((flags & 0x80) != 0) {
      Run(db, "PRAGMA rekey='other-key'");
      Run(db, "PRAGMA quick_check");
    }
  }
  sqlite3_close_v2(db);
  Remove();
  return 0;
}
