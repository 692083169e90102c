// The TLS 1.3 signature-scheme rules as tables: what each certificate key signs with against a
// peer's list, and the verdict on each received scheme.
#include <vector>

#include <gtest/gtest.h>

#include "secure/transport/tls13_signature_schemes.h"

namespace zbx::secure {
namespace {

// Ec keys carry their curve. kK256 is on secp256k1 and kDsa is Other, and the cases expect neither
// to sign with any scheme.
const TTlsSigningKey kRsa{TTlsKeyKind::Rsa};
const TTlsSigningKey kRsaPss{TTlsKeyKind::RsaPss};
const TTlsSigningKey kP256{TTlsKeyKind::Ec, secp256r1};
const TTlsSigningKey kP384{TTlsKeyKind::Ec, secp384r1};
const TTlsSigningKey kP521{TTlsKeyKind::Ec, secp521r1};
const TTlsSigningKey kK256{TTlsKeyKind::Ec, secp256k1};
const TTlsSigningKey kEd25519{TTlsKeyKind::Ed25519};
const TTlsSigningKey kDsa{TTlsKeyKind::Other};

// With no list the key's default scheme is expected. With a list, the first scheme in the peer's
// order that fits the key is expected, skipping PKCS#1 and SHA-1 schemes.
TEST(Tls13SignatureSchemes, ChoiceFitsTheKeyAndFollowsThePeersOrder) {
  using L = std::vector<TScSSLSignatureScheme>;
  // The default list a peer sends: PKCS#1 first, SHA-1 schemes last.
  const L defaults = {ssRSA_PKCS1_SHA256,    ssRSA_PKCS1_SHA384,    ssRSA_PKCS1_SHA512,
                      ssECDSA_SECP256r1_SHA256, ssECDSA_SECP384r1_SHA384, ssECDSA_SECP521r1_SHA512,
                      ssRSA_PSS_RSAE_SHA256, ssRSA_PSS_RSAE_SHA384, ssRSA_PSS_RSAE_SHA512,
                      ssRSA_PSS_PSS_SHA256,  ssRSA_PSS_PSS_SHA384,  ssRSA_PSS_PSS_SHA512,
                      ssEd25519,             ssRSA_PKCS1_SHA1,      ssECDSA_SHA1};
  struct Case {
    const char* name;
    TTlsSigningKey key;
    bool withList;
    L list;
    TScSSLSignatureScheme expected;
  };
  // kUnknownSignatureScheme is the answer when nothing fits.
  const auto none = kUnknownSignatureScheme;
  const Case cases[] = {
      {"rsa default", kRsa, false, {}, ssRSA_PSS_RSAE_SHA256},
      {"rsa-pss default", kRsaPss, false, {}, ssRSA_PSS_PSS_SHA256},
      {"p256 default", kP256, false, {}, ssECDSA_SECP256r1_SHA256},
      {"p384 default", kP384, false, {}, ssECDSA_SECP384r1_SHA384},
      {"p521 default", kP521, false, {}, ssECDSA_SECP521r1_SHA512},
      {"secp256k1 cannot sign", kK256, false, {}, none},
      {"ed25519 default", kEd25519, false, {}, ssEd25519},
      {"dsa cannot sign", kDsa, false, {}, none},
      {"rsa skips pkcs1", kRsa, true, defaults, ssRSA_PSS_RSAE_SHA256},
      {"rsa-pss takes pss-pss", kRsaPss, true, defaults, ssRSA_PSS_PSS_SHA256},
      {"p384 takes its curve", kP384, true, defaults, ssECDSA_SECP384r1_SHA384},
      {"p521 takes its curve", kP521, true, defaults, ssECDSA_SECP521r1_SHA512},
      {"ed25519 from list", kEd25519, true, defaults, ssEd25519},
      {"peer order", kRsa, true, {ssRSA_PSS_RSAE_SHA512, ssRSA_PSS_RSAE_SHA256}, ssRSA_PSS_RSAE_SHA512},
      {"rsa only sha1 offered", kRsa, true, {ssRSA_PKCS1_SHA1}, none},
      {"rsa only pkcs1 offered", kRsa, true, {ssRSA_PKCS1_SHA256, ssRSA_PKCS1_SHA384}, none},
      {"rsa only ecdsa offered", kRsa, true, {ssECDSA_SECP256r1_SHA256, ssECDSA_SECP384r1_SHA384}, none},
      {"p384 only p256 offered", kP384, true, {ssECDSA_SECP256r1_SHA256}, none},
      {"p256 only ecdsa-sha1", kP256, true, {ssECDSA_SHA1}, none},
      {"rsa-pss not rsae", kRsaPss, true, {ssRSA_PSS_RSAE_SHA256}, none},
      {"empty list", kP256, true, {}, none},
  };
  for (const Case& c : cases) {
    // The list's address is passed only when withList is set. So "empty list" (an empty list
    // given) yields none, while the default cases pass null and get the key's default.
    std::span<const TScSSLSignatureScheme> list(c.list);
    EXPECT_EQ(ChooseTls13SignatureScheme(c.key, c.withList ? &list : nullptr), c.expected) << c.name;
  }
}

TEST(Tls13SignatureSchemes, ReceivedSchemeVerdicts) {
  struct Case {
    const char* name;
    uint16_t code;
    TTlsSigningKey key;
    TScAlertDescription alert;
    TScErrorCode error;
  };
  // The codes are TLS SignatureScheme code points: 0x0804/0x0806 rsa_pss_rsae, 0x0809
  // rsa_pss_pss_sha256, 0x0403 and 0x0503 ecdsa P-256 and P-384, 0x0807 ed25519, 0x0201/0x0203 the
  // SHA-1 schemes, 0x0401 rsa_pkcs1_sha256. 0x0808 is expected to be treated as unknown. A SHA-1
  // scheme reports the hash error even where it also fits the key.
  const Case cases[] = {
      {"rsae on rsa", 0x0804, kRsa, adCloseNotify, 0},
      {"rsae-sha512 on rsa", 0x0806, kRsa, adCloseNotify, 0},
      {"pss-pss on rsa-pss", 0x0809, kRsaPss, adCloseNotify, 0},
      {"p256 on p256", 0x0403, kP256, adCloseNotify, 0},
      {"ed25519", 0x0807, kEd25519, adCloseNotify, 0},
      {"unknown code", 0x0808, kEd25519, adIllegalParameter, seInvalidSignatureSchemeAlgorithm},
      {"ecdsa on rsa", 0x0403, kRsa, adIllegalParameter, seCertificateNotCorrespondToRequiredSignatureAlgorithms},
      {"rsae on rsa-pss", 0x0804, kRsaPss, adIllegalParameter, seCertificateNotCorrespondToRequiredSignatureAlgorithms},
      {"rsa-pkcs1-sha1", 0x0201, kRsa, adIllegalParameter, seInvalidHashAlgorithm},
      {"ecdsa-sha1", 0x0203, kP256, adIllegalParameter, seInvalidHashAlgorithm},
      {"pkcs1-sha256", 0x0401, kRsa, adIllegalParameter, seCertificateNotCorrespondToRequiredSignatureAlgorithms},
      {"p384 scheme on p256", 0x0503, kP256, adIllegalParameter,
       seCertificateNotCorrespondToRequiredSignatureAlgorithms},
  };
  for (const Case& c : cases) {
    // An accepted scheme comes back as close_notify with error code 0. A refused one comes back as
    // illegal_parameter with an error code that names the reason.
    const TSchemeVerdict v = CheckTls13PeerScheme(c.code, c.key);
    EXPECT_EQ(v.Alert, c.alert) << c.name;
    EXPECT_EQ(v.Code, c.error) << c.name;
  }
}

}  // namespace
}  // namespace zbx::secure
