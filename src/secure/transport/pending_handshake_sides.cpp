// Placeholder for the server handshake side until it is built.
#include "secure/transport/server_handshake_layer.h"

namespace zbx::secure {

std::unique_ptr<THandshakeLayer> CreateServerHandshakeLayer(TRecordLayer*, TScSecurityOptions*) {
  throw EScError(seInternalError);
}

}  // namespace zbx::secure
