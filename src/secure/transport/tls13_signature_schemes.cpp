// The code of tls13_signature_schemes.h.
#include "secure/transport/tls13_signature_schemes.h"

namespace zbx::secure {

namespace {

// PKCS#1 and PSS-RSAE schemes both map to a plain RSA key, so the kind alone does not exclude
// PKCS#1. Values outside the switch fall to Other.
TTlsKeyKind SchemeKeyKind(TScSSLSignatureScheme scheme) {
  switch (scheme) {
    case ssRSA_PKCS1_SHA256:
    case ssRSA_PKCS1_SHA384:
    case ssRSA_PKCS1_SHA512:
    case ssRSA_PKCS1_SHA1:
    case ssRSA_PSS_RSAE_SHA256:
    case ssRSA_PSS_RSAE_SHA384:
    case ssRSA_PSS_RSAE_SHA512: return TTlsKeyKind::Rsa;
    case ssRSA_PSS_PSS_SHA256:
    case ssRSA_PSS_PSS_SHA384:
    case ssRSA_PSS_PSS_SHA512: return TTlsKeyKind::RsaPss;
    case ssECDSA_SECP256r1_SHA256:
    case ssECDSA_SECP384r1_SHA384:
    case ssECDSA_SECP521r1_SHA512:
    case ssECDSA_SHA1: return TTlsKeyKind::Ec;
    case ssEd25519: return TTlsKeyKind::Ed25519;
  }
  return TTlsKeyKind::Other;
}

// Covers the four RSA_PKCS1 schemes, which Tls13SchemeFitsKey refuses.
bool IsPkcs1(TScSSLSignatureScheme s) {
  return s == ssRSA_PKCS1_SHA256 || s == ssRSA_PKCS1_SHA384 || s == ssRSA_PKCS1_SHA512 || s == ssRSA_PKCS1_SHA1;
}

// The one ECDSA scheme of a curve under TLS 1.3; kUnknownSignatureScheme for the others.
TScSSLSignatureScheme CurveScheme(TScECName curve) {
  switch (curve) {
    case secp256r1: return ssECDSA_SECP256r1_SHA256;
    case secp384r1: return ssECDSA_SECP384r1_SHA384;
    case secp521r1: return ssECDSA_SECP521r1_SHA512;
    default: return kUnknownSignatureScheme;
  }
}

// Used when the peer sent no list. An EC key on a curve without a scheme, such as the struct's
// default x25519, gets kUnknownSignatureScheme.
TScSSLSignatureScheme DefaultScheme(const TTlsSigningKey& key) {
  switch (key.Kind) {
    case TTlsKeyKind::Rsa: return ssRSA_PSS_RSAE_SHA256;
    case TTlsKeyKind::RsaPss: return ssRSA_PSS_PSS_SHA256;
    case TTlsKeyKind::Ec: return CurveScheme(key.Curve);
    case TTlsKeyKind::Ed25519: return ssEd25519;
    case TTlsKeyKind::Other: break;
  }
  return kUnknownSignatureScheme;
}

}  // namespace

TScHashAlgorithm SignatureSchemeHash(TScSSLSignatureScheme scheme) {
  switch (scheme) {
    case ssRSA_PKCS1_SHA256:
    case ssECDSA_SECP256r1_SHA256:
    case ssRSA_PSS_RSAE_SHA256:
    case ssRSA_PSS_PSS_SHA256: return shSHA256;
    case ssRSA_PKCS1_SHA384:
    case ssECDSA_SECP384r1_SHA384:
    case ssRSA_PSS_RSAE_SHA384:
    case ssRSA_PSS_PSS_SHA384: return shSHA384;
    case ssRSA_PKCS1_SHA512:
    case ssECDSA_SECP521r1_SHA512:
    case ssRSA_PSS_RSAE_SHA512:
    case ssRSA_PSS_PSS_SHA512: return shSHA512;
    case ssRSA_PKCS1_SHA1:
    case ssECDSA_SHA1: return shSHA1;
    case ssEd25519: break;
  }
  // Ed25519 and unlisted values give shNone.
  return shNone;
}

bool Tls13SchemeFitsKey(TScSSLSignatureScheme scheme, const TTlsSigningKey& key) {
  // Values at or past kScSSLSignatureSchemeCount are refused before any switch sees them.
  if (scheme >= kScSSLSignatureSchemeCount || key.Kind == TTlsKeyKind::Other) return false;
  if (IsPkcs1(scheme) || SignatureSchemeHash(scheme) == shSHA1) return false;
  if (SchemeKeyKind(scheme) != key.Kind) return false;
  // For EC keys the scheme must be the curve's own: ECDSA_SECP256r1_SHA256 with a P-384 key fails,
  // because CurveScheme gives the P-384 scheme.
  return key.Kind != TTlsKeyKind::Ec || CurveScheme(key.Curve) == scheme;
}

TScSSLSignatureScheme ChooseTls13SignatureScheme(const TTlsSigningKey& key,
                                                const std::span<const TScSSLSignatureScheme>* peerSchemes) {
  if (peerSchemes == nullptr) return DefaultScheme(key);
  // The peer's order decides. With [PKCS1_SHA256, PSS_RSAE_SHA256] and an RSA key, the first is
  // skipped and PSS_RSAE_SHA256 is answered.
  for (TScSSLSignatureScheme s : *peerSchemes)
    if (Tls13SchemeFitsKey(s, key)) return s;
  return kUnknownSignatureScheme;
}

TSchemeVerdict CheckTls13PeerScheme(uint16_t code, const TTlsSigningKey& peerKey) {
  TSchemeVerdict v;
  // A scheme that cannot sign a TLS 1.3 CertificateVerify with the peer's key is a field out of
  // place (illegal_parameter, as OpenSSL and tlsfuzzer have it); only a signature that does not
  // verify is a decrypt_error.
  v.Scheme = TCipherSuites::CodeToSignatureScheme(code);
  // The order of the tests sets which code is reported when several apply.
  if (v.Scheme == kUnknownSignatureScheme) {
    v.Alert = adIllegalParameter;
    v.Code = seInvalidSignatureSchemeAlgorithm;
  } else if (SchemeKeyKind(v.Scheme) != peerKey.Kind) {
    v.Alert = adIllegalParameter;
    v.Code = seCertificateNotCorrespondToRequiredSignatureAlgorithms;
  } else if (SignatureSchemeHash(v.Scheme) == shSHA1) {
    v.Alert = adIllegalParameter;
    v.Code = seInvalidHashAlgorithm;
  } else if (!Tls13SchemeFitsKey(v.Scheme, peerKey)) {
    v.Alert = adIllegalParameter;
    v.Code = seCertificateNotCorrespondToRequiredSignatureAlgorithms;
  }
  // When no test fails, Alert stays adCloseNotify and Code stays 0, while Scheme holds the decoded
  // scheme in every case.
  return v;
}

}  // namespace zbx::secure
