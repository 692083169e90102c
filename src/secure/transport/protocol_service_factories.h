#pragma once
// The start-up step that registers each version's protocol service with the handshake layer.
namespace zbx::secure {

void RegisterProtocolServices();
void UnregisterProtocolServices();

}  // namespace zbx::secure
