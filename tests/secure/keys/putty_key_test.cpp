// PuTTY key files against puttygen 0.78: every key kind in version 3 (each Argon2 kind) and
// version 2, with and without a passphrase; and the file's failure cases.
#include <gtest/gtest.h>

#include <sstream>

#include "secure/base/cipher_factory.h"
#include "secure/base/hmac.h"
#include "secure/keys/ssh_data.h"
#include "secure/keys/ssh_key_parts.h"
#include "ssh_keys_test_support.h"

namespace zbx::secure {
namespace {

using keys_test::CodeOf;
using keys_test::RunCommand;
using namespace ssh_test;

// Tests TScKey::ImportPuTTYKey against files written by puttygen. Lines splits file text into the
// line vector the importer takes, and ImportFile runs it under CodeOf, whose result every
// successful case expects to be -1. WithLine and WithoutLines edit header fields to make damaged
// files. PuttygenFilesImport checks each key kind and protection variant against puttygen's public
// blob, the numbers and a key read from an OpenSSH export. FileCases and FilesWithoutPrivateLines
// map damaged, cut or over-limit files to error codes, and Ed25519File builds an unencrypted
// version 3 file with a valid MAC so the private string length can be varied.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // Strips a trailing carriage return, so files with CRLF endings give the same lines as LF
    // ones.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::string Puttygen(const std::string& args) {
  int status = 0;
  // Stderr is merged into the returned text so a failed call shows puttygen's message; EXPECT
  // instead of ASSERT lets the caller continue.
  const std::string out = RunCommand("puttygen -q " + args + " 2>&1", &status);
  EXPECT_EQ(status, 0) << args << ": " << out;
  return out;
}

// The key read from a PuTTY file.
int ImportFile(TScKey& key, const std::string& text, const std::string& password, std::string* comment = nullptr) {
  std::string c;
  const auto lines = Lines(text);
  // The comment is copied out whatever the code, so callers receive it even when the import fails.
  const int code = CodeOf([&] { key.ImportPuTTYKey(lines, password, c); });
  if (comment) *comment = c;
  return code;
}

TEST(PuTTYKeyTest, PuttygenFilesImport) {
  ScratchFolder dir;
  WriteText(dir / "pw", "pass phrase\n");
  // cryptography refuses puttygen's SEC1 form of ECDSA keys (a leading zero byte); those go
  // through the OpenSSH container instead.
  struct Kind {
    const char* args;
    const char* exportAs;
  } kinds[] = {{"-t rsa -b 2048", "private-openssh"},      {"-t dsa -b 2048", "private-openssh"},
               {"-t ecdsa -b 256", "private-openssh-new"}, {"-t ecdsa -b 384", "private-openssh-new"},
               {"-t ecdsa -b 521", "private-openssh-new"}, {"-t ed25519", "private-openssh"}};
  struct Variant {
    const char* params;
    bool passphrase;
  } variants[] = {
      {"", true},  // Argon2id with puttygen's own memory and passes
      {"--ppk-param kdf=argon2i,passes=3", true},
      {"--ppk-param kdf=argon2d,passes=3,parallelism=2", true},
      {"--ppk-param version=2", true},
      {"--ppk-param version=3", false},
      {"--ppk-param version=2", false},
  };
  for (const auto& kind : kinds) {
    const std::string source = dir / "source.ppk";
    // The source key has no passphrase, since --new-passphrase reads an empty one from /dev/null;
    // every variant below is derived from this file.
    Puttygen(std::string(kind.args) + " -C 'a comment' -o " + Quote(source) + " --new-passphrase /dev/null");
    const auto publicBlob = PublicLineBlob(Puttygen(Quote(source) + " -O public-openssh -o /dev/stdout"));
    Puttygen(Quote(source) + " -O " + kind.exportAs + " -o " + Quote(dir / "openssh"));
    // The reference numbers come from the OpenSSH export and are read apart from the PuTTY
    // importer under test.
    const Numbers expected = SortedPrimes(ReferenceNumbers(dir / "openssh", ""));
    // The same file through the import dispatcher.
    TScKey exported(nullptr);
    {
      std::istringstream in(ReadText(dir / "openssh"));
      // The braces end the stream right after the import; exported is the key that IsEqual
      // compares each variant with.
      exported.ImportFrom(in, "");
    }
    for (const auto& v : variants) {
      const std::string path = dir / "variant.ppk";
      // With a passphrase, -P plus --new-passphrase takes "pass phrase" from the pw file; without
      // one, --reencrypt writes the key unprotected in the chosen version.
      Puttygen(Quote(source) + " -O private -o " + Quote(path) + " " + v.params +
               (v.passphrase ? " -P --new-passphrase " + Quote(dir / "pw") : std::string(" --reencrypt")));
      const std::string text = ReadText(path);
      const std::string what = std::string(kind.args) + " " + v.params + (v.passphrase ? " with" : " without");
      // Confirms puttygen applied the variant: only unencrypted output carries "Encryption: none".
      ASSERT_EQ(text.find("Encryption: none") == std::string::npos, v.passphrase) << what;
      TScKey key(nullptr);
      std::string comment;
      ASSERT_EQ(ImportFile(key, text, v.passphrase ? "pass phrase" : "", &comment), -1) << what;
      EXPECT_EQ(comment, "a comment");
      TBytes blob;
      key.EncodeSSHPublicKey(blob);
      EXPECT_EQ(blob, publicBlob) << what;
      EXPECT_EQ(SortedPrimes(NumbersOf(key)), expected) << what;
      // Equality with the OpenSSH-read key shows both import paths give the same key for this kind
      // and variant.
      EXPECT_TRUE(key.IsEqual(&exported)) << what;
      if (v.passphrase) {
        TScKey wrong(nullptr);
        // A passphrase differing only in one letter's case must give seBrokenKey, and an empty one
        // sePasswordNotSpecified; the same wrong key object serves both.
        EXPECT_EQ(ImportFile(wrong, text, "pass phrasE"), seBrokenKey) << what;
        EXPECT_EQ(ImportFile(wrong, text, ""), sePasswordNotSpecified) << what;
      }
    }
  }
}

// Replaces the value of a "Name: value" line.
std::string WithLine(const std::string& text, const std::string& name, const std::string& value) {
  const size_t at = text.find(name + ": ");
  EXPECT_NE(at, std::string::npos) << name;
  const size_t end = text.find('\n', at);
  // The tail starts at the old line's newline, so the line break is kept; for "Public-Lines: 1\n"
  // and value "0" the result has "Public-Lines: 0\n". find matches the first "Name: " in the text.
  return text.substr(0, at) + name + ": " + value + text.substr(end);
}

// Removes a "Name: n" header together with the n lines after it. For "Private-Lines:
// 1\nAAA\nPrivate-MAC: ..." count is 1, end moves from the header's newline to the one after AAA,
// and the result continues at Private-MAC.
std::string WithoutLines(const std::string& text, const std::string& name) {
  const size_t at = text.find(name + ": ");
  // stoul reads the digits after "Name: " and stops at the newline.
  const size_t count = std::stoul(text.substr(at + name.size() + 2));
  size_t end = text.find('\n', at);
  for (size_t i = 0; i < count; ++i) end = text.find('\n', end + 1);
  return text.substr(0, at) + text.substr(end + 1);
}

TEST(PuTTYKeyTest, FileCases) {
  ScratchFolder dir;
  WriteText(dir / "pw", "pw\n");
  Puttygen("-t ed25519 -o " + Quote(dir / "plain3") + " --new-passphrase /dev/null");
  Puttygen(Quote(dir / "plain3") + " -O private -o " + Quote(dir / "enc3") +
           " -P --new-passphrase " + Quote(dir / "pw") + " --ppk-param memory=64,passes=1");
  Puttygen(Quote(dir / "plain3") + " -O private -o " + Quote(dir / "plain2") + " --reencrypt --ppk-param version=2");
  const std::string plain3 = ReadText(dir / "plain3"), enc3 = ReadText(dir / "enc3"),
                    plain2 = ReadText(dir / "plain2");
  std::string macChanged = plain3;
  // 13 is the length of "Private-MAC: ", so this flips the low bit of the first character of the
  // MAC value.
  macChanged[macChanged.find("Private-MAC: ") + 13] ^= 1;

  // isPrivate is only checked when the code is -1, so failing cases leave it false. In "memory
  // under 8 KiB a lane", 4 lanes with 31 KiB fall one short of 4 × 8 = 32.
  struct Case {
    const char* name;
    std::string text, password;
    int code;
    bool isPrivate;
  } cases[] = {
      {"as written", enc3, "pw", -1, true},
      {"wrong passphrase", enc3, "pW", seBrokenKey, false},
      {"empty passphrase", enc3, "", sePasswordNotSpecified, false},
      {"no private lines", WithoutLines(enc3, "Private-Lines"), "", seBrokenKey, false},
      {"public lines 0", WithLine(enc3, "Public-Lines", "0"), "pw", seBrokenKey, false},
      {"public lines not a number", WithLine(enc3, "Public-Lines", "two"), "pw", seBrokenKey, false},
      {"more lines than the file", WithLine(enc3, "Private-Lines", "9"), "pw", seBrokenKey, false},
      {"unknown derivation", WithLine(enc3, "Key-Derivation", "Argon2x"), "pw", seUnsupportedKeyEncryption, false},
      {"unknown algorithm", WithLine(enc3, "PuTTY-User-Key-File-3", "ssh-foo"), "pw", seUnknownAlgorithm, false},
      {"memory over the limit", WithLine(enc3, "Argon2-Memory", "4000000000"), "pw", seBrokenKey, false},
      {"passes over the limit", WithLine(enc3, "Argon2-Passes", "2147483648"), "pw", seBrokenKey, false},
      {"parallelism over the limit", WithLine(enc3, "Argon2-Parallelism", "65"), "pw", seBrokenKey, false},
      {"memory under 4 KiB", WithLine(enc3, "Argon2-Memory", "3"), "pw", seBrokenKey, false},
      {"memory under 8 KiB a lane", WithLine(WithLine(enc3, "Argon2-Parallelism", "4"), "Argon2-Memory", "31"), "pw",
       seBrokenKey, false},
      {"no lanes", WithLine(enc3, "Argon2-Parallelism", "0"), "pw", seBrokenKey, false},
      {"no passes", WithLine(enc3, "Argon2-Passes", "0"), "pw", seBrokenKey, false},
      {"MAC changed", macChanged, "", seBrokenKey, false},
      {"MAC not hexadecimal", WithLine(plain3, "Private-MAC", "zz"), "", seBrokenKey, false},
      {"version 3 unencrypted, password given", plain3, "anything", -1, true},
      {"version 2 unencrypted, no password", plain2, "", -1, true},
      {"version 2 unencrypted, password given", plain2, "anything", -1, true},
  };
  for (const auto& c : cases) {
    TScKey key(nullptr);
    const int code = ImportFile(key, c.text, c.password);
    EXPECT_EQ(code, c.code) << c.name;
    // A failed import's key state is not checked.
    if (code == -1) EXPECT_EQ(key.GetIsPrivate(), c.isPrivate) << c.name;
  }
  // Each limit on its own: the file asks for 64 KiB, 1 pass, 1 lane.
  auto& limits = KeyFileLimits();
  const TScKeyFileLimits saved = limits;
  // Unary + turns each captureless lambda into a function pointer, so the initializer list has a
  // single element type; 63 and 0 sit just below the file's 64 KiB and single lane.
  for (auto lower : {+[](TScKeyFileLimits& l) { l.MaxArgon2Memory = 63; },
                     +[](TScKeyFileLimits& l) { l.MaxArgon2Work = 63; },
                     +[](TScKeyFileLimits& l) { l.MaxArgon2Parallelism = 0; }}) {
    lower(limits);
    TScKey limited(nullptr);
    EXPECT_EQ(ImportFile(limited, enc3, "pw"), seBrokenKey);
    // Restoring still runs after a failed EXPECT, because EXPECT does not return.
    limits = saved;
  }
  TScKey key(nullptr);
  // With the limits restored the same file imports, so the three failures came from the lowered
  // limits alone.
  EXPECT_EQ(ImportFile(key, enc3, "pw"), -1);
  try {
    std::string comment;
    // ADD_FAILURE is reached only if no exception is thrown; the message must name the algorithm
    // exactly as written in the header.
    key.ImportPuTTYKey(Lines(WithLine(enc3, "PuTTY-User-Key-File-3", "ssh-foo")), "pw", comment);
    ADD_FAILURE();
  } catch (const EScError& e) {
    EXPECT_STREQ(e.what(), "Unknown algorithm ssh-foo");
  }
}

// A file cut after its public lines, or whose private header is damaged, is read as a public key
// only when it names no encryption, carries no MAC and no password is given; otherwise it is
// refused, as puttygen refuses to load it as a private key (its public-key commands read the
// public lines alone). The public key read is the one puttygen prints.
TEST(PuTTYKeyTest, FilesWithoutPrivateLines) {
  ScratchFolder dir;
  WriteText(dir / "pw", "pw\n");
  Puttygen("-t ed25519 -o " + Quote(dir / "plain3") + " --new-passphrase /dev/null");
  Puttygen(Quote(dir / "plain3") + " -O private -o " + Quote(dir / "enc3") + " -P --new-passphrase " +
           Quote(dir / "pw") + " --ppk-param memory=64,passes=1");
  Puttygen(Quote(dir / "plain3") + " -O private -o " + Quote(dir / "enc2") + " -P --new-passphrase " +
           Quote(dir / "pw") + " --ppk-param version=2");
  const auto publicBlob = PublicLineBlob(Puttygen(Quote(dir / "plain3") + " -O public-openssh -o /dev/stdout"));
  // Keeps everything before the private header, so the file ends after its public lines, with no
  // private lines and no MAC.
  auto cut = [](const std::string& text) { return text.substr(0, text.find("Private-Lines: ")); };
  // Replaces the 13 characters "Private-Lines" with "Private-Lnes", keeping ": " and the count, so
  // the private data and the MAC stay in the file.
  auto damagedHeader = [](std::string text) { return text.replace(text.find("Private-Lines: "), 13, "Private-Lnes"); };
  const std::string plain3 = ReadText(dir / "plain3"), enc3 = ReadText(dir / "enc3"), enc2 = ReadText(dir / "enc2");
  struct Case {
    const char* name;
    std::string text, password;
    bool read;
  } cases[] = {
      {"unencrypted, cut", cut(plain3), "", true},
      {"unencrypted, cut, password given", cut(plain3), "pw", false},
      {"unencrypted, header damaged (MAC left)", damagedHeader(plain3), "", false},
      {"encrypted, cut", cut(enc3), "pw", false},
      {"encrypted, cut, no password", cut(enc3), "", false},
      {"encrypted, header damaged", damagedHeader(enc3), "pw", false},
      {"version 2 encrypted, cut", cut(enc2), "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TScKey key(nullptr);
    // Every case that is not read gives seBrokenKey, and GetReady must then be false.
    EXPECT_EQ(ImportFile(key, c.text, c.password), c.read ? -1 : seBrokenKey);
    EXPECT_EQ(key.GetReady(), c.read);
    if (c.read) {
      EXPECT_FALSE(key.GetIsPrivate());
      TBytes blob;
      key.EncodeSSHPublicKey(blob);
      EXPECT_EQ(blob, publicBlob);
    }
    // Every case, including the one read as a public key, is also handed to puttygen as a private
    // key to convert, and that must fail.
    WriteText(dir / "changed.ppk", c.text);
    int status = 0;
    const std::string out = RunCommand("puttygen " + Quote(dir / "changed.ppk") +
                                           " -O private-openssh-new -o /dev/null --old-passphrase " +
                                           Quote(dir / "pw") + " 2>&1",
                                       &status);
    EXPECT_NE(status, 0) << out;
  }
}

// A version 3 file without encryption, built here with its MAC (HMAC-SHA-256 under an empty key),
// holding an Ed25519 private string of the given length.
std::string Ed25519File(const TBytes& publicBlob, const TBytes& privateString) {
  TSSHDataStream priv;
  // WriteString adds a length prefix, so privateBlob is the SSH string holding the private bytes;
  // for length 0 it is just a zero prefix.
  priv.WriteString(privateString);
  const TBytes privateBlob = priv.GetBytes();
  // The MAC covers the algorithm, encryption, comment, public blob and private blob, each as an
  // SSH string in this order, which the header values below must match.
  TSSHDataStream mac;
  mac.WriteAString("ssh-ed25519");
  mac.WriteAString("none");
  mac.WriteAString("c");
  mac.WriteString(publicBlob);
  mac.WriteString(privateBlob);
  THMAC hmac(CipherFactory::GetHashClass(shSHA256), {});
  const auto b64 = [](const TBytes& b) {
    const auto t = TBase64::Encode(b);
    return std::string(t.begin(), t.end());
  };
  // Public-Lines and Private-Lines are both 1 because each blob is written as one base64 line.
  return "PuTTY-User-Key-File-3: ssh-ed25519\nEncryption: none\nComment: c\nPublic-Lines: 1\n" + b64(publicBlob) +
         "\nPrivate-Lines: 1\n" + b64(privateBlob) + "\nPrivate-MAC: " + BytesToHex(hmac.ComputeHash(mac.GetBytes())) +
         "\n";
}

TEST(PuTTYKeyTest, ShortEd25519PrivateString) {
  ScratchFolder dir;
  Puttygen("-t ed25519 -o " + Quote(dir / "k") + " --new-passphrase /dev/null");
  TScKey source(nullptr);
  ASSERT_EQ(ImportFile(source, ReadText(dir / "k"), ""), -1);
  TBytes blob;
  source.EncodeSSHPublicKey(blob);
  // dynamic_cast to a reference throws std::bad_cast if the private key field is of another type.
  const TBytes seed = dynamic_cast<const T32BytesField&>(*source.ECData().PrivateKey).GetBytes();
  struct Case {
    size_t length;
    int code;
  } cases[] = {{32, -1}, {31, seBrokenKey}, {0, seBrokenKey}};
  for (const auto& c : cases) {
    TScKey key(nullptr);
    // The private string is the first length bytes of the seed, and the public blob is always the
    // full key's, so only the private length changes.
    EXPECT_EQ(ImportFile(key, Ed25519File(blob, TBytes(seed.begin(), seed.begin() + c.length)), ""), c.code)
        << c.length;
    if (c.code == -1) EXPECT_TRUE(key.IsEqual(&source));
  }
}

}  // namespace
}  // namespace zbx::secure
