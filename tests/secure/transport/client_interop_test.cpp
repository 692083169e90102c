// Our client against live servers: openssl s_server (one process per configuration, serving every
// cell of it) and a Python ssl server, over TCP on 127.0.0.1. Each cell connects, asks s_server's
// -www page (which reports the protocol, the suite and session reuse as the server saw them),
// reads it and closes.
#include <fstream>
#include <sstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "secure/keys/certificate.h"
#include "secure/keys/distinguished_name.h"
#include "secure/keys/storage_list.h"
#include "secure/keys/crl.h"
#include "secure/base/system_routines.h"
#include "secure/base/sc_error.h"
#include "secure/transport/session_ticket_protection.h"
#include "secure/transport/client_handshake_layer.h"
#include "secure/transport/hello_extension_kex_kinds.h"
#include "secure/transport/hello_extensions.h"
#include "client_test_support.h"
#include "handshake_script.h"
#include "record_test_support.h"
#include "test_paths.h"
#include "tls_server_harness.h"

namespace zbx::secure {
namespace {

using namespace testing;

struct Cell {
  const char* name;
  std::vector<std::string> server;  // s_server arguments after the certificate
  const char* certificate;          // leaf served (with intermediate)
  TScSSLProtocols protocols;
  std::vector<TScSSLCipherAlgorithm> suites;
  const char* protocolSeen;  // "Protocol  : ..." of the page
  const char* cipherSeen;    // "Cipher    : ..." of the page
};

std::vector<std::string> Legacy(const char* version) {
  return {version, "-cipher", "DEFAULT:@SECLEVEL=0"};
}

const TScSSLProtocols kTls12 = ProtocolBit(spTls12);
const TScSSLProtocols kTls13 = ProtocolBit(spTls13);

TEST(ClientInterop, OpensslServerMatrix) {
  const std::vector<Cell> cells = {
      // TLS 1.3: suites, groups and certificate kinds.
      {"tls13 aes128", {"-ciphersuites", "TLS_AES_128_GCM_SHA256"}, "localhost_rsa", kTls13 | kTls12,
       {caAES_128_GCM_SHA256}, "TLSv1.3", "TLS_AES_128_GCM_SHA256"},
      {"tls13 aes256", {"-ciphersuites", "TLS_AES_256_GCM_SHA384"}, "localhost_rsa", kTls13 | kTls12,
       {caAES_256_GCM_SHA384, caAES_128_GCM_SHA256}, "TLSv1.3", "TLS_AES_256_GCM_SHA384"},
      {"tls13 chacha", {"-ciphersuites", "TLS_CHACHA20_POLY1305_SHA256"}, "localhost_rsa", kTls13,
       {caCHACHA20_POLY1305_SHA256, caAES_128_GCM_SHA256}, "TLSv1.3", "TLS_CHACHA20_POLY1305_SHA256"},
      {"tls13 p256", {"-groups", "P-256"}, "localhost_p256", kTls13, {caAES_128_GCM_SHA256}, "TLSv1.3",
       "TLS_AES_128_GCM_SHA256"},
      {"tls13 p384", {"-groups", "P-384"}, "localhost_p384", kTls13, {caAES_128_GCM_SHA256}, "TLSv1.3",
       "TLS_AES_128_GCM_SHA256"},
      {"tls13 p521", {"-groups", "P-521"}, "localhost_rsa", kTls13, {caAES_128_GCM_SHA256}, "TLSv1.3",
       "TLS_AES_128_GCM_SHA256"},
      {"tls13 ffdhe2048", {"-groups", "ffdhe2048"}, "localhost_rsa", kTls13, {caAES_128_GCM_SHA256}, "TLSv1.3",
       "TLS_AES_128_GCM_SHA256"},
      // TLS 1.2: the key exchanges with CBC, GCM and ChaCha20 suites.
      {"tls12 rsa cbc", {"-no_tls1_3"}, "localhost_rsa", kTls12, {caRSA_AES_128_CBC_SHA}, "TLSv1.2", "AES128-SHA"},
      {"tls12 rsa cbc256", {"-no_tls1_3"}, "localhost_rsa", kTls12, {caRSA_AES_256_CBC_SHA256}, "TLSv1.2",
       "AES256-SHA256"},
      {"tls12 rsa gcm", {"-no_tls1_3"}, "localhost_rsa", kTls12, {caRSA_AES_256_GCM_SHA384}, "TLSv1.2",
       "AES256-GCM-SHA384"},
      {"tls12 dhe cbc", {"-no_tls1_3"}, "localhost_rsa", kTls12, {caDHE_RSA_AES_128_CBC_SHA}, "TLSv1.2",
       "DHE-RSA-AES128-SHA"},
      {"tls12 dhe gcm", {"-no_tls1_3"}, "localhost_rsa", kTls12, {caDHE_RSA_AES_256_GCM_SHA384}, "TLSv1.2",
       "DHE-RSA-AES256-GCM-SHA384"},
      {"tls12 dhe chacha", {"-no_tls1_3"}, "localhost_rsa", kTls12, {caDHE_RSA_CHACHA20_POLY1305_SHA256}, "TLSv1.2",
       "DHE-RSA-CHACHA20-POLY1305"},
      {"tls12 ecdhe rsa sha384", {"-no_tls1_3"}, "localhost_rsa", kTls12, {caECDHE_RSA_AES_256_CBC_SHA384}, "TLSv1.2",
       "ECDHE-RSA-AES256-SHA384"},
      {"tls12 ecdhe rsa gcm", {"-no_tls1_3"}, "localhost_rsa", kTls12, {caECDHE_RSA_AES_128_GCM_SHA256}, "TLSv1.2",
       "ECDHE-RSA-AES128-GCM-SHA256"},
      {"tls12 ecdhe ecdsa cbc", {"-no_tls1_3"}, "localhost_p256", kTls12, {caECDHE_ECDSA_AES_128_CBC_SHA}, "TLSv1.2",
       "ECDHE-ECDSA-AES128-SHA"},
      {"tls12 ecdhe ecdsa sha256", {"-no_tls1_3"}, "localhost_p256", kTls12, {caECDHE_ECDSA_AES_128_CBC_SHA256},
       "TLSv1.2", "ECDHE-ECDSA-AES128-SHA256"},
      {"tls12 ecdhe ecdsa chacha", {"-no_tls1_3"}, "localhost_p256", kTls12,
       {caECDHE_ECDSA_CHACHA20_POLY1305_SHA256}, "TLSv1.2", "ECDHE-ECDSA-CHACHA20-POLY1305"},
      {"tls12 anonymous dh", {"-no_tls1_3", "-cipher", "ADH-AES128-SHA:@SECLEVEL=0"}, "localhost_rsa", kTls12,
       {caAnon_AES_128_CBC_SHA}, "TLSv1.2", "ADH-AES128-SHA"},
      // TLS 1.0 and 1.1 (the empty record after a CBC Finished goes first).
      {"tls10 rsa", Legacy("-tls1"), "localhost_rsa", ProtocolBit(spTls1), {caRSA_AES_128_CBC_SHA}, "TLSv1",
       "AES128-SHA"},
      {"tls10 dhe", Legacy("-tls1"), "localhost_rsa", ProtocolBit(spTls1), {caDHE_RSA_AES_256_CBC_SHA}, "TLSv1",
       "DHE-RSA-AES256-SHA"},
      {"tls10 ecdhe", Legacy("-tls1"), "localhost_rsa", ProtocolBit(spTls1), {caECDHE_RSA_AES_128_CBC_SHA}, "TLSv1",
       "ECDHE-RSA-AES128-SHA"},
      {"tls11 rsa", Legacy("-tls1_1"), "localhost_rsa", ProtocolBit(spTls11), {caRSA_AES_256_CBC_SHA}, "TLSv1.1",
       "AES256-SHA"},
      {"tls11 ecdhe", Legacy("-tls1_1"), "localhost_p256", ProtocolBit(spTls11), {caECDHE_ECDSA_AES_256_CBC_SHA},
       "TLSv1.1", "ECDHE-ECDSA-AES256-SHA"},
  };
  for (const Cell& cell : cells) {
    SCOPED_TRACE(cell.name);
    TPeerProcess& server = OpensslServer(cell.certificate, cell.server);
    ASSERT_GT(server.Port(), 0) << server.Output();
    TClientSetup setup(cell.protocols, cell.suites);
    std::string page;
    try {
      page = FetchPage(setup, server.Port());
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what() << "\n" << server.Output();
      continue;
    }
    EXPECT_NE(page.find(std::string("Protocol  : ") + cell.protocolSeen + "\n"), std::string::npos) << page;
    EXPECT_NE(page.find(std::string("Cipher    : ") + cell.cipherSeen + "\n"), std::string::npos) << page;
  }
}

// A TLS 1.3 server's compatibility ChangeCipherSpec that a relay passes on after EncryptedExtensions
// is dropped and the handshake completes, as openssl s_client completes it.
TEST(ClientInterop, ServerChangeCipherSpecAfterEncryptedExtensions) {
  TPeerProcess& server = OpensslServer("localhost_rsa", {"-ciphersuites", "TLS_AES_128_GCM_SHA256"});
  ASSERT_GT(server.Port(), 0) << server.Output();
  TPeerProcess relay;
  ASSERT_TRUE(relay.Start({zbx::testing::PythonInterpreter(), std::string(ZBX_TEST_DIR) + "/peers/ccs_relay.py",
                           std::to_string(server.Port())},
                          "PORT "))
      << relay.Output();
  TClientSetup setup(kTls13, {caAES_128_GCM_SHA256});
  std::string page;
  try {
    page = FetchPage(setup, relay.Port());
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
  }
  EXPECT_NE(page.find("Protocol  : TLSv1.3\n"), std::string::npos) << page;
}

// A HelloRequest that a relay puts before the server's first flight, inside its first record before
// the ServerHello or in a record of its own, is ignored and the handshake completes, TLS 1.0 to 1.3,
// as openssl s_client completes it through the same relay.
TEST(ClientInterop, HelloRequestBeforeTheServerHelloIsIgnored) {
  struct Row {
    const char* name;
    std::vector<std::string> server;
    TScSSLProtocols protocols;
    const char* clientFlag;  // of s_client
    const char* protocolSeen;
  };
  const Row rows[] = {
      {"tls10", Legacy("-tls1"), ProtocolBit(spTls1), "-tls1", "TLSv1"},
      {"tls11", Legacy("-tls1_1"), ProtocolBit(spTls11), "-tls1_1", "TLSv1.1"},
      {"tls12", {"-no_tls1_3"}, kTls12, "-tls1_2", "TLSv1.2"},
      {"tls13", {}, kTls13 | kTls12, "-tls1_3", "TLSv1.3"},
  };
  auto relay = [](TPeerProcess& process, int upstream, const char* mode) {
    return process.Start({zbx::testing::PythonInterpreter(), std::string(ZBX_TEST_DIR) + "/peers/ccs_relay.py",
                          std::to_string(upstream), "--hello-request", mode},
                         "PORT ");
  };
  for (const Row& row : rows) {
    TPeerProcess& server = OpensslServer("localhost_rsa", row.server);
    ASSERT_GT(server.Port(), 0) << server.Output();
    for (const char* mode : {"front", "own"}) {
      SCOPED_TRACE(std::string(row.name) + ", HelloRequest " + mode);
      TPeerProcess ours, theirs;
      ASSERT_TRUE(relay(ours, server.Port(), mode)) << ours.Output();
      TClientSetup setup(row.protocols, {caECDHE_RSA_AES_128_CBC_SHA, caAES_128_GCM_SHA256});
      std::string page;
      try {
        page = FetchPage(setup, ours.Port());
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
      }
      EXPECT_NE(page.find(std::string("Protocol  : ") + row.protocolSeen + "\n"), std::string::npos) << page;
      ASSERT_TRUE(relay(theirs, server.Port(), mode)) << theirs.Output();
      int rc = 0;
      const std::string out = keys_test::RunCommand(
          "echo | openssl s_client -brief -connect 127.0.0.1:" + std::to_string(theirs.Port()) + " " +
              row.clientFlag + " -cipher DEFAULT:@SECLEVEL=0 -CAfile " +
              keys_test::Quote(TlsCertificatePath("ca.pem")) + " 2>&1",
          &rc);
      EXPECT_NE(out.find(std::string("Protocol version: ") + row.protocolSeen + "\n"), std::string::npos) << out;
    }
  }
}

}  // namespace
}  // namespace zbx::secure

