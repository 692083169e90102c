// The DER key readers, the byte-array import and the certificate key entry points.
#include "secure/keys/key_der_import.h"

#include <mutex>
#include <optional>
#include <span>

#include "platform/secure_wipe.h"
#include "secure/base/ec_cryptography_bi.h"
#include "secure/base/ec_cryptography_x25519.h"
#include "secure/base/sc_error.h"
#include "secure/keys/asn1_reader.h"
#include "secure/keys/key.h"
#include "secure/keys/key_derivation_processor.h"

namespace zbx::secure {
namespace {

constexpr std::string_view kRSAOid = "1.2.840.113549.1.1.1";
constexpr std::string_view kDSAOid = "1.2.840.10040.4.1";
constexpr std::string_view kECPublicKeyOid = "1.2.840.10045.2.1";
constexpr std::string_view kECRestrictedOid = "1.2.840.10045.2.2";
constexpr std::string_view kCurve25519Oid = "1.3.101.100";
constexpr std::string_view kX25519Oid = "1.3.101.110";
constexpr std::string_view kEd25519Oid = "1.3.101.112";
constexpr std::string_view kPBES2Oid = "1.2.840.113549.1.5.13";
constexpr std::string_view kRSASSAPSSOid = "1.2.840.113549.1.1.10";

[[noreturn]] void Broken() { throw EScError(seBrokenKey); }

// A key of a kind the package does not read, named.
[[noreturn]] void KindNotSupported(std::string_view kind) {
  throw EScError(seInvalidPublicKeyAlgorithm, "The key kind is not supported: " + std::string(kind));
}

// Malformed DER counts as a structure that does not match.
bool Parses(TScASN1Compiler& compiler, TScASN1Description description, std::span<const uint8_t> data,
            TScDERMode mode = TScDERMode::Lenient) {
  try {
    return compiler.Parse(description, data, mode);
  } catch (const EScError& e) {
    if (e.ErrorCode() == seWrongDataFormat) return false;
    throw;
  }
}

// The key bits of a SubjectPublicKeyInfo, and the public key an EC private key may carry, are a
// BIT STRING, whose leading octet counts the unused bits of its last octet: 0 to 7, each of them
// zero in DER. A greater count is no BIT STRING, and unused bits that are not zero are no DER: such
// a key is refused (as `cryptography` refuses it; OpenSSL masks the bits and reads another key, or
// no EC point), never read from the octets. Zero unused bits leave the octets both peers read.
void CheckSubjectPublicKeyBits(TScLexemInfo& bits) {
  const std::span<const uint8_t> content = bits.Content();
  if (content.empty() || content[0] > 7) Broken();
  const unsigned unused = content[0];
  if (unused != 0 && (content.size() == 1 || (content.back() & ((1u << unused) - 1)) != 0)) Broken();
}

TBigIntegerPtr IntegerOf(TScLexemInfo& node) { return TBigInteger::CreateFromBytes(node.GetAsIntegerBytes()); }

TBigIntegerPtr IntegerOf(TScASN1Compiler& compiler, std::string_view name) {
  return IntegerOf(*compiler.GetLexem(name));
}

bool IsZero(const TBigInteger& value) { return value.BitCount() == 0; }

// A private value: an INTEGER whose content starts with its sign bit set is negative, no private
// value (OpenSSL and `cryptography` refuse it), not the value of its magnitude.
TBigIntegerPtr PrivateIntegerOf(TScASN1Compiler& compiler, std::string_view name) {
  TScLexemInfo& node = *compiler.GetLexem(name);
  const std::span<const uint8_t> content = node.Content();
  if (!content.empty() && (content[0] & 0x80) != 0)
    throw EScError(seBrokenKey, "Key is broken: a private value is a negative INTEGER");
  return IntegerOf(node);
}

// Whether the data is one SEQUENCE and nothing after it, whose elements are, in order, one of
// each `required` tag, then at most one of each `optional` tag, and nothing else: no element of
// another tag, no bytes the elements leave over. A structure the description-driven reader
// accepts may still carry such content (it skips what it cannot read); in a decrypted key it is
// the sign of a damaged block or a wrong key that left some fields parsing.
bool IsWholeSequence(std::span<const uint8_t> data, std::initializer_list<uint8_t> required,
                     std::initializer_list<uint8_t> optional) {
  const std::optional<TScDERElement> outer = TScASN1Reader::ReadElement(data);
  if (!outer || outer->Tag != 0x30 || outer->End != data.size()) return false;
  std::span<const uint8_t> rest = data.subspan(outer->ContentStart, outer->End - outer->ContentStart);
  auto next = required.begin();
  auto nextOptional = optional.begin();
  while (!rest.empty()) {
    const std::optional<TScDERElement> element = TScASN1Reader::ReadElement(rest);
    if (!element) return false;
    if (next != required.end()) {
      if (element->Tag != *next++) return false;
    } else {
      while (nextOptional != optional.end() && *nextOptional != element->Tag) ++nextOptional;
      if (nextOptional == optional.end()) return false;
      ++nextOptional;
    }
    rest = rest.subspan(element->End);
  }
  return next == required.end();
}

// ECPrivateKey (RFC 5915): version, privateKey, [0] parameters, [1] publicKey.
bool IsWholeECPrivateKey(std::span<const uint8_t> data) { return IsWholeSequence(data, {0x02, 0x04}, {0xA0, 0xA1}); }
// PrivateKeyInfo / OneAsymmetricKey (RFC 5958): version, algorithm, privateKey, [0] IMPLICIT
// attributes, [1] IMPLICIT publicKey.
bool IsWholePrivateKeyInfo(std::span<const uint8_t> data) {
  return IsWholeSequence(data, {0x02, 0x30, 0x04}, {0xA0, 0x81});
}

// The [1] IMPLICIT publicKey BIT STRING of a whole PrivateKeyInfo, when it has one, counts 0 to 7
// unused bits, as any BIT STRING (CheckSubjectPublicKeyBits).
bool PrivateKeyInfoPublicKeyBitsValid(std::span<const uint8_t> data) {
  const std::optional<TScDERElement> outer = TScASN1Reader::ReadElement(data);
  if (!outer) return false;
  for (std::span<const uint8_t> rest = data.subspan(outer->ContentStart, outer->End - outer->ContentStart);
       !rest.empty();) {
    const std::optional<TScDERElement> element = TScASN1Reader::ReadElement(rest);
    if (!element) return false;
    if (element->Tag == 0x81)
      return element->End > element->ContentStart && rest[element->ContentStart] <= 7;
    rest = rest.subspan(element->End);
  }
  return true;
}

bool Within(const TBigIntegerPtr& value, int32_t bits) { return value && value->BitCount() <= bits; }

// The group of a DSA key: P odd, 1 < G < P, Q below P, within the size limits; for a private key
// also X in [1, Q - 1], Q dividing P - 1 and G of order Q (G^Q = 1 mod P), as `openssl pkey
// -check` requires: a Q changed in a file would otherwise import as ready and sign in the wrong
// subgroup. The limits come first, so that the arithmetic stays bounded.
void CheckDSAGroup(const TScDSAKeyData& dsa) {
  if (!Within(dsa.P, kScMaxImportKeyBits) || !dsa.P->IsOdd() || dsa.P->BitCount() < 2) Broken();
  if (!dsa.Q || !dsa.G || dsa.Q->BitCount() < 2 || !dsa.Q->LessThan(*dsa.P) || dsa.G->BitCount() < 2 ||
      !dsa.G->LessThan(*dsa.P))
    Broken();
  CheckDSAKeyLimits(dsa);
  if (!dsa.X) return;
  if (IsZero(*dsa.X) || !dsa.X->LessThan(*dsa.Q)) Broken();
  if (!IsZero(*dsa.P->AddInt64(-1)->Mod(*dsa.Q))) Broken();
  if (dsa.G->ModPowPublic(*dsa.Q, *dsa.P)->BitCount() != 1) Broken();  // G^Q mod P is 1
}

constexpr int32_t kMaxSmallModulusBits = 3072;
constexpr int32_t kMaxLargeModulusExponentBits = 64;
constexpr int32_t kMaxDSAPrimeBits = 10000;

}  // namespace

void CheckRSAKeyLimits(const TScRSAKeyData& rsa) {
  if (!rsa.N || !rsa.E) return;
  if (!Within(rsa.N, kScMaxImportKeyBits)) Broken();
  if (rsa.N->BitCount() > kMaxSmallModulusBits && rsa.E->BitCount() > kMaxLargeModulusExponentBits)
    throw EScError(seLargeExpLength,
                   "Exponent length is too large: an RSA key of more than 3072 bits takes a public exponent of at "
                   "most 64 bits");
}

void CheckRSAImportSize(const TScRSAKeyData& rsa) {
  if (!rsa.N || rsa.N->BitCount() < kScMinRSAKeyBits)
    throw EScError(seBrokenKey, "Key is broken: an RSA modulus needs at least 512 bits");
}

void CheckDSAKeyLimits(const TScDSAKeyData& dsa) {
  if (!dsa.P || !dsa.Q) return;
  const int32_t qBits = dsa.Q->BitCount(), pBits = dsa.P->BitCount();
  if ((qBits != 160 && qBits != 224 && qBits != 256) || pBits > kMaxDSAPrimeBits)
    throw EScError(seBrokenKey,
                   "Key is broken: a DSA key needs a subgroup order Q of 160, 224 or 256 bits and a prime P of at "
                   "most 10000 bits");
}

namespace {

// Whether two points of the curve are one: their encodings are compared, so that a point stored
// compressed matches the computed one.
bool SamePoint(const TScCustomECCryptography& curve, const TScCustomECPoint& a, const TScCustomECPoint& b) {
  try {
    return curve.EncodePoint(a) == curve.EncodePoint(b);
  } catch (const EScError&) {
    return false;  // the point at infinity has no encoding
  }
}

}  // namespace

bool IsPointAtInfinity(const TScCustomECPoint& point) {
  const auto* p = dynamic_cast<const TScECPointBI*>(&point);
  return p != nullptr && p->Z && IsZero(*p->Z);
}

void CheckECPublicPoint(const TScKeyECData& ec) {
  if (!ec.ECCryptography || !ec.PublicPoint || !ec.PrivateKey) Broken();
  std::unique_ptr<TScCustomECPoint> computed;
  if (const auto* curve25519 = dynamic_cast<const TScECCryptographyX25519*>(ec.ECCryptography.get())) {
    const auto* privateKey = dynamic_cast<const T32BytesField*>(ec.PrivateKey.get());
    if (privateKey == nullptr) Broken();
    computed = curve25519->ComputePublicKey(*privateKey);
  } else if (const auto* curve = dynamic_cast<const TScECCryptographyBI*>(ec.ECCryptography.get())) {
    const auto* scalar = dynamic_cast<const TBigInteger*>(ec.PrivateKey.get());
    if (scalar == nullptr || !curve->BasePoint) Broken();
    computed = curve->MultiplyPoint(*curve->BasePoint, *scalar);
  } else {
    Broken();
  }
  if (!SamePoint(*ec.ECCryptography, *computed, *ec.PublicPoint)) Broken();
}

std::string OIDOrEmpty(TScLexemInfo& node) {
  try {
    return node.GetAsOID();
  } catch (const EScError& e) {
    if (e.ErrorCode() != seWrongDataFormat) throw;
    return {};
  }
}

bool RemoveBlockPadding(TBytes& data, const TSymmetricAlgorithm& cipher) {
  if (cipher.GetMode() != cmCBC) return true;
  const auto block = static_cast<uint32_t>(cipher.BlockSize);
  if (block < 2 || data.empty() || data.size() % block != 0) return false;
  const uint32_t count = data.back();
  // Bit 31 of a difference is set where it went below zero.
  uint32_t bad = ((count - 1) | (block - count)) >> 31;  // count 0, or above the block
  for (uint32_t i = 0; i < block; ++i) {
    const uint32_t inPadding = (i - count) >> 31;  // i < count
    const uint32_t differs = ((data[data.size() - 1 - i] ^ count) + 0xFF) >> 8;
    bad |= inPadding & differs;
  }
  if (bad != 0) return false;
  data.resize(data.size() - count);
  return true;
}

void WipeBytes(TBytes& bytes) {
  volatile uint8_t* p = bytes.data();
  for (size_t i = 0; i < bytes.size(); ++i) p[i] = 0;
}

void TScKeyDERImport::Clear(TScKey& key) {
  std::lock_guard guard(key.GetLock());
  key.InternalClear();
  key.SetLoaded(false);
}

// --- RSA and DSA

namespace {

// A private key of more than two primes (version 1, the other primes after U) holds a modulus that
// is not P·Q; multiPrime says the structure's version announced that.
void FinishRSA(TScKey& key, TScRSAKeyData& rsa, TScRSAKeyData data, bool isPrivate, bool multiPrime = false) {
  rsa = std::move(data);
  if (!Within(rsa.N, kScMaxImportKeyBits) || IsZero(*rsa.N) || !rsa.E || IsZero(*rsa.E)) Broken();
  const int32_t modulusBits = rsa.N->BitCount();
  if (!Within(rsa.E, modulusBits)) Broken();
  CheckRSAKeyLimits(rsa);
  CheckRSAImportSize(rsa);
  if (!isPrivate) return;
  // Both primes odd, above 1 and no longer than the modulus, and their product the modulus.
  for (const TBigIntegerPtr* prime : {&rsa.P, &rsa.Q})
    if (!*prime || !(*prime)->IsOdd() || (*prime)->BitCount() < 2 || !Within(*prime, modulusBits)) Broken();
  if (!rsa.P->Multiply(*rsa.Q)->IsEqual(rsa.N.get())) {
    if (multiPrime) KindNotSupported("RSA with more than two primes");
    Broken();
  }
  if (!rsa.D || IsZero(*rsa.D) || !rsa.D->LessThan(*rsa.N)) Broken();
  key.CompleteRSAKey();
}

TScRSAKeyData RSAPrivateOf(TScASN1Compiler& compiler) {
  TScRSAKeyData data;
  data.N = IntegerOf(compiler, "PubMod");
  data.E = IntegerOf(compiler, "PubExp");
  data.D = IntegerOf(compiler, "D");
  data.P = IntegerOf(compiler, "P");
  data.Q = IntegerOf(compiler, "Q");
  data.U = IntegerOf(compiler, "U");
  data.DP = IntegerOf(compiler, "DP");
  data.DQ = IntegerOf(compiler, "DQ");
  return data;
}

// Version 1 of RSAPrivateKey announces other primes.
bool MultiPrimeVersion(TScASN1Compiler& compiler) {
  const TBytes version = compiler.GetLexem("Version")->GetAsIntegerBytes();
  return version.size() == 1 && version[0] == 1;
}

TScRSAKeyData RSAPublicOf(TScASN1Compiler& compiler) {
  TScRSAKeyData data;
  data.N = IntegerOf(compiler, "PubMod");
  data.E = IntegerOf(compiler, "PubExp");
  return data;
}

// A DSA public key block's four INTEGERs (read by position) in either order: OpenSSL's
// (Y, P, Q, G), which the package writes, or (P, Q, G, Y), which it wrote before. Y and Q are both
// below P, so the first value is below the second only in OpenSSL's order.
TScDSAKeyData DSAPublicOf(TScASN1Compiler& compiler) {
  TBigIntegerPtr values[4] = {IntegerOf(compiler, "P"), IntegerOf(compiler, "Q"), IntegerOf(compiler, "G"),
                              IntegerOf(compiler, "Y")};
  TScDSAKeyData data;
  if (values[0]->LessThan(*values[1])) {
    data.Y = std::move(values[0]);
    data.P = std::move(values[1]);
    data.Q = std::move(values[2]);
    data.G = std::move(values[3]);
  } else {
    data.P = std::move(values[0]);
    data.Q = std::move(values[1]);
    data.G = std::move(values[2]);
    data.Y = std::move(values[3]);
  }
  return data;
}

TScDSAKeyData DSAOf(TScASN1Compiler& compiler, bool withY, bool withX) {
  TScDSAKeyData data;
  data.P = IntegerOf(compiler, "P");
  data.Q = IntegerOf(compiler, "Q");
  data.G = IntegerOf(compiler, "G");
  if (withY) data.Y = IntegerOf(compiler, "Y");
  if (withX) data.X = PrivateIntegerOf(compiler, "X");
  return data;
}

}  // namespace

void TScKeyDERImport::ImportPKCS1(TScKey& key, const TBytes& data, TScPublicKeyAlgorithm algorithm,
                                  bool publicKeyOnly, TScDERMode mode) {
  std::lock_guard guard(key.GetLock());
  key.algorithm_ = algorithm;
  TScASN1Compiler compiler;
  switch (algorithm) {
    case pkRSA:
      if (!publicKeyOnly) {
        if (!Parses(compiler, asn1_RSA_PRIVATE_KEY_PKCS1_DESC, data, mode)) return;
        FinishRSA(key, key.rsa_, RSAPrivateOf(compiler), true, MultiPrimeVersion(compiler));
      } else {
        if (!Parses(compiler, asn1_RSA_PUBLIC_KEY_PKCS1_DESC, data, mode)) return;
        FinishRSA(key, key.rsa_, RSAPublicOf(compiler), false);
      }
      break;
    case pkDSA:
      if (!publicKeyOnly) {
        if (!Parses(compiler, asn1_DSA_PRIVATE_KEY_PKCS1_DESC, data, mode)) return;
        key.dsa_ = DSAOf(compiler, true, true);
        CheckDSAGroup(key.dsa_);
        if (!key.dsa_.G->ModPow(*key.dsa_.X, *key.dsa_.P)->IsEqual(key.dsa_.Y.get())) Broken();
      } else {
        if (!Parses(compiler, asn1_DSA_PUBLIC_KEY_PKCS1_DESC, data, mode)) return;
        key.dsa_ = DSAPublicOf(compiler);
        CheckDSAGroup(key.dsa_);
        if (!key.dsa_.Y->LessThan(*key.dsa_.P) || key.dsa_.Y->BitCount() < 2) Broken();
      }
      break;
    case pkEC:
      if (!publicKeyOnly) {
        ImportECPrivateKey(key, data, nullptr);
        if (!key.GetReady()) {
          Clear(key);
          ImportCurve25519PrivateKey(key, data, false);
        }
        return;
      } else {
        if (!Parses(compiler, asn1_EC_PUBLIC_KEY_DESC, data, mode)) return;
        TScLexemInfo* algorithmNode = compiler.GetLexem("Algorithm");
        const std::string oid = OIDOrEmpty(*algorithmNode->GetLexemByName("Algorithm"));
        const TBytes parameters = algorithmNode->GetLexemByName("Parameters")->GetEncoded();
        if (oid == kECPublicKeyOid) {
          key.LoadECParameters(parameters);
        } else if (oid == kECRestrictedOid) {
          TScASN1Compiler restrictions;
          if (!Parses(restrictions, asn1_EC_PK_RESTRICTIONS_DESC, parameters, mode))
            throw EScError(seUnknownECParametersFormat);
          key.LoadECParametersFromNode(*restrictions.GetLexem("EcDomain"));
        } else if (oid == kCurve25519Oid || oid == kX25519Oid) {
          key.LoadCurve25519Parameters(parameters, false);
        } else if (oid == kEd25519Oid) {
          key.LoadCurve25519Parameters(parameters, true);
        } else if (oid == kRSASSAPSSOid) {
          KindNotSupported("RSASSA-PSS");
        } else {
          throw EScError(seUnknownECParametersFormat);
        }
        CheckSubjectPublicKeyBits(*compiler.GetLexem("SubjectPublicKey"));
        const TBytes bits = compiler.GetLexem("SubjectPublicKey")->GetAsBytes();
        key.ec_.PublicPoint = key.ec_.ECCryptography->DecodePoint(bits, 0, static_cast<int32_t>(bits.size()));
        if (IsPointAtInfinity(*key.ec_.PublicPoint)) Broken();
      }
      break;
    default:
      return;
  }
  key.SetLoaded(true);
}

void TScKeyDERImport::ImportECPrivateKey(TScKey& key, const TBytes& data, const TBytes* outsideParameters) {
  std::lock_guard guard(key.GetLock());
  key.algorithm_ = pkEC;
  TScASN1Compiler compiler;
  if (!Parses(compiler, asn1_EC_PRIVATE_KEY_DESC, data)) return;
  if (!IsWholeECPrivateKey(data)) Broken();
  TScLexemInfo* params = compiler.GetLexem("Params");
  if (params->GetIsNull()) {
    if (outsideParameters == nullptr) throw EScError(seUnknownECParametersFormat);
    key.LoadECParameters(*outsideParameters);
  } else {
    key.LoadECParametersFromNode(*params);
  }
  auto* curve = dynamic_cast<TScECCryptographyBI*>(key.ec_.ECCryptography.get());
  if (curve == nullptr) throw EScError(seUnknownECParametersFormat);
  TBytes scalarBytes = compiler.GetLexem("PrivateKey")->GetAsBytes();
  platform::SecureWipeOnExit wipe{scalarBytes};
  auto scalar = TBigInteger::CreateFromBytes(scalarBytes);
  if (IsZero(*scalar) || !scalar->LessThan(*curve->Order)) Broken();
  key.ec_.PublicPoint = curve->MultiplyPoint(*curve->BasePoint, *scalar);
  // The public point the structure may carry must be the scalar's.
  TScLexemInfo* stored = compiler.GetLexem("PublicKey");
  if (!stored->GetIsNull()) {
    CheckSubjectPublicKeyBits(*stored);
    const TBytes bits = stored->GetAsBytes();
    std::unique_ptr<TScCustomECPoint> point;
    try {
      point = curve->DecodePoint(bits, 0, static_cast<int32_t>(bits.size()));
    } catch (const EScError&) {
      Broken();
    }
    if (!SamePoint(*curve, *point, *key.ec_.PublicPoint)) Broken();
  }
  key.ec_.PrivateKey = std::move(scalar);
  key.SetLoaded(true);
}

void TScKeyDERImport::ImportCurve25519PrivateKey(TScKey& key, const TBytes& data, bool ed25519Mode) {
  std::lock_guard guard(key.GetLock());
  key.algorithm_ = pkEC;
  TScASN1Compiler compiler;
  if (!Parses(compiler, asn1_EC_POINT_DESC, data)) return;
  TBytes value = compiler.GetRootLexem()->GetAsBytes();
  platform::SecureWipeOnExit wipe{value};
  // A value of another length would be zero-filled by the private-key class.
  if (value.size() != 32) Broken();
  auto curve = std::make_unique<TScECCryptographyX25519>();
  curve->Mode = ed25519Mode ? TScECCryptographyX25519::kModeEd25519 : TScECCryptographyX25519::kModeX25519;
  auto privateKey = std::make_unique<T32BytesField>(value);
  key.ec_.PublicPoint = curve->ComputePublicKey(*privateKey);
  key.ec_.PrivateKey = std::move(privateKey);
  key.ec_.ECName = x25519;
  key.ec_.ECCryptography = std::move(curve);
  key.SetLoaded(true);
}

void TScKeyDERImport::ImportOpenSSLPublicKey(TScKey& key, const TBytes& data) {
  std::lock_guard guard(key.GetLock());
  TScASN1Compiler compiler;
  if (Parses(compiler, asn1_RSA_PUBLIC_KEY_OPENSSL_DESC, data)) {
    key.algorithm_ = pkRSA;
    FinishRSA(key, key.rsa_, RSAPublicOf(compiler), false);
  } else if (Parses(compiler, asn1_RSA_PUBLIC_KEY_OPENSSL_DESC2, data)) {
    key.algorithm_ = pkRSA;
    CheckSubjectPublicKeyBits(*compiler.GetLexem("SubjectPublicKey"));
    FinishRSA(key, key.rsa_, RSAPublicOf(compiler), false);
  } else if (Parses(compiler, asn1_DSA_PUBLIC_KEY_OPENSSL_DESC, data)) {
    CheckSubjectPublicKeyBits(*compiler.GetLexem("SubjectPublicKey"));
    key.algorithm_ = pkDSA;
    key.dsa_ = DSAOf(compiler, true, false);
    CheckDSAGroup(key.dsa_);
  } else {
    return;
  }
  key.SetLoaded(true);
}

void TScKeyDERImport::ImportPublicKeyBlock(TScKey& key, const TBytes& data) {
  ImportOpenSSLPublicKey(key, data);
  for (TScPublicKeyAlgorithm algorithm : {pkRSA, pkDSA, pkEC}) {
    if (key.GetReady()) return;
    Clear(key);
    ImportPKCS1(key, data, algorithm, true);
  }
}

void TScKeyDERImport::ImportPKCS8(TScKey& key, const TBytes& data) {
  std::lock_guard guard(key.GetLock());
  TScASN1Compiler compiler;
  if (!Parses(compiler, asn1_PKCS8_KEY_DESC, data)) return;
  if (!IsWholePrivateKeyInfo(data) || !PrivateKeyInfoPublicKeyBitsValid(data)) Broken();
  TScLexemInfo* algorithmNode = compiler.GetLexem("PrivateKeyAlgorithm");
  const std::string oid = OIDOrEmpty(*algorithmNode->GetLexemByName("Algorithm"));
  const TBytes parameters = algorithmNode->GetLexemByName("Parameters")->GetEncoded();
  TBytes privateKey = compiler.GetLexem("PrivateKey")->GetAsBytes();
  platform::SecureWipeOnExit wipe{privateKey};
  TScASN1Compiler inner;
  if (oid == kRSAOid) {
    key.algorithm_ = pkRSA;
    if (!Parses(inner, asn1_RSA_PRIVATE_KEY_PKCS1_DESC, privateKey)) return;
    FinishRSA(key, key.rsa_, RSAPrivateOf(inner), true, MultiPrimeVersion(inner));
  } else if (oid == kDSAOid) {
    key.algorithm_ = pkDSA;
    if (!Parses(inner, asn1_DSA_TRUNC_PUBLIC_KEY_PKCS1_DESC, parameters)) return;
    TScDSAKeyData dsa = DSAOf(inner, false, false);
    if (!Parses(inner, asn1_DSA_PRIVATE_KEY_PKCS8_DESC, privateKey)) return;
    dsa.X = PrivateIntegerOf(inner, "X");
    CheckDSAGroup(dsa);
    key.dsa_ = std::move(dsa);
    key.ComputeDSAPublicValue();
  } else if (oid == kECPublicKeyOid) {
    key.algorithm_ = pkEC;
    ImportECPrivateKey(key, privateKey, &parameters);
    return;
  } else if (oid == kX25519Oid || oid == kEd25519Oid) {
    key.algorithm_ = pkEC;
    ImportCurve25519PrivateKey(key, privateKey, oid == kEd25519Oid);
    return;
  } else if (oid == kRSASSAPSSOid) {
    KindNotSupported("RSASSA-PSS");
  } else {
    return;
  }
  key.SetLoaded(true);
}

void TScKeyDERImport::ImportEncryptedPKCS8(TScKey& key, const TBytes& data, std::string_view password) {
  std::lock_guard guard(key.GetLock());
  TScASN1Compiler compiler;
  if (!Parses(compiler, asn1_PRIVATE_KEY_PKCS8ENC_DESC, data)) return;
  TScLexemInfo* algorithmNode = compiler.GetLexem("EncryptionAlgorithm");
  const std::string oid = OIDOrEmpty(*algorithmNode->GetLexemByName("Algorithm"));
  const TBytes parameters = algorithmNode->GetLexemByName("Parameters")->GetEncoded();
  const TBytes encrypted = compiler.GetLexem("EncryptedData")->GetAsBytes();

  // PBES2 without a PRF element: a second derivation with HMAC-SHA-1 when the first fails.
  bool retry = false;
  if (oid == kPBES2Oid) {
    TScASN1Compiler pbes2;
    retry = Parses(pbes2, asn1_PBES2_PARAMS_DESC, parameters) && pbes2.GetLexem("Prf")->GetIsNull();
  }
  for (bool sha1Retry : {false, true}) {
    if (sha1Retry && !retry) return;
    Clear(key);
    auto cipher = TScKeyDerivationProcessor::CreatePBECipher(oid, parameters, password, sha1Retry);
    if (!cipher) return;
    TBytes plain = encrypted;
    platform::SecureWipeOnExit wipe{plain};
    try {
      cipher->CreateDecryptor()->TransformInPlace(plain.data(), 0, static_cast<int32_t>(plain.size()));
      // A block cipher's padding must be whole: a damaged last block or a wrong key shows there.
      if (!RemoveBlockPadding(plain, *cipher)) {
        if (!retry || sha1Retry) Broken();
        continue;
      }
      ImportPKCS8(key, plain);
    } catch (const EScError&) {
      if (!retry || sha1Retry) throw;
      continue;
    } catch (const Exception&) {
      continue;  // data the cipher cannot take (a partial block in ECB): not this key
    }
    if (key.GetReady()) return;
  }
}

bool TScKeyDERImport::DetectDERKeyType(const TBytes& data, TScPublicKeyAlgorithm& algorithm, bool& publicKeyOnly) {
  struct Candidate {
    TScASN1Description description;
    TScPublicKeyAlgorithm algorithm;
    bool publicKeyOnly;
  };
  static constexpr Candidate kCandidates[] = {
      {asn1_RSA_PRIVATE_KEY_PKCS1_DESC, pkRSA, false}, {asn1_DSA_PRIVATE_KEY_PKCS1_DESC, pkDSA, false},
      {asn1_DSA_PUBLIC_KEY_PKCS1_DESC, pkDSA, true},   {asn1_RSA_PUBLIC_KEY_PKCS1_DESC, pkRSA, true},
      {asn1_EC_PRIVATE_KEY_DESC, pkEC, false},         {asn1_EC_PUBLIC_KEY_DESC, pkEC, true},
  };
  TScASN1Compiler compiler;
  for (const Candidate& candidate : kCandidates) {
    if (Parses(compiler, candidate.description, data)) {
      algorithm = candidate.algorithm;
      publicKeyOnly = candidate.publicKeyOnly;
      return true;
    }
  }
  return false;
}

// --- TScKey entry points

void TScKey::ImportFromBytes(const TBytes& data, uint8_t dataFormat, TScPublicKeyAlgorithm algorithm,
                             bool publicKeyOnly) {
  ImportWhole([&](TScKey& fresh) {
    switch (dataFormat) {
      case 0:
        TScKeyDERImport::ImportPKCS1(fresh, data, algorithm, publicKeyOnly);
        break;
      case 1:
        TScKeyDERImport::ImportPKCS8(fresh, data);
        break;
      case 3:
        fresh.ImportFromCryptoAPIBlob(data);
        break;
      default:
        throw EScError(seWrongDataFormat);
    }
  });
  CheckNotBroken();
  SaveToStorage();
}

namespace {

// A certificate's key value that does not parse is a broken key.
void ParseStrictly(TScASN1Compiler& compiler, TScASN1Description description, const TBytes& data) {
  if (!Parses(compiler, description, data, TScDERMode::Strict)) Broken();
}

}  // namespace

void TScKey::ImportDSACertificateKey(const TBytes& publicKeyBits, const TBytes& parameters) {
  std::lock_guard guard(GetLock());
  try {
    algorithm_ = pkDSA;
    TScASN1Compiler compiler;
    ParseStrictly(compiler, asn1_DSA_CERT_PUBLIC_KEY_DESC, publicKeyBits);
    TBigIntegerPtr y = IntegerOf(compiler, "Y");
    ParseStrictly(compiler, asn1_DSA_TRUNC_PUBLIC_KEY_PKCS1_DESC, parameters);
    dsa_ = DSAOf(compiler, false, false);
    dsa_.Y = std::move(y);
    CheckDSAGroup(dsa_);
  } catch (...) {
    TScKeyDERImport::Clear(*this);
    throw;
  }
  SetLoaded(true);
}

void TScKey::ImportECCertificateKey(const TBytes& publicKeyBits, const TBytes& parameters) {
  std::lock_guard guard(GetLock());
  try {
    algorithm_ = pkEC;
    LoadECParameters(parameters);
    ec_.PublicPoint = ec_.ECCryptography->DecodePoint(publicKeyBits, 0, static_cast<int32_t>(publicKeyBits.size()));
    if (IsPointAtInfinity(*ec_.PublicPoint)) Broken();
  } catch (...) {
    TScKeyDERImport::Clear(*this);
    throw;
  }
  SetLoaded(true);
}

void TScKey::ImportCurve25519CertificateKey(const TBytes& publicKeyBits, bool ed25519Mode) {
  std::lock_guard guard(GetLock());
  try {
    algorithm_ = pkEC;
    ec_.ECName = x25519;
    auto curve = std::make_unique<TScECCryptographyX25519>();
    curve->Mode = ed25519Mode ? TScECCryptographyX25519::kModeEd25519 : TScECCryptographyX25519::kModeX25519;
    ec_.PublicPoint = curve->DecodePoint(publicKeyBits, 0, static_cast<int32_t>(publicKeyBits.size()));
    ec_.ECCryptography = std::move(curve);
  } catch (...) {
    TScKeyDERImport::Clear(*this);
    throw;
  }
  SetLoaded(true);
}

}  // namespace zbx::secure
