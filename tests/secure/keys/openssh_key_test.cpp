// OpenSSH keys: public-key blobs, one-line public keys and "openssh-key-v1" containers, against
// ssh-keygen, cryptography and paramiko in both directions.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "secure/base/ec_cryptography_x25519.h"
#include "secure/base/exceptions.h"
#include "secure/keys/ssh_data.h"
#include "secure/keys/ssh_key_parts.h"
#include "ssh_keys_test_support.h"

namespace zbx::secure {
namespace {

using keys_test::CodeOf;
using keys_test::RunCommand;
using namespace ssh_test;

// args go to ssh-keygen verbatim; name is the algorithm name the one-line public key written from
// the imported key must start with.
struct KeygenCase {
  const char* args;
  const char* name;
};
// Six kinds: RSA, ECDSA on the three NIST curves, Ed25519 and DSA; KeygenKeysImport runs every one
// of them through import, blob, fingerprint and comment checks.
const KeygenCase kKeygenCases[] = {
    {"-t rsa -b 2048", "ssh-rsa"},           {"-t ecdsa -b 256", "ecdsa-sha2-nistp256"},
    {"-t ecdsa -b 384", "ecdsa-sha2-nistp384"}, {"-t ecdsa -b 521", "ecdsa-sha2-nistp521"},
    {"-t ed25519", "ssh-ed25519"},           {"-t dsa", "ssh-dss"},
};

// Makes a key with ssh-keygen; answers the private file's path.
std::string Keygen(const ScratchFolder& dir, const std::string& file, const std::string& args,
                   const std::string& password = "") {
  // The comment is fixed at "test-comment" because later checks read it back; an empty password is
  // still passed quoted so -N gets an empty argument, and 2>&1 puts ssh-keygen's errors into the
  // failure message.
  int status = 0;
  const std::string out = RunCommand("ssh-keygen -q " + args + " -C test-comment -N " + Quote(password) + " -f " +
                                         Quote(dir / file) + " 2>&1",
                                     &status);
  // A failure is only recorded, not fatal: the path is still returned, and the caller fails later
  // when the file is read.
  EXPECT_EQ(status, 0) << out;
  return dir / file;
}

// ArmourBody strips the PEM-style armour so the import gets the raw container bytes; errors from
// the import propagate to the calling test.
void ImportContainer(TScKey& key, const std::string& path, const std::string& password = "") {
  auto body = ArmourBody(ReadText(path));
  key.ImportOpenSSHPrivateKey(body, password);
}

// One folder serves all kinds, so both files of each key are removed at the end of its iteration
// before the next one reuses the name "k".
TEST(OpenSSHKeyTest, KeygenKeysImport) {
  ScratchFolder dir;
  for (const auto& c : kKeygenCases) {
    const std::string path = Keygen(dir, "k", c.args);
    TScKey key(nullptr);
    auto body = ArmourBody(ReadText(path));
    key.ImportOpenSSHPrivateKey(body, "");
    ASSERT_TRUE(key.GetReady()) << c.args;
    EXPECT_TRUE(key.GetIsPrivate()) << c.args;
    // The blob equals the one ssh-keygen derives from the private file.
    TBytes blob;
    // The blob is compared with the one in the line ssh-keygen -y prints, which ssh-keygen derives
    // from the private file rather than copying the .pub file.
    key.EncodeSSHPublicKey(blob);
    EXPECT_EQ(blob, PublicLineBlob(RunCommand("ssh-keygen -y -f " + Quote(path)))) << c.args;
    // Both number lists pass through SortedPrimes before comparison, so the reference and our key
    // are compared after the same normalisation.
    EXPECT_EQ(SortedPrimes(NumbersOf(key)), SortedPrimes(ReferenceNumbers(path, ""))) << c.args;
    // A one-line key written here keeps the fingerprint and comment ssh-keygen shows.
    std::ostringstream line;
    // rfind with position 0 is a starts-with test: the written line must begin with the algorithm
    // name and one space.
    TScKey::WriteOpenSSHPublicKeyLine(line, blob, "test-comment");
    EXPECT_EQ(line.str().rfind(std::string(c.name) + " ", 0), 0u) << line.str();
    WriteText(dir / "written.pub", line.str());
    // ssh-keygen -l prints bit count, fingerprint, comment and type, so equal outputs for our line
    // and ssh-keygen's .pub file check all of them at once.
    EXPECT_EQ(RunCommand("ssh-keygen -l -f " + Quote(dir / "written.pub")),
              RunCommand("ssh-keygen -l -f " + Quote(path + ".pub")))
        << c.args;
    // And ssh-keygen's own line reads back to the same key.
    TBytes lineBlob;
    std::string comment;
    const std::string theirs = ReadText(path + ".pub");
    // Only the first line of the .pub file is parsed, without its newline, so the comment comes
    // out without a line end.
    TScKey::ParseOpenSSHPublicKeyLine(theirs.substr(0, theirs.find('\n')), lineBlob, comment);
    EXPECT_EQ(comment, "test-comment");
    TScKey pub(nullptr);
    pub.ImportSSHPublicKey(lineBlob);
    EXPECT_FALSE(pub.GetIsPrivate());
    // A public-only key must compare equal to the private key it was derived from.
    EXPECT_TRUE(pub.IsEqual(&key)) << c.args;
    // Removing both files keeps ssh-keygen from finding an existing file at the same path on the
    // next iteration.
    std::filesystem::remove(path);
    std::filesystem::remove(path + ".pub");
  }
}

// ssh-keygen -e writes the RFC 4716 armour; ArmourBody also reads that form, and the key it
// imports must write the same blob as ssh-keygen's one-line key.
TEST(OpenSSHKeyTest, Rfc4716PublicKeyImports) {
  ScratchFolder dir;
  const std::string path = Keygen(dir, "k", "-t ecdsa -b 384");
  const std::string armour = RunCommand("ssh-keygen -e -m RFC4716 -f " + Quote(path + ".pub"));
  ASSERT_NE(armour.find("---- BEGIN SSH2 PUBLIC KEY ----"), std::string::npos);
  TScKey key(nullptr);
  key.ImportSSHPublicKey(ArmourBody(armour));
  TBytes blob;
  key.EncodeSSHPublicKey(blob);
  EXPECT_EQ(blob, PublicLineBlob(ReadText(path + ".pub")));
}

TEST(OpenSSHKeyTest, BlobCases) {
  TScKey ed(nullptr);
  ed.GenerateEC(x25519, nullptr);
  // An Ed25519 key as GenerateEC gives it is in X25519 mode; make it an Ed25519 one.
  TSSHKeyParts parts;
  // The 32-byte point is re-encoded from the X25519-mode key and decoded on the Ed25519 curve
  // object, so ApplySSHKeyParts yields an Ed25519 key built from the same bytes.
  parts.Algorithm = pkEC;
  parts.EC.ECCryptography = CreateEd25519Curve();
  TBytes point = ed.ECData().ECCryptography->EncodePoint(*ed.ECData().PublicPoint);
  parts.EC.PublicPoint = parts.EC.ECCryptography->DecodePoint(point, 0, 32);
  ApplySSHKeyParts(ed, parts);
  TBytes edBlob;
  ed.EncodeSSHPublicKey(edBlob);
  // 51 = 4-byte length + 11-byte type name + 4-byte length + 32-byte point, and the next check
  // covers the first 4 + 11 + 4 = 19 bytes.
  ASSERT_EQ(edBlob.size(), 51u);
  EXPECT_EQ(keys_test::ToHex(TBytes(edBlob.begin(), edBlob.begin() + 19)),
            "00 00 00 0B 73 73 68 2D 65 64 32 35 35 31 39 00 00 00 20");

  // The two RSA blobs differ only in their type name; importing the first must write back the
  // second, so this name is accepted on import and the key is always written as "ssh-rsa".
  TSSHDataStream rsa512;
  rsa512.WriteAString("rsa-sha2-512");
  rsa512.WriteMPIntBytes(std::vector<uint8_t>{0x01, 0x00, 0x01});
  rsa512.WriteMPIntBytes(std::vector<uint8_t>(64, 0xC5));
  TSSHDataStream ssh_rsa;
  ssh_rsa.WriteAString("ssh-rsa");
  ssh_rsa.WriteMPIntBytes(std::vector<uint8_t>{0x01, 0x00, 0x01});
  ssh_rsa.WriteMPIntBytes(std::vector<uint8_t>(64, 0xC5));

  // One trailing byte after a valid blob fails with seBrokenKey, while one missing byte fails with
  // seUnexpectedEOP, so trailing data and truncation give different codes.
  TBytes extra = edBlob;
  extra.push_back(0);
  // Built from one-line text so the blob comes from base64 the way a key file gives it; the case
  // names say which kind of refusal each one must give.
  TBytes badCurve = PublicLineBlob("x AAAAE2VjZHNhLXNoYTItbmlzdHA5OTkAAAAIbmlzdHA5OTkAAAAA");
  TBytes unknown = PublicLineBlob("x AAAAB3NzaC1mb28=");
  TBytes cut(edBlob.begin(), edBlob.end() - 1);

  struct Case {
    const char* name;
    TBytes blob;
    int code;          // -1: imports
    TBytes writtenAs;  // the blob written back when it imports
  } cases[] = {
      {"ed25519", edBlob, -1, edBlob},
      {"one extra byte", extra, seBrokenKey, {}},
      {"one byte short", cut, seUnexpectedEOP, {}},
      {"rsa-sha2-512", rsa512.GetBytes(), -1, ssh_rsa.GetBytes()},
      {"unknown curve", badCurve, seUnknownEllipticCurveId, {}},
      {"unknown algorithm", unknown, seInvalidPublicKeyAlgorithm, {}},
  };
  // Each case starts with a fresh key; only cases that import are written back and compared with
  // writtenAs.
  for (auto& c : cases) {
    TScKey key(nullptr);
    EXPECT_EQ(CodeOf([&] { key.ImportSSHPublicKey(c.blob); }), c.code) << c.name;
    if (c.code != -1) continue;
    TBytes back;
    key.EncodeSSHPublicKey(back);
    EXPECT_EQ(back, c.writtenAs) << c.name;
  }
}

// One-line keys whose blob contradicts itself (ssh_blob_mutations.py: ECDSA blobs typed as another
// curve or naming another in their curve field, points at infinity, off the curve, cut short or
// compressed, negative RSA and DSA values, Ed25519 points of the wrong length) read as key files,
// with ssh-keygen's and cryptography's verdicts beside ours: what the peers refuse is refused
// (none of it becomes a key), what they read reads as the key written, whose blob it writes back.
TEST(OpenSSHKeyTest, ContradictoryBlobsAsThePeersJudgeThem) {
  // The script writes the mutated key files into the folder and prints one JSON row per file, with
  // each peer's verdict and whether the file was changed.
  ScratchFolder dir;
  int status = 0;
  const std::string out = RunCommand(zbx::testing::PythonInterpreter() + " " ZBX_TEST_DIR
                                     "/reference/ssh_blob_mutations.py " + Quote(dir / ""),
                                     &status);
  ASSERT_EQ(status, 0) << out;
  // written[kind] must be filled from the unchanged file before that kind's accepted mutations are
  // compared; otherwise operator[] gives an empty blob and the comparison fails.
  std::map<std::string, TBytes> written;  // by key kind: the blob as written
  size_t refused = 0, read = 0;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const nlohmann::json row = nlohmann::json::parse(line);
    const std::string file = row["file"], what = row["what"];
    SCOPED_TRACE(file + " (" + what + ")");
    const bool keygenRefuses = row["keygen_refuses"], cryptographyRefuses = row["cryptography_refuses"];
    // The test relies on both peers agreeing, so a disagreement stops it before our verdict is
    // judged.
    ASSERT_EQ(keygenRefuses, cryptographyRefuses) << "ssh-keygen and cryptography disagree";
    const std::string text = ReadText(dir / file);
    TScKey key(nullptr);
    std::istringstream stream(text);
    std::string comment;
    // ImportFrom reads the text as a key file from the stream; the kind is the file name up to its
    // first '-'.
    const int code = CodeOf([&] { key.ImportFrom(stream, "", comment); });
    const std::string kind = file.substr(0, file.find('-'));
    if (!row["changed"].get<bool>()) written[kind] = PublicLineBlob(text);
    // Refused files must both raise an error and leave the key not ready, so a failed import never
    // yields a half-built key.
    if (keygenRefuses) {
      EXPECT_NE(code, -1);
      EXPECT_FALSE(key.GetReady());
      ++refused;
      continue;
    }
    ASSERT_EQ(code, -1);
    TBytes blob;
    key.EncodeSSHPublicKey(blob);
    EXPECT_EQ(blob, written[kind]);  // a leading 00 too many reads as the same value
    ++read;
  }
  // The totals follow the script's mutations; adding or dropping one there changes these counts.
  EXPECT_EQ(read, 6u + 2 + 4);  // the keys as written, the values with a leading 00
  EXPECT_EQ(refused, 3u * 11 + 2 + 4 + 2);
}

// The comment is everything after the single space that follows the base64, inner and trailing
// spaces kept; a line ending in one space gives an empty comment, and starting from "stale" shows
// the parser overwrites the comment even when the line has none.
TEST(OpenSSHKeyTest, OneLineForms) {
  const std::string b64 = "AAAAC3NzaC1lZDI1NTE5AAAAIBPdNuHhcpFVGxf8xE3tGlBZhl3F2ywY6oH1SHgbNMs1";
  struct Case {
    std::string line, comment;
  } cases[] = {
      {"ssh-ed25519 " + b64, ""},
      {"ssh-ed25519 " + b64 + " ", ""},
      {"ssh-ed25519 " + b64 + " two  words ", "two  words "},
  };
  for (const auto& c : cases) {
    TBytes blob;
    std::string comment = "stale";
    TScKey::ParseOpenSSHPublicKeyLine(c.line, blob, comment);
    EXPECT_EQ(comment, c.comment) << c.line;
    EXPECT_EQ(blob, B64(b64)) << c.line;
    std::ostringstream out;
    // The writer always emits type, space, base64, space and the comment, so an empty comment
    // still leaves a trailing space before the newline.
    TScKey::WriteOpenSSHPublicKeyLine(out, blob, comment);
    EXPECT_EQ(out.str(), "ssh-ed25519 " + b64 + " " + c.comment + "\n");
  }
}

// An X25519-mode key has no SSH form; every writer refuses it.
TEST(OpenSSHKeyTest, X25519ModeRefusedByWriters) {
  // out stays empty after all three refusals, so each writer refuses before it writes anything.
  TScKey key(nullptr);
  key.GenerateEC(x25519, nullptr);
  TBytes out;
  EXPECT_EQ(CodeOf([&] { key.EncodeSSHPublicKey(out); }), seNotCompatibleFormatWithECKey);
  EXPECT_EQ(CodeOf([&] { key.EncodeOpenSSHPrivateKey(out, "", saAES256_ctr); }), seNotCompatibleFormatWithECKey);
  EXPECT_EQ(CodeOf([&] { key.EncodeOpenSSHPrivateKey(out, "pw", saAES256_ctr); }), seNotCompatibleFormatWithECKey);
  EXPECT_TRUE(out.empty());
}

// Containers edited after ssh-keygen wrote them.
TEST(OpenSSHKeyTest, TamperedContainers) {
  ScratchFolder dir;
  const auto a = ArmourBody(ReadText(Keygen(dir, "a", "-t ed25519")));
  const auto b = ArmourBody(ReadText(Keygen(dir, "b", "-t ed25519")));
  // Layout of an unencrypted Ed25519 container: magic 15, "none" 8, "none" 8, "" 4, 1 4, blob 4+51,
  // section length 4, check values 8, type 15, public 36, private 4+64.
  const size_t blobAt = 15 + 8 + 8 + 4 + 4 + 4, sectionAt = blobAt + 51 + 4;
  // From the layout above, blobAt = 43 and sectionAt = 43 + 51 + 4 = 98, which is the first check
  // value; privateAt = 98 + 8 + 15 + 36 + 4 = 161, the start of the 64-byte private string.
  const size_t privateAt = sectionAt + 8 + 15 + 36 + 4;

  TBytes otherBlob = a;
  // The outer public blob is replaced by key b's while the private section still holds key a, so
  // the two halves disagree.
  std::copy(b.begin() + blobAt, b.begin() + blobAt + 51, otherBlob.begin() + blobAt);
  TBytes secondHalf = a;
  // Offset 40 in the 64-byte private string lies in its second 32 bytes, the copy of the public
  // point, which must agree with the rest of the key.
  secondHalf[privateAt + 40] ^= 1;
  TBytes checks = a;
  // Flipping the first check value makes the two check values differ, which is the same symptom a
  // wrong password gives.
  checks[sectionAt] ^= 1;
  TBytes magic = a;
  magic[3] = 'x';
  TBytes upperMagic = a;
  // Capitalising the first seven magic bytes still imports, while changing byte 3 to another
  // letter does not.
  for (int i = 0; i < 7; ++i) upperMagic[static_cast<size_t>(i)] = static_cast<uint8_t>(std::toupper(upperMagic[i]));
  TBytes twoKeys = a;
  // blobAt - 5 = 38 is the low byte of the key count at 35..38, so the container claims two keys.
  twoKeys[blobAt - 5] = 2;
  TBytes kdf = a;
  // 15 + 8 + 4 = 27 skips the magic, the cipher string and the KDF string's length prefix, so the
  // four KDF name bytes become "nope".
  std::copy_n("nope", 4, kdf.begin() + 15 + 8 + 4);
  // The cut ends at offset 161, just before the private string, inside the private section.
  TBytes cut(a.begin(), a.begin() + static_cast<long>(privateAt));

  // A DSA container whose Y is changed in both blobs: they agree, but Y is not G^X mod P.
  const auto dsaBytes = ArmourBody(ReadText(Keygen(dir, "d", "-t dsa")));
  TBytes dsaY = dsaBytes;
  {
    // The reader skips the magic, the cipher, KDF and KDF-options strings and the key count, then
    // reads the public blob; inside it the type and P, Q and G come first, so the fourth string
    // read is Y.
    TSSHDataReader outer(dsaBytes);
    outer.ReadBytes(15);
    for (int i = 0; i < 3; ++i) outer.ReadString();
    outer.ReadInt32();
    const TBytes blob = outer.ReadString();
    TSSHDataReader fields(blob);
    fields.ReadString();
    for (int i = 0; i < 3; ++i) fields.ReadString();
    const TBytes y = fields.ReadString();
    for (auto at = std::search(dsaY.begin(), dsaY.end(), y.begin(), y.end()); at != dsaY.end();
         at = std::search(at + 1, dsaY.end(), y.begin(), y.end()))
      at[static_cast<long>(y.size()) - 1] ^= 1;
  }
  // A P-256 container whose private section says it holds a P-384 key (the type names are of one
  // length; the section's is the second): ssh-keygen and cryptography refuse it.
  const auto p256 = ArmourBody(ReadText(Keygen(dir, "p", "-t ecdsa -b 256")));
  TBytes otherCurveType = p256;
  {
    const std::string_view type = "ecdsa-sha2-nistp256";
    auto at = std::search(otherCurveType.begin(), otherCurveType.end(), type.begin(), type.end());
    ASSERT_NE(at, otherCurveType.end());
    at = std::search(at + 1, otherCurveType.end(), type.begin(), type.end());
    ASSERT_NE(at, otherCurveType.end());
    // The type name occurs first in the outer blob and second in the private section; writing
    // "384" over the last three characters of the second keeps every length unchanged.
    std::copy_n("384", 3, at + static_cast<long>(type.size()) - 3);
  }
  struct Case {
    const char* name;
    TBytes data;
    int code;
  } cases[] = {
      {"as written", a, -1},
      {"P-256 as written", p256, -1},
      {"private section typed for another curve", otherCurveType, seWrongDataFormat},
      {"magic in capitals", upperMagic, -1},
      {"outer blob of another key", otherBlob, seWrongDataFormat},
      {"private string's public half", secondHalf, seWrongDataFormat},
      {"check values differ", checks, seWrongDataFormat},
      {"magic", magic, seWrongDataFormat},
      {"two keys", twoKeys, seWrongDataFormat},
      {"unknown KDF", kdf, seUnsupportedKeyEncryption},
      {"cut short", cut, seUnexpectedEOP},
      {"DSA key", dsaBytes, -1},
      {"DSA key whose Y is not G^X", dsaY, seWrongDataFormat},
  };
  for (auto& c : cases) {
    TScKey key(nullptr);
    // None of these containers is encrypted, so the password passed is not used to open them.
    EXPECT_EQ(CodeOf([&] { key.ImportOpenSSHPrivateKey(c.data, "ignored"); }), c.code) << c.name;
    // GetReady must be true exactly when the import succeeded.
    EXPECT_EQ(key.GetReady(), c.code == -1) << c.name;
  }
}

TEST(OpenSSHKeyTest, WrittenContainerOpensElsewhere) {
  ScratchFolder dir;
  TScKey key(nullptr);
  ImportContainer(key, Keygen(dir, "e", "-t ed25519"));
  TBytes data;
  key.EncodeOpenSSHPrivateKey(data, "", saAES256_ctr);
  // No password: no cipher, no KDF; the section is padded 1, 2, ... to a multiple of 16 and
  // carries the fixed comment.
  TSSHDataReader reader(data);
  reader.ReadBytes(15);
  EXPECT_EQ(AsText(reader.ReadString()), "none");
  EXPECT_EQ(AsText(reader.ReadString()), "none");
  EXPECT_TRUE(reader.ReadString().empty());
  EXPECT_EQ(reader.ReadInt32(), 1);
  reader.ReadString();
  const TBytes section = reader.ReadString();
  EXPECT_EQ(reader.GetRest(), 0);
  // The section must be a multiple of 16; 140 bytes of content need 4 padding bytes.
  ASSERT_EQ(section.size() % 16, 0u);
  // 140 bytes before padding: 4 padding bytes.
  ASSERT_EQ(section.size(), 144u);
  // The last 13 bytes are the 9-byte comment followed by the 4 padding bytes, so subspan(size -
  // 13, 9) is exactly the comment text.
  EXPECT_EQ(AsText(std::span(section).subspan(section.size() - 13, 9)), "eddsa-key");
  EXPECT_EQ(keys_test::ToHex(TBytes(section.end() - 4, section.end())), "01 02 03 04");

  const std::string path = dir / "written";
  WriteText(path, Armour("OPENSSH PRIVATE KEY", data, 70));
  TBytes blob;
  key.EncodeSSHPublicKey(blob);
  // ssh-keygen deriving the same public blob from the written file shows the container can be
  // opened outside this code.
  EXPECT_EQ(PublicLineBlob(RunCommand("ssh-keygen -y -f " + Quote(path) + " 2>&1")), blob);
  int status = 0;
  const std::string paramiko = RunCommand(zbx::testing::PythonInterpreter() + " " ZBX_TEST_DIR
                                          "/reference/ssh_reference.py paramiko " + Quote(path) + " - 2>&1",
                                          &status);
  EXPECT_EQ(status, 0) << paramiko;
  EXPECT_EQ(B64(paramiko.substr(0, paramiko.find('\n'))), blob);
  EXPECT_EQ(NumbersOf(key), ReferenceNumbers(path, ""));
  TScKey back(nullptr);
  // Reading our own container back must give a key equal to the one that wrote it.
  back.ImportOpenSSHPrivateKey(data, "");
  EXPECT_TRUE(back.IsEqual(&key));
}

// The sk- files hold security-key types, which import refuses with seWrongDataFormat; every other
// file must also match its .pub blob and the reference numbers.
TEST(OpenSSHKeyTest, CryptographyVectorsWithoutPassword) {
  const std::string folder = keys_test::CryptographyVectors() + "/asymmetric/OpenSSH/";
  struct Case {
    const char* file;
    int code;
  } cases[] = {
      {"rsa-nopsw.key", -1},
      {"ecdsa-nopsw.key", -1},
      {"ed25519-nopsw.key", -1},
      {"dsa-nopsw.key", -1},
      {"sk-ecdsa-nopsw.key", seWrongDataFormat},
      {"sk-ed25519-nopsw.key", seWrongDataFormat},
  };
  for (const auto& c : cases) {
    TScKey key(nullptr);
    auto body = ArmourBody(ReadText(folder + c.file));
    ASSERT_FALSE(body.empty()) << c.file;
    EXPECT_EQ(CodeOf([&] { key.ImportOpenSSHPrivateKey(body, ""); }), c.code) << c.file;
    if (c.code != -1) continue;
    TBytes blob;
    key.EncodeSSHPublicKey(blob);
    const std::string pub = folder + std::string(c.file) + ".pub";
    EXPECT_EQ(blob, PublicLineBlob(ReadText(pub))) << c.file;
    EXPECT_EQ(SortedPrimes(NumbersOf(key)), SortedPrimes(ReferenceNumbers(folder + c.file, ""))) << c.file;
  }
}

}  // namespace
}  // namespace zbx::secure

