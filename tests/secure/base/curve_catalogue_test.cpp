// The named-curve catalogue against OpenSSL's explicit parameters, PyPI ecdsa's constants, the
// curve equations and RFC 5656's names; the curve lookups; the point and private-key classes and
// the abstract curve class through a small curve class of the tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <new>

#include "crypto_test_support.h"
#include "foundation/errors.h"
#include "secure/base/big_integer.h"
#include "secure/base/cipher_suites.h"
#include "secure/base/curve_catalogue.h"
#include "secure/base/ec_cryptography.h"

namespace zbx::secure {
namespace {

using test_crypto::ExceptionMessageOf;
using test_crypto::ScErrorOf;
using Bytes = std::vector<uint8_t>;

// Holds the names in the order of the TScECName values, with index 0 being x25519. RowNamed and
// the row tests index ECParametersTable by position in this array, so a new row needs its name
// here at the same place.
const char* const kCurveNames[kScECNameCount] = {
    "x25519",    "secp160r1", "secp160r2", "secp160k1", "secp192r1", "secp192k1", "secp224r1",
    "secp224k1", "secp256r1", "secp256k1", "secp384r1", "secp521r1", "sect163r1", "sect163r2",
    "sect163k1", "sect193r1", "sect193r2", "sect233r1", "sect233k1", "sect239k1", "sect283r1",
    "sect283k1", "sect409r1", "sect409k1", "sect571r1", "sect571k1"};

// Searches the names in order and returns the table row at the same index. An unknown name from a
// reference file throws rather than falling back to some other row.
const TScECParameters& RowNamed(const std::string& name) {
  for (int32_t i = 0; i < kScECNameCount; ++i)
    if (name == kCurveNames[i]) return ECParametersTable[i];
  throw std::runtime_error("no curve " + name);
}

TBigIntegerPtr CatalogueHex(std::string_view text) { return TBigInteger::CreateFromString(text, 16); }

// Equal numbers (the texts may differ in leading zeros).
void ExpectSameNumber(std::string_view ours, const std::string& theirs, const char* field) {
  // Comparing as numbers rather than as text lets a reference that writes "00FF" match a row's
  // "FF". The rows' own text form is checked separately in SecRowsEqualOpenSslExplicitParameters.
  EXPECT_TRUE(CatalogueHex(ours)->IsEqual(CatalogueHex(theirs).get())) << field << ": " << ours << " vs " << theirs;
}

// (a * b) mod p by plain multiplication and division.
TBigIntegerPtr MulMod(const TBigInteger& a, const TBigInteger& b, const TBigInteger& p) {
  // The curve-equation checks use only Multiply and Mod, so they do not depend on any modular
  // routine of the curve code under test.
  return a.Multiply(b)->Mod(p);
}

// Only Fp rows are checked with integer arithmetic. X25519 and F2m rows both count as not prime
// here, but the Size check below only sees the 25 sec rows, so there "not prime" means F2m.
bool IsPrimeRow(const TScECParameters& row) { return row.CryptographyClass == TScECClassId::Fp; }

TEST(CurveCatalogue, RowsAreInNameOrderWithTheirClass) {
  for (int32_t i = 0; i < kScECNameCount; ++i) {
    const TScECParameters& row = ECParametersTable[i];
    // Each row's ECName must equal its own index, which is what lets ECParametersTable[name] serve
    // as a direct lookup.
    EXPECT_EQ(row.ECName, i);
    std::string name = kCurveNames[i];
    // Index 0 is X25519. Every other class follows from the name's prefix: "secp" rows are prime
    // field and the rest are binary field.
    TScECClassId expected = i == 0 ? TScECClassId::X25519
                            : name.starts_with("secp") ? TScECClassId::Fp
                                                       : TScECClassId::F2m;
    EXPECT_EQ(row.CryptographyClass, expected) << name;
    // Checks the address because ECParametersOf must return a reference into the table itself, not
    // a row copied elsewhere.
    EXPECT_EQ(&ECParametersOf(static_cast<TScECName>(i)), &row);
  }
  // 26 is one past the last of the 26 names above. The lookup must raise
  // seInvalidEllipticCurveName rather than read past the table.
  EXPECT_EQ(ScErrorOf([] { ECParametersOf(static_cast<TScECName>(26)); }), seInvalidEllipticCurveName);
}

// p (or the polynomial), a, b, G and n equal OpenSSL's explicit parameters, the identifier
// equals the one in OpenSSL's DER, and Size follows from p or m.
TEST(CurveCatalogue, SecRowsEqualOpenSslExplicitParameters) {
  auto records = test_crypto::ReadReference("ec_openssl.txt");
  // 25 records means one per row except x25519.
  ASSERT_EQ(records.size(), 25u);
  for (const auto& r : records) {
    SCOPED_TRACE(r.Get("Name"));
    const TScECParameters& row = RowNamed(r.Get("Name"));
    ExpectSameNumber(row.P, r.Get("P"), "P");
    ExpectSameNumber(row.A, r.Get("A"), "A");
    ExpectSameNumber(row.B, r.Get("B"), "B");
    ExpectSameNumber(row.Gx, r.Get("Gx"), "Gx");
    ExpectSameNumber(row.Gy, r.Get("Gy"), "Gy");
    ExpectSameNumber(row.N, r.Get("N"), "N");
    EXPECT_EQ(row.OID, r.Get("OID"));
    int32_t bits = CatalogueHex(row.P)->BitCount();
    // Worked examples: secp521r1's p has 521 bits, so Size is (521 + 7) / 8 = 66. sect163k1's
    // polynomial has degree 163 and so 164 bits, which gives 163 field bits and a Size of 21.
    int32_t fieldBits = IsPrimeRow(row) ? bits : bits - 1;  // a polynomial of degree m has m + 1 bits
    EXPECT_EQ(row.Size, (fieldBits + 7) / 8);
    // Upper-case hexadecimal without leading zeros.
    for (std::string_view text : {row.P, row.A, row.B, row.Gx, row.Gy, row.N}) {
      EXPECT_EQ(text.find_first_not_of("0123456789ABCDEF"), std::string_view::npos) << text;
      EXPECT_TRUE(text == "0" || text.front() != '0') << text;
    }
  }
}

TEST(CurveCatalogue, RowsEqualEcdsaConstants) {
  auto records = test_crypto::ReadReference("ec_ecdsa.txt");
  // The ecdsa reference holds only eight of the catalogue's curves.
  ASSERT_EQ(records.size(), 8u);
  for (const auto& r : records) {
    SCOPED_TRACE(r.Get("Name"));
    const TScECParameters& row = RowNamed(r.Get("Name"));
    const std::pair<const char*, std::string_view> fields[] = {
        {"P", row.P}, {"Gx", row.Gx}, {"Gy", row.Gy}, {"N", row.N}};
    // P, G and N are compared for every record, x25519 included.
    for (auto [field, ours] : fields) ExpectSameNumber(ours, r.Get(field), field);
    if (row.ECName == x25519) continue;  // ecdsa names Ed25519's identifier; the row holds X25519's
    // For the x25519 record, A and B are skipped along with the identifier. X25519Row checks that
    // row's own A = 486662 and B = 0.
    ExpectSameNumber(row.A, r.Get("A"), "A");
    ExpectSameNumber(row.B, r.Get("B"), "B");
    EXPECT_EQ(row.OID, r.Get("OID"));
  }
}

TEST(CurveCatalogue, X25519Row) {
  const TScECParameters& row = ECParametersTable[x25519];
  // p = 2^255 - 19, built as 1 shifted left 255 bits, plus -19.
  auto p = TBigInteger::CreateFromInt64(1)->ShiftLeft(255)->AddInt64(-19);
  EXPECT_TRUE(CatalogueHex(row.P)->IsEqual(p.get()));
  EXPECT_TRUE(CatalogueHex(row.A)->IsEqual(TBigInteger::CreateFromInt64(486662).get()));
  EXPECT_EQ(row.B, "0");
  EXPECT_EQ(row.Size, 32);
  EXPECT_EQ(row.OID, "1.3.101.110");
  EXPECT_EQ(row.SSHName, "ssh-ed25519");
  // RFC 8032: the base point lies on -x^2 + y^2 = 1 + d x^2 y^2, d = -121665 / 121666, and the
  // order is 2^252 + 27742317777372353535851937790883648493.
  auto x = CatalogueHex(row.Gx), y = CatalogueHex(row.Gy);
  // p - 121665 stands for -121665 mod p and keeps the product non-negative before MulMod.
  auto minus121665 = TBigInteger::CreateFromInt64(-121665)->Add(*p);
  // d = (p - 121665) * 121666^-1 mod p, that is, -121665 / 121666 in the field.
  auto d = MulMod(*minus121665, *TBigInteger::CreateFromInt64(121666)->ModInverse(*p), *p);
  auto x2 = MulMod(*x, *x, *p), y2 = MulMod(*y, *y, *p);
  // y^2 - x^2 may be negative, so p is added before Mod to land in [0, p).
  auto left = y2->Subtract(*x2)->Add(*p)->Mod(*p);
  auto right = MulMod(*d, *MulMod(*x2, *y2, *p), *p)->AddInt64(1)->Mod(*p);
  EXPECT_TRUE(left->IsEqual(right.get()));
  auto order = TBigInteger::CreateFromInt64(1)->ShiftLeft(252)->Add(
      *TBigInteger::CreateFromString("27742317777372353535851937790883648493", 10));
  EXPECT_TRUE(CatalogueHex(row.N)->IsEqual(order.get()));
}

// Independent of any other source: G satisfies the row's own curve equation.
TEST(CurveCatalogue, BasePointsLieOnTheirCurves) {
  // Starts at 1: x25519's Edwards base point is checked in X25519Row instead.
  for (int32_t i = 1; i < kScECNameCount; ++i) {
    const TScECParameters& row = ECParametersTable[i];
    SCOPED_TRACE(kCurveNames[i]);
    auto p = CatalogueHex(row.P), a = CatalogueHex(row.A), b = CatalogueHex(row.B), x = CatalogueHex(row.Gx), y = CatalogueHex(row.Gy);
    if (IsPrimeRow(row)) {
      // y^2 = x^3 + a x + b (mod p)
      auto left = MulMod(*y, *y, *p);
      auto right = MulMod(*MulMod(*x, *x, *p), *x, *p)->Add(*MulMod(*a, *x, *p))->Add(*b)->Mod(*p);
      EXPECT_TRUE(left->IsEqual(right.get()));
    } else {
      // y^2 + x y = x^3 + a x^2 + b over GF(2^m)
      p->PreparePolynomial();
      auto x2 = TBigInteger::GF2mSquare(*x, p.get());
      // In GF(2^m) addition is XOR, so y^2 + x y becomes Square(y) XOR Multiply(x, y).
      auto left = TBigInteger::GF2mSquare(*y, p.get())->Xor(*TBigInteger::GF2mMultiply(*x, *y, p.get()));
      auto right = TBigInteger::GF2mMultiply(*x2, *x, p.get())
                       ->Xor(*TBigInteger::GF2mMultiply(*a, *x2, p.get()))
                       ->Xor(*b);
      // Both sides are reduced before comparing, so the result does not hang on whether each
      // helper already returns reduced values.
      EXPECT_TRUE(TBigInteger::GF2mReduce(*left, p.get())->IsEqual(TBigInteger::GF2mReduce(*right, p.get()).get()));
    }
  }
}

// RFC 5656 section 10: twelve names; every other curve goes by its identifier text.
TEST(CurveCatalogue, SshNamesFollowRfc5656) {
  // Keys are the catalogue's names and values are RFC 5656's. There are twelve entries.
  const std::map<std::string, std::string> rfc5656 = {
      {"secp256r1", "nistp256"}, {"secp384r1", "nistp384"}, {"secp521r1", "nistp521"},
      {"sect163k1", "nistk163"}, {"secp192r1", "nistp192"}, {"secp224r1", "nistp224"},
      {"sect233k1", "nistk233"}, {"sect233r1", "nistb233"}, {"sect283k1", "nistk283"},
      {"sect409k1", "nistk409"}, {"sect409r1", "nistb409"}, {"sect571k1", "nistt571"}};
  for (int32_t i = 1; i < kScECNameCount; ++i) {
    const TScECParameters& row = ECParametersTable[i];
    auto named = rfc5656.find(kCurveNames[i]);
    // For a curve without an RFC name, the SSH name is the identifier text. For example, secp256k1
    // gives "1.3.132.0.10", as Lookups also checks.
    EXPECT_EQ(row.SSHName, named != rfc5656.end() ? named->second : std::string(row.OID)) << kCurveNames[i];
  }
}

TEST(CurveCatalogue, Lookups) {
  struct Case {
    const char* text;
    TScECName name;
  };
  // Case does not matter ("NISTP256", "SSH-ED25519", "NistT571" all resolve), and an identifier
  // text resolves through SSHNameToECName as well.
  for (Case c : {Case{"NISTP256", secp256r1}, Case{"nistp256", secp256r1}, Case{"1.3.132.0.10", secp256k1},
                 Case{"ssh-ed25519", x25519}, Case{"SSH-ED25519", x25519}, Case{"NistT571", sect571k1}})
    EXPECT_EQ(TCipherSuites::SSHNameToECName(c.text), c.name) << c.text;
  // There is no trimming, no stripping of an "ecdsa-sha2-" prefix and no near match. Each of these
  // raises seUnknownEllipticCurveId.
  for (const char* bad : {"", "nistp256 ", "ecdsa-sha2-nistp256", "1.3.101.112", "nistp255"})
    EXPECT_EQ(ScErrorOf([&] { TCipherSuites::SSHNameToECName(bad); }), seUnknownEllipticCurveId) << bad;
  EXPECT_EQ(TCipherSuites::ECNameToSSHName(secp256k1), "1.3.132.0.10");
  EXPECT_EQ(TCipherSuites::ECNameToSSHName(sect571k1), "nistt571");

  // Every name must round-trip both through its identifier and through its SSH name.
  for (int32_t i = 0; i < kScECNameCount; ++i) {
    auto name = static_cast<TScECName>(i);
    std::string oid = TCipherSuites::ECNameToOid(name);
    EXPECT_EQ(oid, ECParametersTable[i].OID);
    EXPECT_EQ(TCipherSuites::OidToECName(oid), name) << oid;
    EXPECT_EQ(TCipherSuites::SSHNameToECName(TCipherSuites::ECNameToSSHName(name)), name);
  }
  // Ed25519's identifier is in no row: the key layer maps it itself.
  for (const char* bad : {"1.3.101.112", "", "1.3.132.0.1 ", "1.3.132.0"})
    EXPECT_EQ(ScErrorOf([&] { TCipherSuites::OidToECName(bad); }), seUnknownEllipticCurveId) << bad;
  EXPECT_EQ(ScErrorOf([] { TCipherSuites::ECNameToOid(static_cast<TScECName>(26)); }), seInvalidEllipticCurveName);
}

// Builds a point from the given coordinates as they are, with no reduction. Z = 1 makes it affine.
TScECPointBI Point(int64_t x, int64_t y, int64_t z) {
  return TScECPointBI(TBigInteger::CreateFromInt64(x), TBigInteger::CreateFromInt64(y),
                      TBigInteger::CreateFromInt64(z));
}

TEST(ECPoints, EqualityComparesRepresentations) {
  // (2, 3) affine and in Jacobian form with Z = 2 over p = 7: (2*4, 3*8, 2) = (1, 3, 2) mod 7.
  TScECPointBI affine = Point(2, 3, 1), projective = Point(1, 3, 2);
  // IsEqual compares stored coordinates, not the points they represent, so two forms of one point
  // are unequal.
  EXPECT_FALSE(affine.IsEqual(&projective));
  EXPECT_TRUE(affine.IsEqual(&affine));
  TScECPointBI copy = Point(2, 3, 1);
  EXPECT_TRUE(affine.IsEqual(&copy));

  // Only the receiver's coordinates count; one it has against a nil one is unequal.
  TScECPointBI noZ(TBigInteger::CreateFromInt64(2), TBigInteger::CreateFromInt64(3), nullptr);
  // noZ has no Z to compare, so its X and Y alone decide, and it equals affine.
  EXPECT_TRUE(noZ.IsEqual(&affine));
  EXPECT_FALSE(affine.IsEqual(&noZ));
  TScECPointX25519 other;
  // A point of another class, and null, compare unequal rather than raising.
  EXPECT_FALSE(affine.IsEqual(&other));
  EXPECT_FALSE(affine.IsEqual(nullptr));

  TScECPointBI target = Point(9, 9, 9);
  // Assign copies a null Z as null, not as 1.
  target.Assign(noZ);
  EXPECT_EQ(target.Z, nullptr);
  EXPECT_TRUE(target.IsEqual(&noZ) && noZ.IsEqual(&target));
  // Self-assignment leaves the coordinates intact.
  target.Assign(target);
  EXPECT_TRUE(target.IsEqual(&noZ));
}

TEST(ECPoints, AssignFromAnotherClassFails) {
  TScECPointBI bi = Point(1, 2, 1);
  TScECPointX25519 x(Bytes(32, 7));
  T32BytesField key(Bytes(32, 8));
  TBigInteger number;
  struct Case {
    std::function<void()> body;
    const char* message;
  };
  // Each mismatched pair raises EConvertError with the message "Cannot assign a <source class> to
  // a <target class>."
  const Case cases[] = {
      {[&] { bi.Assign(x); }, "Cannot assign a TScECPointX25519 to a TScECPointBI."},
      {[&] { x.Assign(bi); }, "Cannot assign a TScECPointBI to a TScECPointX25519."},
      {[&] { key.Assign(number); }, "Cannot assign a TBigInteger to a T32BytesField."},
      {[&] { key.Assign(x); }, "Cannot assign a TScECPointX25519 to a T32BytesField."},
  };
  for (const Case& c : cases) {
    EXPECT_THROW(c.body(), EConvertError);
    // Runs each body a second time to read the message. The checks below show that neither failed
    // attempt changed the target.
    EXPECT_EQ(ExceptionMessageOf(c.body), c.message);
  }
  // Unchanged by the failures.
  EXPECT_TRUE(x.IsEqual(std::make_unique<TScECPointX25519>(Bytes(32, 7)).get()));
  EXPECT_TRUE(key.IsEqual(std::make_unique<T32BytesField>(Bytes(32, 8)).get()));
}

TEST(ECPoints, X25519PointAnd32BytesField) {
  Bytes forty(40);
  for (size_t i = 0; i < forty.size(); ++i) forty[i] = static_cast<uint8_t>(i + 1);
  // Input shorter than 32 bytes leaves the field all zero rather than padding it. Longer input
  // keeps its first 32 bytes, and the default is 32 zeros.
  EXPECT_EQ(T32BytesField(Bytes(31, 5)).GetBytes(), Bytes(32, 0));
  EXPECT_EQ(T32BytesField(forty).GetBytes(), Bytes(forty.begin(), forty.begin() + 32));
  EXPECT_EQ(T32BytesField().GetBytes(), Bytes(32, 0));

  T32BytesField a(forty), b;
  EXPECT_FALSE(a.IsEqual(&b));
  b.Assign(a);
  EXPECT_TRUE(a.IsEqual(&b));
  EXPECT_FALSE(a.IsEqual(nullptr));

  TScECPointX25519 p(forty), q;
  EXPECT_FALSE(p.IsEqual(&q));
  q.Assign(p);
  EXPECT_TRUE(q.IsEqual(&p));
  // Value is read as a 32-byte array: the first 32 of the forty bytes are stored.
  EXPECT_EQ(Bytes(q.Value, q.Value + 32), Bytes(forty.begin(), forty.begin() + 32));
  EXPECT_FALSE(p.IsEqual(std::make_unique<TScECPointBI>().get()));
}

TEST(ECPoints, PrivateKeyFieldIsWipedWhenFreed) {
  // Uses stack storage with placement new, so the bytes can still be read after the destructor
  // runs without touching freed heap memory.
  alignas(T32BytesField) unsigned char storage[sizeof(T32BytesField)];
  auto* field = new (storage) T32BytesField(Bytes(32, 0xA5));
  Bytes image(storage, storage + sizeof storage);
  Bytes key(32, 0xA5);
  // The key's offset inside the object is found by searching for the distinctive 0xA5 pattern, so
  // the test does not depend on the class layout.
  auto at = std::search(image.begin(), image.end(), key.begin(), key.end());
  ASSERT_NE(at, image.end());
  size_t offset = static_cast<size_t>(at - image.begin());
  field->~T32BytesField();
  // After destruction, the 32 bytes where the key sat must all be zero.
  EXPECT_EQ(Bytes(storage + offset, storage + offset + 32), Bytes(32, 0));
}

// A curve class of the tests: the abstract operations answer fixed things; the rows it was made
// from are recorded.
class TTestCurve : public TScCustomECCryptography {
public:
  static constexpr const char* kClassName = "TTestCurve";
  const char* ClassName() const override { return kClassName; }
  void InitFromParameters(const TScECParameters& parameters) override {
    // The base InitFromParameters fills Size and NamedCurve. For secp384r1, CreateAssignAndCompare
    // sees 48 and true.
    TScCustomECCryptography::InitFromParameters(parameters);
    // Stores the row's address. Table rows are static, so the pointer stays valid.
    Row = &parameters;
  }
  int32_t GetBitLength() const override { return Size * 8; }
  // The class values are factories: GetPointClass()() makes a new TScECPointX25519.
  TScECPointClass GetPointClass() const override { return &ECPointClassOf<TScECPointX25519>; }
  TScPrivateKeyClass GetPrivateKeyClass() const override { return &PrivateKeyClassOf<T32BytesField>; }
  std::unique_ptr<TScCustomECPoint> MultiplyPoint(const TScCustomECPoint&, const TPersistent&) const override {
    // Ignores both inputs and returns a fresh default point.
    return GetPointClass()();
  }
  std::unique_ptr<TScCustomECPoint> DecodePoint(std::span<const uint8_t> buffer, int32_t offset,
                                                int32_t count) const override {
    // offset and count must lie within buffer for subspan.
    return std::make_unique<TScECPointX25519>(buffer.subspan(offset, count));
  }
  TBytes EncodePoint(const TScCustomECPoint& point) const override {
    // A point of another class makes the reference cast throw std::bad_cast.
    auto& p = dynamic_cast<const TScECPointX25519&>(point);
    return TBytes(p.Value, p.Value + 32);
  }
  // Fills a fixed pair: a private key of 32 ones and a public point of 32 twos. The class test
  // checks the second of these through EncodePoint.
  void GenerateKeyPair(TScKeyECData& keyData, IScRandom*) const override {
    keyData.PrivateKey = std::make_unique<T32BytesField>(Bytes(32, 1));
    keyData.PublicPoint = std::make_unique<TScECPointX25519>(Bytes(32, 2));
  }
  TBytes Sign(const TBytes& data, const TPersistent&, const TScCustomECPoint&) const override { return data; }
  bool Verify(const TBytes& data, const TBytes& signature, const TScCustomECPoint&) const override {
    return data == signature;
  }

