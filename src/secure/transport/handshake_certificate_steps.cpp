// The handshake layer's certificate steps: sending Certificate, CertificateVerify and Finished,
// and the checks on a received Certificate.
#include <memory>
#include <string>
#include <utility>

#include "secure/keys/certificate.h"
#include "secure/keys/key.h"
#include "secure/transport/handshake_layer.h"
#include "secure/transport/hello_extension_kinds.h"
#include "secure/transport/hello_extensions.h"
#include "secure/transport/record_layer.h"
#include "secure/transport/security_options.h"
#include "secure/transport/tls_certificate_chain.h"

namespace zbx::secure {

void THandshakeLayer::SendCertificate(const std::vector<TScCertificate*>& certificates) {
  THandshakeMessage& message = OutMessage();
  message.Init(htCertificate);
  // Written by the protocol service of the version now in use; SendMessage adds it to the
  // transcript before sending.
  ProtocolService().WriteCertificate(message, &certificates);
  SendMessage(message, true);
}

void THandshakeLayer::SendCertificateVerify(TScCertificate* certificate) {
  THandshakeMessage& message = OutMessage();
  message.Init(htCertificateVerify);
  ProtocolService().WriteCertificateVerify(message, certificate);
  SendMessage(message, true);
}

void THandshakeLayer::SendFinished() {
  THandshakeMessage& message = OutMessage();
  message.Init(htFinished);
  ProtocolService().WriteFinished(message);
  // Completed before the copy below, which reads the message's Start and Finish.
  message.Complete();
  // The verify_data is what a later renegotiation_info extension carries.
  const bool client = Options->Entity == ceClient;
  if (TTLSHelloExtensions* extensions = client ? Options->ClientHelloExtensions : Options->ServerHelloExtensions) {
    if (auto* renegotiation = extensions->FindByClass<TTLSRenegotiationIndicationExtension>()) {
      const int32_t length = message.Finish - message.Start;
      if (client)
        renegotiation->SetClientVerifyData(message.Bytes(), message.Start, length);
      else
        renegotiation->SetServerVerifyData(message.Bytes(), message.Start, length);
    }
  }
  SendMessage(message, true);
  // Clearing the flag lets the next handshake's SendChangeCipherSpec go out; it returns early
  // while the flag is set.
  FinishedSent = true;
  changeCipherSpecSent_ = false;
}

void THandshakeLayer::ProcessCertificate(THandshakeMessage& message) {
  // All peer-certificate state is dropped first, so a failure below leaves no certificate from an
  // earlier handshake or resumed session.
  SessionInfo.PeerCertificate = nullptr;
  SessionInfo.PeerChain.clear();
  PeerCertificate.reset();
  resumedPeerCertificate_.reset();
  peerCertificateVerifyDue_ = false;
  TScCertificates received;
  ProtocolService().ReadCertificate(message, received);
  // Only a client fails on an empty list here; a server's empty list is judged by JudgePeerChain.
  if (received.empty() && Options->Entity == ceClient) SendFatalAlert(adDecodeError, sePeerCertificateNotReceived);
  // When a leaf is pinned, the received leaf must match its bytes exactly, and an empty list
  // compares as an empty byte array.
  if (requiredPeerLeaf_ && (received.empty() ? TBytes() : received.front()->GetRawData()) != *requiredPeerLeaf_)
    SendFatalAlert(adHandshakeFailure, seRenegotiationDenied);

  // These raw pointers stay valid after the move below, which moves the owning pointer, not the
  // certificate.
  std::vector<TScCertificate*> chain;
  for (const auto& certificate : received) {
    chain.push_back(certificate.get());
    SessionInfo.PeerChain.push_back(certificate->GetRawData());
  }
  if (!received.empty()) {
    PeerCertificate = std::move(received.front());
    // While this is set, a server accepts ChangeCipherSpec only after the client's
    // CertificateVerify.
    peerCertificateVerifyDue_ = true;
    SessionInfo.PeerCertificate = PeerCertificate.get();
  }
  const auto [alert, code] = JudgePeerChain(chain);
  // The peer's certificate is already stored when this throws.
  if (code != seSuccess) SendFatalAlert(alert, code);
}

std::pair<TScAlertDescription, TScErrorCode> THandshakeLayer::JudgePeerChain(std::vector<TScCertificate*>& chain) {
  if (chain.empty()) {
    // With no chain, the callback sees null, and any status it reports refuses the peer.
    if (Options->OnServerCertificateValidation) {
      TScCertificateStatusSet status;
      TScTLSCertificateChain::NotifyValidation(Options->OnServerCertificateValidation, this, nullptr, {}, status);
      if (!status.Empty()) return {adBadCertificate, seCertificateNotValid};
    }
    return {adCloseNotify, seSuccess};
  }

  TScKey* key = nullptr;
  try {
    key = chain.front()->GetKey();
  } catch (const EScError&) {
    // A key kind the package cannot use is the same refusal as DSA.
  }
  if (key == nullptr || key->GetAlgorithm() == pkDSA) return {adHandshakeFailure, seInvalidPublicKeyAlgorithm};
  // RSA keys are refused before any chain check below 1024 bits: 1023 fails, 1024 passes.
  if (key->GetAlgorithm() == pkRSA && key->GetBitCount() < 1024) return {adInsufficientSecurity, seErrorPublicKeyLength};

  bool validate = true;
  if (Options->OnNeedCertificateValidation) Options->OnNeedCertificateValidation(this, validate);
  // Either opt-out skips the chain check entirely.
  if (!validate || Options->TrustServerCertificate) return {adCloseNotify, seSuccess};

  uint16_t status = 0;
  try {
    // The status bits that the Ignore options excuse are masked off, and StatusError turns
    // whatever is left into an error.
    status = VerifyPeerCertificateChain(chain) &
             ~TScTLSCertificateChain::ExcusedBits(Options->IgnoreServerCertificateValidity,
                                                  Options->IgnoreServerCertificateConstraints,
                                                  Options->IgnoreServerCertificateInsecurity);
  } catch (const EScAlertError&) {
    // An alert already sent, such as the one for an empty chain, passes through unchanged.
    throw;
  } catch (const EScError& e) {
    // A received certificate whose contents do not decode is the peer's bad certificate.
    if (e.ErrorCode() != seWrongExtensionData && e.ErrorCode() != seWrongDataFormat) throw;
    // Any other error code is rethrown as it is.
    return {adBadCertificate, e.ErrorCode()};
  }
  if (const TScErrorCode error = TScTLSCertificateChain::StatusError(status); error != seSuccess)
    return {adBadCertificate, error};
  return {adCloseNotify, seSuccess};
}

void THandshakeLayer::RestorePeerCertificate() {
  SessionInfo.PeerCertificate = nullptr;
  resumedPeerCertificate_.reset();
  if (SessionInfo.PeerChain.empty()) return;
  // A fresh decode of the stored bytes, owned here, replaces the pointer the session copied.
  resumedPeerCertificate_ = DecodeCertificate(SessionInfo.PeerChain.front());
  SessionInfo.PeerCertificate = resumedPeerCertificate_.get();
}

uint16_t THandshakeLayer::VerifyPeerCertificateChain(std::vector<TScCertificate*>& certificates) {
  if (certificates.empty()) SendFatalAlert(adHandshakeFailure, seCertificateNotExists);
  // This is set on the shared options, so it stays set for any later use of them.
  Options->OrderCertificateChain = true;
  // A client checks the server_name it sent, else the host it was opened to (already in the
  // options); a server checks no name (the chain check knows the side).
  if (Options->Entity == ceClient) {
    std::string serverName = GetServerNameIndication();
    // The host name already in the options is replaced only when a non-empty server_name was sent.
    if (!serverName.empty()) Options->ExpectedHostName = std::move(serverName);
  }
  return TScTLSCertificateChain::Verify(certificates, *Options);
}

std::string THandshakeLayer::GetServerNameIndication() const {
  if (Options == nullptr || Options->ClientHelloExtensions == nullptr) return {};
  const auto* serverName = Options->ClientHelloExtensions->FindByClass<TTLSServerNameExtension>();
  if (serverName == nullptr || serverName->HostNames.empty()) return {};
  // When several host names were sent, the last one is checked.
  return serverName->HostNames.back();
}

void THandshakeLayer::ProcessCertificateVerify(THandshakeMessage& message) {
  // Checked against the leaf that ProcessCertificate stored; clearing the flag then lets a
  // server's ChangeCipherSpec through after it.
  ProtocolService().VerifyCertificateVerify(message, PeerCertificate.get());
  peerCertificateVerifyDue_ = false;
}

bool THandshakeLayer::IsPostHandshakeAuthOffered() const {
  // The version check comes first, so the extensions are looked at only under TLS 1.3.
  return GetProtocolVersion() == spTls13 && Options->ClientHelloExtensions != nullptr &&
         Options->ClientHelloExtensions->FindByClass<TTLSPostHandshakeAuthExtension>() != nullptr;
}

}  // namespace zbx::secure
