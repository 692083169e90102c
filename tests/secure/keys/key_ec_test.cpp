// Elliptic-curve keys: generation on every named curve, ECDSA keys (P-256, P-384, P-521, secp256k1)
// checked both ways against `cryptography`, Ed25519 signatures equal to cryptography's, X25519
// public values, copying, equality and refusals.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include "keys_test_support.h"
#include "secure/base/curve_catalogue.h"
#include "secure/base/ec_cryptography_x25519.h"
#include "secure/base/package_random.h"
#include "secure/keys/key.h"

namespace zbx::secure {
namespace {

using keys_test::CodeOf;
using keys_test::Hex;
using Bytes = std::vector<uint8_t>;

const std::string kEcScript = ZBX_TEST_DIR "/reference/ecdsa_reference.py";

// Runs the script with the given arguments each time it is called, and parses one JSON record per
// output line. A nonzero exit status throws.
std::vector<nlohmann::json> EcReference(const std::string& arguments) {
  int status = 0;
  const std::string out = keys_test::RunCommand(zbx::testing::PythonInterpreter() + " " + kEcScript + " " + arguments, &status);
  if (status != 0) throw std::runtime_error("ecdsa_reference.py failed");
  std::vector<nlohmann::json> records;
  for (size_t pos = 0; pos < out.size();) {
    const size_t end = out.find('\n', pos);
    records.push_back(nlohmann::json::parse(out.substr(pos, end - pos)));
    pos = end + 1;
  }
  return records;
}

// Lowercase hex, two characters per byte, in the form the script's "check" mode reads.
std::string EcHexText(const Bytes& bytes) {
  std::string out;
  for (uint8_t b : bytes) out += "0123456789abcdef"[b >> 4], out += "0123456789abcdef"[b & 15];
  return out;
}

// Maps the script's curve names to curve identifiers. An unknown name throws with the name in the
// message.
TScECName EcCurveNamed(const std::string& text) {
  static const std::pair<const char*, TScECName> kNames[] = {
      {"secp256r1", secp256r1}, {"secp384r1", secp384r1}, {"secp521r1", secp521r1}, {"secp256k1", secp256k1}};
  for (const auto& [name, value] : kNames)
    if (text == name) return value;
  throw std::runtime_error("no curve " + text);
}

// Decodes the encoded public point q with the named curve. When d is null, the key has no private
// scalar and so is public only.
std::unique_ptr<TScKey> WeierstrassKey(TScECName name, const Bytes& q, const std::string* d) {
  TScKeyECData data;
  data.ECName = name;
  data.ECCryptography = CreateNamedECCryptography(name);
  data.PublicPoint = data.ECCryptography->DecodePoint(q, 0, static_cast<int32_t>(q.size()));
  if (d) data.PrivateKey = TBigInteger::CreateFromString(*d, 16);
  auto key = std::make_unique<TScKey>(nullptr);
  key->SetECData(std::move(data));
  return key;
}

// The curve is switched to Ed25519 mode before DecodePoint reads the 32 public bytes. The seed,
// when given, becomes the private key as a 32-byte field.
std::unique_ptr<TScKey> Ed25519Key(const Bytes& publicKey, const Bytes* seed) {
  TScKeyECData data;
  data.ECName = x25519;
  auto curve = CreateNamedECCryptography(x25519);
  dynamic_cast<TScECCryptographyX25519&>(*curve).Mode = TScECCryptographyX25519::kModeEd25519;
  data.PublicPoint = curve->DecodePoint(publicKey, 0, 32);
  data.ECCryptography = std::move(curve);
  if (seed) data.PrivateKey = std::make_unique<T32BytesField>(*seed);
  auto key = std::make_unique<TScKey>(nullptr);
  key->SetECData(std::move(data));
  return key;
}

TEST(ECKey, GenerateOnEveryCurve) {
  // Covers every curve identifier from 0 up to kScECNameCount.
  for (int32_t n = 0; n < kScECNameCount; ++n) {
    const auto name = static_cast<TScECName>(n);
    SCOPED_TRACE(n);
    TScKey a(nullptr), b(nullptr);
    a.GenerateEC(name, &PackageRandom());
    b.GenerateEC(name, &PackageRandom());
    EXPECT_TRUE(a.GetReady());
    EXPECT_TRUE(a.GetIsPrivate());
    EXPECT_EQ(a.GetAlgorithm(), pkEC);
    EXPECT_EQ(a.ECData().ECName, name);
    EXPECT_GT(a.GetBitCount(), 0);
    EXPECT_EQ(a.GetKeySize(), a.ECData().ECCryptography->Size);
    EXPECT_FALSE(a.IsEqual(&b));
    const auto& curve = *a.ECData().ECCryptography;
    // a's scalar times b's point must equal b's scalar times a's point, so the two keys agree on
    // the same shared point.
    const Bytes shared1 = curve.EncodePoint(*curve.MultiplyPoint(*b.ECData().PublicPoint, *a.ECData().PrivateKey));
    const Bytes shared2 = curve.EncodePoint(*curve.MultiplyPoint(*a.ECData().PublicPoint, *b.ECData().PrivateKey));
    EXPECT_EQ(shared1, shared2);
    // x25519 stays in agreement mode and does not sign, so it skips the signature checks.
    if (name == x25519) {
      EXPECT_EQ(dynamic_cast<const TScECCryptographyX25519&>(curve).Mode, TScECCryptographyX25519::kModeX25519);
      continue;
    }
    Bytes sig;
    a.Sign(sig, Bytes{1, 2, 3}, shSHA256, pmRaw);
    EXPECT_TRUE(a.Verify(Bytes{1, 2, 3}, sig, shSHA256, pmRaw));
    // A signature by a must not verify under b's public point.
    EXPECT_FALSE(b.Verify(Bytes{1, 2, 3}, sig, shSHA256, pmRaw));
  }
}

// Hands out the given bytes (repeated when more are asked for).
class FixedRandom : public IScRandom {
public:
  explicit FixedRandom(Bytes bytes) : bytes_(std::move(bytes)) {}
  void SeedBytes(const TBytes&) override {}
  // Writes count bytes starting at data[offset].
  void GetBytesRange(TBytes& data, int32_t offset, int32_t count) override { GetBytes(data.data() + offset, count); }
  void GetBytes(uint8_t* buffer, int32_t count) override {
    // next_ wraps around bytes_: given 32 bytes and asked for 40, it returns bytes 0 to 31, then 0
    // to 7.
    for (int32_t i = 0; i < count; ++i) buffer[i] = bytes_[next_++ % bytes_.size()];
  }

private:
  Bytes bytes_;
  size_t next_ = 0;
};

// Throws seInternalError on every byte request, so any generation that draws randomness fails.
class FailingRandom : public IScRandom {
public:
  void SeedBytes(const TBytes&) override {}
  void GetBytesRange(TBytes&, int32_t, int32_t) override { throw EScError(seInternalError); }
  void GetBytes(uint8_t*, int32_t) override { throw EScError(seInternalError); }
};

// The key starts ready, and a failed GenerateEC must leave it cleared. The check runs on both the
// Weierstrass curve and the x25519 path.
TEST(ECKey, FailedGenerationLeavesKeyCleared) {
  TScKey key(nullptr);
  key.GenerateEC(secp256r1, &PackageRandom());
  FailingRandom failing;
  for (TScECName name : {secp256r1, x25519}) {
    EXPECT_EQ(CodeOf([&] { key.GenerateEC(name, &failing); }), seInternalError);
    EXPECT_FALSE(key.GetReady());
    EXPECT_EQ(key.ECData().ECCryptography, nullptr);
    EXPECT_EQ(key.GetKeySize(), 0);
  }
}

// Each reference signature over a SHA-256 digest must verify with the public-only key. Our own
// signatures go to a file for the script to verify.
TEST(ECKey, EcdsaCrossCheckWithCryptography) {
  const std::string path = ::testing::TempDir() + "eckey_ours_" + std::to_string(::getpid()) + ".txt";
  std::ofstream ours(path);
  size_t count = 0;
  for (const auto& r : EcReference("sign 3")) {
    const std::string d = r["d"].get<std::string>();
    const Bytes q = Hex(r["Q"].get<std::string>()), digest = Hex(r["digest"].get<std::string>());
    auto key = WeierstrassKey(EcCurveNamed(r["curve"]), q, &d);
    auto publicKey = WeierstrassKey(EcCurveNamed(r["curve"]), q, nullptr);
    // Equality holds between the private key and its public-only twin.
    EXPECT_TRUE(key->IsEqual(publicKey.get()));
    EXPECT_FALSE(publicKey->GetIsPrivate());
    EXPECT_TRUE(publicKey->VerifyHash(digest, Hex(r["sig"].get<std::string>()), shSHA256, pmRaw)) << r.dump();
    Bytes mine;
    key->SignHash(mine, digest, shSHA256, pmRaw);
    ours << r["curve"].get<std::string>() << ' ' << r["Q"].get<std::string>() << ' ' << r["digest"].get<std::string>()
         << ' ' << EcHexText(mine) << '\n';
    ++count;
  }
  ours.close();
  // "sign 3" is expected to produce 12 records.
  EXPECT_EQ(count, 12u);
  int status = 0;
  const std::string log =
      keys_test::RunCommand(zbx::testing::PythonInterpreter() + " " + kEcScript + " check " + path + " 2>&1", &status);
  EXPECT_EQ(status, 0) << log;
  std::remove(path.c_str());
}

TEST(ECKey, Ed25519AndX25519AgainstCryptography) {
  // Ed25519 signing is deterministic, so our signature must equal cryptography's byte for byte.
  for (const auto& r : EcReference("edwards 8")) {
    const Bytes seed = Hex(r["seed"].get<std::string>()), publicKey = Hex(r["public"].get<std::string>());
    const Bytes msg = Hex(r["msg"].get<std::string>()), theirs = Hex(r["sig"].get<std::string>());
    auto key = Ed25519Key(publicKey, &seed);
    Bytes mine;
    key->Sign(mine, msg, shNone, pmRaw);
    EXPECT_EQ(mine, theirs) << r.dump();
    EXPECT_TRUE(Ed25519Key(publicKey, nullptr)->Verify(msg, theirs, shNone, pmRaw));
    Bytes changed = theirs;
    // Flipping bit 2 of byte 10 must make verification fail.
    changed[10] ^= 4;
    EXPECT_FALSE(key->Verify(msg, changed, shNone, pmRaw));

    // X25519: a key generated from cryptography's private bytes has its public value.
    FixedRandom scalar(Hex(r["scalar"].get<std::string>()));
    TScKey agreement(nullptr);
    agreement.GenerateEC(x25519, &scalar);
    const auto& curve = *agreement.ECData().ECCryptography;
    EXPECT_EQ(EcHexText(curve.EncodePoint(*agreement.ECData().PublicPoint)), r["x25519"].get<std::string>());
  }
}

TEST(ECKey, CopyEqualityAndRefusals) {
  TScKey a(nullptr), b(nullptr), c(nullptr);
  a.GenerateEC(secp384r1, &PackageRandom());
  b.Assign(a);
  EXPECT_TRUE(b.IsEqual(&a));
  EXPECT_TRUE(b.GetIsPrivate());
  // Assign gives the copy its own curve object and private key, not shared pointers.
  EXPECT_NE(b.ECData().ECCryptography.get(), a.ECData().ECCryptography.get());
  EXPECT_NE(b.ECData().PrivateKey.get(), a.ECData().PrivateKey.get());
  // Regenerating the copy leaves the source able to sign and verify.
  b.GenerateEC(secp384r1, &PackageRandom());  // changing the copy leaves the source
  EXPECT_FALSE(b.IsEqual(&a));
  Bytes sig;
  a.Sign(sig, Bytes{7}, shSHA384, pmRaw);
  EXPECT_TRUE(a.Verify(Bytes{7}, sig, shSHA384, pmRaw));

  c.GenerateEC(x25519, &PackageRandom());
  TScKey d(nullptr);
  d.Assign(c);
  EXPECT_TRUE(d.IsEqual(&c));
  // Keys on different curves never compare equal.
  EXPECT_FALSE(d.IsEqual(&a));

  Bytes out;
  // EC keys refuse to encrypt and decrypt.
  EXPECT_EQ(CodeOf([&] { a.Encrypt(out, Bytes(3, 1), pmPKCS1); }), seECCannotEncrypt);
  EXPECT_EQ(CodeOf([&] { a.Decrypt(out, Bytes(48, 1), pmPKCS1); }), seECCannotEncrypt);
  // A key rebuilt from a's encoded public point equals a but has no private scalar, so signing is
  // refused.
  const auto publicHalf = WeierstrassKey(secp384r1, a.ECData().ECCryptography->EncodePoint(*a.ECData().PublicPoint), nullptr);
  EXPECT_TRUE(publicHalf->IsEqual(&a));
  EXPECT_EQ(CodeOf([&] { publicHalf->SignHash(out, Bytes(48, 1), shSHA384, pmRaw); }), seCannotSignData);
}

}  // namespace
}  // namespace zbx::secure
