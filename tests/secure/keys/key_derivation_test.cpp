// Password-based key derivation against independent references: hashlib, bcrypt.kdf, the openssl
// enc and kdf commands, the RFC 6070 vectors; and ciphers made from the encryption identifiers of
// files that openssl pkcs8 and cryptography-vectors hold.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "key_file_fixtures.h"
#include "key_file_test_support.h"
#include "foundation/utf_text.h"
#include "secure/base/exceptions.h"
#include "secure/keys/asn1_compiler.h"
#include "secure/keys/key.h"
#include "secure/keys/key_der_import.h"
#include "secure/keys/key_derivation_processor.h"
#include "support/vector_file.h"

namespace zbx::secure {
namespace {

using namespace keys_test;
using KDP = TScKeyDerivationProcessor;

std::string PyQuote(std::string_view text) { return PyBytes(BytesOf(text)); }

TEST(KeyDerivation, PBKDF2ReproducesRfc6070Vectors) {
  const std::string folder = CryptographyVectors();
  ASSERT_FALSE(folder.empty());
  int checked = 0;
  for (const test::VectorRecord& r : test::ReadVectorFileAt(folder + "/KDF/rfc-6070-PBKDF2-SHA1.txt")) {
    const int iterations = std::stoi(r.Get("ITERATIONS"));
    if (iterations > 100000) continue;  // 2^24 rounds: minutes under the sanitizers, same path as 4096
    auto unescape = [](std::string text) {
      for (size_t p; (p = text.find("\\0")) != std::string::npos;) text.replace(p, 2, std::string(1, '\0'));
      return text;
    };
    const std::string password = unescape(r.Get("PASSWORD")), salt = unescape(r.Get("SALT"));
    TBytes key;
    KDP::DeriveKeyPBKDF2(key, password, BytesOf(salt), std::stoi(r.Get("LENGTH")), iterations);
    EXPECT_EQ(key, r.Hex("DERIVED_KEY")) << r.Where();
    ++checked;
  }
  EXPECT_EQ(checked, 5);
}

// The PRF rule without a named PRF, and every named PRF, against hashlib.pbkdf2_hmac.
TEST(KeyDerivation, PBKDF2PrfChoiceMatchesHashlib) {
  struct Case {
    int32_t length, iterations;
    TScHashAlgorithm prf;
    const char* referenceHash;
  };
  const std::vector<Case> cases = {
      {32, 2048, shNone, "sha256"}, {32, 2047, shNone, "sha1"},   {31, 2048, shNone, "sha1"},
      {48, 10000, shNone, "sha256"}, {16, 10000, shNone, "sha1"}, {100, 3, shNone, "sha1"},
      {24, 1000, shSHA1, "sha1"},    {32, 100, shSHA224, "sha224"}, {16, 5000, shSHA256, "sha256"},
      {64, 7, shSHA384, "sha384"},   {80, 2048, shSHA512, "sha512"}, {32, 2048, shSHA1, "sha1"},
  };
  const std::string password = "p\xC3\xA4ssword", salt = "NaCl-salt";
  std::string program = "import hashlib\n";
  for (const Case& c : cases)
    program += "print(hashlib.pbkdf2_hmac('" + std::string(c.referenceHash) + "', " + PyQuote(password) + ", " +
               PyQuote(salt) + ", " + std::to_string(c.iterations) + ", " + std::to_string(c.length) + ").hex())\n";
  const std::vector<std::string> expected = Lines(Python(program));
  ASSERT_EQ(expected.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    TBytes key;
    KDP::DeriveKeyPBKDF2(key, password, BytesOf(salt), cases[i].length, cases[i].iterations, cases[i].prf);
    EXPECT_EQ(key, Hex(expected[i])) << "case " << i;
  }
  TBytes empty{1, 2, 3};
  KDP::DeriveKeyPBKDF2(empty, password, BytesOf(salt), 0, 10);
  EXPECT_TRUE(empty.empty());
}

// EVP_BytesToKey as openssl enc -P prints it: key and IV of AES-256 (48 bytes) and triple DES (32).
TEST(KeyDerivation, PBKDF1MatchesOpenSSLBytesToKey) {
  struct Case {
    const char* cipher;
    int keyBytes;
    const char* password;
  };
  const std::vector<Case> cases = {{"aes-256-cbc", 32, "secret"}, {"des-ede3-cbc", 24, "pw"}, {"aes-128-cbc", 16, ""}};
  const TBytes salt = Hex("0102030405060708");
  for (const Case& c : cases) {
    bool ok = false;
    const std::string out = OpenSSL(std::string("enc -") + c.cipher + " -md md5 -S 0102030405060708 -pass pass:'" +
                                        c.password + "' -P",
                                    &ok);
    if (std::string(c.password).empty() && !ok) continue;  // some builds refuse an empty -pass
    ASSERT_TRUE(ok) << out;
    TBytes expected;
    for (const std::string& line : Lines(out)) {
      if (line.rfind("key=", 0) == 0) expected = Hex(line.substr(4));
    }
    for (const std::string& line : Lines(out)) {
      if (line.rfind("iv", 0) == 0) {
        const TBytes iv = Hex(line.substr(line.find('=') + 1));
        expected.insert(expected.end(), iv.begin(), iv.end());
      }
    }
    ASSERT_EQ(static_cast<int>(expected.size()), c.keyBytes + (c.keyBytes == 24 ? 8 : 16));
    TBytes key;
    KDP::DeriveKeyPBKDF1(key, shMD5, c.password, salt, static_cast<int32_t>(expected.size()), 1, false);
    EXPECT_EQ(key, expected) << c.cipher;
  }
}

// Both block orders and several iterations against the digest expressions computed by hashlib; a
// salt of 12 bytes counts as its first 8.
TEST(KeyDerivation, PBKDF1BlockOrderIterationsAndSaltLength) {
  struct Case {
    TScHashAlgorithm hash;
    const char* name;
    int32_t length, iterations;
    bool passwordFirst;
  };
  const std::vector<Case> cases = {
      {shMD5, "md5", 40, 1, true},  {shMD5, "md5", 40, 1, false}, {shSHA1, "sha1", 50, 3, true},
      {shSHA1, "sha1", 16, 1000, false}, {shSHA256, "sha256", 70, 2, false},
  };
  const std::string password = "pass";
  const TBytes salt = Hex("A1A2A3A4A5A6A7A8B1B2B3B4"), salt8(salt.begin(), salt.begin() + 8);
  std::string program =
      "import hashlib\n"
      "def kdf(name, d, length, count, first):\n"
      "    def h(x):\n"
      "        for _ in range(count): x = hashlib.new(name, x).digest()\n"
      "        return x\n"
      "    t = h(d); out = t\n"
      "    while len(out) < length:\n"
      "        t = h(d + t) if first else h(t + d)\n"
      "        out += t\n"
      "    return out[:length]\n";
  for (const Case& c : cases)
    program += "print(kdf('" + std::string(c.name) + "', " + PyQuote(password) + " + " + PyBytes(salt8) + ", " +
               std::to_string(c.length) + ", " + std::to_string(c.iterations) + ", " +
               (c.passwordFirst ? "True" : "False") + ").hex())\n";
  const std::vector<std::string> expected = Lines(Python(program));
  ASSERT_EQ(expected.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    TBytes key;
    KDP::DeriveKeyPBKDF1(key, cases[i].hash, password, salt, cases[i].length, cases[i].iterations,
                         cases[i].passwordFirst);
    EXPECT_EQ(key, Hex(expected[i])) << "case " << i;
  }
  TBytes key;
  EXPECT_EQ(CodeOf([&] { KDP::DeriveKeyPBKDF1(key, shNone, password, salt, 16, 1, false); }), seInvalidHashAlgorithm);
}

// Identifiers 1, 2 and 3 against openssl kdf PKCS12KDF, over lengths that take one, two and three
// digests; an empty password (empty P, no terminator) against an independent Python model.
TEST(KeyDerivation, PKCS12MatchesOpenSSLAndModel) {
  struct Case {
    TScKeyPurpose purpose;
    int32_t length, iterations;
    TScHashAlgorithm hash;
    const char* digest;
  };
  const std::vector<Case> cases = {
      {kpKey, 24, 2048, shSHA1, "SHA1"}, {kpIV, 8, 2048, shSHA1, "SHA1"},     {kpMAC, 20, 1, shSHA1, "SHA1"},
      {kpKey, 45, 3, shSHA1, "SHA1"},    {kpKey, 70, 2, shSHA256, "SHA256"}, {kpIV, 130, 1, shSHA512, "SHA512"},
  };
  const std::string password = "pässwörd";
  const std::string saltHex = "0A58CF64530D823F0A58CF64530D823F0102";
  // openssl's KDF takes the password as given: hand it the UTF-16 big-endian bytes and terminator.
  std::string passwordHex;
  for (char16_t c : ConvertToUnicodeString(password)) {
    char unit[5];
    std::snprintf(unit, sizeof unit, "%04X", static_cast<unsigned>(c));
    passwordHex += unit;
  }
  passwordHex += "0000";
  for (const Case& c : cases) {
    const std::string out = OpenSSL("kdf -keylen " + std::to_string(c.length) + " -kdfopt hexpass:" + passwordHex +
                                    " -kdfopt hexsalt:" + saltHex + " -kdfopt iter:" + std::to_string(c.iterations) +
                                    " -kdfopt id:" + std::to_string(c.purpose + 1) + " -kdfopt digest:" + c.digest +
                                    " PKCS12KDF");
    TBytes key;
    KDP::DeriveKeyPKCS12(key, c.hash, password, Hex(saltHex), c.purpose, c.iterations, c.length);
    EXPECT_EQ(key, Hex(out)) << c.digest << " id " << c.purpose + 1;
  }
  const std::string model =
      "import hashlib\n"
      "def kdf(pw, salt, ident, count, n, name='sha1'):\n"
      "    u = hashlib.new(name).digest_size; v = 64 if u <= 32 else 128\n"
      "    rep = lambda s: (s * (v * ((len(s) + v - 1) // v) // len(s) + 1))[:v * ((len(s) + v - 1) // v)] if s else b''\n"
      "    P = rep(pw.encode('utf-16-be') + b'\\0\\0') if pw else b''\n"
      "    I = bytearray(rep(salt) + P); out = b''\n"
      "    while True:\n"
      "        A = hashlib.new(name, bytes([ident]) * v + bytes(I)).digest()\n"
      "        for _ in range(count - 1): A = hashlib.new(name, A).digest()\n"
      "        out += A\n"
      "        if len(out) >= n: return out[:n]\n"
      "        B = int.from_bytes((A * (v // u + 1))[:v], 'big')\n"
      "        for j in range(0, len(I), v):\n"
      "            I[j:j + v] = ((int.from_bytes(I[j:j + v], 'big') + B + 1) % (1 << (8 * v))).to_bytes(v, 'big')\n"
      "print(kdf('', bytes.fromhex('" +
      saltHex + "'), 1, 5, 45).hex())\n";
  TBytes key;
  KDP::DeriveKeyPKCS12(key, shSHA1, "", Hex(saltHex), kpKey, 5, 45);
  EXPECT_EQ(key, Hex(Lines(Python(model)).at(0)));
  bool argumentError = false;
  try {
    KDP::DeriveKeyPKCS12(key, shSHA1, "x", Hex(saltHex), static_cast<TScKeyPurpose>(3), 1, 8);
  } catch (const ArgumentException& e) {
    argumentError = std::string(e.what()) == "KeyPurpose";
  }
  EXPECT_TRUE(argumentError);
}

// 13, 32, 48 and 64 bytes at 1 and 16 rounds equal bcrypt.kdf; 48 bytes interleave two blocks.
TEST(KeyDerivation, BcryptMatchesBcryptKdf) {
  const std::vector<int32_t> lengths = {13, 32, 48, 64};
  const std::vector<int32_t> rounds = {1, 16};
  const std::string password = "correct horse";
  const TBytes salt = Hex("5F2A9B0C11223344556677889900AABB");
  std::string program = "import bcrypt\n";
  for (int32_t r : rounds)
    for (int32_t n : lengths)
      program += "print(bcrypt.kdf(" + PyQuote(password) + ", " + PyBytes(salt) + ", " + std::to_string(n) + ", " +
                 std::to_string(r) + ", ignore_few_rounds=True).hex())\n";
  const std::vector<std::string> expected = Lines(Python(program));
  ASSERT_EQ(expected.size(), lengths.size() * rounds.size());
  size_t index = 0;
  for (int32_t r : rounds)
    for (int32_t n : lengths) {
      TBytes key;
      KDP::DeriveKeyBcrypt(key, password, salt, r, n);
      EXPECT_EQ(key, Hex(expected[index++])) << n << " bytes, " << r << " rounds";
    }
  // A 32-byte key is one block; in a 48-byte key that block fills the even positions.
  TBytes one, two;
  KDP::DeriveKeyBcrypt(one, password, salt, 1, 32);
  KDP::DeriveKeyBcrypt(two, password, salt, 1, 48);
  for (size_t k = 0; k < 24; ++k) EXPECT_EQ(two[2 * k], one[k]) << k;
  TBytes zero;
  KDP::DeriveKeyBcrypt(zero, password, salt, 0, 20);
  EXPECT_EQ(zero, TBytes(20, 0));
}

// An encrypted PKCS #8 file taken apart: identifier, parameters element and encrypted bytes.
struct EncryptedKey {
  std::string oid;
  TBytes parameters;
  TBytes data;
};

EncryptedKey ReadEncryptedPKCS8(const TBytes& der) {
  TScASN1Compiler compiler;
  EXPECT_TRUE(compiler.Parse(asn1_PRIVATE_KEY_PKCS8ENC_DESC, der));
  EncryptedKey out;
  TScLexemInfo* algorithm = compiler.GetLexem("EncryptionAlgorithm");
  out.oid = algorithm->GetLexemByName("Algorithm")->GetAsOID();
  out.parameters = algorithm->GetLexemByName("Parameters")->GetEncoded();
  out.data = compiler.GetLexem("EncryptedData")->GetAsBytes();
  return out;
}

// Decrypts with the cipher made from the file's identifier; empty when there is no cipher.
TBytes Decrypt(const EncryptedKey& key, std::string_view password, bool sha1Retry = false) {
  std::unique_ptr<TSymmetricAlgorithm> cipher =
      KDP::CreatePBECipher(key.oid, key.parameters, password, sha1Retry);
  if (!cipher) return {};
  TBytes data = key.data;
  cipher->DecryptData(data.data(), static_cast<int32_t>(data.size()));
  RemoveBlockPadding(data, *cipher);  // kept whole when it holds no padding (a wrong password)
  return data;
}

bool StartsWith(const TBytes& data, const TBytes& prefix) {
  return data.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), data.begin());
}

