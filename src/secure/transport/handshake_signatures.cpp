// Handshake signatures with certificate keys (see handshake_signatures.h).
#include "secure/transport/handshake_signatures.h"

#include "secure/base/cipher_factory.h"
#include "secure/base/sc_error.h"
#include "secure/keys/certificate.h"
#include "secure/keys/ec_der_signature_encoding.h"
#include "secure/keys/key.h"
#include "secure/transport/cipher_suite_infos.h"
#include "secure/transport/hello_extension_kex_kinds.h"
#include "secure/transport/hello_extensions.h"

namespace zbx::secure {

namespace {

// Compared as a string with the certificate's subject public key algorithm OID. A match makes an
// RSA key RsaPss and keeps it out of the legacy form.
constexpr const char* kRsassaPssOid = "1.2.840.113549.1.1.10";
// The MD5 half comes first in the 36-byte MD5 || SHA-1 value, so the 20-byte SHA-1 half starts at
// this offset.
constexpr int32_t kMd5Size = 16;

// The certificate's key as read in one step (a server's key may be imported again meanwhile); not
// ready when the certificate has no key the package can use.
TScKeyProfile KeyProfileOf(TScCertificate& certificate) {
  // An EScError from reading the key becomes a default profile, which callers treat as not ready.
  try {
    return certificate.GetKey()->GetProfile();
  } catch (const EScError&) {
    return {};
  }
}

// The PSS parameters of a scheme: MGF1 and the digest with its hash, a salt as long.
TScPSSParams SchemePss(const TSignatureSchemeInfo& info) {
  TScPSSParams pss;
  // Schemes without PSS padding get the default parameters unchanged.
  if (info.Padding != pmPSS) return pss;
  pss.HashAlgorithm = info.HashAlgorithm;
  pss.MGFAlgorithm = kMGF1Oid;
  pss.MGFHashAlgorithm = info.HashAlgorithm;
  // The salt is as long as the digest, e.g. 32 bytes for SHA-256 and 48 for SHA-384. A fresh hash
  // object is built only to read that size.
  pss.SaltLength = CipherFactory::CreateHash(info.HashAlgorithm)->GetHashSize();
  pss.TrailerField = 0;
  return pss;
}

// r || s (two equal halves) as DER SEQUENCE {r, s}.
TBytes DsaValueToDer(const TBytes& value) {
  // The value splits in the middle: e.g. a 40-byte value gives half 20, bytes 0..19 as r and
  // 20..39 as s.
  const int32_t half = static_cast<int32_t>(value.size() / 2);
  return TScECDerSignatureEncoding::Instance().Encode(*TBigInteger::CreateFromBuffer(value, 0, half),
                                                      *TBigInteger::CreateFromBuffer(value, half, half));
}

}  // namespace

TSigningKeyKind SigningKeyKindOf(TScCertificate& certificate) {
  const TScKeyProfile key = KeyProfileOf(certificate);
  if (!key.Ready) return TSigningKeyKind::Unsupported;
  switch (key.Algorithm) {
    case pkRSA:
      // RSA keys are told apart by the certificate's algorithm OID, not by the key material
      // itself.
      return certificate.GetPublicKeyAlgorithmOID() == kRsassaPssOid ? TSigningKeyKind::RsaPss
                                                                      : TSigningKeyKind::RsaEncryption;
    case pkEC: {
      // Of the Curve25519 family only Ed25519 signs, so an X25519 key is Unsupported.
      if (key.Curve25519 != TScKeyProfile::TCurve25519::None)
        return key.Curve25519 == TScKeyProfile::TCurve25519::Ed25519 ? TSigningKeyKind::Ed25519
                                                                      : TSigningKeyKind::Unsupported;
      switch (key.ECName) {
        case secp256r1: return TSigningKeyKind::EcP256;
        case secp384r1: return TSigningKeyKind::EcP384;
        case secp521r1: return TSigningKeyKind::EcP521;
        // A named curve outside the three TLS 1.3 curves still counts as an EC signer, but as
        // EcOtherCurve.
        default: return TSigningKeyKind::EcOtherCurve;
      }
    }
    default: return TSigningKeyKind::Unsupported;
  }
}

TTlsSigningKey Tls13SigningKeyOf(TSigningKeyKind kind) {
  switch (kind) {
    case TSigningKeyKind::RsaEncryption: return {TTlsKeyKind::Rsa, x25519};
    case TSigningKeyKind::RsaPss: return {TTlsKeyKind::RsaPss, x25519};
    case TSigningKeyKind::EcP256: return {TTlsKeyKind::Ec, secp256r1};
    case TSigningKeyKind::EcP384: return {TTlsKeyKind::Ec, secp384r1};
    case TSigningKeyKind::EcP521: return {TTlsKeyKind::Ec, secp521r1};
    // An EC key of another curve: an algorithm match whose curve has no TLS 1.3 scheme.
    case TSigningKeyKind::EcOtherCurve: return {TTlsKeyKind::Ec, secp256k1};
    case TSigningKeyKind::Ed25519: return {TTlsKeyKind::Ed25519, x25519};
    // DSA and Unsupported kinds fall here and match no TLS 1.3 key kind.
    default: return {TTlsKeyKind::Other, x25519};
  }
}

TBytes SignWithScheme(TScCertificate& certificate, TScSSLSignatureScheme scheme, const TBytes& data) {
  // The parameters go with the call: connections sharing a certificate's key sign side by side.
  const TSignatureSchemeInfo& info = SignatureSchemeInfo(scheme);
  TBytes signature;
  // For non-PSS schemes SchemePss hands over default parameters, so this one call serves every
  // scheme kind.
  certificate.GetKey()->Sign(signature, data, info.HashAlgorithm, info.Padding, SchemePss(info));
  return signature;
}

bool VerifyWithScheme(TScCertificate& certificate, TScSSLSignatureScheme scheme, const TBytes& data,
                      const TBytes& signature) {
  // An EScError from the scheme lookup, the key or the signature's decoding gives false instead of
  // leaving the function.
  try {
    const TSignatureSchemeInfo& info = SignatureSchemeInfo(scheme);
    return certificate.GetKey()->Verify(data, signature, info.HashAlgorithm, info.Padding, SchemePss(info));
  } catch (const EScError&) {
    return false;
  }
}

bool CanSignLegacy(TScCertificate& certificate) {
  const TScKeyProfile key = KeyProfileOf(certificate);
  // A key that could not be read has no form to sign with.
  if (!key.Ready) return false;
  switch (key.Algorithm) {
    // A certificate marked RSASSA-PSS has no PKCS#1 form.
    case pkRSA: return certificate.GetPublicKeyAlgorithmOID() != kRsassaPssOid;
    case pkDSA: return true;
    // Only EC keys on named curves qualify; Ed25519 and X25519 report a Curve25519 kind and are
    // refused.
    case pkEC: return key.Curve25519 == TScKeyProfile::TCurve25519::None;
  }
  // Any other key algorithm has no legacy form.
  return false;
}

TBytes SignLegacy(TScCertificate& certificate, const TBytes& md5sha1) {
  // One copy decides the form and signs: an import meanwhile may change the key's kind.
  const std::unique_ptr<TScKey> key = certificate.GetKey()->Snapshot();
  TBytes signature;
  if (key->GetAlgorithm() == pkRSA) {
    // RSA signs all 36 bytes raw (shNone), with no DigestInfo around them.
    key->SignHash(signature, md5sha1, shNone, pmPKCS1Signature);
    return signature;
  }
  // ECDSA and DSA sign only bytes 16..35 of the value, the SHA-1 digest.
  const TBytes sha1(md5sha1.begin() + kMd5Size, md5sha1.end());
  key->SignHash(signature, sha1, shSHA1, pmPKCS1Signature);
  // DSA's raw r || s is re-encoded as DER. An EC signature is returned as SignHash produced it.
  return key->GetAlgorithm() == pkDSA ? DsaValueToDer(signature) : signature;
}

bool VerifyLegacy(TScCertificate& certificate, const TBytes& md5sha1, const TBytes& signature) {
  try {
    // This is the same key check as signing, so RSASSA-PSS and Curve25519 keys never pass the
    // legacy check.
    if (!CanSignLegacy(certificate)) return false;
    const std::unique_ptr<TScKey> key = certificate.GetKey()->Snapshot();
    if (key->GetAlgorithm() == pkRSA) return key->VerifyHash(md5sha1, signature, shNone, pmPKCS1Signature);
    // SignatureForKey turns the received encoding into the key's own form. An empty result means
    // the signature did not decode.
    const TBytes value = TScCertificate::SignatureForKey(*key, signature);
    if (value.empty()) return false;
    const TBytes sha1(md5sha1.begin() + kMd5Size, md5sha1.end());
    return key->VerifyHash(sha1, value, shSHA1, pmPKCS1Signature);
  } catch (const EScError&) {
    // Any EScError along the way is a failed check, not an exception.
    return false;
  }
}

std::vector<TScSSLSignatureScheme> HelloSignatureSchemes(const TTLSHelloExtensions* extensions, bool& present) {
  std::vector<TScSSLSignatureScheme> schemes;
  const TTLSSignatureAlgorithmsExtension* extension = nullptr;
  // signature_algorithms_cert derives from signature_algorithms but names certificate schemes.
  for (int32_t i = 0; extensions != nullptr && extension == nullptr && i < extensions->Count(); ++i) {
    auto* item = dynamic_cast<TTLSSignatureAlgorithmsExtension*>(extensions->Items(i));
    if (item != nullptr && dynamic_cast<TTLSSignatureAlgorithmsCertExtension*>(item) == nullptr) extension = item;
  }
  present = extension != nullptr;
  // Only the first SchemeCount entries of the fixed array are in use.
  if (present) schemes.assign(extension->Schemes.begin(), extension->Schemes.begin() + extension->SchemeCount);
  return schemes;
}

std::vector<TScSSLSignatureScheme> DefaultHelloSignatureSchemes() {
  // A temporary default extension is built, and its schemes are copied out in the same order.
  const auto extension = TTLSSignatureAlgorithmsExtension::CreateDefault();
  return {extension->Schemes.begin(), extension->Schemes.begin() + extension->SchemeCount};
}

}  // namespace zbx::secure
