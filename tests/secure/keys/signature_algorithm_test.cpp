// Signature algorithm identifiers, PSS and OAEP parameters: the algorithms of certificates that
// the cryptography builder and openssl x509 -req sign, malformed and unsupported PSS parameters
// (from cryptography-vectors too), and the OAEP label digest.
#include <gtest/gtest.h>

#include <map>

#include <nlohmann/json.hpp>

#include "keys_test_support.h"
#include "real_certificates.h"
#include "secure/keys/asn1_compiler.h"
#include "secure/keys/signature_algorithm_identifier.h"

namespace zbx::secure {
namespace {

using keys_test::CodeOf;
using keys_test::Hex;

// Maps the hash and padding names that the reference script prints onto the enums. at() throws on
// a name not listed here, which fails the test.
const std::map<std::string, TScHashAlgorithm> kHashes = {
    {"None", shNone},     {"SHA1", shSHA1},     {"SHA224", shSHA224}, {"SHA256", shSHA256},
    {"SHA384", shSHA384}, {"SHA512", shSHA512}, {"MD5", shMD5}};
const std::map<std::string, TScPaddingMode> kPaddings = {
    {"PKCS1Signature", pmPKCS1Signature}, {"PSS", pmPSS}, {"Raw", pmRaw}};

// The outer signature algorithm of a certificate, decoded as a signature identifier.
void DecodeSignatureAlgorithm(const std::vector<uint8_t>& der, TScSignatureAlgorithmIdentifier& id) {
  // ASSERT_TRUE inside a void helper returns from the helper on failure and leaves id untouched.
  TScASN1Compiler compiler;
  ASSERT_TRUE(compiler.Parse(asn1_CERTIFICATE_DESC, der));
  id.DecodeFromLexem(*compiler.GetLexem("SignatureAlgorithm"));
}

TEST(SignatureAlgorithm, CertificatesSignedByCryptographyAndOpenssl) {
  int status = 0;
  // The script prints one JSON object per line: label, der, hash, padding and, for PSS, a [hash,
  // MGF hash, salt length] array.
  const std::string out = keys_test::RunCommand(
      zbx::testing::PythonInterpreter() + " " ZBX_TEST_DIR "/reference/signature_reference.py", &status);
  ASSERT_EQ(status, 0);
  size_t pos = 0, count = 0;
  while (pos < out.size()) {
    const size_t end = out.find('\n', pos);
    const nlohmann::json j = nlohmann::json::parse(out.substr(pos, end - pos));
    pos = end + 1;
    SCOPED_TRACE(j["label"].get<std::string>());
    TScSignatureAlgorithmIdentifier id;
    DecodeSignatureAlgorithm(Hex(j["der"].get<std::string>()), id);
    EXPECT_EQ(id.HashAlgorithm, kHashes.at(j["hash"].get<std::string>()));
    EXPECT_EQ(id.Padding, kPaddings.at(j["padding"].get<std::string>()));
    const TScPSSParams& pss = id.PSSParams();
    if (j["pss"].is_array()) {
      EXPECT_EQ(pss.HashAlgorithm, kHashes.at(j["pss"][0].get<std::string>()));
      EXPECT_EQ(pss.MGFHashAlgorithm, kHashes.at(j["pss"][1].get<std::string>()));
      EXPECT_EQ(pss.SaltLength, j["pss"][2].get<int>());
      // The trailer field 1 (trailerFieldBC) is the default and left out: it reads as 0.
      EXPECT_EQ(pss.TrailerField, 0);
    } else {
      // Without PSS parameters, the identifier still reports the PSS defaults of SHA-1 and salt
      // length 20.
      EXPECT_EQ(pss.HashAlgorithm, shSHA1);
      EXPECT_EQ(pss.SaltLength, 20);
    }
    ++count;
  }
  // The reference script signs exactly fifteen certificates, so any missing or extra line fails
  // here.
  EXPECT_EQ(count, 15u);
}

TEST(SignatureAlgorithm, UnknownAndPssParameters) {
  // Builds an encrypted PKCS#8 structure only to carry an AlgorithmIdentifier with the given OID
  // and raw parameters. It parses that back, decodes it as a plain identifier, and lets Assign
  // derive the signature fields; Assign is where the expected codes are raised. An empty
  // parameters string leaves Parameters unset.
  auto decode = [](const char* algorithm, const char* parameters) {
    TScASN1AlgorithmIdentifier plain;
    TScSignatureAlgorithmIdentifier id;
    TScASN1Compiler compiler;
    compiler.Prepare(asn1_PRIVATE_KEY_PKCS8ENC_DESC);
    compiler.GetLexem("Algorithm")->SetAsOID(algorithm);
    if (*parameters) {
      compiler.GetLexem("Parameters")->SetEncoded(Hex(parameters));
    }
    compiler.GetLexem("EncryptedData")->SetAsBytes({});
    const std::vector<uint8_t> der = compiler.Build();
    TScASN1Compiler reader;
    if (!reader.Parse(asn1_PRIVATE_KEY_PKCS8ENC_DESC, der)) throw std::runtime_error("no parse");
    plain.DecodeFromLexem(*reader.GetLexem("EncryptionAlgorithm"));
    id.Assign(&plain);
    return std::make_pair(id.HashAlgorithm, id.PSSParams().SaltLength);
  };
  const char* pss = "1.2.840.113549.1.1.10";
  struct Case {
    const char* name;
    const char* algorithm;
    const char* parameters;
    int code;
  };
  // A code of -1 means the parameters are accepted. A salt length beyond the int range gives
  // seWrongDataFormat, but a nine-octet integer gives seCannotConvert. A byte left over inside the
  // outer sequence is refused.
  const Case cases[] = {
      {"rsaEncryption", "1.2.840.113549.1.1.1", "05 00", seUnknownHashAlgorithm},
      {"PSS without parameters", pss, "", seInvalidInputArgs},
      {"PSS defaults", pss, "30 00", -1},
      {"MGF other than MGF1", pss, "30 0F A1 0D 30 0B 06 09 2A 86 48 86 F7 0D 01 01 09", seUnknownMGFId},
      {"MGF1 without hash", pss, "30 0F A1 0D 30 0B 06 09 2A 86 48 86 F7 0D 01 01 08", -1},
      {"negative salt length", pss, "30 05 A2 03 02 01 FF", seWrongDataFormat},
      {"salt length above 2^31 - 1", pss, "30 09 A2 07 02 05 00 80 00 00 00", seWrongDataFormat},
      {"salt length of nine octets", pss, "30 0D A2 0B 02 09 00 80 00 00 00 00 00 00 00", seCannotConvert},
      {"negative trailer field", pss, "30 05 A3 03 02 01 80", seWrongDataFormat},
      {"unknown hash", pss, "30 0B A0 09 30 07 06 05 2B 0E 03 02 19", seUnknownHashAlgorithm},
      {"not PSS parameters", pss, "02 01 05", seWrongDataFormat},
      {"trailing byte inside (strict)", pss, "30 06 A2 03 02 01 20 00", seWrongDataFormat},
  };
  for (const Case& c : cases) EXPECT_EQ(CodeOf([&] { decode(c.algorithm, c.parameters); }), c.code) << c.name;

  TScSignatureAlgorithmIdentifier id;
  TScASN1Compiler compiler;
  ASSERT_TRUE(compiler.Parse(asn1_RSASSA_PSS_PARAMS_DESC, Hex("30 00")));
  TScPSSParams params;
  // A salt length is set first to show that Decode replaces earlier values with the defaults: 7
  // becomes 20.
  params.SaltLength = 7;
  params.Decode(Hex("30 00"));
  EXPECT_EQ(params.HashAlgorithm, shSHA1);
  EXPECT_EQ(params.MGFAlgorithm, "1.2.840.113549.1.1.8");
  EXPECT_EQ(params.MGFHashAlgorithm, shSHA1);
  EXPECT_EQ(params.SaltLength, 20);
  EXPECT_EQ(params.TrailerField, 0);
  // An explicit salt of 32 and an explicit trailer field of 1 read back as given. An absent
  // trailer field stays 0.
  params.Decode(Hex("30 0A A2 03 02 01 20 A3 03 02 01 01"));
  EXPECT_EQ(params.SaltLength, 32);
  EXPECT_EQ(params.TrailerField, 1);
  TScPSSParams copy;
  copy.Assign(&params);
  EXPECT_EQ(copy.SaltLength, 32);
  // Assign with nullptr raises seInvalidInputArgs rather than copying defaults.
  EXPECT_EQ(CodeOf([&] { copy.Assign(nullptr); }), seInvalidInputArgs);
}

// Uses two vector certificates with PSS parameters that the code does not support. Decoding must
// raise the listed code, and the identifier must not be left read-only afterwards.
TEST(SignatureAlgorithm, UnsupportedPssOfVectorCertificates) {
  const std::string vectors = keys_test::CryptographyVectors();
  struct Case {
    const char* file;
    int code;
  };
  for (const Case& c : {Case{"/x509/custom/rsa_pss_cert_invalid_mgf.der", seUnknownMGFId},
                        Case{"/x509/custom/rsa_pss_cert_unsupported_mgf_hash.der", seUnknownHashAlgorithm}}) {
    const std::vector<uint8_t> der = keys_test::ReadFileBytes(vectors + c.file);
    ASSERT_FALSE(der.empty()) << c.file;
    TScSignatureAlgorithmIdentifier id;
    EXPECT_EQ(CodeOf([&] { DecodeSignatureAlgorithm(der, id); }), c.code) << c.file;
    EXPECT_FALSE(id.ReadOnly());
  }
}

TEST(SignatureAlgorithm, AssignDerivesAndCloneIsPlain) {
  TScASN1AlgorithmIdentifier plain;
  // Assign derives the hash and padding from the OID. The first OID gives SHA-512 with PKCS#1
  // signature padding, and the second gives SHA-256 with raw padding.
  plain.Algorithm().SetValue("1.2.840.113549.1.1.13");
  TScSignatureAlgorithmIdentifier id;
  id.Assign(&plain);
  EXPECT_EQ(id.HashAlgorithm, shSHA512);
  EXPECT_EQ(id.Padding, pmPKCS1Signature);
  plain.Algorithm().SetValue("1.2.840.10045.4.3.2");
  id.Assign(&plain);
  EXPECT_EQ(id.HashAlgorithm, shSHA256);
  EXPECT_EQ(id.Padding, pmRaw);
  // An unknown identifier leaves the derived fields.
  plain.Algorithm().SetValue("1.2.840.113549.1.1.1");
  EXPECT_EQ(CodeOf([&] { id.Assign(&plain); }), seUnknownHashAlgorithm);
  EXPECT_EQ(id.HashAlgorithm, shSHA256);
  // Clone yields a plain TScASN1AlgorithmIdentifier, not the derived class, while id itself still
  // inherits from that class.
  auto clone = id.Clone();
  EXPECT_STREQ(clone->ClassName(), "TScASN1AlgorithmIdentifier");
  EXPECT_TRUE(id.ClassType().InheritsFrom(TScASN1AlgorithmIdentifier::ClassInfo));
}

// The label hash is a fixed digest chosen by HashAlgorithm: 20 bytes for the default and 32 for
// SHA-256. shNone has no digest and raises seInvalidHashAlgorithm.
TEST(OAEPParams, LabelHashFollowsTheHash) {
  TScOAEPParams params;
  EXPECT_EQ(params.GetLabelHash(), Hex("DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"));
  params.HashAlgorithm = shSHA256;
  EXPECT_EQ(params.GetLabelHash(), Hex("E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"));
  params.HashAlgorithm = shNone;
  EXPECT_EQ(CodeOf([&] { params.GetLabelHash(); }), seInvalidHashAlgorithm);
}

}  // namespace
}  // namespace zbx::secure