namespace zbx::secure {
namespace {

using keys_test::CodeOf;
using keys_test::RunCommand;
using namespace ssh_test;

// Encrypted containers written by ssh-keygen: the cipher's own key and IV lengths, the GCM tag,
// the password errors and the rounds limit.
TEST(OpenSSHKeyTest, EncryptedKeygenContainers) {
  // Every container is written with "pw one"; the case's password is the one import tries, so "pw
  // two" and "" exercise the password errors.
  ScratchFolder dir;
  struct Case {
    const char* args;
    const char* password;
    int code;
    bool cryptographyReads;  // cryptography knows the cipher
  } cases[] = {
      {"-t ed25519", "pw one", -1, true},
      {"-t rsa -b 2048", "pw one", -1, true},
      {"-t ecdsa -b 256 -Z aes128-ctr", "pw one", -1, false},
      {"-t ed25519 -Z aes256-cbc", "pw one", -1, true},
      {"-t ed25519 -Z 3des-cbc", "pw one", -1, false},
      {"-t ecdsa -b 384 -Z aes256-gcm@openssh.com", "pw one", -1, true},
      {"-t ed25519 -Z aes128-gcm@openssh.com", "pw one", -1, false},
      {"-t dsa", "pw one", -1, true},
      {"-t dsa -Z aes256-gcm@openssh.com", "pw one", -1, true},
      {"-t dsa -Z aes128-cbc", "pw two", seWrongDataFormat, false},
      {"-t ed25519", "pw two", seWrongDataFormat, false},
      {"-t ed25519 -Z aes256-gcm@openssh.com", "pw two", seWrongDataFormat, false},
      {"-t ed25519", "", sePasswordNotSpecified, false},
      {"-t ed25519 -Z chacha20-poly1305@openssh.com", "pw one", seUnsupportedKeyEncryption, false},
  };
  for (const auto& c : cases) {
    const std::string path = Keygen(dir, "k", c.args, "pw one");
    TScKey key(nullptr);
    auto body = ArmourBody(ReadText(path));
    EXPECT_EQ(CodeOf([&] { key.ImportOpenSSHPrivateKey(body, c.password); }), c.code) << c.args << " " << c.password;
    if (c.code == -1) {
      TBytes blob;
      key.EncodeSSHPublicKey(blob);
      // The reference blob always comes from ssh-keygen with the real password, whatever password
      // the case tried.
      EXPECT_EQ(blob, PublicLineBlob(RunCommand("ssh-keygen -y -P 'pw one' -f " + Quote(path)))) << c.args;
      // cryptographyReads only decides whether the private numbers are compared; the blob check
      // runs for every case that imports.
      if (c.cryptographyReads) {
        EXPECT_EQ(SortedPrimes(NumbersOf(key)), SortedPrimes(ReferenceNumbers(path, c.password))) << c.args;
      }
    }
    std::filesystem::remove(path);
    std::filesystem::remove(path + ".pub");
  }
}

TEST(OpenSSHKeyTest, GcmTagAndRoundsLimit) {
  ScratchFolder dir;
  auto gcm = ArmourBody(ReadText(Keygen(dir, "g", "-t ed25519 -Z aes256-gcm@openssh.com", "pw")));
  TScKey key(nullptr);
  TBytes intact = gcm;
  EXPECT_EQ(CodeOf([&] { key.ImportOpenSSHPrivateKey(intact, "pw"); }), -1);
  // The tag is the container's last 16 bytes.
  TBytes changed = gcm;
  // size - 5 lies in the last 16 bytes, inside the tag, so only tag verification can catch this
  // change.
  changed[changed.size() - 5] ^= 0x40;
  EXPECT_EQ(CodeOf([&] { key.ImportOpenSSHPrivateKey(changed, "pw"); }), seWrongDataFormat);
  // Dropping the whole tag leaves the data short, which is reported as end of data rather than as
  // a bad tag.
  TBytes noTag(gcm.begin(), gcm.end() - 16);
  EXPECT_EQ(CodeOf([&] { key.ImportOpenSSHPrivateKey(noTag, "pw"); }), seUnexpectedEOP);

  // 16 rounds pass the default limit and not one of 15; 5000 rounds (as "-a 5000" writes, put
  // into the header here: ssh-keygen would take long to derive them) are refused.
  auto ctr = ArmourBody(ReadText(Keygen(dir, "c", "-t ed25519", "pw")));
  // magic 15, "aes256-ctr" 14, "bcrypt" 10, options length 4, salt 4+16, then the rounds.
  const size_t roundsAt = 15 + 14 + 10 + 4 + 20;
  // With the offset 15 + 14 + 10 + 4 + 20 = 63, ssh-keygen's default rounds read 00 00 00 10, i.e.
  // 16.
  ASSERT_EQ(keys_test::ToHex(TBytes(ctr.begin() + roundsAt, ctr.begin() + roundsAt + 4)), "00 00 00 10");
  TBytes many = ctr;
  // Bytes 13 88 make the count 0x1388 = 5000, well above the default limit.
  many[roundsAt + 2] = 0x13;
  many[roundsAt + 3] = 0x88;
  EXPECT_EQ(CodeOf([&] { key.ImportOpenSSHPrivateKey(many, "pw"); }), seWrongDataFormat);
  // The limit is process-wide; it is saved and restored here, and since EXPECT_EQ does not abort,
  // the restore still runs when the check fails.
  const uint32_t saved = KeyFileLimits().MaxBcryptRounds;
  KeyFileLimits().MaxBcryptRounds = 15;
  TBytes copy = ctr;
  EXPECT_EQ(CodeOf([&] { key.ImportOpenSSHPrivateKey(copy, "pw"); }), seWrongDataFormat);
  KeyFileLimits().MaxBcryptRounds = saved;
  // The same 16-round container imports again once the limit is restored, so only the limit made
  // the import fail.
  copy = ctr;
  EXPECT_EQ(CodeOf([&] { key.ImportOpenSSHPrivateKey(copy, "pw"); }), -1);
}

// DSA keys of 2048 bits, which ssh-keygen does not make: puttygen writes the container, ssh-keygen
// derives the public key from it.
TEST(OpenSSHKeyTest, PuttygenDSA2048) {
  ScratchFolder dir;
  WriteText(dir / "pass", "pw one\n");
  for (const char* password : {"", "pw one"}) {
    const std::string path = dir / "d";
    // The previous iteration's file is removed so puttygen writes a fresh one at the same path.
    std::filesystem::remove(path);
    int status = 0;
    const std::string out =
        RunCommand("puttygen -q -t dsa -b 2048 -O private-openssh-new --new-passphrase " +
                       Quote(*password ? dir / "pass" : std::string("/dev/null")) + " -o " + Quote(path) + " 2>&1",
                   &status);
    ASSERT_EQ(status, 0) << out;
    TScKey key(nullptr);
    auto body = ArmourBody(ReadText(path));
    ASSERT_EQ(CodeOf([&] { key.ImportOpenSSHPrivateKey(body, password); }), -1) << password;
    // ssh-keygen cannot make a 2048-bit DSA key, so this checks the bit count read from puttygen's
    // container.
    EXPECT_EQ(key.GetBitCount(), 2048);
    TBytes blob;
    key.EncodeSSHPublicKey(blob);
    EXPECT_EQ(blob, PublicLineBlob(RunCommand("ssh-keygen -y -P " + Quote(password) + " -f " + Quote(path))));
  }
}

TEST(OpenSSHKeyTest, CryptographyVectorsWithPassword) {
  const std::string folder = keys_test::CryptographyVectors() + "/asymmetric/OpenSSH/";
  struct Case {
    const char* file;
    int code;
  } cases[] = {
      {"rsa-psw.key", -1},
      {"ecdsa-psw.key", -1},
      {"ed25519-psw.key", -1},
      {"ed25519-aesgcm-psw.key", -1},
      {"dsa-psw.key", -1},
      {"sk-ecdsa-psw.key", seWrongDataFormat},
      {"sk-ed25519-psw.key", seWrongDataFormat},
  };
  for (const auto& c : cases) {
    TScKey key(nullptr);
    auto body = ArmourBody(ReadText(folder + c.file));
    // All encrypted files of this vector set use the password "password"; the sk- files are
    // refused as in the unencrypted set.
    EXPECT_EQ(CodeOf([&] { key.ImportOpenSSHPrivateKey(body, "password"); }), c.code) << c.file;
    if (c.code != -1) continue;
    TBytes blob;
    key.EncodeSSHPublicKey(blob);
    EXPECT_EQ(blob, PublicLineBlob(ReadText(folder + std::string(c.file) + ".pub"))) << c.file;
    EXPECT_EQ(SortedPrimes(NumbersOf(key)), SortedPrimes(ReferenceNumbers(folder + c.file, "password"))) << c.file;
  }
}

// Written with a password: ssh-keygen and paramiko open it; the container names the cipher and
// bcrypt with a 16-byte salt and 16 rounds.
TEST(OpenSSHKeyTest, EncryptedContainerWritten) {
  ScratchFolder dir;
  TScKey key(nullptr);
  auto source = ArmourBody(ReadText(Keygen(dir, "e", "-t ed25519")));
  key.ImportOpenSSHPrivateKey(source, "");
  TBytes blob;
  key.EncodeSSHPublicKey(blob);
  struct Case {
    TScSymmetricAlgorithm cipher;
    const char* name;
  } cases[] = {{saAES256_ctr, "aes256-ctr"},
               {saAES128_ctr, "aes128-ctr"},
               {saAES256_cbc, "aes256-cbc"},
               {saTripleDES_cbc, "3des-cbc"},
               {saAES256_gcm, "aes256-gcm@openssh.com"}};
  for (const auto& c : cases) {
    TBytes data;
    key.EncodeOpenSSHPrivateKey(data, "sekrit", c.cipher);
    TSSHDataReader reader(data);
    reader.ReadBytes(15);
    EXPECT_EQ(AsText(reader.ReadString()), c.name);
    EXPECT_EQ(AsText(reader.ReadString()), "bcrypt");
    // The KDF options string must hold exactly a 16-byte salt and a 16-round count, with nothing
    // left after them.
    const auto options = reader.ReadString();
    TSSHDataReader kdf(options);
    EXPECT_EQ(kdf.ReadString().size(), 16u);
    EXPECT_EQ(kdf.ReadInt32(), 16);
    EXPECT_EQ(kdf.GetRest(), 0);

    const std::string path = dir / "written";
    WriteText(path, Armour("OPENSSH PRIVATE KEY", data, 70));
    EXPECT_EQ(PublicLineBlob(RunCommand("ssh-keygen -y -P sekrit -f " + Quote(path) + " 2>&1")), blob) << c.name;
    // paramiko is only run for AES-256-CTR; every cipher gets the ssh-keygen check and the
    // read-back.
    if (c.cipher == saAES256_ctr) {
      int status = 0;
      const std::string paramiko = RunCommand(zbx::testing::PythonInterpreter() + " " ZBX_TEST_DIR
                                              "/reference/ssh_reference.py paramiko " + Quote(path) + " sekrit 2>&1",
                                              &status);
      EXPECT_EQ(status, 0) << paramiko;
      EXPECT_EQ(B64(paramiko.substr(0, paramiko.find('\n'))), blob);
    }
    TScKey back(nullptr);
    EXPECT_EQ(CodeOf([&] { back.ImportOpenSSHPrivateKey(data, "sekrit"); }), -1) << c.name;
    EXPECT_TRUE(back.IsEqual(&key)) << c.name;
  }
  TBytes data;
  // The ChaCha20-Poly1305 cipher is refused for writing with the same code the import gives for
  // it.
  EXPECT_EQ(CodeOf([&] { key.EncodeOpenSSHPrivateKey(data, "x", saChacha20Poly1305); }), seUnsupportedKeyEncryption);
}

}  // namespace
}  // namespace zbx::secure

