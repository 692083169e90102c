// The export's routes to the SSH formats, end to end: an Ed25519 key in the default format opens in
// ssh-keygen and paramiko, SSH2 private keys in puttygen.
#include <gtest/gtest.h>

#include <sstream>

#include "ssh_keys_test_support.h"

namespace zbx::secure {
namespace {

using keys_test::RunCommand;
using namespace ssh_test;

std::string ExportText(TScKey& key, std::string_view password, TScSymmetricAlgorithm cipher, TScKeyFormat format,
                       std::string_view comment = "") {
  std::ostringstream out;
  key.ExportTo(out, false, password, cipher, format, comment);
  return out.str();
}

TEST(SSHKeyFileExport, Ed25519DefaultFormatOpensInSshKeygenAndParamiko) {
  ScratchFolder dir;
  RunCommand("ssh-keygen -q -t ed25519 -N '' -C c -f " + Quote(dir / "source"));
  TScKey key(nullptr);
  auto body = ArmourBody(ReadText(dir / "source"));
  key.ImportOpenSSHPrivateKey(body, "");
  TBytes blob;
  key.EncodeSSHPublicKey(blob);
  for (const std::string password : {"", "export pw"}) {
    const std::string text = ExportText(key, password, saAES256_ctr, kfDefault);
    EXPECT_EQ(text.rfind("-----BEGIN OPENSSH PRIVATE KEY-----\n", 0), 0u);
    const std::string path = dir / "exported";
    WriteText(path, text);
    EXPECT_EQ(PublicLineBlob(RunCommand("ssh-keygen -y -P " + Quote(password) + " -f " + Quote(path) + " 2>&1")),
              blob)
        << password;
    int status = 0;
    const std::string paramiko =
        RunCommand(zbx::testing::PythonInterpreter() + " " ZBX_TEST_DIR "/reference/ssh_reference.py paramiko " +
                       Quote(path) + " " + Quote(password.empty() ? "-" : password) + " 2>&1",
                   &status);
    EXPECT_EQ(status, 0) << paramiko;
    EXPECT_EQ(B64(paramiko.substr(0, paramiko.find('\n'))), blob) << password;
  }
}

TEST(SSHKeyFileExport, SSH2PrivateKeysOpenInPuttygen) {
  ScratchFolder dir;
  WriteText(dir / "pw", "ssh2 pw\n");
  for (const char* kind : {"rsa", "dsa"}) {
    RunCommand("puttygen -q -t " + std::string(kind) + " -b 2048 -o " + Quote(dir / "k.ppk") +
               " --new-passphrase /dev/null 2>&1");
    std::vector<std::string> lines;
    std::istringstream in(ReadText(dir / "k.ppk"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    TScKey key(nullptr);
    std::string comment;
    key.ImportPuTTYKey(lines, "", comment);
    for (const std::string password : {"", "ssh2 pw"}) {
      WriteText(dir / "k.ssh2", ExportText(key, password, saTripleDES_cbc, kfSSH2, "exported here"));
      int status = 0;
      const std::string out =
          RunCommand("puttygen -q " + Quote(dir / "k.ssh2") + " -O private-openssh -o " + Quote(dir / "out") +
                         (password.empty() ? "" : " --old-passphrase " + Quote(dir / "pw") + " -P --new-passphrase /dev/null") +
                         " 2>&1",
                     &status);
      ASSERT_EQ(status, 0) << out;
      EXPECT_EQ(SortedPrimes(NumbersOf(key)), SortedPrimes(ReferenceNumbers(dir / "out", ""))) << kind << password;
    }
  }
}

}  // namespace
}  // namespace zbx::secure
