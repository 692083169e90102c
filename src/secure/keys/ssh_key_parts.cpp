/*
 * Reads the fields of an SSH public-key blob into a TSSHKeyParts, checks the RSA and DSA values a
 * key file supplies, and hands the gathered parts to a TScKey in one call. ReadSSHPublicKeyParts
 * dispatches on the blob's type name. RSA and DSA read their mpints through ReadKeyValue, ECDSA
 * reads a curve name that must agree with the type name, and Ed25519 builds its curve through
 * CreateEd25519Curve before the point is decoded. ApplySSHKeyParts moves the values into the key,
 * so a parts object is spent after it. KeyFileLimits is one process-wide instance that every
 * caller shares and may change.
 */
#include "secure/keys/ssh_key_parts.h"

#include "secure/keys/key_der_import.h"

#include "platform/secure_wipe.h"
#include "secure/base/cipher_factory.h"
#include "secure/base/cipher_suites.h"
#include "secure/base/curve_catalogue.h"
#include "secure/base/ec_cryptography_x25519.h"
#include "secure/base/sc_error.h"
#include "secure/base/text_routines.h"

namespace zbx::secure {

// One static instance made at the first call; every caller gets the same object, so a change made
// through the reference holds for all later callers.
TScKeyFileLimits& KeyFileLimits() {
  static TScKeyFileLimits limits;
  return limits;
}

// A view over the same bytes, not a copy: it is valid only while the span's storage lives, which
// is why callers keep the byte vector in a named local first.
std::string_view AsText(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

void WipeBytes(std::span<uint8_t> bytes) { platform::SecureWipe(bytes.data(), bytes.size()); }

std::unique_ptr<TScCustomECCryptography> CreateEd25519Curve() {
  auto curve = CreateNamedECCryptography(x25519);
  // Only the X25519 class has a mode to switch; any other object raises seInternalError rather
  // than returning a curve in the wrong mode.
  auto* x = dynamic_cast<TScECCryptographyX25519*>(curve.get());
  if (x == nullptr) throw EScError(seInternalError);
  x->Mode = TScECCryptographyX25519::kModeEd25519;
  return curve;
}

std::unique_ptr<TScCustomECCryptography> CreateSSHNamedCurve(std::string_view sshName, TScECName& name) {
  // name is set before the check, so the caller's name already holds the mapped value when this
  // raises.
  name = TCipherSuites::SSHNameToECName(sshName);
  // The Curve25519 row is reached only through "ssh-ed25519".
  if (name == x25519) throw EScError(seUnknownEllipticCurveId);
  return CreateNamedECCryptography(name);
}

bool SSHTypeNamesCurve(std::string_view typeName, TScECName name) {
  // Compares the type name, ignoring ASCII case, with the SSH name the factory gives an EC key on
  // that curve.
  return SameTextAscii(typeName, CipherFactory::PublicKeyAlgorithmToSSHName(pkEC, name));
}

namespace {

// A public value of a key: an mpint with the top bit of its first byte set is a negative number,
// which no key holds (its magnitude would import as another key).
TBigIntegerPtr ReadKeyValue(TSSHDataReader& reader) {
  const std::vector<uint8_t> bytes = reader.ReadString();
  // Example: a value whose first byte is 0x81 is refused, while one beginning 0x00 0x81 reads as
  // positive.
  if (!bytes.empty() && bytes[0] >= 0x80) throw EScError(seBrokenKey);
  return TBigInteger::CreateFromBytes(bytes);
}

}  // namespace

void ReadSSHPublicKeyParts(TSSHDataReader& reader, TSSHKeyParts& parts) {
  const auto nameBytes = reader.ReadString();
  const std::string_view name = AsText(nameBytes);
  // The algorithm is set before any field is read, so a failure further on leaves parts partly
  // filled.
  parts.Algorithm = CipherFactory::SSHNameToPublicKeyAlgorithm(name);
  switch (parts.Algorithm) {
    case pkRSA:
      parts.RSA.E = ReadKeyValue(reader);
      parts.RSA.N = ReadKeyValue(reader);
      break;
    case pkDSA:
      parts.DSA.P = ReadKeyValue(reader);
      parts.DSA.Q = ReadKeyValue(reader);
      parts.DSA.G = ReadKeyValue(reader);
      parts.DSA.Y = ReadKeyValue(reader);
      break;
    case pkEC: {
      // An Ed25519 blob holds no curve-name string, only the point, so the curve is fixed by the
      // type name alone.
      if (SameTextAscii(name, "ssh-ed25519")) {
        parts.EC.ECName = x25519;
        parts.EC.ECCryptography = CreateEd25519Curve();
      } else {
        const auto curveName = reader.ReadString();
        // Sets ECName as it goes; the Curve25519 row is refused there.
        parts.EC.ECCryptography = CreateSSHNamedCurve(AsText(curveName), parts.EC.ECName);
        // A blob typed for one curve holding another's key is no key of that type.
        if (!SSHTypeNamesCurve(name, parts.EC.ECName)) throw EScError(seBrokenKey);
      }
      const auto point = reader.ReadString();
      // The point string is decoded whole, from offset 0 over its full length; bytes after it in
      // the blob are left for the caller to check.
      parts.EC.PublicPoint = parts.EC.ECCryptography->DecodePoint(point, 0, static_cast<int32_t>(point.size()));
      break;
    }
  }
}

bool RSAFactorsFit(const TScRSAKeyData& rsa) {
  constexpr int32_t kMaxModulusBits = 16384;
  // A missing value fails the check rather than raising, so the caller reports its own error.
  if (!rsa.N || !rsa.P || !rsa.Q) return false;
  // The sizes are checked before multiplying: a modulus above 16384 bits is refused untouched, and
  // a factor of 0 or 1 (fewer than 2 bits) fails, so N = 1 * N never passes.
  if (rsa.N->BitCount() > kMaxModulusBits || rsa.P->BitCount() < 2 || rsa.Q->BitCount() < 2) return false;
  // Exact equality: P = 61 and Q = 53 fit only N = 3233.
  return rsa.P->Multiply(*rsa.Q)->IsEqual(rsa.N.get());
}

bool DSAValuesFit(const TScDSAKeyData& dsa) {
  constexpr int32_t kMaxPBits = 16384;
  constexpr int32_t kMaxQBits = 512;
  // X is required as well, since Y is recomputed from it below.
  if (!dsa.P || !dsa.Q || !dsa.G || !dsa.Y || !dsa.X) return false;
  const int32_t pBits = dsa.P->BitCount(), qBits = dsa.Q->BitCount();
  if (pBits < 2 || pBits > kMaxPBits || qBits < 2 || qBits > kMaxQBits || !dsa.P->IsOdd()) return false;
  // Requires 2 <= G < P and 0 < X < Q.
  if (dsa.G->BitCount() < 2 || !dsa.G->LessThan(*dsa.P) || dsa.X->BitCount() == 0 || !dsa.X->LessThan(*dsa.Q))
    return false;
  // Example: P = 23, Q = 11, G = 4, X = 3 gives 4^3 mod 23 = 64 mod 23 = 18, so only Y = 18 fits.
  return dsa.G->ModPow(*dsa.X, *dsa.P)->IsEqual(dsa.Y.get());
}

void ApplySSHKeyParts(TScKey& key, TSSHKeyParts& parts) {
  switch (parts.Algorithm) {
    case pkRSA:
      // Only RSA goes through a size check at this point.
      CheckRSAImportSize(parts.RSA);
      key.SetRSAData(std::move(parts.RSA));
      break;
    case pkDSA: key.SetDSAData(std::move(parts.DSA)); break;
    case pkEC: key.SetECData(std::move(parts.EC)); break;
  }
}

}  // namespace zbx::secure
