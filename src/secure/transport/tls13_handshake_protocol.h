#pragma once
// TTls13HandshakeProtocol: the protocol service of TLS 1.3 over the service base. It runs the key
// schedule on the base's transcript, builds the AEAD record ciphers of the traffic secrets, writes
// and checks Finished, and reads and writes the TLS 1.3 forms of Certificate, CertificateRequest
// and NewSessionTicket; tickets are protected by the session-ticket protection.
#include <memory>
#include <vector>

#include "secure/transport/handshake_protocol_service.h"
#include "secure/transport/tls13_key_schedule.h"

namespace zbx::secure {

class TTls13HandshakeProtocol : public THandshakeProtocolService {
public:
  TTls13HandshakeProtocol(THandshakeLayer* layer, TScSSLEntity entity);
  explicit TTls13HandshakeProtocol(THandshakeProtocolService* old);
  ~TTls13HandshakeProtocol() override;

  // The key-exchange result DeriveHandshakeSecrets uses (wiped afterwards), and the PSK of a
  // resumption that DeriveEarlySecret uses (none: HashLen zero bytes).
  void SetSharedSecret(const TBytes& secret);
  void SetPreSharedKey(const TBytes& psk);

  void ResetTranscriptForRetry() override;
  std::unique_ptr<TCipherSuite> CreateCipherSuite(TScSSLCipherAlgorithm cipher, int32_t direction) override;
  void SaveClientHelloHash() override;
  void DeriveEarlySecret() override;
  void DeriveHandshakeSecrets() override;
  void DeriveApplicationSecrets() override;
  void DeriveResumptionSecret() override;
  void UpdateClientTrafficSecret() override;
  void UpdateServerTrafficSecret() override;
  void DeriveMasterSecret(const TBytes&, const TBytes&, const char*) override {}
  void WriteCertificateRequest(THandshakeMessage& message, const TScDistinguishedNameList* authorityNames) override;
  std::unique_ptr<TScDistinguishedNameList> ReadCertificateRequest(THandshakeMessage& message) override;
  void WriteCertificate(THandshakeMessage& message, const std::vector<TScCertificate*>* certificates) override;
  void ReadCertificate(THandshakeMessage& message, TScCertificates& certificates) override;
  // Signs 64 spaces, the signer's context string, a zero byte and the transcript hash. A server
  // takes the first scheme of the client's signature_algorithms that fits its key (none:
  // handshake_failure), a client the first of the CertificateRequest's (none:
  // unsupported_certificate); without a list the key's own scheme. A key with no TLS 1.3 scheme:
  // handshake_failure.
  void WriteCertificateVerify(THandshakeMessage& message, TScCertificate* certificate) override;
  // A key with a scheme of the request's signature_algorithms (any of its own without them).
  bool FitsCertificateRequest(TScCertificate& certificate) override;
  // The scheme must fit the peer's key (see CheckTls13PeerScheme) and, on a client, be one it
  // offered (illegal_parameter); a bad signature is decrypt_error.
  void VerifyCertificateVerify(THandshakeMessage& message, TScCertificate* peerCertificate) override;
  void WriteFinished(THandshakeMessage& message) override;
  void VerifyFinished(THandshakeMessage& message) override;
  void WriteNewSessionTicket(THandshakeMessage& message, TScSSLSessionInfo& session) override;
  void ReadNewSessionTicket(THandshakeMessage& message, TScSSLSessionInfo& session) override;
  void FindResumptionTicket(THandshakeMessage& message, TTLSHelloExtensions& clientHelloExtensions,
                            TScSSLSessionInfo& session, int32_t& index) override;
  std::unique_ptr<THashAlgorithm> CreateHandshakeHash() override;
  TScSSLProtocol GetProtocolIndex() const override { return spTls13; }

  // The schedule of the negotiated suite's hash, made on first use.
  TTls13KeySchedule& Schedule();

protected:
  std::unique_ptr<TScNewSessionTicket> EncryptTicket(TScSSLSessionInfo& session) override;
  bool DecryptTicket(TScNewSessionTicket& ticket, TScSSLSessionInfo& session) override;

private:
  bool IsClient() const { return Entity() == ceClient; }
  TBytes TranscriptHash();
  // What a CertificateVerify signs: by the server or by the client.
  TBytes CertificateVerifyContent(bool serverSigns);

  std::unique_ptr<TTls13KeySchedule> schedule_;
  TBytes sharedSecret_;
  TBytes preSharedKey_;
  TBytes clientHelloHash_;
  TBytes certificateRequestContext_;
  TBytes peerCertificateRequestContext_;
  // The signature_algorithms of the received CertificateRequest.
  std::vector<TScSSLSignatureScheme> peerRequestSchemes_;
  bool peerRequestHasSchemes_ = false;
};

}  // namespace zbx::secure
