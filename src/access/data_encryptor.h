// Encrypts and decrypts single values with a key derived from a password. Used by the data-access framework and the
// SQL engine.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "access/hash_algorithm.h"
#include "access/symmetric_algorithm.h"
#include "foundation/data_type.h"
#include "foundation/errors.h"
#include "foundation/variant.h"

namespace zbx {

class TBlob;
class TEncryptedSpans;
class TScRandomLFSR;

enum TCREncryptionAlgorithm : uint8_t {
  eaTripleDES = 0,
  eaBlowfish = 1,
  eaAES128 = 2,
  eaAES192 = 3,
  eaAES256 = 4,
  eaCast128 = 5,
  eaRC4 = 6
};
enum TCRHashAlgorithm : uint8_t { haSHA1 = 0, haMD5 = 1, haSHA2_256 = 2, haSHA2_512 = 3 };
enum TCREncDataHeader : uint8_t { ehTagAndHash = 0, ehTag = 1, ehNone = 2 };
enum TCRInvalidHashAction : uint8_t { ihFail = 0, ihSkipData = 1, ihIgnoreError = 2 };

ZBX_DECLARE_EXCEPTION(EInvalidEncData, Exception);
ZBX_DECLARE_EXCEPTION(EInvalidHash, Exception);

// Marks a tagged encrypted value; it starts every such value.
extern const uint8_t EncryptedDataTag[16];

// Status of DecryptValue.
constexpr uint8_t kDecryptedStatus = 0;     // decrypted; Len is the plain length
constexpr uint8_t kNotEncryptedStatus = 1;  // not an encrypted value; left as it was
constexpr uint8_t kSkippedStatus = 2;       // digest mismatch with ihSkipData; Len is 0

// Encrypts and decrypts single values with a key derived from a password.
//
// Tagged layout (ehTagAndHash, ehTag) of a plain value of Len bytes, with h the digest size
// (ehTagAndHash only), bs the block size and d = bs * ((Len + h + 8) div bs + 1):
//   0  16 bytes  EncryptedDataTag
//   16  8 bytes  random; the first 8 bytes of the CBC IV (the rest of the IV is zero)
//   24  d - h bytes encrypted in one CBC run: check value (4), Len (4, little-endian),
//       the value, random padding
//   24 + d - h   the digest of the plain value, in the clear
// ehNone encrypts the value in place from an all-zero IV. Text types carry the bytes as
// upper-case hexadecimal.
//
// Limits of the format, kept so that stored values stay readable: the key has no salt or
// stretching; the digest is not a MAC; ehNone is deterministic; eaRC4 reuses one key
// stream for every value; the streamed password form is a plain complement.
class TCREncryptor {
public:
  TCREncryptor();
  virtual ~TCREncryptor();
  TCREncryptor(const TCREncryptor&) = delete;
  TCREncryptor& operator=(const TCREncryptor&) = delete;

  TCREncDataHeader DataHeader = ehTagAndHash;
  TCRHashAlgorithm HashAlgorithm = haSHA1;
  TCRInvalidHashAction InvalidHashAction = ihFail;

  TCREncryptionAlgorithm GetEncryptionAlgorithm() const { return encryptionAlgorithm_; }
  // A new algorithm takes effect at the next operation.
  void SetEncryptionAlgorithm(TCREncryptionAlgorithm value);
  const std::string& GetPassword() const { return password_; }
  // Derives the key and keys a new cipher at once (an empty password after a non-empty
  // one raises). The password is bytes: the key is derived from the UTF-16LE of
  // KeyTextToUtf16 (foundation/utf_text.h), so a UTF-8 password counts as its characters and
  // two different byte strings never give one key.
  void SetPassword(std::string_view value);

  // Result receives the encrypted value, len its length.
  void EncryptBytes(TBytes& result, const uint8_t* data, uint32_t& len);
  // The encrypted value as the data type carries it: hex text for dtString (8-bit string)
  // and dtWideString (UTF-16 string), bytes for dtBytes, hex text bytes for dtMemo (8-bit)
  // and dtWideMemo (UTF-16); len in the type's unit.
  void EncryptValue(Variant& value, const void* data, DataType dataType, uint32_t& len);
  // Decrypts in place. `data` is the stored value, or the TBlob for dtBlob; dtString and
  // dtWideString are null-terminated hex text, dtMemo and dtWideMemo hex text of len
  // characters, dtBytes len bytes (trailing zero bytes allowed). A digest that does not match
  // (EInvalidHash with ihFail, kSkippedStatus with ihSkipData) leaves zeros wherever the value
  // was decrypted.
  void DecryptValue(void* data, DataType dataType, uint32_t& len, uint8_t& status);

  // The password's stored form: the UTF-16LE bytes of KeyTextToUtf16 complemented, as
  // upper-case hex; empty without a password.
  std::string EncodePassword() const;
  // Reads that form back (up to the first pair that is not hex) and sets the password.
  void DecodePassword(std::string_view text);
  virtual TBytes EncryptPassword(const TBytes& value) const;
  virtual TBytes DecryptPassword(const TBytes& value) const;

private:
  void DeriveKey();
  void CheckCipher();
  int32_t DigestSize() const;
  void DecryptBlob(TBlob& blob, uint32_t& len, uint8_t& status);
  // A tagged value of `size` bytes whose tag was recognised; `trimZeros` drops zero bytes
  // that pad a dtBytes value to its field size.
  void DecryptTagged(TEncryptedSpans& spans, uint32_t size, bool trimZeros, uint32_t& len, uint8_t& status);
  // Finishes the current hash and compares it with the stored digest.
  bool DigestMatches(const uint8_t* stored);

  TCREncryptionAlgorithm encryptionAlgorithm_ = eaBlowfish;
  std::string password_;
  std::unique_ptr<TSymmetricAlgorithm> cipher_;
  std::unique_ptr<THashAlgorithm> hashes_[4];
  THashAlgorithm* currentHash_ = nullptr;
  TBytes derivedKey_;
  uint8_t scratch_[64] = {};
};

// The encryptor's operations as callables that callers store and call later.
using TEncryptMethod = std::function<void(TBytes& result, const uint8_t* data, uint32_t& len)>;
using TEncryptValueMethod = std::function<void(Variant& value, const void* data, DataType dataType, uint32_t& len)>;
using TDecryptMethod = std::function<void(void* data, DataType dataType, uint32_t& len, uint8_t& status)>;

class TCREncryptorUtils {
public:
  static TEncryptMethod GetEncryptMethod(TCREncryptor* encryptor);
  static TEncryptValueMethod GetEncryptValueMethod(TCREncryptor* encryptor);
  static TDecryptMethod GetDecryptMethod(TCREncryptor* encryptor);
};

// The generator shared by every encryptor (created on first use); freed at unit
// finalisation.
TScRandomLFSR& EncryptorRandom();
void FiniDataEncryptor();

}  // namespace zbx
