// PuTTY key files, versions 2 and 3 (read only).
#include <memory>
#include <optional>

#include "access/crypto_bytes.h"
#include "foundation/base64.h"
#include "platform/secure_wipe.h"
#include "secure/base/cipher_factory.h"
#include "secure/base/hmac.h"
#include "secure/base/sc_error.h"
#include "secure/base/text_routines.h"
#include "secure/keys/argon2.h"
#include "secure/keys/key.h"
#include "secure/keys/ssh_key_parts.h"

namespace zbx::secure {
namespace {

// CreateArgon2 asks for this many bytes, and ImportPuTTYKey slices them at byte 32 and byte 48.
constexpr int32_t kDerivedLength = 80;  // version 3: cipher key 32, IV 16, MAC key 32

// Every structural failure, every out-of-range parameter and a wrong password (through the MAC
// check) end here, so all of them surface as the same seBrokenKey.
[[noreturn]] void Broken() { throw EScError(seBrokenKey); }

// Strips spaces, tabs, CR and LF from both ends. Empty or all-whitespace text gives an empty view,
// and "  ssh-rsa \r" becomes "ssh-rsa".
std::string_view Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// A decimal of up to 18 digits, or nothing.
std::optional<int64_t> Decimal(std::string_view text) {
  // The 18-digit cap keeps the value below 10^18, under the int64_t maximum of about 9.2 * 10^18,
  // so the accumulation cannot overflow. Signs, spaces and 19-digit numbers all give nullopt.
  if (text.empty() || text.size() > 18) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Strict hexadecimal: an even number of digits, or nothing.
std::optional<TBytes> StrictHex(std::string_view text) {
  // Odd lengths are rejected up front so the pair loop never reads past the end. Digits of either
  // case are accepted: "0aFf" gives bytes 10 and 255, while "0g" gives nullopt.
  if (text.size() % 2 != 0) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  TBytes out;
  for (size_t i = 0; i < text.size(); i += 2) {
    const int hi = digit(text[i]), lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  return out;
}

TBytes Bytes(std::string_view text) { return TBytes(text.begin(), text.end()); }

TBytes Sha1(const TBytes& data) { return CipherFactory::CreateHash(shSHA1)->ComputeHash(data); }

// Header values as ReadLines collects them. HasPrivate is set only by a Private-Lines header, and
// it decides whether ImportPuTTYKey reads a private part at all.
struct TPuTTYFile {
  int32_t Version = 0;
  std::string Algorithm, Encryption, Comment, KeyDerivation, Mac;
  int64_t Argon2Memory = 0, Argon2Passes = 0, Argon2Parallelism = 0;
  std::string Argon2Salt;
  std::string PublicText, PrivateText;
  bool HasPrivate = false;
};

// The Base64 lines after a count line; answers the index of the last one.
size_t TakeLines(const std::vector<std::string>& lines, size_t at, std::string_view count, std::string& text) {
  const int64_t n = Decimal(count).value_or(-1);
  // A missing or non-numeric count becomes -1 and fails. The upper bound is the number of lines
  // after the count line: with 10 lines and the count at index 3, at most 6 lines (indices 4 to 9)
  // can be taken.
  if (n < 1 || static_cast<uint64_t>(n) > lines.size() - at - 1) Broken();
  for (size_t k = at + 1; k <= at + static_cast<size_t>(n); ++k) text += lines[k];
  // Returning the last consumed index lets the caller's ++i resume on the first line after the
  // block, so the Base64 lines are never examined as headers.
  return at + static_cast<size_t>(n);
}

TPuTTYFile ReadLines(const std::vector<std::string>& lines) {
  TPuTTYFile file;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const size_t colon = line.find(':');
    // Lines without a colon are ignored. When a header repeats, the later value wins, and the
    // Lines headers clear their text first so a later block replaces an earlier one.
    if (colon == std::string_view::npos) continue;
    const std::string_view name = Trim(line.substr(0, colon)), value = Trim(line.substr(colon + 1));
    if (SameTextAscii(name, "PuTTY-User-Key-File-3") || SameTextAscii(name, "PuTTY-User-Key-File-2")) {
      // The version comes from the header name, which is matched in any case, while the algorithm
      // value must match exactly or begin with "ecdsa".
      file.Version = SameTextAscii(name, "PuTTY-User-Key-File-3") ? 3 : 2;
      file.Algorithm = value;
      const bool known = value == "ssh-dss" || value == "ssh-rsa" || value == "ssh-ed25519" ||
                         (value.size() >= 5 && value.substr(0, 5) == "ecdsa");
      if (!known) throw EScError::CreateFmt(seUnknownAlgorithm, {std::string(value)});
    } else if (SameTextAscii(name, "Encryption")) {
      file.Encryption = value;
    } else if (SameTextAscii(name, "Comment")) {
      file.Comment = value;
    } else if (SameTextAscii(name, "Key-Derivation")) {
      file.KeyDerivation = value;
    } else if (SameTextAscii(name, "Argon2-Memory")) {
      // Argon2 numbers that Decimal cannot read are stored as 0, and DeriveArgon2's minimums then
      // reject them.
      file.Argon2Memory = Decimal(value).value_or(0);
    } else if (SameTextAscii(name, "Argon2-Passes")) {
      file.Argon2Passes = Decimal(value).value_or(0);
    } else if (SameTextAscii(name, "Argon2-Parallelism")) {
      file.Argon2Parallelism = Decimal(value).value_or(0);
    } else if (SameTextAscii(name, "Argon2-Salt")) {
      file.Argon2Salt = value;
    } else if (SameTextAscii(name, "Public-Lines")) {
      file.PublicText.clear();
      i = TakeLines(lines, i, value, file.PublicText);
    } else if (SameTextAscii(name, "Private-Lines")) {
      file.PrivateText.clear();
      file.HasPrivate = true;
      i = TakeLines(lines, i, value, file.PrivateText);
    } else if (SameTextAscii(name, "Private-MAC")) {
      file.Mac = value;
    }
  }
  // A file with neither version header is refused, whatever other headers it has.
  if (file.Version == 0) Broken();
  return file;
}

// The Key-Derivation value must match one of three names exactly, case included, unlike the header
// names; any other value raises seUnsupportedKeyEncryption.
std::unique_ptr<TArgon2> CreateArgon2(std::string_view kind) {
  if (kind == "Argon2i") return std::make_unique<TArgon2i>(kDerivedLength);
  if (kind == "Argon2d") return std::make_unique<TArgon2d>(kDerivedLength);
  if (kind == "Argon2id") return std::make_unique<TArgon2id>(kDerivedLength);
  throw EScError(seUnsupportedKeyEncryption);
}

// Version 3: Argon2 of the password, bounded by the limits before anything is allocated.
TBytes DeriveArgon2(const TPuTTYFile& file, const TBytes& password) {
  auto argon = CreateArgon2(file.KeyDerivation);
  const TScKeyFileLimits& limits = KeyFileLimits();
  // Argon2's own minimums: one lane and one pass, 4 KiB and 8 KiB a lane.
  if (file.Argon2Parallelism < 1 || file.Argon2Passes < 1 || file.Argon2Memory < 4 ||
      file.Argon2Memory < 8 * file.Argon2Parallelism)
    Broken();
  // These limits are checked before the int32_t narrowing below and before GetBytes runs. The
  // memory-times-passes product bounds total work: memory 8192 with 13 passes counts 106496
  // against MaxArgon2Work.
  if (file.Argon2Memory > limits.MaxArgon2Memory || file.Argon2Parallelism > limits.MaxArgon2Parallelism ||
      file.Argon2Passes > limits.MaxArgon2Work || file.Argon2Memory * file.Argon2Passes > limits.MaxArgon2Work)
    Broken();
  // A salt that is not even-length hex is refused rather than used as raw text.
  const auto salt = StrictHex(file.Argon2Salt);
  if (!salt) Broken();
  argon->DegreeOfParallelism = static_cast<int32_t>(file.Argon2Parallelism);
  argon->MemorySize = static_cast<int32_t>(file.Argon2Memory);
  argon->Iterations = static_cast<int32_t>(file.Argon2Passes);
  argon->Salt = *salt;
  TBytes derived;
  argon->GetBytes(derived, password);
  return derived;
}

// Version 2: SHA-1 of a 32-bit counter and the password, twice, cut to 32 bytes.
TBytes DeriveSha1(const TBytes& password) {
  // The first four bytes are a big-endian counter starting at zero, so the first hash covers four
  // zero bytes followed by the password.
  TBytes input(4 + password.size(), 0);
  std::copy(password.begin(), password.end(), input.begin() + 4);
  // The counter-prefixed copy of the password and the second digest are wiped on return; the
  // returned key is left for the caller to wipe.
  platform::SecureWipeOnExit wipeInput(input);
  TBytes key = Sha1(input);
  // Setting the last counter byte to 1 gives the second block. The 20 bytes of the first hash plus
  // 12 of the second make the 32-byte key.
  input[3] = 1;
  TBytes second = Sha1(input);
  platform::SecureWipeOnExit wipeSecond(second);
  key.insert(key.end(), second.begin(), second.begin() + 12);
  return key;
}

void DecryptPrivateBlob(std::string_view encryption, TBytes& blob, const TBytes& key, const TBytes& iv) {
  const TScSymmetricAlgorithm algorithm = CipherFactory::SSHNameToCipherAlgorithm(encryption);
  const int32_t keySize = CipherFactory::GetKeySize(algorithm), blockSize = CipherFactory::GetBlockSize(algorithm);
  // The derivation gives 32 key bytes and 16 IV bytes; authenticated ciphers have no place here.
  if (keySize > 32 || blockSize > 16 || algorithm == saAES256_gcm || algorithm == saAES128_gcm ||
      algorithm == saChacha20Poly1305)
    throw EScError(seUnsupportedKeyEncryption);
  // Decryption works in place on whole blocks, so a blob of, say, 100 bytes under a 16-byte block
  // is refused before any cipher is created.
  if (blob.size() % static_cast<size_t>(blockSize) != 0) Broken();
  // Only the first keySize and blockSize bytes are used, so a cipher with a 16-byte key takes half
  // of the 32 derived key bytes.
  TBytes cipherKey(key.begin(), key.begin() + keySize), cipherIV(iv.begin(), iv.begin() + blockSize);
  platform::SecureWipeOnExit wipeKey(cipherKey);
  auto cipher = CipherFactory::CreateCipher(algorithm, cipherKey, cipherIV);
  cipher->DecryptData(blob.data(), static_cast<int32_t>(blob.size()));
  cipher->Burn();
}

}  // namespace

void TScKey::ImportPuTTYKey(const std::vector<std::string>& lines, std::string_view password, std::string& comment) {
  const TPuTTYFile file = ReadLines(lines);
  const TBytes publicBlob = TBase64::Decode(Bytes(file.PublicText));
  // An empty decoded public blob is refused before any part is parsed.
  if (publicBlob.empty()) Broken();
  TSSHKeyParts parts;
  {
    TSSHDataReader reader(publicBlob);
    ReadSSHPublicKeyParts(reader, parts);
    // The public fields must use up the whole blob; any trailing bytes are refused.
    if (reader.GetRest() != 0) Broken();
  }
  // The comment is handed out before the private part is checked, so the caller receives it even
  // when the import later throws.
  comment = file.Comment;
  if (!file.HasPrivate) {
    // Read as the public key it names only when nothing says a private part belonged to it: a
    // file cut after its public lines, or whose private header is damaged, would otherwise pass
    // without its password or MAC being checked.
    const bool encrypted = !file.Encryption.empty() && !SameTextAscii(file.Encryption, "none");
    // In this path an empty Encryption or "none" counts as unencrypted.
    if (encrypted || !file.Mac.empty() || !password.empty()) Broken();
    ApplySSHKeyParts(*this, parts);
    return;
  }

  // The password, the decoded private blob and the MAC key are registered for wiping as soon as
  // they exist, so every later exit, including a throw, clears them.
  TBytes passwordBytes = Bytes(password);
  platform::SecureWipeOnExit wipePassword(passwordBytes);
  TBytes privateBlob = TBase64::Decode(Bytes(file.PrivateText));
  platform::SecureWipeOnExit wipePrivate(privateBlob);
  TBytes macKey;
  platform::SecureWipeOnExit wipeMacKey(macKey);
  // In this path only the text "none" (any case) means unencrypted. The password is demanded
  // before any costly derivation runs.
  const bool encrypted = !SameTextAscii(file.Encryption, "none");
  if (encrypted && password.empty()) throw EScError(sePasswordNotSpecified);
  if (file.Version == 3) {
    if (encrypted) {
      // The 80 derived bytes split into cipher key 0-31, IV 32-47 and MAC key 48-79. An
      // unencrypted version 3 file leaves macKey empty.
      TBytes derived = DeriveArgon2(file, passwordBytes);
      platform::SecureWipeOnExit wipeDerived(derived);
      DecryptPrivateBlob(file.Encryption, privateBlob, TBytes(derived.begin(), derived.begin() + 32),
              TBytes(derived.begin() + 32, derived.begin() + 48));
      macKey.assign(derived.begin() + 48, derived.end());
    }
  } else {
    if (encrypted) {
      TBytes key = DeriveSha1(passwordBytes);
      platform::SecureWipeOnExit wipeKey(key);
      // Version 2 uses the SHA-1 key with an all-zero 16-byte IV, while its MAC key is derived
      // separately below.
      DecryptPrivateBlob(file.Encryption, privateBlob, key, TBytes(16, 0));
    }
    // An unencrypted file's MAC is made with the empty passphrase, whatever is given here.
    TBytes input = Bytes("putty-private-key-file-mac-key");
    // The MAC key is SHA-1 of the fixed label, with the password appended only for encrypted
    // files.
    if (encrypted) input.insert(input.end(), passwordBytes.begin(), passwordBytes.end());
    platform::SecureWipeOnExit wipeInput(input);
    macKey = Sha1(input);
  }

  // The MAC covers the three header strings and both blobs, the private one after decryption. A
  // wrong password therefore yields garbage plaintext and a MAC mismatch, which is reported as a
  // broken key.
  TSSHDataStream macInput;
  macInput.WriteAString(file.Algorithm);
  macInput.WriteAString(file.Encryption);
  macInput.WriteAString(file.Comment);
  macInput.WriteString(publicBlob);
  macInput.WriteString(privateBlob);
  TBytes macData = macInput.GetBytes();
  platform::SecureWipeOnExit wipeMacData(macData);
  // HMAC-SHA-256 for version 3, HMAC-SHA-1 for version 2.
  THMAC hmac(file.Version == 3 ? CipherFactory::GetHashClass(shSHA256) : CipherFactory::GetHashClass(shSHA1), macKey);
  const TBytes mac = hmac.ComputeHash(macData);
  const auto expected = StrictHex(file.Mac);
  // The stored MAC must be even-length hex of exactly the computed length (32 bytes for SHA-256,
  // 20 for SHA-1). It is compared through ConstantTimeDiff, where nonzero means any difference.
  if (!expected || expected->size() != mac.size() ||
      ConstantTimeDiff(expected->data(), mac.data(), static_cast<int32_t>(mac.size())) != 0)
    Broken();

  // The private fields are read only after the MAC matches, and they go into the parts already
  // filled from the public blob.
  TSSHDataReader reader(privateBlob);
  switch (parts.Algorithm) {
    case pkDSA:
      parts.DSA.X = reader.ReadBigInteger();
      break;
    case pkRSA:
      parts.RSA.D = reader.ReadBigInteger();
      parts.RSA.P = reader.ReadBigInteger();
      parts.RSA.Q = reader.ReadBigInteger();
      parts.RSA.U = reader.ReadBigInteger();
      // The RSA factors are checked against the public values before anything is applied.
      if (!RSAFactorsFit(parts.RSA)) Broken();
      break;
    case pkEC:
      // For x25519 the private key is a byte string held in a 32-byte field; for other curves it
      // is a big integer.
      if (parts.EC.ECName == x25519) {
        TBytes privateKey = reader.ReadString();
        platform::SecureWipeOnExit wipeKey(privateKey);
        // Fewer than 32 bytes would silently become a key of zeros.
        if (privateKey.size() < 32) Broken();
        parts.EC.PrivateKey = std::make_unique<T32BytesField>(privateKey);
      } else {
        parts.EC.PrivateKey = reader.ReadBigInteger();
      }
      break;
  }
  // No member of this key is touched before this call, which comes only after every check has
  // passed.
  ApplySSHKeyParts(*this, parts);
}

}  // namespace zbx::secure
