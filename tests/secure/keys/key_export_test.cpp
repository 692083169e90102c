// Key export read back by openssl and cryptography: every format with every algorithm it allows,
// the legacy PEM and PBES2 encryptions, the armour and line layout, the order of the refusals, and
// round trips through the DER import of this library where no other program reads a form.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/base64.h"
#include "key_file_fixtures.h"
#include "key_file_test_support.h"
#include "secure/base/cipher_factory.h"
#include "secure/base/package_random.h"
#include "secure/keys/asn1_compiler.h"
#include "secure/keys/key.h"

namespace zbx::secure {
namespace {

using namespace keys_test;

constexpr const char* kKinds[] = {"rsa2048", "dsa2048", "p256", "p521", "secp256k1", "sect233k1", "ed25519", "x25519"};

// A key read from the matrix's PKCS #8 DER file of that kind.
std::unique_ptr<TScKey> MatrixKey(const std::string& kind) {
  EXPECT_FALSE(KeyFileMatrix().empty());
  const TBytes der = ReadFileBytes(KeyFileFolder() / (kind + ".pkcs8.der"));
  auto key = std::make_unique<TScKey>(nullptr);
  const TScPublicKeyAlgorithm algorithm = kind.rfind("rsa", 0) == 0 ? pkRSA : kind.rfind("dsa", 0) == 0 ? pkDSA : pkEC;
  key->ImportFromBytes(der, 1, algorithm, false);
  return key;
}

bool IsCurve25519(const std::string& kind) { return kind == "ed25519" || kind == "x25519"; }

std::string Export(TScKey& key, bool publicKeyOnly, std::string_view password, TScSymmetricAlgorithm cipher,
                   TScKeyFormat format, std::string_view comment = {}) {
  std::ostringstream out;
  key.ExportTo(out, publicKeyOnly, password, cipher, format, comment);
  return out.str();
}

// The numbers a reference reads for the key's public part.
std::map<std::string, std::string> PublicNumbers(const KeyFileRecord& record) {
  std::map<std::string, std::string> out = record.numbers;
  for (const char* secret : {"d", "p", "q", "x", "priv"}) {
    if (record.kind == "dsa" && std::string(secret) != "x") continue;  // DSA p and q are public
    out.erase(secret);
  }
  return out;
}

// Lines of a PEM text: every line ends in a line feed alone, none is longer than the width.
void ExpectLineLayout(const std::string& text, size_t width, const std::string& what) {
  ASSERT_FALSE(text.empty()) << what;
  EXPECT_EQ(text.back(), '\n') << what;
  EXPECT_EQ(text.find('\r'), std::string::npos) << what;
  std::vector<std::string> body;  // the Base64 lines: not armour, headers or their continuations
  bool continued = false;
  for (const std::string& line : Lines(text)) {
    EXPECT_LE(line.size(), width) << what << ": " << line;
    const bool header = line.find(':') != std::string::npos || continued;
    continued = !line.empty() && line.back() == '\\';
    if (!header && !line.empty() && line.rfind("----", 0) != 0) body.push_back(line);
  }
  ASSERT_FALSE(body.empty()) << what;
  for (size_t i = 0; i + 1 < body.size(); ++i) EXPECT_EQ(body[i].size(), width) << what << ": line " << i;
}

// The DER inside a PEM text (header lines and armour dropped).
TBytes PemBody(const std::string& text) {
  std::string base64;
  for (const std::string& line : Lines(text))
    if (line.rfind("-----", 0) != 0 && line.find(':') == std::string::npos) base64 += line;
  return TBase64::Decode(std::span(reinterpret_cast<const uint8_t*>(base64.data()), base64.size()));
}

struct FileCheck {
  TScKeyFormat format;
  bool publicKeyOnly;
  TScSymmetricAlgorithm cipher;
  const char* password;
  const char* label;  // expected label of the begin line ("" for DER)
};

// Every format, read back by openssl pkey and by cryptography with equal numbers.
TEST(KeyExport, EveryFormatReadsBackInOpenSSLAndCryptography) {
  TScratchFolder folder;
  for (const char* kind : kKinds) {
    SCOPED_TRACE(kind);
    std::unique_ptr<TScKey> key = MatrixKey(kind);
    ASSERT_TRUE(key->GetReady());
    const KeyFileRecord ours = RecordOf(*key);
    const bool rsa = ours.kind == "rsa", dsa = ours.kind == "dsa", curve25519 = IsCurve25519(kind);
    std::vector<FileCheck> checks = {
        {kfPKCS8DER, false, saAES128_cbc, "", ""},
        {kfPKCS8, false, saAES128_cbc, "", "PRIVATE KEY"},
        {kfPKCS8Encrypted, false, saAES128_cbc, "pw-128", "ENCRYPTED PRIVATE KEY"},
        {kfPKCS8Encrypted, false, saAES192_cbc, "pw-192", "ENCRYPTED PRIVATE KEY"},
        {kfPKCS8Encrypted, false, saAES256_cbc, "pw-256", "ENCRYPTED PRIVATE KEY"},
        {kfPKCS8Encrypted, false, saTripleDES_cbc, "pw-3des", "ENCRYPTED PRIVATE KEY"},
    };
    if (!curve25519) {
      const char* label = rsa ? "RSA PRIVATE KEY" : dsa ? "DSA PRIVATE KEY" : "EC PRIVATE KEY";
      for (TScKeyFormat format : {kfDefault, kfPEM}) checks.push_back({format, false, saAES128_cbc, "", label});
      for (TScSymmetricAlgorithm cipher : {saAES128_cbc, saAES192_cbc, saAES256_cbc, saTripleDES_cbc})
        checks.push_back({kfDefault, false, cipher, "legacy-pw", label});
      checks.push_back(
          {kfPEM, true, saAES128_cbc, "", rsa ? "RSA PUBLIC KEY" : dsa ? "DSA PUBLIC KEY" : "PUBLIC KEY"});
    }
    for (const FileCheck& c : checks) {
      const std::string what = std::string(c.label) + " format " + std::to_string(c.format) + " cipher " +
                               std::to_string(c.cipher) + (c.publicKeyOnly ? " public" : "");
      const std::string text = Export(*key, c.publicKeyOnly, c.password, c.cipher, c.format);
      const std::string file = folder / "key.out";
      WriteFileText(file, text);
      if (c.format != kfPKCS8DER) {
        ExpectLineLayout(text, 64, what);
        EXPECT_EQ(Lines(text).front(), "-----BEGIN " + std::string(c.label) + "-----") << what;
        EXPECT_EQ(Lines(text).back(), "-----END " + std::string(c.label) + "-----") << what;
      }
      std::string openssl = "pkey -noout -in " + file;
      if (c.format == kfPKCS8DER) openssl += " -inform DER";
      if (c.publicKeyOnly) openssl = rsa ? "rsa -RSAPublicKey_in -noout -in " + file : openssl + " -pubin";
      if (*c.password) openssl += std::string(" -passin pass:") + c.password;
      bool ok = false;
      const std::string out = OpenSSL(openssl, &ok);
      EXPECT_TRUE(ok) << what << "\n" << out;
      if (std::string_view(kind) == "sect233k1" && c.publicKeyOnly) continue;  // the reference reads no such file
      const KeyFileRecord reference = ReferenceNumbers(file, c.password);
      EXPECT_EQ(reference.kind, ours.kind) << what;
      if (c.publicKeyOnly)
        EXPECT_EQ(Normalised(reference.numbers), PublicNumbers(ours)) << what;
      else
        EXPECT_EQ(Normalised(reference.numbers), ours.numbers) << what;
    }
  }
}

// A DSA PUBLIC KEY block holds (Y, P, Q, G) as OpenSSL writes and reads it; the order the package
// wrote before, (P, Q, G, Y), is still read as the same key.
TEST(KeyExport, DSAPublicKeyBlockOrders) {
  TScratchFolder folder;
  std::unique_ptr<TScKey> key = MatrixKey("dsa2048");
  const TScDSAKeyData& d = key->DSAData();
  const TBytes written = PemBody(Export(*key, true, "", saAES128_cbc, kfPEM));
  auto sequence = [](std::initializer_list<const TBigIntegerPtr*> values) {
    TScASN1Compiler compiler;
    compiler.Prepare(asn1_DSA_PUBLIC_KEY_PKCS1_DESC);
    const char* names[] = {"P", "Q", "G", "Y"};
    int i = 0;
    for (const TBigIntegerPtr* value : values)
      compiler.GetRootLexem()->GetLexemByName(names[i++])->SetAsIntegerBytes((*value)->GetBytes());
    return compiler.Build();
  };
  EXPECT_EQ(written, sequence({&d.Y, &d.P, &d.Q, &d.G}));
  struct Case {
    const char* name;
    TBytes der;
    bool read;
  } cases[] = {
      {"written", written, true},
      {"the package's earlier order", sequence({&d.P, &d.Q, &d.G, &d.Y}), true},
      {"Y in the group's place", sequence({&d.Q, &d.Y, &d.G, &d.P}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TScKey back(nullptr);
    try {
      back.ImportFromBytes(c.der, 0, pkDSA, true);
    } catch (const EScError&) {
    }
    ASSERT_EQ(back.GetReady(), c.read);
    if (c.read) EXPECT_TRUE(back.IsEqual(key.get()));
  }
  // OpenSSL reads the written block as the same key: its public value is Y.
  WriteFileText(folder / "k.pem", Export(*key, true, "", saAES128_cbc, kfPEM));
  bool ok = false;
  const std::string spki = OpenSSL("pkey -pubin -in " + (folder / "k.pem") + " -pubout", &ok);
  ASSERT_TRUE(ok) << spki;
  WriteFileText(folder / "spki.pem", spki);
  EXPECT_EQ(Normalised(ReferenceNumbers(folder / "spki.pem", "").numbers), PublicNumbers(RecordOf(*key)));
}

// The form no other program reads comes back through the DER import: the Curve25519
// SubjectPublicKeyInfo of the kept form.
TEST(KeyExport, OwnPublicFormsRoundTrip) {
  for (const char* kind : {"ed25519", "x25519", "p256"}) {
    SCOPED_TRACE(kind);
    std::unique_ptr<TScKey> key = MatrixKey(kind);
    const std::string text = Export(*key, true, "", saAES128_cbc, kfPEM);
    EXPECT_EQ(Lines(text).front(), "-----BEGIN PUBLIC KEY-----");
    TScKey back(nullptr);
    back.ImportFromBytes(PemBody(text), 0, key->GetAlgorithm(), true);
    ASSERT_TRUE(back.GetReady());
    EXPECT_FALSE(back.GetIsPrivate());
    const KeyFileRecord expected = RecordOf(*key), read = RecordOf(back);
    EXPECT_EQ(read.kind, expected.kind);
    EXPECT_EQ(read.numbers, PublicNumbers(expected));
  }
}

// X25519 keys keep their identifier in PKCS #8, Ed25519 keys theirs.
TEST(KeyExport, Curve25519IdentifiersInPKCS8) {
  TScratchFolder folder;
  for (const auto& [kind, openSSLName] : {std::pair{"x25519", "X25519 Private-Key"}, {"ed25519", "ED25519 Private-Key"}}) {
    std::unique_ptr<TScKey> key = MatrixKey(kind);
    WriteFileText(folder / "k.pem", Export(*key, false, "", saAES128_cbc, kfPKCS8));
    EXPECT_NE(OpenSSL("pkey -text -noout -in " + (folder / "k.pem")).find(openSSLName), std::string::npos) << kind;
    TScKey back(nullptr);
    back.ImportFromBytes(PemBody(Export(*key, false, "", saAES128_cbc, kfPKCS8)), 1, pkEC, false);
    EXPECT_EQ(RecordOf(back).kind, kind);
    EXPECT_EQ(RecordOf(back).numbers, RecordOf(*key).numbers);
  }
}

// Legacy encryption of a body that already fills whole blocks carries a full padding block, which
// openssl needs to open it.
TEST(KeyExport, LegacyEncryptionOfWholeBlockBody) {
  TScratchFolder folder;
  // RSA-512 keys with several exponents until one body is a whole number of 16-byte blocks.
  std::unique_ptr<TScKey> key;
  for (int attempt = 0; attempt < 200 && !key; ++attempt) {
    const std::string file = folder / "k.pem";
    OpenSSL("genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:512 -pkeyopt rsa_keygen_pubexp:" +
            std::to_string(attempt % 2 ? 3 : 65537) + " -outform DER -out " + file);
    auto candidate = std::make_unique<TScKey>(nullptr);
    candidate->ImportFromBytes(ReadFileBytes(file), 0, pkRSA, false);  // genpkey's DER here is PKCS #1
    TBytes body;
    candidate->EncodePKCS1(body, false, "", saAES128_cbc);
    if (body.size() % 16 == 0) key = std::move(candidate);
  }
  ASSERT_TRUE(key) << "no RSA-512 key with a whole-block body";
  for (TScSymmetricAlgorithm cipher : {saAES128_cbc, saAES192_cbc, saAES256_cbc, saTripleDES_cbc}) {
    const std::string text = Export(*key, false, "pw", cipher, kfDefault);
    const std::vector<std::string> lines = Lines(text);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[1], "Proc-Type: 4,ENCRYPTED");
    EXPECT_EQ(lines[3], "");
    TBytes body;
    key->EncodePKCS1(body, false, "", cipher);
    EXPECT_EQ(PemBody(text).size(), body.size() + static_cast<size_t>(CipherFactory::GetBlockSize(cipher)));
    WriteFileText(folder / "enc.pem", text);
    bool ok = false;
    const std::string out = OpenSSL("pkey -noout -passin pass:pw -in " + (folder / "enc.pem"), &ok);
    EXPECT_TRUE(ok) << cipher << "\n" << out;
  }
}

// The DEK-Info line: the cipher's name and a lower-case IV of one block; CTR adds no padding.
TEST(KeyExport, LegacyHeaderLines) {
  std::unique_ptr<TScKey> key = MatrixKey("p256");
  TBytes body;
  key->EncodePKCS1(body, false, "", saAES128_cbc);
  struct Case {
    TScSymmetricAlgorithm cipher;
    const char* name;
    size_t ivDigits;
    bool padded;
  };
  for (const Case& c : {Case{saAES128_cbc, "AES-128-CBC", 32, true}, Case{saAES256_cbc, "AES-256-CBC", 32, true},
                        Case{saTripleDES_cbc, "DES-EDE3-CBC", 16, true}, Case{saAES256_ctr, "AES-256-CTR", 32, false},
                        Case{saAES128_ctr, "AES-128-CTR", 32, false}}) {
    const std::vector<std::string> lines = Lines(Export(*key, false, "pw", c.cipher, kfPEM));
    const std::string prefix = std::string("DEK-Info: ") + c.name + ",";
    ASSERT_EQ(lines.at(2).rfind(prefix, 0), 0u) << c.name;
    const std::string iv = lines[2].substr(prefix.size());
    EXPECT_EQ(iv.size(), c.ivDigits) << c.name;
    EXPECT_EQ(iv.find_first_not_of("0123456789abcdef"), std::string::npos) << c.name;
    std::string text;
    for (const std::string& line : Lines(Export(*key, false, "pw", c.cipher, kfPEM))) text += line + "\n";
    const size_t blockSize = static_cast<size_t>(CipherFactory::GetBlockSize(c.cipher));
    const size_t expected = c.padded ? body.size() + blockSize - body.size() % blockSize : body.size();
    EXPECT_EQ(PemBody(text).size(), expected) << c.name;
  }
  std::ostringstream out;
  EXPECT_EQ(CodeOf([&] { key->ExportTo(out, false, "pw", saBlowfish_cbc, kfDefault, ""); }), seCipherNotSupported);
  EXPECT_TRUE(out.str().empty());
}

// PBES2 as written: salt and IV of one block, 10,000 iterations, the cipher's identifier, and the
// PRF named for AES-256 only.
TEST(KeyExport, EncryptedPKCS8Parameters) {
  std::unique_ptr<TScKey> key = MatrixKey("p256");
  struct Case {
    TScSymmetricAlgorithm cipher;
    const char* oid;
    size_t saltSize;
    const char* prf;
  };
  for (const Case& c : {Case{saAES128_cbc, "2.16.840.1.101.3.4.1.2", 16, ""},
                        Case{saAES192_cbc, "2.16.840.1.101.3.4.1.22", 16, ""},
                        Case{saAES256_cbc, "2.16.840.1.101.3.4.1.42", 16, "1.2.840.113549.2.9"},
                        Case{saTripleDES_cbc, "1.2.840.113549.3.7", 8, ""}}) {
    TScASN1Compiler compiler;
    ASSERT_TRUE(compiler.Parse(asn1_PRIVATE_KEY_PKCS8_PBES2ENC_DESC, PemBody(Export(*key, false, "pw", c.cipher, kfPKCS8Encrypted))));
    EXPECT_EQ(compiler.GetLexem("Salt")->GetAsBytes().size(), c.saltSize) << c.oid;
    EXPECT_EQ(compiler.GetLexem("IV")->GetAsBytes().size(), c.saltSize) << c.oid;
    EXPECT_EQ(compiler.GetLexem("Iters")->GetAsInteger(), 10000) << c.oid;
    EXPECT_EQ(compiler.GetLexem("Algo")->GetAsOID(), c.oid);
    TScLexemInfo* prf = compiler.GetLexem("Prf");
    EXPECT_EQ(prf->GetIsNull() ? std::string() : prf->GetLexemByName("Algorithm")->GetAsOID(), c.prf) << c.oid;
    EXPECT_TRUE(compiler.GetLexem("KeyLength")->GetIsNull());
  }
  std::ostringstream out;
  EXPECT_EQ(CodeOf([&] { key->ExportTo(out, false, "pw", saAES256_ctr, kfPKCS8Encrypted, ""); }), seCipherNotSupported);
  EXPECT_TRUE(out.str().empty());
}

// The refusals in their order, each leaving the stream empty.
TEST(KeyExport, RefusalsInOrder) {
  std::unique_ptr<TScKey> privateKey = MatrixKey("rsa2048");
  TScKey publicKey(nullptr);
  std::ifstream rsaPublic(KeyFileFolder() / "rsa2048.rsapub.pem");
  publicKey.ImportFromBytes(PemBody(std::string(std::istreambuf_iterator<char>(rsaPublic), {})), 0, pkRSA, true);
  ASSERT_TRUE(publicKey.GetReady());
  TScKey notReady(nullptr);
  std::unique_ptr<TScKey> ecKey = MatrixKey("p256");
  struct Case {
    const char* what;
    TScKey* key;
    bool publicKeyOnly;
    const char* password;
    TScKeyFormat format;
    const char* comment;
    int code;
  };
  const std::vector<Case> cases = {
      {"not ready", &notReady, true, "pw", kfPKCS8, "c", seKeyNotReady},
      {"public-only PKCS #8 DER", privateKey.get(), true, "pw", kfPKCS8DER, "", seNotCompatibleFormatWithPublicKeyOnly},
      {"public-only PKCS #8", privateKey.get(), true, "", kfPKCS8, "", seNotCompatibleFormatWithPublicKeyOnly},
      {"public-only encrypted", privateKey.get(), true, "", kfPKCS8Encrypted, "", seNotCompatibleFormatWithPublicKeyOnly},
      {"public-only with a password", privateKey.get(), true, "pw", kfPEM, "c", seNotCompatibleFormatWithPassphrase},
      {"public key, private export", &publicKey, false, "pw", kfPKCS8DER, "c", seKeyNotPrivate},
      {"password with PKCS #8 DER", privateKey.get(), false, "pw", kfPKCS8DER, "c", seNotCompatibleFormatWithPassphrase},
      {"password with PKCS #8", privateKey.get(), false, "pw", kfPKCS8, "", seNotCompatibleFormatWithPassphrase},
      {"comment, private PKCS #8", privateKey.get(), false, "", kfPKCS8, "c", seNotCompatibleFormatWithComment},
      {"comment, private default", privateKey.get(), false, "", kfDefault, "c", seNotCompatibleFormatWithComment},
      {"comment, private encrypted", privateKey.get(), false, "pw", kfPKCS8Encrypted, "c", seNotCompatibleFormatWithComment},
      {"comment, private PEM", privateKey.get(), false, "", kfPEM, "c", seNotCompatibleFormatWithComment},
      {"EC key as SSH2 private", ecKey.get(), false, "", kfSSH2, "c", seNotCompatibleFormatWithECKey},
      {"SSH2 private with AES", privateKey.get(), false, "pw", kfSSH2, "", seCipherNotSupported},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    EXPECT_EQ(CodeOf([&] { c.key->ExportTo(out, c.publicKeyOnly, c.password, saAES128_cbc, c.format, c.comment); }),
              c.code)
        << c.what;
    EXPECT_TRUE(out.str().empty()) << c.what;
  }
  // Public exports take a comment; a public key exports in the public formats.
  EXPECT_EQ(CodeOf([&] { Export(publicKey, true, "", saAES128_cbc, kfPEM, "a comment"); }), -1);
  // No random generator: a plain "Internal Error", nothing written.
  // The legacy encryption fails after the begin line is made: the stream still stays empty.
  for (TScKeyFormat format : {kfPKCS8Encrypted, kfDefault}) {
    IScRandom* previous = SetKeyOperationRandom(nullptr);
    std::ostringstream out;
    std::string message;
    try {
      privateKey->ExportTo(out, false, "pw", saAES128_cbc, format, "");
    } catch (const std::exception& e) {
      message = e.what();
    }
    SetKeyOperationRandom(previous);
    EXPECT_EQ(message, "Internal Error") << format;
    EXPECT_TRUE(out.str().empty()) << format;
  }
}

// The SSH-family routes: an OpenSSH line for a public key in the default format, the RFC 4716
// armour with a folded comment; ssh-keygen and cryptography read both.
TEST(KeyExport, SSHPublicFormats) {
  TScratchFolder folder;
  for (const char* kind : {"rsa2048", "p256", "ed25519"}) {
    SCOPED_TRACE(kind);
    std::unique_ptr<TScKey> key = MatrixKey(kind);
    const std::string line = Export(*key, true, "", saAES128_cbc, kfDefault, "me@host");
    EXPECT_EQ(Lines(line).size(), 1u);
    EXPECT_EQ(line.substr(line.size() - 9), " me@host\n");
    const std::string comment(100, 'c');
    const std::string ssh2 = Export(*key, true, "", saAES128_cbc, kfSSH2, comment);
    const std::vector<std::string> lines = Lines(ssh2);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "---- BEGIN SSH2 PUBLIC KEY ----");
    EXPECT_EQ(lines[1], "Comment: " + std::string(54, 'c') + "\\");
    EXPECT_EQ(lines[2], std::string(46, 'c'));
    EXPECT_EQ(lines.back(), "---- END SSH2 PUBLIC KEY ----");
    ExpectLineLayout(ssh2, 64, kind);
    // ssh-keygen turns the RFC 4716 file into the same OpenSSH line (without the comment).
    WriteFileText(folder / "k.ssh2", ssh2);
    const std::string converted = Lines(RunCommand("ssh-keygen -i -m RFC4716 -f " + (folder / "k.ssh2") + " 2>&1")).at(0);
    EXPECT_EQ(converted, line.substr(0, line.find(" me@host")));
  }
}

// Traditional PEM written here loads in paramiko, with and without a password.
TEST(KeyExport, TraditionalPemLoadsInParamiko) {
  TScratchFolder folder;
  for (const auto& [kind, cls] : {std::pair{"rsa2048", "RSAKey"}, {"p256", "ECDSAKey"}}) {
    std::unique_ptr<TScKey> key = MatrixKey(kind);
    for (const char* password : {"", "secret"}) {
      WriteFileText(folder / "k.pem", Export(*key, false, password, saAES128_cbc, kfDefault));
      const std::string out = Python(std::string("import paramiko\nk = paramiko.") + cls + ".from_private_key_file('" +
                                     (folder / "k.pem") + "', password=" + (*password ? "'secret'" : "None") +
                                     ")\nprint(k.get_base64())\n");
      const std::string line = Export(*key, true, "", saAES128_cbc, kfDefault);
      EXPECT_NE(line.find(Lines(out).at(0)), std::string::npos) << kind << " password '" << password << "'";
    }
  }
}

// SSH2 private keys in their armour with 70-character lines: puttygen reads them (with and without a
// passphrase) and answers the same public key.
TEST(KeyExport, SSH2PrivateKeysReadInPuttygen) {
  TScratchFolder folder;
  WriteFileText(folder / "pw", "ssh2 pw\n");
  for (const char* kind : {"rsa2048", "dsa2048"}) {
    std::unique_ptr<TScKey> key = MatrixKey(kind);
    const std::string openssh = Export(*key, true, "", saAES128_cbc, kfDefault);
    for (const char* password : {"", "ssh2 pw"}) {
      SCOPED_TRACE(std::string(kind) + " password '" + password + "'");
      const std::string text = Export(*key, false, password, saTripleDES_cbc, kfSSH2);
      const std::vector<std::string> lines = Lines(text);
      EXPECT_EQ(lines.front(), "---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ----");
      EXPECT_EQ(lines.back(), "---- END SSH2 ENCRYPTED PRIVATE KEY ----");
      EXPECT_EQ(lines.at(1).size(), 70u);
      ExpectLineLayout(text, 70, kind);
      WriteFileText(folder / "k.ssh2", text);
      int status = 0;
      const std::string out = RunCommand("puttygen " + (folder / "k.ssh2") + " -O public-openssh -o " +
                                             (folder / "k.pub") + " --old-passphrase " +
                                             (*password ? folder / "pw" : std::string("/dev/null")) + " 2>&1",
                                         &status);
      ASSERT_EQ(status, 0) << out;
      const TBytes publicFile = ReadFileBytes(folder / "k.pub");
      const std::string line = Lines(std::string(publicFile.begin(), publicFile.end())).at(0);
      EXPECT_EQ(line.substr(0, line.rfind(' ')), openssh.substr(0, openssh.rfind(' '))) << line;
    }
  }
}

// Everything written here reads back here through the stream import, with the same numbers.
TEST(KeyExport, RoundTripsThroughImport) {
  struct Form {
    TScKeyFormat format;
    bool publicKeyOnly;
    TScSymmetricAlgorithm cipher;
    const char* password;
  };
  const std::vector<Form> forms = {
      {kfDefault, false, saAES128_cbc, ""},          {kfDefault, false, saAES192_cbc, "pw"},
      {kfPEM, false, saAES256_cbc, "pw"},            {kfDefault, false, saTripleDES_cbc, "pw"},
      {kfDefault, false, saAES256_ctr, "pw"},        {kfPKCS8DER, false, saAES128_cbc, ""},
      {kfPKCS8, false, saAES128_cbc, ""},            {kfPKCS8Encrypted, false, saAES128_cbc, "pw"},
      {kfPKCS8Encrypted, false, saAES256_cbc, "pw"}, {kfPKCS8Encrypted, false, saTripleDES_cbc, "pw"},
      {kfDefault, true, saAES128_cbc, ""},           {kfPEM, true, saAES128_cbc, ""},
      {kfSSH2, true, saAES128_cbc, ""},              {kfSSH2, false, saTripleDES_cbc, ""},
      {kfSSH2, false, saTripleDES_cbc, "pw"},
  };
  for (const char* kind : kKinds) {
    std::unique_ptr<TScKey> key = MatrixKey(kind);
    const KeyFileRecord expected = RecordOf(*key);
    for (const Form& f : forms) {
      const std::string what = std::string(kind) + " format " + std::to_string(f.format) + " cipher " +
                               std::to_string(f.cipher) + (f.publicKeyOnly ? " public" : "") + " '" + f.password + "'";
      if (f.format == kfSSH2 && !f.publicKeyOnly && key->GetAlgorithm() == pkEC) continue;
      std::string text;
      const int code = CodeOf([&] { text = Export(*key, f.publicKeyOnly, f.password, f.cipher, f.format); });
      // The SSH family (and so the OpenSSH container of a private Curve25519 key) has no name for an
      // X25519 key.
      const bool sshForm = f.format == kfSSH2 || f.format == kfDefault || (f.format == kfPEM && !f.publicKeyOnly);
      if (sshForm && std::string_view(kind) == "x25519") {
        EXPECT_EQ(code, seNotCompatibleFormatWithECKey) << what;
        continue;
      }
      ASSERT_EQ(code, -1) << what;
      std::istringstream in(text);
      TScKey back(nullptr);
      ASSERT_EQ(CodeOf([&] { back.ImportFrom(in, f.password); }), -1) << what;
      const KeyFileRecord read = RecordOf(back);
      EXPECT_EQ(read.kind, expected.kind) << what;
      EXPECT_EQ(read.numbers, f.publicKeyOnly ? PublicNumbers(expected) : expected.numbers) << what;
    }
  }
}

// paramiko's encrypted traditional PEM (write_private_key_file with a password) reads here.
TEST(KeyExport, ParamikoEncryptedPemReadsHere) {
  TScratchFolder folder;
  const std::string program =
      "import paramiko\n"
      "from cryptography.hazmat.primitives.asymmetric import ec\n"
      "paramiko.RSAKey.generate(2048).write_private_key_file('" + (folder / "rsa.pem") + "', password='p@ss')\n"
      "paramiko.ECDSAKey.generate(curve=ec.SECP384R1()).write_private_key_file('" + (folder / "ec.pem") +
      "', password='p@ss')\n";
  Python(program);
  for (const char* name : {"rsa.pem", "ec.pem"}) {
    const std::string file = folder / name;
    const TBytes bytes = ReadFileBytes(file);
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_NE(text.find("Proc-Type: 4,ENCRYPTED"), std::string::npos) << name;
    std::istringstream in(text);
    TScKey key(nullptr);
    key.ImportFrom(in, "p@ss");
    ASSERT_TRUE(key.GetReady()) << name;
    EXPECT_EQ(RecordOf(key).numbers, Normalised(ReferenceNumbers(file, "p@ss").numbers)) << name;
  }
}

}  // namespace
}  // namespace zbx::secure
