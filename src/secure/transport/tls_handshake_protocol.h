#pragma once
// The protocol services of TLS 1.0, 1.1 and 1.2: master secret, record keys and Finished through
// the version's PRF; TLS 1.2 also reads and writes the signature_algorithms of a
// CertificateRequest. The session-ticket steps stay with the ticket protection.
#include <vector>

#include "secure/transport/handshake_protocol_service.h"
#include "secure/transport/tls_prf.h"

namespace zbx::secure {

class TTlsCustomHandshakeProtocol : public THandshakeProtocolService {
public:
  using THandshakeProtocolService::THandshakeProtocolService;

  // Both directions, whatever `direction` asks.
  std::unique_ptr<TCipherSuite> CreateCipherSuite(TScSSLCipherAlgorithm cipher, int32_t direction) override;
  void DeriveMasterSecret(const TBytes& preMasterSecret, const TBytes& seed, const char* label) override;
  void WriteFinished(THandshakeMessage& message) override;
  // A body of other than 12 bytes: decode_error; a differing value (compared in constant time):
  // decrypt_error.
  void VerifyFinished(THandshakeMessage& message) override;

  virtual TPseudoRandomClass GetPseudoRandomClass() const = 0;

protected:
  TBytes VerifyData(bool serverLabel);
};

class TTls10HandshakeProtocol : public TTlsCustomHandshakeProtocol {
public:
  using TTlsCustomHandshakeProtocol::TTlsCustomHandshakeProtocol;
  std::unique_ptr<THashAlgorithm> CreateHandshakeHash() override;
  TScSSLProtocol GetProtocolIndex() const override { return spTls1; }
  TPseudoRandomClass GetPseudoRandomClass() const override { return &TPseudoRandomDeriveBytes1::Create; }
};

class TTls11HandshakeProtocol : public TTls10HandshakeProtocol {
public:
  using TTls10HandshakeProtocol::TTls10HandshakeProtocol;
  TScSSLProtocol GetProtocolIndex() const override { return spTls11; }
};

class TTls12HandshakeProtocol : public TTlsCustomHandshakeProtocol {
public:
  using TTlsCustomHandshakeProtocol::TTlsCustomHandshakeProtocol;

  // The 13 schemes without SHA-1.
  void WriteSignatureAlgorithms(THandshakeMessage& message) override;
  // An empty list keeps the previous one; a malformed list: decode_error.
  void ReadSignatureAlgorithms(THandshakeMessage& message) override;
  // Client: the first scheme of the CertificateRequest's list that fits the key, SHA-1 schemes
  // only when nothing else fits; none: unsupported_certificate; a key that cannot sign:
  // handshake_failure.
  void WriteCertificateVerify(THandshakeMessage& message, TScCertificate* certificate) override;
  // A key of a listed certificate type with a scheme of the request's list (as
  // WriteCertificateVerify chooses it).
  bool FitsCertificateRequest(TScCertificate& certificate) override;
  // Server: the scheme must be known and fit the client's key (decrypt_error) and not use SHA-1
  // (insufficient_security); a bad signature: decrypt_error.
  void VerifyCertificateVerify(THandshakeMessage& message, TScCertificate* peerCertificate) override;
  // The first scheme of the client's signature_algorithms that fits the key and does not use
  // SHA-1 (none: handshake_failure); without that extension the key's default scheme.
  void SignServerKeyExchange(THandshakeMessage& message, TScCertificate* certificate) override;
  // Only a scheme this client offered in signature_algorithms and that fits the server key.
  void VerifyServerKeyExchange(THandshakeMessage& message, TScCertificate* peerCertificate) override;
  // SHA-384 for the SHA-384 suites, otherwise SHA-256.
  std::unique_ptr<THashAlgorithm> CreateHandshakeHash() override;
  TScSSLProtocol GetProtocolIndex() const override { return spTls12; }
  TPseudoRandomClass GetPseudoRandomClass() const override { return &TPseudoRandomDeriveBytes12::Create; }

  const std::vector<TScSSLSignatureScheme>& PeerSignatureSchemes() const { return peerSignatureSchemes_; }

private:
  std::vector<TScSSLSignatureScheme> peerSignatureSchemes_;
};

// Compares a received Finished value with the expected one: another length gives decode_error,
// another value decrypt_error; both through the layer's fatal alert.
void CheckFinishedValue(THandshakeProtocolService& service, THandshakeMessage& message, const TBytes& expected);

}  // namespace zbx::secure