namespace zbx::secure {
namespace {

using keys_test::CodeOf;
using namespace ssh_test;

// An unencrypted RSA container rebuilt from ssh-keygen's with its primes swapped or changed.
TEST(OpenSSHKeyTest, RSAPrimesInEitherOrder) {
  ScratchFolder dir;
  const std::string path = dir / "r";
  keys_test::RunCommand("ssh-keygen -q -t rsa -b 2048 -N '' -C c -f " + Quote(path));
  const TBytes container = ArmourBody(ReadText(path));
  TSSHDataReader reader(container);
  // For an unencrypted container the head is magic 15 + "none" 8 + "none" 8 + empty options 4 +
  // key count 4 = 39 bytes.
  const TBytes head = reader.ReadBytes(15 + 8 + 8 + 4 + 4);
  const TBytes blob = reader.ReadString();
  const TBytes section = reader.ReadString();
  TSSHDataReader inner(section);
  const TBytes checks = inner.ReadBytes(8);
  inner.ReadString();  // "ssh-rsa"
  std::vector<TBytes> v;  // n, e, d, iqmp, p, q as mpint bytes
  for (int i = 0; i < 6; ++i) v.push_back(inner.ReadString());

  // build rebuilds the private section with the given P and Q in the last two slots, keeping the
  // check values, n, e, d and iqmp, and the comment "c".
  auto build = [&](const TBytes& p, const TBytes& q) {
    TSSHDataStream s;
    s.WriteBuf(checks);
    s.WriteAString("ssh-rsa");
    for (const TBytes* value : std::initializer_list<const TBytes*>{&v[0], &v[1], &v[2], &v[3], &p, &q})
      s.WriteString(*value);
    s.WriteAString("c");
    // Padding continues 1, 2, 3 until the section is a multiple of 8, the block size used here for
    // the unencrypted section.
    for (uint8_t pad = 1; s.Length() % 8 != 0; ++pad) s.WriteByte(pad);
    TSSHDataStream out;
    out.WriteBuf(head);
    out.WriteString(blob);
    out.WriteString(s.GetBytes());
    return out.GetBytes();
  };
  TBytes changedP = v[4];
  // Flipping the bit of value 2 in P's last byte keeps P odd but it no longer divides N.
  changedP.back() ^= 2;
  TScKey original(nullptr);
  TBytes copy = container;
  original.ImportOpenSSHPrivateKey(copy, "");
  struct Case {
    const char* name;
    TBytes data;
    int code;
  } cases[] = {
      {"as written", build(v[4], v[5]), -1},
      {"primes swapped", build(v[5], v[4]), -1},
      {"P changed, N kept", build(changedP, v[5]), seWrongDataFormat},
  };
  for (auto& c : cases) {
    TScKey key(nullptr);
    EXPECT_EQ(CodeOf([&] { key.ImportOpenSSHPrivateKey(c.data, ""); }), c.code) << c.name;
    if (c.code != -1) continue;
    // U = Q^-1 mod P whichever order the file has.
    EXPECT_TRUE(key.IsEqual(&original)) << c.name;
    EXPECT_TRUE(key.RSAData().P->IsEqual(original.RSAData().P.get())) << c.name;
    const auto& r = key.RSAData();
    const auto two = TBigInteger::CreateFromInt64(2);
    // Because P is prime, Q^(P-2) mod P equals Q^-1 mod P, so this checks U without a modular
    // inverse.
    EXPECT_TRUE(r.Q->ModPow(*r.P->Subtract(*two), *r.P)->IsEqual(r.U.get())) << c.name;
  }
}

}  // namespace
}  // namespace zbx::secure
