// The page codec of an encrypted SQLite database: one keyed file's page cipher. Used by the codec's keys, its file
// layer and start-up.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/encoding.h"
#include "sqlengine/lite_encryption.h"

namespace zbx {

class TCREncryptor;

// What a page transform does with a page.
enum TLiteCodecMode : int32_t {
  cmDecryptPage = 3,          // a page read from the database file, a journal or a WAL
  cmEncryptDatabasePage = 6,  // a page about to be written to the database file
  cmEncryptJournalPage = 7,   // a page image about to be written to a journal
};

// The page cipher of one keyed database file. Pages are read with Key and written with
// NewKey; the two differ only while a rekey runs.
//
// File format, page size N, no reserved bytes: bytes 0-99 of page 1 (the file header) are
// stored in plain, every other byte of every page is encrypted. A page (page 1 from byte 100)
// is encrypted on its own with the algorithm in CBC mode from a zero IV, output as long as
// input (a trailing partial block as the cipher frame handles it); the cipher key is the
// encryptor's key of the key's bytes (TCREncryptor::SetPassword: one key per byte string). Reading
// also accepts a page 1 encrypted from byte 16 on.
// Journal and WAL page images are encrypted whole (page number 0).
class TSQLiteCodec {
public:
  TSQLiteCodec(std::string_view key, std::string_view newKey, TLiteEncryptionAlgorithm algorithm);
  ~TSQLiteCodec();
  TSQLiteCodec(const TSQLiteCodec&) = delete;
  TSQLiteCodec& operator=(const TSQLiteCodec&) = delete;

  void SetKey(std::string_view text);
  void SetNewKey(std::string_view text);
  // Resizes both work buffers when the size changes.
  void SetPageSize(int32_t size);
  // Whether either key text is set.
  bool HasKey() const { return !Key.empty() || !NewKey.empty(); }

  int32_t PageSize = 0;
  TBytes ReadBuffer;
  TBytes WriteBuffer;
  std::unique_ptr<TCREncryptor> KeyEncryptor;     // decrypts with Key
  std::unique_ptr<TCREncryptor> NewKeyEncryptor;  // encrypts with NewKey
  std::string Key;
  std::string NewKey;
  TLiteEncryptionAlgorithm Algorithm;
  uint64_t KeySerial = 0;  // changes with Key; never the same for two keys of the process

private:
  static std::unique_ptr<TCREncryptor> MakeEncryptor(TLiteEncryptionAlgorithm algorithm);
};

// Whether a codec has existed in the process (set at the first one, never cleared): from then on
// keyed pages may sit in any page cache, and every temporary file write is encrypted.
bool CodecMadeInProcess();

// Transforms the `size` bytes of page `pageNo` at `data` (page 0: a journal or WAL image,
// encrypted whole). Decryption works in place and answers `data`; encryption answers the
// codec's WriteBuffer and leaves `data` alone. A page passes unchanged when the key it needs
// is empty. nullptr when the transform failed (SQLite reports no memory then); nothing
// escapes. Runs under CodecLock.
// The page size is the caller's: SQLite's, as the file layer knows it (TCodecFile::PageSize).
uint8_t* LiteCodecPage(TSQLiteCodec* codec, uint8_t* data, uint32_t pageNo, int32_t mode, int32_t size);

// The bytes of a key given as (key, n): n bytes, a negative n up to the terminating zero.
std::string LiteKeyText(const void* key, int n);
// The bytes of a hex key, pairs of hex digits of either case, every one of them. Nothing for any
// other text (a prefix, another character, an odd digit).
std::optional<std::string> LiteHexKeyText(std::string_view hex);

// The key that the URI of an opened database names: its "hexkey" (as LiteHexKeyText reads it),
// else its "key", else its "textkey", each the last of its name, as SQLite reads the parameters it
// acts on (LiteUriLastValue). Named is false when the URI has none of them (or an empty one);
// Malformed when its hexkey is not one or more pairs of hex digits.
struct TLiteUriKey {
  bool Named = false;
  bool Malformed = false;
  std::string Key;
};
TLiteUriKey LiteUriKey(const char* name);

// The algorithm named in "PRAGMA encryption=" (any letter case); leDefault for any other text.
TLiteEncryptionAlgorithm LiteEncryptionAlgorithmOf(std::string_view name);

// Serialises every page transform and every change of a codec or of its keys in the process. A
// leaf lock: SQLite calls into the codec under its own mutexes (a shared cache's among them, for a
// statement's step and for a file control), so nothing calls into SQLite while holding it.
std::recursive_mutex& CodecLock();

// Start-up step: creates CodecLock and registers the codec's file layer / the reverse.
void InitLiteCodec();
void FiniLiteCodec();

}  // namespace zbx
