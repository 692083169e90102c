// DSA keys: signatures checked both ways against `cryptography` (1024/160, 2048/224 and 2048/256,
// SHA-1 and SHA-256: the digest cut to Q's bits), the CAVP SigVer file, the r ‖ s layout, the range
// checks, the public value from X and the refusals.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include "keys_test_support.h"
#include "secure/base/cipher_factory.h"
#include "secure/keys/key.h"
#include "support/vector_file.h"

namespace zbx::secure {
namespace {

using keys_test::CodeOf;
using keys_test::Hex;
using Bytes = std::vector<uint8_t>;

// Reference script for the DSA tests: run with "make" it prints one JSON record per line, and run
// with "check" it verifies the signatures this file writes to a temporary file.
const std::string kDsaScript = ZBX_TEST_DIR "/reference/dsa_reference.py";

// Parses a hexadecimal string from the reference records into a big integer, using base 16.
TBigIntegerPtr Number(const std::string& hex) { return TBigInteger::CreateFromString(hex, 16); }

// Lowercase hex, two characters per byte with the high nibble first, so {0x0a, 0xff} becomes
// "0aff". This is the form the script's "check" mode reads back.
std::string DsaHexText(const Bytes& bytes) {
  std::string out;
  for (uint8_t b : bytes) out += "0123456789abcdef"[b >> 4], out += "0123456789abcdef"[b & 15];
  return out;
}

// Runs the script once, in the static initialiser, so every test shares the same records. A
// nonzero exit status throws instead of returning a partial list.
const std::vector<nlohmann::json>& References() {
  static const std::vector<nlohmann::json> records = [] {
    int status = 0;
    const std::string out = keys_test::RunCommand(zbx::testing::PythonInterpreter() + " " + kDsaScript + " make", &status);
    if (status != 0) throw std::runtime_error("dsa_reference.py failed");
    std::vector<nlohmann::json> list;
    // Each newline-terminated line of the script's output is parsed as one JSON record.
    for (size_t pos = 0; pos < out.size();) {
      const size_t end = out.find('\n', pos);
      list.push_back(nlohmann::json::parse(out.substr(pos, end - pos)));
      pos = end + 1;
    }
    return list;
  }();
  return records;
}

// Builds a DSA key from a record's hex p, q and g. withY or withX left false leaves that value
// unset, so SetDSAData must work from the other one.
std::unique_ptr<TScKey> KeyFrom(const nlohmann::json& r, bool withY = true, bool withX = true) {
  auto key = std::make_unique<TScKey>(nullptr);
  TScDSAKeyData data;
  data.P = Number(r["p"]);
  data.Q = Number(r["q"]);
  data.G = Number(r["g"]);
  if (withY) data.Y = Number(r["y"]);
  if (withX) data.X = Number(r["x"]);
  key->SetDSAData(std::move(data));
  return key;
}

// Both hyphenated and unhyphenated spellings map to one algorithm, and map::at throws
// std::out_of_range for any name not listed.
TScHashAlgorithm HashNamed(const std::string& name) {
  static const std::map<std::string, TScHashAlgorithm> kNames = {
      {"SHA-1", shSHA1}, {"SHA1", shSHA1}, {"SHA-224", shSHA224}, {"SHA-256", shSHA256},
      {"SHA256", shSHA256}, {"SHA-384", shSHA384}, {"SHA-512", shSHA512}};
  return kNames.at(name);
}

// r ‖ s, each half as long as the digest or as Q, whichever is longer.
Bytes Joined(const TBigInteger& r, const TBigInteger& s, int32_t half) {
  // Both halves are padded to the same length, so s always starts at byte half.
  Bytes out = r.GetBytesPadded(half);
  const Bytes second = s.GetBytesPadded(half);
  out.insert(out.end(), second.begin(), second.end());
  return out;
}

// Each reference signature must verify with our key. Each signature we make is written out so the
// script can verify it with `cryptography`, and the process id keeps concurrent runs from sharing
// the temporary file.
TEST(DSAKey, CrossCheckWithCryptography) {
  const std::string path = ::testing::TempDir() + "dsa_ours_" + std::to_string(::getpid()) + ".txt";
  std::ofstream ours(path);
  size_t checked = 0;
  for (const auto& r : References()) {
    SCOPED_TRACE(r["bits"].dump() + "/" + r["qbits"].dump());
    auto key = KeyFrom(r);
    EXPECT_EQ(key->GetAlgorithm(), pkDSA);
    EXPECT_EQ(key->GetBitCount(), r["bits"].get<int>());
    EXPECT_EQ(key->GetKeySize(), r["bits"].get<int>() / 8);
    EXPECT_TRUE(key->GetIsPrivate());
    // Q's length in bytes: 160, 224 and 256 bits give 20, 28 and 32.
    const int32_t qBytes = r["qbits"].get<int>() / 8;
    for (const auto& s : r["signatures"]) {
      const TScHashAlgorithm hash = HashNamed(s["hash"]);
      const Bytes msg = Hex(s["msg"].get<std::string>());
      // With SHA-256 (32 bytes) and a 160-bit Q (20 bytes), half is 32 and the signature is 64
      // bytes. With SHA-1 (20) and a 256-bit Q (32), half is also 32.
      const int32_t half = std::max(CipherFactory::GetHashSize(hash), qBytes);
      EXPECT_TRUE(key->Verify(msg, Joined(*Number(s["r"]), *Number(s["s"]), half), hash, pmRaw)) << s.dump();
      Bytes mine;
      key->Sign(mine, msg, hash, pmRaw);
      ASSERT_EQ(mine.size(), static_cast<size_t>(2 * half));
      EXPECT_TRUE(key->Verify(msg, mine, hash, pmRaw));
      // Split into r and s so each can be written as its own hex field.
      const Bytes first(mine.begin(), mine.begin() + half), second(mine.begin() + half, mine.end());
      ours << r["p"].get<std::string>() << ' ' << r["q"].get<std::string>() << ' ' << r["g"].get<std::string>() << ' '
           << r["y"].get<std::string>() << ' ' << s["hash"].get<std::string>() << ' ' << s["msg"].get<std::string>()
           << ' ' << DsaHexText(first) << ' ' << DsaHexText(second) << '\n';
      ++checked;
    }
  }
  ours.close();
  // The reference run yields 18 signatures in all, so a different count means records were lost or
  // added.
  EXPECT_EQ(checked, 18u);
  int status = 0;
  // "2>&1" puts the script's error text into log, which is printed when the status is not zero.
  const std::string log =
      keys_test::RunCommand(zbx::testing::PythonInterpreter() + " " + kDsaScript + " check " + path + " 2>&1", &status);
  EXPECT_EQ(status, 0) << log;
  std::remove(path.c_str());
}

TEST(DSAKey, SignatureLayoutAndRanges) {
  // With 1024/160 and SHA-1, both the digest and Q are 20 bytes, so r ‖ s is 40 bytes.
  const auto& r = References()[0];  // 1024/160
  auto key = KeyFrom(r);
  const Bytes digest = CipherFactory::CreateHash(shSHA1)->ComputeHash(Bytes{'a'});
  Bytes a, b;
  key->SignHash(a, digest, shSHA1, pmRaw);
  key->SignHash(b, digest, shSHA1, pmRaw);
  EXPECT_EQ(a.size(), 40u);
  // Two signatures of the same digest must differ.
  EXPECT_NE(a, b);  // a fresh nonce each time
  Bytes longer = a;
  longer.push_back(0x33);
  // A byte appended after the 40 does not stop the signature from verifying.
  EXPECT_TRUE(key->VerifyHash(digest, longer, shSHA1, pmRaw));
  const auto q = Number(r["q"]);
  // r is bytes 0 to 19 of a, and s is bytes 20 to 39.
  const auto s = TBigInteger::CreateFromBuffer(a, 20, 20), rr = TBigInteger::CreateFromBuffer(a, 0, 20);
  const auto zero = TBigInteger::CreateFromInt64(0);
  // Each case must give a false verdict with CodeOf returning -1. r = 0, s = 0 and s = Q fall
  // outside 1..Q-1. Because r < Q < 2^160, r + Q can need 161 bits, so that case uses 21-byte
  // halves.
  struct Case {
    const char* name;
    Bytes signature;
  } const cases[] = {
      {"r = 0", Joined(*zero, *s, 20)},
      {"s = 0", Joined(*rr, *zero, 20)},
      {"s = Q", Joined(*rr, *q, 20)},
      {"r = r + Q", Joined(*rr->Add(*q), *s, 21)},
      {"empty", Bytes{}},
      {"one byte", Bytes{1}},
  };
  for (const auto& c : cases) {
    bool verdict = true;
    EXPECT_EQ(CodeOf([&] { verdict = key->VerifyHash(digest, c.signature, shSHA1, pmRaw); }), -1) << c.name;
    EXPECT_FALSE(verdict) << c.name;
  }
}

TEST(DSAKey, PublicValueEqualityAndRefusals) {
  const auto& r = References()[1];
  auto full = KeyFrom(r), fromX = KeyFrom(r, false, true), publicOnly = KeyFrom(r, true, false);
  // Y computed from X alone must equal the reference Y.
  EXPECT_TRUE(fromX->DSAData().Y->IsEqual(full->DSAData().Y.get()));
  // A key holding X equals the same key without X.
  EXPECT_TRUE(full->IsEqual(publicOnly.get()));
  EXPECT_FALSE(publicOnly->GetIsPrivate());
  EXPECT_FALSE(full->IsEqual(KeyFrom(References()[2]).get()));
  TScKey rsa(nullptr);
  // An RSA key whose only set values are 3 and 55, used to check that keys of different algorithms
  // never compare equal.
  rsa.SetRSAData({nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, TBigInteger::CreateFromInt64(3),
                  TBigInteger::CreateFromInt64(55)});
  EXPECT_FALSE(full->IsEqual(&rsa));
  TScKey copy(nullptr);
  copy.Assign(*full);
  EXPECT_TRUE(copy.IsEqual(full.get()));
  // Assign copies X into a new object rather than sharing the pointer.
  EXPECT_NE(copy.DSAData().X.get(), full->DSAData().X.get());

  Bytes out;
  // A DSA key refuses to encrypt or decrypt, and a key without X refuses to sign.
  EXPECT_EQ(CodeOf([&] { full->Encrypt(out, Bytes(3, 1), pmPKCS1); }), seDSACannotEncrypt);
  EXPECT_EQ(CodeOf([&] { full->Decrypt(out, Bytes(256, 1), pmPKCS1); }), seDSACannotEncrypt);
  EXPECT_EQ(CodeOf([&] { publicOnly->SignHash(out, Bytes(20, 1), shSHA1, pmRaw); }), seCannotSignData);
  TScKey broken(nullptr);
  // Neither X nor Y is given, so the key is refused. It is left not ready but keeps pkDSA as its
  // algorithm.
  EXPECT_EQ(CodeOf([&] { broken.SetDSAData({nullptr, Number(r["g"]), Number(r["p"]), Number(r["q"]), nullptr}); }),
            seBrokenKey);
  EXPECT_FALSE(broken.GetReady());
  EXPECT_EQ(broken.GetAlgorithm(), pkDSA);
  // X with a bit flipped does not give the Y it came with: another key, refused.
  const auto flippedX = Number(r["x"])->Xor(*TBigInteger::CreateFromInt64(1 << 5));
  EXPECT_EQ(CodeOf([&] {
              broken.SetDSAData({TBigInteger::CreateCopy(*flippedX), Number(r["g"]), Number(r["p"]), Number(r["q"]),
                                 Number(r["y"])});
            }),
            seBrokenKey);
  EXPECT_FALSE(broken.GetReady());
  // SetKeyOperationRandom returns the source it replaces. With no random source, signing throws,
  // because a nonce cannot be drawn. The saved source is put back so later tests can sign.
  IScRandom* saved = SetKeyOperationRandom(nullptr);
  EXPECT_THROW(full->SignHash(out, Bytes(20, 1), shSHA1, pmRaw), Exception);
  SetKeyOperationRandom(saved);
}

// Every case of the CAVP file: r ‖ s from the vector's R and S, the message hashed with the
// section's hash; the verdict equals the file's.
TEST(DSAKey, CavpSigVer) {
  // The SigVer file from the cryptography test vectors.
  const std::string path = keys_test::CryptographyVectors() + "/asymmetric/DSA/FIPS_186-3/SigVer.rsp";
  std::map<std::string, std::string> domain;
  size_t cases = 0;
  for (const auto& v : test::ReadVectorFileAt(path)) {
    // A record with P but no Msg starts a domain, and its P, Q and G apply to the cases that
    // follow it.
    if (v.Has("P") && !v.Has("Msg")) {
      domain = {{"P", v.Get("P")}, {"Q", v.Get("Q")}, {"G", v.Get("G")}};
      continue;
    }
    if (!v.Has("Msg")) continue;
    // The hash name is the last space-separated word of the section title.
    const std::string hashName = v.section.substr(v.section.rfind(' ') + 1);
    const TScHashAlgorithm hash = HashNamed(hashName);
    TScKey key(nullptr);
    key.SetDSAData({nullptr, Number(domain["G"]), Number(domain["P"]), Number(domain["Q"]), Number(v.Get("Y"))});
    // Rounds bits up to whole bytes: a 224-bit Q gives 28.
    const int32_t qBytes = (key.DSAData().Q->BitCount() + 7) / 8;
    const int32_t half = std::max(CipherFactory::GetHashSize(hash), qBytes);
    const Bytes signature = Joined(*Number(v.Get("R")), *Number(v.Get("S")), half);
    bool verdict = false;
    EXPECT_EQ(CodeOf([&] { verdict = key.Verify(v.Hex("Msg"), signature, hash, pmRaw); }), -1) << v.Where();
    // A Result starting with "P" expects true. Any other Result expects false.
    EXPECT_EQ(verdict, v.Get("Result").rfind("P", 0) == 0) << v.Where();
    ++cases;
  }
  // More than 200 cases shows that the file was found and read through.
  EXPECT_GT(cases, 200u);
}

}  // namespace
}  // namespace zbx::secure
