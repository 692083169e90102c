#pragma once
// What both handshake sides share of the key exchange: the suite groups below TLS 1.3, the
// HelloRetryRequest random and downgrade sentinel of RFC 8446, fresh EC key pairs and the ECDH
// shared secret.
#include <array>
#include <cstdint>
#include <memory>

#include "secure/transport/session_types.h"

namespace zbx::secure {

struct TScKeyECData;
class TScCustomECPoint;

inline bool IsAnonymousSuite(TScSSLCipherAlgorithm s) {
  return s >= caAnon_RC4_128_MD5 && s <= caAnon_AES_256_CBC_SHA256;
}
inline bool IsRsaTransportSuite(TScSSLCipherAlgorithm s) {
  return s >= caRSA_RC4_128_MD5 && s <= caRSA_AES_256_GCM_SHA384;
}
inline bool IsDheSuite(TScSSLCipherAlgorithm s) {
  return s >= caDHE_RSA_DES_56_CBC_SHA && s <= caDHE_RSA_CHACHA20_POLY1305_SHA256;
}
inline bool IsEcdheSuite(TScSSLCipherAlgorithm s) {
  return s >= caECDHE_RSA_RC4_128_SHA && s <= caECDHE_ECDSA_CHACHA20_POLY1305_SHA256;
}
inline bool IsEcdsaSuite(TScSSLCipherAlgorithm s) {
  return s >= caECDHE_ECDSA_RC4_128_SHA && s <= caECDHE_ECDSA_CHACHA20_POLY1305_SHA256;
}
inline bool IsTls13Suite(TScSSLCipherAlgorithm s) { return s >= caAES_128_GCM_SHA256 && s <= caCHACHA20_POLY1305_SHA256; }
inline bool IsFiniteFieldGroup(TScKExNamedGroupType g) { return g >= kex_ffDHE2048 && g <= kex_ffDHE8192; }

// The server random of a HelloRetryRequest (RFC 8446, 4.1.3).
inline constexpr std::array<uint8_t, 32> kHelloRetryRandom = {
    0xCF, 0x21, 0xAD, 0x74, 0xE5, 0x9A, 0x61, 0x11, 0xBE, 0x1D, 0x8C, 0x02, 0x1E, 0x65, 0xB8, 0x91,
    0xC2, 0xA2, 0x11, 0x16, 0x7A, 0xBB, 0x8C, 0x5E, 0x07, 0x9E, 0x09, 0xE2, 0xC8, 0xA8, 0x33, 0x9C};
// The first seven of the last eight bytes of a downgraded server random; the eighth is 01 below
// TLS 1.3 and 00 below TLS 1.2.
inline constexpr std::array<uint8_t, 7> kDowngradeSentinel = {'D', 'O', 'W', 'N', 'G', 'R', 'D'};

// A fresh key pair on a named curve group.
std::unique_ptr<TScKeyECData> NewECKeyPair(TScKExNamedGroupType group);

// The ECDH shared secret of an own key pair and a peer point: the x-coordinate at the field size,
// or the 32 X25519 bytes. A point the curve refuses, the point at infinity and an all-zero X25519
// result raise seIllegalKeyShareParameters.
TBytes EcdhSharedSecret(const TScKeyECData& own, const TScCustomECPoint& peer);

}  // namespace zbx::secure