namespace zbx::secure {
namespace {

using namespace testing;

// One connection that fetches the page and keeps a copy of the session.
std::string FetchPageKeepingSession(TClientSetup& setup, int port, TScSSLSessionInfo& session) {
  TTlsSocket socket(setup.options, &CreateClientHandshakeLayer, ConnectLoopback(port));
  socket.Connect();
  socket.Send("GET / HTTP/1.0\r\n\r\n");
  std::string page = socket.ReceiveAll();
  socket.Layer().SessionInfo.AssignTo(session);
  socket.Disconnect();
  return page;
}

TEST(ClientInterop, Tls12SessionsResume) {
  for (bool ticket : {false, true}) {
    SCOPED_TRACE(ticket ? "ticket" : "session id");
    TPeerProcess& server = OpensslServer("localhost_rsa", {"-no_tls1_3"});
    ASSERT_GT(server.Port(), 0) << server.Output();
    TClientSetup first(kTls12 | kTls13, {caRSA_AES_128_GCM_SHA256, caRSA_AES_128_CBC_SHA});
    if (ticket) first.clientHello.Add(std::make_unique<TTLSSessionTicketExtension>());
    TScSSLSessionInfo session;
    const std::string page = FetchPageKeepingSession(first, server.Port(), session);
    EXPECT_NE(page.find("New, TLSv1.2, Cipher is AES128-GCM-SHA256"), std::string::npos) << page;
    EXPECT_EQ(session.ProtocolVersion, spTls12);
    EXPECT_EQ(session.CipherAlgorithm, caRSA_AES_128_GCM_SHA256);
    EXPECT_EQ(session.GetMasterSecret().size(), 48u);
    ASSERT_EQ(session.Tickets.Count(), ticket ? 1 : 0);

    // The session offered again, as the client component offers it: its version and suite only.
    session.SetResumable(true);
    TClientSetup second(ProtocolBit(session.ProtocolVersion), {session.CipherAlgorithm});
    second.options.SessionToResume = &session;
    if (ticket) {
      auto extension = std::make_unique<TTLSSessionTicketExtension>();
      extension->Ticket = session.Tickets.Items(0)->Ticket;
      second.clientHello.Add(std::move(extension));
      session.SessionID.clear();
    }
    const std::string again = FetchPage(second, server.Port());
    EXPECT_NE(again.find("Reused, TLSv1.2, Cipher is AES128-GCM-SHA256"), std::string::npos) << again;
  }
}

TEST(ClientInterop, Tls12SecureRenegotiationByTheServer) {
  TPeerProcess& server = OpensslServer("localhost_rsa", {"-no_tls1_3", "-state"}, false);
  ASSERT_GT(server.Port(), 0) << server.Output();
  TClientSetup setup(kTls12, {caRSA_AES_128_GCM_SHA256});
  TTlsSocket socket(setup.options, &CreateClientHandshakeLayer, ConnectLoopback(server.Port()));
  std::vector<std::string> randoms;
  dynamic_cast<TClientHandshakeLayer&>(socket.Layer()).OnKeyLog =
      [&](const std::string&, const TBytes& clientRandom, const TBytes&) { randoms.push_back(ToHex(clientRandom)); };
  const size_t mark = server.OutputSize();
  socket.Connect();
  ASSERT_TRUE(server.WaitForOutput("Secure Renegotiation IS supported", mark)) << server.Output();
  const size_t before = server.OutputSize();
  server.Write("r\n");
  ASSERT_TRUE(server.WaitForOutput("SSL_do_handshake", before)) << server.Output();
  // Our reads answer the HelloRequest and drive the new handshake; the server writes once it is done.
  std::string text;
  std::string failure;
  std::thread reader([&] {
    try {
      text = socket.ReceiveUntil("after renegotiation");
    } catch (const std::exception& e) {
      failure = e.what();
    }
  });
  const bool done = server.WaitForOutput("write finished", before);
  server.Write("after renegotiation\n");
  reader.join();
  ASSERT_EQ(failure, "");
  ASSERT_TRUE(done) << server.Output();
  EXPECT_NE(text.find("after renegotiation"), std::string::npos) << server.Output();
  socket.Send("from the client\n");
  EXPECT_TRUE(server.WaitForOutput("from the client", before)) << server.Output();
  // Two full handshakes, each with its own client random.
  ASSERT_EQ(randoms.size(), 2u);
  EXPECT_NE(randoms[0], randoms[1]);
  socket.Disconnect();
}

// The Python server's key log holds, for our client random, the secrets our side derived.
TEST(ClientInterop, PythonServerEchoesAndLogsOurSecrets) {
  struct Row {
    const char* version;
    TScSSLProtocols protocols;
    TScSSLCipherAlgorithm suite;
    size_t secrets;
  };
  for (const Row& row : {Row{"tls1_2", kTls12, caECDHE_RSA_AES_128_GCM_SHA256, 1},
                         Row{"tls1_3", kTls13, caAES_256_GCM_SHA384, 4}}) {
    SCOPED_TRACE(row.version);
    const std::string keylog = TlsCertificatePath(std::string("keylog_") + row.version + ".txt");
    TPeerProcess server;
    ASSERT_TRUE(server.Start({zbx::testing::PythonInterpreter(), std::string(ZBX_TEST_DIR) + "/peers/tls_echo_server.py",
                              TlsCertificatePath("localhost_rsa.pem"), TlsCertificatePath("localhost_rsa.key"),
                              TlsCertificatePath("intermediate.pem"), keylog, row.version},
                             "PORT "))
        << server.Output();
    TClientSetup setup(row.protocols, {row.suite});
    std::map<std::string, std::string> ours;
    std::string random;
    {
      TTlsSocket socket(setup.options, &CreateClientHandshakeLayer, ConnectLoopback(server.Port()));
      dynamic_cast<TClientHandshakeLayer&>(socket.Layer()).OnKeyLog =
          [&](const std::string& label, const TBytes& clientRandom, const TBytes& secret) {
            random = ToHex(clientRandom);
            ours[label] = ToHex(secret);
          };
      socket.Connect();
      // 1 MiB each way, in blocks the echo can keep up with.
      TBytes block(65536);
      std::string echoed;
      for (int b = 0; b < 16; ++b) {
        for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>((i * 7 + b * 13) & 0xFF);
        socket.Controller().Send(block.data(), 0, static_cast<int32_t>(block.size()));
        std::string got;
        while (got.size() < block.size()) {
          uint8_t buffer[16384];
          int32_t n = socket.Controller().Receive(buffer, 0, sizeof buffer);
          ASSERT_GT(n, 0);
          got.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
        }
        ASSERT_EQ(got, std::string(block.begin(), block.end())) << "block " << b;
      }
      socket.Disconnect();
    }
    EXPECT_TRUE(server.WaitForOutput("SNI localhost")) << server.Output();
    ASSERT_EQ(ours.size(), row.secrets);
    std::ifstream in(keylog);
    std::map<std::string, std::string> theirs;
    for (std::string line; std::getline(in, line);) {
      std::istringstream fields(line);
      std::string label, r, secret;
      if (fields >> label >> r >> secret && r == random) theirs[label] = secret;
    }
    theirs.erase("EXPORTER_SECRET");  // not a secret the handshake itself uses
    EXPECT_EQ(theirs, ours);
  }
}

}  // namespace
}  // namespace zbx::secure

