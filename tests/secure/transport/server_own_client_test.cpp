// Our client against our server over loopback, for what no peer here speaks: every SSL 3.0 suite
// of the table (the SHA-256 ones end in the SSL 3.0 MAC's internal error), the single-DES suites
// under TLS 1.0 and 1.1, and both sides with every suite and group enabled.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "client_test_support.h"
#include "secure/transport/cipher_suite_infos.h"
#include "secure/transport/ssl_client_options.h"
#include "tls_server_harness.h"

namespace zbx::secure {
namespace {

using testing::TClientSetup;
using testing::TServerSession;
using testing::TServerSetup;
using testing::TTestAcceptor;
using testing::TTlsSocket;

struct Outcome {
  std::string clientError, serverError, echoed;
  TScSSLCipherAlgorithm suite = caNone;
  TScSSLProtocol version = spSsl3;
};

Outcome Connect(TClientSetup& client, TServerSetup& server, const char* certificate = "localhost_rsa") {
  TTestAcceptor acceptor;
  server.chain = {testing::SharedTlsCertificates().WithKey(certificate), testing::SharedTlsCertificates()["intermediate"]};
  TServerSession session(acceptor, server, [](TTlsSocket& socket) {
    const std::string line = socket.ReceiveUntil("\n");
    socket.Send("pong " + line);
    socket.Disconnect();
  });
  Outcome outcome;
  try {
    TTlsSocket socket(client.options, &CreateClientHandshakeLayer, testing::ConnectLoopback(acceptor.Port()));
    socket.Connect();
    outcome.suite = socket.Layer().SessionInfo.CipherAlgorithm;
    outcome.version = socket.Layer().GetProtocolVersion();
    socket.Send("ping\n");
    outcome.echoed = socket.ReceiveUntil("\n");
  } catch (const std::exception& e) {
    outcome.clientError = e.what();
  }
  outcome.serverError = session.Error();
  return outcome;
}

bool IsAnonymous(TScSSLCipherAlgorithm s) { return s >= caAnon_RC4_128_MD5 && s <= caAnon_AES_256_CBC_SHA256; }

TEST(ServerWithOwnClient, EverySsl3Suite) {
  int served = 0;
  for (int i = 1; i < kScSSLCipherAlgorithmCount; ++i) {
    const auto suite = static_cast<TScSSLCipherAlgorithm>(i);
    if (IsAnonymous(suite) || (CipherSuiteInfo(suite).Protocols & ProtocolBit(spSsl3)) == 0) continue;
    SCOPED_TRACE(TCipherSuites::CipherAlgorithmToName(suite));
    TClientSetup client(ProtocolBit(spSsl3), {suite});
    TServerSetup server;
    server.options.Protocols |= ProtocolBit(spSsl3);
    const bool ecdsa = suite >= caECDHE_ECDSA_RC4_128_SHA && suite <= caECDHE_ECDSA_CHACHA20_POLY1305_SHA256;
    const Outcome outcome = Connect(client, server, ecdsa ? "localhost_p256" : "localhost_rsa");
    const bool sha256 = CipherSuiteInfo(suite).HashAlgorithm == shSHA256 || CipherSuiteInfo(suite).HashAlgorithm == shSHA384;
    if (sha256) {
      EXPECT_NE((outcome.serverError + outcome.clientError).find("TSsl3RecordMAC"), std::string::npos)
          << outcome.serverError << " / " << outcome.clientError;
    } else {
      ++served;
      EXPECT_EQ(outcome.clientError, "");
      EXPECT_EQ(outcome.serverError, "");
      EXPECT_EQ(outcome.version, spSsl3);
      EXPECT_EQ(outcome.suite, suite);
      EXPECT_EQ(outcome.echoed, "pong ping\n");
    }
  }
  EXPECT_GE(served, 8);
}

TEST(ServerWithOwnClient, SingleDesAndEverythingEnabled) {
  struct Row {
    const char* name;
    TScSSLProtocols protocols;
    std::vector<TScSSLCipherAlgorithm> suites;  // empty: every suite
    TScSSLProtocol version;
  };
  const Row rows[] = {
      {"RSA DES under TLS 1.0", ProtocolBit(spTls1), {caRSA_DES_56_CBC_SHA}, spTls1},
      {"DHE DES under TLS 1.0", ProtocolBit(spTls1), {caDHE_RSA_DES_56_CBC_SHA}, spTls1},
      {"RSA DES under TLS 1.1", ProtocolBit(spTls11), {caRSA_DES_56_CBC_SHA}, spTls11},
      {"DHE DES under TLS 1.1", ProtocolBit(spTls11), {caDHE_RSA_DES_56_CBC_SHA}, spTls11},
      {"everything, TLS 1.2 and 1.3", ProtocolBit(spTls12) | ProtocolBit(spTls13), {}, spTls13},
      {"everything, TLS 1.2", ProtocolBit(spTls12), {}, spTls12},
      {"the client component's defaults", kDefaultClientProtocols, DefaultClientCipherSuites(), spTls13},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<TScSSLCipherAlgorithm> suites = row.suites;
    if (suites.empty())
      for (int i = 1; i < kScSSLCipherAlgorithmCount; ++i) suites.push_back(static_cast<TScSSLCipherAlgorithm>(i));
    TClientSetup client(row.protocols, suites);
    TServerSetup server;
    const Outcome outcome = Connect(client, server);
    EXPECT_EQ(outcome.clientError, "");
    EXPECT_EQ(outcome.serverError, "");
    EXPECT_EQ(outcome.version, row.version);
    if (!row.suites.empty() && row.suites.size() < 4) EXPECT_EQ(outcome.suite, row.suites.front());
    EXPECT_EQ(outcome.echoed, "pong ping\n");
  }
}

// A renegotiating ClientHello to a server that does not allow renegotiation is answered with a
// warning no_renegotiation, nothing else, and the server's data still reaches the client.
TEST(ServerWithOwnClient, RefusedRenegotiationKeepsTheConnection) {
  TClientSetup client(ProtocolBit(spTls12), {caECDHE_RSA_AES_128_GCM_SHA256});
  client.options.UseClientInitiatedRenegotiation = true;
  TServerSetup server;
  server.chain = {testing::SharedTlsCertificates().WithKey("localhost_rsa"), testing::SharedTlsCertificates()["intermediate"]};
  int hellos = 0;
  server.options.OnClientHello = [&](void*, bool&) { ++hellos; };
  TTestAcceptor acceptor;
  std::string answer;
  TServerSession session(acceptor, server, [&](TTlsSocket& socket) {
    socket.Send("pong " + socket.ReceiveUntil("\n"));
    // The ClientHello of the renegotiation, processed as it arrives.
    socket.Controller().ReadTransport(0);
    socket.Controller().ProcessIncoming();
    socket.Send("after\n");
    socket.Disconnect();
  });
  TTlsSocket socket(client.options, &CreateClientHandshakeLayer, testing::ConnectLoopback(acceptor.Port()));
  socket.Connect();
  socket.Send("ping\n");
  EXPECT_EQ(socket.ReceiveUntil("\n"), "pong ping\n");
  {
    std::lock_guard<std::recursive_mutex> guard(socket.Controller().RecordLayer().SendLock());
    socket.Layer().RequestKeyUpdate();
  }
  socket.Controller().FlushOutput();
  answer = socket.ReceiveUntil("\n");
  EXPECT_EQ(session.Error(), "");
  EXPECT_EQ(answer, "after\n");
  EXPECT_EQ(hellos, 1);
}

// An idle connection holds no input, reassembly or received-data buffer: they are freed once the
// handshake (and then each exchange) is done, and come back for the next records, the session
// tickets that follow a TLS 1.3 handshake included.
TEST(ServerWithOwnClient, IdleConnectionFreesItsBuffers) {
  for (TScSSLProtocol version : {spTls12, spTls13}) {
    SCOPED_TRACE(version == spTls13 ? "TLS 1.3" : "TLS 1.2");
    TClientSetup client(ProtocolBit(version), {version == spTls13 ? caAES_128_GCM_SHA256 : caECDHE_RSA_AES_128_GCM_SHA256});
    TServerSetup server;
    server.chain = {testing::SharedTlsCertificates().WithKey("localhost_rsa"), testing::SharedTlsCertificates()["intermediate"]};
    TTestAcceptor acceptor;
    TServerSession session(acceptor, server, [](TTlsSocket& socket) {
      for (int i = 0; i < 2; ++i) socket.Send("pong " + socket.ReceiveUntil("\n"));
      socket.Disconnect();
    });
    TTlsSocket socket(client.options, &CreateClientHandshakeLayer, testing::ConnectLoopback(acceptor.Port()));
    socket.Connect();
    const TRecordMessage& input = socket.Controller().InputMessage();
    EXPECT_EQ(input.Data->capacity(), 0u);
    EXPECT_EQ(socket.Controller().ReceiveBuffer().BlockCount(), 0);
    for (const char* line : {"ping\n", "again\n"}) {
      socket.Send(line);
      EXPECT_EQ(socket.ReceiveUntil("\n"), std::string("pong ") + line);
      EXPECT_EQ(input.Data->capacity(), 0u) << line;
    }
    EXPECT_EQ(session.Error(), "");
  }
}

// A client connection that resumes a session shows the server's certificate the session kept, as
// a copy of its own, not the pointer into the connection that made the session; the session copied
// out of that connection keeps its own copy too, readable once the connection is gone.
TEST(ServerWithOwnClient, ResumedClientShowsTheServerCertificateOfItsSession) {
  for (TScSSLProtocol version : {spTls12, spTls13}) {
    SCOPED_TRACE(version == spTls13 ? "TLS 1.3" : "TLS 1.2");
    const TScSSLCipherAlgorithm suite = version == spTls13 ? caAES_128_GCM_SHA256 : caECDHE_RSA_AES_128_GCM_SHA256;
    TServerSetup server;
    server.options.TicketCount = 1;
    server.chain = {testing::SharedTlsCertificates().WithKey("localhost_rsa"), testing::SharedTlsCertificates()["intermediate"]};
    TTestAcceptor acceptor;
    auto echo = [](TTlsSocket& socket) {
      socket.Send("pong " + socket.ReceiveUntil("\n"));
      socket.Disconnect();
    };
    TServerSession firstServer(acceptor, server, echo);
    TClientSetup first(ProtocolBit(version), {suite});
    if (version == spTls12) first.clientHello.Add(std::make_unique<TTLSSessionTicketExtension>());
    auto made = std::make_unique<TTlsSocket>(first.options, &CreateClientHandshakeLayer,
                                             testing::ConnectLoopback(acceptor.Port()));
    made->Connect();
    made->Send("ping\n");
    ASSERT_EQ(made->ReceiveUntil("\n"), "pong ping\n");
    ASSERT_EQ(firstServer.Error(), "");
    ASSERT_NE(made->Layer().PeerCertificate, nullptr);
    const TBytes served = made->Layer().PeerCertificate->GetRawData();
    TScSSLSessionInfo session;
    made->Layer().SessionInfo.AssignTo(session);
    made.reset();
    ASSERT_NE(session.PeerCertificate, nullptr);
    EXPECT_EQ(session.PeerCertificate->GetRawData(), served);
    ASSERT_EQ(session.Tickets.Count(), 1);
    session.SetResumable(true);

    TServerSession secondServer(acceptor, server, echo);
    TClientSetup second(ProtocolBit(version), {suite});
    second.options.SessionToResume = &session;
    if (version == spTls12) {
      auto ticket = std::make_unique<TTLSSessionTicketExtension>();
      ticket->Ticket = session.Tickets.Items(0)->Ticket;
      second.clientHello.Add(std::move(ticket));
    }
    TTlsSocket resumed(second.options, &CreateClientHandshakeLayer, testing::ConnectLoopback(acceptor.Port()));
    resumed.Connect();
    resumed.Send("ping\n");
    EXPECT_EQ(resumed.ReceiveUntil("\n"), "pong ping\n");
    EXPECT_EQ(secondServer.Error(), "");
    EXPECT_TRUE(resumed.Layer().Resumed);
    EXPECT_EQ(resumed.Layer().PeerCertificate, nullptr);  // no Certificate in this handshake
    const TScCertificate* shown = resumed.Layer().SessionInfo.PeerCertificate;
    ASSERT_NE(shown, nullptr);
    EXPECT_NE(shown, session.PeerCertificate);
    EXPECT_EQ(shown->GetRawData(), served);
  }
}

// Our client with its TLS 1.3 Finished replaced (encrypted under the client's handshake keys as
// the real one would be): a body of the wrong length is decode_error, a wrong value of the right
// length decrypt_error. The client skips its own switch to the server's application keys, so the
// server's failure is read on the server side.
class TBadFinishedClient : public TClientHandshakeLayer {
public:
  using TClientHandshakeLayer::TClientHandshakeLayer;
  static std::unique_ptr<THandshakeLayer> Create(TRecordLayer* recordLayer, TScSecurityOptions* options) {
    return std::make_unique<TBadFinishedClient>(recordLayer, options);
  }
  void AfterHandshakeMessage(TScHandshakeType kind) override {
    if (kind != htFinished || GetProtocolVersion() != spTls13) return TClientHandshakeLayer::AfterHandshakeMessage(kind);
    THandshakeMessage message;
    message.Init(htFinished);
    for (int32_t i = 0; i < FinishedLength; ++i) message.WriteByte(0xAB);
    message.Complete();
    RecordLayer()->SendHandshakeMessage(message);
  }
  static inline int32_t FinishedLength = 0;
};

TEST(ServerWithOwnClient, BadTls13FinishedGetsItsAlert) {
  struct Row {
    const char* name;
    int32_t length;
    const char* alert;  // the server's failure
  };
  const Row rows[] = {{"31 bytes", 31, "Protocol error: message is invalid"},
                      {"33 bytes", 33, "Protocol error: message is invalid"},
                      {"32 wrong bytes", 32, "The computed hash verification does not correspond to the recieved"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TBadFinishedClient::FinishedLength = row.length;
    TClientSetup client(ProtocolBit(spTls13), {caAES_128_GCM_SHA256});
    TServerSetup server;
    server.chain = {testing::SharedTlsCertificates().WithKey("localhost_rsa"), testing::SharedTlsCertificates()["intermediate"]};
    TTestAcceptor acceptor;
    TServerSession session(acceptor, server, [](TTlsSocket&) {});
    std::string clientError;
    try {
      TTlsSocket socket(client.options, &TBadFinishedClient::Create, testing::ConnectLoopback(acceptor.Port()));
      socket.Connect();
    } catch (const std::exception& e) {
      clientError = e.what();
    }
    EXPECT_NE(clientError, "");
    EXPECT_EQ(session.Error(), row.alert);
  }
}

// A renegotiation the server asks for and then refuses (the client has no certificate for it):
// the client's read ends on the server's alert, and a Send after it fails at once instead of
// waiting out the time-out for a handshake that will not finish.
TEST(ServerWithOwnClient, RefusedServerRenegotiationFailsTheNextSend) {
  TClientSetup client(ProtocolBit(spTls12), {caECDHE_RSA_AES_128_GCM_SHA256});
  client.options.Timeout = 120000;
  TServerSetup server;
  server.chain = {testing::SharedTlsCertificates().WithKey("localhost_rsa"), testing::SharedTlsCertificates()["intermediate"]};
  server.options.AllowRenegotiation = true;
  server.options.OnServerCertificateValidation = [](void*, TScCertificate*, TScCertificateList*,
                                                    TScCertificateStatusSet& status) { status.Include(csOtherError); };
  TTestAcceptor acceptor;
  TServerSession session(acceptor, server, [&](TTlsSocket& socket) {
    socket.ReceiveUntil("\n");
    // The second handshake asks for a certificate, which the handler refuses.
    server.options.RequestClientCertificate = true;
    {
      std::lock_guard<std::recursive_mutex> guard(socket.Controller().RecordLayer().SendLock());
      socket.Layer().StartRenegotiation();
    }
    socket.Controller().FlushOutput();
    socket.ReceiveAll();
  });
  TTlsSocket socket(client.options, &CreateClientHandshakeLayer, testing::ConnectLoopback(acceptor.Port()));
  socket.Connect();
  socket.Send("ping\n");
  std::string readError;
  try {
    socket.ReceiveAll();
  } catch (const std::exception& e) {
    readError = e.what();
  }
  EXPECT_EQ(readError, "The other side has sent a failure alert: [42]");
  TScErrorCode sendError = seSuccess;
  try {
    socket.Send("after\n");
  } catch (const EScError& e) {
    sendError = e.ErrorCode();
  }
  EXPECT_EQ(sendError, seConnectionClosed);
  EXPECT_NE(session.Error(), "");
}

// A renegotiation the server asks for may bring another trusted certificate for the same name
// (another key) only on a connection with the extended master secret: without it the client
// refuses the change (the triple handshake's set-up), and takes the same certificate again.
TEST(ServerWithOwnClient, ChangedCertificateAtRenegotiationNeedsExtendedMasterSecret) {
  struct Row {
    const char* name;
    bool extendedMasterSecret;
    const char* second;       // the server's certificate in the second handshake
    const char* clientError;  // "": the renegotiation completes
  } rows[] = {
      {"same certificate without EMS", false, "localhost_p256", ""},
      {"another certificate with EMS", true, "localhost_p384", ""},
      {"another certificate without EMS", false, "localhost_p384", "Renegotiation is denied"},
  };
  auto& certificates = testing::SharedTlsCertificates();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TClientSetup client(ProtocolBit(spTls12), {caECDHE_ECDSA_AES_128_GCM_SHA256});
    if (!row.extendedMasterSecret) client.clientHello.RemoveByClass<TTLSExtendedMasterSecretExtension>();
    TServerSetup server;
    server.chain = {certificates.WithKey("localhost_p256"), certificates["intermediate"]};
    server.options.AllowRenegotiation = true;
    TTestAcceptor acceptor;
    TServerSession session(acceptor, server, [&](TTlsSocket& socket) {
      socket.ReceiveUntil("\n");
      socket.Layer().OwnCertificates = {certificates.WithKey(row.second), certificates["intermediate"]};
      TSecureController& controller = socket.Controller();
      {
        std::lock_guard<std::recursive_mutex> guard(controller.RecordLayer().SendLock());
        socket.Layer().StartRenegotiation();
      }
      controller.FlushOutput();
      // The second handshake runs from the client's hello to its Finished.
      bool begun = false;
      while (!begun || controller.RecordLayer().IsHandshaking()) {
        controller.ReadTransport(0);
        controller.ProcessIncoming();
        begun = begun || controller.RecordLayer().IsHandshaking();
      }
      socket.Send("pong\n");
      socket.ReceiveAll();
    });
    TTlsSocket socket(client.options, &CreateClientHandshakeLayer, testing::ConnectLoopback(acceptor.Port()));
    socket.Connect();
    EXPECT_EQ(socket.Layer().SessionInfo.ExtendedMasterSecret, row.extendedMasterSecret);
    socket.Send("ping\n");
    std::string clientError;
    try {
      EXPECT_EQ(socket.ReceiveUntil("\n"), "pong\n");  // reads through the second handshake
      const TScCertificate* peer = socket.Layer().SessionInfo.PeerCertificate;
      ASSERT_NE(peer, nullptr);
      EXPECT_EQ(peer->GetRawData(), certificates[row.second]->GetRawData());
      socket.Disconnect();
    } catch (const std::exception& e) {
      clientError = e.what();
    }
    EXPECT_EQ(clientError, row.clientError);
    const std::string serverError = session.Error();
    EXPECT_EQ(serverError, *row.clientError ? "The other side has sent a failure alert: [40]" : "") << serverError;
  }
}

// The server's own record_size_limit reaches a client that sent one: in the ServerHello below
// TLS 1.3, in EncryptedExtensions under it (read here from what our client received).
TEST(ServerWithOwnClient, OwnRecordSizeLimitAnswered) {
  for (TScSSLProtocol version : {spTls12, spTls13}) {
    SCOPED_TRACE(version);
    TClientSetup client(ProtocolBit(version), {caECDHE_RSA_AES_128_GCM_SHA256, caAES_128_GCM_SHA256});
    auto limit = std::make_unique<TTLSRecordSizeLimitExtension>();
    limit->SetLimit(4096);
    client.clientHello.Add(std::move(limit));
    TServerSetup server;
    server.options.RecordSizeLimit = 8192;
    const Outcome outcome = Connect(client, server);
    EXPECT_EQ(outcome.clientError, "");
    EXPECT_EQ(outcome.echoed, "pong ping\n");
    const auto* answered = client.serverHello.FindByClass<TTLSRecordSizeLimitExtension>();
    ASSERT_NE(answered, nullptr);
    EXPECT_EQ(answered->Limit, 8192);
  }
}

}  // namespace
}  // namespace zbx::secure
