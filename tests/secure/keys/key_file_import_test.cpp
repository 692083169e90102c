// Key files read with TScKey::ImportFrom: every form `openssl` writes for RSA, DSA, the prime- and
// binary-field curves, Ed25519 and X25519 (plain, legacy-encrypted and PKCS #8-encrypted) equal to
// what `cryptography` reads from the same file; the cryptography-vectors key folders as one
// table; keys whose values disagree; keys whose one signature check would cost seconds and key
// kinds not read, refused at once with their own messages; the format recognition's edge cases.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "certificate_test_support.h"
#include "foundation/base64.h"
#include "key_file_test_support.h"

namespace zbx::secure {
namespace {

using keys_test::CodeOf;
using keys_test::KeyFileFolder;
using keys_test::KeyFileMatrix;
using keys_test::KeyFileRecord;
using keys_test::Normalised;
using keys_test::RecordOf;
using Bytes = std::vector<uint8_t>;

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// The code ImportFrom raises for the text (-1 when it imports).
int ImportText(TScKey& key, const std::string& text, std::string_view password = "", std::string* comment = nullptr) {
  std::istringstream stream(text);
  std::string ignored;
  return CodeOf([&] { key.ImportFrom(stream, password, comment ? *comment : ignored); });
}

void ExpectSameFileKey(const TScKey& key, const KeyFileRecord& expected) {
  ASSERT_TRUE(key.GetReady());
  const KeyFileRecord got = RecordOf(key);
  EXPECT_EQ(got.kind, expected.kind);
  EXPECT_EQ(got.isPrivate, expected.isPrivate);
  EXPECT_EQ(got.numbers, Normalised(expected.numbers));
}

TEST(KeyFileImport, EveryFormOpenSSLWrites) {
  size_t checked = 0;
  for (const KeyFileRecord& record : KeyFileMatrix()) {
    SCOPED_TRACE(record.file);
    std::ifstream stream(KeyFileFolder() / record.file, std::ios::binary);
    TScKey key(nullptr);
    std::string comment = "stale";
    key.ImportFrom(stream, record.password, comment);
    EXPECT_EQ(comment, "");
    ExpectSameFileKey(key, record);
    // A wrong password never yields a key: the key read before stays.
    if (!record.password.empty()) {
      std::ifstream again(KeyFileFolder() / record.file, std::ios::binary);
      EXPECT_EQ(CodeOf([&] { key.ImportFrom(again, "wrong"); }), seBrokenKey);
      ExpectSameFileKey(key, record);
    }
    ++checked;
  }
  EXPECT_EQ(checked, KeyFileMatrix().size());
  EXPECT_GE(checked, 110u);
}

// Outcomes where this reader differs from what `cryptography` or OpenSSL do with a file.
struct VectorOutcome {
  const char* file;
  int code;  // -1: the key reads (its numbers are not compared)
  const char* why;
};

constexpr VectorOutcome kVectorOutcomes[] = {
    {"PKCS8/ec-inconsistent-curve.pem", seBrokenKey,
     "the inner SEC 1 parameters win, and the stored P-256 point is no point of theirs (OpenSSL and cryptography "
     "refuse the file too)"},
    {"PKCS8/rsa_pss_2048.pem", seInvalidPublicKeyAlgorithm, "RSASSA-PSS keys are a kind not supported"},
    {"PKCS8/rsa_pss_2048_hash.pem", seInvalidPublicKeyAlgorithm, "RSASSA-PSS"},
    {"PKCS8/rsa_pss_2048_hash_mask.pem", seInvalidPublicKeyAlgorithm, "RSASSA-PSS"},
    {"PKCS8/rsa_pss_2048_hash_mask_diff.pem", seInvalidPublicKeyAlgorithm, "RSASSA-PSS"},
    {"PKCS8/rsa_pss_2048_hash_mask_salt.pem", seInvalidPublicKeyAlgorithm, "RSASSA-PSS"},
    {"PKCS8/rsa_pss_2048_pub.der", seInvalidPublicKeyAlgorithm, "RSASSA-PSS, public"},
    {"PKCS8/wrong-pem-delimiter-rsa.pem", seBrokenKey, "the end line must match the begin line"},
    {"PKCS8/withdompar_private.pkcs8.pem", seUnknownEllipticCurveId, "a named curve outside the table"},
    {"PEM_Serialization/ec_public_key_rsa_delimiter.pem", seBrokenKey, "mismatched end line"},
    {"PEM_Serialization/rsa_wrong_delimiter_public_key.pem", seBrokenKey, "mismatched end line"},
    {"DER_Serialization/dsa_public_key_invalid_bit_string.der", seBrokenKey,
     "unused bits that are not zero (cryptography refuses the file; OpenSSL masks them and reads another key)"},
    {"DER_Serialization/dsa_public_key_no_params.der", seUnknownECParametersFormat, "no DSA parameters"},
    {"Traditional_OpenSSL_Serialization/dsa-wrong-version.pem", -1, "the version is not read"},
    {"Traditional_OpenSSL_Serialization/rsa-wrong-version.pem", -1, "the version is not read"},
    {"Traditional_OpenSSL_Serialization/key1-no-dek-info.pem", seCipherNotSupported, "Proc-Type without DEK-Info"},
    {"EC/secp128r1_private_key.pem", seUnknownEllipticCurveId, "a named curve outside the table"},
    {"EC/ec-missing-curve.pem", seUnknownECParametersFormat, "SEC 1 without parameters"},
    {"EC/explicit_parameters_private_key.pem", seUnknownECParametersFormat, "explicit parameters OpenSSL refuses too"},
    {"PKCS8/ed25519-scrypt.pem", seUnsupportedKeyEncryption, "scrypt: a key derivation other than PBKDF2"},
    {"PKCS8/enc-unknown-kdf.pem", seUnsupportedKeyEncryption, "a key derivation other than PBKDF2"},
    {"PKCS8/enc-unknown-algorithm.pem", seUnsupportedKeyEncryption, "an encryption scheme outside the list"},
};

TEST(KeyFileImport, CryptographyVectorFolders) {
  const std::string root = keys_test::CryptographyVectors() + "/asymmetric";
  int status = 0;
  const std::string out = keys_test::RunCommand(zbx::testing::PythonInterpreter() + " " ZBX_TEST_DIR
                                                "/reference/key_file_reference.py vectors " + root,
                                                &status);
  ASSERT_EQ(status, 0);
  const std::vector<KeyFileRecord> records = keys_test::ParseKeyRecords(out);
  ASSERT_GE(records.size(), 130u);
  size_t outcomesSeen = 0, keysRead = 0;
  for (const KeyFileRecord& record : records) {
    SCOPED_TRACE(record.file);
    const VectorOutcome* outcome = nullptr;
    for (const VectorOutcome& row : kVectorOutcomes)
      if (record.file == row.file) outcome = &row;
    // Files nothing reads are tried with the password most of the folder uses.
    const std::string password = record.password.empty() ? "foobar" : record.password;
    TScKey key(nullptr);
    const int code = ImportText(key, ReadText(root + "/" + record.file), password);
    if (outcome != nullptr) {
      ++outcomesSeen;
      EXPECT_EQ(code, outcome->code) << outcome->why;
      EXPECT_EQ(key.GetReady(), outcome->code == -1);
    } else if (record.kind == "error") {
      EXPECT_EQ(code, seBrokenKey);
      EXPECT_FALSE(key.GetReady());
    } else {
      ASSERT_EQ(code, -1);
      ExpectSameFileKey(key, record);
      ++keysRead;
    }
  }
  EXPECT_EQ(outcomesSeen, std::size(kVectorOutcomes));
  EXPECT_GE(keysRead, 80u);
}

// The content offsets of the top-level elements inside a DER SEQUENCE.
std::vector<std::pair<size_t, size_t>> SequenceElements(const Bytes& der) {
  auto lengthAt = [&](size_t& pos) {
    size_t n = der[pos++];
    if (n & 0x80) {
      const size_t count = n & 0x7F;
      n = 0;
      for (size_t i = 0; i < count; ++i) n = (n << 8) | der[pos++];
    }
    return n;
  };
  std::vector<std::pair<size_t, size_t>> out;
  size_t pos = 1;
  const size_t total = lengthAt(pos);
  const size_t end = pos + total;
  while (pos < end) {
    ++pos;  // tag
    const size_t length = lengthAt(pos);
    out.emplace_back(pos, length);
    pos += length;
  }
  return out;
}

std::string PEMOf(const std::string& label, const Bytes& der) {
  const Bytes text = TBase64::Encode(der);
  return "-----BEGIN " + label + "-----\n" + std::string(text.begin(), text.end()) + "\n-----END " + label + "-----\n";
}

TEST(KeyFileImport, InconsistentKeysAreBroken) {
  const std::string root = keys_test::CryptographyVectors() + "/asymmetric";
  struct Case {
    const char* file;
    const char* password;
    const char* label;
    size_t element;  // the INTEGER whose last byte is changed
  };
  // DSA: Y (elements version, p, q, g, y, x); RSA: N (version, n, e, ...).
  for (const Case& c : {Case{"PEM_Serialization/dsa_private_key.pem", "123456", "DSA PRIVATE KEY", 4},
                        Case{"Traditional_OpenSSL_Serialization/testrsa.pem", "", "RSA PRIVATE KEY", 1}}) {
    SCOPED_TRACE(c.file);
    int status = 0;
    const std::string der = keys_test::RunCommand("openssl pkey -in " + root + "/" + c.file + " -passin pass:" +
                                                      c.password + " -traditional -outform DER",
                                                  &status);
    ASSERT_EQ(status, 0);
    Bytes bytes(der.begin(), der.end());
    TScKey key(nullptr);
    ASSERT_EQ(ImportText(key, PEMOf(c.label, bytes)), -1);
    const auto elements = SequenceElements(bytes);
    ASSERT_GT(elements.size(), c.element);
    TScKey earlier(nullptr);
    earlier.Assign(key);
    bytes[elements[c.element].first + elements[c.element].second - 1] ^= 0x02;
    EXPECT_EQ(ImportText(key, PEMOf(c.label, bytes)), seBrokenKey);
    EXPECT_TRUE(key.IsEqual(&earlier));  // the key read before stays
    TScKey empty(nullptr);
    EXPECT_EQ(ImportText(empty, PEMOf(c.label, bytes)), seBrokenKey);
    EXPECT_FALSE(empty.GetReady());
  }
}

// Public keys whose one signature check would cost seconds (a 16384-bit RSA modulus with an
// exponent as long, DSA with a 16000-bit Q) are refused at import, as OpenSSL refuses to verify
// with them ("bad e value", "bad q value", "modulus too large"); their neighbours inside the
// limits are read, and OpenSSL goes on to check a signature with them.
TEST(KeyFileImport, CostlyKeysRefusedAsOpenSSLRefuses) {
  TempFolder folder;
  int status = 0;
  const std::string out = keys_test::RunCommand(zbx::testing::PythonInterpreter() + " " ZBX_TEST_DIR
                                                "/reference/costly_key_fixtures.py '" + folder.Path() + "'",
                                                &status);
  ASSERT_EQ(status, 0);
  const nlohmann::json manifest = nlohmann::json::parse(out);
  ASSERT_GE(manifest["keys"].size(), 10u);
  for (const auto& [name, verdict] : manifest["keys"].items()) {
    SCOPED_TRACE(name);
    const std::string file = folder / (name + ".pem");
    TScKey key(nullptr);
    const int code = ImportText(key, ReadText(file));
    const bool refused = verdict == "refused";
    EXPECT_EQ(code, !refused ? -1 : name.rfind("rsa", 0) == 0 ? seLargeExpLength : seBrokenKey);
    EXPECT_EQ(key.GetReady(), !refused);
    const std::string openssl = keys_test::RunCommand("openssl pkeyutl -verify -pubin -inkey '" + file + "' -in '" +
                                                      (folder / "digest.bin") + "' -sigfile '" +
                                                      (folder / (name + ".sig")) + "' 2>&1");
    const bool opensslRefuses = openssl.find("bad e value") != std::string::npos ||
                                openssl.find("bad q value") != std::string::npos ||
                                openssl.find("modulus too large") != std::string::npos;
    EXPECT_EQ(opensslRefuses, refused) << openssl;
  }
}

// Key kinds the package does not read say so: RSASSA-PSS keys (private and public, as openssl
// writes them) and RSA keys of three primes (PKCS #8 and the traditional form). Two-prime keys
// are read whatever their version field says (the vectors' rsa-wrong-version.pem).
TEST(KeyFileImport, KindsNotSupported) {
  TempFolder folder;
  int status = 0;
  keys_test::Shell(folder,
                   "openssl genpkey -algorithm RSA-PSS -pkeyopt rsa_keygen_bits:1024 -out pss.pem && "
                   "openssl pkey -in pss.pem -pubout -out pss.pub.pem && "
                   "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -pkeyopt rsa_keygen_primes:3 "
                   "-out three.pem && openssl rsa -in three.pem -traditional -out three.trad.pem",
                   &status);
  ASSERT_EQ(status, 0);
  for (const char* file : {"pss.pem", "pss.pub.pem", "three.pem", "three.trad.pem"}) {
    SCOPED_TRACE(file);
    TScKey key(nullptr);
    std::istringstream stream(ReadText(folder / file));
    try {
      key.ImportFrom(stream, "");
      ADD_FAILURE() << "read";
    } catch (const EScError& e) {
      EXPECT_EQ(e.ErrorCode(), seInvalidPublicKeyAlgorithm);
      EXPECT_NE(std::string(e.what()).find("not supported"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(key.GetReady());
  }
}

// Encrypted PKCS #8 as `openssl pkcs8` writes it: PBKDF2 is read, any other key derivation (scrypt)
// is an unsupported scheme, not a broken key.
TEST(KeyFileImport, PKCS8KeyDerivations) {
  (void)KeyFileMatrix();
  const std::string source = KeyFileFolder() / "p256.trad.pem";
  struct Case {
    const char* name;
    const char* arguments;
    const char* password;
    int code;
  } cases[] = {
      {"PBKDF2, AES-256-CBC", "-v2 aes-256-cbc", "pw", -1},
      {"PBKDF2, wrong password", "-v2 aes-256-cbc", "pW", seBrokenKey},
      {"scrypt", "-scrypt", "pw", seUnsupportedKeyEncryption},
      {"scrypt, wrong password", "-scrypt", "pW", seUnsupportedKeyEncryption},
      {"PBKDF2, Camellia-256-CBC", "-v2 camellia-256-cbc", "pw", seUnsupportedKeyEncryption},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int status = 0;
    const std::string text = keys_test::RunCommand(
        std::string("openssl pkcs8 -topk8 ") + c.arguments + " -passout pass:pw -in " + source + " 2>/dev/null",
        &status);
    ASSERT_EQ(status, 0);
    ASSERT_NE(text.find("-----BEGIN ENCRYPTED PRIVATE KEY-----"), std::string::npos);
    TScKey key(nullptr);
    EXPECT_EQ(ImportText(key, text, c.password), c.code);
    if (c.code == -1) {
      EXPECT_TRUE(key.GetIsPrivate());
    }
  }
}

TEST(KeyFileImport, FormatRecognition) {
  (void)KeyFileMatrix();
  const std::string pem = ReadText(KeyFileFolder() / "rsa2048.trad.pem");
  ASSERT_EQ(pem.rfind("-----BEGIN RSA PRIVATE KEY-----\n", 0), 0u);
  auto replaceAll = [](std::string text, const std::string& from, const std::string& to) {
    for (size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size())
      text.replace(pos, from.size(), to);
    return text;
  };
  const size_t bodyStart = pem.find('\n') + 1, bodyEnd = pem.find("-----END");
  const std::string oneLineBody = replaceAll(pem.substr(bodyStart, bodyEnd - bodyStart), "\n", "");
  std::string camellia;
  {
    int status = 0;
    camellia = keys_test::RunCommand("openssl rsa -in " + (KeyFileFolder() / "rsa2048.pkcs8.pem").string() +
                                         " -camellia128 -traditional -passout pass:pw 2>/dev/null",
                                     &status);
    ASSERT_EQ(status, 0);
    ASSERT_NE(camellia.find("DEK-Info: CAMELLIA-128-CBC"), std::string::npos);
  }
  const std::string legacy = ReadText(KeyFileFolder() / "rsa2048.legacy-aes256.pem");
  const std::string ecParameters = ReadText(KeyFileFolder() / "ecparam-prime256v1.pem");
  std::string bigAfter = pem + std::string(20 << 20, 'x');
  std::string bigBefore = std::string((10 << 20) + 5, ' ') + pem;

  struct Case {
    const char* what;
    std::string text;
    const char* password;
    int code;
  };
  const Case cases[] = {
      {"as written", pem, "", -1},
      {"junk in front", "junk\r\nmore junk -----" + pem, "", -1},
      {"begin line with a trailing space", replaceAll(pem, "KEY-----\n", "KEY----- \n"), "", seBrokenKey},
      {"CR LF", replaceAll(pem, "\n", "\r\n"), "", -1},
      {"CR", replaceAll(pem, "\n", "\r"), "", -1},
      {"lower-case end line", replaceAll(pem, "-----END RSA PRIVATE KEY-----", "-----end rsa private key-----"), "",
       -1},
      {"indented end line", replaceAll(pem, "-----END", "  -----END"), "", -1},
      {"three lines", "-----BEGIN RSA PRIVATE KEY-----\n" + oneLineBody + "\n-----END RSA PRIVATE KEY-----", "", -1},
      {"no end line", pem.substr(0, bodyEnd), "", seBrokenKey},
      {"key in front of 20 MiB", bigAfter, "", -1},
      {"key behind the first 10 MiB", bigBefore, "", seBrokenKey},
      {"DEK-Info naming Camellia", camellia, "pw", seCipherNotSupported},
      {"legacy encryption", legacy, "Zx9-pass", -1},
      {"wrong password", legacy, "Zx9-pasS", seBrokenKey},
      {"DEK-Info without a comma", replaceAll(legacy, "AES-256-CBC,", "AES-256-CBC;"), "Zx9-pass", seBrokenKey},
      {"IV one byte short", [&] {
         std::string t = legacy;
         const size_t eol = t.find('\n', t.find("DEK-Info"));
         return t.erase(eol - 2, 2);
       }(), "Zx9-pass", seBrokenKey},
      {"IV one byte long", [&] {
         std::string t = legacy;
         const size_t eol = t.find('\n', t.find("DEK-Info"));
         return t.insert(eol, "00");
       }(), "Zx9-pass", -1},
      {"EC PARAMETERS and key", ecParameters, "", -1},
      {"EC PARAMETERS alone", ecParameters.substr(0, ecParameters.find("-----BEGIN EC PRIVATE")), "", seBrokenKey},
      {"EC PARAMETERS before another block", replaceAll(ecParameters, "EC PRIVATE KEY", "PRIVATE KEY"), "",
       seBrokenKey},
      {"no key at all", "hello world\n", "", seBrokenKey},
  };
  for (const Case& c : cases) {
    TScKey key(nullptr);
    EXPECT_EQ(ImportText(key, c.text, c.password), c.code) << c.what;
    EXPECT_EQ(key.GetReady(), c.code == -1) << c.what;
  }

  // A stream at its end reads nothing.
  std::istringstream empty(pem);
  empty.seekg(0, std::ios::end);
  TScKey key(nullptr);
  try {
    key.ImportFrom(empty, "");
    ADD_FAILURE() << "no error";
  } catch (const EScError& e) {
    EXPECT_EQ(e.ErrorCode(), seBrokenKey);
    EXPECT_STREQ(e.what(), "Key is broken: Stream.Position = Stream.Size");
  }
  // Reading starts at the stream's position.
  std::istringstream two("-----BEGIN RSA PRIVATE KEY-----\ngarbage\n-----END RSA PRIVATE KEY-----\n" + pem);
  two.seekg(static_cast<std::streamoff>(two.str().size() - pem.size()));
  key.ImportFrom(two, "");
  EXPECT_TRUE(key.GetReady());
}

TEST(KeyFileImport, CommentsAndSSHRoutes) {
  TScKey source(nullptr);
  source.GenerateEC(secp256r1, nullptr);
  Bytes blob;
  source.EncodeSSHPublicKey(blob);
  const Bytes base64 = TBase64::Encode(blob);
  const std::string body(base64.begin(), base64.end());
  struct Case {
    const char* what;
    std::string text;
    const char* comment;
  };
  const Case cases[] = {
      {"SSH2 block with a continued comment",
       "---- BEGIN SSH2 PUBLIC KEY ----\nComment: \"first \\\nsecond\"\nx-other: skipped\n" + body +
           "\n---- END SSH2 PUBLIC KEY ----\n",
       "\"first second\""},
      {"comment header in any case", "---- BEGIN SSH2 PUBLIC KEY ----\ncOMMENT:   spaced out  \n" + body +
                                         "\n---- END SSH2 PUBLIC KEY ----\n",
       "spaced out"},
      {"OpenSSH line", "ecdsa-sha2-nistp256 " + body + " user@host\n", "user@host"},
  };
  for (const Case& c : cases) {
    TScKey key(nullptr);
    std::string comment;
    ASSERT_EQ(ImportText(key, c.text, "", &comment), -1) << c.what;
    EXPECT_EQ(comment, c.comment) << c.what;
    EXPECT_TRUE(key.IsEqual(&source)) << c.what;
  }
}

TEST(KeyFileImport, SSHFamilyRoutes) {
  const auto folder = KeyFileFolder() / "ssh";
  std::filesystem::create_directories(folder);
  const std::string dir = folder.string();
  int status = 0;
  keys_test::RunCommand("printf pw1 > " + dir + "/pass", &status);
  ASSERT_EQ(status, 0);
  struct KeyType {
    const char* name;
    const char* keygen;
    bool sshcom;  // puttygen writes the SSH2 private form of RSA and DSA only
  };
  size_t checked = 0;
  for (const KeyType& type : {KeyType{"rsa", "-t rsa -b 2048", true}, KeyType{"ecdsa", "-t ecdsa -b 256", false},
                              KeyType{"ed25519", "-t ed25519", false}}) {
    SCOPED_TRACE(type.name);
    const std::string base = dir + "/" + type.name;
    const std::string putty = "puttygen " + base + " --old-passphrase " + dir + "/pass --new-passphrase " + dir +
                              "/pass ";
    keys_test::RunCommand("rm -f " + base + "*; ssh-keygen -q " + type.keygen + " -N pw1 -C 'route test' -f " + base +
                              " && " + putty + "-O private --ppk-param version=3 -o " + base + ".v3.ppk && " + putty +
                              "-O private --ppk-param version=2 -o " + base + ".v2.ppk && " + putty + "-O public -o " +
                              base + ".ssh2.pub" + (type.sshcom ? " && " + putty + "-O private-sshcom -o " + base + ".sshcom" : ""),
                          &status);
    ASSERT_EQ(status, 0);
    const KeyFileRecord expected = keys_test::ReferenceNumbers(base, "pw1");
    KeyFileRecord expectedPublic = expected;
    expectedPublic.isPrivate = false;
    for (const char* secret : {"d", "p", "q", "priv"}) expectedPublic.numbers.erase(secret);
    struct Form {
      std::string file;
      bool isPrivate;
      const char* comment;
    };
    std::vector<Form> forms = {{base, true, ""},
                               {base + ".v3.ppk", true, "route test"},
                               {base + ".v2.ppk", true, "route test"},
                               {base + ".pub", false, "route test"},
                               {base + ".ssh2.pub", false, "\"route test\""}};
    if (type.sshcom) forms.push_back({base + ".sshcom", true, "\"route test\""});
    for (const Form& form : forms) {
      SCOPED_TRACE(form.file);
      std::ifstream stream(form.file, std::ios::binary);
      TScKey key(nullptr);
      std::string comment;
      key.ImportFrom(stream, "pw1", comment);
      EXPECT_EQ(comment, form.comment);
      ExpectSameFileKey(key, form.isPrivate ? expected : expectedPublic);
      ++checked;
    }
  }
  EXPECT_EQ(checked, 16u);
}

// Key files of openssl, ssh-keygen and puttygen with one private value damaged (a bit flipped in
// D, DP, DQ, U, P, an elliptic-curve scalar or an Ed25519 seed, or one ciphertext block changed
// inside D or the scalar of an encrypted file, whose structure and padding still parse; PuTTY
// files with their MAC made again): each is refused with the reader's error for a damaged key,
// as `openssl pkey -check` and `cryptography`, or puttygen, refuse it; the undamaged files read
// equal to the peers' numbers.
TEST(KeyFileImport, DamagedPrivateValuesRefused) {
  TempFolder folder;
  int status = 0;
  const std::string out = keys_test::RunCommand(zbx::testing::PythonInterpreter() + " " ZBX_TEST_DIR
                                                "/reference/damaged_key_fixtures.py " + folder.Path(),
                                                &status);
  ASSERT_EQ(status, 0) << out;
  // Where this reader is stricter than its peer: `cryptography` does not check an OpenSSH ECDSA
  // scalar or Ed25519 seed against the public point, and puttygen mends a wrong iqmp.
  const std::set<std::string> peerAccepts = {"ssh-ecdsa.scalar.key", "ssh-ed25519.seed.key", "putty.iqmp.ppk"};
  size_t damaged = 0, written = 0;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const nlohmann::json row = nlohmann::json::parse(line);
    const std::string file = row["file"];
    SCOPED_TRACE(file + " (" + row["what"].get<std::string>() + ")");
    TScKey key(nullptr);
    const int code = ImportText(key, ReadText(folder / file), row["password"].get<std::string>());
    ASSERT_TRUE(row["peer_refuses"].is_boolean()) << "openssl and cryptography disagree";
    if (!row["damaged"].get<bool>()) {
      EXPECT_FALSE(row["peer_refuses"].get<bool>());
      ASSERT_EQ(code, -1);
      KeyFileRecord expected;
      expected.kind = row["numbers"]["kind"];
      expected.isPrivate = row["numbers"]["private"];
      for (const auto& [name, value] : row["numbers"]["numbers"].items()) expected.numbers[name] = value;
      ExpectSameFileKey(key, expected);
      ++written;
      continue;
    }
    // An OpenSSH container reports any damage inside its section as malformed data.
    EXPECT_EQ(code, file.rfind("ssh-", 0) == 0 ? seWrongDataFormat : seBrokenKey);
    EXPECT_FALSE(key.GetReady());
    EXPECT_EQ(row["peer_refuses"].get<bool>(), peerAccepts.count(file) == 0);
    ++damaged;
  }
  EXPECT_EQ(written, 13u);
  EXPECT_EQ(damaged, 22u);
}

// Peers' keys damaged where only the structure, the padding or the group shows it
// (damaged_block_fixtures.py): encrypted PKCS #8 and legacy-encrypted SEC 1 files of four curves
// with each ciphertext block in turn changed or a byte inserted, plain ones with content the
// structure does not name inside or after the SEQUENCE, DSA keys with Q changed. Each is refused
// as a broken key, as the peers refuse it (OpenSSL reads bytes after a plain key's SEQUENCE, and
// `cryptography` does not check a DSA group: the other refuses); the files as written read.
TEST(KeyFileImport, DamagedBlocksStructuresAndGroupsRefused) {
  TempFolder folder;
  int status = 0;
  const std::string out = keys_test::RunCommand(zbx::testing::PythonInterpreter() + " " ZBX_TEST_DIR
                                                "/reference/damaged_block_fixtures.py " + folder.Path(),
                                                &status);
  ASSERT_EQ(status, 0) << out;
  size_t damaged = 0, written = 0;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const nlohmann::json row = nlohmann::json::parse(line);
    const std::string file = row["file"], what = row["what"];
    SCOPED_TRACE(file + " (" + what + ")");
    TScKey key(nullptr);
    const int code = ImportText(key, ReadText(folder / file), row["password"].get<std::string>());
    const bool opensslRefuses = row["openssl_refuses"], cryptographyRefuses = row["cryptography_refuses"];
    if (!row["damaged"].get<bool>()) {
      EXPECT_EQ(code, -1);
      EXPECT_TRUE(key.GetReady());
      EXPECT_FALSE(opensslRefuses || cryptographyRefuses);
      ++written;
      continue;
    }
    EXPECT_EQ(code, seBrokenKey);
    EXPECT_FALSE(key.GetReady());
    EXPECT_EQ(opensslRefuses, what != "bytes after the SEQUENCE");
    EXPECT_EQ(cryptographyRefuses, what != "Q changed");
    ++damaged;
  }
  EXPECT_EQ(written, 4u * 5 + 2);
  EXPECT_GE(damaged, 100u);
}

// Where the content of the DER element whose tag is at `at` starts, past its length.
size_t ContentOffset(const Bytes& der, size_t at) {
  const uint8_t first = der.at(at + 1);
  return at + 2 + (first < 0x80 ? 0 : first & 0x7F);
}

// Where the DER element whose tag is at `at` ends.
size_t ElementEnd(const Bytes& der, size_t at) {
  const uint8_t first = der.at(at + 1);
  size_t length = first;
  if (first >= 0x80) {
    length = 0;
    for (size_t i = 0; i < (first & 0x7Fu); ++i) length = length << 8 | der.at(at + 2 + i);
  }
  return ContentOffset(der, at) + length;
}

// Where the tag of a SubjectPublicKeyInfo's BIT STRING is: after the AlgorithmIdentifier.
size_t BitStringOffset(const Bytes& spki) { return ElementEnd(spki, ContentOffset(spki, 0)); }

// The leading octet of a SubjectPublicKeyInfo's BIT STRING counts the unused bits of its last
// octet: a count above 7 is no BIT STRING, and unused bits that are not zero are no DER. Such a key
// is refused, as `cryptography` refuses every kind (OpenSSL masks the bits and reads another key, or
// refuses an EC point that is no longer one), never read from the octets after the count. Unused
// bits that are zero leave the octets the key both peers read. Every public key file OpenSSL writes
// in DER; the unused bits as the file's last octet has them, and cleared.
TEST(KeyFileImport, SubjectPublicKeyBitsWithUnusedBitsRefused) {
  TempFolder folder;
  struct Case {
    std::string what;
    Bytes der;
    int expected;  // 1 the key reads, 0 it is refused, -1 as `cryptography` reads it
  };
  std::vector<Case> cases;
  for (const KeyFileRecord& record : KeyFileMatrix()) {
    if (record.file.size() < 9 || record.file.compare(record.file.size() - 9, 9, ".spki.der") != 0) continue;
    const Bytes spki = keys_test::ReadFileBytes(KeyFileFolder() / record.file);
    ASSERT_EQ(spki.at(BitStringOffset(spki)), 0x03) << record.file;
    const size_t unusedBits = ContentOffset(spki, BitStringOffset(spki));
    ASSERT_EQ(spki.at(unusedBits), 0) << record.file;
    ASSERT_EQ(ElementEnd(spki, BitStringOffset(spki)), spki.size()) << record.file;
    for (const uint8_t unused : {0x00, 0x01, 0x03, 0x07, 0x08, 0x09, 0x7F, 0x80, 0xFF}) {
      Bytes der = spki;
      der[unusedBits] = unused;
      const std::string what = record.file + ", unused bits " + std::to_string(unused);
      const uint8_t mask = unused <= 7 ? static_cast<uint8_t>((1u << unused) - 1) : 0xFF;
      cases.push_back({what, der, unused == 0 || (unused <= 7 && (der.back() & mask) == 0) ? 1 : 0});
      if (unused == 0 || unused > 7 || (der.back() & mask) == 0) continue;
      der.back() &= static_cast<uint8_t>(~mask);  // another key, which may be none
      cases.push_back({what + " cleared", der, -1});
    }
  }
  ASSERT_GE(cases.size(), 5u * 9);
  // What `cryptography` makes of each, in one run.
  std::ofstream list(folder / "spki.txt");
  for (const Case& c : cases) list << keys_test::ToHex(c.der) << "\n";
  list.close();
  int status = 0;
  const std::string reference = keys_test::RunCommand(
      zbx::testing::PythonInterpreter() +
          " -c 'import sys\nfrom cryptography.hazmat.primitives.serialization import load_der_public_key\n"
          "for line in open(sys.argv[1]):\n"
          "    try:\n        load_der_public_key(bytes.fromhex(line.strip())); print(\"imports\")\n"
          "    except Exception:\n        print(\"refused\")' " +
          folder / "spki.txt",
      &status);
  ASSERT_EQ(status, 0) << reference;
  std::istringstream answers(reference);
  bool peerReadsKind = false;  // `cryptography` reads the file as written (no key of a binary curve)
  size_t judged = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string peer;
    ASSERT_TRUE(std::getline(answers, peer));
    if (c.der[ContentOffset(c.der, BitStringOffset(c.der))] == 0) peerReadsKind = peer == "imports";
    if (c.expected == -1 && !peerReadsKind) continue;
    const bool reads = c.expected == -1 ? peer == "imports" : c.expected == 1;
    if (peerReadsKind) {
      EXPECT_EQ(peer, reads ? "imports" : "refused");
      ++judged;
    }
    TScKey key(nullptr);
    const int code = ImportText(key, std::string(c.der.begin(), c.der.end()));
    EXPECT_EQ(code == -1, reads) << code;
    EXPECT_EQ(key.GetReady(), reads);
  }
  EXPECT_GE(judged, 4u * 9);
}

// The public key an EC private key carries ([1] publicKey of SEC 1, in PKCS #8 too) is a BIT STRING
// as well: more than seven unused bits are no BIT STRING, and the key is refused, as `cryptography`
// (OpenSSL) refuses it, though the point would be checked against the scalar. So is the [1]
// publicKey of a version 2 PKCS #8 (RFC 5958), a form `cryptography` and OpenSSL 3.0 do not read at
// all ("-" below). `cryptography` makes each form of one P-256 key and judges each mutation in the
// same run; the counts 0 import.
TEST(KeyFileImport, ECPrivateKeyPublicBitsWithMoreThanSevenUnusedBitsRefused) {
  const char* script = R"PY(
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec

def der(tag, content):
    size = bytes([len(content)]) if len(content) < 128 else bytes([0x81, len(content)])
    return bytes([tag]) + size + content

def judge(what, data, peer=True):
    verdict = "-"
    if peer:
        try:
            serialization.load_der_private_key(bytes(data), None)
            verdict = "imports"
        except Exception:
            verdict = "refused"
    print(what, "|", bytes(data).hex(), "|", verdict)

key = ec.generate_private_key(ec.SECP256R1())
point = key.public_key().public_bytes(serialization.Encoding.X962, serialization.PublicFormat.UncompressedPoint)
none = serialization.NoEncryption()
sec1 = key.private_bytes(serialization.Encoding.DER, serialization.PrivateFormat.TraditionalOpenSSL, none)
pkcs8 = key.private_bytes(serialization.Encoding.DER, serialization.PrivateFormat.PKCS8, none)
# Version 2: SEC 1 without a public key of its own, the public key beside it as [1] IMPLICIT.
bare = der(0x30, der(0x02, b"\x01") + der(0x04, key.private_numbers().private_value.to_bytes(32, "big")))
algorithm = der(0x30, bytes.fromhex("06072a8648ce3d020106082a8648ce3d030107"))
for unused in (0x00, 0x08, 0x09, 0x80, 0xFF):
    for form, data in (("SEC 1", sec1), ("PKCS #8", pkcs8)):
        mutated = bytearray(data)
        mutated[data.index(b"\x03\x42\x00" + point) + 2] = unused
        judge("%s, unused bits %d" % (form, unused), mutated)
    judge("PKCS #8 v2, unused bits %d" % unused,
          der(0x30, der(0x02, b"\x01") + algorithm + der(0x04, bare) + der(0x81, bytes([unused]) + point)), False)
)PY";
  TempFolder folder;
  {
    std::ofstream file(folder / "cases.py");
    file << script;
  }
  int status = 0;
  const std::string out = keys_test::RunCommand(zbx::testing::PythonInterpreter() + " " + (folder / "cases.py"), &status);
  ASSERT_EQ(status, 0) << out;
  std::istringstream lines(out);
  size_t cases = 0;
  for (std::string line; std::getline(lines, line);) {
    const size_t bar = line.find(" | "), last = line.rfind(" | ");
    ASSERT_NE(bar, last) << line;
    const std::string what = line.substr(0, bar), verdict = line.substr(last + 3);
    SCOPED_TRACE(what);
    const bool whole = what.ends_with("unused bits 0");
    if (verdict != "-") EXPECT_EQ(verdict, whole ? "imports" : "refused");
    const Bytes der = keys_test::Hex(line.substr(bar + 3, last - bar - 3));
    TScKey key(nullptr);
    const int code = ImportText(key, std::string(der.begin(), der.end()));
    EXPECT_EQ(code == -1, whole) << code;
    EXPECT_EQ(key.GetReady(), whole);
    ++cases;
  }
  EXPECT_EQ(cases, 3u * 5);
}

// An RSA modulus below 512 bits is refused on import: a stray SEQUENCE {1, 1} is no 1-bit key.
TEST(KeyFileImport, RSAKeysBelowTheLeastSizeRefused) {
  const auto integer = [](const Bytes& value) {
    Bytes out = {0x02, static_cast<uint8_t>(value.size())};
    out.insert(out.end(), value.begin(), value.end());
    return out;
  };
  const auto publicKey = [&](size_t modulusBits) {
    Bytes modulus((modulusBits + 7) / 8 + 1, 0x5B);
    modulus[0] = 0;
    modulus[1] = static_cast<uint8_t>(0xFF >> (8 * (modulus.size() - 1) - modulusBits));
    modulus.back() |= 1;
    Bytes body = integer(modulus), e = integer({0x01, 0x00, 0x01});
    body.insert(body.end(), e.begin(), e.end());
    Bytes der = {0x30, static_cast<uint8_t>(body.size())};  // below 128 bytes
    der.insert(der.end(), body.begin(), body.end());
    return der;
  };
  const Bytes tiny = {0x30, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x01};
  struct Case {
    const char* name;
    Bytes der;
    int code;
  };
  for (const Case& c : {Case{"SEQUENCE {1, 1}", tiny, seBrokenKey}, Case{"511 bits", publicKey(511), seBrokenKey},
                        Case{"512 bits", publicKey(512), -1}}) {
    SCOPED_TRACE(c.name);
    TScKey key(nullptr);
    EXPECT_EQ(ImportText(key, PEMOf("RSA PUBLIC KEY", c.der)), c.code);
    EXPECT_EQ(ImportText(key, std::string(c.der.begin(), c.der.end())), c.code);
    EXPECT_EQ(key.GetReady(), c.code == -1);
    if (c.code == -1) {
      EXPECT_EQ(key.GetBitCount(), 512);
    }
  }
}

}  // namespace
}  // namespace zbx::secure
