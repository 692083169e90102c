/*
 * A scripted handshake layer for record layer tests, with helpers for reading and feeding the
 * wire. The record layer calls the Process methods, and each one first copies the record's
 * plaintext into RecordsSeen through Take. Alerts and handshake replies go back out through the
 * record layer's SendData. SetHandshaking keeps the record layer's handshake-done event matched to
 * handshaking_. Tests adjust the public knobs and read the counters, then use DrainOutput and
 * SplitRecords to inspect what was sent, and Feed to push raw wire bytes in.
 */
#pragma once
// A handshake layer for the record layer and driver tests: it records what the record layer hands
// it, sends alerts as two-byte alert records, and plays a scripted handshake (a client sends one
// handshake record at the start; any handshake record received ends the handshake).
#include <string>
#include <vector>

#include "secure/transport/handshake_layer.h"
#include "secure/transport/record_layer.h"

namespace zbx::secure::testing {

class TTestHandshakeLayer : public THandshakeLayer {
public:
  TTestHandshakeLayer(TRecordLayer* recordLayer, TScSecurityOptions* options)
      : recordLayer_(recordLayer), options_(options) {}

  static std::unique_ptr<THandshakeLayer> Create(TRecordLayer* recordLayer, TScSecurityOptions* options) {
    if (recordLayer == nullptr || options == nullptr) throw EScError(seInvalidInputArgs);
    return std::make_unique<TTestHandshakeLayer>(recordLayer, options);
  }
  // The cast is unchecked, so the record layer's handshake layer must have been made by Create.
  static TTestHandshakeLayer& Of(TRecordLayer& layer) { return static_cast<TTestHandshakeLayer&>(layer.HandshakeLayer()); }

  struct Received {
    TScContentType type;
    TBytes plain;
  };

  void StartHandshake() override {
    ++Starts;
    if (options_->Entity == ceClient) {
      static const uint8_t hello[] = {1, 0, 0, 2, 'h', 'i'};
      recordLayer_->SendData(hello, sizeof hello, ctHandshake);
    }
  }
  uint8_t ProcessHandshakeRecord(TRecordMessage& input) override {
    Take(input, ctHandshake);
    // With the defaults, the first handshake record received ends the handshake and sets the done
    // event.
    if (EndHandshakeOnRecord) SetHandshaking(false);
    if (ReplyToHandshake) {
      static const uint8_t reply[] = {2, 0, 0, 1, 'x'};
      recordLayer_->SendData(reply, sizeof reply, ctHandshake);
    }
    return kRecordProcessed;
  }
  uint8_t ProcessChangeCipherSpec(TRecordMessage& input) override {
    Take(input, ctChangeCipherSpec);
    return kRecordChangeCipherSpec;
  }
  uint8_t ProcessAlert(TRecordMessage& input) override {
    Take(input, ctAlert);
    const uint8_t* p = input.Output->data() + input.Offset;
    // SendFatalAlert never returns, so p[0] and p[1] are read only when the alert holds exactly
    // two bytes.
    if (input.PlainLength != 2) SendFatalAlert(adDecodeError, seInvalidMessage);
    // A fatal alert from the peer becomes an error that carries the alert's description byte.
    if (p[0] == kAlertLevelFatal) throw EScError::CreateFmt(seFailureAlert, {static_cast<int32_t>(p[1])});
    // Description 0 is the close_notify this class sends, and it is answered with its own
    // close_notify.
    if (p[1] == 0) {
      SendCloseNotify();
      return kRecordCloseNotify;
    }
    return kRecordProcessed;
  }
  [[noreturn]] void SendFatalAlert(TScAlertDescription description, TScErrorCode code) override {
    AlertsSent.push_back(description);
    uint8_t alert[2] = {AlertLevel(description), AlertDescriptionToWire(description)};
    recordLayer_->SendData(alert, 2, ctAlert);
    throw EScAlertError(code);
  }
  void SendCloseNotify() override {
    // Repeated calls send one close_notify at most.
    if (closeNotifySent_) return;
    closeNotifySent_ = true;
    static const uint8_t alert[2] = {kAlertLevelWarning, 0};
    recordLayer_->SendData(alert, 2, ctAlert);
  }
  void RequestKeyUpdate() override {
    // Requests made during a handshake, or while one is already pending, are dropped, so
    // KeyUpdateRequests counts only the accepted ones.
    if (handshaking_ || updatePending_) return;
    updatePending_ = true;
    ++KeyUpdateRequests;
  }
  bool UpdatePending() const override { return updatePending_; }
  // What the peer's no_renegotiation warning will do.
  void ClearUpdatePending() { updatePending_ = false; }
  bool Handshaking() const override { return handshaking_; }
  void SetHandshaking(bool value) override {
    // The event is touched only on a real change.
    if (handshaking_ == value) return;
    handshaking_ = value;
    if (value)
      recordLayer_->HandshakeDoneEvent().ResetEvent();
    else
      recordLayer_->HandshakeDoneEvent().SetEvent();
  }
  TScSSLProtocol GetProtocolVersion() const override { return Version; }

