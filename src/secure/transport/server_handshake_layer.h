#pragma once
// TServerHandshakeLayer: the server side of the TLS handshake (SSL 3.0 to TLS 1.3). It answers a
// ClientHello: version, suite, compression, key-share group and resumption are chosen with the
// client's preference deciding and the server's settings filtering; then it sends the flights of
// the version, runs the server's key exchange, reads the client's key exchange, certificate and
// Finished, and issues tickets. It never starts a handshake on its own; a HelloRequest asks the
// client for one.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "secure/base/big_integer.h"
#include "secure/base/ec_cryptography.h"
#include "secure/transport/finite_field_dh.h"
#include "secure/transport/handshake_layer.h"

namespace zbx::secure {

class TScCertificateList;
class TTLSRenegotiationIndicationExtension;

class TServerHandshakeLayer : public THandshakeLayer {
public:
  // The suite code a client signals secure renegotiation with instead of the extension.
  static constexpr uint16_t kEmptyRenegotiationInfoScsv = 0x00FF;
  // The suite code of a client retrying with a lower version than it supports.
  static constexpr uint16_t kFallbackScsv = 0x5600;

  TServerHandshakeLayer(TRecordLayer* recordLayer, TScSecurityOptions* options);
  ~TServerHandshakeLayer() override;

  void ClearSecrets() override;
  void ResetState() override;
  // A server never opens a handshake.
  void StartHandshake() override;
  // Sends a HelloRequest.
  void StartRenegotiation() override;

  // Test hook: each secret as it is derived, under the key-log label of its kind ("CLIENT_RANDOM"
  // for a TLS 1.0-1.2 or SSL 3.0 master secret, "CLIENT_HANDSHAKE_TRAFFIC_SECRET",
  // "SERVER_HANDSHAKE_TRAFFIC_SECRET", "CLIENT_TRAFFIC_SECRET_0", "SERVER_TRAFFIC_SECRET_0"),
  // with the client random.
  std::function<void(const std::string& label, const TBytes& clientRandom, const TBytes& secret)> OnSecret;

  bool HelloRetrySent = false;
  TScSSLProtocol ClientVersion = spSsl3;
  bool SignatureAlgorithmsReceived = false;
  bool SupportedGroupsReceived = false;
  bool KeyShareReceived = false;

protected:
  void ProcessHandshakeMessage(THandshakeMessage& message) override;
  void AfterHandshakeMessage(TScHandshakeType kind) override;

private:
  // Hellos and negotiation.
  void ProcessClientHello(THandshakeMessage& message);
  TScSSLCipherAlgorithm ChooseCipherSuite(const std::vector<TScSSLCipherAlgorithm>& offered);
  TScCompression ChooseCompression(const std::vector<TScCompression>& offered);
  // Below TLS 1.3: judges the client's ec_point_formats and answers it when an ECC suite was chosen.
  void AnswerPointFormats(TScSSLCipherAlgorithm suite);
  // Under TLS 1.3: the own key signs under a scheme the client offered, else handshake_failure
  // before the ServerHello.
  void CheckTls13Signer();
  void FindResumption(THandshakeMessage& message, const std::vector<TScSSLCipherAlgorithm>& offered);
  // The tag of this server's set-up for this hello: a digest of its own chain, of whether it asks
  // for client certificates and of the server name the hello named (kSetupTagSize bytes). Its
  // sessions and tickets carry it.
  TBytes OwnSetupTag();
  // Whether a restored session may resume here: its version, its set-up tag (SessionInfo's, set
  // for this hello), and, when this server asks for client certificates, the client's chain
  // (none included) passing this server's check again.
  bool SessionFitsSetup(const TScSSLSessionInfo& session);
  // The suite and compression of the hello (the session's while it resumes; one the choice leaves
  // out ends the resumption), kept in SessionInfo or, once fixed, checked against it; with
  // resumable, the peer of a resumed session (none otherwise). Run again once a resumption is
  // withdrawn.
  void ChooseSessionParameters(const std::vector<TScSSLCipherAlgorithm>& offered,
                               const std::vector<TScCompression>& methods, bool resumable);
  void CheckRenegotiationIndication(TTLSRenegotiationIndicationExtension* received, bool scsvOffered);
  void SendServerHello();
  void SendServerFlight();
  void ChooseKeyShareGroup();
  // Withdraws a TLS 1.3 resumption: no pre_shared_key answer, early secret without the PSK.
  void DropPreSharedKey();
  // Whether the suite can be served with the own chain (its key algorithm fits the suite) and its
  // key exchange signed in a way the client takes.
  bool SuiteFitsCertificate(TScSSLCipherAlgorithm suite);
  // Fills OwnCertificates through OnSelectCertificates, once per handshake, and pins the leaf
  // (PinOwnLeaf).
  void SelectOwnCertificates();
  // handshake_failure (seCertificateMustBePrivate) before the own chain goes out when the leaf's
  // key holds no private part: a certificate renewed with another key pair whose private key is
  // not imported yet signs nothing.
  void CheckOwnKeyIsPrivate();

  // Key exchange, client authentication and finish.
  void CompleteServerKeyShare();
  void SendEncryptedExtensions();
  void SendCertificateRequest();
  void SendServerKeyExchange();
  void SendServerHelloDone();
  void ProcessClientKeyExchange(THandshakeMessage& message);
  void AfterClientKeyExchange();
  void ProcessClientFinished(THandshakeMessage& message);
  void AfterClientFinished();
  void SendNewSessionTicket();
  void SendNoRenegotiationWarning();
  void ReadRsaPreMasterSecret(THandshakeMessage& message);
  void ReadDhePreMasterSecret(THandshakeMessage& message);
  void ReadEcdhePreMasterSecret(THandshakeMessage& message);
  void ReportSecret(const char* label, const TBytes& secret);
  void ReportTls13Secrets(bool application);

  TBytes preMasterSecret_;
  TBigIntegerPtr dhPrime_;
  TBigIntegerPtr dhGenerator_;
  TDHPrivateExponent dhPrivate_;
  std::unique_ptr<TScKeyECData> ecKey_;
  // The groups a TLS 1.0-1.2 ECDHE or DHE suite of this handshake uses (chosen with the suite).
  TScKExNamedGroupType ecdheGroup_ = kex_secp256r1;
  TScKExNamedGroupType dheGroup_ = kex_ffDHE2048;
  std::unique_ptr<TScSSLSessionInfo> resumptionSession_;
  std::unique_ptr<TScCertificateList> selectedCertificates_;
  // How many compression methods the ClientHello listed, known or not.
  int32_t methodsOffered_ = 0;
  bool certificatesSelected_ = false;
  bool ignoredClientHello_ = false;
  // The ClientHello's legacy version bytes: the version an RSA pre-master secret carries.
  uint8_t legacyVersion_[2] = {3, 0};
};

// The server side's class reference (a THandshakeLayerClass).
std::unique_ptr<THandshakeLayer> CreateServerHandshakeLayer(TRecordLayer* recordLayer, TScSecurityOptions* options);

}  // namespace zbx::secure
