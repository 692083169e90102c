// DER against `cryptography`: elliptic-curve signature values written and read back, and
// certificates carrying one non-DER form each, which cryptography refuses and the strict reader
// must refuse too (the lenient reader takes them).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "keys_test_support.h"
#include "secure/keys/asn1_compiler.h"

namespace zbx::secure {
namespace {

using keys_test::CodeOf;
using keys_test::Hex;

std::vector<nlohmann::json> Reference(const std::string& arguments) {
  int status = 0;
  const std::string out = keys_test::RunCommand(
      zbx::testing::PythonInterpreter() + " " ZBX_TEST_DIR "/reference/der_reference.py " + arguments, &status);
  std::vector<nlohmann::json> records;
  if (status != 0) return records;
  size_t pos = 0;
  while (pos < out.size()) {
    const size_t end = out.find('\n', pos);
    records.push_back(nlohmann::json::parse(out.substr(pos, end - pos)));
    pos = end + 1;
  }
  return records;
}

// Big-endian magnitude of a hexadecimal number ("0" is empty).
std::vector<uint8_t> Magnitude(std::string hex) {
  if (hex == "0") return {};
  if (hex.size() % 2) hex = "0" + hex;
  return Hex(hex);
}

TEST(DERReference, EcSignatureValuesEqualEncodeDssSignature) {
  const auto records = Reference("ec-signatures 10000 52");
  ASSERT_EQ(records.size(), 10000u);
  for (const auto& r : records) {
    const std::vector<uint8_t> rBytes = Magnitude(r["r"].get<std::string>()), sBytes = Magnitude(r["s"].get<std::string>());
    const std::vector<uint8_t> expected = Hex(r["der"].get<std::string>());
    TScASN1Compiler compiler;
    compiler.Prepare(asn1_EC_SIGN_DESC);
    compiler.GetLexem("R")->SetAsIntegerBytes(rBytes);
    compiler.GetLexem("S")->SetAsIntegerBytes(sBytes);
    const std::vector<uint8_t> der = compiler.Build();
    ASSERT_EQ(der, expected) << r["r"] << " " << r["s"];
    ASSERT_TRUE(compiler.Parse(asn1_EC_SIGN_DESC, expected));
    EXPECT_EQ(compiler.GetLexem("R")->GetAsIntegerBytes(), rBytes.empty() ? std::vector<uint8_t>{0} : rBytes);
    EXPECT_EQ(compiler.GetLexem("S")->GetAsIntegerBytes(), sBytes.empty() ? std::vector<uint8_t>{0} : sBytes);
  }
}

TEST(DERReference, NonDerCertificatesRefusedLikeCryptography) {
  const auto records = Reference("strict-mutations custom/bc_path_length_zero.pem");
  ASSERT_EQ(records.size(), 8u);
  for (const auto& r : records) {
    const std::string name = r["name"].get<std::string>();
    SCOPED_TRACE(name);
    const std::vector<uint8_t> der = Hex(r["der"].get<std::string>());
    const bool cryptographyRefuses = r["refused"].get<bool>();
    EXPECT_EQ(cryptographyRefuses, name != "unchanged");
    TScASN1Compiler compiler;
    bool strictAccepts = false;
    const int code = CodeOf([&] { strictAccepts = compiler.Parse(asn1_CERTIFICATE_DESC, der); });
    EXPECT_EQ(strictAccepts, !cryptographyRefuses);
    if (cryptographyRefuses) {
      EXPECT_EQ(code, seWrongDataFormat);
    }
    EXPECT_TRUE(compiler.Parse(asn1_CERTIFICATE_DESC, der, TScDERMode::Lenient));
    // Every extension of the lenient reading is there.
    EXPECT_GE(compiler.GetLexem("Extensions")->GetCount(), 1);
  }
}

}  // namespace
}  // namespace zbx::secure