  TScSSLProtocol Version = spTls12;
  bool EndHandshakeOnRecord = true;
  bool ReplyToHandshake = false;
  int Starts = 0;
  int KeyUpdateRequests = 0;
  std::vector<Received> RecordsSeen;
  std::vector<TScAlertDescription> AlertsSent;

private:
  void Take(TRecordMessage& input, TScContentType type) {
    const uint8_t* p = input.Output->data() + input.Offset;
    RecordsSeen.push_back({type, TBytes(p, p + input.PlainLength)});
  }

  TRecordLayer* recordLayer_;
  TScSecurityOptions* options_;
  // Starts true, so the first SetHandshaking(false) sets the record layer's done event.
  bool handshaking_ = true;
  bool updatePending_ = false;
  bool closeNotifySent_ = false;
};

// Everything the record layer has flushed into its output pipe.
inline TBytes DrainOutput(TRecordLayer& layer) {
  TBytes out;
  TScReadResult result;
  // Returns empty when nothing has been flushed.
  if (!layer.PipeReader().TryRead(result)) return out;
  TScSequencePosition position = result.Buffer->Start();
  TScMemoryRef memory;
  while (result.Buffer->TryGet(position, memory)) out.insert(out.end(), memory.Data(), memory.Data() + memory.Length);
  // Consuming up to the end means the next drain returns only newer bytes.
  layer.PipeReader().AdvanceTo(result.Buffer->End());
  return out;
}

// Splits wire bytes into records (header and fragment each).
inline std::vector<TBytes> SplitRecords(const TBytes& wire) {
  std::vector<TBytes> out;
  size_t at = 0;
  // Each header is 5 bytes with a big-endian length in bytes 3 and 4. For example, 0x01 and 0x02
  // give n = 258, so the record spans 263 bytes. A short last fragment is kept as it is, and a
  // trailing piece under 5 bytes is dropped.
  while (at + 5 <= wire.size()) {
    size_t n = (static_cast<size_t>(wire[at + 3]) << 8) | wire[at + 4];
    out.emplace_back(wire.begin() + static_cast<std::ptrdiff_t>(at),
                     wire.begin() + static_cast<std::ptrdiff_t>(std::min(wire.size(), at + 5 + n)));
    at += 5 + n;
  }
  return out;
}

// Appends bytes to a raw input buffer.
inline void Feed(TRecordMessage& input, const TBytes& bytes) {
  input.EnsureCapacity(static_cast<int32_t>(bytes.size()));
  // Bytes are written after those already filled, so successive Feed calls concatenate.
  std::copy(bytes.begin(), bytes.end(), input.Data->begin() + input.Filled);
  input.Filled += static_cast<int32_t>(bytes.size());
}

}  // namespace zbx::secure::testing
