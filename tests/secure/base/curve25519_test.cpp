// Curve25519 and Ed25519: the RFC 7748 and RFC 8032 vectors, the cryptography-vectors and
// Wycheproof files, `cryptography` on seeded keys, the arithmetic and the derived tables against
// Python integers, strict signature decoding, the curve class, and threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include "crypto_test_support.h"
#include "foundation/errors.h"
#include "secure/base/cipher_factory.h"
#include "secure/base/curve25519.h"
#include "secure/base/curve_catalogue.h"
#include "secure/base/ec_cryptography_x25519.h"
#include "secure/base/error_codes.h"

namespace zbx::secure {
namespace {

using namespace curve25519;
using test_crypto::ScErrorOf;
using Bytes = std::vector<uint8_t>;

// Wraps the raw X25519 call for vectors by filling a fresh 32-byte output. Only the data pointers
// of scalar and u are passed, so each must hold at least 32 bytes.
Bytes X25519Of(const Bytes& scalar, const Bytes& u) {
  Bytes out(32);
  X25519(out.data(), scalar.data(), u.data());
  return out;
}
// Derives the 32-byte Ed25519 public key from a seed through Ed25519PublicKey. The seed must hold
// at least 32 bytes.
Bytes PublicOf(const Bytes& seed) {
  Bytes out(32);
  Ed25519PublicKey(seed.data(), out.data());
  return out;
}
// Parses hex with test::FromHex. Nothing checks that the result is 32 bytes, so callers pass
// 64-digit strings.
Bytes Hex32(std::string_view hex) { return test::FromHex(hex); }

// L and p, little-endian.
const Bytes kL = Hex32("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");

// a + b of 32-byte little-endian numbers (the carry out of the top byte is dropped).
Bytes Add32(const Bytes& a, const Bytes& b) {
  // Adds byte by byte: each step sums the two bytes and the carry, keeps the low eight bits and
  // carries the rest. For example, 0xed + 0x20 + 0 = 0x10d stores 0x0d and carries 1. Both inputs
  // must have at least 32 bytes.
  Bytes r(32);
  int carry = 0;
  for (int i = 0; i < 32; ++i) {
    int v = a[i] + b[i] + carry;
    r[i] = static_cast<uint8_t>(v);
    // v is at most 255 + 255 + 1 = 511, so the carry is always 0 or 1.
    carry = v >> 8;
  }
  return r;
}

TEST(X25519, Rfc7748Vectors) {
  // Each record gives a scalar, a u-coordinate and the expected output, compared as hex. r.Where()
  // labels any failure with the record's position.
  for (const auto& r : test_crypto::ReadCryptographyVectors("asymmetric/X25519/rfc7748.txt"))
    EXPECT_EQ(test::ToHex(X25519Of(r.Hex("INPUT_SCALAR"), r.Hex("INPUT_U"))), r.Get("OUTPUT_U")) << r.Where();
}

// k, u = X25519(k, u), k starting from u = k = 9; the million iterations only in the long suite.
TEST(X25519, Iterations) {
  // k and u both start as the little-endian encoding of 9: first byte 9, the rest zero.
  Bytes k(32, 0), u(32, 0);
  k[0] = u[0] = 9;
  int done = 0;
  // done carries over between records, so each record only runs the iterations beyond the previous
  // target. The file must therefore list its targets in ascending order.
  for (const auto& r : test::ReadVectorFile("x25519_rfc7748.txt")) {
    if (!r.Has("iterations")) continue;
    const int target = std::stoi(r.Get("iterations"));
    // Targets above 1000 are skipped unless RunLongSuitesWhole allows the long suite. A skipped
    // record leaves done at the last count reached.
    if (target > 1000 && !test::RunLongSuitesWhole()) continue;
    for (; done < target; ++done) {
      // The new k is computed from the old k and u before u takes the old k. Swapping the two
      // assignments would feed the new k back in as u.
      Bytes next = X25519Of(k, u);
      u = k;
      k = next;
    }
    EXPECT_EQ(test::ToHex(k), r.Get("k")) << r.Where();
  }
  // Requires that at least the 1000-iteration record was reached, so a file without iteration
  // records fails instead of passing with no checks.
  EXPECT_GE(done, 1000);
}

TEST(X25519, Rfc7748Exchange) {
  for (const auto& r : test::ReadVectorFile("x25519_rfc7748.txt")) {
    // Only the exchange section carries the two private keys, their public keys and the shared
    // secret.
    if (r.section != "exchange") continue;
    const Bytes nine = Hex32("0900000000000000000000000000000000000000000000000000000000000000");
    EXPECT_EQ(test::ToHex(X25519Of(r.Hex("alice_private"), nine)), r.Get("alice_public"));
    EXPECT_EQ(test::ToHex(X25519Of(r.Hex("bob_private"), nine)), r.Get("bob_public"));
    // Both directions must produce the listed shared value, which checks agreement between the two
    // sides as well as each vector.
    EXPECT_EQ(test::ToHex(X25519Of(r.Hex("alice_private"), r.Hex("bob_public"))), r.Get("shared"));
    EXPECT_EQ(test::ToHex(X25519Of(r.Hex("bob_private"), r.Hex("alice_public"))), r.Get("shared"));
  }
}

// Valid and acceptable cases give the listed secret, the all-zero ones included.
TEST(X25519, Wycheproof) {
  // The Wycheproof X25519 file is found in the installed package named by
  // ZBX_PYCRYPTODOME_VECTORS.
  auto file = test::ReadWycheproofFileAt(
      test::VectorPackagePath("ZBX_PYCRYPTODOME_VECTORS", "Protocol/wycheproof/x25519_test.json"));
  int zero = 0, cases = 0;
  for (const auto& group : file.groups)
    for (const auto& c : group.tests) {
      // Only invalid cases are skipped, so acceptable ones must also produce the listed secret.
      if (c.Invalid()) continue;
      Bytes pub = c.Hex("public"), priv = c.Hex("private");
      // A public key of another length would make X25519Of read past the vector, so such a case
      // stops the test before computing.
      ASSERT_EQ(pub.size(), 32u) << c.tcId;
      Bytes shared = X25519Of(priv, pub);
      EXPECT_EQ(test::ToHex(shared), test::ToHex(c.Hex("shared"))) << c.tcId << " " << c.comment;
      // Counts the all-zero results. The final check requires at least one, which shows that such
      // inputs return a zero secret instead of raising.
      zero += shared == Bytes(32, 0);
      ++cases;
    }
  // The lower bound catches a file that parses but yields few cases.
  EXPECT_GT(cases, 400);
  EXPECT_GT(zero, 0);
}

TEST(Ed25519, Rfc8032Vectors) {
  auto records = test::ReadVectorFile("ed25519_rfc8032.txt");
  // Exactly five records are expected. Each one checks key derivation, deterministic signing
  // against the listed bytes, and verification of the listed signature.
  ASSERT_EQ(records.size(), 5u);
  for (const auto& r : records) {
    Bytes seed = r.Hex("seed"), pub = r.Hex("public"), message = r.Hex("message");
    EXPECT_EQ(test::ToHex(PublicOf(seed)), r.Get("public")) << r.section;
    // Signing takes the seed with its own public key; the SignWithAnotherKeysPublicKeyRaises test
    // shows that a mismatched key raises instead.
    EXPECT_EQ(test::ToHex(Ed25519Sign(message, seed.data(), pub.data())), r.Get("signature")) << r.section;
    EXPECT_TRUE(Ed25519Verify(message, r.Hex("signature"), pub)) << r.section;
  }
}

// sign.input: seed || public : public : message : signature || message.
TEST(Ed25519, SignInput) {
  // Each line is split on ':' into the five named fields, and the last name takes whatever follows
  // the final separator.
  auto records = test::ReadLineVectorFileAt(
      test::VectorPackagePath("ZBX_CRYPTOGRAPHY_VECTORS", "asymmetric/Ed25519/sign.input"), ':',
      {"secret", "public", "message", "signed", "end"});
  ASSERT_EQ(records.size(), 1024u);
  for (const auto& r : records) {
    Bytes secret = r.Hex("secret"), pub = r.Hex("public"), message = r.Hex("message");
    // The secret field holds the seed followed by the public key, so its first 32 bytes are the
    // seed.
    Bytes seed(secret.begin(), secret.begin() + 32);
    ASSERT_EQ(PublicOf(seed), pub) << r.Where();
    Bytes signature = Ed25519Sign(message, seed.data(), pub.data());
    // The signed field holds the signature followed by the message, so its first 128 hex digits
    // are the 64-byte signature.
    ASSERT_EQ(test::ToHex(signature), r.Get("signed").substr(0, 128)) << r.Where();
    // ASSERT stops at the first bad record instead of reporting up to 1024 failures.
    ASSERT_TRUE(Ed25519Verify(message, signature, pub)) << r.Where();
  }
}

// Valid cases verify, invalid ones do not (S >= L, non-canonical encodings, wrong lengths). The
// acceptable ones (small- and mixed-order keys) depend on the verification equation and are left.
TEST(Ed25519, Wycheproof) {
  auto file = test::ReadWycheproofFileAt(
      test::VectorPackagePath("ZBX_PYCRYPTODOME_VECTORS", "Signature/wycheproof/ed25519_test.json"));
  int cases = 0;
  for (const auto& group : file.groups) {
    // Groups name their key object either publicKey or key. at() throws if a group has neither,
    // which fails the test.
    const auto& key = group.fields.contains("publicKey") ? group.fields.at("publicKey") : group.fields.at("key");
    Bytes pub = test::FromHex(key.at("pk").get<std::string>());
    for (const auto& c : group.tests) {
      // Apart from the skipped acceptable cases, Valid() decides the expectation, so every invalid
      // case must verify false.
      if (c.Acceptable()) continue;
      bool ok = Ed25519Verify(c.Hex("msg"), c.Hex("sig"), pub);
      EXPECT_EQ(ok, c.Valid()) << c.tcId << " " << c.comment;
      ++cases;
    }
  }
  EXPECT_GT(cases, 100);
}

// Keys, shared secrets and signatures made by `cryptography` (the reference step).
TEST(Curve25519Reference, MatchesCryptography) {
  // The reference folder comes from ZBX_SECURE_REFERENCE, and ReferenceFile throws if it is unset.
  auto records = test_crypto::ReadReference("curve25519_keys.txt");
  ASSERT_GT(records.size(), 10u);
  // The factory result is cast to the concrete class to reach Mode and the class's methods. The
  // reference dynamic_cast throws std::bad_cast if the class differs.
  auto curve = CreateNamedECCryptography(x25519);
  auto& x = dynamic_cast<TScECCryptographyX25519&>(*curve);
  for (const auto& r : records) {
    T32BytesField xPrivate(r.Hex("x_private"));
    // Mode selects what ComputePublicKey derives, so it is set before each derivation; one object
    // switches between X25519 and Ed25519 within every record.
    x.Mode = TScECCryptographyX25519::kModeX25519;
    EXPECT_EQ(test::ToHex(x.EncodePoint(*x.ComputePublicKey(xPrivate))), r.Get("x_public")) << r.Where();
    // The peer's raw bytes are wrapped as a point and multiplied by the private scalar to give the
    // shared point.
    auto shared = x.MultiplyPoint(TScECPointX25519(r.Hex("x_peer")), xPrivate);
    EXPECT_EQ(test::ToHex(x.EncodePoint(*shared)), r.Get("x_shared")) << r.Where();

    T32BytesField seed(r.Hex("ed_seed"));
    x.Mode = TScECCryptographyX25519::kModeEd25519;
    auto pub = x.ComputePublicKey(seed);
    EXPECT_EQ(test::ToHex(x.EncodePoint(*pub)), r.Get("ed_public")) << r.Where();
    Bytes message = r.Hex("message");
    EXPECT_EQ(test::ToHex(x.Sign(message, seed, *pub)), r.Get("signature")) << r.Where();
    EXPECT_TRUE(x.Verify(message, r.Hex("signature"), *pub)) << r.Where();
  }
}

TEST(Curve25519Arithmetic, FieldAgainstPythonIntegers) {
  for (const auto& r : test_crypto::ReadReference("curve25519_field.txt")) {
    Bytes a = r.Hex("a"), b = r.Hex("b"), out(32);
    FieldElement fa, fb, h;
    // a and b may exceed the modulus. Comparing FeToBytes(fa) with a_mod checks the loading and
    // storing routines that the later comparisons rely on.
    FeFromBytes(fa, a.data());
    FeFromBytes(fb, b.data());
    FeToBytes(out.data(), fa);
    EXPECT_EQ(test::ToHex(out), r.Get("a_mod")) << r.Where();
    FeMul(h, fa, fb);
    FeToBytes(out.data(), h);
    EXPECT_EQ(test::ToHex(out), r.Get("product")) << r.Where();
    // Each operation overwrites h, and its result is stored right away, so the checks are
    // independent of one another.
    FeInvert(h, fa);
    FeToBytes(out.data(), h);
    EXPECT_EQ(test::ToHex(out), r.Get("inverse")) << r.Where();
    FePow22523(h, fa);
    FeToBytes(out.data(), h);
    EXPECT_EQ(test::ToHex(out), r.Get("pow22523")) << r.Where();
  }
}

TEST(Curve25519Arithmetic, ScalarsAgainstPythonIntegers) {
  for (const auto& r : test_crypto::ReadReference("curve25519_scalar.txt")) {
    Bytes wide = r.Hex("wide"), a = r.Hex("a"), b = r.Hex("b"), c = r.Hex("c"), out(32);
    // out is reused, so the reduction of the 64-byte wide value is compared before ScMulAdd
    // overwrites it with its result from a, b and c.
    ScReduce(out.data(), wide.data());
    EXPECT_EQ(test::ToHex(out), r.Get("reduced")) << r.Where();
    ScMulAdd(out.data(), a.data(), b.data(), c.data());
    EXPECT_EQ(test::ToHex(out), r.Get("muladd")) << r.Where();
  }
}

TEST(Curve25519Arithmetic, DerivedTablesEqualPythonMultiples) {
  const Constants& k = CurveConstants();
  auto records = test_crypto::ReadReference("curve25519_tables.txt");
  // 32 base-table rows of 8 entries, 8 bi-table entries, and one constants record: 265 records in
  // all.
  ASSERT_EQ(records.size(), 32u * 8 + 8 + 1);
  auto hexOf = [](const FieldElement& f) {
    Bytes out(32);
    FeToBytes(out.data(), f);
    return test::ToHex(out);
  };
  for (const auto& r : records) {
    // The constants record holds d, d2 and sqrtm1 rather than a table entry, so it skips the index
    // parsing.
    if (r.Get("table") == "constants") {
      EXPECT_EQ(hexOf(k.d), r.Get("d"));
      EXPECT_EQ(hexOf(k.d2), r.Get("d2"));
      EXPECT_EQ(hexOf(k.sqrtm1), r.Get("sqrtm1"));
      continue;
    }
    const int i = std::stoi(r.Get("i")), j = std::stoi(r.Get("j"));
    // The bi table is indexed by j alone; i is parsed but not used for it.
    const GePrecomp& entry = r.Get("table") == "base" ? k.BaseTable[i][j] : k.BiTable[j];
    Bytes x(32), y(32);
    // Converting the entry back to affine x and y, and comparing xy2d directly, checks every
    // stored part of the entry.
    PrecompToAffine(x.data(), y.data(), entry);
    EXPECT_EQ(test::ToHex(x), r.Get("x")) << r.Where();
    EXPECT_EQ(test::ToHex(y), r.Get("y")) << r.Where();
    EXPECT_EQ(hexOf(entry.xy2d), r.Get("xy2d")) << r.Where();
  }
}

// The signature of TEST 2 with S replaced.
Bytes WithS(const Bytes& signature, const Bytes& s) {
  // Bytes 32 to 63 of a signature hold S. The copy keeps R and takes the first 32 bytes of s.
  Bytes out = signature;
  std::memcpy(out.data() + 32, s.data(), 32);
  return out;
}

TEST(Ed25519, MalformedInputVerifiesFalse) {
  // A signature whose S leaves room for S + L below 2^253.
  Bytes seed, pub, message, signature;
  for (const auto& r : test::ReadVectorFile("ed25519_rfc8032.txt")) {
    Bytes s = r.Hex("signature");
    // A clear top nibble in the last byte keeps S below 2^252, which leaves room to add L; the
    // assertion after the addition confirms the sum's last byte stays under 0x20.
    if ((s[63] & 0xf0) == 0) {
      seed = r.Hex("seed"), pub = r.Hex("public"), message = r.Hex("message"), signature = s;
      break;
    }
  }
  // Fails if no record qualifies, rather than running the cases on empty data.
  ASSERT_FALSE(signature.empty());
  ASSERT_TRUE(Ed25519Verify(message, signature, pub));
  // S + L is congruent to S mod L, so only a comparison of S with L can refuse it.
  Bytes sPlusL = WithS(signature, Add32(Bytes(signature.begin() + 32, signature.end()), kL));
  // With the last byte below 0x20 the three top bits are clear, so this case reaches the
  // comparison with L instead of stopping at a top-bits check.
  ASSERT_LT(sPlusL[63], 0x20);  // passes the top-bits test
  Bytes pPlusOne = Hex32("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
  Bytes xZeroNegative = Hex32("0100000000000000000000000000000000000000000000000000000000000080");
  Bytes notAPoint = Hex32("0200000000000000000000000000000000000000000000000000000000000000");
  // An empty message gets one byte so that there is a bit to flip. flipped is reused for the
  // neutral-key checks below.
  Bytes flipped = message.empty() ? Bytes{1} : message;
  flipped[0] ^= 1;
  Bytes lastByte = signature;
  // 0x20 sets one of the three top bits of S, which must be refused regardless of the other bytes.
  lastByte[63] = 0x20;
  struct Case {
    const char* what;
    Bytes message, signature, key;
  } cases[] = {
      {"63 bytes", message, Bytes(signature.begin(), signature.end() - 1), pub},
      {"65 bytes", message, [&] { Bytes s = signature; s.push_back(0); return s; }(), pub},
      {"last byte 0x20", message, lastByte, pub},
      {"S = L", message, WithS(signature, kL), pub},
      {"S + L", message, sPlusL, pub},
      {"key not a point", message, signature, notAPoint},
      {"key y = p + 1", message, signature, pPlusOne},
      {"key x = 0, sign set", message, signature, xZeroNegative},
      {"key of 31 bytes", message, signature, Bytes(pub.begin(), pub.end() - 1)},
      {"flipped message bit", flipped, signature, pub},
  };
  // Each case changes one thing in a valid signature, so a true result points at the check named
  // by what.
  for (const Case& c : cases) EXPECT_FALSE(Ed25519Verify(c.message, c.signature, c.key)) << c.what;

  // R = s*B and S = s mod L verify under the neutral element for every message (a small-order key
  // that RFC 8032 admits); its two non-canonical encodings are refused.
  TBytes h = CipherFactory::CreateHash(shSHA512)->ComputeHash(seed);
  // Clamps the first half of SHA-512(seed): clears the low three bits, clears bits 254 and 255,
  // then sets bit 254. The zero upper half makes ScReduce reduce just that scalar mod L.
  Bytes wide(64, 0);
  std::memcpy(wide.data(), h.data(), 32);
  wide[0] &= 248, wide[31] &= 63, wide[31] |= 64;
  // forged keeps the valid signature's R, which is s*B for this clamped scalar, and its S becomes
  // s mod L, so S*B equals R.
  Bytes forged = pub;
  forged.resize(64);
  ScReduce(forged.data() + 32, wide.data());
  Bytes identity = Hex32("0100000000000000000000000000000000000000000000000000000000000000");
  // With the neutral element as the key, the hash term adds nothing, so S*B = R holds even for the
  // flipped message.
  EXPECT_TRUE(Ed25519Verify(flipped, forged, identity));
  EXPECT_FALSE(Ed25519Verify(flipped, forged, pPlusOne));
  EXPECT_FALSE(Ed25519Verify(flipped, forged, xZeroNegative));
}

TEST(Ed25519, SignWithAnotherKeysPublicKeyRaises) {
  // Seeds of all 1 bytes and all 2 bytes differ, so pub is never the public key of seed. The free
  // function and the class method must both raise.
  Bytes seed(32, 1), other(32, 2);
  Bytes pub = PublicOf(other);
  EXPECT_EQ(ScErrorOf([&] { Ed25519Sign(Bytes{1, 2, 3}, seed.data(), pub.data()); }), seInvalidInputArgs);
  T32BytesField key(seed);
  TScECCryptographyX25519 curve;
  EXPECT_EQ(ScErrorOf([&] { curve.Sign(Bytes{1}, key, TScECPointX25519(pub)); }), seInvalidInputArgs);
}

TEST(X25519, HighBitAndZeroU) {
  Bytes scalar = Hex32("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4");
  Bytes u = Hex32("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c");
  Bytes high = u;
  // Setting the top bit of u must not change the result, since X25519 ignores that bit of the
  // u-coordinate.
  high[31] |= 0x80;
  EXPECT_EQ(X25519Of(scalar, high), X25519Of(scalar, u));
  // A zero u gives a zero output from both the free function and MultiplyPoint rather than an
  // error.
  EXPECT_EQ(X25519Of(scalar, Bytes(32, 0)), Bytes(32, 0));
  TScECCryptographyX25519 curve;
  auto zero = curve.MultiplyPoint(TScECPointX25519(Bytes(32, 0)), T32BytesField(scalar));
  EXPECT_EQ(curve.EncodePoint(*zero), Bytes(32, 0));
}

// A point class and a private-key class that are not Curve25519's.
TEST(ECCryptographyX25519, ClassBehaviour) {
  // The factory-made object reports NamedCurve true and Size 32, while a directly constructed one
  // reports NamedCurve false.
  auto made = CreateNamedECCryptography(x25519);
  ASSERT_STREQ(made->ClassName(), "TScECCryptographyX25519");
  EXPECT_TRUE(made->NamedCurve);
  EXPECT_EQ(made->Size, 32);
  TScECCryptographyX25519 curve;
  EXPECT_FALSE(curve.NamedCurve);
  EXPECT_EQ(curve.GetBitLength(), 256);
  // GetPointClass and GetPrivateKeyClass return factories, and calling each builds an instance
  // whose class name is checked.
  EXPECT_STREQ(curve.GetPointClass()()->ClassName(), "TScECPointX25519");
  EXPECT_STREQ(curve.GetPrivateKeyClass()()->ClassName(), "T32BytesField");

  TScECPointBI otherPoint;
  TScECPointX25519 point(Bytes(32, 9));
  T32BytesField key(Bytes(32, 5));
  TScECPointX25519 wrongKey;  // a TPersistent that is no T32BytesField
  struct Case {
    const char* what;
    std::function<void()> call;
    TScErrorCode code;
  } cases[] = {
      {"MultiplyPoint point", [&] { curve.MultiplyPoint(otherPoint, key); }, seInvalidInputArgs},
      {"MultiplyPoint scalar", [&] { curve.MultiplyPoint(point, wrongKey); }, seInvalidInputArgs},
      {"EncodePoint", [&] { curve.EncodePoint(otherPoint); }, seInvalidInputArgs},
      {"Sign public", [&] { curve.Sign(Bytes{1}, key, otherPoint); }, seInvalidInputArgs},
      {"Sign private", [&] { curve.Sign(Bytes{1}, wrongKey, point); }, seInvalidInputArgs},
      {"Verify", [&] { curve.Verify(Bytes{1}, Bytes(64), otherPoint); }, seInvalidInputArgs},
      {"DecodePoint 31", [&] { curve.DecodePoint(Bytes(40), 0, 31); }, seWrongECPointFormat},
      {"DecodePoint 33", [&] { curve.DecodePoint(Bytes(40), 0, 33); }, seWrongECPointFormat},
      {"DecodePoint past end", [&] { curve.DecodePoint(Bytes(40), 9, 32); }, seWrongECPointFormat},
  };
  // Wrong point or key classes, DecodePoint lengths of 31 or 33, and offset 9 plus 32 past a
  // 40-byte buffer must each raise the listed code. ScErrorOf gives nullopt if nothing is raised,
  // which fails the comparison.
  for (const Case& c : cases) EXPECT_EQ(ScErrorOf(c.call), c.code) << c.what;

  Bytes buffer(40);
  for (int i = 0; i < 40; ++i) buffer[i] = static_cast<uint8_t>(i);
  // Offset 8 with length 32 ends exactly at the buffer's end, and encoding the decoded point must
  // give back those 32 bytes unchanged.
  auto decoded = curve.DecodePoint(buffer, 8, 32);
  EXPECT_EQ(curve.EncodePoint(*decoded), Bytes(buffer.begin() + 8, buffer.end()));

  TScKeyECData data;
  // With Mode set to 2, GenerateKeyPair must raise sePreHashTypeNotSupported instead of producing
  // keys.
  curve.Mode = 2;
  EXPECT_EQ(ScErrorOf([&] { curve.GenerateKeyPair(data, nullptr); }), sePreHashTypeNotSupported);

  TScECCryptographyX25519 copy;
  curve.Mode = TScECCryptographyX25519::kModeEd25519;
  EXPECT_TRUE(copy.IsEqual(&curve));  // Mode is not compared
  // Assign, unlike IsEqual, carries Mode over to the copy.
  copy.Assign(&curve);
  EXPECT_EQ(copy.Mode, TScECCryptographyX25519::kModeEd25519);
}

TEST(ECCryptographyX25519, GeneratedKeysAgreeAndSign) {
  TScECCryptographyX25519 curve;
  TScKeyECData alice, bob;
  curve.GenerateKeyPair(alice, nullptr);
  curve.GenerateKeyPair(bob, nullptr);
  // Two generated pairs must have different private keys.
  EXPECT_FALSE(dynamic_cast<T32BytesField&>(*alice.PrivateKey)
                   .IsEqual(dynamic_cast<T32BytesField*>(bob.PrivateKey.get())));
  // Each side multiplies the other's public point by its own private key. Equal points and a
  // nonzero encoding confirm the agreement.
  auto ab = curve.MultiplyPoint(*bob.PublicPoint, *alice.PrivateKey);
  auto ba = curve.MultiplyPoint(*alice.PublicPoint, *bob.PrivateKey);
  EXPECT_TRUE(ab->IsEqual(ba.get()));
  EXPECT_NE(curve.EncodePoint(*ab), Bytes(32, 0));

  // In Ed25519 mode GenerateKeyPair makes a signing pair. Alice's X25519 public point must not
  // verify the signature.
  curve.Mode = TScECCryptographyX25519::kModeEd25519;
  TScKeyECData signer;
  curve.GenerateKeyPair(signer, nullptr);
  Bytes message = test_crypto::Text("generated");
  Bytes signature = curve.Sign(message, *signer.PrivateKey, *signer.PublicPoint);
  EXPECT_TRUE(curve.Verify(message, signature, *signer.PublicPoint));
  EXPECT_FALSE(curve.Verify(message, signature, *alice.PublicPoint));
}

// Eight threads signing, verifying and agreeing at once.
TEST(Curve25519Threads, ConcurrentOperations) {
  auto records = test::ReadVectorFile("ed25519_rfc8032.txt");
  // A fixed X25519 private key, peer public key and expected secret, recomputed in every thread.
  Bytes alice = Hex32("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  Bytes bobPublic = Hex32("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  const std::string shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
  // The atomic counter lets threads record failures without a data race; the EXPECT check runs on
  // the main thread after all threads are joined.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int n = 0; n < 6; ++n) {
        // (t + n) % 3 takes each thread through the first three records at staggered offsets, so
        // different keys are in use at the same moment. The file needs at least three records.
        const auto& r = records[(t + n) % 3];
        Bytes seed = r.Hex("seed"), pub = r.Hex("public"), message = r.Hex("message");
        if (test::ToHex(Ed25519Sign(message, seed.data(), pub.data())) != r.Get("signature")) ++failures;
        if (!Ed25519Verify(message, r.Hex("signature"), pub)) ++failures;
        if (test::ToHex(X25519Of(alice, bobPublic)) != shared) ++failures;
      }
    });
  // Every thread is joined before failures is read, so the count is complete.
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace zbx::secure
