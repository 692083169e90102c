// The prime- and binary-field curves: the point rules, the decisions on scalars, hashes and points, the
// constant-time product against the width-5 NAF, and the CAVP and Wycheproof vector files for key
// pairs, point validation, key agreement, signing and verification.
#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include <unistd.h>

#include "access/hash_sha1.h"
#include "access/hash_sha256.h"
#include "access/hash_sha512.h"
#include "access/random_generator.h"
#include "crypto_test_support.h"
#include "der_signature_encoding.h"
#include "secure/base/curve_catalogue.h"
#include "secure/base/ec_cryptography_f2m.h"
#include "secure/base/ec_cryptography_fp.h"
#include "secure/base/hashes.h"
#include "secure/base/sc_error.h"
#include "test_paths.h"

namespace zbx::secure {
namespace {

using test_crypto::ScErrorOf;
using Bytes = std::vector<uint8_t>;

// Lists the 11 prime-field curves; x25519 is left out.
constexpr TScECName kPrimeCurves[] = {secp160r1, secp160r2, secp160k1, secp192r1, secp192k1, secp224r1,
                                      secp224k1, secp256r1, secp256k1, secp384r1, secp521r1};
// Lists the 14 binary-field curves.
constexpr TScECName kBinaryCurves[] = {sect163r1, sect163r2, sect163k1, sect193r1, sect193r2, sect233r1, sect233k1,
                                       sect239k1, sect283r1, sect283k1, sect409r1, sect409k1, sect571r1, sect571k1};

// The curve objects, made once.
const TScECCryptographyBI& Curve(TScECName name) {
  // Objects are built lazily under the mutex and kept for the whole test program, shared across
  // tests and threads. Map nodes do not move, so returned references stay valid.
  static std::map<TScECName, std::unique_ptr<TScCustomECCryptography>> curves;
  static std::mutex lock;
  std::lock_guard guard(lock);
  auto& slot = curves[name];
  if (!slot) slot = CreateNamedECCryptography(name);
  // The reference cast throws std::bad_cast if the registered class is not a TScECCryptographyBI.
  return dynamic_cast<const TScECCryptographyBI&>(*slot);
}

// An empty field in a vector file parses as zero.
TBigIntegerPtr Hex(const std::string& text) { return TBigInteger::CreateFromString(text.empty() ? "0" : text, 16); }

TScECPointBI Affine(const std::string& x, const std::string& y) { return TScECPointBI(Hex(x), Hex(y), Hex("1")); }

const TScECPointBI& AsPoint(const TScCustomECPoint& p) { return dynamic_cast<const TScECPointBI&>(p); }

// Ordered by TScECName.
const char* CurveNameOf(TScECName name) {
  static const char* const names[kScECNameCount] = {
      "x25519",    "secp160r1", "secp160r2", "secp160k1", "secp192r1", "secp192k1", "secp224r1",
      "secp224k1", "secp256r1", "secp256k1", "secp384r1", "secp521r1", "sect163r1", "sect163r2",
      "sect163k1", "sect193r1", "sect193r2", "sect233r1", "sect233k1", "sect239k1", "sect283r1",
      "sect283k1", "sect409r1", "sect409k1", "sect571r1", "sect571k1"};
  return names[name];
}

// Maps NIST names to the catalogue. The B curves are the sect...r curves, so B-163 gives
// sect163r2. An unlisted name throws from at().
TScECName CurveOfNistName(const std::string& name) {
  static const std::map<std::string, TScECName> names = {
      {"P-192", secp192r1}, {"P-224", secp224r1}, {"P-256", secp256r1},
      {"P-384", secp384r1}, {"P-521", secp521r1}, {"secp256k1", secp256k1}, {"K-163", sect163k1},
      {"B-163", sect163r2}, {"K-233", sect233k1}, {"B-233", sect233r1}, {"K-283", sect283k1}, {"B-283", sect283r1},
      {"K-409", sect409k1}, {"B-409", sect409r1}, {"K-571", sect571k1}, {"B-571", sect571r1}};
  return names.at(name);
}

Bytes HashOf(const std::string& name, const Bytes& message) {
  std::unique_ptr<THashAlgorithm> h;
  if (name == "SHA-1") h = std::make_unique<THash_SHA1>();
  else if (name == "SHA-224") h = std::make_unique<THash_SHA2_224>();
  else if (name == "SHA-256") h = std::make_unique<THash_SHA2_256>();
  else if (name == "SHA-384") h = std::make_unique<THash_SHA2_384>();
  else if (name == "SHA-512") h = std::make_unique<THash_SHA2_512>();
  else throw std::runtime_error("no hash " + name);
  return h->ComputeHash(message);
}

// Hands out queued values, each as the requested number of big-endian bytes; then random bytes.
class TQueuedRandom : public IScRandom {
public:
  void SeedBytes(const TBytes&) override {}
  void GetBytesRange(TBytes& data, int32_t offset, int32_t count) override { GetBytes(data.data() + offset, count); }
  void GetBytes(uint8_t* buffer, int32_t count) override {
    ++draws;
    lastCount = count;
    if (queue.empty()) {
      for (int32_t i = 0; i < count; ++i) buffer[i] = static_cast<uint8_t>(engine());
      return;
    }
    Bytes value = queue.front()->GetBytesPadded(count);
    queue.pop_front();
    // Copying the last count bytes keeps the low-order end of the padded value.
    std::copy(value.end() - count, value.end(), buffer);
  }
  std::deque<TBigIntegerPtr> queue;
  int draws = 0;
  int32_t lastCount = 0;
  std::mt19937_64 engine{50};
};

class ECCurves : public ::testing::Test {
protected:
  // Installs the DER encoding for the whole suite and keeps the previous one, which
  // TearDownTestSuite restores.
  static void SetUpTestSuite() { saved_ = RegisterECSignatureEncoding(&test_crypto::TDerSignatureEncoding::Instance()); }
  static void TearDownTestSuite() { RegisterECSignatureEncoding(saved_); }
  static const IScECSignatureEncoding* saved_;
};
const IScECSignatureEncoding* ECCurves::saved_ = nullptr;

// Builds the uncompressed form 0x04 || X || Y, each coordinate padded to Size bytes.
Bytes Encoded(const TScECCryptographyBI& curve, const TBigInteger& x, const TBigInteger& y) {
  Bytes out{4};
  for (const TBigInteger* v : {&x, &y}) {
    Bytes b = v->GetBytesPadded(curve.Size);
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

// nullopt means the bytes decoded without error.
std::optional<TScErrorCode> DecodeError(const TScECCryptographyBI& curve, const Bytes& bytes) {
  return ScErrorOf([&] { curve.DecodePoint(bytes, 0, static_cast<int32_t>(bytes.size())); });
}

// ---- the point rules and their edges ----

TEST_F(ECCurves, PointEncodingAndProductEdges) {
  const auto& c = Curve(secp256r1);
  const TScECPointBI& g = *c.BasePoint;
  // 0x00 is the point at infinity, and Z = 0 encodes as 0x00.
  auto inf = c.DecodePoint(Bytes{0}, 0, 1);
  EXPECT_EQ(AsPoint(*inf).Z->BitCount(), 0);
  EXPECT_EQ(c.EncodePoint(*inf), Bytes{0});
  // Uncompressed round trip; compressed, hybrid, short and (0, 0) forms are refused.
  Bytes gBytes = c.EncodePoint(g);
  ASSERT_EQ(gBytes.size(), 65u);
  EXPECT_TRUE(AsPoint(*c.DecodePoint(gBytes, 0, 65)).IsEqual(&g));
  Bytes compressed(gBytes.begin(), gBytes.begin() + 33);
  // The compressed form's prefix is 0x02 or 0x03, chosen by the parity of y's last byte, with x
  // alone after it (33 bytes).
  compressed[0] = 2 + (gBytes[64] & 1);
  Bytes hybrid = gBytes;
  hybrid[0] = 6 + (gBytes[64] & 1);
  Bytes zeros(65, 0);
  zeros[0] = 4;
  // Compressed, hybrid, (0, 0), one byte short and empty input are each refused with
  // seWrongECPointFormat.
  for (const Bytes& bad : {compressed, hybrid, zeros, Bytes(gBytes.begin(), gBytes.end() - 1), Bytes{}})
    EXPECT_EQ(DecodeError(c, bad), seWrongECPointFormat) << test::ToHex(bad);
  // k = 0 and k = n give infinity; k = 1 a copy; k = n + 1 is reduced to 1.
  EXPECT_EQ(ScErrorOf([&] { c.MultiplyPoint(g, *Hex("0")); }), sePointInfinitive);
  EXPECT_EQ(ScErrorOf([&] { c.MultiplyPoint(g, *c.Order); }), sePointInfinitive);
  EXPECT_TRUE(AsPoint(*c.MultiplyPoint(g, *Hex("1"))).IsEqual(&g));
  // Since n·G is infinity, (n + 1)·G must equal G.
  EXPECT_TRUE(AsPoint(*c.MultiplyPoint(g, *c.Order->AddInt64(1))).IsEqual(&g));
  // A point plus its negation is the point at infinity.
  TScECPointBI neg, sum;
  neg.Assign(g);
  c.NegatePoint(neg);
  // G + (-G) must come out with Z = 0.
  c.AddPoints(g, neg, sum);
  EXPECT_EQ(sum.Z->BitCount(), 0);
  EXPECT_EQ(c.GetBitLength(), 256);
  EXPECT_EQ(Curve(secp521r1).GetBitLength(), 521);
  // Wrong kinds of argument.
  EXPECT_EQ(ScErrorOf([&] { c.MultiplyPoint(g, TScECPointBI()); }), seInvalidInputArgs);
  EXPECT_EQ(ScErrorOf([&] { c.MultiplyPoint(g, *Hex("-5")); }), seInvalidInputArgs);
  EXPECT_EQ(ScErrorOf([&] { c.MultiplyPoint(TScECPointBI(Hex("1"), Hex("2"), Hex("3")), *Hex("5")); }),
            seInvalidInputArgs);
}

// k·P by the field operations alone, most significant bit first.
std::unique_ptr<TScECPointBI> DoubleAndAdd(const TScECCryptographyBI& c, const TScECPointBI& p, const TBigInteger& k) {
  // Starts from the point at infinity (Z = 0). For each bit from the top it doubles, then adds P
  // if the bit is set. For k = 5 (binary 101) that gives P, then 2P, then 4P + P.
  auto r = std::make_unique<TScECPointBI>(Hex("0"), Hex("0"), Hex("0"));
  for (int32_t i = k.BitCount() - 1; i >= 0; --i) {
    c.DoublePoint(*r, *r);
    if (k.TestBit(i)) c.AddPoints(*r, p, *r);
  }
  // The point at infinity is left projective, since Z = 0 cannot be inverted.
  if (r->Z->BitCount() != 0) c.ToAffine(*r);
  return r;
}

// An empty curve object raises until the key layer fills its values; Assign copies them and
// prepares the field, so the copy computes like the original.
TEST_F(ECCurves, EmptyObjectsAndAssign) {
  for (TScECName name : {secp256r1, sect233r1}) {
    const auto& named = Curve(name);
    // Create gives an object with no parameters, which raises on use until filled.
    auto empty = ECCryptographyClassOf(ECParametersTable[name].CryptographyClass)->Create();
    auto& copy = dynamic_cast<TScECCryptographyBI&>(*empty);
    EXPECT_FALSE(copy.NamedCurve);
    EXPECT_EQ(ScErrorOf([&] { copy.PrepareField(); }), seECCryptographyNotInitialized);
    EXPECT_EQ(ScErrorOf([&] { copy.GetBitLength(); }), seECCryptographyNotInitialized);
    EXPECT_FALSE(copy.IsEqual(&named));
    copy.Assign(&named);
    EXPECT_TRUE(copy.IsEqual(&named));
    EXPECT_TRUE(copy.NamedCurve);
    auto k = Hex("123456789ABCDEF");
    // The copy and the original must give the same product for the same scalar.
    EXPECT_TRUE(AsPoint(*copy.MultiplyPoint(*copy.BasePoint, *k)).IsEqual(&AsPoint(*named.MultiplyPoint(*named.BasePoint, *k))));
    // Changing one coefficient makes IsEqual false, so the comparison looks at values and not only
    // at the name.
    copy.CoefB = copy.CoefB->AddInt64(2);
    EXPECT_FALSE(copy.IsEqual(&named));
  }
}

// Every curve's base point validates, has order n, and the two products agree.
TEST_F(ECCurves, ConstantTimeProductEqualsTheNaf) {
  // Covers all 25 prime- and binary-field curves.
  std::vector<TScECName> all(std::begin(kPrimeCurves), std::end(kPrimeCurves));
  all.insert(all.end(), std::begin(kBinaryCurves), std::end(kBinaryCurves));
  for (TScECName name : all) {
    const auto& c = Curve(name);
    SCOPED_TRACE(ECParametersTable[name].OID);
    EXPECT_TRUE(c.ValidatePoint(*c.BasePoint));
    // The public NAF product of G and n must also reach infinity, which confirms G's order is n.
    EXPECT_EQ(ScErrorOf([&] { c.MultiplyPointPublic(*c.BasePoint, *c.Order); }), sePointInfinitive);
    // With an empty queue, the scalars come from the seeded engine, so they are the same on every
    // run.
    TQueuedRandom random;
    for (int i = 0; i < 3; ++i) {
      auto k = c.RandomScalar(&random);
      auto p = c.MultiplyPointPublic(*c.BasePoint, *c.RandomScalar(&random));
      auto fixed = c.MultiplyPoint(*p, *k);
      auto naf = c.MultiplyPointPublic(*p, *k);
      EXPECT_TRUE(AsPoint(*fixed).IsEqual(naf.get())) << k->ToStringRadix(16);
      if (i == 0) {
        // The field-only product is compared once per curve, on the first scalar.
        EXPECT_TRUE(DoubleAndAdd(c, *p, *k)->IsEqual(naf.get())) << k->ToStringRadix(16);
      }
      EXPECT_TRUE(c.ValidatePoint(AsPoint(*fixed)));
    }
    // Small and top scalars: the window and doubling edges.
    for (const char* k : {"2", "3", "F", "10", "11"}) {
      EXPECT_TRUE(AsPoint(*c.MultiplyPoint(*c.BasePoint, *Hex(k))).IsEqual(c.MultiplyPointPublic(*c.BasePoint, *Hex(k)).get()));
    }
    auto top = c.Order->AddInt64(-1);
    auto minusG = c.MultiplyPoint(*c.BasePoint, *top);
    TScECPointBI negG;
    negG.Assign(*c.BasePoint);
    c.NegatePoint(negG);
    // (n - 1)·G must equal -G.
    EXPECT_TRUE(AsPoint(*minusG).IsEqual(&negG));
    TScKeyECData key;
    c.GenerateKeyPair(key, &random);
    EXPECT_TRUE(c.ValidatePoint(AsPoint(*key.PublicPoint)));
    // On these curves the private key is a TBigInteger, and the public point is its product with
    // G.
    EXPECT_TRUE(AsPoint(*key.PublicPoint).IsEqual(c.MultiplyPointPublic(*c.BasePoint, dynamic_cast<TBigInteger&>(*key.PrivateKey)).get()));
  }
}

// Coordinates at or above p are refused, as is an off-curve point made by hand.
TEST_F(ECCurves, PointsAreValidated) {
  const auto& c = Curve(secp256r1);
  const TScECPointBI& g = *c.BasePoint;
  auto xPlusP = g.X->Add(*c.FieldP);
  // p itself: 0x04 || p || y (x = p is congruent to 0).
  EXPECT_EQ(DecodeError(c, Encoded(c, *c.FieldP, *g.Y)), seWrongECPointFormat);
  // p + x does not fit in 32 bytes on P-256; the product refuses such a point.
  EXPECT_EQ(ScErrorOf([&] { c.MultiplyPoint(TScECPointBI(TBigInteger::CreateCopy(*xPlusP), TBigInteger::CreateCopy(*g.Y), Hex("1")), *Hex("2")); }),
            seInvalidInputArgs);
  // A point with a small x (p = 3 mod 4: y is a power of the right side), then x + p, which fits
  // in the field's bytes.
  auto root = c.FieldP->AddInt64(1)->ShiftRight(2);
  for (int64_t x = 1;; ++x) {
    auto bx = TBigInteger::CreateFromInt64(x);
    auto rhs = bx->Multiply(*bx)->Add(*c.CoefA)->Multiply(*bx)->Add(*c.CoefB)->Mod(*c.FieldP);
    auto y = rhs->ModPow(*root, *c.FieldP);
    // If rhs is not a square, the power is not its root, so the next x is tried.
    if (!y->Multiply(*y)->Mod(*c.FieldP)->IsEqual(rhs.get())) continue;
    EXPECT_EQ(DecodeError(c, Encoded(c, *bx, *y)), std::nullopt);
    // x + p names the same field element and fits in 32 bytes, yet the decoder must still refuse
    // it.
    EXPECT_EQ(DecodeError(c, Encoded(c, *bx->Add(*c.FieldP), *y)), seWrongECPointFormat);
    break;
  }
  // Raising Y by one takes G off the curve. Both the product and the decoder must refuse the
  // result.
  TScECPointBI off(TBigInteger::CreateCopy(*g.X), g.Y->AddInt64(1), Hex("1"));
  EXPECT_EQ(ScErrorOf([&] { c.MultiplyPoint(off, *Hex("2")); }), seInvalidInputArgs);
  EXPECT_EQ(DecodeError(c, Encoded(c, *off.X, *off.Y)), seWrongECPointFormat);
}

// Binary fields: the bit length is the polynomial's, coordinates of degree m are refused, and so are
// the point of order 2 (x = 0) and a point of order 2n.
TEST_F(ECCurves, BinaryFieldPoints) {
  const auto& c = Curve(sect163k1);
  const TScECPointBI& g = *c.BasePoint;
  // The bit length reported is the polynomial's bit count (164), not m = 163.
  EXPECT_EQ(c.GetBitLength(), 164);
  TScECPointBI neg, sum;
  neg.Assign(g);
  c.NegatePoint(neg);
  c.AddPoints(g, neg, sum);
  EXPECT_EQ(sum.Z->BitCount(), 0);
  // Setting bit 163 gives x degree m, outside the field.
  auto highX = g.X->Xor(*Hex("1")->ShiftLeft(163));
  EXPECT_EQ(DecodeError(c, Encoded(c, *highX, *g.Y)), seWrongECPointFormat);
  // T = (0, sqrt(b)), sqrt(b) = b^(2^(m-1)).
  auto root = TBigInteger::CreateCopy(*c.CoefB);
  // In GF(2^163), x^(2^163) = x, so squaring 162 times gives b^(2^162), the square root of b.
  for (int i = 0; i < 162; ++i) root = TBigInteger::GF2mSquare(*root, c.FieldP.get());
  // With x = 0, the curve equation becomes y^2 = b, so T lies on the curve.
  TScECPointBI t(Hex("0"), TBigInteger::CreateCopy(*root), Hex("1"));
  ASSERT_TRUE(c.ValidatePoint(t));
  EXPECT_EQ(DecodeError(c, Encoded(c, *t.X, *t.Y)), seWrongECPointFormat);
  TScECPointBI gt;
  // G + T satisfies the equation but has order 2n, and decoding refuses it.
  c.AddPoints(t, g, gt);
  c.ToAffine(gt);
  ASSERT_TRUE(c.ValidatePoint(gt));
  EXPECT_EQ(DecodeError(c, Encoded(c, *gt.X, *gt.Y)), seWrongECPointFormat);
  EXPECT_EQ(DecodeError(c, c.EncodePoint(g)), std::nullopt);
  EXPECT_EQ(ScErrorOf([&] { c.MultiplyPoint(t, *Hex("3")); }), seInvalidInputArgs);
  // A draw on sect163k1 is 21 bytes with its top 5 bits cleared.
  TQueuedRandom random;
  // 21 bytes of ones with the top 5 bits cleared give 2^163 - 1, which is at least n and so is
  // drawn again.
  random.queue.push_back(Hex(std::string(42, 'F')));
  random.queue.push_back(Hex("FB" + std::string(40, '0')));  // 0xFB & 0x07 = 3
  EXPECT_EQ(c.RandomScalar(&random)->ToStringRadix(16), "3" + std::string(40, '0'));
  EXPECT_EQ(random.draws, 2);
  EXPECT_EQ(random.lastCount, 21);
}

// The ladder's field products, carry-less by instruction and by masked shifts, give the NAF's points.
TEST_F(ECCurves, BinaryLadderOnBothPaths) {
  test_crypto::OnBothPaths([](const char* path) {
    for (TScECName name : {sect163r1, sect239k1, sect571k1}) {
      const auto& c = Curve(name);
      TQueuedRandom random;
      // The scalar comes from the seeded engine of a fresh generator, so it is the same on every
      // pass.
      auto k = c.RandomScalar(&random);
      EXPECT_TRUE(AsPoint(*c.MultiplyPoint(*c.BasePoint, *k)).IsEqual(c.MultiplyPointPublic(*c.BasePoint, *k).get()))
          << path << " " << ECParametersTable[name].OID;
    }
  });
}

// Scalars are drawn again until they lie in [1, n - 1], with the bits above n's length cleared.
TEST_F(ECCurves, ScalarsAreDrawnByRejection) {
  const auto& c = Curve(secp160r1);  // n has 161 bits: 21 bytes, the top 7 bits cleared
  TQueuedRandom random;
  // Five values are queued. Zero, n and n + 5 are rejected. All ones is cut to 161 bits and is
  // still above n. 0x1234 is accepted on the fifth draw.
  random.queue.push_back(Hex("0"));
  random.queue.push_back(TBigInteger::CreateCopy(*c.Order));
  random.queue.push_back(c.Order->AddInt64(5));
  random.queue.push_back(Hex(std::string(42, 'F')));  // 21 bytes of ones: above n once cut
  random.queue.push_back(Hex("1234"));
  auto k = c.RandomScalar(&random);
  EXPECT_EQ(k->ToStringRadix(16), "1234");
  EXPECT_EQ(random.draws, 5);
  EXPECT_EQ(random.lastCount, 21);
  // The cut keeps 161 bits: 0xFF in the top byte becomes 0x01.
  random.queue.push_back(Hex("FF0000000000000000000000000000000000000007"));
  EXPECT_EQ(c.RandomScalar(&random)->ToStringRadix(16), "1" + std::string(39, '0') + "7");
}

// The hash is cut to n's bit length: on secp160r1 a SHA-256 hash gives its leftmost 161 bits.
TEST_F(ECCurves, HashIsCutToTheOrdersLength) {
  Bytes hash = HashOf("SHA-256", test_crypto::Text("abc"));
  auto whole = TBigInteger::CreateFromBytes(hash);
  // 256 - 161 = 95 low bits are dropped. Orders of 256 and 521 bits keep the whole 256-bit hash.
  EXPECT_TRUE(Curve(secp160r1).HashToInteger(hash)->IsEqual(whole->ShiftRight(256 - 161).get()));
  EXPECT_TRUE(Curve(secp256r1).HashToInteger(hash)->IsEqual(whole.get()));
  EXPECT_TRUE(Curve(secp521r1).HashToInteger(hash)->IsEqual(whole.get()));
}

TEST_F(ECCurves, SignaturesVerifyAndFailWhenChanged) {
  const auto& c = Curve(secp256r1);
  TScKeyECData key;
  c.GenerateKeyPair(key, nullptr);
  Bytes hash = HashOf("SHA-256", test_crypto::Text("message"));
  Bytes sig = c.Sign(hash, *key.PrivateKey, *key.PublicPoint);
  EXPECT_TRUE(c.Verify(hash, sig, *key.PublicPoint));
  Bytes changed = hash;
  changed[5] ^= 1;
  EXPECT_FALSE(c.Verify(changed, sig, *key.PublicPoint));
  const auto& der = test_crypto::TDerSignatureEncoding::Instance();
  // r = 0, s = n, and values whose verification meets u1 = 0 answer false without an error.
  EXPECT_FALSE(c.Verify(hash, der.Encode(*Hex("0"), *Hex("5")), *key.PublicPoint));
  EXPECT_FALSE(c.Verify(hash, der.Encode(*Hex("5"), *c.Order), *key.PublicPoint));
  EXPECT_FALSE(c.Verify(Bytes(32, 0), der.Encode(*Hex("5"), *Hex("7")), *key.PublicPoint));
  // A truncated DER signature raises seWrongDataFormat rather than answering false.
  EXPECT_EQ(ScErrorOf([&] { c.Verify(hash, Bytes(sig.begin(), sig.end() - 1), *key.PublicPoint); }), seWrongDataFormat);
  // A point passed as the private key raises seInvalidInputArgs.
  EXPECT_EQ(ScErrorOf([&] { c.Sign(hash, TScECPointBI(), *key.PublicPoint); }), seInvalidInputArgs);
  // With no encoding installed, signing and verification are internal errors.
  const IScECSignatureEncoding* mine = RegisterECSignatureEncoding(nullptr);
  EXPECT_EQ(ScErrorOf([&] { c.Sign(hash, *key.PrivateKey, *key.PublicPoint); }), seInternalError);
  EXPECT_EQ(ScErrorOf([&] { c.Verify(hash, sig, *key.PublicPoint); }), seInternalError);
  RegisterECSignatureEncoding(mine);
}

// Eight threads agree keys and sign on one curve object.
TEST_F(ECCurves, OneCurveServesManyThreads) {
  const auto& c = Curve(secp256r1);
  TScKeyECData a, b;
  c.GenerateKeyPair(a, nullptr);
  c.GenerateKeyPair(b, nullptr);
  // a's private key with b's public point, while the threads use b's private key with a's public
  // point. Both must give the same shared secret.
  Bytes expected = c.EncodePoint(*c.MultiplyPoint(*b.PublicPoint, *a.PrivateKey));
  Bytes hash = HashOf("SHA-256", test_crypto::Text("threads"));
  // Counted atomically, since all eight threads write failures.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 3; ++i) {
        if (c.EncodePoint(*c.MultiplyPoint(*a.PublicPoint, *b.PrivateKey)) != expected) ++failures;
        if (!c.Verify(hash, c.Sign(hash, *a.PrivateKey, *a.PublicPoint), *a.PublicPoint)) ++failures;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

// ---- vector files ----

bool IsCurveSection(const std::string& section) {
  // Sections look like "P-256" or "P-256,SHA-256", starting with P, K or B and a hyphen.
  return section.size() > 2 && (section[0] == 'P' || section[0] == 'K' || section[0] == 'B') && section[1] == '-';
}

// The "[P-...]" header each line of a file stands under (files whose records sit in sub-sections).
std::map<int, std::string> CurveHeaders(const std::string& path) {
  std::ifstream in(path);
  std::map<int, std::string> headers;
  std::string text;
  for (int line = 1; std::getline(in, text); ++line)
    if (text.size() > 2 && text[0] == '[' && (text[1] == 'P' || text[1] == 'K' || text[1] == 'B') && text[2] == '-')
      headers[line] = text.substr(1, text.find(']') - 1);
  return headers;
}

TEST_F(ECCurves, KeyPairVectors) {
  int checked = 0;
  const std::string path = test::VectorPackagePath("ZBX_CRYPTOGRAPHY_VECTORS", "asymmetric/ECDSA/FIPS_186-3/KeyPair.rsp");
  auto headers = CurveHeaders(path);
  for (const auto& r : test::LongSuite(test::ReadVectorFileAt(path), 4)) {
    // upper_bound finds the first header after the record's line, so the one before it is the
    // header the record sits under.
    const std::string& curve = std::prev(headers.upper_bound(r.line))->second;
    if (!IsCurveSection(curve) || !r.Has("d")) continue;
    const auto& c = Curve(CurveOfNistName(curve));
    auto q = c.MultiplyPoint(*c.BasePoint, *Hex(r.Get("d")));
    EXPECT_TRUE(AsPoint(*q).X->IsEqual(Hex(r.Get("Qx")).get()) && AsPoint(*q).Y->IsEqual(Hex(r.Get("Qy")).get())) << r.Where();
    ++checked;
  }
  EXPECT_GT(checked, 10);
}

TEST_F(ECCurves, PublicKeyValidationVectors) {
  int checked = 0;
  for (const auto& r : test_crypto::ReadCryptographyVectors("asymmetric/ECDSA/FIPS_186-3/PKV.rsp")) {
    if (!IsCurveSection(r.section) || !r.Has("Qx")) continue;
    const auto& c = Curve(CurveOfNistName(r.section));
    // A Result starting with "P" marks a valid key, and anything else an invalid one.
    bool pass = r.Get("Result").rfind("P", 0) == 0;
    auto x = Hex(r.Get("Qx")), y = Hex(r.Get("Qy"));
    Bytes bytes{4};
    for (const auto& v : {x->GetBytes(), y->GetBytes()}) {
      // Short coordinates are padded to Size. Longer ones are kept whole, so an out-of-range value
      // reaches the decoder as written.
      Bytes padded(v.size() < static_cast<size_t>(c.Size) ? c.Size - v.size() : 0, 0);
      bytes.insert(bytes.end(), padded.begin(), padded.end());
      bytes.insert(bytes.end(), v.begin(), v.end());
    }
    // The decoder and the product must agree with the file: on a pass neither raises, and on a
    // fail each raises its own error.
    EXPECT_EQ(DecodeError(c, bytes), pass ? std::nullopt : std::optional<TScErrorCode>(seWrongECPointFormat)) << r.Where();
    TScECPointBI p(std::move(x), std::move(y), Hex("1"));
    EXPECT_EQ(ScErrorOf([&] { c.MultiplyPoint(p, *Hex("3")); }),
              pass ? std::nullopt : std::optional<TScErrorCode>(seInvalidInputArgs)) << r.Where();
    ++checked;
  }
  EXPECT_GE(checked, 60);
}

TEST_F(ECCurves, KeyAgreementVectors) {
  int checked = 0;
  auto records = test::ReadVectorFileAt(test::VectorPackagePath("ZBX_PYCRYPTODOME_VECTORS", "Protocol/KAS_ECC_CDH_PrimitiveTest.txt"));
  for (const auto& r : test::LongSuite(records, 4)) {
    if (!IsCurveSection(r.section) || !r.Has("ZIUT")) continue;
    const auto& c = Curve(CurveOfNistName(r.section));
    // An uncompressed point is 2 · Size + 1 bytes.
    auto peer = c.DecodePoint(Encoded(c, *Hex(r.Get("QCAVSx")), *Hex(r.Get("QCAVSy"))), 0, 2 * c.Size + 1);
    auto d = Hex(r.Get("dIUT"));
    auto mine = c.MultiplyPoint(*c.BasePoint, *d);
    EXPECT_TRUE(AsPoint(*mine).X->IsEqual(Hex(r.Get("QIUTx")).get())) << r.Where();
    auto z = c.MultiplyPoint(*peer, *d);
    // The shared secret is x written to the field's byte length.
    EXPECT_EQ(c.IntegerToFieldBytes(*AsPoint(*z).X), r.Hex("ZIUT")) << r.Where();
    ++checked;
  }
  EXPECT_GT(checked, 20);
}

// Wycheproof's raw-point key agreement: valid cases give the secret; invalid points are refused by
// the decoder; the one acceptable case (a compressed point) is refused too.
TEST_F(ECCurves, WycheproofKeyAgreement) {
  if (!test::RunLongSuitesWhole()) GTEST_SKIP() << "a long suite (the optimized tree's)";
  const std::pair<const char*, TScECName> files[] = {{"ecdh_secp224r1_ecpoint_test.json", secp224r1},
                                                     {"ecdh_secp256r1_ecpoint_test.json", secp256r1},
                                                     {"ecdh_secp384r1_ecpoint_test.json", secp384r1},
                                                     {"ecdh_secp521r1_ecpoint_test.json", secp521r1}};
  for (const auto& [file, name] : files) {
    const auto& c = Curve(name);
    auto wf = test::ReadWycheproofFileAt(test::VectorPackagePath("ZBX_PYCRYPTODOME_VECTORS", std::string("Protocol/wycheproof/") + file));
    int cases = 0;
    for (const auto& g : wf.groups)
      for (const auto& t : g.tests) {
        Bytes pub = t.Hex("public");
        std::unique_ptr<TScCustomECPoint> point;
        auto error = ScErrorOf([&] { point = c.DecodePoint(pub, 0, static_cast<int32_t>(pub.size())); });
        if (!t.Valid()) {
          EXPECT_EQ(error, seWrongECPointFormat) << file << " " << t.tcId << " " << t.comment;
          continue;
        }
        ASSERT_EQ(error, std::nullopt) << file << " " << t.tcId;
        // The private key's bytes are read as an unsigned big-endian number.
        auto z = c.MultiplyPoint(*point, *TBigInteger::CreateFromBytes(t.Hex("private")));
        EXPECT_EQ(c.IntegerToFieldBytes(*AsPoint(*z).X), t.Hex("shared")) << file << " " << t.tcId;
        ++cases;
      }
    EXPECT_GT(cases, 10) << file;
  }
}

TEST_F(ECCurves, SignatureVerificationVectors) {
  if (!test::RunLongSuitesWhole()) GTEST_SKIP() << "a long suite (the optimized tree's)";
  int checked = 0;
  for (const auto& r : test_crypto::ReadCryptographyVectors("asymmetric/ECDSA/FIPS_186-3/SigVer.rsp")) {
    if (!IsCurveSection(r.section) || !r.Has("Msg")) continue;
    // A section such as "P-256,SHA-256" is split at the comma into the curve and the hash name.
    auto comma = r.section.find(',');
    const auto& c = Curve(CurveOfNistName(r.section.substr(0, comma)));
    Bytes hash = HashOf(r.section.substr(comma + 1), r.Hex("Msg"));
    auto q = Affine(r.Get("Qx"), r.Get("Qy"));
    // R and S are wrapped in DER because Verify reads the registered encoding.
    Bytes sig = test_crypto::TDerSignatureEncoding::Instance().Encode(*Hex(r.Get("R")), *Hex(r.Get("S")));
    std::optional<bool> verdict;
    // A verdict must come back without an error, and it must match the file's Result.
    EXPECT_EQ(ScErrorOf([&] { verdict = c.Verify(hash, sig, q); }), std::nullopt) << r.Where();
    EXPECT_EQ(verdict, r.Get("Result").rfind("P", 0) == 0) << r.Where();
    ++checked;
  }
  EXPECT_GT(checked, 20);
}

// SigGen.txt lists k: a generator hands it out and (r, s) must equal the file's.
TEST_F(ECCurves, SignatureGenerationVectors) {
  int checked = 0;
  const auto& der = test_crypto::TDerSignatureEncoding::Instance();
  for (const auto& r : test::LongSuite(test_crypto::ReadCryptographyVectors("asymmetric/ECDSA/FIPS_186-3/SigGen.txt"), 25)) {
    if (!IsCurveSection(r.section) || !r.Has("k")) continue;
    auto comma = r.section.find(',');
    const auto& c = Curve(CurveOfNistName(r.section.substr(0, comma)));
    Bytes hash = HashOf(r.section.substr(comma + 1), r.Hex("Msg"));
    TQueuedRandom random;
    // k is queued, so the signature's first draw is the file's k and (r, s) are deterministic.
    random.queue.push_back(Hex(r.Get("k")));
    Bytes sig = c.SignWithRandom(hash, *Hex(r.Get("d")), &random);
    EXPECT_EQ(sig, der.Encode(*Hex(r.Get("R")), *Hex(r.Get("S")))) << r.Where();
    ++checked;
  }
  EXPECT_GE(checked, 10);
}

// secp256k1's file has no k: its signatures verify and each d gives its Q.
TEST_F(ECCurves, Secp256k1SignatureVectors) {
  int checked = 0;
  const auto& c = Curve(secp256k1);
  for (const auto& r : test::LongSuite(test_crypto::ReadCryptographyVectors("asymmetric/ECDSA/SECP256K1/SigGen.txt"), 50)) {
    if (!r.Has("Msg")) continue;
    auto comma = r.section.find(',');
    Bytes hash = HashOf(r.section.substr(comma + 1), r.Hex("Msg"));
    auto q = Affine(r.Get("Qx"), r.Get("Qy"));
    Bytes sig = test_crypto::TDerSignatureEncoding::Instance().Encode(*Hex(r.Get("R")), *Hex(r.Get("S")));
    EXPECT_TRUE(c.Verify(hash, sig, q)) << r.Where();
    // The private key d must give the file's Q.
    EXPECT_TRUE(AsPoint(*c.MultiplyPoint(*c.BasePoint, *Hex(r.Get("d")))).IsEqual(&q)) << r.Where();
    ++checked;
  }
  EXPECT_GT(checked, 20);
}

// Wycheproof's raw r || s signatures: valid ones verify, invalid ones do not, none raises.
TEST_F(ECCurves, WycheproofSignatures) {
  if (!test::RunLongSuitesWhole()) GTEST_SKIP() << "a long suite (the optimized tree's)";
  const std::pair<const char*, TScECName> files[] = {
      {"ecdsa_secp224r1_sha224_p1363_test.json", secp224r1}, {"ecdsa_secp256r1_sha256_p1363_test.json", secp256r1},
      {"ecdsa_secp256r1_sha512_p1363_test.json", secp256r1}, {"ecdsa_secp384r1_sha384_p1363_test.json", secp384r1},
      {"ecdsa_secp521r1_sha512_p1363_test.json", secp521r1}, {"ecdsa_secp256k1_sha256_p1363_test.json", secp256k1}};
  for (const auto& [file, name] : files) {
    const auto& c = Curve(name);
    auto wf = test::ReadWycheproofFileAt(test::VectorPackagePath("ZBX_PYCRYPTODOME_VECTORS", std::string("Signature/wycheproof/") + file));
    int cases = 0;
    for (const auto& g : wf.groups) {
      Bytes pub = test::FromHex(g.fields.at("publicKey").at("uncompressed").get<std::string>());
      auto q = c.DecodePoint(pub, 0, static_cast<int32_t>(pub.size()));
      std::string hashName = g.fields.at("sha").get<std::string>();
      for (const auto& t : g.tests) {
        Bytes raw = t.Hex("sig");
        Bytes hash = HashOf(hashName, t.Hex("msg"));
        // Starts as false, so a signature that is not exactly 2 · Size bytes counts as rejected
        // without calling Verify.
        std::optional<bool> verdict = false;
        if (raw.size() == 2 * static_cast<size_t>(c.Size)) {
          auto half = static_cast<int32_t>(c.Size);
          Bytes sig = test_crypto::TDerSignatureEncoding::Instance().Encode(
              *TBigInteger::CreateFromBuffer(raw, 0, half), *TBigInteger::CreateFromBuffer(raw, half, half));
          EXPECT_EQ(ScErrorOf([&] { verdict = c.Verify(hash, sig, *q); }), std::nullopt) << file << " " << t.tcId;
        }
        EXPECT_EQ(verdict, t.Valid()) << file << " " << t.tcId << " " << t.comment;
        ++cases;
      }
    }
    EXPECT_GT(cases, 20) << file;
  }
}

TScECName CurveNamed(const std::string& text) {
  // Starts at 1, so x25519 is never matched.
  for (int32_t candidate = 1; candidate < kScECNameCount; ++candidate)
    if (text == CurveNameOf(static_cast<TScECName>(candidate))) return static_cast<TScECName>(candidate);
  throw std::runtime_error("no curve " + text);
}

// Shared secrets of generated key pairs: secp256k1 against cryptography, the K and B curves
// against OpenSSL's derivation.
TEST_F(ECCurves, KeyAgreementWithReferences) {
  std::map<std::string, int> perCurve;
  for (const auto& r : test_crypto::ReadReference("curve_ecdh.txt")) {
    const auto& c = Curve(CurveNamed(r.Get("curve")));
    Bytes peer = r.Hex("peer");
    auto shared = c.MultiplyPoint(*c.DecodePoint(peer, 0, static_cast<int32_t>(peer.size())), *Hex(r.Get("d")));
    EXPECT_EQ(c.IntegerToFieldBytes(*AsPoint(*shared).X), r.Hex("shared")) << r.Where();
    ++perCurve[r.Get("curve")];
  }
  // The file covers 11 curves, 50 records of them for secp256k1.
  EXPECT_EQ(perCurve.size(), 11u);
  EXPECT_EQ(perCurve["secp256k1"], 50);
}

// Both directions against cryptography, OpenSSL (binary curves too) and ecdsa (secp160r1 with SHA-256 shows the hash
// cut to n's 161 bits): their public keys, shared secrets and signatures here, ours there.
TEST_F(ECCurves, InteroperationWithReferences) {
  // The process id in the name keeps concurrent runs from sharing a file.
  const std::string ours = ::testing::TempDir() + "ec_interop_" + std::to_string(::getpid()) + ".txt";
  std::ofstream out(ours);
  std::map<std::string, int> perCurve;
  for (const auto& r : test_crypto::ReadReference("curve_interop.txt")) {
    TScECName name = CurveNamed(r.Get("curve"));
    const auto& c = Curve(name);
    auto d = Hex(r.Get("d"));
    Bytes q = r.Hex("Q"), peer = r.Hex("peer"), digest = r.Hex("digest");
    EXPECT_EQ(c.EncodePoint(*c.MultiplyPoint(*c.BasePoint, *d)), q) << r.Where();
    auto shared = c.MultiplyPoint(*c.DecodePoint(peer, 0, static_cast<int32_t>(peer.size())), *d);
    EXPECT_EQ(c.IntegerToFieldBytes(*AsPoint(*shared).X), r.Hex("shared")) << r.Where();
    auto key = c.DecodePoint(q, 0, static_cast<int32_t>(q.size()));
    const auto& der = test_crypto::TDerSignatureEncoding::Instance();
    EXPECT_TRUE(c.Verify(digest, der.Encode(*Hex(r.Get("r")), *Hex(r.Get("s"))), *key)) << r.Where() << " " << r.Get("source");
    TBigIntegerPtr sr, ss;
    // Our signature is decoded back to r and s so the script can verify them.
    ASSERT_TRUE(der.Decode(c.Sign(digest, *d, *key), sr, ss));
    out << r.Get("curve") << ' ' << r.Get("digest") << ' ' << r.Get("Q") << ' ' << sr->ToStringRadix(16) << ' '
        << ss->ToStringRadix(16) << '\n';
    ++perCurve[r.Get("curve")];
  }
  out.close();
  EXPECT_EQ(perCurve.size(), 15u);
  // Runs the Python script in check mode over our file. Its output goes to a log, which is shown
  // if the exit status is not zero.
  const std::string command = zbx::testing::PythonInterpreter() + " " + zbx::test::TestFilePath("reference/curve_interop.py") +
                              " check " + ours + " > " + ours + ".log 2>&1";
  int status = std::system(command.c_str());
  std::ifstream log(ours + ".log");
  std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_EQ(status, 0) << text;
  // The temporary file and its log are removed whatever the outcome.
  std::remove(ours.c_str());
  std::remove((ours + ".log").c_str());
}

}  // namespace
}  // namespace zbx::secure
