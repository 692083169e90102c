// Elliptic-curve domain parameters: explicit curves written by `openssl ecparam -param_enc
// explicit` load into unnamed curve objects and encode back to what OpenSSL reads as the same
// curve; named curves, refusals, the cofactor bound and the Curve25519 mode parameter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <filesystem>

#include "keys_test_support.h"
#include "secure/base/ec_cryptography_f2m.h"
#include "secure/base/ec_cryptography_fp.h"
#include "secure/base/ec_cryptography_x25519.h"
#include "secure/keys/asn1_compiler.h"
#include "secure/keys/key.h"

namespace zbx::secure {
namespace {

using keys_test::CodeOf;
using keys_test::Hex;
using keys_test::ToHex;
using Bytes = std::vector<uint8_t>;

Bytes OpenSSLParameters(const std::string& curve) {
  int status = 0;
  const std::string out =
      keys_test::RunCommand("openssl ecparam -name " + curve + " -param_enc explicit -outform DER", &status);
  EXPECT_EQ(status, 0);
  return Bytes(out.begin(), out.end());
}

// What `openssl ecparam -text` prints for DER parameters.
std::string OpenSSLText(const Bytes& der) {
  const auto path = std::filesystem::temp_directory_path() / ("zbx_ecparams_" + std::to_string(::getpid()) + ".der");
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(der.data(), 1, der.size(), f);
  std::fclose(f);
  int status = 0;
  std::string text = keys_test::RunCommand("openssl ecparam -inform DER -in " + path.string() + " -text -noout", &status);
  std::filesystem::remove(path);
  return status == 0 ? text : "openssl failed";
}

// A DER element of the tag around the content.
Bytes Wrap(uint8_t tag, const Bytes& content) {
  Bytes out{tag};
  const size_t n = content.size();
  if (n < 0x80) {
    out.push_back(static_cast<uint8_t>(n));
  } else if (n < 0x100) {
    out.insert(out.end(), {0x81, static_cast<uint8_t>(n)});
  } else {
    out.insert(out.end(), {0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

// The content of the outer SEQUENCE (two-byte or three-byte header).
Bytes OuterContent(const Bytes& der) {
  const size_t header = der[1] == 0x81 ? 3 : der[1] == 0x82 ? 4 : 2;
  return Bytes(der.begin() + static_cast<std::ptrdiff_t>(header), der.end());
}

TEST(ECDomainParameters, ExplicitCurvesRoundTripThroughOpenSSL) {
  struct Case {
    const char* curve;
    bool binary;
    size_t droppedZeros;  // leading zero bytes of A and B that OpenSSL writes and we do not
  };
  for (const Case& c : {Case{"prime256v1", false, 0}, Case{"secp384r1", false, 0}, Case{"sect163k1", true, 40},
                        Case{"sect233k1", true, 58}}) {
    SCOPED_TRACE(c.curve);
    const Bytes original = OpenSSLParameters(c.curve);
    TScKey key(nullptr);
    key.LoadECParameters(original);
    const auto* curve = key.ECData().ECCryptography.get();
    ASSERT_NE(curve, nullptr);
    EXPECT_FALSE(curve->NamedCurve);
    EXPECT_EQ(std::string(curve->ClassName()), c.binary ? "TScECCryptographyF2m" : "TScECCryptographyFp");
    Bytes encoded;
    key.EncodeECParameters(encoded);
    EXPECT_EQ(OpenSSLText(encoded), OpenSSLText(original));
    EXPECT_NE(OpenSSLText(encoded), "openssl failed");
    EXPECT_EQ(OuterContent(encoded).size() + c.droppedZeros, OuterContent(original).size());
    if (c.droppedZeros == 0) {
      EXPECT_EQ(ToHex(encoded), ToHex(original));
    }
    // A and B carry no leading zero (0 is one zero byte).
    TScASN1Compiler compiler;
    ASSERT_TRUE(compiler.Parse(asn1_EC_DOMAIN_PARAMS_DESC, encoded));
    for (const char* name : {"A", "B"}) {
      const Bytes value = compiler.GetLexem(name)->GetAsBytes();
      ASSERT_FALSE(value.empty());
      if (value.size() > 1) {
        EXPECT_NE(value[0], 0) << name;
      }
    }
  }
}

TEST(ECDomainParameters, NamedCurveEncodesItsIdentifier) {
  const Bytes named = Hex("06 08 2A 86 48 CE 3D 03 01 07");
  TScKey key(nullptr);
  key.LoadECParameters(named);
  ASSERT_NE(key.ECData().ECCryptography, nullptr);
  EXPECT_TRUE(key.ECData().ECCryptography->NamedCurve);
  EXPECT_EQ(key.ECData().ECName, secp256r1);
  Bytes encoded;
  key.EncodeECParameters(encoded);
  EXPECT_EQ(ToHex(encoded), ToHex(named));
}

TEST(ECDomainParameters, Refusals) {
  const Bytes p256 = OpenSSLParameters("prime256v1");
  const Bytes k163 = OpenSSLParameters("sect163k1");
  Bytes cofactor32 = OuterContent(p256);  // ends in the cofactor 02 01 01
  cofactor32.resize(cofactor32.size() - 3);
  Bytes negativeCofactor = cofactor32;
  Bytes zeroCofactor = cofactor32;
  const Bytes noCofactor = Wrap(0x30, cofactor32);
  const Bytes largestCofactor = [&] {
    Bytes b = cofactor32;
    b.insert(b.end(), {0x02, 0x05, 0x00, 0xFF, 0xFF, 0xFF, 0xFF});
    return Wrap(0x30, b);
  }();
  cofactor32.insert(cofactor32.end(), {0x02, 0x05, 0x01, 0x00, 0x00, 0x00, 0x00});
  negativeCofactor.insert(negativeCofactor.end(), {0x02, 0x01, 0xFF});
  zeroCofactor.insert(zeroCofactor.end(), {0x02, 0x01, 0x00});
  // The field type of the prime-field curve with its last arc changed to .3.
  const Bytes fieldOid = Hex("06 07 2A 86 48 CE 3D 01 01");
  auto replaceOnce = [](Bytes data, const Bytes& from, const Bytes& to) {
    auto it = std::search(data.begin(), data.end(), from.begin(), from.end());
    EXPECT_NE(it, data.end());
    if (it != data.end()) std::copy(to.begin(), to.end(), it);
    return data;
  };
  const Bytes unknownFieldType = replaceOnce(p256, fieldOid, Hex("06 07 2A 86 48 CE 3D 01 03"));
  // The binary field's pentanomial basis identifier named as a trinomial one.
  const Bytes wrongBasis =
      replaceOnce(k163, Hex("06 09 2A 86 48 CE 3D 01 02 03 03"), Hex("06 09 2A 86 48 CE 3D 01 02 03 02"));
  // M = 0x00A3 widened to a value far beyond any field: 02 02 00 A3 -> 02 02 7F A3.
  const Bytes hugeDegree = replaceOnce(k163, Hex("02 02 00 A3"), Hex("02 02 7F A3"));
  // A base point moved off the curve (last byte of Y changed).
  Bytes offCurve = p256;
  const Bytes base = Hex("04 41 04 6B 17 D1 F2");
  auto at = std::search(offCurve.begin(), offCurve.end(), base.begin(), base.end());
  ASSERT_NE(at, offCurve.end());
  at[2 + 64] ^= 1;

  struct Case {
    const char* what;
    Bytes parameters;
    int code;
  };
  const Case cases[] = {
      {"implicitCA", Hex("05 00"), seUnknownECParametersFormat},
      {"not DER", Hex("30 05 02 01"), seUnknownECParametersFormat},
      {"an integer", Hex("02 01 05"), seUnknownECParametersFormat},
      {"unknown named curve", Hex("06 03 2A 03 04"), seUnknownEllipticCurveId},
      {"cofactor 2^32", Wrap(0x30, cofactor32), seUnknownECParametersFormat},
      {"negative cofactor", Wrap(0x30, negativeCofactor), seUnknownECParametersFormat},
      {"no cofactor", noCofactor, seUnknownECParametersFormat},
      {"cofactor 0", Wrap(0x30, zeroCofactor), seUnknownECParametersFormat},
      {"unknown field type", unknownFieldType, seUnknownECParametersFormat},
      {"basis not matching its parameters", wrongBasis, seUnknownECParametersFormat},
      {"degree beyond any field", hugeDegree, seUnknownECParametersFormat},
      {"base point off the curve", offCurve, seWrongECPointFormat},
      {"cofactor 2^32 - 1", largestCofactor, -1},
  };
  for (const Case& c : cases) {
    TScKey key(nullptr);
    EXPECT_EQ(CodeOf([&] { key.LoadECParameters(c.parameters); }), c.code) << c.what;
  }
  TScKey key(nullptr);
  key.LoadECParameters(largestCofactor);
  EXPECT_EQ(static_cast<uint32_t>(dynamic_cast<const TScECCryptographyBI&>(*key.ECData().ECCryptography).Cofactor),
            0xFFFFFFFFu);
  Bytes encoded;
  key.EncodeECParameters(encoded);
  EXPECT_EQ(ToHex(encoded), ToHex(largestCofactor));
}

TEST(ECDomainParameters, Curve25519Mode) {
  struct Case {
    Bytes parameters;
    bool ed25519Given;
    int code;
    uint8_t mode;
  };
  const Case cases[] = {
      {{}, false, -1, TScECCryptographyX25519::kModeX25519},
      {{}, true, -1, TScECCryptographyX25519::kModeEd25519},
      {Hex("0A 01 01"), true, -1, TScECCryptographyX25519::kModeX25519},
      {Hex("0A 01 02"), false, -1, TScECCryptographyX25519::kModeEd25519},
      {Hex("0A 01 03"), false, seUnknownECParametersFormat, 0},
      {Hex("0A 01 00"), false, seUnknownECParametersFormat, 0},
      {Hex("02 01 01"), false, seUnknownECParametersFormat, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToHex(c.parameters));
    TScKey key(nullptr);
    ASSERT_EQ(CodeOf([&] { key.LoadCurve25519Parameters(c.parameters, c.ed25519Given); }), c.code);
    if (c.code != -1) continue;
    const auto& curve = dynamic_cast<const TScECCryptographyX25519&>(*key.ECData().ECCryptography);
    EXPECT_EQ(curve.Mode, c.mode);
    EXPECT_EQ(key.ECData().ECName, x25519);
    Bytes encoded;
    key.EncodeCurve25519Parameters(encoded);
    EXPECT_EQ(ToHex(encoded), c.mode == TScECCryptographyX25519::kModeEd25519 ? "0A 01 02" : "0A 01 01");
    // Curve25519 curves have no explicit form.
    EXPECT_EQ(CodeOf([&] { key.EncodeECParameters(encoded); }), seUnsupportedECParameters);
  }
}

}  // namespace
}  // namespace zbx::secure
