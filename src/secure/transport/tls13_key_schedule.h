#pragma once
// The TLS 1.3 key schedule (RFC 8446 section 7): HKDF-Extract and HKDF-Expand (RFC 5869), the
// labelled expansion with the "tls13 " prefix, the early, handshake, application and resumption
// secrets, traffic key updates, the record keys of a traffic secret, Finished and PSK binders.
// The TLS 1.3 protocol service holds one; a failure the peer must hear of goes to FatalAlert.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "secure/base/cipher_suites.h"
#include "secure/base/error_codes.h"
#include "secure/base/hmac.h"
#include "secure/base/shared_types.h"
#include "secure/transport/alert_description.h"

namespace zbx::secure {

// HKDF-Expand as a byte stream: T(i) = HMAC(PRK, T(i-1) || info || i), handed out across block
// boundaries. RFC 5869 allows 255 blocks; asking for more raises seInvalidInputArgs.
class THMACDeriveKeyBytes {
public:
  // A null hash class or an empty PRK raises seInvalidInputArgs.
  THMACDeriveKeyBytes(THashClass hashClass, const TBytes& prk, const TBytes& info);
  THMACDeriveKeyBytes(const THMACDeriveKeyBytes&) = delete;
  THMACDeriveKeyBytes& operator=(const THMACDeriveKeyBytes&) = delete;
  ~THMACDeriveKeyBytes();

  // The next count bytes; a negative count raises seInvalidInputArgs.
  TBytes GetBytes(int32_t count);

private:
  void NextBlock();

  std::unique_ptr<THMAC> hmac_;
  TBytes info_;  // info followed by the counter byte
  TBytes block_;
  int32_t position_ = 0;
  TBytes t_;
};

// Raises after telling the peer; must not return.
using TFatalAlertHandler = std::function<void(TScAlertDescription description, TScErrorCode code)>;

// Zeroes and empties the bytes.
void ZeroAndClear(TBytes& bytes);

class TTls13KeySchedule {
public:
  // shSHA256 or shSHA384; anything else raises seInvalidInputArgs.
  explicit TTls13KeySchedule(TScHashAlgorithm hash);
  TTls13KeySchedule(const TTls13KeySchedule&) = delete;
  TTls13KeySchedule& operator=(const TTls13KeySchedule&) = delete;
  ~TTls13KeySchedule();

  // The hash of a TLS 1.3 suite: SHA-384 for caAES_256_GCM_SHA384, SHA-256 otherwise.
  static TScHashAlgorithm SuiteHash(TScSSLCipherAlgorithm suite);

  TScHashAlgorithm GetHashAlgorithm() const { return hash_; }
  THashClass GetHashClass() const { return hashClass_; }
  int32_t GetHashLength() const { return hashLength_; }
  // Hash of the empty string, computed on first use.
  const TBytes& GetEmptyHash();
  TBytes Hash(std::span<const uint8_t> data) const;

  TBytes HkdfExtract(const TBytes& salt, const TBytes& ikm) const;
  TBytes HkdfExpand(const TBytes& prk, const TBytes& info, int32_t length) const;
  // A context of 256 bytes or more is a decode_error (seInvalidInputArgs).
  TBytes HkdfExpandLabel(const TBytes& secret, std::string_view label, std::span<const uint8_t> context,
                         int32_t length);
  TBytes DeriveSecret(const TBytes& secret, std::string_view label, const TBytes& transcriptHash);

  // The stages, in this order. psk empty: no PSK (HashLen zero bytes, no binder key).
  void DeriveEarlySecret(const TBytes& psk);
  // transcriptHash: through ServerHello.
  void DeriveHandshakeSecrets(const TBytes& sharedSecret, const TBytes& transcriptHash);
  // transcriptHash: through the server Finished.
  void DeriveApplicationSecrets(const TBytes& transcriptHash);
  // transcriptHash: through the client Finished.
  void DeriveResumptionSecret(const TBytes& transcriptHash);
  void UpdateClientTrafficSecret();
  void UpdateServerTrafficSecret();

  // The record key (keySize bytes) and 12-byte IV of a traffic secret.
  void TrafficKeys(const TBytes& secret, int32_t keySize, TBytes& key, TBytes& iv);

  // verify_data of the client's (client True) or server's Finished: keyed from that side's
  // handshake traffic secret while it stands, else from its current traffic secret (a
  // post-handshake Finished); the handshake traffic secret is emptied afterwards.
  TBytes ComputeFinished(bool client, const TBytes& transcriptHash);
  // A received Finished: a length other than HashLen is a decode_error (seInvalidMessage), a
  // differing value a decrypt_error (seHashVerificationNotCorrespond); compared in constant time.
  void VerifyFinished(bool client, std::span<const uint8_t> data, const TBytes& transcriptHash);

  // The PSK of a ticket: HKDF-Expand-Label(resumption secret, "resumption", nonce, HashLen).
  TBytes ResumptionPsk(const TBytes& resumptionSecret, const TBytes& nonce);
  // Runs DeriveEarlySecret with the ticket's PSK and answers the binder over data.
  TBytes ComputeBinder(std::span<const uint8_t> data, const TBytes& resumptionSecret, const TBytes& nonce);

  // The content a CertificateVerify signs: 64 spaces, the context string of the signing side,
  // a zero byte and the transcript hash.
  static TBytes CertificateVerifyContent(bool serverSigns, const TBytes& transcriptHash);

  // The chaining secret: derived-from-early, derived-from-handshake, then the master secret;
  // emptied once the resumption master secret exists.
  TBytes Secret;
  TBytes BinderKey;
  TBytes BinderFinishedKey;
  TBytes ClientTrafficSecret;
  TBytes ServerTrafficSecret;
  TBytes ClientHandshakeTrafficSecret;
  TBytes ServerHandshakeTrafficSecret;
  TBytes ClientApplicationTrafficSecret;
  TBytes ServerApplicationTrafficSecret;
  TBytes ResumptionMasterSecret;

  // Where protocol failures go; by default EScAlertError is raised without sending anything.
  TFatalAlertHandler FatalAlert;

private:
  [[noreturn]] void Fail(TScAlertDescription description, TScErrorCode code);
  TBytes FinishedValue(bool client, const TBytes& transcriptHash);

  TScHashAlgorithm hash_;
  THashClass hashClass_;
  int32_t hashLength_;
  TBytes emptyHash_;
};

}  // namespace zbx::secure
