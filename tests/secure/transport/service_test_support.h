/*
 * Replaces the protocol service's abstract steps with fixed or recorded behaviour so handshake
 * tests can drive it and inspect what it did. TScriptedService records each direction it is asked
 * to build a cipher suite for, and it records the seed and label given for the master secret. It
 * then stores the pre-master secret unchanged as the master secret. Finished messages carry
 * FinishedValue, and a mismatch raises a decrypt-error alert. Handshake hashes are TCountingSha256
 * instances that count finals into HashFinals. Tests set the public fields before the steps run
 * and read them afterwards.
 */
#pragma once
// A test descendant of the protocol service whose abstract steps are recorded or scripted, and a
// bare handshake layer that records the alerts a service sends.
#include <string>
#include <vector>

#include "access/hash_sha256.h"
#include "secure/transport/handshake_layer.h"
#include "secure/transport/handshake_protocol_service.h"

namespace zbx::secure::testing {

// SHA-256 that counts finished computations.
class TCountingSha256 : public THash_SHA2_256 {
public:
  // The counter is held by pointer and not owned, so it must outlive the hash.
  explicit TCountingSha256(int* finals) : finals_(finals) {}
  void HashFinal(TBytes& digest) override {
    ++*finals_;
    THash_SHA2_256::HashFinal(digest);
  }

private:
  int* finals_;
};

class TScriptedService : public THandshakeProtocolService {
public:
  using THandshakeProtocolService::THandshakeProtocolService;

  std::unique_ptr<TCipherSuite> CreateCipherSuite(TScSSLCipherAlgorithm, int32_t direction) override {
    Directions.push_back(direction);
    return std::make_unique<TCipherSuite>();
  }
  void DeriveMasterSecret(const TBytes& preMasterSecret, const TBytes& seed, const char* label) override {
    Seed = seed;
    Label = label;
    SetMasterSecret(preMasterSecret);
  }
  void WriteFinished(THandshakeMessage& message) override { message.WriteBytes(FinishedValue); }
  void VerifyFinished(THandshakeMessage& message) override {
    // All remaining bytes are read, so a Finished body of the wrong length also fails the
    // comparison.
    if (message.ReadBytes(message.Remaining()) != FinishedValue) Layer()->SendFatalAlert(adDecryptError, seInvalidMessage);
  }
  // Each hash increments this service's HashFinals, so the service must outlive any hash it hands
  // out.
  std::unique_ptr<THashAlgorithm> CreateHandshakeHash() override { return std::make_unique<TCountingSha256>(&HashFinals); }
  TScSSLProtocol GetProtocolIndex() const override { return Protocol; }

  // The ticket is the session's master secret in clear, with a fixed 600-second lifetime.
  std::unique_ptr<TScNewSessionTicket> EncryptTicket(TScSSLSessionInfo& session) override {
    auto ticket = std::make_unique<TScNewSessionTicket>();
    ticket->Lifetime = 600;
    ticket->Ticket = session.GetMasterSecret();
    return ticket;
  }
  // A mismatch leaves the session untouched. A match installs TicketSecret rather than anything
  // read from the ticket.
  bool DecryptTicket(TScNewSessionTicket& ticket, TScSSLSessionInfo& session) override {
    if (ticket.Ticket != AcceptedTicket) return false;
    session.SetMasterSecret(TicketSecret);
    return true;
  }

  using THandshakeProtocolService::masterSecret_;

  TScSSLProtocol Protocol = spTls1;
  // Twelve bytes, each 0xF1.
  TBytes FinishedValue = TBytes(12, 0xF1);
  TBytes AcceptedTicket;
  TBytes TicketSecret;
  TBytes Seed;
  std::string Label;
  std::vector<int32_t> Directions;
  int HashFinals = 0;
};

}  // namespace zbx::secure::testing
