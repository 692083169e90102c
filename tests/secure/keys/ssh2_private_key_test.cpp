// SSH2 private keys against puttygen: its ssh.com files read here, and files written here read by
// it, RSA and DSA, with and without a passphrase.
#include <gtest/gtest.h>

#include <sstream>

#include "secure/keys/ssh_data.h"
#include "secure/keys/ssh_key_parts.h"
#include "ssh_keys_test_support.h"

namespace zbx::secure {
namespace {

using keys_test::CodeOf;
using keys_test::RunCommand;
using namespace ssh_test;

// stderr is joined to stdout, so a failure reports puttygen's message together with the arguments.
// A nonzero exit fails the test but does not stop it.
std::string RunPuttygen(const std::string& args) {
  int status = 0;
  const std::string out = RunCommand("puttygen -q " + args + " 2>&1", &status);
  EXPECT_EQ(status, 0) << args << ": " << out;
  return out;
}

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Reuses Armour's base64 lines of width 64, which are the text between its first line and the
// "-----END" line. It then wraps them in SSH2 markers.
std::string SSH2Armour(const TBytes& body) {
  const std::string pem = Armour("X", body, 64);
  const size_t start = pem.find('\n') + 1, end = pem.find("-----END");
  return "---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ----\n" + pem.substr(start, end - start) +
         "---- END SSH2 ENCRYPTED PRIVATE KEY ----\n";
}

class SSH2PrivateKeyTest : public ::testing::Test {
protected:
  // One scratch folder serves the whole suite. It holds the passphrase file that puttygen reads
  // and an RSA and a DSA key, both written with an empty passphrase from /dev/null, so LoadPPK
  // imports them with "".
  static void SetUpTestSuite() {
    folder_ = new ScratchFolder;
    WriteText(*folder_ / "pw", "ssh2 pass\n");
    RunPuttygen("-t rsa -b 2048 -o " + Quote(*folder_ / "rsa.ppk") + " --new-passphrase /dev/null");
    RunPuttygen("-t dsa -b 2048 -o " + Quote(*folder_ / "dsa.ppk") + " --new-passphrase /dev/null");
  }
  static void TearDownTestSuite() { delete folder_; }
  static void LoadPPK(TScKey& key, const std::string& kind) {
    std::string comment;
    key.ImportPuTTYKey(LinesOf(ReadText(*folder_ / (kind + ".ppk"))), "", comment);
  }
  static ScratchFolder* folder_;
};
ScratchFolder* SSH2PrivateKeyTest::folder_ = nullptr;

TEST_F(SSH2PrivateKeyTest, PuttygenFilesImport) {
  for (const char* kind : {"rsa", "dsa"}) {
    TScKey expected(nullptr);
    LoadPPK(expected, kind);
    for (bool withPassword : {false, true}) {
      const std::string path = *folder_ / "sshcom";
      // puttygen converts the .ppk into the ssh.com format, encrypting it with the passphrase file
      // when withPassword is set. The same output path is overwritten each round.
      RunPuttygen(Quote(*folder_ / (std::string(kind) + ".ppk")) + " -O private-sshcom -o " + Quote(path) +
               (withPassword ? " -P --new-passphrase " + Quote(*folder_ / "pw") : std::string()));
      auto body = ArmourBody(ReadText(path));
      TScKey key(nullptr);
      ASSERT_EQ(CodeOf([&] { key.ImportSSH2PrivateKey(body, withPassword ? "ssh2 pass" : ""); }), -1) << kind;
      EXPECT_TRUE(key.GetIsPrivate());
      EXPECT_TRUE(key.IsEqual(&expected)) << kind << withPassword;
      if (withPassword) {
        auto again = ArmourBody(ReadText(path));
        TScKey wrong(nullptr);
        // A passphrase that differs only in the case of one letter must be refused as seBrokenKey.
        EXPECT_EQ(CodeOf([&] { wrong.ImportSSH2PrivateKey(again, "ssh2 pasS"); }), seBrokenKey) << kind;
      }
    }
  }
}

TEST_F(SSH2PrivateKeyTest, WrittenFilesLoadInPuttygen) {
  for (const char* kind : {"rsa", "dsa"}) {
    TScKey key(nullptr);
    LoadPPK(key, kind);
    for (const std::string password : {"", "ssh2 pass"}) {
      TBytes data;
      key.EncodeSSH2PrivateKey(data, password);
      const std::string path = *folder_ / "written";
      WriteText(path, SSH2Armour(data));
      // puttygen decrypts with the passphrase file and writes an unencrypted OpenSSH key. Its
      // numbers must give the same sorted primes as the key.
      RunPuttygen(Quote(path) + " -O private-openssh -o " + Quote(*folder_ / "openssh") +
               (password.empty() ? std::string()
                                : " --old-passphrase " + Quote(*folder_ / "pw") + " -P --new-passphrase /dev/null"));
      EXPECT_EQ(SortedPrimes(NumbersOf(key)), SortedPrimes(ReferenceNumbers(*folder_ / "openssh", ""))) << kind;
      TScKey back(nullptr);
      ASSERT_EQ(CodeOf([&] { back.ImportSSH2PrivateKey(data, password); }), -1);
      EXPECT_TRUE(back.IsEqual(&key));
      // Import puts each prime back in its own field, even though the file stores Q before P.
      if (std::string(kind) == "rsa") {
        EXPECT_TRUE(back.RSAData().P->IsEqual(key.RSAData().P.get()));
        EXPECT_TRUE(back.RSAData().Q->IsEqual(key.RSAData().Q.get()));
      }
    }
  }
}

// The layout of a file written without a password, and the DSA key data's leading zero word.
TEST_F(SSH2PrivateKeyTest, WrittenLayout) {
  for (const char* kind : {"rsa", "dsa"}) {
    TScKey key(nullptr);
    LoadPPK(key, kind);
    TBytes data;
    key.EncodeSSH2PrivateKey(data, "");
    TSSHDataReader reader(data);
    // The file starts with a fixed magic word, then the whole file length, the key type, the
    // cipher name, and one key-data string with nothing after it.
    EXPECT_EQ(static_cast<uint32_t>(reader.ReadInt32()), 0x3F6FF9EBu);
    EXPECT_EQ(reader.ReadInt32(), static_cast<int32_t>(data.size()));
    reader.ReadString();
    EXPECT_EQ(AsText(reader.ReadString()), "none");
    const TBytes blob = reader.ReadString();
    EXPECT_EQ(reader.GetRest(), 0);
    TSSHDataReader inner(blob);
    // The key-data blob starts with a word giving the length of the rest of the blob.
    EXPECT_EQ(inner.ReadInt32(), static_cast<int32_t>(blob.size()) - 4) << kind;
    if (std::string(kind) == "dsa") {
      EXPECT_EQ(inner.ReadInt32(), 0);
    } else {
      // e, d, n, u, then the prime stored as Q before the one stored as P.
      TSSH2DataReader numbers(blob);
      // Skips the length word, then e, d, n and u.
      numbers.ReadInt32();
      for (int i = 0; i < 4; ++i) numbers.ReadSSH2BigInteger();
      EXPECT_TRUE(numbers.ReadSSH2BigInteger()->IsEqual(key.RSAData().Q.get()));
      EXPECT_TRUE(numbers.ReadSSH2BigInteger()->IsEqual(key.RSAData().P.get()));
    }

    // With a password the blob is padded to whole 3DES blocks.
    key.EncodeSSH2PrivateKey(data, "x");
    TSSHDataReader encrypted(data);
    encrypted.ReadBytes(8);
    encrypted.ReadString();
    EXPECT_EQ(AsText(encrypted.ReadString()), "3des-cbc");
    // The encrypted blob's length must be a multiple of 8.
    EXPECT_EQ(encrypted.ReadString().size() % 8, 0u);
  }
  TScKey ec(nullptr);
  ec.GenerateEC(secp256r1, nullptr);
  TBytes data;
  // EC keys have no SSH2 private key form here and are refused.
  EXPECT_EQ(CodeOf([&] { ec.EncodeSSH2PrivateKey(data, ""); }), seNotCompatibleFormatWithECKey);
}

TEST_F(SSH2PrivateKeyTest, BrokenFiles) {
  TScKey key(nullptr);
  LoadPPK(key, "rsa");
  TBytes good;
  key.EncodeSSH2PrivateKey(good, "");
  // Each copy of the good file is damaged in one place. cut drops the final byte, which gives
  // seUnexpectedEOP.
  TBytes magic = good, type = good, cipher = good, cut(good.begin(), good.end() - 1), prime = good;
  magic[0] ^= 1;
  // Byte 12 is the first letter of the key type, after the magic word, the file length and the
  // type's length word.
  type[12] ^= 1;
  // The offset counts 8 bytes of magic word and file length, a 4-byte length plus 55 bytes of key
  // type, and the cipher name's 4-byte length.
  cipher[8 + 4 + 55 + 4] = 'N';  // "none" -> "None"
  // The last byte belongs to the blob's final number, the prime stored as P, so the key no longer
  // checks out.
  prime[prime.size() - 1] ^= 2;
  // Key data of zeros: no primes to complete a key with.
  TSSH2DataStream zeros;
  zeros.WriteInt32(0);
  for (int i = 0; i < 6; ++i) zeros.WriteSSH2BigInteger(*TBigInteger::CreateFromInt64(0));
  TSSHDataStream zeroFile;
  zeroFile.WriteInt32(static_cast<int32_t>(0x3F6FF9EB));
  zeroFile.WriteInt32(0);
  zeroFile.WriteAString("if-modn{sign{rsa-pkcs1-sha1},encrypt{rsa-pkcs1v2-oaep}}");
  zeroFile.WriteAString("none");
  zeroFile.WriteString(zeros.GetBytes());
  struct Case {
    const char* name;
    TBytes data;
    int code;
  } cases[] = {{"as written", good, -1},
               {"zero numbers", zeroFile.GetBytes(), seBrokenKey},
               {"magic", magic, seBrokenKey},
               {"key type", type, seBrokenKey},
               {"cipher name", cipher, seBrokenKey},
               {"cut short", cut, seUnexpectedEOP},
               {"a prime changed", prime, seBrokenKey}};
  for (auto& c : cases) {
    TScKey k(nullptr);
    EXPECT_EQ(CodeOf([&] { k.ImportSSH2PrivateKey(c.data, ""); }), c.code) << c.name;
  }
}

}  // namespace
}  // namespace zbx::secure
