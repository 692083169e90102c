// Placeholders for the client and server handshake sides until they are built.
#include "secure/transport/client_handshake_layer.h"

namespace zbx::secure {

std::unique_ptr<THandshakeLayer> CreateClientHandshakeLayer(TRecordLayer*, TScSecurityOptions*) {
  throw EScError(seInternalError);
}

}  // namespace zbx::secure