TBytes PrivateKeyOctets(const TBytes& pkcs8) {
  TScASN1Compiler compiler;
  if (!compiler.Parse(asn1_PKCS8_KEY_DESC, pkcs8)) return {};
  return compiler.GetLexem("PrivateKey")->GetAsBytes();
}

constexpr const char* kLegacy = " -provider legacy -provider default";

// Every scheme openssl pkcs8 -topk8 writes decrypts to the plain PKCS #8 of the same key.
TEST(KeyDerivation, PBECipherOpensOpenSSLSchemes) {
  TScratchFolder folder;
  const std::string pem = folder / "key.pem";
  OpenSSL("genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + pem);
  OpenSSL("pkcs8 -topk8 -nocrypt -in " + pem + " -outform DER -out " + (folder / "plain.der"));
  const TBytes plain = ReadFileBytes(folder / "plain.der");
  ASSERT_GT(plain.size(), 60u);
  const std::vector<std::string> schemes = {
      "-v1 PBE-SHA1-3DES",    "-v1 PBE-SHA1-2DES",    "-v1 PBE-SHA1-RC2-40",  "-v1 PBE-SHA1-RC2-128",
      "-v1 PBE-SHA1-RC4-40",  "-v1 PBE-SHA1-RC4-128", "-v1 PBE-MD5-DES",      "-v1 PBE-SHA1-DES",
      "-v1 PBE-SHA1-RC2-64",
      "-v2 aes-128-cbc",      "-v2 aes-192-cbc",      "-v2 aes-256-cbc",      "-v2 des3",
      "-v2 aes-128-cbc -v2prf hmacWithSHA1", "-v2 aes-256-cbc -v2prf hmacWithSHA256",
      "-v2 des3 -v2prf hmacWithSHA512",      "-v2 aes-192-cbc -v2prf hmacWithSHA384 -iter 3000",
      "-v2 aes-256-cbc -v2prf hmacWithSHA224 -iter 1",
  };
  const std::string password = "Pa55 wörd";
  for (const std::string& scheme : schemes) {
    const std::string out = folder / "enc.der";
    OpenSSL("pkcs8 -topk8 -in " + pem + " -outform DER -passout pass:'" + password + "' " + scheme + kLegacy +
            " -out " + out);
    const EncryptedKey key = ReadEncryptedPKCS8(ReadFileBytes(out));
    EXPECT_TRUE(StartsWith(Decrypt(key, password), plain)) << scheme;
    EXPECT_FALSE(StartsWith(Decrypt(key, "Pa55 word"), plain)) << scheme;
  }
}

// A PBES2 file without a PRF element whose key was derived with HMAC-SHA-1: the rule picks SHA-256
// for an AES-256 key at 2048 iterations, and the retry flag derives with SHA-1.
TEST(KeyDerivation, PBES2RetryDerivesWithSha1) {
  TScratchFolder folder;
  const std::string pem = folder / "key.pem";
  OpenSSL("genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + pem);
  OpenSSL("pkcs8 -topk8 -nocrypt -in " + pem + " -outform DER -out " + (folder / "plain.der"));
  const TBytes plain = ReadFileBytes(folder / "plain.der");
  OpenSSL("pkcs8 -topk8 -in " + pem + " -outform DER -passout pass:pw -v2 aes-256-cbc -v2prf hmacWithSHA1 -iter 2048 -out " +
          (folder / "enc.der"));
  const EncryptedKey key = ReadEncryptedPKCS8(ReadFileBytes(folder / "enc.der"));
  EXPECT_EQ(OpenSSL("asn1parse -inform DER -in " + (folder / "enc.der")).find("hmacWith"), std::string::npos);
  EXPECT_FALSE(StartsWith(Decrypt(key, "pw"), plain));
  EXPECT_TRUE(StartsWith(Decrypt(key, "pw", true), plain));
}

// The cryptography-vectors files: which give a cipher that opens them, which give none.
TEST(KeyDerivation, PBECipherOverCryptographyVectors) {
  const std::string folder = CryptographyVectors() + "/asymmetric/PKCS8/";
  struct Case {
    const char* file;
    const char* password;
    bool opens;
  };
  const std::vector<Case> cases = {
      {"enc-rsa-pkcs8.pem", "foobar", true},          {"enc2-rsa-pkcs8.pem", "baz", true},
      {"enc-rsa-3des.pem", "password", true},           {"rsa-40bitrc2.pem", "baz", true},
      {"rsa-aes-192-cbc.pem", "PolarSSLTest", true},  {"rsa-pbewithmd5anddescbc.pem", "hunter2", true},
      {"rsa-pbe-3des-long-salt.pem", "password", true}, {"pkcs12_s2k_pem-X_9929.pem", "123456", true},
      {"enc-ec-sha1-128-rc4.pem", "password", true},
      {"rsa_pkcs8_pbes2_pbkdf2_2048_3des_sha512.pem", "PolarSSLTest", true},
      {"enc-unknown-algorithm.pem", "foobar", false}, {"enc-unknown-kdf.pem", "foobar", false},
      {"enc-unknown-pbkdf2-prf.pem", "foobar", false}, {"enc-rsa-pkcs8-pbkdf2-0iter.pem", "foobar", false},
      // PBES2 with RC2-CBC: outside the four PBES2 ciphers of the catalogue.
      {"rsa-rc2-cbc.pem", "Red Hat Enterprise Linux 7.4", false},
  };
  TScratchFolder scratch;
  for (const Case& c : cases) {
    const std::string der = scratch / "key.der";
    Python("import base64, re\ntext = open('" + folder + c.file + "').read()\n"
           "body = re.search('-----BEGIN ENCRYPTED PRIVATE KEY-----(.*?)-----END', text, re.S).group(1)\n"
           "open('" + (scratch / "enc.der") + "', 'wb').write(base64.b64decode(body))\n");
    const EncryptedKey key = ReadEncryptedPKCS8(ReadFileBytes(scratch / "enc.der"));
    std::unique_ptr<TSymmetricAlgorithm> cipher;
    const int code = CodeOf([&] { cipher = KDP::CreatePBECipher(key.oid, key.parameters, c.password); });
    if (!c.opens) {
      // A key derivation other than PBKDF2 or an encryption scheme outside the list is named as
      // unsupported; the rest give no cipher.
      const bool unsupported =
          std::string(c.file) == "enc-unknown-kdf.pem" || std::string(c.file) == "enc-unknown-algorithm.pem";
      EXPECT_EQ(code, unsupported ? seUnsupportedKeyEncryption : -1) << c.file;
      EXPECT_EQ(cipher, nullptr) << c.file;
      continue;
    }
    // The decrypted body is the PKCS #8 that openssl pkcs8 answers for the same file.
    OpenSSL(std::string("pkcs8 -in ") + folder + c.file + " -passin pass:'" + c.password +
            "' -nocrypt -topk8 -outform DER -out " + der + kLegacy);
    // Compared by the private key inside: some files leave out the algorithm's NULL parameters.
    const TBytes expected = PrivateKeyOctets(ReadFileBytes(der));
    ASSERT_FALSE(expected.empty()) << c.file;
    EXPECT_EQ(PrivateKeyOctets(Decrypt(key, c.password)), expected) << c.file;
  }
}

TEST(KeyDerivation, PBECipherRefusesUnknownIdentifiersAndBadCounts) {
  const TBytes pbes1 = Hex("300E 0408 0102030405060708 0202 0800");
  for (const char* oid : {"1.2.840.113549.1.5.99", "1.2.840.113549.1.12.1.7", "1.2.840.113549.1.5", "2.5.4.3", ""}) {
    std::unique_ptr<TSymmetricAlgorithm> cipher;
    EXPECT_EQ(CodeOf([&] { cipher = KDP::CreatePBECipher(oid, pbes1, "pw"); }), -1) << oid;
    EXPECT_EQ(cipher, nullptr) << oid;
  }
  EXPECT_NE(KDP::CreatePBECipher("1.2.840.113549.1.5.3", pbes1, "pw"), nullptr);
  EXPECT_EQ(KDP::CreatePBECipher("1.2.840.113549.1.5.3", Hex("3004 0402 0102"), "pw"), nullptr);
  EXPECT_EQ(KDP::CreatePBECipher("1.2.840.113549.1.5.3", Hex("FF"), "pw"), nullptr);

  // Counts: PBES1 and PKCS #12 take 0 up to the limit, PBES2 1 up to the limit; negatives never.
  struct Case {
    const char* oid;
    int64_t count;
    bool cipher;
  };
  auto encodeCount = [](int64_t count) {
    TBytes out;
    if (count < 0) return Hex("FF");
    do {
      out.insert(out.begin(), static_cast<uint8_t>(count & 0xFF));
      count >>= 8;
    } while (count);
    if (out[0] & 0x80) out.insert(out.begin(), 0);
    return out;
  };
  auto saltAndCount = [&](int64_t count) {
    TBytes c = encodeCount(count);
    TBytes out = {0x30, static_cast<uint8_t>(10 + 2 + c.size()), 0x04, 8, 1, 2, 3, 4, 5, 6, 7, 8, 0x02,
                  static_cast<uint8_t>(c.size())};
    out.insert(out.end(), c.begin(), c.end());
    return out;
  };
  auto pbes2Params = [&](int64_t count) {
    const TBytes c = encodeCount(count);
    TBytes kdfParams = {0x04, 4, 1, 2, 3, 4, 0x02, static_cast<uint8_t>(c.size())};
    kdfParams.insert(kdfParams.end(), c.begin(), c.end());
    TBytes kdf = Hex("0609 2A864886F70D01050C");
    kdf.push_back(0x30);
    kdf.push_back(static_cast<uint8_t>(kdfParams.size()));
    kdf.insert(kdf.end(), kdfParams.begin(), kdfParams.end());
    TBytes inner = {0x30, static_cast<uint8_t>(kdf.size())};
    inner.insert(inner.end(), kdf.begin(), kdf.end());
    const TBytes scheme = Hex("3014 0608 2A864886F70D0307 0408 0102030405060708");
    inner.insert(inner.end(), scheme.begin(), scheme.end());
    TBytes out = {0x30, static_cast<uint8_t>(inner.size())};
    out.insert(out.end(), inner.begin(), inner.end());
    return out;
  };
  const int64_t previous = KDP::GetMaxIterations();
  EXPECT_EQ(previous, 10'000'000);
  KDP::SetMaxIterations(50);
  const std::vector<Case> cases = {
      {"1.2.840.113549.1.5.3", 0, true},     {"1.2.840.113549.1.5.3", 50, true},
      {"1.2.840.113549.1.5.3", 51, false},   {"1.2.840.113549.1.5.3", -1, false},
      {"1.2.840.113549.1.12.1.3", 0, true},  {"1.2.840.113549.1.12.1.3", 50, true},
      {"1.2.840.113549.1.12.1.3", 51, false}, {"1.2.840.113549.1.12.1.3", int64_t{1} << 40, false},
      {"1.2.840.113549.1.5.13", 0, false},   {"1.2.840.113549.1.5.13", 1, true},
      {"1.2.840.113549.1.5.13", 50, true},   {"1.2.840.113549.1.5.13", 51, false},
      {"1.2.840.113549.1.5.13", -1, false},
  };
  for (const Case& c : cases) {
    const TBytes parameters = std::string_view(c.oid) == "1.2.840.113549.1.5.13" ? pbes2Params(c.count)
                                                                                 : saltAndCount(c.count);
    EXPECT_EQ(KDP::CreatePBECipher(c.oid, parameters, "pw") != nullptr, c.cipher) << c.oid << " count " << c.count;
  }
  KDP::SetMaxIterations(previous);
  // An unknown PBES2 encryption scheme is an encryption the package does not do.
  TBytes unknownScheme = pbes2Params(5);
  unknownScheme[unknownScheme.size() - 11] = 0x08;  // des-ede3-cbc (3.7) becomes rc5 (3.8)
  std::unique_ptr<TSymmetricAlgorithm> cipher;
  EXPECT_EQ(CodeOf([&] { cipher = KDP::CreatePBECipher("1.2.840.113549.1.5.13", unknownScheme, "pw"); }),
            seUnsupportedKeyEncryption);
  EXPECT_EQ(cipher, nullptr);
  unknownScheme[unknownScheme.size() - 11] = 0x07;
  EXPECT_NE(KDP::CreatePBECipher("1.2.840.113549.1.5.13", unknownScheme, "pw"), nullptr);
}

// PBKDF2-params naming a key length other than the cipher's, or a PRF outside the list: no cipher.
TEST(KeyDerivation, PBES2KeyLengthAndPrfElements) {
  TScratchFolder folder;
  const std::string pem = folder / "key.pem";
  OpenSSL("genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + pem);
  OpenSSL("pkcs8 -topk8 -in " + pem + " -outform DER -passout pass:pw -v2 aes-128-cbc -v2prf hmacWithSHA256 -out " +
          (folder / "enc.der"));
  EncryptedKey key = ReadEncryptedPKCS8(ReadFileBytes(folder / "enc.der"));
  ASSERT_NE(KDP::CreatePBECipher(key.oid, key.parameters, "pw"), nullptr);
  // hmacWithSHA256 is 2A 86 48 86 F7 0D 02 09; 02 0C names no PRF we know.
  const TBytes sha256 = Hex("2A864886F70D0209");
  auto at = std::search(key.parameters.begin(), key.parameters.end(), sha256.begin(), sha256.end());
  ASSERT_NE(at, key.parameters.end());
  EncryptedKey unknownPrf = key;
  unknownPrf.parameters[static_cast<size_t>(at - key.parameters.begin()) + 7] = 0x0C;
  EXPECT_EQ(KDP::CreatePBECipher(unknownPrf.oid, unknownPrf.parameters, "pw"), nullptr);
  // The same parameters with a key length of 16 (the cipher's) and of 24 inserted after the count.
  TScASN1Compiler compiler;
  ASSERT_TRUE(compiler.Parse(asn1_PBES2_PARAMS_DESC, key.parameters));
  const TBytes iters = compiler.GetLexem("Iters")->GetEncoded();
  auto withKeyLength = [&](uint8_t length) {
    TBytes p = key.parameters;
    auto pos = std::search(p.begin(), p.end(), iters.begin(), iters.end()) + static_cast<ptrdiff_t>(iters.size());
    p.insert(pos, {0x02, 0x01, length});
    p[1] += 3;   // outer SEQUENCE
    p[3] += 3;   // KeyDerivationFunc SEQUENCE
    p[16] += 3;  // PBKDF2-params SEQUENCE
    return p;
  };
  EXPECT_NE(KDP::CreatePBECipher(key.oid, withKeyLength(16), "pw"), nullptr);
  EXPECT_EQ(KDP::CreatePBECipher(key.oid, withKeyLength(24), "pw"), nullptr);
}

// The shrouded key bags of a PFX (EncryptedPrivateKeyInfo), found in its unencrypted safes.
std::vector<TBytes> ShroudedKeyBags(const TBytes& pfx) {
  std::vector<TBytes> out;
  TScASN1Compiler compiler;
  EXPECT_TRUE(compiler.Parse(asn1_PFX_DESC, pfx));
  TScASN1Compiler authSafe;
  EXPECT_TRUE(authSafe.Parse(asn1_AUTH_SAFE_DESC_EX, compiler.GetLexem("Content")->GetAsBytes()));
  TScLexemInfo* infos = authSafe.GetLexem("AuthSafes");
  for (int32_t i = 0; i < infos->GetCount(); ++i) {
    TScLexemInfo* info = infos->GetItem(i);
    if (info->GetLexemByName("ContentType")->GetAsOID() != "1.2.840.113549.1.7.1") continue;
    TScASN1Compiler contents;
    EXPECT_TRUE(contents.Parse(asn1_SAFE_CONTENTS_DESC_EX, info->GetLexemByName("Content")->GetAsBytes()));
    TScLexemInfo* bags = contents.GetLexem("SafeBags");
    for (int32_t b = 0; b < bags->GetCount(); ++b) {
      TScLexemInfo* bag = bags->GetItem(b);
      if (bag->GetLexemByName("BagID")->GetAsOID() == "1.2.840.113549.1.12.10.1.2")
        out.push_back(bag->GetLexemByName("BagValue")->GetAsBytes());
    }
  }
  return out;
}

// PKCS #12 files of openssl pkcs12 -export (PBES2 with AES-256 and HMAC-SHA-256, and with -legacy
// the PKCS #12 triple-DES scheme) and of cryptography-vectors: the shrouded key bag opens with the
// file's password and holds the key cryptography loads from the same file.
TEST(KeyDerivation, PKCS12ShroudedKeyBagsOpen) {
  TScratchFolder folder;
  OpenSSL("req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + (folder / "k.pem") + " -out " +
          (folder / "c.pem") + " -subj /CN=bag -days 2");
  struct Case {
    std::string file, password;
  };
  std::vector<Case> cases = {{folder / "modern.p12", "bag pw"}, {folder / "legacy.p12", "bag pw"},
                             {CryptographyVectors() + "/pkcs12/cert-rc2-key-3des.p12", "cryptography"},
                             {CryptographyVectors() + "/pkcs12/cert-key-aes256cbc.p12", "cryptography"}};
  OpenSSL("pkcs12 -export -inkey " + (folder / "k.pem") + " -in " + (folder / "c.pem") + " -passout pass:'bag pw' -out " +
          cases[0].file);
  OpenSSL("pkcs12 -export -legacy -inkey " + (folder / "k.pem") + " -in " + (folder / "c.pem") +
          " -passout pass:'bag pw' -out " + cases[1].file);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::vector<TBytes> bags = ShroudedKeyBags(ReadFileBytes(c.file));
    ASSERT_EQ(bags.size(), 1u);
    const EncryptedKey encrypted = ReadEncryptedPKCS8(bags[0]);
    TScKey key(nullptr);
    const TBytes plain = Decrypt(encrypted, c.password);
    // The algorithm argument is not read for PKCS #8. An AES-256 scheme at 2048 iterations without a
    // PRF element (cert-key-aes256cbc.p12) opens on the HMAC-SHA-1 retry, as the import does it.
    const bool retry = c.file.find("aes256cbc") != std::string::npos;
    EXPECT_EQ(CodeOf([&] { key.ImportFromBytes(plain, 1, pkEC, false); }) != -1, retry);
    if (retry) key.ImportFromBytes(Decrypt(encrypted, c.password, true), 1, pkEC, false);
    ASSERT_TRUE(key.GetReady());
    Python("from cryptography.hazmat.primitives.serialization import pkcs12, Encoding, PrivateFormat, NoEncryption\n"
           "k, _, _ = pkcs12.load_key_and_certificates(open('" + c.file + "', 'rb').read(), " + PyQuote(c.password) + ")\n"
           "open('" + (folder / "ref.pem") + "', 'wb').write(k.private_bytes(Encoding.PEM, PrivateFormat.PKCS8, NoEncryption()))\n");
    const KeyFileRecord reference = ReferenceNumbers(folder / "ref.pem");
    EXPECT_EQ(RecordOf(key).numbers, Normalised(reference.numbers));
    TScKey wrong(nullptr);
    EXPECT_NE(CodeOf([&] { wrong.ImportFromBytes(Decrypt(encrypted, c.password + "x"), 1, key.GetAlgorithm(), false); }),
              -1);
  }
}

// Passwords that are no UTF-8 text, in legacy (PKCS #12 triple-DES) files openssl writes from a
// password file: each byte counts as the character of its value, so the file opens with exactly
// those bytes and not with a password differing in one high byte.
TEST(KeyDerivation, PKCS12BinaryPasswordsAsOpensslReadsThem) {
  TScratchFolder folder;
  OpenSSL("req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + (folder / "k.pem") + " -out " +
          (folder / "c.pem") + " -subj /CN=bag -days 2");
  const std::string password = "\xff\xfe pw \x80\xc0";
  std::string other = password;
  other[0] = '\xfe';
  WriteFileBytes(folder / "pw", TBytes(password.begin(), password.end()));
  const std::string file = folder / "binary.p12";
  OpenSSL("pkcs12 -export -legacy -inkey " + (folder / "k.pem") + " -in " + (folder / "c.pem") + " -passout file:" +
          (folder / "pw") + " -out " + file);
  const std::vector<TBytes> bags = ShroudedKeyBags(ReadFileBytes(file));
  ASSERT_EQ(bags.size(), 1u);
  const EncryptedKey encrypted = ReadEncryptedPKCS8(bags[0]);
  TScKey key(nullptr);
  key.ImportFromBytes(Decrypt(encrypted, password), 1, pkEC, false);
  ASSERT_TRUE(key.GetReady());
  // openssl reads the key back with the same bytes (cryptography takes only UTF-8 passwords).
  OpenSSL("pkcs12 -legacy -in " + file + " -passin file:" + (folder / "pw") + " -nodes -nocerts -out " +
          (folder / "ref.pem"));
  EXPECT_EQ(RecordOf(key).numbers, Normalised(ReferenceNumbers(folder / "ref.pem").numbers));
  TScKey wrong(nullptr);
  EXPECT_NE(CodeOf([&] { wrong.ImportFromBytes(Decrypt(encrypted, other), 1, pkEC, false); }), -1);
}

}  // namespace
}  // namespace zbx::secure
