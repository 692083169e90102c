// The code of lite_codec.h: pages encrypted and decrypted with the key. Used by the codec's keys, its file layer
// and start-up.
#include "sqlengine/lite_codec.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "access/data_encryptor.h"
#include "foundation/ascii_text.h"
#include "foundation/errors.h"
#include "foundation/hex_text.h"
#include "platform/secure_wipe.h"
#include "sqlengine/lite_codec_vfs.h"
#include "sqlengine/lite_uri.h"

namespace zbx {
namespace {

// Made in InitLiteCodec and dropped in FiniLiteCodec; CodecLock asserts it exists, so page
// transforms belong between the two.
std::unique_ptr<std::recursive_mutex> codecLock;
// Set by each codec's constructor and never cleared; read by CodecMadeInProcess.
std::atomic<bool> codecMade{false};
// Each SetKey takes the next value, so two keys never share a serial, even when the same text is
// set twice.
std::atomic<uint64_t> keySerials{0};

// Stored bytes 21-23 of a plain SQLite header: the payload fractions.
bool PlainHeaderFractions(const uint8_t* page) { return page[21] == 64 && page[22] == 32 && page[23] == 32; }

// The key's bytes are overwritten before the text is cleared, so the text is not merely released.
void WipeText(std::string& text) {
  platform::SecureWipe(text);
  text.clear();
}

// Decrypts `count` bytes at `data` in place; false when the encryptor refused them.
bool DecryptRun(TCREncryptor& encryptor, const std::string& key, uint8_t* data, uint32_t count) {
  // The password is set only when it differs from the encryptor's, so consecutive pages read with
  // one key reuse the same cipher key.
  if (encryptor.GetPassword() != key) encryptor.SetPassword(key);
  // The status starts as decrypted; only kSkippedStatus, set when the encryptor refuses the bytes,
  // counts as failure.
  uint8_t status = kDecryptedStatus;
  encryptor.DecryptValue(data, dtBytes, count, status);
  return status != kSkippedStatus;
}

}  // namespace

std::recursive_mutex& CodecLock() {
  ZBX_ASSERT(codecLock != nullptr, "LiteCodec");
  return *codecLock;
}

// The lock exists before the file layer is registered, so a transform reached through the layer
// finds it.
void InitLiteCodec() {
  codecLock = std::make_unique<std::recursive_mutex>();
  RegisterCodecVfs();
}

// The reverse order: the layer goes first, so no transform reaches the lock once it is dropped.
void FiniLiteCodec() {
  UnregisterCodecVfs();
  codecLock.reset();
}

bool CodecMadeInProcess() { return codecMade.load(); }

// ---- TSQLiteCodec ----------------------------------------------------------------------------

TSQLiteCodec::TSQLiteCodec(std::string_view key, std::string_view newKey, TLiteEncryptionAlgorithm algorithm)
    : Algorithm(algorithm) {
  // leDefault is no algorithm of its own (LiteEncryptionAlgorithmOf answers it for an unknown
  // name), so it must be resolved before a codec is made.
  ZBX_ASSERT(algorithm < leDefault, "LiteCodec");
  // Set before the keys, so CodecMadeInProcess holds as soon as any codec exists.
  codecMade = true;
  SetKey(key);
  SetNewKey(newKey);
}

// Both key texts and both page buffers are zeroed, so neither a key nor a plain page is left in
// released memory.
TSQLiteCodec::~TSQLiteCodec() {
  WipeText(Key);
  WipeText(NewKey);
  std::fill(ReadBuffer.begin(), ReadBuffer.end(), 0);
  std::fill(WriteBuffer.begin(), WriteBuffer.end(), 0);
}

std::unique_ptr<TCREncryptor> TSQLiteCodec::MakeEncryptor(TLiteEncryptionAlgorithm algorithm) {
  auto encryptor = std::make_unique<TCREncryptor>();
  // With no data header the encryptor's output carries nothing extra, keeping a page as long as
  // its input.
  encryptor->DataHeader = ehNone;
  // The two enumerations share their first seven values.
  encryptor->SetEncryptionAlgorithm(static_cast<TCREncryptionAlgorithm>(algorithm));
  return encryptor;
}

// The encryptor is made once and kept; a new text only changes what DecryptRun gives it next.
void TSQLiteCodec::SetKey(std::string_view text) {
  if (!KeyEncryptor) KeyEncryptor = MakeEncryptor(Algorithm);
  Key = text;
  KeySerial = ++keySerials;
}

// NewKey takes no serial; only Key's changes are counted.
void TSQLiteCodec::SetNewKey(std::string_view text) {
  if (!NewKeyEncryptor) NewKeyEncryptor = MakeEncryptor(Algorithm);
  NewKey = text;
}

void TSQLiteCodec::SetPageSize(int32_t size) {
  // An unchanged size leaves both buffers as they are.
  if (size == PageSize) return;
  PageSize = size;
  ReadBuffer.resize(static_cast<size_t>(size));
  WriteBuffer.resize(static_cast<size_t>(size));
}

// ---- the page transform ----------------------------------------------------------------------

uint8_t* LiteCodecPage(TSQLiteCodec* codec, uint8_t* data, uint32_t pageNo, int32_t mode, int32_t size) {
  // Without a codec the page passes untouched.
  if (codec == nullptr) return data;
  try {
    std::lock_guard<std::recursive_mutex> guard(CodecLock());
    // Page 1 keeps its 100-byte file header plain: with size 4096 that gives offset 100 and length
    // 3996, while every other page gets offset 0 and length 4096.
    const int32_t offset = pageNo == 1 ? 100 : 0;
    // A page no larger than the header has nothing to transform.
    if (size <= offset) return data;
    const auto length = static_cast<uint32_t>(size - offset);
    const auto bytes = static_cast<size_t>(size);
    switch (mode) {
      case cmDecryptPage: {
        TCREncryptor* encryptor = codec->KeyEncryptor.get();
        const std::string& key = codec->Key;
        if (encryptor == nullptr || key.empty()) return data;
        TBytes& buffer = codec->ReadBuffer;
        if (buffer.size() < bytes) buffer.resize(bytes);
        // Decrypting a copy leaves `data` as stored if the encryptor refuses, and lets the second
        // attempt start again from the stored bytes.
        std::memcpy(buffer.data(), data, bytes);
        if (!DecryptRun(*encryptor, key, buffer.data() + offset, length)) return nullptr;
        // The check reads `data`, which still holds the stored bytes; a plain header has 64, 32
        // and 32 at bytes 21-23.
        if (pageNo == 1 && !PlainHeaderFractions(data)) {
          // The header itself is encrypted: the page is one run from byte 16.
          std::memcpy(buffer.data(), data, bytes);
          if (!DecryptRun(*encryptor, key, buffer.data() + 16, static_cast<uint32_t>(size - 16))) return nullptr;
        }
        // Only here is the plain page written back over `data`.
        std::memcpy(data, buffer.data(), bytes);
        return data;
      }
      case cmEncryptDatabasePage:
      case cmEncryptJournalPage: {
        // Journal images keep the key the file is read with, so that a failed rekey rolls
        // back to pages readable with it.
        const bool database = mode == cmEncryptDatabasePage;
        // Database pages take NewKey and journal images take Key, as the comment above explains.
        TCREncryptor* encryptor = database ? codec->NewKeyEncryptor.get() : codec->KeyEncryptor.get();
        const std::string& key = database ? codec->NewKey : codec->Key;
        if (encryptor == nullptr || key.empty()) return data;
        TBytes& buffer = codec->WriteBuffer;
        if (buffer.size() < bytes) buffer.resize(bytes);
        std::memcpy(buffer.data(), data, bytes);
        if (encryptor->GetPassword() != key) encryptor->SetPassword(key);
        TBytes encrypted;
        uint32_t count = length;
        // A count of zero, or any count other than the page's length, means the page could not be
        // encrypted to its own size, and SQLite gets nullptr.
        encryptor->EncryptBytes(encrypted, buffer.data() + offset, count);
        if (count == 0 || count != length) return nullptr;
        std::memcpy(buffer.data() + offset, encrypted.data(), count);
        // The temporary cipher text is zeroed before it is released.
        std::fill(encrypted.begin(), encrypted.end(), 0);
        // The result stays valid until the next encryption with this codec; `data` stays plain for
        // SQLite's cache.
        return buffer.data();
      }
      default:
        return data;
    }
  } catch (...) {
    // Any exception, from the lock, a resize or the encryptor, becomes a failed transform.
    return nullptr;
  }
}

// ---- key texts -------------------------------------------------------------------------------

std::string LiteKeyText(const void* key, int n) {
  // A null key or n of 0 gives the empty text, with which LiteCodecPage passes pages unchanged.
  if (key == nullptr || n == 0) return std::string();
  const auto* text = static_cast<const char*>(key);
  // A negative n reads up to the first zero byte; a positive n keeps any zero bytes inside.
  return n < 0 ? std::string(text) : std::string(text, static_cast<size_t>(n));
}

std::optional<std::string> LiteHexKeyText(std::string_view hex) {
  // An odd length fails at once: "abc" gives nothing, and "0A1f" gives the two bytes 0x0A and
  // 0x1F.
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = HexDigitValue(hex[i]), low = HexDigitValue(hex[i + 1]);
    // HexDigitValue is negative for any character that is not a hex digit, which fails the whole
    // text.
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<char>((high << 4) | low));
  }
  return bytes;
}