namespace zbx::secure {
namespace {

using namespace testing;

// A full TLS 1.3 handshake at s_server; its session, with the tickets, made resumable.
void FirstTls13Session(int port, TScSSLSessionInfo& session) {
  TClientSetup first(kTls12 | kTls13, {caAES_128_GCM_SHA256});
  const std::string page = FetchPageKeepingSession(first, port, session);
  EXPECT_NE(page.find("New, TLSv1.3"), std::string::npos) << page;
  ASSERT_GT(session.Tickets.Count(), 0);
  session.SetResumable(true);
}

// A client offering a copy of a session in the session's version and suite only.
struct TResumingClient {
  explicit TResumingClient(const TScSSLSessionInfo& session)
      : setup(ProtocolBit(session.ProtocolVersion), {session.CipherAlgorithm}) {
    session.AssignTo(offered);
    setup.options.SessionToResume = &offered;
  }
  TClientSetup setup;
  TScSSLSessionInfo offered;
};

TEST(ClientInterop, Tls13TicketsResumeWhileTheyLive) {
  TPeerProcess& server = OpensslServer("localhost_p256", {"-no_tls1_2"});
  ASSERT_GT(server.Port(), 0) << server.Output();
  TScSSLSessionInfo session;
  ASSERT_NO_FATAL_FAILURE(FirstTls13Session(server.Port(), session));
  struct Row {
    const char* name;
    int64_t shift;  // seconds past the ticket's lifetime
    const char* seen;
  };
  static int64_t shift = 0;
  for (const Row& row : {Row{"live", -1000000, "Reused, TLSv1.3"}, Row{"expired", 1, "New, TLSv1.3"}}) {
    SCOPED_TRACE(row.name);
    const TScNewSessionTicket& ticket = *session.Tickets.Items(0);
    shift = row.shift < 0 ? 0 : static_cast<int64_t>(ticket.CreationTime) + ticket.Lifetime + row.shift;
    SetSessionTicketClock([]() -> uint32_t { return shift != 0 ? static_cast<uint32_t>(shift) : GetUnixTime(); });
    TResumingClient second(session);
    std::string again;
    try {
      again = FetchPage(second.setup, server.Port());
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
    SetSessionTicketClock(nullptr);
    EXPECT_NE(again.find(row.seen), std::string::npos) << again;
  }
  // Another server process cannot read the ticket: it declines the offer with a full handshake.
  TPeerProcess& other = OpensslServer("localhost_p256", {"-no_tls1_2", "-num_tickets", "1"});
  ASSERT_GT(other.Port(), 0) << other.Output();
  TClientSetup third(ProtocolBit(spTls13), {session.CipherAlgorithm});
  third.options.SessionToResume = &session;
  std::string declined;
  ASSERT_NO_THROW(declined = FetchPage(third, other.Port())) << other.Output();
  EXPECT_NE(declined.find("New, TLSv1.3"), std::string::npos) << declined;
}

// A PSK whose binder does not verify (the session's secret is not the one the ticket holds): the
// server ends the handshake, as ours does, rather than going on without the PSK. OpenSSL's alert
// is illegal_parameter; ours is the decrypt_error RFC 8446 (6.2) names for a binder.
TEST(ClientInterop, Tls13WrongBinderIsRefused) {
  TPeerProcess& server = OpensslServer("localhost_p256", {"-no_tls1_2"});
  ASSERT_GT(server.Port(), 0) << server.Output();
  TScSSLSessionInfo session;
  ASSERT_NO_FATAL_FAILURE(FirstTls13Session(server.Port(), session));
  TBytes secret = session.GetMasterSecret();
  secret.at(0) ^= 1;
  session.SetMasterSecret(secret);
  TResumingClient second(session);
  std::string page, failure;
  try {
    page = FetchPage(second.setup, server.Port());
  } catch (const std::exception& e) {
    failure = e.what();
  }
  EXPECT_EQ(page, "");
  EXPECT_EQ(failure.rfind("The other side has sent a failure alert: [", 0), 0u) << failure;
}

// Each connection resumes from the session the one before it saved, itself a resumed one: the
// tickets a handshake brings replace those of the session it resumed, so every ticket offered
// goes with the secret of the handshake that issued it.
TEST(ClientInterop, Tls13ResumesFromResumedSessions) {
  TPeerProcess& server = OpensslServer("localhost_p256", {"-no_tls1_2"});
  ASSERT_GT(server.Port(), 0) << server.Output();
  TScSSLSessionInfo session;
  ASSERT_NO_FATAL_FAILURE(FirstTls13Session(server.Port(), session));
  for (int connection = 2; connection <= 3; ++connection) {
    SCOPED_TRACE(connection);
    ASSERT_GT(session.Tickets.Count(), 0);
    session.SetResumable(true);
    TResumingClient next(session);
    std::string again;
    try {
      again = FetchPageKeepingSession(next.setup, server.Port(), session);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what() << "\n" << server.Output();
      break;
    }
    EXPECT_NE(again.find("Reused, TLSv1.3"), std::string::npos) << again;
  }
}

// A server that sends ticket after ticket: the session keeps the first few, and the first still
// resumes.
TEST(ClientInterop, Tls13KeepsAFewOfManyTickets) {
  TPeerProcess& server = OpensslServer("localhost_p256", {"-no_tls1_2", "-num_tickets", "40"});
  ASSERT_GT(server.Port(), 0) << server.Output();
  TScSSLSessionInfo session;
  ASSERT_NO_FATAL_FAILURE(FirstTls13Session(server.Port(), session));
  EXPECT_EQ(session.Tickets.Count(), kMaxKeptTickets);
  TResumingClient next(session);
  const std::string again = FetchPageKeepingSession(next.setup, server.Port(), session);
  EXPECT_NE(again.find("Reused, TLSv1.3"), std::string::npos) << again;
}

// The same chain against tlslite-ng: it selects an offered ticket only once its binder verifies
// (a wrong one is an alert). Each connection echoes a line, by which time the tickets are in.
TEST(ClientInterop, Tls13ResumesFromResumedSessionsAtTlslite) {
  TPeerProcess server;
  ASSERT_TRUE(server.Start({zbx::testing::PythonInterpreter(), std::string(ZBX_TEST_DIR) + "/peers/tlslite_server.py",
                            TlsCertificatePath("localhost_rsa_chain.pem"), TlsCertificatePath("localhost_rsa.key"),
                            R"({"min":[3,4],"tickets":true})"},
                           "PORT "))
      << server.Output();
  TScSSLSessionInfo session;
  for (int connection = 1; connection <= 3; ++connection) {
    SCOPED_TRACE(connection);
    TClientSetup setup(connection == 1 ? kTls12 | kTls13 : kTls13, {caAES_128_GCM_SHA256});
    TScSSLSessionInfo offered;
    if (connection > 1) {
      ASSERT_GT(session.Tickets.Count(), 0);
      session.SetResumable(true);
      session.AssignTo(offered);
      setup.options.SessionToResume = &offered;
    }
    const size_t from = server.OutputSize();
    try {
      TTlsSocket socket(setup.options, &CreateClientHandshakeLayer, ConnectLoopback(server.Port()));
      socket.Connect();
      socket.Send("ping\n");
      EXPECT_EQ(socket.ReceiveUntil("\n"), "ping\n");
      EXPECT_EQ(socket.Layer().Resumed, connection > 1);  // the ServerHello selected the ticket
      socket.Layer().SessionInfo.AssignTo(session);
      socket.Disconnect();
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what() << "\n" << server.Output();
      break;
    }
    EXPECT_TRUE(server.WaitForOutput("CONNECTED (3, 4) aes128gcm", from)) << server.Output();
  }
  EXPECT_EQ(server.Output().find("ERROR"), std::string::npos) << server.Output();
}

// TLS 1.2 tickets after a resumption another server declined: with a new ticket the session
// keeps only that one (the first server's ticket does not open at the second, which would answer
// with a full handshake again); without one (a server that issues none) it keeps none, since the
// first server's ticket holds the old master secret and would resume with it while we hold the new.
TEST(ClientInterop, Tls12TicketsFollowTheMasterSecret) {
  struct Row {
    const char* name;
    std::vector<std::string> declining;  // the second server's extra arguments
    bool backToFirst;                    // the third connection goes to the first server
    const char* seen;
  };
  const Row rows[] = {{"declined with a new ticket", {"-no_tls1_3", "-num_tickets", "1"}, false, "Reused, TLSv1.2"},
                      {"declined without a ticket", {"-no_tls1_3", "-no_ticket"}, true, "New, TLSv1.2"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TPeerProcess& issuing = OpensslServer("localhost_rsa", {"-no_tls1_3"});
    TPeerProcess& declining = OpensslServer("localhost_rsa", row.declining);
    ASSERT_GT(issuing.Port(), 0) << issuing.Output();
    ASSERT_GT(declining.Port(), 0) << declining.Output();
    // Offers the session as the client component does: its first ticket, else its session id.
    auto connect = [&](TScSSLSessionInfo* offered, int port, TScSSLSessionInfo& saved) {
      TClientSetup setup(kTls12, {caRSA_AES_128_GCM_SHA256});
      auto ticket = std::make_unique<TTLSSessionTicketExtension>();
      if (offered != nullptr) {
        offered->SetResumable(true);
        if (offered->Tickets.Count() > 0) {
          ticket->Ticket = offered->Tickets.Items(0)->Ticket;
          offered->SessionID.clear();
        }
        setup.options.SessionToResume = offered;
      }
      setup.clientHello.Add(std::move(ticket));
      return FetchPageKeepingSession(setup, port, saved);
    };
    TScSSLSessionInfo first, second, third;
    EXPECT_NE(connect(nullptr, issuing.Port(), first).find("New, TLSv1.2"), std::string::npos);
    ASSERT_EQ(first.Tickets.Count(), 1);
    EXPECT_NE(connect(&first, declining.Port(), second).find("New, TLSv1.2"), std::string::npos);
    std::string page;
    try {
      page = connect(&second, row.backToFirst ? issuing.Port() : declining.Port(), third);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
    EXPECT_NE(page.find(row.seen), std::string::npos) << page;
  }
}

TEST(ClientInterop, HelloRetryRequests) {
  for (bool stateless : {false, true}) {
    SCOPED_TRACE(stateless ? "stateless, with a cookie" : "another group");
    std::vector<std::string> args = {"-groups", "secp384r1"};
    if (stateless) args.push_back("-stateless");
    TPeerProcess& server = OpensslServer("localhost_rsa", args);
    ASSERT_GT(server.Port(), 0) << server.Output();
    TClientSetup setup(kTls12 | kTls13, {caAES_128_GCM_SHA256});
    TScSSLSessionInfo session;
    std::string page;
    ASSERT_NO_THROW(page = FetchPageKeepingSession(setup, server.Port(), session)) << server.Output();
    EXPECT_NE(page.find("Protocol  : TLSv1.3"), std::string::npos) << page;
    // The session resumes through the same retry: the second hello offers the PSK again.
    session.SetResumable(true);
    TResumingClient second(session);
    std::string again;
    ASSERT_NO_THROW(again = FetchPage(second.setup, server.Port())) << server.Output();
    EXPECT_NE(again.find("Reused, TLSv1.3"), std::string::npos) << again;
    // The retry left one share of the group asked for.
    auto* share = setup.clientHello.FindByClass<TTLSKeyShareExtension>();
    ASSERT_NE(share, nullptr);
    ASSERT_EQ(share->GetEntryCount(), 1);
    EXPECT_EQ(static_cast<int>(share->GetGroup(0)), kex_secp384r1);
    EXPECT_EQ(setup.clientHello.FindByClass<TTLSCookieExtension>(), nullptr);
  }
}

// tlslite-ng compares the hello after a HelloRetryRequest with the first, all but the key share,
// cookie, padding and PSK, and refuses any other change (illegal_parameter). Each row asks for
// another group than the client's x25519 share (tlslite's retries carry a cookie too), with
// TLS 1.3 alone and beside TLS 1.2 (whose suites and version the second hello offers again); the
// last row resumes through the same retry.
TEST(ClientInterop, HelloRetryRequestsAtTlslite) {
  struct Row {
    const char* name;
    const char* settings;
    TScSSLProtocols protocols;
    std::vector<TScSSLCipherAlgorithm> suites;
    bool resume = false;
  };
  const std::vector<TScSSLCipherAlgorithm> both = {caAES_128_GCM_SHA256, caECDHE_RSA_AES_128_GCM_SHA256,
                                                    caAES_256_GCM_SHA384, caRSA_AES_128_CBC_SHA};
  const Row rows[] = {
      {"secp256r1, TLS 1.3", R"({"min":[3,4],"groups":["secp256r1"],"shares":[]})", kTls13,
       {caAES_128_GCM_SHA256, caAES_256_GCM_SHA384, caCHACHA20_POLY1305_SHA256}},
      {"secp384r1, TLS 1.2 and 1.3", R"({"groups":["secp384r1"],"shares":[]})", kTls12 | kTls13, both},
      {"secp521r1, TLS 1.2 and 1.3", R"({"groups":["secp521r1"],"shares":[]})", kTls12 | kTls13, both},
      {"ffdhe2048, TLS 1.2 and 1.3", R"({"groups":["brainpoolP256r1"],"dh":["ffdhe2048"],"shares":[]})",
       kTls12 | kTls13, both},
      {"secp256r1, resumed", R"({"groups":["secp256r1"],"shares":[],"tickets":true})", kTls12 | kTls13, both, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TPeerProcess server;
    ASSERT_TRUE(server.Start({zbx::testing::PythonInterpreter(), std::string(ZBX_TEST_DIR) + "/peers/tlslite_server.py",
                              TlsCertificatePath("localhost_rsa_chain.pem"), TlsCertificatePath("localhost_rsa.key"),
                              row.settings},
                             "PORT "))
        << server.Output();
    TScSSLSessionInfo session;
    for (int connection = 1; connection <= (row.resume ? 2 : 1); ++connection) {
      SCOPED_TRACE(connection);
      TClientSetup setup(row.protocols, row.suites);
      TScSSLSessionInfo offered;
      if (connection > 1) {
        ASSERT_GT(session.Tickets.Count(), 0);
        session.SetResumable(true);
        session.AssignTo(offered);
        setup.options.SessionToResume = &offered;
      }
      const size_t from = server.OutputSize();
      try {
        TTlsSocket socket(setup.options, &CreateClientHandshakeLayer, ConnectLoopback(server.Port()));
        socket.Connect();
        socket.Send("ping\n");
        EXPECT_EQ(socket.ReceiveUntil("\n"), "ping\n");
        EXPECT_EQ(socket.Layer().Resumed, connection > 1);
        socket.Layer().SessionInfo.AssignTo(session);
        socket.Disconnect();
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what() << "\n" << server.Output();
        break;
      }
      EXPECT_TRUE(server.WaitForOutput("CONNECTED (3, 4)", from)) << server.Output();
      // The retry left the one share asked for in place of the first hello's x25519.
      auto* share = setup.clientHello.FindByClass<TTLSKeyShareExtension>();
      ASSERT_NE(share, nullptr);
      ASSERT_EQ(share->GetEntryCount(), 1);
      EXPECT_NE(static_cast<int>(share->GetGroup(0)), kex_x25519);
    }
    EXPECT_EQ(server.Output().find("ERROR"), std::string::npos) << server.Output();
  }
}

// Client certificates, chosen by the handler from the acceptable issuers.
struct TClientCertificateHandler {
  std::string name;  // empty: none offered
  int calls = 0;
  std::vector<std::string> issuers;
  void Attach(TScSecurityOptions& options) {
    options.OnSelectCertificates = [this](const TScDistinguishedNameList* acceptable, TScCertificateList* list) {
      ++calls;
      if (acceptable != nullptr)
        for (int32_t i = 0; i < acceptable->GetCount(); ++i)
          issuers.push_back(TScCertificate::GetNameText(*acceptable->GetItem(i)));
      if (name.empty()) return;
      list->Add(LoadTlsCertificate(name, true).release(), false);
      list->Add(LoadTlsCertificate("intermediate").release(), false);
    };
  }
};

TEST(ClientInterop, ClientCertificatesOnRequest) {
  struct Row {
    const char* name;
    TScSSLProtocols protocols;
    std::vector<TScSSLCipherAlgorithm> suites;
    const char* certificate;  // nullptr: none
    const char* failure;      // nullptr: the page arrives
    bool withoutVerify = false;  // a scripted client leaves its CertificateVerify out
  };
  const std::vector<Row> rows = {
      {"TLS 1.3 ECDSA", kTls13, {caAES_128_GCM_SHA256}, "client", nullptr},
      {"TLS 1.3 RSA", kTls13, {caAES_128_GCM_SHA256}, "localhost_rsa", nullptr},
      {"TLS 1.2 ECDSA", kTls12, {caECDHE_RSA_AES_128_GCM_SHA256}, "client", nullptr},
      {"TLS 1.2 RSA", kTls12, {caECDHE_RSA_AES_128_GCM_SHA256}, "localhost_rsa", nullptr},
      {"TLS 1.3 none", kTls13, {caAES_128_GCM_SHA256}, nullptr, "The other side has sent a failure alert: [116]"},
      {"TLS 1.2 none", kTls12, {caECDHE_RSA_AES_128_GCM_SHA256}, nullptr,
       "The other side has sent a failure alert: [40]"},
      // The peer's verdict on a certificate without its proof, as our server gives it.
      {"TLS 1.3 without CertificateVerify", kTls13, {caAES_128_GCM_SHA256}, "client",
       "The other side has sent a failure alert: [10]", true},
      {"TLS 1.2 without CertificateVerify", kTls12, {caECDHE_RSA_AES_128_GCM_SHA256}, "client",
       "The other side has sent a failure alert: [10]", true},
  };
  TPeerProcess& server =
      OpensslServer("localhost_rsa", {"-Verify", "1", "-CAfile", TlsCertificatePath("ca.pem")});
  ASSERT_GT(server.Port(), 0) << server.Output();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TClientSetup setup(row.protocols, row.suites);
    TClientCertificateHandler handler{row.certificate ? row.certificate : ""};
    handler.Attach(setup.options);
    TRun run;
    run.variant.change = TChange::Omit;
    run.variant.first = 15;
    activeRun = &run;
    std::string page, failure;
    try {
      page = FetchPage(setup, server.Port(),
                       row.withoutVerify ? &TScriptedSide<TClientHandshakeLayer>::Create : &CreateClientHandshakeLayer);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    activeRun = nullptr;
    EXPECT_EQ(handler.calls, 1);
    if (row.failure != nullptr) {
      EXPECT_EQ(failure, row.failure);
      continue;
    }
    EXPECT_EQ(failure, "");
    EXPECT_NE(page.find("Client certificate"), std::string::npos) << page;
    if (row.protocols == kTls12) EXPECT_EQ(handler.issuers, std::vector<std::string>{"Zibex Test Root CA"});
  }
}

// A server that takes client certificates signed with ECDSA and SHA-256 only, and lets a client go
// without one: our client with an RSA certificate, which cannot sign so, sends an empty Certificate
// and gets the page without it, under TLS 1.2 and 1.3, as `openssl s_client` with the same
// certificate does; an ECDSA certificate is sent and taken.
TEST(ClientInterop, CertificateTheRequestDoesNotAllowIsNotSent) {
  TPeerProcess& server = OpensslServer("localhost_rsa", {"-verify", "1", "-CAfile", TlsCertificatePath("ca.pem"),
                                                         "-client_sigalgs", "ECDSA+SHA256"});
  ASSERT_GT(server.Port(), 0) << server.Output();
  for (const bool tls13 : {false, true}) {
    for (const char* certificate : {"localhost_rsa", "client"}) {
      SCOPED_TRACE(std::string(tls13 ? "TLS 1.3 " : "TLS 1.2 ") + certificate);
      const bool fits = std::string(certificate) == "client";
      const char* expected = fits ? "Client certificate" : "no client certificate available";
      TClientSetup setup(tls13 ? kTls13 : kTls12, {tls13 ? caAES_128_GCM_SHA256 : caECDHE_RSA_AES_128_GCM_SHA256});
      TClientCertificateHandler handler{certificate};
      handler.Attach(setup.options);
      std::string page, failure;
      try {
        page = FetchPage(setup, server.Port());
      } catch (const std::exception& e) {
        failure = e.what();
      }
      EXPECT_EQ(failure, "");
      EXPECT_EQ(handler.calls, 1);
      EXPECT_NE(page.find(expected), std::string::npos) << page;

      TClientPeer peer;
      peer.Start({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(server.Port()), "-quiet",
                  tls13 ? "-tls1_3" : "-tls1_2", "-cert", TlsCertificatePath(std::string(certificate) + ".pem"),
                  "-key", TlsCertificatePath(std::string(certificate) + ".key")},
                 "GET / HTTP/1.0\r\n\r\n");
      const std::string theirs = peer.Finish(20000);
      EXPECT_NE(theirs.find(expected), std::string::npos) << theirs;
    }
  }
}

// A TLS 1.2 session the server cannot resume (it keeps neither a cache nor tickets): the full
// handshake that follows asks for a certificate, which the client sends.
TEST(ClientInterop, Tls12DeclinedResumptionSendsTheCertificate) {
  TPeerProcess& server = OpensslServer(
      "localhost_rsa", {"-tls1_2", "-Verify", "1", "-CAfile", TlsCertificatePath("ca.pem"), "-no_cache", "-no_ticket"});
  ASSERT_GT(server.Port(), 0) << server.Output();
  TClientSetup first(kTls12, {caECDHE_RSA_AES_128_GCM_SHA256});
  TClientCertificateHandler handler{"client", 0, {}};
  handler.Attach(first.options);
  TScSSLSessionInfo session;
  const std::string page = FetchPageKeepingSession(first, server.Port(), session);
  ASSERT_NE(page.find("Client certificate"), std::string::npos) << page;
  session.SetResumable(true);
  TClientSetup second(kTls12, {session.CipherAlgorithm});
  second.options.SessionToResume = &session;
  handler.Attach(second.options);
  std::string again;
  ASSERT_NO_THROW(again = FetchPage(second, server.Port())) << server.Output();
  EXPECT_NE(again.find("New, TLSv1.2"), std::string::npos) << again;
  EXPECT_NE(again.find("Client certificate"), std::string::npos) << again;
  EXPECT_EQ(handler.calls, 2);
}

// s_server's commands after the handshake: a certificate request (c), key updates (k, K).
TEST(ClientInterop, Tls13PostHandshakeMessages) {
  TPeerProcess& server = OpensslServer("localhost_rsa", {"-verify", "1", "-CAfile", TlsCertificatePath("ca.pem")},
                                       false);
  ASSERT_GT(server.Port(), 0) << server.Output();
  TClientSetup setup(kTls13, {caAES_128_GCM_SHA256});
  setup.clientHello.Add(std::make_unique<TTLSPostHandshakeAuthExtension>());
  TClientCertificateHandler handler{"client"};
  handler.Attach(setup.options);
  TTlsSocket socket(setup.options, &CreateClientHandshakeLayer, ConnectLoopback(server.Port()));
  const size_t mark = server.OutputSize();
  socket.Connect();
  ASSERT_TRUE(server.WaitForOutput("CIPHER is", mark)) << server.Output();
  int line = 0;
  for (const char* command : {"c", "k", "K", "K"}) {
    SCOPED_TRACE(command);
    const size_t before = server.OutputSize();
    server.Write(std::string(command) + "\n");
    ASSERT_TRUE(server.WaitForOutput("SSL_do_handshake", before))
        << server.Output();
    // The message is read (and answered) before the data that follows it.
    const std::string text = "server line " + std::to_string(++line);
    server.Write(text + "\n");
    EXPECT_NE(socket.ReceiveUntil(text).find(text), std::string::npos) << server.Output();
    const std::string back = "client line " + std::to_string(line);
    socket.Send(back + "\n");
    EXPECT_TRUE(server.WaitForOutput(back, before)) << server.Output();
  }
  // s_server asks during the handshake too, then once more after it.
  EXPECT_EQ(handler.calls, 2);
  socket.Disconnect();
}

}  // namespace
}  // namespace zbx::secure

namespace zbx::secure {
namespace {

using namespace testing;

// What Debian's OpenSSL does not offer, against tlslite-ng: each cell its own server process.
// tlslite's triple DES is pure Python, a few KB a second on a busy machine: its cells echo 600 bytes.
TEST(ClientInterop, TlsliteServerCells) {
  struct Cell {
    const char* name;
    const char* settings;
    TScSSLProtocols protocols;
    TScSSLCipherAlgorithm suite;
    size_t payload;
    const char* seen;  // in the server's CONNECTED line
    bool recordSizeLimit = false;
  };
  const std::vector<Cell> cells = {
      {"ssl3 aes", R"({"ems":false,"min":[3,0],"max":[3,0],"ciphers":["aes128"],"macs":["sha"],"kx":["rsa"]})",
       ProtocolBit(spSsl3), caRSA_AES_128_CBC_SHA, 5000, "(3, 0) aes128"},
      {"ssl3 rc4 md5", R"({"ems":false,"min":[3,0],"max":[3,0],"ciphers":["rc4"],"macs":["md5"],"kx":["rsa"]})",
       ProtocolBit(spSsl3), caRSA_RC4_128_MD5, 5000, "(3, 0) rc4"},
      {"ssl3 rc4 sha", R"({"ems":false,"min":[3,0],"max":[3,0],"ciphers":["rc4"],"macs":["sha"],"kx":["rsa"]})",
       ProtocolBit(spSsl3), caRSA_RC4_128_SHA, 5000, "(3, 0) rc4"},
      {"ssl3 3des", R"({"ems":false,"min":[3,0],"max":[3,0],"ciphers":["3des"],"macs":["sha"],"kx":["rsa"]})",
       ProtocolBit(spSsl3), caRSA_3DES_168_CBC_SHA, 600, "(3, 0) 3des"},
      {"tls10 rc4", R"({"min":[3,1],"max":[3,1],"ciphers":["rc4"],"macs":["sha"],"kx":["rsa"]})",
       ProtocolBit(spTls1), caRSA_RC4_128_SHA, 5000, "(3, 1) rc4"},
      {"tls12 3des", R"({"min":[3,3],"max":[3,3],"ciphers":["3des"],"macs":["sha"],"kx":["rsa"]})",
       ProtocolBit(spTls12), caRSA_3DES_168_CBC_SHA, 600, "(3, 3) 3des"},
      {"tls13 ffdhe3072", R"({"min":[3,4],"groups":["secp384r1"],"dh":["ffdhe3072"],"shares":["ffdhe3072"]})",
       ProtocolBit(spTls13), caAES_128_GCM_SHA256, 5000, "(3, 4) aes128gcm"},
      {"tls13 record size limit", R"({"min":[3,4],"record_size_limit":4096})", ProtocolBit(spTls13),
       caAES_128_GCM_SHA256, 20000, "(3, 4) aes128gcm", true},
  };
  for (const Cell& cell : cells) {
    SCOPED_TRACE(cell.name);
    TPeerProcess server;
    ASSERT_TRUE(server.Start({zbx::testing::PythonInterpreter(), std::string(ZBX_TEST_DIR) + "/peers/tlslite_server.py",
                              TlsCertificatePath("localhost_rsa_chain.pem"), TlsCertificatePath("localhost_rsa.key"),
                              cell.settings},
                             "PORT "))
        << server.Output();
    TClientSetup setup(cell.protocols, {cell.suite});
    if (cell.recordSizeLimit) setup.clientHello.Add(std::make_unique<TTLSRecordSizeLimitExtension>());
    try {
      TTlsSocket socket(setup.options, &CreateClientHandshakeLayer, ConnectLoopback(server.Port()));
      socket.Connect();
      std::string payload(cell.payload, 'x');
      for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>('a' + i % 26);
      // One write: under the server's limit of 4096 our records carry at most 4095 bytes of data.
      socket.Send(payload);
      std::string back;
      while (back.size() < payload.size()) {
        uint8_t buffer[16384];
        const int32_t n = socket.Controller().Receive(buffer, 0, sizeof buffer);
        if (n <= 0) break;
        back.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
      }
      EXPECT_EQ(back, payload);
      socket.Disconnect();
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what() << "\n" << server.Output();
    }
    EXPECT_TRUE(server.WaitForOutput(std::string("CONNECTED ") + cell.seen)) << server.Output();
    EXPECT_EQ(server.Output().find("ERROR"), std::string::npos) << server.Output();
  }
}

}  // namespace
}  // namespace zbx::secure

namespace zbx::secure {
namespace {

using namespace testing;

// A leaf its issuer has revoked: refused when OnObtainCRL supplies the list, not checked without it.
// A chain sent root first, then the intermediate: the layer orders it before the check.
TEST(ClientInterop, ChainInAnotherOrder) {
  const std::string chain = TlsCertificatePath("root_then_intermediate.pem");
  {
    std::ifstream root(TlsCertificatePath("ca.pem")), intermediate(TlsCertificatePath("intermediate.pem"));
    std::ofstream out(chain);
    out << root.rdbuf() << intermediate.rdbuf();
  }
  TPeerProcess& server = OpensslServer("localhost_p256", {"-cert_chain", chain});
  ASSERT_GT(server.Port(), 0) << server.Output();
  TClientSetup setup(kTls12 | kTls13, {caAES_128_GCM_SHA256});
  std::string page;
  ASSERT_NO_THROW(page = FetchPage(setup, server.Port())) << server.Output();
  EXPECT_NE(page.find("Protocol  : TLSv1.3"), std::string::npos) << page;
}

TEST(ClientInterop, RevokedServerCertificate) {
  static const bool made = [] {
    int status = 0;
    keys_test::RunCommand(zbx::testing::PythonInterpreter() + " " + ZBX_TEST_DIR + "/peers/make_revoked_leaf.py " +
                              keys_test::Quote(TlsCertificateFolder()) + " 2>&1",
                          &status);
    return status == 0;
  }();
  ASSERT_TRUE(made);
  std::ifstream in(TlsCertificatePath("intermediate_crl.der"), std::ios::binary);
  TScCRL crl(nullptr);
  crl.ImportFromStream(in);
  TPeerProcess& server = OpensslServer("revoked_leaf", {});
  ASSERT_GT(server.Port(), 0) << server.Output();
  for (bool supplied : {true, false}) {
    SCOPED_TRACE(supplied ? "list supplied" : "no handler");
    TClientSetup setup(kTls12 | kTls13, {caAES_128_GCM_SHA256});
    int asked = 0;
    if (supplied)
      setup.options.OnObtainCRL = [&](IClassTyped*, const TScGeneralNames&, bool, TScCRLRef& list) {
        ++asked;
        list = BorrowCRL(&crl);
      };
    std::string page, failure;
    try {
      page = FetchPage(setup, server.Port());
    } catch (const std::exception& e) {
      failure = e.what();
    }
    if (supplied) {
      EXPECT_GT(asked, 0);
      EXPECT_EQ(failure, "The certificate is revoked");
    } else {
      EXPECT_EQ(failure, "");
      EXPECT_NE(page.find("Protocol  : TLSv1.3"), std::string::npos) << page;
    }
  }
}

}  // namespace
}  // namespace zbx::secure
