// The handshake state machines of our client and our server, run against each other in one thread
// over in-memory record layers. A legal run of each handshake (TLS 1.2 and 1.3, with and without a
// client certificate, resumed, after a HelloRetryRequest, renegotiated) records its flights; then
// every flight is played again with one message left out, one sent twice, two swapped, or one of
// another flight put in. The side that sends the changed flight keeps its transcript true to what
// it sent, so its CertificateVerify and Finished still verify: only the receiver's state machine
// stands between such a flight and a completed handshake. Every variant must end in a fatal alert
// other than internal_error, or (a flight whose last message was left out) leave the receiver
// waiting; none may complete the handshake on both sides or pass application data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "client_test_support.h"
#include "secure/keys/storage_list.h"
#include "secure/transport/client_handshake_layer.h"
#include "secure/transport/hello_extension_kex_kinds.h"
#include "secure/transport/hello_extension_kinds.h"
#include "secure/transport/record_layer.h"
#include "secure/transport/server_handshake_layer.h"
#include "handshake_script.h"
#include "test_handshake_layer.h"

namespace zbx::secure {
namespace {

using testing::activeRun;
using testing::SharedTlsCertificates;
using testing::TChange;
using testing::TRun;
using testing::TScriptedSide;
using testing::TSentMessage;
using testing::TVariant;

// One end of the connection: its options, record layer and input.
struct TEnd {
  TScSecurityOptions options;
  TTLSHelloExtensions clientList, serverList;
  std::unique_ptr<TRecordLayer> layer;
  TRecordMessage input;
  TReceiveBuffer received{1 << 16};
  int32_t needed = -1;
  std::optional<TScErrorCode> error;

  // What both ends set alike: the entity, one version and suite, this end's hello lists, no check
  // of the peer's certificate.
  TScSecurityOptions& Configure(TScSSLEntity entity, TScSSLProtocol version, TScSSLCipherAlgorithm suite) {
    options.Entity = entity;
    options.Protocols = ProtocolBit(version);
    options.CipherSuites = {suite};
    options.ClientHelloExtensions = &clientList;
    options.ServerHelloExtensions = &serverList;
    options.TrustServerCertificate = true;
    return options;
  }
  THandshakeLayer& Layer() { return layer->HandshakeLayer(); }
  bool Failed() const { return error.has_value() || layer->HandshakeLayer().ConnectionFailed(); }
  bool Done() { return !Failed() && !Layer().Handshaking(); }
};

// Hands what `from` wrote to `to`; false when nothing was written.
bool Deliver(TEnd& from, TEnd& to) {
  const TBytes wire = testing::DrainOutput(*from.layer);
  if (wire.empty()) return false;
  if (to.Failed()) return true;
  testing::Feed(to.input, wire);
  try {
    to.layer->ProcessRecords(to.input, &to.received, to.needed);
  } catch (const EScError& e) {
    to.error = e.ErrorCode();
  }
  return true;
}

// Delivers both ways until neither side writes anything more.
void Pump(TEnd& client, TEnd& server) {
  for (int i = 0; i < 64; ++i) {
    const bool toServer = Deliver(client, server);
    const bool toClient = Deliver(server, client);
    if (!toServer && !toClient) return;
  }
  ADD_FAILURE() << "the sides kept talking";
}

enum class TResume { None, Ticket, Declined };

struct TScenario {
  const char* name;
  TScSSLProtocol version;
  TScSSLCipherAlgorithm suite;
  bool requestCertificate = false;
  bool clientCertificate = false;
  TResume resume = TResume::None;
  bool retry = false;         // the server takes only a group the client sent no share for
  bool renegotiate = false;   // the server asks for a second handshake after the first
  bool tickets = true;        // the server issues tickets
};

// The server's certificate, loaded once (a client's is loaded for each request: the list owns it).
TScCertificate* ServerCertificate() { return SharedTlsCertificates().WithKey("localhost_p256"); }

struct TConnection {
  TEnd client, server;
  TRun run;

