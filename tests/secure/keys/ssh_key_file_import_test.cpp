// SSH-family key files through the import dispatcher: files written by ssh-keygen and puttygen read
// with ImportFrom, equal to what the format's reader makes of them and to the reference numbers.
#include <gtest/gtest.h>

#include <sstream>

#include "ssh_keys_test_support.h"

namespace zbx::secure {
namespace {

using keys_test::CodeOf;
using keys_test::RunCommand;
using namespace ssh_test;

int ImportSshFile(TScKey& key, const std::string& path, const std::string& password, std::string* comment = nullptr) {
  std::istringstream in(ReadText(path));
  std::string c;
  const int code = CodeOf([&] { key.ImportFrom(in, password, c); });
  if (comment) *comment = c;
  return code;
}

TEST(SSHKeyFileImport, ToolFilesThroughImportFrom) {
  ScratchFolder dir;
  WriteText(dir / "pw", "file pw\n");
  struct Case {
    const char* name;
    std::string command;  // writes dir/"k" (and for ssh-keygen dir/"k.pub")
    std::string password;
    bool isPrivate;
    const char* comment;
    std::string reference;  // a file the reference reads for the numbers ("" for none)
  } cases[] = {
      {"openssh ed25519", "ssh-keygen -q -t ed25519 -N '' -C cmt -f " + Quote(dir / "k"), "", true, "", dir / "k"},
      {"openssh rsa, password", "ssh-keygen -q -t rsa -b 2048 -N 'file pw' -C cmt -f " + Quote(dir / "k"), "file pw",
       true, "", dir / "k"},
      {"openssh line", "ssh-keygen -q -t ecdsa -b 384 -N '' -C 'the comment' -f " + Quote(dir / "s") +
                           " && cp " + Quote(dir / "s.pub") + " " + Quote(dir / "k"),
       "", false, "the comment", ""},
      {"RFC 4716 public key", "ssh-keygen -q -t ecdsa -b 256 -N '' -C c -f " + Quote(dir / "s") +
                                  " && ssh-keygen -e -m RFC4716 -f " + Quote(dir / "s.pub") + " > " + Quote(dir / "k"),
       "", false, nullptr, ""},
      {"PuTTY v3 rsa, passphrase", "puttygen -q -t rsa -b 2048 -C 'putty c' -o " + Quote(dir / "k") +
                                       " --new-passphrase " + Quote(dir / "pw") +
                                       " && puttygen -q " + Quote(dir / "k") + " --old-passphrase " + Quote(dir / "pw") +
                                       " -P --new-passphrase /dev/null -O private-openssh -o " + Quote(dir / "ref"),
       "file pw", true, "putty c", dir / "ref"},
      {"PuTTY v2 dsa", "puttygen -q -t dsa -b 2048 -C 'putty d' --ppk-param version=2 -o " + Quote(dir / "k") +
                           " --new-passphrase /dev/null && puttygen -q " + Quote(dir / "k") +
                           " -O private-openssh -o " + Quote(dir / "ref"),
       "", true, "putty d", dir / "ref"},
      {"SSH2 private rsa, passphrase", "puttygen -q -t rsa -b 2048 -o " + Quote(dir / "s") +
                                           " --new-passphrase /dev/null && puttygen -q " + Quote(dir / "s") +
                                           " -O private-sshcom -P --new-passphrase " + Quote(dir / "pw") + " -o " +
                                           Quote(dir / "k") + " && puttygen -q " + Quote(dir / "s") +
                                           " -O private-openssh -o " + Quote(dir / "ref"),
       "file pw", true, nullptr, dir / "ref"},
  };
  for (const auto& c : cases) {
    for (const char* name : {"k", "k.pub", "s", "s.pub", "ref"}) std::filesystem::remove(dir / name);
    int status = 0;
    const std::string out = RunCommand(c.command + " 2>&1", &status);
    ASSERT_EQ(status, 0) << c.name << ": " << out;
    TScKey key(nullptr);
    std::string comment;
    ASSERT_EQ(ImportSshFile(key, dir / "k", c.password, &comment), -1) << c.name;
    EXPECT_EQ(key.GetIsPrivate(), c.isPrivate) << c.name;
    if (c.comment) EXPECT_EQ(comment, c.comment) << c.name;
    if (!c.reference.empty())
      EXPECT_EQ(SortedPrimes(NumbersOf(key)), SortedPrimes(ReferenceNumbers(c.reference, c.reference == dir / "k" ? c.password : ""))) << c.name;
    if (c.password.empty()) continue;
    TScKey wrong(nullptr);
    EXPECT_NE(ImportSshFile(wrong, dir / "k", c.password + "x"), -1) << c.name;
    EXPECT_FALSE(wrong.GetReady()) << c.name;
  }
}

}  // namespace
}  // namespace zbx::secure
