// Signature-scheme rules (see signature_schemes.h).
#include "secure/transport/signature_schemes.h"

#include <algorithm>

#include "secure/base/sc_error.h"
#include "secure/transport/cipher_suite_infos.h"

namespace zbx::secure {
namespace {

// Includes ssRSA_PKCS1_SHA1, so PKCS#1 fitting below also admits SHA-1; ChooseSignatureScheme
// filters SHA-1 separately through refuseSha1.
bool IsPkcs1(TScSSLSignatureScheme s) {
  return s == ssRSA_PKCS1_SHA256 || s == ssRSA_PKCS1_SHA384 || s == ssRSA_PKCS1_SHA512 || s == ssRSA_PKCS1_SHA1;
}
bool IsRsaePss(TScSSLSignatureScheme s) {
  return s == ssRSA_PSS_RSAE_SHA256 || s == ssRSA_PSS_RSAE_SHA384 || s == ssRSA_PSS_RSAE_SHA512;
}
bool IsPssPss(TScSSLSignatureScheme s) {
  return s == ssRSA_PSS_PSS_SHA256 || s == ssRSA_PSS_PSS_SHA384 || s == ssRSA_PSS_PSS_SHA512;
}
// ssECDSA_SHA1 is tied to no curve, so it fits EC keys only through the below-TLS-1.3 branch of
// SignatureSchemeFitsKey.
bool IsEcdsa(TScSSLSignatureScheme s) {
  return s == ssECDSA_SECP256r1_SHA256 || s == ssECDSA_SECP384r1_SHA384 || s == ssECDSA_SECP521r1_SHA512 ||
         s == ssECDSA_SHA1;
}

// The TLS 1.3 scheme of a named curve.
TScSSLSignatureScheme CurveScheme(TSigningKeyKind kind) {
  // Only the three named curves map and every other kind gives kUnknownSignatureScheme; under TLS
  // 1.3 this pins a P-384 key, say, to ssECDSA_SECP384r1_SHA384 alone.
  switch (kind) {
    case TSigningKeyKind::EcP256: return ssECDSA_SECP256r1_SHA256;
    case TSigningKeyKind::EcP384: return ssECDSA_SECP384r1_SHA384;
    case TSigningKeyKind::EcP521: return ssECDSA_SECP521r1_SHA512;
    default: return kUnknownSignatureScheme;
  }
}

// An accepted check carries adCloseNotify and code 0; only a refusal fills the alert and code from
// its arguments.
TSchemeCheck Accept(TScSSLSignatureScheme scheme) { return {true, adCloseNotify, 0, scheme}; }
TSchemeCheck Refuse(TScAlertDescription alert, TScErrorCode code, TScSSLSignatureScheme scheme) {
  return {false, alert, code, scheme};
}

}  // namespace

// Example: an rsaEncryption key fits ssRSA_PKCS1_SHA256 under spTls12 but not under spTls13, where
// only RSAE-PSS schemes remain; an EcP256 key fits ssECDSA_SHA1 under TLS 1.2 but only
// ssECDSA_SECP256r1_SHA256 under TLS 1.3. Unsupported fits nothing.
bool SignatureSchemeFitsKey(TScSSLSignatureScheme scheme, TSigningKeyKind kind, TScSSLProtocol protocol) {
  bool tls13 = protocol == spTls13;
  switch (kind) {
    case TSigningKeyKind::RsaEncryption: return IsRsaePss(scheme) || (IsPkcs1(scheme) && !tls13);
    case TSigningKeyKind::RsaPss: return IsPssPss(scheme);
    case TSigningKeyKind::EcP256:
    case TSigningKeyKind::EcP384:
    case TSigningKeyKind::EcP521: return tls13 ? scheme == CurveScheme(kind) : IsEcdsa(scheme);
    case TSigningKeyKind::EcOtherCurve: return !tls13 && IsEcdsa(scheme);
    case TSigningKeyKind::Ed25519: return scheme == ssEd25519;
    default: return false;
  }
}

// Walks offered in its own order, so the peer's order decides. Example: offered
// {ssECDSA_SECP256r1_SHA256, ssRSA_PSS_RSAE_SHA256} with an rsaEncryption key under TLS 1.3 skips
// the first and returns the second.
TScSSLSignatureScheme ChooseSignatureScheme(TSigningKeyKind kind, TScSSLProtocol protocol,
                                            std::span<const TScSSLSignatureScheme> offered, bool refuseSha1) {
  for (TScSSLSignatureScheme scheme : offered) {
    // Codes outside the scheme table are skipped before SignatureSchemeInfo indexes it.
    if (scheme >= kScSSLSignatureSchemeCount) continue;
    if (refuseSha1 && SignatureSchemeInfo(scheme).HashAlgorithm == shSHA1) continue;
    if (SignatureSchemeFitsKey(scheme, kind, protocol)) return scheme;
  }
  return kUnknownSignatureScheme;
}

TScSSLSignatureScheme DefaultSignatureScheme(TSigningKeyKind kind, TScSSLProtocol protocol) {
  switch (kind) {
    case TSigningKeyKind::RsaEncryption: return protocol == spTls13 ? ssRSA_PSS_RSAE_SHA256 : ssRSA_PKCS1_SHA256;
    case TSigningKeyKind::RsaPss: return ssRSA_PSS_PSS_SHA256;
    case TSigningKeyKind::EcP256:
    case TSigningKeyKind::EcP384:
    case TSigningKeyKind::EcP521: return CurveScheme(kind);
    case TSigningKeyKind::EcOtherCurve: return protocol == spTls13 ? kUnknownSignatureScheme : ssECDSA_SECP256r1_SHA256;
    case TSigningKeyKind::Ed25519: return ssEd25519;
    default: return kUnknownSignatureScheme;
  }
}

// The checks run in a fixed order, so an unknown code reports seInvalidSignatureSchemeAlgorithm
// before the TLS 1.2 test. The key test uses spTls12, so PKCS#1 schemes stay allowed for
// rsaEncryption keys here.
TSchemeCheck CheckCertificateVerifyScheme(uint16_t code, TSigningKeyKind peerKey) {
  TScSSLSignatureScheme scheme = TCipherSuites::CodeToSignatureScheme(code);
  if (scheme == kUnknownSignatureScheme) return Refuse(adDecryptError, seInvalidSignatureSchemeAlgorithm, scheme);
  if (!IsTls12SignatureScheme(scheme))
    return Refuse(adInsufficientSecurity, seCertificateNotCorrespondToRequiredSignatureAlgorithms, scheme);
  if (!SignatureSchemeFitsKey(scheme, peerKey, spTls12))
    return Refuse(adDecryptError, seCertificateNotCorrespondToRequiredSignatureAlgorithms, scheme);
  return Accept(scheme);
}

TSchemeCheck CheckServerKeyExchangeScheme(uint16_t code, TSigningKeyKind serverKey,
                                          std::span<const TScSSLSignatureScheme> offered) {
  TScSSLSignatureScheme scheme = TCipherSuites::CodeToSignatureScheme(code);
  if (scheme == kUnknownSignatureScheme) return Refuse(adDecryptError, seInvalidSignatureSchemeAlgorithm, scheme);
  // The scheme must be one we sent in our own signature_algorithms; a known scheme we did not
  // offer gets decrypt_error like an unknown one.
  if (std::find(offered.begin(), offered.end(), scheme) == offered.end())
    return Refuse(adDecryptError, seInvalidSignatureSchemeAlgorithm, scheme);
  if (!SignatureSchemeFitsKey(scheme, serverKey, spTls12))
    return Refuse(adDecryptError, seHashVerificationNotCorrespond, scheme);
  return Accept(scheme);
}

std::vector<TScSSLSignatureScheme> ReadSignatureSchemes(THandshakeMessage& message) {
  int32_t length = message.ReadInt16();
  // Example: a length of 6 reads three codes, while 5 raises seInvalidMessage before any code is
  // read. The result can be shorter than length / 2, even empty, since unknown codes are dropped.
  if (length % 2 != 0 || length > message.Remaining()) throw EScError(seInvalidMessage);
  std::vector<TScSSLSignatureScheme> schemes;
  for (int32_t i = 0; i < length / 2; ++i) {
    TScSSLSignatureScheme scheme = TCipherSuites::CodeToSignatureScheme(message.ReadInt16());
    if (scheme != kUnknownSignatureScheme) schemes.push_back(scheme);
  }
  return schemes;
}

void WriteSignatureSchemes(THandshakeMessage& message, std::span<const TScSSLSignatureScheme> schemes) {
  // The prefix counts bytes, two per scheme, and every given scheme is written without filtering.
  message.WriteInt16(static_cast<uint16_t>(2 * schemes.size()));
  for (TScSSLSignatureScheme scheme : schemes) message.WriteInt16(TCipherSuites::SignatureSchemeCode(scheme));
}

}  // namespace zbx::secure
