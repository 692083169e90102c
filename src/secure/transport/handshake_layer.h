#pragma once
// THandshakeLayer: what the record layer and the connection driver ask of the handshake layer
// that a record layer owns. The client and server sides implement it; the record layer is made
// with a THandshakeLayerClass and creates its handshake layer (again after Reset) through it.
#include <array>
#include <cstdint>
#include <memory>

#include "secure/base/error_codes.h"
#include "secure/transport/alert_description.h"
#include "secure/transport/session_types.h"

namespace zbx::secure {

class TRecordLayer;
class TRecordMessage;
class TScSecurityOptions;

// Results of the record handlers (the record layer's ProcessRecords answers the last one).
constexpr uint8_t kRecordProcessed = 0;
constexpr uint8_t kRecordChangeCipherSpec = 2;
constexpr uint8_t kRecordCloseNotify = 3;

class THandshakeLayer {
public:
  THandshakeLayer() = default;
  THandshakeLayer(const THandshakeLayer&) = delete;
  THandshakeLayer& operator=(const THandshakeLayer&) = delete;
  virtual ~THandshakeLayer() = default;

  // Begins a handshake (a client sends its ClientHello). Called under the record layer's send lock.
  virtual void StartHandshake() = 0;
  // The received record at the input's Offset, unprotected (Output from Offset, PlainLength bytes).
  virtual uint8_t ProcessHandshakeRecord(TRecordMessage& input) = 0;
  virtual uint8_t ProcessChangeCipherSpec(TRecordMessage& input) = 0;
  // kRecordCloseNotify after the peer's close_notify.
  virtual uint8_t ProcessAlert(TRecordMessage& input) = 0;
  // Sends the alert through the record layer, then raises EScAlertError with the code.
  [[noreturn]] virtual void SendFatalAlert(TScAlertDescription description, TScErrorCode code) = 0;
  virtual void SendCloseNotify() = 0;
  // A key update (TLS 1.3) or renegotiation asked for by this side; nothing while a handshake runs
  // or one is pending.
  virtual void RequestKeyUpdate() = 0;
  // True while a key update or renegotiation requested by this side has not completed.
  virtual bool UpdatePending() const = 0;
  // Read without a lock by writers, which wait on the record layer's handshake-done event.
  virtual bool Handshaking() const = 0;
  // Only a change counts: False signals the record layer's handshake-done event, True resets it.
  virtual void SetHandshaking(bool value) = 0;
  virtual TScSSLProtocol GetProtocolVersion() const = 0;

  // The state a protocol service reads through its layer.
  TScSecurityOptions* Options = nullptr;
  std::array<uint8_t, 64> Randoms{};  // client random, then server random
  TScSSLSessionInfo SessionInfo;
  bool ExtendedMasterSecret = false;
};

// The class reference of a handshake side: creates the layer for a record layer and options
// (neither may be null: EScError seInvalidInputArgs).
using THandshakeLayerClass = std::unique_ptr<THandshakeLayer> (*)(TRecordLayer* recordLayer,
                                                                  TScSecurityOptions* options);

}  // namespace zbx::secure
