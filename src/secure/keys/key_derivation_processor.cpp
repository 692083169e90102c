// Password-based key derivation and ciphers from password-based encryption identifiers (see
// key_derivation_processor.h). Used by the key-file readers and writers.
#include "secure/keys/key_derivation_processor.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <iterator>
#include <optional>
#include <span>
#include <string>

#include "access/hash_sha512.h"
#include "foundation/utf_text.h"
#include "platform/secure_wipe.h"
#include "secure/base/cipher_blowfish_le.h"
#include "secure/base/cipher_factory.h"
#include "secure/base/exceptions.h"
#include "secure/base/hmac.h"
#include "secure/base/sc_error.h"
#include "secure/keys/asn1_compiler.h"
#include "secure/keys/asn1_reader.h"

namespace zbx::secure {
namespace {

// Upper bound on iteration counts taken from key-file parameters, shared by all threads. It is
// read and written relaxed because it is a lone setting with no other data tied to it.
// CountWithinLimit reads it on each check, so a change applies to the next parse.
std::atomic<int64_t> gMaxIterations{TScKeyDerivationProcessor::kDefaultMaxIterations};

// Copies the password's bytes as given, with no character conversion. PBKDF1, PBKDF2 and bcrypt
// use this form; the PKCS #12 derivation builds its own BMP text instead.
TBytes PasswordBytes(std::string_view password) { return TBytes(password.begin(), password.end()); }

// Writes the four bytes most significant first, so 1 gives 00 00 00 01. PBKDF2 block indices and
// bcrypt block counters take this form.
void AppendUInt32BE(TBytes& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

// --- password-based encryption schemes

constexpr std::string_view kPBES2Oid = "1.2.840.113549.1.5.13";
// These are textual prefixes: CreatePBECipher matches identifiers by string prefix, and the tables
// below then pick the exact identifier.
constexpr std::string_view kPKCS5Arc = "1.2.840.113549.1.5";
constexpr std::string_view kPKCS12Arc = "1.2.840.113549.1.12.1";

// One PBES1 scheme: the hash that PBKDF1 iterates and the CBC cipher kind that the derived bytes
// feed.
struct PBES1Row {
  std::string_view oid;
  TScHashAlgorithm hash;
  TScCipherKind kind;
};

constexpr std::array<PBES1Row, 6> kPBES1 = {{
    {"1.2.840.113549.1.5.1", shMD2, ckDES},
    {"1.2.840.113549.1.5.4", shMD2, ckRC2},
    {"1.2.840.113549.1.5.3", shMD5, ckDES},
    {"1.2.840.113549.1.5.6", shMD5, ckRC2},
    {"1.2.840.113549.1.5.10", shSHA1, ckDES},
    {"1.2.840.113549.1.5.11", shSHA1, ckRC2},
}};

// One PKCS #12 scheme. keyLength is in bytes, and hasIV says whether a second derivation with the
// IV purpose is made.
struct PKCS12Row {
  std::string_view oid;
  TScCipherKind kind;
  int32_t keyLength;
  bool hasIV;
};

constexpr std::array<PKCS12Row, 6> kPKCS12 = {{
    {"1.2.840.113549.1.12.1.1", ckRC4, 16, false},
    {"1.2.840.113549.1.12.1.2", ckRC4, 5, false},
    {"1.2.840.113549.1.12.1.3", ckTripleDES, 24, true},
    {"1.2.840.113549.1.12.1.4", ckTripleDES, 16, true},
    {"1.2.840.113549.1.12.1.5", ckRC2, 16, true},
    {"1.2.840.113549.1.12.1.6", ckRC2, 5, true},
}};

// The PBKDF2 pseudo-random functions that PBKDF2-params may name.
struct PrfRow {
  std::string_view oid;
  TScHashAlgorithm hash;
};

constexpr std::array<PrfRow, 5> kPrfs = {{
    {"1.2.840.113549.2.7", shSHA1},
    {"1.2.840.113549.2.8", shSHA224},
    {"1.2.840.113549.2.9", shSHA256},
    {"1.2.840.113549.2.10", shSHA384},
    {"1.2.840.113549.2.11", shSHA512},
}};

// The value of an INTEGER node; nullopt for a negative value or one beyond 63 bits.
std::optional<int64_t> ReadCount(const TScLexemInfo& node) {
  const TBytes encoded = node.GetEncoded();
  if (encoded.size() < 2) return std::nullopt;
  // The header is a one-byte tag and a length byte, plus the bytes that a long-form length (high
  // bit set) counts. For example, 02 81 xx has a 3-byte header.
  size_t header = 2;
  if (encoded[1] & 0x80) header += encoded[1] & 0x7F;
  // header >= size also rejects an INTEGER with no content bytes, so content[0] below always
  // exists.
  if (header >= encoded.size()) return std::nullopt;
  const std::span<const uint8_t> content(encoded.data() + header, encoded.size() - header);
  // A set high bit in the first content byte means a negative two's-complement value.
  if (content[0] & 0x80) return std::nullopt;
  size_t start = 0;
  while (start + 1 < content.size() && content[start] == 0) ++start;
  // Leading zero bytes are dropped, keeping the last byte. More than eight bytes left, or eight
  // with the top bit set, exceed 63 bits. For example, content 00 80 yields 128.
  if (content.size() - start > 8 || (content.size() - start == 8 && (content[start] & 0x80))) return std::nullopt;
  uint64_t value = 0;
  for (size_t i = start; i < content.size(); ++i) value = (value << 8) | content[i];
  return static_cast<int64_t>(value);
}

// PBES2 passes least 1, while PBES1 and PKCS #12 pass 0. The upper bound is the shared maximum at
// the time of the call.
bool CountWithinLimit(int64_t count, int64_t least) {
  return count >= least && count <= TScKeyDerivationProcessor::GetMaxIterations();
}

// Salt and count of the PBES1 and PKCS #12 parameters; nullopt when they do not parse.
struct SaltAndCount {
  TBytes salt;
  int64_t iterations = 0;
};

// A parse failure and any EScError thrown by the compiler or a lexem access both become nullopt.
// Other exception types pass through.
std::optional<SaltAndCount> ReadSaltAndCount(TScASN1Description description, const TBytes& parameters) {
  try {
    TScASN1Compiler compiler;
    if (!compiler.Parse(description, parameters)) return std::nullopt;
    std::optional<int64_t> iterations = ReadCount(*compiler.GetLexem("Iters"));
    if (!iterations) return std::nullopt;
    return SaltAndCount{compiler.GetLexem("Salt")->GetAsBytes(), *iterations};
  } catch (const EScError&) {
    return std::nullopt;
  }
}

// keyLength is nullopt when the optional field is absent. prfOid stays empty when no PRF is named,
// and the cipher builder then chooses one.
struct PBES2Params {
  TBytes salt;
  int64_t iterations = 0;
  std::optional<int64_t> keyLength;
  std::string prfOid;  // empty when absent
  std::string cipherOid;
  TBytes iv;
};

std::optional<PBES2Params> ReadPBES2Params(const TBytes& parameters) {
  try {
    TScASN1Compiler compiler;
    if (!compiler.Parse(asn1_PBES2_PARAMS_DESC, parameters)) return std::nullopt;
    PBES2Params out;
    std::optional<int64_t> iterations = ReadCount(*compiler.GetLexem("Iters"));
    if (!iterations) return std::nullopt;
    out.iterations = *iterations;
    out.salt = compiler.GetLexem("Salt")->GetAsBytes();
    TScLexemInfo* keyLength = compiler.GetLexem("KeyLength");
    // An absent KeyLength is accepted. A present one that ReadCount refuses fails the whole read.
    if (!keyLength->GetIsNull()) {
      out.keyLength = ReadCount(*keyLength);
      if (!out.keyLength) return std::nullopt;
    }
    TScLexemInfo* prf = compiler.GetLexem("Prf");
    if (!prf->GetIsNull()) out.prfOid = prf->GetLexemByName("Algorithm")->GetAsOID();
    out.cipherOid = compiler.GetLexem("Algo")->GetAsOID();
    out.iv = compiler.GetLexem("IV")->GetAsBytes();
    return out;
  } catch (const EScError&) {
    return std::nullopt;
  }
}

// Only an unsupported-cipher error becomes nullopt; any other error from the factory is rethrown.
std::optional<TScSymmetricAlgorithm> CipherOf(const std::string& oid) {
  try {
    return CipherFactory::OidToCipherAlgorithm(oid);
  } catch (const EScError& e) {
    if (e.ErrorCode() != seCipherNotSupported) throw;
    return std::nullopt;
  }
}

// The content of the DER element of tag at the front of data (definite length only); nullopt when
// there is none.
std::optional<std::span<const uint8_t>> ElementContent(std::span<const uint8_t> data, uint8_t tag) {
  const std::optional<TScDERElement> element = TScASN1Reader::ReadElement(data);
  // The returned span covers only the content octets. Nested calls can therefore walk inward:
  // outer SEQUENCE, then its first SEQUENCE, then the OID.
  if (!element || element->Tag != tag) return std::nullopt;
  return data.subspan(element->ContentStart, element->End - element->ContentStart);
}

// Whether PBES2 parameters name a key derivation other than PBKDF2 (scrypt, say): their
// keyDerivationFunc is SEQ {OID, ...} at the front.
bool NamesOtherKeyDerivation(const TBytes& parameters) {
  // kPBKDF2 holds a whole encoded identifier (tag, length, value). It is compared by prefix with
  // the content of keyDerivationFunc.
  static constexpr uint8_t kPBKDF2[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x05, 0x0C};
  const auto outer = ElementContent(parameters, 0x30);
  if (!outer) return false;
  const auto function = ElementContent(*outer, 0x30);
  if (!function || !ElementContent(*function, 0x06)) return false;
  // Returns true only when the front is a SEQUENCE holding a SEQUENCE that starts with an OID
  // whose encoding differs from kPBKDF2. Anything unreadable gives false, so the caller treats it
  // as a failed parse.
  return function->size() < sizeof kPBKDF2 || !std::equal(std::begin(kPBKDF2), std::end(kPBKDF2), function->begin());
}

std::unique_ptr<TSymmetricAlgorithm> CreatePBES2Cipher(const TBytes& parameters, std::string_view password,
                                                       bool sha1Retry) {
  std::optional<PBES2Params> params = ReadPBES2Params(parameters);
  // Parameters that fail to read but name another key derivation raise seUnsupportedKeyEncryption.
  // Other unreadable parameters, or a count outside the limit, give nullptr.
  if (!params && NamesOtherKeyDerivation(parameters)) throw EScError(seUnsupportedKeyEncryption);
  if (!params || !CountWithinLimit(params->iterations, 1)) return nullptr;
  // With no PRF named, the retry forces HMAC-SHA-1. Otherwise shNone lets DeriveKeyPBKDF2 choose
  // by key length and count.
  TScHashAlgorithm prf = sha1Retry ? shSHA1 : shNone;
  if (!params->prfOid.empty()) {
    const auto row =
        std::find_if(kPrfs.begin(), kPrfs.end(), [&](const PrfRow& r) { return r.oid == params->prfOid; });
    // A PRF outside kPrfs yields nullptr rather than an error.
    if (row == kPrfs.end()) return nullptr;
    prf = row->hash;
  }
  // A well-formed PBES2 whose encryption scheme is outside the catalogue (Camellia, say) is a key
  // encryption this package does not do, not a broken key.
  const auto algorithm = CipherOf(params->cipherOid);
  if (!algorithm) throw EScError(seUnsupportedKeyEncryption);
  const int32_t keySize = CipherFactory::GetKeySize(*algorithm);
  // A stated KeyLength must equal the cipher's own key size exactly; any other value gives
  // nullptr.
  if (params->keyLength && *params->keyLength != keySize) return nullptr;
  // The IV must be exactly one block of the chosen cipher.
  if (static_cast<int32_t>(params->iv.size()) != CipherFactory::GetBlockSize(*algorithm)) return nullptr;
  TBytes key;
  // The derived key is wiped when the function returns, after CreateCipher has been given it.
  platform::SecureWipeOnExit wipeKey(key);
  TScKeyDerivationProcessor::DeriveKeyPBKDF2(key, password, params->salt, keySize,
                                             static_cast<int32_t>(params->iterations), prf);
  return CipherFactory::CreateCipher(*algorithm, key, params->iv);
}

std::unique_ptr<TSymmetricAlgorithm> CreatePBES1Cipher(std::string_view oid, const TBytes& parameters,
                                                       std::string_view password) {
  const auto row = std::find_if(kPBES1.begin(), kPBES1.end(), [&](const PBES1Row& r) { return r.oid == oid; });
  // The row is looked up before any parsing, so an identifier under the PKCS #5 arc that is not in
  // kPBES1 gives nullptr at once.
  if (row == kPBES1.end()) return nullptr;
  std::optional<SaltAndCount> params = ReadSaltAndCount(asn1_PBES1_PARAMS_DESC, parameters);
  if (!params || !CountWithinLimit(params->iterations, 0)) return nullptr;
  TBytes derived;
  platform::SecureWipeOnExit wipeDerived(derived);
  // 16 bytes are asked for, which one MD2, MD5 or SHA-1 digest already supplies, so only the first
  // block is made. The passwordFirst ordering therefore has no effect here.
  TScKeyDerivationProcessor::DeriveKeyPBKDF1(derived, row->hash, password, params->salt, 16,
                                             static_cast<int32_t>(params->iterations), false);
  std::unique_ptr<TSymmetricAlgorithm> cipher = CipherFactory::CreateCipherByKind(row->kind, cmCBC);
  // The first 8 derived bytes are the cipher key. SetIVBuffer takes the IV from the same derived
  // buffer.
  cipher->SetKey(derived.data(), 8);
  cipher->SetIVBuffer(derived.data(), 8, 8);
  return cipher;
}

std::unique_ptr<TSymmetricAlgorithm> CreatePKCS12Cipher(std::string_view oid, const TBytes& parameters,
                                                        std::string_view password) {
  const auto row = std::find_if(kPKCS12.begin(), kPKCS12.end(), [&](const PKCS12Row& r) { return r.oid == oid; });
  if (row == kPKCS12.end()) return nullptr;
  std::optional<SaltAndCount> params = ReadSaltAndCount(asn1_PKCS12_PBE_PARAMS_DESC, parameters);
  if (!params || !CountWithinLimit(params->iterations, 0)) return nullptr;
  const auto iterations = static_cast<int32_t>(params->iterations);
  TBytes key, iv;
  platform::SecureWipeOnExit wipeKey(key), wipeIV(iv);
  // The key and IV come from two separate SHA-1 derivations that differ only in purpose. The key
  // length comes from the row, such as 24 bytes for the first triple-DES row.
  TScKeyDerivationProcessor::DeriveKeyPKCS12(key, shSHA1, password, params->salt, kpKey, iterations, row->keyLength);
  // RC4 in the frame's ECB mode is the plain key stream; CBC would chain its 32-byte blocks.
  std::unique_ptr<TSymmetricAlgorithm> cipher =
      CipherFactory::CreateCipherByKind(row->kind, row->kind == ckRC4 ? cmECB : cmCBC);
  cipher->SetKey(key);
  if (row->hasIV) {
    // The IV is always 8 bytes, the block size of the DES and RC2 ciphers in the table.
    TScKeyDerivationProcessor::DeriveKeyPKCS12(iv, shSHA1, password, params->salt, kpIV, iterations, 8);
    cipher->SetIV(iv);
  }
  return cipher;
}

// --- bcrypt_pbkdf

// "OxychromaticBlowfishSwatDynamite" with the bytes of each 32-bit word reversed, so that the
// little-endian cipher reads the big-endian words of the text.
constexpr std::array<uint8_t, 32> BcryptConstant() {
  constexpr char kText[] = "OxychromaticBlowfishSwatDynamite";
  std::array<uint8_t, 32> out{};
  // Each group of four characters is written in reverse: i = 0 takes character 3, i = 3 takes
  // character 0, and i = 4 takes character 7.
  for (size_t i = 0; i < 32; ++i) out[i] = static_cast<uint8_t>(kText[(i & ~size_t{3}) + 3 - (i & 3)]);
  return out;
}

// The byte size of the bcrypt output block, and the unit into which DeriveKeyBcrypt splits the
// requested key.
constexpr int32_t kBcryptHashSize = 32;

}  // namespace

int64_t TScKeyDerivationProcessor::GetMaxIterations() { return gMaxIterations.load(std::memory_order_relaxed); }

void TScKeyDerivationProcessor::SetMaxIterations(int64_t value) {
  // The new limit applies to every count checked afterwards, in any thread.
  gMaxIterations.store(value, std::memory_order_relaxed);
}

void TScKeyDerivationProcessor::DeriveKeyPBKDF1(TBytes& key, TScHashAlgorithm hashAlgorithm,
                                                std::string_view password, const TBytes& salt, int32_t keyLength,
                                                int32_t iterations, bool passwordFirst) {
  std::unique_ptr<THashAlgorithm> hash = CipherFactory::CreateHash(hashAlgorithm);
  TBytes d = PasswordBytes(password), t, input;
  platform::SecureWipeOnExit wipeD(d), wipeT(t), wipeInput(input);
  // Only the first 8 salt bytes join the password, so a longer salt derives the same key as its
  // 8-byte prefix.
  d.insert(d.end(), salt.begin(), salt.begin() + static_cast<ptrdiff_t>(std::min<size_t>(salt.size(), 8)));
  auto iterate = [&](TBytes& value) {
    for (int32_t i = 0; i < iterations; ++i) {
      TBytes next = hash->ComputeHash(value);
      platform::SecureWipe(value);
      value = std::move(next);
    }
  };
  key.clear();
  const size_t wanted = keyLength > 0 ? static_cast<size_t>(keyLength) : 0;
  key.reserve(wanted);
  // The first block hashes password||salt. Each later block hashes the previous block joined with
  // it, in the order passwordFirst sets, until enough bytes are collected.
  for (bool first = true; key.size() < wanted; first = false) {
    platform::SecureWipe(input);
    if (first) {
      input = d;
    } else if (passwordFirst) {
      input = d;
      input.insert(input.end(), t.begin(), t.end());
    } else {
      input = t;
      input.insert(input.end(), d.begin(), d.end());
    }
    // With iterations 0 the input is not hashed at all, so the block is the input itself.
    iterate(input);
    platform::SecureWipe(t);
    t = input;
    if (t.empty()) break;  // an empty input at count 0 would never grow the key
    // For example, MD5 with keyLength 24 takes all 16 bytes of the first block, then 8 bytes of
    // the second.
    const size_t take = std::min(t.size(), wanted - key.size());
    key.insert(key.end(), t.begin(), t.begin() + static_cast<ptrdiff_t>(take));
  }
}

TScHashAlgorithm TScKeyDerivationProcessor::DefaultPBKDF2Prf(int32_t keyLength, int32_t iterations) {
  // For example, a 32-byte key at 2048 iterations uses SHA-256. A 16-byte key, or any key under
  // 2048 iterations, uses SHA-1.
  return keyLength >= 32 && iterations >= 2048 ? shSHA256 : shSHA1;
}

void TScKeyDerivationProcessor::DeriveKeyPBKDF2(TBytes& key, std::string_view password, const TBytes& salt,
                                                int32_t keyLength, int32_t iterations, TScHashAlgorithm prf) {
  if (prf == shNone) prf = DefaultPBKDF2Prf(keyLength, iterations);
  TBytes passwordBytes = PasswordBytes(password);
  platform::SecureWipeOnExit wipePassword(passwordBytes);
  THMAC hmac(CipherFactory::GetHashClass(prf), passwordBytes);
  key.clear();
  const size_t wanted = keyLength > 0 ? static_cast<size_t>(keyLength) : 0;
  key.reserve(wanted);
  TBytes block = salt, u, sum;
  platform::SecureWipeOnExit wipeU(u), wipeSum(sum);
  // Block indices start at 1, and each block's input is salt || INT(index). A 32-byte key with
  // SHA-1's 20-byte output needs blocks 1 and 2, taking 20 then 12 bytes.
  for (uint32_t index = 1; key.size() < wanted; ++index) {
    // Cuts off the previous block's index, so only the salt remains before the next index is
    // appended.
    block.resize(salt.size());
    AppendUInt32BE(block, index);
    u = hmac.ComputeHash(block);
    sum = u;
    // With iterations of 1 or less, U1 alone is the block. Each further round HMACs the previous U
    // and XORs it into the sum.
    for (int32_t j = 2; j <= iterations; ++j) {
      // In place: the digest replaces its input.
      hmac.HashCore(u.data(), static_cast<int64_t>(u.size()));
      hmac.HashFinal(u);
      // Readies the HMAC for the next round's message after HashFinal has completed this one.
      hmac.Initialize();
      for (size_t k = 0; k < sum.size(); ++k) sum[k] ^= u[k];
    }
    const size_t take = std::min(sum.size(), wanted - key.size());
    key.insert(key.end(), sum.begin(), sum.begin() + static_cast<ptrdiff_t>(take));
  }
}

void TScKeyDerivationProcessor::DeriveKeyPKCS12(TBytes& key, TScHashAlgorithm hashAlgorithm,
                                                std::string_view password, const TBytes& salt,
                                                TScKeyPurpose purpose, int32_t iterations, int32_t keyLength) {
  // Purposes beyond kpMAC are refused, because purpose + 1 fills the diversifier D.
  if (purpose > kpMAC) throw ArgumentException("KeyPurpose");
  std::unique_ptr<THashAlgorithm> hash = CipherFactory::CreateHash(hashAlgorithm);
  const auto u = static_cast<size_t>(hash->GetHashSize());
  // v is 64 bytes for digests of up to 32 bytes (SHA-1's 20, SHA-256's 32) and 128 bytes for
  // longer ones.
  const size_t v = u <= 32 ? 64 : 128;
  // Repeats source to the next multiple of v, so an 8-byte salt becomes 64 bytes and a 70-byte one
  // becomes 128. An empty source stays empty.
  auto repeatTo = [v](const TBytes& source) {
    TBytes out;
    if (source.empty()) return out;
    out.resize(v * ((source.size() + v - 1) / v));
    for (size_t i = 0; i < out.size(); ++i) out[i] = source[i % source.size()];
    return out;
  };
  TBytes p, i, a, input;
  platform::SecureWipeOnExit wipeP(p), wipeI(i), wipeA(a), wipeInput(input);
  // An empty password contributes nothing, not even the two-byte terminator.
  if (!password.empty()) {
    // A password that is no UTF-8 text counts each byte as the character of that value, as the
    // common PKCS #12 tools read it; a lossy decode would make distinct passwords one.
    std::u16string text;
    if (IsWellFormedUtf8(password)) {
      text = ConvertToUnicodeString(password);
    } else {
      text.reserve(password.size());
      for (char c : password) text.push_back(static_cast<uint8_t>(c));
    }
    TBytes bmp;
    platform::SecureWipeOnExit wipeBmp(bmp);
    bmp.reserve(text.size() * 2 + 2);
    for (char16_t c : text) {
      bmp.push_back(static_cast<uint8_t>(c >> 8));
      bmp.push_back(static_cast<uint8_t>(c & 0xFF));
    }
    // The BMP form is big-endian UTF-16 with two zero bytes appended. "ab" becomes 00 61 00 62 00
    // 00, six bytes, which are then repeated to v.
    bmp.push_back(0);
    bmp.push_back(0);
    platform::SecureWipe(text.data(), text.size() * sizeof(char16_t));
    p = repeatTo(bmp);
  }
  i = repeatTo(salt);
  i.insert(i.end(), p.begin(), p.end());
  // D is v copies of purpose + 1, so the key, IV and MAC derivations from one password and salt
  // differ.
  const TBytes d(v, static_cast<uint8_t>(purpose + 1));
  key.clear();
  const size_t wanted = keyLength > 0 ? static_cast<size_t>(keyLength) : 0;
  key.reserve(wanted);
  while (true) {
    input = d;
    input.insert(input.end(), i.begin(), i.end());
    a = hash->ComputeHash(input);
    // Iterations of 0 or 1 both give a single hash. Each further round rehashes A in place and
    // resets the hash.
    for (int32_t round = 1; round < iterations; ++round) {
      hash->HashCore(a.data(), static_cast<int64_t>(a.size()));
      hash->HashFinal(a);
      hash->Initialize();
    }
    const size_t take = std::min(u, wanted - key.size());
    key.insert(key.end(), a.begin(), a.begin() + static_cast<ptrdiff_t>(take));
    // When wanted is 0, the first pass takes no bytes and stops here.
    if (key.size() >= wanted) break;
    // I_j := (I_j + B + 1) mod 2^(8v) for every v-byte block, B being A repeated to v bytes.
    for (size_t block = 0; block < i.size(); block += v) {
      // Carry starts at 1 for the "+ 1". a[k % u] repeats A across the v bytes (20-byte A spans 64
      // bytes 3.2 times). The carry out of each block's top byte is dropped, which gives the
      // modulus.
      unsigned carry = 1;
      for (size_t k = v; k-- > 0;) {
        carry += unsigned{i[block + k]} + unsigned{a[k % u]};
        i[block + k] = static_cast<uint8_t>(carry);
        carry >>= 8;
      }
    }
  }
}

TBytes TScKeyDerivationProcessor::BcryptHash(const TBytes& sha2Pass, const TBytes& sha2Salt) {
  TCipher_BlowfishLE cipher;
  // The state is seeded from both SHA-512 digests, then 64 rounds alternate salt and password
  // expansions. Changing that order changes every output.
  cipher.ExpandKeyWithSalt(sha2Pass, sha2Salt);
  for (int round = 0; round < 64; ++round) {
    cipher.ExpandKey(sha2Salt);
    cipher.ExpandKey(sha2Pass);
  }
  cipher.SetMode(cmECB);
  constexpr std::array<uint8_t, 32> kConstant = BcryptConstant();
  TBytes out(kConstant.begin(), kConstant.end());
  // The 32-byte constant is encrypted 64 times in ECB, with each block handled independently.
  for (int round = 0; round < 64; ++round) cipher.EncryptData(out.data(), kBcryptHashSize);
  cipher.Burn();
  return out;
}

TBytes TScKeyDerivationProcessor::BcryptRound(const TBytes& sha2Pass, const TBytes& data, uint32_t counter) {
  THash_SHA2_512 sha512;
  TBytes input = data;
  // A counter of 0 appends nothing. DeriveKeyBcrypt passes 0 only for rounds after the first,
  // since block numbers start at 1.
  if (counter != 0) AppendUInt32BE(input, counter);
  TBytes sha2Salt = sha512.ComputeHash(input);
  return BcryptHash(sha2Pass, sha2Salt);
}

void TScKeyDerivationProcessor::DeriveKeyBcrypt(TBytes& key, std::string_view password, const TBytes& salt,
                                                int32_t rounds, int32_t keyLength) {
  THash_SHA2_512 sha512;
  TBytes passwordBytes = PasswordBytes(password);
  platform::SecureWipeOnExit wipePassword(passwordBytes);
  // The password is hashed once with SHA-512 and reused for every round of every block.
  TBytes sha2Pass = sha512.ComputeHash(passwordBytes);
  platform::SecureWipeOnExit wipeSha2Pass(sha2Pass);
  const size_t wanted = keyLength > 0 ? static_cast<size_t>(keyLength) : 0;
  key.assign(wanted, 0);
  // stride is the number of 32-byte blocks needed, rounded up: 48 bytes need 2.
  const size_t stride = (wanted + kBcryptHashSize - 1) / kBcryptHashSize;
  TBytes out, t;
  platform::SecureWipeOnExit wipeOut(out), wipeT(t);
  for (size_t b = 0; b < stride; ++b) {
    out.assign(kBcryptHashSize, 0);
    for (int32_t round = 0; round < rounds; ++round) {
      // The first round hashes salt || block number. Later rounds hash the previous round's
      // output, and every round is XORed into out.
      t = round == 0 ? BcryptRound(sha2Pass, salt, static_cast<uint32_t>(b + 1)) : BcryptRound(sha2Pass, t, 0);
      for (size_t k = 0; k < out.size(); ++k) out[k] ^= t[k];
    }
    // Output bytes are interleaved. With stride 2 and 48 bytes, block 0 fills positions 0, 2, …,
    // 46 and block 1 fills 1, 3, …, 47, each using 24 of its 32 bytes.
    for (size_t k = 0; b + k * stride < wanted; ++k) key[b + k * stride] = out[k];
  }
}

std::unique_ptr<TSymmetricAlgorithm> TScKeyDerivationProcessor::CreatePBECipher(std::string_view algorithmOid,
                                                                                 const TBytes& parameters,
                                                                                 std::string_view password,
                                                                                 bool sha1Retry) {
  // The exact PBES2 match must come before the PKCS #5 prefix test. The PBES2 identifier lies
  // under that arc and would otherwise reach the PBES1 table and yield nullptr.
  if (algorithmOid == kPBES2Oid) return CreatePBES2Cipher(parameters, password, sha1Retry);
  if (algorithmOid.starts_with(kPKCS12Arc)) return CreatePKCS12Cipher(algorithmOid, parameters, password);
  if (algorithmOid.starts_with(kPKCS5Arc)) return CreatePBES1Cipher(algorithmOid, parameters, password);
  // An identifier under neither arc gives nullptr, like every scheme these builders cannot form a
  // cipher for.
  return nullptr;
}

}  // namespace zbx::secure
