#pragma once
// A handshake side of ours whose outgoing messages pass a script: a flight may lose a message, send
// one twice, swap two or carry one of another flight, or every message of one kind the client
// sends may be left out. The side keeps its transcript true to what it sent, so its
// CertificateVerify and Finished still verify. The fatal alerts each side sends are noted.
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "secure/transport/handshake_layer.h"
#include "secure/transport/message_buffers.h"
#include "secure/transport/security_options.h"

namespace zbx::secure::testing {

// Omit: every message of one kind (its wire code in `first`) that the client sends is left out,
// whatever its flight.
enum class TChange { None, Remove, Repeat, Swap, Insert, Omit };

// One change of one flight. Flights are numbered from 0 as the senders take turns.
struct TVariant {
  TChange change = TChange::None;
  int flight = -1;
  int first = 0;   // the message changed; Insert: the position (the flight's length: after its last)
  int second = 0;  // Swap: the later of the two
  TBytes inserted;

  std::string Describe(const std::vector<std::string>& names) const {
    std::ostringstream out;
    auto name = [&](int i) { return i < static_cast<int>(names.size()) ? names[i] : std::to_string(i); };
    switch (change) {
      case TChange::None: return "legal";
      case TChange::Omit: return "client without message " + std::to_string(first);
      case TChange::Remove: out << "without " << name(first); break;
      case TChange::Repeat: out << name(first) << " twice"; break;
      case TChange::Swap: out << name(first) << " and " << name(second) << " swapped"; break;
      case TChange::Insert:
        out << "message " << int(inserted.at(0)) << " put in "
            << (first < static_cast<int>(names.size()) ? "before " + name(first) : std::string("at the end"));
        break;
    }
    out << " in flight " << flight;
    return out.str();
  }
};

struct TSentMessage {
  int flight;
  bool client;
  TBytes bytes;
};

using TEmit = std::function<void(THandshakeMessage&, bool toTranscript)>;

// What the two sides of one connection share: the variant played, what went out and the fatal
// alerts each side sent.
struct TRun {
  TVariant variant;
  int flightLength = 0;
  bool tls13 = false;
  std::vector<TSentMessage> sent;
  std::vector<std::pair<bool, TScAlertDescription>> alerts;

  // A new flight starts with the next message, whoever sends it.
  void EndFlight() { lastSender_ = -1; }

  void Route(bool client, THandshakeMessage& message, bool toTranscript, const TEmit& emit) {
    if (lastSender_ != static_cast<int>(client)) {
      ++flight_;
      lastSender_ = client;
      position_ = 0;
    }
    const int at = position_++;
    sent.push_back({flight_, client, message.Message()});
    const TVariant& v = variant;
    if (v.change == TChange::Omit) {
      if (!client || HandshakeTypeToWire(message.HandshakeType) != v.first) emit(message, toTranscript);
      return;
    }
    if (v.change == TChange::None || flight_ != v.flight) return emit(message, toTranscript);
    switch (v.change) {
      case TChange::Remove:
        if (at != v.first) emit(message, toTranscript);
        break;
      case TChange::Repeat:
        emit(message, toTranscript);
        if (at == v.first) emit(message, toTranscript);
        break;
      case TChange::Swap:
        if (at < v.first || at > v.second) {
          emit(message, toTranscript);
        } else if (at < v.second) {
          held_.emplace_back(message.Message(), toTranscript);
        } else {
          emit(message, toTranscript);
          for (size_t k = 1; k < held_.size(); ++k) EmitBytes(emit, held_[k].first, held_[k].second);
          EmitBytes(emit, held_[0].first, held_[0].second);
          held_.clear();
        }
        break;
      case TChange::Insert:
        if (at == v.first) EmitInserted(emit);
        emit(message, toTranscript);
        if (at + 1 == v.first && v.first == flightLength) EmitInserted(emit);
        break;
      case TChange::None:
      case TChange::Omit: break;
    }
  }

private:
  static void EmitBytes(const TEmit& emit, const TBytes& bytes, bool toTranscript) {
    THandshakeMessage message;
    message.Init(HandshakeTypeFromWire(bytes.at(0)));
    message.WriteBuffer(bytes.data(), THandshakeMessage::kHeaderSize,
                        static_cast<int32_t>(bytes.size()) - THandshakeMessage::kHeaderSize);
    emit(message, toTranscript);
  }
  // The sender hashes what its peer will hash: never a HelloRequest or KeyUpdate, nor a TLS 1.3
  // NewSessionTicket.
  void EmitInserted(const TEmit& emit) {
    const TScHandshakeType kind = HandshakeTypeFromWire(variant.inserted.at(0));
    const bool hashed = kind != htHelloRequest && kind != htKeyUpdate && !(tls13 && kind == htNewSessionTicket);
    EmitBytes(emit, variant.inserted, hashed);
  }

  int flight_ = -1;
  int lastSender_ = -1;
  int position_ = 0;
  std::vector<std::pair<TBytes, bool>> held_;
};

// The run the next scripted side made on this thread takes part in.
inline thread_local TRun* activeRun = nullptr;

// A side whose outgoing messages pass the run's script and whose fatal alerts are noted.
template <class Side>
class TScriptedSide : public Side {
public:
  TScriptedSide(TRecordLayer* recordLayer, TScSecurityOptions* options)
      : Side(recordLayer, options), run_(*activeRun), client_(options->Entity == ceClient) {}

  static std::unique_ptr<THandshakeLayer> Create(TRecordLayer* recordLayer, TScSecurityOptions* options) {
    return std::make_unique<TScriptedSide>(recordLayer, options);
  }

  [[noreturn]] void SendFatalAlert(TScAlertDescription description, TScErrorCode code) override {
    if (!this->ConnectionFailed()) run_.alerts.emplace_back(client_, description);
    Side::SendFatalAlert(description, code);
  }

protected:
  void SendMessage(THandshakeMessage& message, bool toTranscript) override {
    message.Complete();
    run_.Route(client_, message, toTranscript,
               [this](THandshakeMessage& m, bool hashed) { Side::SendMessage(m, hashed); });
  }

private:
  TRun& run_;
  bool client_;
};

}  // namespace zbx::secure::testing