  const TScECParameters* Row = nullptr;
};

// Behaves exactly like TTestCurve except for its class name, so the IsEqual and Assign checks
// below turn on the class alone.
class TOtherCurve : public TTestCurve {
public:
  static constexpr const char* kClassName = "TOtherCurve";
  const char* ClassName() const override { return kClassName; }
};

TEST(ECCryptography, CreateAssignAndCompare) {
  const TScECCryptographyClass& cls = TScECCryptographyClassOf<TTestCurve>::Instance();
  EXPECT_STREQ(cls.ClassName(), "TTestCurve");
  // Create does not initialise from a row: NamedCurve is false and Size is 0.
  auto empty = cls.Create();
  EXPECT_FALSE(empty->NamedCurve);
  EXPECT_EQ(empty->Size, 0);
  // Goes through the overridden InitFromParameters, so Row is recorded.
  auto named = cls.CreateFromParameters(ECParametersTable[secp384r1]);
  EXPECT_TRUE(named->NamedCurve);
  EXPECT_EQ(named->Size, 48);
  EXPECT_EQ(dynamic_cast<TTestCurve&>(*named).Row, &ECParametersTable[secp384r1]);

  EXPECT_FALSE(empty->IsEqual(named.get()));
  // Assign copies NamedCurve and Size, after which the two objects compare equal.
  empty->Assign(named.get());
  EXPECT_TRUE(empty->NamedCurve);
  EXPECT_EQ(empty->Size, 48);
  EXPECT_TRUE(empty->IsEqual(named.get()));
  // Assigning from null changes nothing, and IsEqual(nullptr) is false.
  empty->Assign(nullptr);  // nothing
  EXPECT_EQ(empty->Size, 48);
  EXPECT_FALSE(empty->IsEqual(nullptr));

  TOtherCurve other;
  other.Size = 48;
  // Equal Size is not enough: a curve of another class is unequal.
  EXPECT_FALSE(named->IsEqual(&other));
  EXPECT_THROW(named->Assign(&other), EConvertError);
  EXPECT_EQ(ExceptionMessageOf([&] { named->Assign(&other); }), "Cannot assign a TOtherCurve to a TTestCurve.");
  EXPECT_EQ(ExceptionMessageOf([&] { other.Assign(named.get()); }), "Cannot assign a TTestCurve to a TOtherCurve.");

  TScKeyECData key;
  key.ECName = secp384r1;
  // After the move, named is empty. Only key.ECCryptography is used from here on.
  key.ECCryptography = std::move(named);
  key.ECCryptography->GenerateKeyPair(key, nullptr);
  EXPECT_EQ(key.ECCryptography->EncodePoint(*key.PublicPoint), Bytes(32, 2));
  EXPECT_STREQ(key.ECCryptography->GetPrivateKeyClass()()->ClassName(), "T32BytesField");
  EXPECT_STREQ(key.ECCryptography->GetPointClass()()->ClassName(), "TScECPointX25519");
}

// IntegerToFieldBytes writes big-endian bytes, left-padded with zeros to Size (4 here). The cases
// show that a longer value keeps all its bytes (0x123456789A gives 5) and that a top bit gets no
// extra sign byte.
TEST(ECCryptography, IntegerToFieldBytes) {
  TTestCurve curve;
  curve.Size = 4;
  struct Case {
    const char* hex;
    Bytes bytes;
  };
  const Case cases[] = {
      {"0", {0, 0, 0, 0}},
      {"1", {0, 0, 0, 1}},
      {"ABCDEF", {0, 0xAB, 0xCD, 0xEF}},
      {"12345678", {0x12, 0x34, 0x56, 0x78}},
      {"123456789A", {0x12, 0x34, 0x56, 0x78, 0x9A}},
      {"80000000", {0x80, 0, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(curve.IntegerToFieldBytes(*CatalogueHex(c.hex)), c.bytes) << c.hex;
}

// Creating a named curve needs its class installed; the concrete curve modules install theirs
// at start-up.
TEST(ECCryptography, NamedCurvesComeFromTheInstalledClass) {
  // Registering returns the class installed before, and installing nullptr leaves Fp without a
  // class.
  const TScECCryptographyClass* saved = RegisterECCryptographyClass(TScECClassId::Fp, nullptr);
  EXPECT_EQ(ScErrorOf([] { CreateNamedECCryptography(secp256r1); }), seECCryptographyNotInitialized);
  RegisterECCryptographyClass(TScECClassId::Fp, &TScECCryptographyClassOf<TTestCurve>::Instance());
  auto curve = CreateNamedECCryptography(secp256r1);
  EXPECT_STREQ(curve->ClassName(), "TTestCurve");
  EXPECT_TRUE(curve->NamedCurve);
  // Size comes from the secp256r1 row: 32 bytes.
  EXPECT_EQ(curve->Size, 32);
  EXPECT_EQ(dynamic_cast<TTestCurve&>(*curve).Row, &ECParametersTable[secp256r1]);
  // Another class id stays as it was.
  if (ECCryptographyClassOf(TScECClassId::F2m) == nullptr) {
    // This runs only when no F2m class was installed by start-up code.
    EXPECT_EQ(ScErrorOf([] { CreateNamedECCryptography(sect163k1); }), seECCryptographyNotInitialized);
  }
  // Restores the saved class. The value returned is the TTestCurve class, which confirms that
  // registration hands back the class it replaced.
  EXPECT_EQ(RegisterECCryptographyClass(TScECClassId::Fp, saved), &TScECCryptographyClassOf<TTestCurve>::Instance());
  EXPECT_EQ(ScErrorOf([] { CreateNamedECCryptography(static_cast<TScECName>(26)); }), seInvalidEllipticCurveName);
}

}  // namespace
}  // namespace zbx::secure
