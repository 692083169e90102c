// The DER ECDSA signature encoding installed at start-up: signatures by `cryptography` verify on our
// curves and ours verify there; values that are not one strict DER SEQUENCE of two non-negative
// INTEGERs are refused.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include "keys_test_support.h"
#include "secure/base/curve_catalogue.h"
#include "secure/base/ec_cryptography_bi.h"
#include "secure/keys/ec_der_signature_encoding.h"

namespace zbx::secure {
namespace {

using keys_test::Hex;
using keys_test::RunCommand;

const std::string kScript = ZBX_TEST_DIR "/reference/ecdsa_reference.py";

TScECName CurveNamed(const std::string& text) {
  static const std::pair<const char*, TScECName> kNames[] = {
      {"secp256r1", secp256r1}, {"secp384r1", secp384r1}, {"secp521r1", secp521r1}, {"secp256k1", secp256k1}};
  for (const auto& [name, value] : kNames)
    if (text == name) return value;
  throw std::runtime_error("no curve " + text);
}

std::string HexText(const std::vector<uint8_t>& bytes) {
  std::string out;
  for (uint8_t b : bytes) out += "0123456789abcdef"[b >> 4], out += "0123456789abcdef"[b & 15];
  return out;
}

TEST(ECDerSignatureEncoding, InstalledAtStartup) {
  EXPECT_EQ(&ECSignatureEncoding(), &TScECDerSignatureEncoding::Instance());
}

TEST(ECDerSignatureEncoding, InteroperatesWithCryptography) {
  int status = 0;
  const std::string out = RunCommand(zbx::testing::PythonInterpreter() + " " + kScript + " sign 10", &status);
  ASSERT_EQ(status, 0);
  const std::string ours = ::testing::TempDir() + "ecdsa_der_" + std::to_string(::getpid()) + ".txt";
  std::ofstream file(ours);
  size_t count = 0;
  for (size_t pos = 0; pos < out.size();) {
    const size_t end = out.find('\n', pos);
    const auto r = nlohmann::json::parse(out.substr(pos, end - pos));
    pos = end + 1;
    auto curve = CreateNamedECCryptography(CurveNamed(r["curve"]));
    const std::vector<uint8_t> q = Hex(r["Q"].get<std::string>()), digest = Hex(r["digest"].get<std::string>());
    auto point = curve->DecodePoint(q, 0, static_cast<int32_t>(q.size()));
    EXPECT_TRUE(curve->Verify(digest, Hex(r["sig"].get<std::string>()), *point)) << r.dump();
    auto d = TBigInteger::CreateFromString(r["d"].get<std::string>(), 16);
    const std::vector<uint8_t> mine = curve->Sign(digest, *d, *point);
    EXPECT_TRUE(curve->Verify(digest, mine, *point));
    file << r["curve"].get<std::string>() << ' ' << r["Q"].get<std::string>() << ' ' << r["digest"].get<std::string>()
         << ' ' << HexText(mine) << '\n';
    ++count;
  }
  file.close();
  EXPECT_EQ(count, 40u);
  const std::string log = RunCommand(zbx::testing::PythonInterpreter() + " " + kScript + " check " + ours + " 2>&1", &status);
  EXPECT_EQ(status, 0) << log;
  std::remove(ours.c_str());
}

TEST(ECDerSignatureEncoding, DecodesOnlyStrictNonNegativePairs) {
  const auto& encoding = TScECDerSignatureEncoding::Instance();
  struct Case {
    const char* der;
    bool accepted;
  } const kCases[] = {
      {"30 06 02 01 05 02 01 07", true},
      {"30 07 02 02 00 80 02 01 07", true},
      {"30 06 02 01 00 02 01 07", true},           // zero is left to the curve's range check
      {"30 06 02 01 85 02 01 07", false},          // negative R
      {"30 06 02 01 05 02 01 F7", false},          // negative S
      {"30 07 02 02 00 05 02 01 07", false},       // not minimal
      {"30 06 02 01 05 02 01 07 00", false},       // bytes after the sequence
      {"30 81 06 02 01 05 02 01 07", false},       // long form of a short length
      {"30 03 02 01 05", false},                   // one INTEGER
      {"30 09 02 01 05 02 01 07 02 01 01", false}, // three
      {"31 06 02 01 05 02 01 07", false},          // SET
      {"", false},
  };
  for (const auto& c : kCases) {
    TBigIntegerPtr r, s;
    EXPECT_EQ(encoding.Decode(Hex(c.der), r, s), c.accepted) << c.der;
    if (c.accepted) {
      EXPECT_EQ(encoding.Encode(*r, *s), Hex(c.der)) << c.der;
    }
  }
  auto big = TBigInteger::CreateFromString("80" + std::string(130, 'F'), 16);
  TBigIntegerPtr r, s;
  ASSERT_TRUE(encoding.Decode(encoding.Encode(*big, *TBigInteger::CreateFromInt64(1)), r, s));
  EXPECT_TRUE(r->IsEqual(big.get()));
  EXPECT_THROW(encoding.Encode(*TBigInteger::CreateFromInt64(-1), *big), EScError);
}

}  // namespace
}  // namespace zbx::secure