TLiteUriKey LiteUriKey(const char* name) {
  TLiteUriKey result;
  if (name == nullptr) return result;
  // A hexkey decides alone, even a malformed one, so key and textkey are not looked at; an empty
  // hexkey also counts as malformed.
  if (const char* hex = LiteUriLastValue(name, "hexkey")) {
    std::optional<std::string> bytes = LiteHexKeyText(hex);
    result.Named = true;
    result.Malformed = !bytes || bytes->empty();
    if (!result.Malformed) result.Key = std::move(*bytes);
    return result;
  }
  // key is tried before textkey, and an empty value is passed over, so key= together with
  // textkey=x takes x.
  for (const char* parameter : {"key", "textkey"}) {
    const char* text = LiteUriLastValue(name, parameter);
    if (text != nullptr && *text != '\0') {
      result.Named = true;
      result.Key = text;
      return result;
    }
  }
  return result;
}

TLiteEncryptionAlgorithm LiteEncryptionAlgorithmOf(std::string_view name) {
  // The names are compared in order up to leDefault, in any letter case; the first match wins.
  for (TLiteEncryptionAlgorithm a = 0; a < leDefault; ++a)
    if (EqualsNoCase(name, EncryptionAlgorithmNames[a])) return a;
  return leDefault;
}

}  // namespace zbx
