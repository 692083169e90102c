// The byte-array import (PKCS #1 / SEC 1 and PKCS #8 DER) and the certificate key entry points,
// over keys that `openssl` wrote, compared with the numbers `cryptography` reads from the same
// files; refusals of formats, algorithms and inconsistent keys.
#include <gtest/gtest.h>

#include "key_file_test_support.h"
#include "secure/keys/asn1_compiler.h"

namespace zbx::secure {
namespace {

using keys_test::CodeOf;
using keys_test::Hex;
using keys_test::KeyFileFolder;
using keys_test::KeyFileMatrix;
using keys_test::KeyFileRecord;
using keys_test::Normalised;
using keys_test::ReadFileBytes;
using keys_test::RecordOf;
using Bytes = std::vector<uint8_t>;

// True when text ends with tail. The size check comes first, so an unsigned subtraction never
// wraps for a tail longer than the text.
bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Maps a record's kind to the algorithm argument. "rsa" and "dsa" map to their own values; every
// other kind, curve names included, falls to pkEC.
TScPublicKeyAlgorithm AlgorithmOf(const std::string& kind) {
  return kind == "rsa" ? pkRSA : kind == "dsa" ? pkDSA : pkEC;
}

// Compares an imported key with the record read from the same file. A key that is not ready stops
// the check at once. Otherwise kind, private flag and numbers must match, and only the expected
// numbers pass through Normalised.
void ExpectSameKey(const TScKey& key, const KeyFileRecord& expected) {
  ASSERT_TRUE(key.GetReady());
  const KeyFileRecord got = RecordOf(key);
  EXPECT_EQ(got.kind, expected.kind);
  EXPECT_EQ(got.isPrivate, expected.isPrivate);
  EXPECT_EQ(got.numbers, Normalised(expected.numbers));
}

// Imports each matrix file by its name's suffix and checks it against the record. Files with other
// suffixes are skipped, and so are RSA and DSA SubjectPublicKeyInfo files.
TEST(KeyBytesImport, OpenSSLFilesInDERFormats) {
  int checked = 0;
  for (const KeyFileRecord& record : KeyFileMatrix()) {
    SCOPED_TRACE(record.file);
    const Bytes data = ReadFileBytes(KeyFileFolder() / record.file);
    TScKey key(nullptr);
    if (EndsWith(record.file, ".pkcs8.der")) {
      // Every PKCS #8 file is passed with pkRSA, yet ExpectSameKey still requires the record's
      // kind, so in format 1 the algorithm has to come from the data itself.
      key.ImportFromBytes(data, 1, pkRSA, false);
    } else if (EndsWith(record.file, ".trad.der")) {
      key.ImportFromBytes(data, 0, AlgorithmOf(record.kind), false);
    } else if (EndsWith(record.file, ".spki.der") && record.kind != "rsa" && record.kind != "dsa") {
      // Elliptic-curve SubjectPublicKeyInfo files go through format 0 with the public-only flag
      // set.
      key.ImportFromBytes(data, 0, pkEC, true);
    } else {
      continue;
    }
    ExpectSameKey(key, record);
    ++checked;
  }
  // The total fixes how many files reach a check, so a file dropped from the matrix or renamed
  // fails here instead of passing unchecked.
  EXPECT_EQ(checked, 9 + 7 + 7);
}

// The SubjectPublicKeyInfo of a file split into the algorithm's parameters and the key bits.
void SplitPublicKeyInfo(const Bytes& spki, Bytes& parameters, Bytes& bits) {
  TScASN1Compiler compiler;
  // An assertion failing inside this helper returns from the helper only, so the caller goes on
  // with parameters and bits as they were before.
  ASSERT_TRUE(compiler.Parse(asn1_EC_PUBLIC_KEY_DESC, spki));
  // Parameters keep their whole encoding, tag and length included, while the key bits are taken as
  // the BIT STRING's content.
  parameters = compiler.GetLexem("Algorithm")->GetLexemByName("Parameters")->GetEncoded();
  bits = compiler.GetLexem("SubjectPublicKey")->GetAsBytes();
}

TEST(KeyBytesImport, CertificateKeys) {
  int checked = 0;
  for (const KeyFileRecord& record : KeyFileMatrix()) {
    // Each flag, set by exact file name or by suffix, selects one of the three certificate entry
    // points below.
    const bool dsa = record.file == "dsa2048.spki.der";
    const bool ec = EndsWith(record.file, ".explicit-spki.pem") || record.file == "p384.spki.der" ||
                    record.file == "sect233k1.spki.der";
    const bool curve25519 = record.file == "ed25519.spki.der" || record.file == "x25519.spki.der";
    if (!dsa && !ec && !curve25519) continue;
    SCOPED_TRACE(record.file);
    Bytes spki = ReadFileBytes(KeyFileFolder() / record.file);
    // For PEM files, grep drops the armour lines and openssl decodes the base64 body to DER before
    // the split.
    if (EndsWith(record.file, ".pem")) {
      int status = 0;
      const std::string der = keys_test::RunCommand(
          "grep -v -- ----- " + (KeyFileFolder() / record.file).string() + " | openssl base64 -d", &status);
      ASSERT_EQ(status, 0);
      spki = Bytes(der.begin(), der.end());
    }
    Bytes parameters, bits;
    SplitPublicKeyInfo(spki, parameters, bits);
    TScKey key(nullptr);
    if (dsa) key.ImportDSACertificateKey(bits, parameters);
    else if (ec) key.ImportECCertificateKey(bits, parameters);
    else key.ImportCurve25519CertificateKey(bits, record.kind == "ed25519");
    ExpectSameKey(key, record);
    // Keys read from explicit-parameter files must not be marked as using a named curve.
    if (ec && EndsWith(record.file, ".explicit-spki.pem")) EXPECT_FALSE(key.ECData().ECCryptography->NamedCurve);
    ++checked;
  }
  // As in the DER test, the sum pins how many files the three entry points saw together.
  EXPECT_EQ(checked, 1 + 5 + 2 + 2);

  // Parts that do not parse, and a point off its curve.
  TScKey dsa(nullptr);
  // Neither the bits nor the parameters form a usable DSA key. The refusal must leave the key not
  // ready.
  EXPECT_EQ(CodeOf([&] { dsa.ImportDSACertificateKey(Hex("04 01 00"), Hex("30 09 02 01 17 02 01 0B 02 01 02")); }),
            seBrokenKey);
  EXPECT_FALSE(dsa.GetReady());
  TScKey ec(nullptr);
  Bytes point = Hex("04");
  // A 65-byte point: the leading 04 followed by 64 bytes of 0x11.
  point.resize(65, 0x11);
  EXPECT_EQ(CodeOf([&] { ec.ImportECCertificateKey(point, Hex("06 08 2A 86 48 CE 3D 03 01 07")); }),
            seWrongECPointFormat);
  EXPECT_FALSE(ec.GetReady());
  TScKey x(nullptr);
  // A Curve25519 public value is 32 bytes, so 31 bytes are refused with the point-format code.
  EXPECT_EQ(CodeOf([&] { x.ImportCurve25519CertificateKey(Bytes(31, 9), false); }), seWrongECPointFormat);
}

TEST(KeyBytesImport, Curve25519PublicKeyIdentifiers) {
  const std::string point = " 03 21 00" + std::string(64, '5');
  struct Case {
    const char* what;
    std::string algorithm;  // the AlgorithmIdentifier's DER
    uint8_t mode;
  };
  const Case cases[] = {
      {"X25519", "30 05 06 03 2B 65 6E", TScECCryptographyX25519::kModeX25519},
      {"Ed25519", "30 05 06 03 2B 65 70", TScECCryptographyX25519::kModeEd25519},
      {"the library's form, X25519", "30 08 06 03 2B 65 64 0A 01 01", TScECCryptographyX25519::kModeX25519},
      {"the library's form, Ed25519", "30 08 06 03 2B 65 64 0A 01 02", TScECCryptographyX25519::kModeEd25519},
      {"X25519 identifier with the Ed25519 value", "30 08 06 03 2B 65 6E 0A 01 02",
       TScECCryptographyX25519::kModeEd25519},
      {"no parameters under the library's identifier", "30 05 06 03 2B 65 64", TScECCryptographyX25519::kModeX25519},
  };
  // Per the table, an enumerated value after the identifier decides the mode even under the X25519
  // identifier. Under the library's identifier, no value at all means X25519.
  for (const Case& c : cases) {
    const Bytes body = Hex(c.algorithm + point);
    // The outer SEQUENCE gets a one-byte length, which is valid DER only while the body stays
    // under 128 bytes, as every case here does.
    Bytes spki{0x30, static_cast<uint8_t>(body.size())};
    spki.insert(spki.end(), body.begin(), body.end());
    TScKey key(nullptr);
    key.ImportFromBytes(spki, 0, pkEC, true);
    // The reference dynamic_cast throws if the curve object is of another class, and that fails
    // the test.
    const auto& curve = dynamic_cast<const TScECCryptographyX25519&>(*key.ECData().ECCryptography);
    EXPECT_EQ(curve.Mode, c.mode) << c.what;
    EXPECT_EQ(key.ECData().ECName, x25519) << c.what;
    EXPECT_FALSE(key.GetIsPrivate()) << c.what;
  }
  TScKey key(nullptr);
  // Under the library's identifier, an enumerated value matching neither mode is refused.
  EXPECT_EQ(CodeOf([&] { key.ImportFromBytes(Hex("30 2D 30 08 06 03 2B 65 64 0A 01 03" + point), 0, pkEC, true); }),
            seUnknownECParametersFormat);
}

TEST(KeyBytesImport, Refusals) {
  (void)KeyFileMatrix();
  const Bytes rsa = ReadFileBytes(KeyFileFolder() / "rsa2048.trad.der");
  ASSERT_FALSE(rsa.empty());
  struct Case {
    const char* what;
    Bytes data;
    uint8_t format;
    TScPublicKeyAlgorithm algorithm;
    bool publicOnly;
    int code;
  };
  // Formats 2 and 4 are refused before parsing. The remaining cases are data that does not fit the
  // algorithm, the public-only flag, the format or the curve.
  const Case cases[] = {
      {"format 2", rsa, 2, pkRSA, false, seWrongDataFormat},
      {"format 4", rsa, 4, pkRSA, false, seWrongDataFormat},
      {"RSA key read as DSA", rsa, 0, pkDSA, false, seBrokenKey},
      {"RSA private key read as public", rsa, 0, pkRSA, true, seBrokenKey},
      {"PKCS #1 read as PKCS #8", rsa, 1, pkRSA, false, seBrokenKey},
      {"empty", {}, 0, pkRSA, false, seBrokenKey},
      {"truncated", Bytes(rsa.begin(), rsa.begin() + 100), 0, pkRSA, false, seBrokenKey},
      // A PKCS #8 key under an unlisted algorithm (1.2.3.4).
      {"unlisted PKCS #8 algorithm", Hex("30 0E 02 01 00 30 05 06 03 2A 03 04 04 02 04 00"), 1, pkRSA, false,
       seBrokenKey},
      // X25519 private values of 31 and 33 bytes.
      {"short Curve25519 value",
       Hex("30 2D 02 01 00 30 05 06 03 2B 65 6E 04 21 04 1F" + std::string(62, '1')), 1, pkEC, false, seBrokenKey},
      {"long Curve25519 value",
       Hex("30 2F 02 01 00 30 05 06 03 2B 65 6E 04 23 04 21" + std::string(66, '1')), 1, pkEC, false, seBrokenKey},
      // SEC 1 without parameters.
      {"SEC 1 without parameters", Hex("30 07 02 01 01 04 02 01 02"), 0, pkEC, false, seUnknownECParametersFormat},
      // SEC 1 private scalars 0 and n on P-256.
      {"scalar 0", Hex("30 11 02 01 01 04 01 00 A0 0A 06 08 2A 86 48 CE 3D 03 01 07"), 0, pkEC, false, seBrokenKey},
      {"scalar n",
       Hex("30 31 02 01 01 04 20 FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551"
           "A0 0A 06 08 2A 86 48 CE 3D 03 01 07"),
       0, pkEC, false, seBrokenKey},
      // SubjectPublicKeyInfo under an identifier that is no elliptic-curve key (1.2.3.4).
      {"unlisted public-key algorithm", Hex("30 0C 30 05 06 03 2A 03 04 03 03 00 04 00"), 0, pkEC, true,
       seUnknownECParametersFormat},
  };
  // Besides the expected code, every refusal must leave the fresh key not ready.
  for (const Case& c : cases) {
    TScKey key(nullptr);
    EXPECT_EQ(CodeOf([&] { key.ImportFromBytes(c.data, c.format, c.algorithm, c.publicOnly); }), c.code) << c.what;
    EXPECT_FALSE(key.GetReady()) << c.what;
  }
  // RSA public keys at and beyond the size bound, and an exponent longer than the modulus.
  auto rsaPublic = [](size_t modulusBytes, size_t exponentBytes) {
    TScASN1Compiler compiler;
    compiler.Prepare(asn1_RSA_PUBLIC_KEY_PKCS1_DESC);
    Bytes n(modulusBytes, 0xC3), e(exponentBytes, 0x01);
    compiler.GetLexem("PubMod")->SetAsIntegerBytes(n);
    compiler.GetLexem("PubExp")->SetAsIntegerBytes(e);
    return compiler.Build();
  };
  struct Size {
    size_t modulusBytes, exponentBytes;
    int code;
  };
  // The 2048-byte modulus expects -1, so it must import. One byte more, or a 257-byte exponent
  // over a 256-byte modulus, is refused.
  for (const Size& size : {Size{2048, 3, -1}, Size{2049, 3, seBrokenKey}, Size{256, 257, seBrokenKey}}) {
    TScKey key(nullptr);
    const Bytes der = rsaPublic(size.modulusBytes, size.exponentBytes);
    EXPECT_EQ(CodeOf([&] { key.ImportFromBytes(der, 0, pkRSA, true); }), size.code)
        << size.modulusBytes << " " << size.exponentBytes;
  }
  // A failed import leaves the earlier key as it was; one into an empty key leaves it empty.
  TScKey key(nullptr);
  key.ImportFromBytes(rsa, 0, pkRSA, false);
  TScKey earlier(nullptr);
  // earlier is a separate copy made by Assign, so the comparison after the failed import still
  // sees the key's old content.
  earlier.Assign(key);
  EXPECT_EQ(CodeOf([&] { key.ImportFromBytes(Hex("30 00"), 0, pkRSA, false); }), seBrokenKey);
  EXPECT_TRUE(key.GetIsPrivate());
  EXPECT_TRUE(key.IsEqual(&earlier));
  TScKey empty(nullptr);
  EXPECT_EQ(CodeOf([&] { empty.ImportFromBytes(Hex("30 00"), 0, pkRSA, false); }), seBrokenKey);
  EXPECT_FALSE(empty.GetReady());
  // An import that fails into an empty key leaves no modulus allocated.
  EXPECT_EQ(empty.RSAData().N, nullptr);
}

}  // namespace
}  // namespace zbx::secure