  TConnection(const TScenario& s, TScSSLSessionInfo* session) {
    run.tls13 = s.version == spTls13;
    TScSecurityOptions& c = client.Configure(ceClient, s.version, s.suite);
    client.clientList.Add(std::make_unique<TTLSExtendedMasterSecretExtension>());
    client.clientList.Add(std::make_unique<TTLSRenegotiationIndicationExtension>());
    client.clientList.Add(TTLSSignatureAlgorithmsExtension::CreateDefault());
    if (s.version != spTls13) {
      auto ticket = std::make_unique<TTLSSessionTicketExtension>();
      if (session != nullptr && session->Tickets.Count() > 0) ticket->Ticket = session->Tickets.Items(0)->Ticket;
      client.clientList.Add(std::move(ticket));
    }
    c.SessionToResume = session;
    if (s.clientCertificate)
      c.OnSelectCertificates = [](const TScDistinguishedNameList*, TScCertificateList* list) {
        list->Add(testing::LoadTlsCertificate("localhost_p256", true).release(), false);
      };

    TScSecurityOptions& o = server.Configure(ceServer, s.version, s.suite);
    o.RequestClientCertificate = s.requestCertificate;
    o.TicketCount = s.tickets ? 1 : 0;
    o.AllowRenegotiation = s.renegotiate;
    if (s.retry) o.AllowedGroups = 1u << kex_secp256r1;
    o.OnSelectCertificates = [](const TScDistinguishedNameList*, TScCertificateList*) {};

    activeRun = &run;
    client.layer = std::make_unique<TRecordLayer>(&c, &TScriptedSide<TClientHandshakeLayer>::Create);
    server.layer = std::make_unique<TRecordLayer>(&o, &TScriptedSide<TServerHandshakeLayer>::Create);
    activeRun = nullptr;
    server.Layer().OwnCertificates = {ServerCertificate()};
  }

  // Runs the handshake (and the renegotiation) as far as the sides take it.
  void Play(const TScenario& s) {
    try {
      client.layer->StartHandshake();
    } catch (const EScError& e) {
      client.error = e.ErrorCode();
    }
    Pump(client, server);
    if (s.renegotiate && client.Done() && server.Done()) {
      run.EndFlight();
      try {
        server.Layer().StartRenegotiation();
      } catch (const EScError& e) {
        server.error = e.ErrorCode();
      }
      Pump(client, server);
    }
  }

