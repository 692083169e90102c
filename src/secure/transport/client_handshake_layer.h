#pragma once
// TClientHandshakeLayer: the client side of the TLS handshake (SSL 3.0 to TLS 1.3): the state
// checks and dispatch of received messages, the ClientHello with its resumption offers, the
// ServerHello and HelloRetryRequest checks (versions, suites, downgrade sentinels, extensions),
// the key exchanges of every version, client certificates (also after a TLS 1.3 handshake),
// KeyUpdate answers and secure renegotiation.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "secure/base/big_integer.h"
#include "secure/base/ec_cryptography.h"
#include "secure/transport/handshake_layer.h"

namespace zbx::secure {

class TScCertificateList;
class TTLSHelloExtension;

// The most tickets a session keeps from the server of one connection.
constexpr int32_t kMaxKeptTickets = 8;

// The client side's class reference (a THandshakeLayerClass).
std::unique_ptr<THandshakeLayer> CreateClientHandshakeLayer(TRecordLayer* recordLayer, TScSecurityOptions* options);

// Receives each secret as it is derived, under its NSS key-log label ("CLIENT_RANDOM" with the
// master secret, "CLIENT_HANDSHAKE_TRAFFIC_SECRET", "SERVER_TRAFFIC_SECRET_0", ...), with the
// client random it belongs to.
using TKeyLogEvent = std::function<void(const std::string& label, const TBytes& clientRandom, const TBytes& secret)>;

class TClientHandshakeLayer : public THandshakeLayer {
public:
  TClientHandshakeLayer(TRecordLayer* recordLayer, TScSecurityOptions* options);
  ~TClientHandshakeLayer() override;

  void ClearSecrets() override;
  void StartHandshake() override;
  void StartRenegotiation() override;

  bool HelloRetryReceived() const { return helloRetryReceived_; }
  bool CertificateRequested() const { return certificateRequested_; }

  // Unset by default; the secrets are never kept or written anywhere by the layer itself.
  TKeyLogEvent OnKeyLog;

protected:
  void ProcessHandshakeMessage(THandshakeMessage& message) override;
  void AfterHandshakeMessage(TScHandshakeType kind) override;

private:
  // Hellos.
  void PrepareKeyExchangeExtensions();
  void AddPskExtensions(const TScNewSessionTicket& ticket, uint32_t now);
  void ProcessHelloRequest(THandshakeMessage& message);
  void ProcessServerHello(THandshakeMessage& message);
  void CheckServerExtension(TTLSHelloExtension& extension, bool retryRequest, TScSSLProtocol& protocol,
                            uint8_t legacyMinor);
  void ApplyFragmentLimits();
  void PrepareRetryKeyShare();
  // Key exchange and authentication.
  void CompleteKeyShare();
  void ProcessEncryptedExtensions(THandshakeMessage& message);
  void ProcessServerKeyExchange(THandshakeMessage& message);
  void ProcessCertificateRequest(THandshakeMessage& message);
  void ProcessServerHelloDone(THandshakeMessage& message);
  void SendClientFlight();
  void SendClientKeyExchange();
  void ProcessServerFinished(THandshakeMessage& message);
  void AfterServerFinished();
  void SendClientCertificates();
  void SendClientFinishedFlight();
  void AnswerPostHandshakeRequest();
  void ProcessNewSessionTicket(THandshakeMessage& message);
  // Back to the transcript of the finished TLS 1.3 handshake (kept only while the server may
  // still ask for a certificate after it).
  void RestoreHandshakeTranscript();

  bool Accepts(TScHandshakeType kind) const;
  void Dispatch(THandshakeMessage& message);
  bool IsTls13() const { return GetProtocolVersion() == spTls13; }
  void LogSecret(const char* label, const TBytes& secret);
  void LogTls13Secrets(bool application);

  bool helloRetryReceived_ = false;
  bool certificateRequested_ = false;
  bool serverKeyExchangeReceived_ = false;
  bool postHandshakeRequest_ = false;
  // A NewSessionTicket of this handshake has replaced the tickets of an earlier one.
  bool ticketsReplaced_ = false;
  bool cookieAdded_ = false;
  // Set by a HelloRequest that came inside a handshake (ignored): the last message before it, which
  // the after-action restores over the base's record of the request, so the handshake goes on.
  std::optional<TScHandshakeType> ignoredRequestLast_;
  TBigIntegerPtr dhPrime_;
  TBigIntegerPtr dhGenerator_;
  TBigIntegerPtr dhServerPublic_;
  std::unique_ptr<TScKeyECData> ecKey_;
  std::unique_ptr<TScCustomECPoint> serverECPoint_;
  TBytes ecdhSecret_;
  // What the last ClientHello offered.
  std::vector<TScSSLCipherAlgorithm> offeredSuites_;
  TBytes sentCompressions_;
  TBytes sentSessionId_;
  uint8_t sentVersion_[2] = {3, 3};
  // The version of the session offered for resumption (the layer's own service replaces it in
  // SessionInfo when it is made).
  TScSSLProtocol resumeVersion_ = spSsl3;
  std::unique_ptr<TScCertificateList> selectedCertificates_;
  TBytes handshakeTranscript_;
};

}  // namespace zbx::secure
