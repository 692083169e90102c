// P-256's dedicated arithmetic: both kernels' field and scalar operations against big integers,
// the masked point additions at their exceptional inputs, the products at the window edges
// against the generic curve code, and signing and verification on both paths (the published
// edge cases of the verification equation among them).
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "access/hash_sha256.h"
#include "access/random_generator.h"
#include "crypto_test_support.h"
#include "der_signature_encoding.h"
#include "secure/base/curve_catalogue.h"
#include "secure/base/ec_cryptography_fp.h"
#include "secure/base/ec_p256_curve.h"
#include "secure/base/ec_p256_field_bmi2.h"
#include "secure/base/sc_error.h"

namespace zbx::secure {
namespace {

using test_crypto::ScErrorOf;
using Bytes = std::vector<uint8_t>;
using p256::Limbs;

TBigIntegerPtr P256Hex(const std::string& text) { return TBigInteger::CreateFromString(text, 16); }

Limbs LimbsOf(const TBigInteger& v) {
  Bytes bytes = v.GetBytesPadded(32);
  Limbs r{};
  for (int i = 0; i < 32; ++i) r[i / 8] |= static_cast<uint64_t>(bytes[31 - i]) << (8 * (i % 8));
  return r;
}

TBigIntegerPtr BigOf(const Limbs& l) {
  Bytes bytes(32);
  for (int i = 0; i < 32; ++i) bytes[31 - i] = static_cast<uint8_t>(l[i / 8] >> (8 * (i % 8)));
  return TBigInteger::CreateFromBytes(bytes);
}

TBigIntegerPtr MulMod(const TBigInteger& a, const TBigInteger& b, const TBigInteger& m) { return a.Multiply(b)->Mod(m); }

std::string HexOf(const Limbs& l) { return BigOf(l)->ToStringRadix(16); }

const TScECCryptographyFp& P256() {
  static auto curve = CreateNamedECCryptography(secp256r1);
  return dynamic_cast<const TScECCryptographyFp&>(*curve);
}

// The operations of one kernel.
struct Kernel {
  const char* name;
  void (*mul)(Limbs&, const Limbs&, const Limbs&);
  void (*sqr)(Limbs&, const Limbs&);
  void (*scMul)(Limbs&, const Limbs&, const Limbs&);
  void (*add)(Limbs&, const Limbs&, const Limbs&);
  void (*sub)(Limbs&, const Limbs&, const Limbs&);
  void (*invert)(Limbs&, const Limbs&);
  void (*scInvert)(Limbs&, const Limbs&);
};

template <class K>
Kernel KernelOf(const char* name) {
  return Kernel{name, &K::Mul, &K::Sqr, &K::ScMul, &K::Add, &K::Sub, &p256::FeInvert<K>, &p256::ScInvert<K>};
}

std::vector<Kernel> Kernels() {
  std::vector<Kernel> kernels = {KernelOf<p256::PortableKernel>("portable")};
  if (platform::DetectCpuFeatures().bmi2) kernels.push_back(KernelOf<p256::Bmi2Kernel>("bmi2"));
  return kernels;
}

// Values below m: the edges of the limbs and of the modulus, then pseudo-random ones.
std::vector<TBigIntegerPtr> Operands(const TBigInteger& m) {
  std::vector<TBigIntegerPtr> values;
  for (const char* edge : {"0", "1", "2", "FFFFFFFFFFFFFFFF", "10000000000000000", "FFFFFFFF00000000",
                           "8000000000000000000000000000000000000000000000000000000000000000",
                           "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF",
                           "100000000000000000000000000000000000000000000000000000000"})
    values.push_back(P256Hex(edge)->Mod(m));
  for (int64_t delta : {int64_t{1}, int64_t{2}, int64_t{3}, int64_t{0x100000000}}) values.push_back(m.AddInt64(-delta));
  std::mt19937_64 engine(256);
  for (int i = 0; i < 12; ++i) {
    Limbs l = {engine(), engine(), engine(), engine()};
    values.push_back(BigOf(l)->Mod(m));
  }
  return values;
}

TEST(P256Arithmetic, KernelsAgreeWithBigIntegers) {
  const auto p = BigOf(p256::kP), n = BigOf(p256::kN);
  const auto rP = TBigInteger::CreateFromInt64(1)->ShiftLeft(256)->Mod(*p);
  const auto rN = TBigInteger::CreateFromInt64(1)->ShiftLeft(256)->Mod(*n);
  const auto rPInverse = rP->ModInverse(*p), rNInverse = rN->ModInverse(*n);
  const auto fieldValues = Operands(*p), scalarValues = Operands(*n);
  for (const Kernel& k : Kernels()) {
    SCOPED_TRACE(k.name);
    for (const auto& a : fieldValues) {
      const Limbs la = LimbsOf(*a);
      Limbs r;
      k.sqr(r, la);
      EXPECT_EQ(HexOf(r), MulMod(*MulMod(*a, *a, *p), *rPInverse, *p)->ToStringRadix(16)) << a->ToStringRadix(16);
      Limbs mont, plain;
      p256::FeToMont(mont, la);
      k.invert(r, mont);
      p256::FeFromMont(plain, r);
      EXPECT_EQ(HexOf(plain), a->BitCount() == 0 ? "0" : a->ModInverse(*p)->ToStringRadix(16)) << a->ToStringRadix(16);
      for (const auto& b : fieldValues) {
        const Limbs lb = LimbsOf(*b);
        k.mul(r, la, lb);
        EXPECT_EQ(HexOf(r), MulMod(*MulMod(*a, *b, *p), *rPInverse, *p)->ToStringRadix(16))
            << a->ToStringRadix(16) << " * " << b->ToStringRadix(16);
        k.add(r, la, lb);
        EXPECT_EQ(HexOf(r), a->Add(*b)->Mod(*p)->ToStringRadix(16));
        k.sub(r, la, lb);
        EXPECT_EQ(HexOf(r), a->Subtract(*b)->Add(*p)->Mod(*p)->ToStringRadix(16));
      }
    }
    for (const auto& a : scalarValues) {
      const Limbs la = LimbsOf(*a);
      Limbs r, mont;
      p256::ScToMont(mont, la);
      k.scInvert(r, mont);
      p256::ScFromMont(r, r);
      EXPECT_EQ(HexOf(r), a->BitCount() == 0 ? "0" : a->ModInverse(*n)->ToStringRadix(16)) << a->ToStringRadix(16);
      for (const auto& b : scalarValues) {
        k.scMul(r, la, LimbsOf(*b));
        EXPECT_EQ(HexOf(r), MulMod(*MulMod(*a, *b, *n), *rNInverse, *n)->ToStringRadix(16))
            << a->ToStringRadix(16) << " * " << b->ToStringRadix(16);
      }
    }
  }
}

// The affine x of a point, or "infinity".
std::string AffineText(const p256::Jacobian& point) {
  Limbs x, y;
  if (!p256::ToAffine(x, y, point)) return "infinity";
  return HexOf(x) + "," + HexOf(y);
}

p256::Jacobian Negated(const p256::Jacobian& point) {
  p256::Jacobian r = point;
  p256::FeSub(r.Y, Limbs{}, point.Y);
  return r;
}

// The additions' masks: the point at infinity on either side, a point and its negation, and the
// doubling case with equal points in different projective forms.
TEST(P256Arithmetic, AdditionAtItsExceptions) {
  using p256::Jacobian;
  const Jacobian g = p256::FromAffine(p256::kGx, p256::kGy);
  const p256::Affine gAffine{g.X, g.Y};
  Jacobian infinity;  // Z = 0
  Jacobian g2, g3, g3b, r;
  p256::Double(g2, g);
  p256::Add(g3, g2, g, false);
  p256::Add(g3b, g, g2, false);
  ASSERT_EQ(AffineText(g3), AffineText(g3b));
  ASSERT_NE(HexOf(g3.Z), HexOf(g3b.Z));
  Jacobian g4, g6;
  p256::Double(g4, g2);
  p256::Double(g6, g3);

  p256::Add(r, g3, g3b, true);
  EXPECT_EQ(AffineText(r), AffineText(g6)) << "equal points";
  p256::Add(r, g, g, true);
  EXPECT_EQ(AffineText(r), AffineText(g2));
  p256::Add(r, g3, Negated(g3b), true);
  EXPECT_EQ(AffineText(r), "infinity");
  p256::Add(r, infinity, g3, true);
  EXPECT_EQ(AffineText(r), AffineText(g3));
  p256::Add(r, g3, infinity, false);
  EXPECT_EQ(AffineText(r), AffineText(g3));
  p256::Add(r, infinity, infinity, true);
  EXPECT_EQ(AffineText(r), "infinity");

  p256::AddAffine(r, g3, gAffine, 0, false);
  EXPECT_EQ(AffineText(r), AffineText(g4));
  p256::AddAffine(r, g, gAffine, 0, true);
  EXPECT_EQ(AffineText(r), AffineText(g2)) << "equal points";
  p256::AddAffine(r, Negated(g), gAffine, 0, true);
  EXPECT_EQ(AffineText(r), "infinity");
  p256::AddAffine(r, infinity, gAffine, 0, false);
  EXPECT_EQ(AffineText(r), AffineText(g));
  p256::AddAffine(r, g3, gAffine, ~uint64_t{0}, true);
  EXPECT_EQ(AffineText(r), AffineText(g3));
  p256::AddAffine(r, infinity, gAffine, ~uint64_t{0}, true);
  EXPECT_EQ(AffineText(r), "infinity");
}

// Scalars at the signed windows' edges (digits of +-16 and +-32 and the carries they make, the
// top window, n - 1): the base-point table and the window over another point give the generic
// curve code's width-5 NAF product, on both kernels.
TEST(P256Arithmetic, ProductsAtTheWindowEdges) {
  const auto& c = P256();
  ASSERT_TRUE(c.IsP256());
  const TScECPointBI& g = *c.BasePoint;
  auto other = c.MultiplyPointPublic(g, *P256Hex("3D1"));
  std::vector<TBigIntegerPtr> scalars;
  for (const char* k : {"1", "2", "F", "10", "11", "1F", "20", "21", "3F", "40", "41", "7FF", "800", "F0F0F0F0",
                        "10000000000000000", "FFFFFFFFFFFFFFFF", "5555555555555555555555555555555555555555555555555555555555555555",
                        "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",
                        "1000000000000000000000000000000000000000000000000000000000000000",
                        "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF",
                        "8000000000000000000000000000000000000000000000000000000000000000",
                        "820820820820820820820820820820820820820820820820820820820820820"})
    scalars.push_back(P256Hex(k));
  for (int64_t delta : {1, 2, 16, 17, 32, 33, 0x10000})
    scalars.push_back(c.Order->AddInt64(-delta));
  test_crypto::OnBothPaths([&](const char* path) {
    for (const auto& k : scalars) {
      for (const TScECPointBI* p : {&g, static_cast<const TScECPointBI*>(other.get())}) {
        auto fixed = c.MultiplyPoint(*p, *k);
        auto naf = c.MultiplyPointPublic(*p, *k);
        EXPECT_TRUE(dynamic_cast<const TScECPointBI&>(*fixed).IsEqual(naf.get()))
            << path << " " << (p == &g ? "G" : "P") << " k=" << k->ToStringRadix(16);
      }
    }
    EXPECT_EQ(ScErrorOf([&] { c.MultiplyPoint(g, *c.Order); }), sePointInfinitive) << path;
    EXPECT_EQ(ScErrorOf([&] { c.MultiplyPoint(*other, *c.Order->Add(*c.Order)); }), sePointInfinitive) << path;
  });
}

// The curve is recognised by its values: a named or explicit copy takes the dedicated arithmetic,
// P-384 and a curve that differs in b do not.
TEST(P256Arithmetic, RecognisedByItsParameters) {
  auto empty = ECCryptographyClassOf(TScECClassId::Fp)->Create();
  auto& copy = dynamic_cast<TScECCryptographyFp&>(*empty);
  EXPECT_FALSE(copy.IsP256());
  copy.Assign(&P256());
  EXPECT_TRUE(copy.IsP256());
  copy.CoefB = copy.CoefB->AddInt64(1);
  copy.PrepareField();
  EXPECT_FALSE(copy.IsP256());
  auto p384 = CreateNamedECCryptography(secp384r1);
  EXPECT_FALSE(dynamic_cast<const TScECCryptographyFp&>(*p384).IsP256());
}

class P256Signatures : public ::testing::Test {
protected:
  static void SetUpTestSuite() { saved_ = RegisterECSignatureEncoding(&test_crypto::TDerSignatureEncoding::Instance()); }
  static void TearDownTestSuite() { RegisterECSignatureEncoding(saved_); }
  static const IScECSignatureEncoding* saved_;
};
const IScECSignatureEncoding* P256Signatures::saved_ = nullptr;

// Hands out one big-endian value for every draw.
class TOneValueRandom : public IScRandom {
public:
  explicit TOneValueRandom(TBigIntegerPtr value) : value_(std::move(value)) {}
  void SeedBytes(const TBytes&) override {}
  void GetBytesRange(TBytes& data, int32_t offset, int32_t count) override { GetBytes(data.data() + offset, count); }
  void GetBytes(uint8_t* buffer, int32_t count) override {
    Bytes bytes = value_->GetBytesPadded(count);
    std::copy(bytes.end() - count, bytes.end(), buffer);
  }

private:
  TBigIntegerPtr value_;
};

Bytes Sha256(const Bytes& message) { return THash_SHA2_256().ComputeHash(message); }

// The P-256 rows of SigGen with their nonces give the file's (r, s) on both kernels; each verifies,
// and a changed s does not.
TEST_F(P256Signatures, GenerationVectorsOnBothPaths) {
  const auto& c = P256();
  const auto& der = test_crypto::TDerSignatureEncoding::Instance();
  int checked = 0;
  test_crypto::OnBothPaths([&](const char* path) {
    for (const auto& r : test_crypto::ReadCryptographyVectors("asymmetric/ECDSA/FIPS_186-3/SigGen.txt")) {
      if (r.section != "P-256,SHA-256" || !r.Has("k")) continue;
      Bytes hash = Sha256(r.Hex("Msg"));
      TOneValueRandom nonce(P256Hex(r.Get("k")));
      Bytes sig = c.SignWithRandom(hash, *P256Hex(r.Get("d")), &nonce);
      EXPECT_EQ(sig, der.Encode(*P256Hex(r.Get("R")), *P256Hex(r.Get("S")))) << path << " " << r.Where();
      TScECPointBI q(P256Hex(r.Get("Qx")), P256Hex(r.Get("Qy")), P256Hex("1"));
      EXPECT_TRUE(c.Verify(hash, sig, q)) << path << " " << r.Where();
      EXPECT_FALSE(c.Verify(hash, der.Encode(*P256Hex(r.Get("R")), *P256Hex(r.Get("S"))->AddInt64(1)), q)) << path;
      ++checked;
    }
  });
  EXPECT_GE(checked, 20);
}

// A hash that is a multiple of n makes u1 = 0: R = u2 Q alone, which must still verify (on the
// dedicated and the generic curve code).
TEST_F(P256Signatures, HashOfZeroVerifies) {
  for (TScECName name : {secp256r1, secp384r1}) {
    auto curve = CreateNamedECCryptography(name);
    const auto& c = dynamic_cast<const TScECCryptographyBI&>(*curve);
    TScKeyECData key;
    c.GenerateKeyPair(key, nullptr);
    const Bytes zero(32, 0);
    test_crypto::OnBothPaths([&](const char* path) {
      Bytes sig = c.Sign(zero, *key.PrivateKey, *key.PublicPoint);
      EXPECT_TRUE(c.Verify(zero, sig, *key.PublicPoint)) << path << " " << ECParametersTable[name].OID;
    });
  }
}

// Wycheproof's edge cases of the verification equation (u1 and u2 at 1 and n - 1, x(R) at or
// above n so that r + n is compared, r or r + n out of range) on both kernels.
TEST_F(P256Signatures, VerificationEdgeCasesOnBothPaths) {
  const auto& c = P256();
  auto wf = test::ReadWycheproofFileAt(
      test::VectorPackagePath("ZBX_PYCRYPTODOME_VECTORS", "Signature/wycheproof/ecdsa_secp256r1_sha256_p1363_test.json"));
  int cases = 0, valid = 0;
  test_crypto::OnBothPaths([&](const char* path) {
    for (const auto& group : wf.groups) {
      Bytes pub = test::FromHex(group.fields.at("publicKey").at("uncompressed").get<std::string>());
      auto q = c.DecodePoint(pub, 0, static_cast<int32_t>(pub.size()));
      for (const auto& t : group.tests) {
        const std::string& comment = t.comment;
        const bool edge = comment.rfind("u1 ==", 0) == 0 || comment.rfind("u2 ==", 0) == 0 ||
                          comment.rfind("edge case for u", 0) == 0 || comment.find(", x = ") != std::string::npos;
        Bytes raw = t.Hex("sig");
        if (!edge || raw.size() != 64) continue;
        Bytes sig = test_crypto::TDerSignatureEncoding::Instance().Encode(*TBigInteger::CreateFromBuffer(raw, 0, 32),
                                                                          *TBigInteger::CreateFromBuffer(raw, 32, 32));
        EXPECT_EQ(c.Verify(Sha256(t.Hex("msg")), sig, *q), t.Valid()) << path << " " << t.tcId << " " << comment;
        ++cases;
        valid += t.Valid();
      }
    }
  });
  EXPECT_GE(cases, 20);
  EXPECT_GE(valid, 4);
}

}  // namespace
}  // namespace zbx::secure
