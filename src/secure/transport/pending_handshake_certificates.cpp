// Placeholders for the certificate steps of the handshake layer until they are built.
#include "secure/transport/handshake_layer.h"
#include "secure/transport/tls_certificate_chain.h"

namespace zbx::secure {

// Each certificate step of the handshake, the server name query and the post-handshake auth query
// below throws EScError(seInternalError) without looking at its arguments, so a handshake that
// reaches any of them stops there with that error.
void THandshakeLayer::SendCertificate(const std::vector<TScCertificate*>&) { throw EScError(seInternalError); }
void THandshakeLayer::SendCertificateVerify(TScCertificate*) { throw EScError(seInternalError); }
void THandshakeLayer::SendFinished() { throw EScError(seInternalError); }
void THandshakeLayer::ProcessCertificate(THandshakeMessage&) { throw EScError(seInternalError); }
uint16_t THandshakeLayer::VerifyPeerCertificateChain(std::vector<TScCertificate*>&) {
  throw EScError(seInternalError);
}
std::string THandshakeLayer::GetServerNameIndication() const { throw EScError(seInternalError); }
void THandshakeLayer::ProcessCertificateVerify(THandshakeMessage&) { throw EScError(seInternalError); }
bool THandshakeLayer::IsPostHandshakeAuthOffered() const { throw EScError(seInternalError); }

// Chain verification also throws EScError(seInternalError) instead of returning a status, so no
// caller receives a verdict from it.
uint16_t TScTLSCertificateChain::Verify(std::vector<TScCertificate*>&, TScSecurityOptions&) {
  throw EScError(seInternalError);
}

}  // namespace zbx::secure
