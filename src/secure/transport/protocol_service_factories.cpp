/*
 * Registers, for SSL 3 and each TLS version up to 1.3, a factory that builds that version's
 * handshake protocol service, and clears all of them again; Make is the one template behind every
 * factory.
 */
#include "secure/transport/protocol_service_factories.h"

#include "secure/transport/handshake_layer.h"
#include "secure/transport/ssl3_handshake_protocol.h"
#include "secure/transport/tls13_handshake_protocol.h"
#include "secure/transport/tls_handshake_protocol.h"

namespace zbx::secure {

namespace {

template <class T>
std::unique_ptr<THandshakeProtocolService> Make(THandshakeLayer* layer, TScSSLEntity entity,
                                               THandshakeProtocolService* old) {
  // With an earlier service given, the new one is built from it alone, and the layer and entity go
  // unused.
  if (old != nullptr) return std::make_unique<T>(old);
  return std::make_unique<T>(layer, entity);
}

}  // namespace

void RegisterProtocolServices() {
  SetProtocolServiceFactory(spSsl3, &Make<TSsl3HandshakeProtocol>);
  SetProtocolServiceFactory(spTls1, &Make<TTls10HandshakeProtocol>);
  SetProtocolServiceFactory(spTls11, &Make<TTls11HandshakeProtocol>);
  SetProtocolServiceFactory(spTls12, &Make<TTls12HandshakeProtocol>);
  SetProtocolServiceFactory(spTls13, &Make<TTls13HandshakeProtocol>);
}

void UnregisterProtocolServices() {
  // Sets a null factory for every value from spSsl3 through spTls13, which covers each version
  // registered above.
  for (int v = spSsl3; v <= spTls13; ++v) SetProtocolServiceFactory(static_cast<TScSSLProtocol>(v), nullptr);
}

}  // namespace zbx::secure
