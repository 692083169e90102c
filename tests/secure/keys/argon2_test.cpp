// Argon2d, Argon2i and Argon2id: the RFC 9106 and cryptography-vectors vectors, argon2-cffi and
// Debian's argon2 command as differential references, a Python model for one block per segment,
// and the parameter checks.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "keys_test_support.h"
#include "secure/base/exceptions.h"
#include "secure/keys/argon2.h"
#include "support/vector_file.h"
#include "test_paths.h"

namespace zbx::secure {
namespace {

using keys_test::Hex;
using keys_test::RunCommand;

// Python helper run in two modes below: cffi as a reference library and model for shapes the
// references refuse.
const std::string kScript = ZBX_TEST_DIR "/reference/argon2_reference.py";

// Any kind other than "d" or "i" yields Argon2id.
std::unique_ptr<TArgon2> Make(const std::string& kind, int32_t hashLength) {
  if (kind == "d") return std::make_unique<TArgon2d>(hashLength);
  if (kind == "i") return std::make_unique<TArgon2i>(hashLength);
  return std::make_unique<TArgon2id>(hashLength);
}

// Drops leading spaces and lower-cases the hex, e.g. " AB" becomes "ab", so our output and the
// references compare as text.
std::string Lower(std::string hex) {
  hex.erase(0, hex.find_first_not_of(' '));
  for (char& c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return hex;
}

// Runs one derivation with no secret or associated data and returns lower-case hex.
std::string Ours(const std::string& kind, int t, int m, int p, int tag, const TBytes& password, const TBytes& salt) {
  auto argon = Make(kind, tag);
  argon->Iterations = t;
  argon->MemorySize = m;
  argon->DegreeOfParallelism = p;
  argon->Salt = salt;
  TBytes out;
  argon->GetBytes(out, password);
  return Lower(test::ToHex(out));
}

// Parameters are t=3, m=32, p=4 with a 32-byte tag, password 32×0x01, salt 16×0x02, secret 8×0x03
// and associated data 12×0x04.
TEST(Argon2Test, Rfc9106Vectors) {
  struct Case {
    const char* kind;
    const char* tag;
  } cases[] = {
      {"d", "512b391b6f1162975371d30919734294f868e3be3984f3c1a13a4db9fabe4acb"},
      {"i", "c814d9d1dc7f37aa13f0d77f2494bda1c8de6b016dd388d29952a4c4672b6ce8"},
      {"id", "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659"},
  };
  for (const auto& c : cases) {
    auto argon = Make(c.kind, 32);
    argon->Iterations = 3;
    argon->MemorySize = 32;
    argon->DegreeOfParallelism = 4;
    argon->Salt = TBytes(16, 0x02);
    argon->Secret = TBytes(8, 0x03);
    argon->AssociatedData = TBytes(12, 0x04);
    TBytes out;
    argon->GetBytes(out, TBytes(32, 0x01));
    EXPECT_EQ(Lower(test::ToHex(out)), c.tag) << c.kind;
    // A second computation on the same object starts afresh.
    TBytes again;
    argon->GetBytes(again, TBytes(32, 0x01));
    EXPECT_EQ(again, out) << c.kind;
  }
}

// Secret and ad are optional per record; the count of at least 15 catches vector files that are
// empty or not parsed.
TEST(Argon2Test, CryptographyVectors) {
  const std::string folder = keys_test::CryptographyVectors();
  ASSERT_FALSE(folder.empty());
  int count = 0;
  for (const char* kind : {"d", "i", "id"}) {
    for (const auto& record : test::ReadVectorFileAt(folder + "/KDF/argon2" + kind + ".txt")) {
      auto argon = Make(kind, std::stoi(record.Get("length")));
      argon->Iterations = std::stoi(record.Get("iter"));
      argon->MemorySize = std::stoi(record.Get("memcost"));
      argon->DegreeOfParallelism = std::stoi(record.Get("lanes"));
      argon->Salt = record.Hex("salt");
      if (record.Has("secret")) argon->Secret = record.Hex("secret");
      if (record.Has("ad")) argon->AssociatedData = record.Hex("ad");
      TBytes out;
      argon->GetBytes(out, record.Hex("pass"));
      EXPECT_EQ(Lower(test::ToHex(out)), Lower(record.Get("output"))) << record.Where();
      ++count;
    }
  }
  EXPECT_GE(count, 15);
}

// Output lengths on both sides of the one-piece H' (64, 65) and at the limit, several shapes.
TEST(Argon2Test, EqualsArgon2Cffi) {
  // Besides the lengths, the shapes include odd memory (513), memory not a multiple of 4p (300
  // with p=3, 19) and a large run (8192).
  struct Case {
    const char* kind;
    int t, m, p, tag;
  } cases[] = {
      {"id", 1, 8, 1, 64},   {"id", 2, 64, 2, 65},  {"i", 3, 40, 1, 1024}, {"d", 1, 1024, 4, 80},
      {"i", 1, 300, 3, 33},  {"d", 4, 16, 2, 4},    {"id", 1, 513, 1, 129}, {"id", 3, 8192, 1, 80}, {"i", 1, 19, 1, 32},
  };
  // Hex accepts the embedded space; the command line passes the same bytes as unbroken hex text.
  const TBytes password = Hex("70617373776f7264"), salt = Hex("0011223344556677 8899aabbccddeeff");
  for (const auto& c : cases) {
    int status = 0;
    // The helper prints the expected hex on stdout; a nonzero status fails the case and shows that
    // output.
    std::string expected = RunCommand(zbx::testing::PythonInterpreter() + " " + kScript + " cffi " + c.kind + " " +
                                          std::to_string(c.t) + " " + std::to_string(c.m) + " " + std::to_string(c.p) +
                                          " " + std::to_string(c.tag) + " 70617373776f7264 00112233445566778899aabbccddeeff",
                                      &status);
    ASSERT_EQ(status, 0) << expected;
    // Trailing CR and LF are cut so the reference matches our hex exactly.
    expected.erase(expected.find_last_not_of("\r\n") + 1);
    EXPECT_EQ(Ours(c.kind, c.t, c.m, c.p, c.tag, password, salt), expected)
        << c.kind << " t=" << c.t << " m=" << c.m << " p=" << c.p << " T=" << c.tag;
  }
}

// The argon2 command takes memory as a power of two through -m, so our side gets 1 << logM, e.g.
// logM=4 gives 16; printf adds no newline, so the password is exactly "secret pw", and -r prints
// only the raw hex.
TEST(Argon2Test, EqualsArgon2Command) {
  struct Case {
    const char* kind;
    int t, logM, p, tag;
  } cases[] = {{"id", 2, 4, 1, 32}, {"i", 1, 6, 2, 48}, {"d", 3, 5, 4, 16}};
  for (const auto& c : cases) {
    int status = 0;
    std::string expected =
        RunCommand(std::string("printf 'secret pw' | argon2 somesalt01 -") + c.kind + " -t " + std::to_string(c.t) +
                       " -m " + std::to_string(c.logM) + " -p " + std::to_string(c.p) + " -l " + std::to_string(c.tag) +
                       " -r",
                   &status);
    ASSERT_EQ(status, 0) << expected;
    expected.erase(expected.find_last_not_of("\r\n") + 1);
    const std::string pw = "secret pw", salt = "somesalt01";
    EXPECT_EQ(Ours(c.kind, c.t, 1 << c.logM, c.p, c.tag, TBytes(pw.begin(), pw.end()), TBytes(salt.begin(), salt.end())),
              expected)
        << c.kind;
  }
}

// m = 4p leaves one block per segment, which the references refuse; the model follows the same
// rules in Python.
TEST(Argon2Test, OneBlockPerSegmentEqualsModel) {
  struct Case {
    const char* kind;
    int t, m, p;
  } cases[] = {{"d", 1, 4, 1}, {"i", 2, 8, 2}, {"id", 3, 12, 3}, {"d", 2, 7, 1}};
  // Memory 7 with p=1 is rounded down to 4, again one block per segment.
  for (const auto& c : cases) {
    int status = 0;
    std::string expected = RunCommand(zbx::testing::PythonInterpreter() + " " + kScript + " model " + c.kind + " " +
                                          std::to_string(c.t) + " " + std::to_string(c.m) + " " + std::to_string(c.p) +
                                          " 32 0102030405 a0a1a2a3a4a5a6a7",
                                      &status);
    ASSERT_EQ(status, 0) << expected;
    expected.erase(expected.find_last_not_of("\r\n") + 1);
    EXPECT_EQ(Ours(c.kind, c.t, c.m, c.p, 32, Hex("0102030405"), Hex("a0a1a2a3a4a5a6a7")), expected) << c.kind;
  }
}

// Each bad setting must throw InvalidOperationException with the exact message; allocated says
// whether Lanes were filled before the throw, which holds only for the blocks-per-lane check,
// where m=8 and p=4 give 2 blocks per lane against the 4 needed.
TEST(Argon2Test, ParameterMessages) {
  struct Case {
    int tag, t, m, p;
    const char* message;
    bool allocated;
  } cases[] = {
      {1025, 1, 8, 1, "Current implementation of Argon2 only supports generating up to 1024 bytes", false},
      {32, 0, 8, 1, "Cannot perform an Argon2 Hash with out at least 1 iteration", false},
      {32, 1, 3, 1, "Argon2 requires a minimum of 4kB of memory (MemorySize >= 4)", false},
      {32, 1, 8, 0, "Argon2 requires at least 1 thread (DegreeOfParallelism)", false},
      {32, 1, 8, 4, "Memory should be enough to provide at least 4 blocks per DegreeOfParallelism", true},
  };
  for (const auto& c : cases) {
    TArgon2id argon(c.tag);
    argon.Iterations = c.t;
    argon.MemorySize = c.m;
    argon.DegreeOfParallelism = c.p;
    TBytes out;
    try {
      argon.GetBytes(out, Hex("01"));
      ADD_FAILURE() << c.message;
    } catch (const InvalidOperationException& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_EQ(!argon.Lanes().empty(), c.allocated) << c.message;
  }
  // A 1024-byte tag is the largest accepted and yields exactly 1024 bytes.
  TArgon2d limit(1024);
  limit.Iterations = 1;
  limit.MemorySize = 8;
  TBytes out;
  limit.GetBytes(out, Hex("01"));
  EXPECT_EQ(out.size(), 1024u);
}

// With one lane, memory 19 is rounded down to 16, written back to MemorySize, and lane 0 holds 16
// blocks.
TEST(Argon2Test, MemoryRoundedDown) {
  TArgon2i argon(32);
  argon.Iterations = 1;
  argon.MemorySize = 19;
  TBytes out;
  argon.GetBytes(out, Hex("00"));
  EXPECT_EQ(argon.MemorySize, 16);
  EXPECT_EQ(argon.Lanes().at(0).size(), 16u);
}

}  // namespace
}  // namespace zbx::secure
