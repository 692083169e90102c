// Signature-scheme rules: which scheme each key kind picks from a peer's list in TLS 1.2 and 1.3,
// the defaults, the checks of a peer's CertificateVerify and ServerKeyExchange scheme, and the
// signature_algorithms list on the wire.
#include <gtest/gtest.h>

#include "record_test_support.h"
#include "secure/base/sc_error.h"
#include "secure/transport/cipher_suite_infos.h"
#include "secure/transport/signature_schemes.h"

namespace zbx::secure {
namespace {

using namespace testing;
using K = TSigningKeyKind;
// kUnknownSignatureScheme under a short name: the answer whenever no scheme fits.
constexpr TScSSLSignatureScheme kNone = kUnknownSignatureScheme;

// One ChooseSignatureScheme row: the signing key's kind, the protocol, the peer's list in its
// order, whether SHA-1 schemes are passed over, and the expected pick.
struct TChoiceCase {
  const char* name;
  K kind;
  TScSSLProtocol protocol;
  std::vector<TScSSLSignatureScheme> offered;
  bool refuseSha1;
  TScSSLSignatureScheme expected;
};

TEST(SignatureSchemes, KeyPicksTheFirstFittingSchemeOfThePeer) {
  // The pick is the first entry of the peer's list that fits the key: RSA keys skip ECDSA, and in
  // TLS 1.3 PKCS#1 too; an RSA-PSS key takes only PSS-PSS; in TLS 1.3 an EC key needs its own
  // curve's scheme, while in TLS 1.2 any ECDSA scheme serves, as p384 taking the P-256 entry
  // shows.
  const TChoiceCase cases[] = {
      {"rsa 1.2 skips ecdsa", K::RsaEncryption, spTls12, {ssECDSA_SECP256r1_SHA256, ssRSA_PSS_RSAE_SHA256, ssRSA_PKCS1_SHA256}, true, ssRSA_PSS_RSAE_SHA256},
      {"rsa 1.2 pkcs1", K::RsaEncryption, spTls12, {ssRSA_PSS_PSS_SHA256, ssRSA_PKCS1_SHA384}, true, ssRSA_PKCS1_SHA384},
      {"rsa 1.3 never pkcs1", K::RsaEncryption, spTls13, {ssRSA_PKCS1_SHA256, ssRSA_PSS_RSAE_SHA384}, true, ssRSA_PSS_RSAE_SHA384},
      {"rsa 1.3 only pkcs1", K::RsaEncryption, spTls13, {ssRSA_PKCS1_SHA256, ssRSA_PKCS1_SHA1}, true, kNone},
      {"rsa 1.2 sha1 refused", K::RsaEncryption, spTls12, {ssRSA_PKCS1_SHA1, ssRSA_PKCS1_SHA256}, true, ssRSA_PKCS1_SHA256},
      {"rsa 1.2 sha1 allowed", K::RsaEncryption, spTls12, {ssRSA_PKCS1_SHA1, ssRSA_PKCS1_SHA256}, false, ssRSA_PKCS1_SHA1},
      {"rsa certificate, only ecdsa requested", K::RsaEncryption, spTls12, {ssECDSA_SECP256r1_SHA256, ssECDSA_SECP384r1_SHA384}, false, kNone},
      {"rsa-pss 1.2", K::RsaPss, spTls12, {ssRSA_PKCS1_SHA256, ssRSA_PSS_RSAE_SHA256, ssRSA_PSS_PSS_SHA384}, true, ssRSA_PSS_PSS_SHA384},
      {"rsa-pss 1.3 without pss-pss", K::RsaPss, spTls13, {ssRSA_PKCS1_SHA256, ssRSA_PSS_RSAE_SHA256}, true, kNone},
      {"p256 1.3", K::EcP256, spTls13, {ssECDSA_SECP384r1_SHA384, ssECDSA_SECP256r1_SHA256}, true, ssECDSA_SECP256r1_SHA256},
      {"p384 1.3", K::EcP384, spTls13, {ssECDSA_SECP256r1_SHA256, ssECDSA_SECP384r1_SHA384}, true, ssECDSA_SECP384r1_SHA384},
      {"p521 1.3", K::EcP521, spTls13, {ssECDSA_SECP256r1_SHA256, ssECDSA_SECP384r1_SHA384, ssECDSA_SECP521r1_SHA512}, true, ssECDSA_SECP521r1_SHA512},
      {"p384 1.3 without its curve", K::EcP384, spTls13, {ssECDSA_SECP256r1_SHA256, ssEd25519}, true, kNone},
      {"p384 1.2 any ecdsa", K::EcP384, spTls12, {ssRSA_PKCS1_SHA256, ssECDSA_SECP256r1_SHA256}, true, ssECDSA_SECP256r1_SHA256},
      {"other curve 1.3", K::EcOtherCurve, spTls13, {ssECDSA_SECP256r1_SHA256}, true, kNone},
      {"other curve 1.2", K::EcOtherCurve, spTls12, {ssEd25519, ssECDSA_SECP521r1_SHA512}, true, ssECDSA_SECP521r1_SHA512},
      {"ed25519 1.3", K::Ed25519, spTls13, {ssECDSA_SECP256r1_SHA256, ssEd25519}, true, ssEd25519},
      {"ed25519 1.2 without it", K::Ed25519, spTls12, {ssECDSA_SECP256r1_SHA256, ssECDSA_SHA1}, false, kNone},
      {"dsa", K::Unsupported, spTls12, {ssRSA_PKCS1_SHA256, ssECDSA_SECP256r1_SHA256, ssEd25519, ssRSA_PKCS1_SHA1}, false, kNone},
      {"empty list", K::RsaEncryption, spTls12, {}, false, kNone},
  };
  // With refuseSha1 off, list order decides: the sha1-allowed row picks PKCS1_SHA1 only because it
  // comes first; an empty list or an Unsupported key gives kNone.
  for (const auto& c : cases)
    EXPECT_EQ(ChooseSignatureScheme(c.kind, c.protocol, c.offered, c.refuseSha1), c.expected) << c.name;
}

TEST(SignatureSchemes, Defaults) {
  const struct {
    K kind;
    TScSSLProtocol protocol;
    TScSSLSignatureScheme expected;
  } cases[] = {
      {K::RsaEncryption, spTls12, ssRSA_PKCS1_SHA256}, {K::RsaEncryption, spTls13, ssRSA_PSS_RSAE_SHA256},
      {K::RsaPss, spTls12, ssRSA_PSS_PSS_SHA256},      {K::RsaPss, spTls13, ssRSA_PSS_PSS_SHA256},
      {K::EcP256, spTls13, ssECDSA_SECP256r1_SHA256},  {K::EcP384, spTls13, ssECDSA_SECP384r1_SHA384},
      {K::EcP521, spTls12, ssECDSA_SECP521r1_SHA512},  {K::EcOtherCurve, spTls12, ssECDSA_SECP256r1_SHA256},
      {K::EcOtherCurve, spTls13, kNone},               {K::Ed25519, spTls13, ssEd25519},
      {K::Unsupported, spTls12, kNone},
  };
  for (const auto& c : cases) {
    TScSSLSignatureScheme scheme = DefaultSignatureScheme(c.kind, c.protocol);
    EXPECT_EQ(scheme, c.expected) << static_cast<int>(c.kind) << " " << static_cast<int>(c.protocol);
    // A default always fits its key.
    if (scheme != kNone) EXPECT_TRUE(SignatureSchemeFitsKey(scheme, c.kind, c.protocol));
  }
}

TEST(SignatureSchemes, PeerSchemeChecks) {
  // offeredWithSha1 adds the SHA-1 PKCS#1 scheme, and the not-offered row expects that scheme
  // refused against the plain list, so these rows rely on Tls12SignatureSchemes lacking it.
  std::vector<TScSSLSignatureScheme> offered(std::begin(Tls12SignatureSchemes), std::end(Tls12SignatureSchemes));
  std::vector<TScSSLSignatureScheme> offeredWithSha1 = offered;
  offeredWithSha1.push_back(ssRSA_PKCS1_SHA1);
  // For CertificateVerify the rejections differ by cause: a SHA-1 scheme gets
  // insufficient_security, a known scheme that does not fit the key gets decrypt_error with the
  // not-corresponding code, and an unknown code gets decrypt_error with the invalid-scheme code.
  const struct {
    const char* name;
    TSchemeCheck check;
    bool accepted;
    TScAlertDescription alert;
    TScErrorCode code;
  } cases[] = {
      {"cv pss rsae", CheckCertificateVerifyScheme(0x0804, K::RsaEncryption), true, adCloseNotify, 0},
      {"cv rsa pkcs1 sha1", CheckCertificateVerifyScheme(0x0201, K::RsaEncryption), false, adInsufficientSecurity,
       seCertificateNotCorrespondToRequiredSignatureAlgorithms},
      {"cv ecdsa sha1", CheckCertificateVerifyScheme(0x0203, K::EcP256), false, adInsufficientSecurity,
       seCertificateNotCorrespondToRequiredSignatureAlgorithms},
      {"cv ecdsa for rsa key", CheckCertificateVerifyScheme(0x0403, K::RsaEncryption), false, adDecryptError,
       seCertificateNotCorrespondToRequiredSignatureAlgorithms},
      {"cv pss-pss for rsaEncryption key", CheckCertificateVerifyScheme(0x0809, K::RsaEncryption), false,
       adDecryptError, seCertificateNotCorrespondToRequiredSignatureAlgorithms},
      {"cv unknown code", CheckCertificateVerifyScheme(0x0999, K::RsaEncryption), false, adDecryptError,
       seInvalidSignatureSchemeAlgorithm},
      {"ske offered", CheckServerKeyExchangeScheme(0x0401, K::RsaEncryption, offered), true, adCloseNotify, 0},
      {"ske not offered", CheckServerKeyExchangeScheme(0x0201, K::RsaEncryption, offered), false, adDecryptError,
       seInvalidSignatureSchemeAlgorithm},
      {"ske sha1 offered", CheckServerKeyExchangeScheme(0x0201, K::RsaEncryption, offeredWithSha1), true,
       adCloseNotify, 0},
      {"ske wrong key", CheckServerKeyExchangeScheme(0x0403, K::RsaEncryption, offered), false, adDecryptError,
       seHashVerificationNotCorrespond},
      {"ske unknown", CheckServerKeyExchangeScheme(0xFFFF, K::EcP256, offered), false, adDecryptError,
       seInvalidSignatureSchemeAlgorithm},
  };
  // For ServerKeyExchange the peer's offer is checked first: a scheme outside it is refused as
  // invalid, SHA-1 passes when offered, and an offered scheme of the wrong key gets the
  // hash-verification code.
  for (const auto& c : cases) {
    EXPECT_EQ(c.check.Accepted, c.accepted) << c.name;
    // Accepted rows carry adCloseNotify and 0 only as fillers; alert and code are compared just
    // for rejections.
    if (!c.accepted) {
      EXPECT_EQ(c.check.Alert, c.alert) << c.name;
      EXPECT_EQ(c.check.Code, c.code) << c.name;
    }
  }
}

// Wraps a body in a handshake header, type 13 (the CertificateRequest that out.Init uses below)
// and a 3-byte length whose top byte is 0, then parses it from offset 0.
std::unique_ptr<THandshakeMessage> SignedMessageOf(const TBytes& body) {
  TBytes bytes = {13, 0, static_cast<uint8_t>(body.size() >> 8), static_cast<uint8_t>(body.size())};
  bytes.insert(bytes.end(), body.begin(), body.end());
  return THandshakeMessage::CreateFromBuffer(std::make_shared<const TBytes>(bytes), 0);
}

TEST(SignatureSchemes, WireList) {
  // The TLS 1.2 list as RFC 8446 numbers it.
  THandshakeMessage out;
  // Init, WriteSignatureSchemes and Complete go in this order; Complete puts the 4-byte header
  // before the body, so the expected text starts with the type and length ahead of the list's own
  // 2-byte length.
  out.Init(htCertificateRequest);
  WriteSignatureSchemes(out, Tls12SignatureSchemes);
  out.Complete();
  EXPECT_EQ(ToHex(out.Message()), "0d00001c001a040105010601040305030603080408050806080908" "0a080b0807");

  // Each body starts with the list's 2-byte length in bytes: 'unknown dropped' gives 6 for three
  // codes and loses the unknown one, while an odd length, a length past the message's end, or a
  // body too short to hold the length fails.
  const struct {
    const char* name;
    TBytes body;
    std::vector<TScSSLSignatureScheme> expected;
    bool fails;
  } cases[] = {
      {"empty", {0, 0}, {}, false},
      {"unknown dropped", {0, 6, 0x04, 0x01, 0x99, 0x99, 0x08, 0x07}, {ssRSA_PKCS1_SHA256, ssEd25519}, false},
      {"odd length", {0, 3, 0x04, 0x01, 0x05}, {}, true},
      {"past the message", {0, 6, 0x04, 0x01}, {}, true},
      {"no length", {0}, {}, true},
  };
  for (const auto& c : cases) {
    auto m = SignedMessageOf(c.body);
    try {
      auto schemes = ReadSignatureSchemes(*m);
      EXPECT_FALSE(c.fails) << c.name;
      EXPECT_EQ(schemes, c.expected) << c.name;
      // A good read must also consume the whole list, leaving nothing behind in the message.
      EXPECT_EQ(m->Remaining(), 0) << c.name;
    } catch (const EScError& e) {
      // Each malformed body surfaces as EScError with seInvalidMessage rather than as a partial
      // list.
      EXPECT_TRUE(c.fails) << c.name;
      EXPECT_EQ(e.ErrorCode(), seInvalidMessage) << c.name;
    }
  }
}

}  // namespace
}  // namespace zbx::secure
