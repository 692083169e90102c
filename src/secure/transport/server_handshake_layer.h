#pragma once
// TServerHandshakeLayer: the server side of the TLS handshake (SSL 3.0 to TLS 1.3).
#include <memory>

#include "secure/transport/handshake_layer.h"

namespace zbx::secure {

// The server side's class reference (a THandshakeLayerClass).
std::unique_ptr<THandshakeLayer> CreateServerHandshakeLayer(TRecordLayer* recordLayer, TScSecurityOptions* options);

}  // namespace zbx::secure