  // Each side that thinks its handshake done sends a line; answers whether any arrived.
  bool DataPasses() {
    static const uint8_t line[] = {'d', 'a', 't', 'a', '\n'};
    for (TEnd* end : {&client, &server}) {
      if (!end->Done()) continue;
      try {
        end->layer->SendData(line, sizeof line, ctApplicationData);
      } catch (const EScError& e) {
        end->error = e.ErrorCode();
      }
    }
    Pump(client, server);
    return client.received.Count() > 0 || server.received.Count() > 0;
  }
};

// A session of the scenario's version from a full handshake, ready to offer; Declined: its ticket
// no longer decrypts.
std::unique_ptr<TScSSLSessionInfo> MakeSession(const TScenario& s) {
  TScenario full = s;
  full.resume = TResume::None;
  full.renegotiate = false;
  full.retry = false;
  TConnection connection(full, nullptr);
  connection.Play(full);
  EXPECT_TRUE(connection.client.Done() && connection.server.Done()) << s.name << ": no session made";
  auto session = std::make_unique<TScSSLSessionInfo>();
  connection.client.Layer().SessionInfo.AssignTo(*session);
  session->PeerCertificate = nullptr;
  session->SetResumable(true);
  EXPECT_GT(session->Tickets.Count(), 0) << s.name << ": no ticket";
  if (s.resume == TResume::Declined && session->Tickets.Count() > 0) session->Tickets.Items(0)->Ticket.at(20) ^= 0x5A;
  return session;
}

const std::map<int, std::string>& MessageNames() {
  static const std::map<int, std::string> names = {
      {0, "HelloRequest"},       {1, "ClientHello"},         {2, "ServerHello"},  {4, "NewSessionTicket"},
      {8, "EncryptedExtensions"}, {11, "Certificate"},       {12, "ServerKeyExchange"},
      {13, "CertificateRequest"}, {14, "ServerHelloDone"},   {15, "CertificateVerify"},
      {16, "ClientKeyExchange"},  {20, "Finished"},          {24, "KeyUpdate"}};
  return names;
}

std::string NameOf(const TBytes& message) {
  const auto found = MessageNames().find(message.at(0));
  return found != MessageNames().end() ? found->second : std::to_string(message.at(0));
}

struct TFlight {
  bool client = false;
  std::vector<TBytes> messages;
};

// The flights a run sent, in order.
std::vector<TFlight> FlightsOf(const TRun& run) {
  std::vector<TFlight> flights;
  for (const TSentMessage& m : run.sent) {
    if (static_cast<size_t>(m.flight) >= flights.size()) flights.resize(static_cast<size_t>(m.flight) + 1);
    flights[static_cast<size_t>(m.flight)].client = m.client;
    flights[static_cast<size_t>(m.flight)].messages.push_back(m.bytes);
  }
  return flights;
}

// Variants whose result is legal, so that the table does not hold them to an alert: a TLS 1.3
// server's tickets after the handshake may be left out or repeated; after the last message of a
// TLS 1.2 handshake a client may ask for another with a ClientHello (refused with a warning when
// the server does not renegotiate), and a server may ask for one with a HelloRequest, which a
// client may leave unanswered; a HelloRequest repeated, or put into the server's flights of the
// renegotiation it began or of the first handshake, reaches the client inside a handshake, which
// ignores it.
bool LegalVariant(const TScenario& s, const std::vector<TFlight>& flights, const TVariant& v) {
  const TFlight& flight = flights[static_cast<size_t>(v.flight)];
  const auto request = std::find_if(flights.begin(), flights.end(), [](const TFlight& f) {
    return !f.client && f.messages.front().at(0) == 0;
  });
  const int requestFlight = static_cast<int>(request - flights.begin());
  if (!flight.client &&
      ((v.change == TChange::Repeat && v.flight >= requestFlight &&
        flight.messages[static_cast<size_t>(v.first)].at(0) == 0) ||
       (v.change == TChange::Insert && v.flight != requestFlight && v.inserted.at(0) == 0)))
    return true;
  if (v.change == TChange::Remove && flight.messages.size() == 1) {
    const uint8_t kind = flight.messages.front().at(0);
    if (kind == 0 || (kind == 1 && v.flight > 0 && flights[static_cast<size_t>(v.flight) - 1].messages.front().at(0) == 0))
      return true;
  }
  const bool ticketsOnly = std::all_of(flight.messages.begin(), flight.messages.end(),
                                       [](const TBytes& m) { return m.at(0) == 4; });
  if (s.version == spTls13 && ticketsOnly && (v.change == TChange::Remove || v.change == TChange::Repeat))
    return true;
  if (v.change == TChange::Insert && s.version != spTls13 && v.first == static_cast<int>(flight.messages.size()) &&
      flight.messages.back().at(0) == 20) {
    const uint8_t kind = v.inserted.at(0);
    if ((flight.client && kind == 1) || (!flight.client && kind == 0)) return true;
  }
  return false;
}

std::vector<TVariant> VariantsOf(const std::vector<TFlight>& flights) {
  std::vector<TVariant> out;
  for (size_t f = 0; f < flights.size(); ++f) {
    const int n = static_cast<int>(flights[f].messages.size());
    const int flight = static_cast<int>(f);
    for (int i = 0; i < n; ++i) {
      out.push_back({TChange::Remove, flight, i, 0, {}});
      out.push_back({TChange::Repeat, flight, i, 0, {}});
      for (int j = i + 1; j < n; ++j) out.push_back({TChange::Swap, flight, i, j, {}});
    }
    // One message of each kind the other flights hold, at every position.
    std::set<uint8_t> kinds;
    for (size_t g = 0; g < flights.size(); ++g) {
      if (g == f) continue;
      for (const TBytes& m : flights[g].messages) {
        if (!kinds.insert(m.at(0)).second) continue;
        for (int at = 0; at <= n; ++at) out.push_back({TChange::Insert, flight, at, 0, m});
      }
    }
  }
  return out;
}

// Every variant of every flight of the scenarios' legal handshakes ends in a fatal alert (or, with
// the last message of a flight left out, in a wait), never in a completed handshake.
void ExpectEveryChangedFlightFails(const std::vector<TScenario>& scenarios) {
  std::vector<std::string> faults;
  std::map<int, int> alertCounts;
  int runs = 0;
  for (const TScenario& s : scenarios) {
    SCOPED_TRACE(s.name);
    std::unique_ptr<TScSSLSessionInfo> session;
    if (s.resume != TResume::None) session = MakeSession(s);

    // The legal run: both sides complete, data passes, and its flights are kept.
    std::vector<TFlight> flights;
    {
      TConnection legal(s, session.get());
      legal.Play(s);
      if (!legal.client.Done() || !legal.server.Done()) {
        ADD_FAILURE() << "the legal handshake failed: client error " << legal.client.error.value_or(seSuccess)
                      << ", server error " << legal.server.error.value_or(seSuccess);
        continue;
      }
      EXPECT_EQ(legal.client.Layer().Resumed, s.resume == TResume::Ticket);
      EXPECT_EQ(legal.server.Layer().Resumed, s.resume == TResume::Ticket);
      EXPECT_TRUE(legal.DataPasses());
      flights = FlightsOf(legal.run);
    }

    for (const TVariant& variant : VariantsOf(flights)) {
      if (LegalVariant(s, flights, variant)) continue;
      const TFlight& flight = flights[static_cast<size_t>(variant.flight)];
      std::vector<std::string> names;
      for (const TBytes& m : flight.messages) names.push_back(NameOf(m));
      const std::string what = std::string(s.name) + ": " + (flight.client ? "client " : "server ") +
                               variant.Describe(names);
      TConnection connection(s, session.get());
      connection.run.variant = variant;
      connection.run.flightLength = static_cast<int>(flight.messages.size());
      connection.Play(s);
      ++runs;
      const bool completed = connection.client.Done() && connection.server.Done();
      const bool data = connection.DataPasses();
      const bool alert = !connection.run.alerts.empty();
      // Leaving out the last message of a flight leaves its receiver waiting for it.
      const bool lastRemoved = variant.change == TChange::Remove &&
                               variant.first + 1 == static_cast<int>(flight.messages.size());
      if (completed || data)
        faults.push_back(what + ": handshake completed");
      else if (!alert && !lastRemoved)
        faults.push_back(what + ": no alert");
      for (const auto& [client, description] : connection.run.alerts) {
        ++alertCounts[static_cast<int>(AlertDescriptionToWire(description))];
        // A state the side did not foresee: the message got past its checks.
        if (description == adInternalError) faults.push_back(what + ": internal_error");
      }
    }
  }
  for (const std::string& f : faults) ADD_FAILURE() << f;
  std::ostringstream summary;
  for (const auto& [alert, count] : alertCounts) summary << " " << alert << ":" << count;
  std::printf("%d changed flights; fatal alerts sent (description:count):%s\n", runs, summary.str().c_str());
}

TEST(HandshakeFlights, Tls13) {
  ExpectEveryChangedFlightFails({
      {"tls13", spTls13, caAES_128_GCM_SHA256},
      {"tls13 client certificate", spTls13, caAES_128_GCM_SHA256, true, true},
      {"tls13 certificate asked, none sent", spTls13, caAES_128_GCM_SHA256, true, false},
      {"tls13 hello retry", spTls13, caAES_128_GCM_SHA256, false, false, TResume::None, true},
      {"tls13 psk", spTls13, caAES_128_GCM_SHA256, false, false, TResume::Ticket},
      {"tls13 psk after hello retry", spTls13, caAES_128_GCM_SHA256, false, false, TResume::Ticket, true},
  });
}

TEST(HandshakeFlights, Tls12) {
  ExpectEveryChangedFlightFails({
      {"tls12 ecdhe", spTls12, caECDHE_ECDSA_AES_128_GCM_SHA256},
      {"tls12 ecdhe client certificate", spTls12, caECDHE_ECDSA_AES_128_GCM_SHA256, true, true},
      {"tls12 certificate asked, none sent", spTls12, caECDHE_ECDSA_AES_128_GCM_SHA256, true, false},
      {"tls12 no tickets", spTls12, caECDHE_ECDSA_AES_128_GCM_SHA256, false, false, TResume::None, false, false,
       false},
      {"tls12 resumed", spTls12, caECDHE_ECDSA_AES_128_GCM_SHA256, false, false, TResume::Ticket},
      {"tls12 resumption declined, certificate asked", spTls12, caECDHE_ECDSA_AES_128_GCM_SHA256, true, true,
       TResume::Declined},
      {"tls12 renegotiated", spTls12, caECDHE_ECDSA_AES_128_GCM_SHA256, false, false, TResume::None, false, true},
  });
}

// Plays the scenario with the variant and its session; the connection as it ended.
std::unique_ptr<TConnection> PlayVariant(const TScenario& s, TScSSLSessionInfo* session, const TVariant& variant) {
  auto connection = std::make_unique<TConnection>(s, session);
  connection->run.variant = variant;
  connection->Play(s);
  return connection;
}

// The first fatal alert a side sent, or -1.
int FirstAlert(const TRun& run, bool client) {
  for (const auto& [sender, description] : run.alerts)
    if (sender == client) return AlertDescriptionToWire(description);
  return -1;
}

// A client that sends its certificate and Finished without the CertificateVerify that proves it
// holds the key: the server refuses with unexpected_message under either version.
TEST(HandshakeFlights, CertificateWithoutItsVerifyIsRefused) {
  for (TScSSLProtocol version : {spTls12, spTls13}) {
    SCOPED_TRACE(version == spTls13 ? "tls13" : "tls12");
    const TScenario s{"client certificate", version,
                      version == spTls13 ? caAES_128_GCM_SHA256 : caECDHE_ECDSA_AES_128_GCM_SHA256, true, true};
    const auto connection = PlayVariant(s, nullptr, {TChange::Omit, -1, 15, 0, {}});
    EXPECT_FALSE(connection->server.Done());
    EXPECT_EQ(FirstAlert(connection->run, false), 10);
    EXPECT_FALSE(connection->DataPasses());
  }
}

// A TLS 1.3 PSK whose binder does not verify ends the handshake with decrypt_error; it does not
// fall back to a full handshake. A ticket of TLS 1.2 offered as a PSK is no PSK of TLS 1.3: its
// binder is not looked at and the handshake is a full one.
TEST(HandshakeFlights, PskBinders) {
  const TScenario tls13{"tls13 psk", spTls13, caAES_128_GCM_SHA256, false, false, TResume::Ticket};
  std::unique_ptr<TScSSLSessionInfo> wrongBinder = MakeSession(tls13);
  TBytes secret = wrongBinder->GetMasterSecret();
  ASSERT_FALSE(secret.empty());
  secret[0] ^= 1;
  wrongBinder->SetMasterSecret(secret);
  std::unique_ptr<TScSSLSessionInfo> olderTicket =
      MakeSession({"tls12", spTls12, caECDHE_ECDSA_AES_128_GCM_SHA256, false, false, TResume::Ticket});
  olderTicket->ProtocolVersion = spTls13;
  olderTicket->CipherAlgorithm = caAES_128_GCM_SHA256;
  struct Row {
    const char* name;
    TScSSLSessionInfo* session;
    int alert;  // the server's first fatal alert, -1: the handshake completes in full
  };
  for (const Row& row : {Row{"binder wrong", wrongBinder.get(), 51}, Row{"TLS 1.2 ticket", olderTicket.get(), -1}}) {
    SCOPED_TRACE(row.name);
    const auto connection = PlayVariant(tls13, row.session, {});
    EXPECT_EQ(FirstAlert(connection->run, false), row.alert);
    EXPECT_EQ(connection->server.Done(), row.alert < 0);
    EXPECT_EQ(connection->client.Done(), row.alert < 0);
    EXPECT_FALSE(connection->server.Layer().Resumed);
  }
}

// A server that asks for client certificates resumes, after a HelloRetryRequest, the session whose
// PSK the second ClientHello offers, and shows that session's client: the first hello's offer,
// taken and dropped for the retry, leaves nothing behind.
TEST(HandshakeFlights, ResumedAfterRetryShowsTheResumedSessionsClient) {
  const TScenario s{"tls13 psk after hello retry", spTls13, caAES_128_GCM_SHA256, true, false, TResume::Ticket, true};
  TScenario withCertificate = s;
  withCertificate.clientCertificate = true;
  const std::unique_ptr<TScSSLSessionInfo> certified = MakeSession(withCertificate), anonymous = MakeSession(s);
  struct Row {
    const char* name;
    TScSSLSessionInfo* first;   // offered in the first ClientHello
    TScSSLSessionInfo* second;  // offered in the one after the retry
    bool peer;                  // the server shows a client certificate
  };
  for (const Row& row : {Row{"certified, then without", certified.get(), anonymous.get(), false},
                         Row{"without, then certified", anonymous.get(), certified.get(), true}}) {
    SCOPED_TRACE(row.name);
    TConnection connection(s, row.first);
    connection.client.layer->StartHandshake();
    ASSERT_TRUE(Deliver(connection.client, connection.server));
    row.second->AssignTo(connection.client.Layer().SessionInfo);
    Pump(connection.client, connection.server);
    ASSERT_TRUE(connection.client.Done() && connection.server.Done());
    EXPECT_TRUE(connection.server.Layer().Resumed);
    EXPECT_EQ(connection.server.Layer().SessionInfo.PeerCertificate != nullptr, row.peer);
    EXPECT_EQ(connection.server.Layer().SessionInfo.PeerChain.size(), row.peer ? 1u : 0u);
  }
}

// A ClientHello the server passes over (it does not renegotiate) leaves the finished handshake as
// it was: a ClientKeyExchange after it is unexpected_message.
TEST(HandshakeFlights, RefusedRenegotiationOpensNoHandshake) {
  const TScenario s{"tls12", spTls12, caECDHE_ECDSA_AES_128_GCM_SHA256};
  TConnection connection(s, nullptr);
  connection.Play(s);
  ASSERT_TRUE(connection.client.Done() && connection.server.Done());
  TBytes keyExchange;
  for (const TSentMessage& m : connection.run.sent)
    if (m.client && m.bytes.at(0) == 16) keyExchange = m.bytes;
  ASSERT_FALSE(keyExchange.empty());
  // The client's renegotiation hello, then its old ClientKeyExchange.
  connection.run.EndFlight();
  connection.run.variant = {TChange::Insert, static_cast<int>(connection.run.sent.back().flight) + 1, 1, 0, keyExchange};
  connection.run.flightLength = 1;
  connection.client.Layer().StartRenegotiation();
  Pump(connection.client, connection.server);
  EXPECT_EQ(FirstAlert(connection.run, false), 10);
  EXPECT_FALSE(connection.server.Done());
}

// A HelloRequest that reaches the client inside a handshake (sent twice, or put anywhere into the
// server's flights of the renegotiation or of the first handshake) is ignored: both sides complete
// the handshake and data passes.
TEST(HandshakeFlights, HelloRequestInsideAHandshakeIsIgnored) {
  const TScenario s{"tls12 renegotiated", spTls12, caECDHE_ECDSA_AES_128_GCM_SHA256, false, false, TResume::None,
                    false, true};
  TConnection legal(s, nullptr);
  legal.Play(s);
  ASSERT_TRUE(legal.client.Done() && legal.server.Done());
  const std::vector<TFlight> flights = FlightsOf(legal.run);
  const auto found = std::find_if(flights.begin(), flights.end(),
                                  [](const TFlight& f) { return !f.client && f.messages.front().at(0) == 0; });
  ASSERT_NE(found, flights.end());
  const int requestFlight = static_cast<int>(found - flights.begin());
  const TBytes request = found->messages.front();
  int renegotiationCases = 0, firstHandshakeCases = 0;
  for (int f = 0; f < static_cast<int>(flights.size()); ++f) {
    if (flights[static_cast<size_t>(f)].client) continue;
    const std::vector<TBytes>& messages = flights[static_cast<size_t>(f)].messages;
    const int length = static_cast<int>(messages.size());
    for (int at = 0; at <= length; ++at) {
      // After a handshake's last Finished a HelloRequest asks for the next one.
      if (at == length && messages.back().at(0) == 20) continue;
      SCOPED_TRACE("flight " + std::to_string(f) + ", position " + std::to_string(at));
      TConnection connection(s, nullptr);
      connection.run.variant = f == requestFlight ? TVariant{TChange::Repeat, f, 0, 0, {}}
                                                  : TVariant{TChange::Insert, f, at, 0, request};
      connection.run.flightLength = length;
      connection.Play(s);
      ++(f < requestFlight ? firstHandshakeCases : renegotiationCases);
      EXPECT_TRUE(connection.client.Done() && connection.server.Done());
      EXPECT_TRUE(connection.DataPasses());
      if (f == requestFlight) break;
    }
  }
  EXPECT_GE(firstHandshakeCases, 4);
  EXPECT_GE(renegotiationCases, 6);
}

}  // namespace
}  // namespace zbx::secure
