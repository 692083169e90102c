// The TLS client component and https requests against live servers on 127.0.0.1: openssl s_server
// (its -www page reports the protocol, suite and reuse as the server saw them), the Python proxy
// peer, and the Python HTTP peer serving https. Trust comes from the test "Root" store.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/socket.h>

#include <gtest/gtest.h>

#include "client_test_support.h"
#include "error_message.h"
#include "full_duplex.h"
#include "platform/event.h"
#include "platform/main_thread.h"
#include "secure/base/sc_error.h"
#include "secure/keys/crl.h"
#include "secure/keys/file_storage.h"
#include "secure/keys/memory_storage.h"
#include "secure/transport/connection_pool.h"
#include "secure/transport/http_request.h"
#include "secure/transport/record_layer.h"
#include "secure/transport/socket_exception.h"
#include "secure/transport/ssl_client.h"
#include "secure/transport/vio_socket.h"
#include "stream_runs.h"
#include "temp_folder.h"
#include "tls_server_harness.h"
#include "transport_test_support.h"

namespace zbx::secure {
namespace {

using testing::OpensslServer;
using testing::TPeerProcess;

constexpr int32_t kTimeoutSeconds = 20;

// Our server with the RSA chain over TLS 1.2, renegotiation allowed.
void RenegotiatingOverTls12(testing::TServerSetup& setup) {
  setup.chain = {testing::SharedTlsCertificates().WithKey("localhost_rsa"),
                 testing::SharedTlsCertificates()["intermediate"]};
  setup.options.Protocols = ProtocolBit(spTls12);
  setup.options.AllowRenegotiation = true;
}

// Sends a GET for s_server's page and reads it to the server's close.
std::string FetchPage(TScSSLClient& client) {
  const std::string get = "GET / HTTP/1.0\r\n\r\n";
  client.WriteBuffer(reinterpret_cast<const uint8_t*>(get.data()), static_cast<int32_t>(get.size()));
  std::string page;
  uint8_t buffer[16384];
  for (;;) {
    int32_t n = client.ReadBuffer(buffer, sizeof buffer);
    if (n <= 0) break;
    page.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
  }
  return page;
}

// Writes the revocable leaf, its chain and its lists into the test certificate folder
// (peers/make_revocable_leaf.py), once per program: the s_server serving the leaf outlives a test,
// and a leaf made again (another serial) would not be the one the lists name; answers whether it did.
bool MakeRevocableLeaf() {
  static const bool made = [] {
    const std::string make = testing::ReferencePython() + " " + ZBX_TEST_DIR + "/peers/make_revocable_leaf.py " +
                             keys_test::Quote(testing::TlsCertificateFolder());
    return std::system(make.c_str()) == 0;
  }();
  return made;
}

// A revocation list of the test certificate folder, read.
std::unique_ptr<TScCRL> LoadCRL(const char* file) {
  auto crl = std::make_unique<TScCRL>(nullptr);
  std::ifstream in(testing::TlsCertificatePath(file), std::ios::binary);
  crl->ImportFromStream(in);
  return crl;
}

class SslClientInterop : public ::testing::Test {
protected:
  static void Configure(TScSSLClient& client, const std::string& host, int port) {
    client.SetHostName(host);
    client.SetPort(port);
    client.SetTimeout(kTimeoutSeconds);
  }
  // What a connection ends with when its handshake fails: the failure's text.
  static std::string HandshakeFailure(TScSSLClient& client) {
    try {
      client.Connect();
      client.SetIsSecure(true);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "connected";
  }

  testing::TlsTestStores stores_;
};

// Plain connect, then TLS with the defaults: TLS 1.3 and the first default suite, or TLS 1.2
// against a server without 1.3; blocking and asynchronous reading.
TEST_F(SslClientInterop, DefaultsNegotiateTheNewestVersion) {
  struct Case {
    std::vector<std::string> server;
    const char* protocol;
    const char* cipher;
  } cases[] = {
      {{}, "Protocol  : TLSv1.3", "TLS_AES_256_GCM_SHA384"},
      {{"-no_tls1_3"}, "Protocol  : TLSv1.2", "ECDHE-RSA-AES256-GCM-SHA384"},
  };
  for (const Case& c : cases) {
    TPeerProcess& server = OpensslServer("localhost_rsa", c.server);
    ASSERT_GT(server.Port(), 0) << server.Output();
    for (bool async : {true, false}) {
      SCOPED_TRACE(std::string(c.protocol) + (async ? " asynchronous" : " blocking"));
      TScSSLClient client;
      Configure(client, "localhost", server.Port());
      client.SetAsyncMode(async);
      client.Connect();
      EXPECT_FALSE(client.GetIsSecure());
      client.SetIsSecure(true);
      EXPECT_TRUE(client.GetIsSecure());
      const std::string page = FetchPage(client);
      EXPECT_NE(page.find(c.protocol), std::string::npos) << page;
      EXPECT_NE(page.find(c.cipher), std::string::npos) << page;
      client.Disconnect();
    }
  }
}

// The certificate is checked by default, against the name sent or the host; only the explicit
// switch lets a wrong name through.
TEST_F(SslClientInterop, ServerNameIsCheckedByDefault) {
  TPeerProcess& server = OpensslServer("localhost_rsa", {});
  ASSERT_GT(server.Port(), 0) << server.Output();
  struct Case {
    const char* host;
    const char* serverName;
    bool trustAll;
    bool connects;
  } cases[] = {
      {"localhost", "", false, true},
      {"127.0.0.1", "", false, true},  // the certificate's iPAddress entry
      {"localhost", "other.example", false, false},
      {"localhost", "other.example", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " " + c.serverName);
    TScSSLClient client;
    Configure(client, c.host, server.Port());
    client.SecurityOptions().ServerNameIndication = c.serverName;
    client.SecurityOptions().TrustServerCertificate = c.trustAll;
    const std::string outcome = HandshakeFailure(client);
    if (c.connects) {
      EXPECT_EQ(outcome, "connected");
      EXPECT_NE(FetchPage(client).find("Protocol  : TLSv1.3"), std::string::npos);
    } else {
      EXPECT_NE(outcome, "connected");
      EXPECT_FALSE(client.GetIsSecure());
      EXPECT_NE(client.GetLastException(), nullptr);
    }
    client.Disconnect();
  }
}

TEST_F(SslClientInterop, TlsThroughSocks5AndConnectProxies) {
  TPeerProcess& server = OpensslServer("localhost_p256", {});
  ASSERT_GT(server.Port(), 0) << server.Output();
  testing::RecordFile record;
  testing::PeerProcess proxy(testing::PeerArgs("proxy", {"--record", record.Path()}));
  ASSERT_TRUE(proxy.Ready());
  for (TCRSocksVersion version : {svSocks5, svNoSocks}) {
    SCOPED_TRACE(version == svSocks5 ? "SOCKS5" : "CONNECT");
    TScSSLClient client;
    Configure(client, "localhost", server.Port());
    client.ProxyOptions().Hostname = "127.0.0.1";
    client.ProxyOptions().Port = proxy.Port();
    client.ProxyOptions().SocksVersion = version;
    client.Connect();
    client.SetIsSecure(true);
    EXPECT_NE(FetchPage(client).find("Protocol  : TLSv1.3"), std::string::npos);
    client.Disconnect();
  }
  EXPECT_EQ(record.Lines(2).size(), 2u);
}

// A session taken from one client resumes in another (s_server's page says "Reused").
TEST_F(SslClientInterop, SessionInfoResumes) {
  struct Case {
    std::vector<std::string> server;
    bool tickets;
    const char* reused;
  } cases[] = {
      {{"-no_tls1_3"}, false, "Reused, TLSv1.2"},
      {{"-no_tls1_3"}, true, "Reused, TLSv1.2"},
      {{}, false, "Reused, TLSv1.3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.reused) + (c.tickets ? " ticket" : ""));
    TPeerProcess& server = OpensslServer("localhost_rsa", c.server);
    ASSERT_GT(server.Port(), 0) << server.Output();
    TScSSLSessionInfo session;
    {
      TScSSLClient first;
      Configure(first, "localhost", server.Port());
      first.SecurityOptions().SetUseSecureSessionResumption(c.tickets);
      first.Connect();
      first.SetIsSecure(true);
      const std::string page = FetchPage(first);
      EXPECT_NE(page.find("New, TLSv1."), std::string::npos) << page;
      first.GetSessionInfo()->AssignTo(session);
      first.Disconnect();
    }
    TScSSLClient second;
    Configure(second, "localhost", server.Port());
    second.SetSessionInfo(&session);
    second.Connect();
    second.SetIsSecure(true);
    const std::string again = FetchPage(second);
    EXPECT_NE(again.find(c.reused), std::string::npos) << again;
    second.Disconnect();
  }
}

// The client certificate comes from the storage: by CertName, or (CertName empty) the first
// private-key certificate issued by one of the acceptable issuers, in their order. A named certificate without a private key is refused before connecting.
TEST_F(SslClientInterop, ClientCertificateFromStorage) {
  // The server names two acceptable issuers, the root first; the client certificate's issuer is
  // the second.
  const std::string authorities = testing::TlsCertificatePath("two_authorities.pem");
  {
    std::ofstream out(authorities, std::ios::binary);
    for (const char* name : {"ca.pem", "intermediate.pem"}) {
      std::ifstream in(testing::TlsCertificatePath(name), std::ios::binary);
      out << in.rdbuf();
    }
  }
  TPeerProcess& server = OpensslServer("localhost_rsa", {"-Verify", "1", "-CAfile", authorities});
  ASSERT_GT(server.Port(), 0) << server.Output();

  TScMemoryStorage storage;
  auto add = [&](const char* file, const char* name, bool withKey) {
    std::unique_ptr<TScCertificate> certificate = testing::LoadTlsCertificate(file, withKey);
    certificate->SetItemName(name);
    storage.GetCertificates()->Add(certificate.release());
  };
  add("localhost_p256", "keyless", false);  // issued by the intermediate too, but no private key
  add("intermediate", "intermediate", false);
  add("client", "mine", true);
  struct Case {
    TScSSLProtocols protocols;
    const char* certName;
    TPeerProcess* peer;
  } cases[] = {{ProtocolBit(spTls13), "mine", &server},
               {ProtocolBit(spTls12), "mine", &server},
               {ProtocolBit(spTls12), "", &server}};
  // (The TLS 1.3 request's certificate_authorities are not read, so choosing by issuer is a
  // TLS 1.2 matter here.)
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.protocols == ProtocolBit(spTls13) ? "TLS 1.3 " : "TLS 1.2 ") + c.certName);
    TScSSLClient client;
    Configure(client, "localhost", c.peer->Port());
    client.SetProtocols(c.protocols);
    client.SetStorage(&storage);
    client.SetCertName(c.certName);
    EXPECT_EQ(HandshakeFailure(client), "connected");
    std::string page;
    EXPECT_NO_THROW(page = FetchPage(client));
    EXPECT_NE(page.find("Client certificate"), std::string::npos) << page;
    EXPECT_NE(page.find("Zibex Test Client"), std::string::npos) << page;
    client.Disconnect();
  }
  EXPECT_EQ(storage.GetCertificates()->GetCount(), 3);
  TScSSLClient keyless;
  Configure(keyless, "localhost", server.Port());
  keyless.SetStorage(&storage);
  keyless.SetCertName("keyless");
  EXPECT_EQ(HandshakeFailure(keyless), "If a certificate is specified, it must have a private key");
  EXPECT_FALSE(keyless.GetConnected());
}

// Connect, handshake and disconnect cycles against s_server leave no thread behind (and, under
// the sanitizers, no memory).
TEST_F(SslClientInterop, CyclesLeaveNoThreads) {
  TPeerProcess& server = OpensslServer("localhost_p256", {}, false);
  ASSERT_GT(server.Port(), 0) << server.Output();
  const int baseline = testing::ThreadBaseline();
  TScSSLClient client;
  Configure(client, "localhost", server.Port());
  for (int i = 0; i < 200; ++i) {
    client.SetAsyncMode(i % 2 == 0);
    client.Connect();
    client.SetIsSecure(true);
    ASSERT_TRUE(client.GetIsSecure());
    client.Disconnect();
  }
  EXPECT_EQ(testing::WaitForThreadCount(baseline), baseline);
}

// A TLS 1.2 renegotiation openssl s_server asks for ('r') while one thread writes lines and
// another reads. OpenSSL's server ends the connection with unexpected_message when application
// data comes inside its handshake, so the writes wait from the renegotiation's ClientHello until it
// ends: every line arrives in order and the connection goes on, reading blocking or in the
// background. Our writer writes without pause, so that some write meets the renegotiation however
// fast it is; openssl s_client, given a line every 2 ms, passes the same case.
TEST_F(SslClientInterop, WritesWaitForTheServersRenegotiation) {
  // A server of its own: s_server serves one connection at a time.
  TPeerProcess& server = OpensslServer("localhost_rsa", {"-no_tls1_3", "-state", "-no_ticket"}, false);
  ASSERT_GT(server.Port(), 0) << server.Output();
  auto line = [](int i) { return "line " + std::to_string(i) + ".\n"; };
  // What the server printed since `mark` but the lines it received.
  auto said = [&](size_t mark) {
    std::istringstream in(server.Output().substr(mark));
    std::string out;
    for (std::string text; std::getline(in, text);)
      if (!text.starts_with("line ")) out += text + "\n";
    return out;
  };
  // Asks for the renegotiation once the 20th line has come, and waits for it to end.
  auto renegotiate = [&](size_t mark) {
    EXPECT_TRUE(server.WaitForOutput(line(20), mark)) << said(mark);
    const size_t asked = server.OutputSize();
    server.Write("r\n");
    // The server's Finished of the second handshake.
    EXPECT_TRUE(server.WaitForOutput("write finished", asked)) << said(mark);
  };
  // Waits for the lines up to `count` and checks that the server saw them in order, and no failure.
  // The last line is looked for from the connection's start: on a busy machine a peer may have sent
  // every line before the renegotiation was asked for.
  auto checkLines = [&](size_t mark, int count) {
    EXPECT_TRUE(server.WaitForOutput(line(count - 1), mark)) << said(mark);
    const std::string seen = server.Output().substr(mark);
    size_t at = 0;
    for (int i = 0; i < count && at != std::string::npos; ++i) {
      at = seen.find(line(i), at);
      EXPECT_NE(at, std::string::npos) << "line " << i << " of " << count << "\n" << said(mark);
    }
    EXPECT_EQ(seen.find("unexpected"), std::string::npos) << said(mark);
  };

  for (bool async : {false, true}) {
    SCOPED_TRACE(async ? "reading in the background" : "blocking reads");
    const size_t mark = server.OutputSize();
    TScSSLClient client;
    Configure(client, "localhost", server.Port());
    client.SetAsyncMode(async);
    client.Connect();
    client.SetIsSecure(true);
    ASSERT_TRUE(server.WaitForOutput("Secure Renegotiation IS supported", mark)) << said(mark);
    std::string received, readFailure, writeFailure;
    std::thread reader([&] {
      try {
        uint8_t buffer[4096];
        while (received.find("done") == std::string::npos) {
          const int32_t n = client.ReadBuffer(buffer, sizeof buffer);
          if (n <= 0) break;
          received.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
        }
      } catch (const std::exception& e) {
        readFailure = e.what();
      }
    });
    std::atomic<bool> stop{false};
    std::atomic<int> written{0};
    std::thread writer([&] {
      try {
        for (int i = 0; i < 200000 && !stop; ++i) {
          const std::string text = line(i);
          if (client.WriteBuffer(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size())) !=
              static_cast<int32_t>(text.size()))
            throw std::runtime_error("the line did not go out whole");
          written = i + 1;
        }
      } catch (const std::exception& e) {
        writeFailure = e.what();
      }
    });
    renegotiate(mark);
    stop = true;
    writer.join();
    checkLines(mark, written);
    server.Write("done\n");
    reader.join();
    EXPECT_EQ(writeFailure, "");
    EXPECT_EQ(readFailure, "");
    EXPECT_NE(received.find("done"), std::string::npos);
    client.Disconnect();
  }

  SCOPED_TRACE("openssl s_client");
  constexpr int kLines = 150;
  const size_t mark = server.OutputSize();
  std::vector<std::string> lines;
  for (int i = 0; i < kLines; ++i) lines.push_back(line(i));
  testing::TClientPeer peer;
  ASSERT_TRUE(peer.Start({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(server.Port()),
                          "-no_tls1_3", "-ign_eof"},
                         lines, 2));
  renegotiate(mark);
  checkLines(mark, kLines);
  server.Write("q\n");  // ends the connection; s_client then ends
  const std::string output = peer.Finish(20000);
  EXPECT_EQ(output.find("unexpected message"), std::string::npos) << output;
}

// A write waiting for a renegotiation the server asked for, which then fails (the server refuses
// the client's empty certificate with an alert, or closes the connection), fails with "Connection is
// closed", reading in the background; against our server, whose certificate check holds the second
// handshake until the writer waits.
TEST_F(SslClientInterop, WriteWaitingForAFailedRenegotiation) {
  for (bool alert : {true, false}) {
    SCOPED_TRACE(alert ? "the server's alert" : "the server's close");
    testing::TServerSetup setup;
    RenegotiatingOverTls12(setup);
    std::atomic<bool> writing{false};
    platform::TEvent inSecondHandshake(false);
    testing::TTlsSocket* serverSocket = nullptr;
    // Runs on the server at the client's Certificate: the first handshake asks for none.
    setup.options.OnServerCertificateValidation = [&](void*, TScCertificate*, TScCertificateList*,
                                                      TScCertificateStatusSet& status) {
      inSecondHandshake.SetEvent();
      for (int i = 0; i < 1000 && !writing; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the writer reaches its wait
      if (alert)
        status.Include(csOtherError);
      else
        serverSocket->Controller().Close();
    };
    testing::TTestAcceptor acceptor;
    testing::TServerSession session(acceptor, setup, [&](testing::TTlsSocket& socket) {
      serverSocket = &socket;
      socket.ReceiveUntil("\n");
      setup.options.RequestClientCertificate = true;
      {
        std::lock_guard<std::recursive_mutex> guard(socket.Controller().RecordLayer().SendLock());
        socket.Layer().StartRenegotiation();
      }
      socket.Controller().FlushOutput();
      socket.ReceiveAll();
    });
    TScSSLClient client;
    Configure(client, "localhost", acceptor.Port());
    client.SetAsyncMode(true);
    client.Connect();
    client.SetIsSecure(true);
    const std::string ping = "ping\n";
    client.WriteBuffer(reinterpret_cast<const uint8_t*>(ping.data()), static_cast<int32_t>(ping.size()));
    ASSERT_TRUE(inSecondHandshake.WaitFor(20000));
    writing = true;
    const std::string text = "while renegotiating\n";
    EXPECT_EQ(MessageOf([&] {
                client.WriteBuffer(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()));
              }),
              "Connection is closed");
    session.Join();
  }
}

// A renegotiation the server asks for fails while the client waits for data, reading in the
// background: the server refuses the client's empty certificate with an alert, or the client
// refuses the server's certificate. WaitForData wakes at the failure and ReadBuffer raises it (0
// stays the answer of close_notify), as openssl s_client, refused the same way, reports the alert.
TEST_F(SslClientInterop, FailedRenegotiationEndsBackgroundReading) {
  enum class Refusal { kServer, kClient, kServerToOpenssl };
  for (Refusal refusal : {Refusal::kServer, Refusal::kClient, Refusal::kServerToOpenssl}) {
    SCOPED_TRACE(refusal == Refusal::kClient ? "the client's refusal" : "the server's alert");
    std::atomic<bool> waiting{refusal == Refusal::kServerToOpenssl};
    // The refusal comes once the client waits (or after 10 s).
    auto refuse = [&](TScCertificateStatusSet& status) {
      for (int i = 0; i < 1000 && !waiting; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the client reaches its wait
      status.Include(csOtherError);
    };
    testing::TServerSetup setup;
    RenegotiatingOverTls12(setup);
    // Runs on the server at the client's Certificate: the first handshake asks for none.
    setup.options.OnServerCertificateValidation = [&](void*, TScCertificate*, TScCertificateList*,
                                                      TScCertificateStatusSet& status) { refuse(status); };
    testing::TTestAcceptor acceptor;
    testing::TServerSession session(acceptor, setup, [&](testing::TTlsSocket& socket) {
      socket.ReceiveUntil("\n");
      setup.options.RequestClientCertificate = refusal != Refusal::kClient;
      {
        std::lock_guard<std::recursive_mutex> guard(socket.Controller().RecordLayer().SendLock());
        socket.Layer().StartRenegotiation();
      }
      socket.Controller().FlushOutput();
      socket.ReceiveAll();
    });
    if (refusal == Refusal::kServerToOpenssl) {
      testing::TClientPeer peer;
      ASSERT_TRUE(peer.Start({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(acceptor.Port()),
                              "-no_tls1_3", "-ign_eof"},
                             "ping\n"));
      const std::string output = peer.Finish(20000);
      EXPECT_NE(output.find("alert bad certificate"), std::string::npos) << output;
      continue;
    }
    TScSSLClient client;
    Configure(client, "localhost", acceptor.Port());
    client.SetTimeout(60);
    client.SetAsyncMode(true);
    int checks = 0;
    client.OnServerCertificateValidation = [&](void*, TScCertificate*, TScCertificateList*,
                                               TScCertificateStatusSet& status) {
      if (++checks > 1 && refusal == Refusal::kClient) refuse(status);
    };
    client.Connect();
    client.SetIsSecure(true);
    const std::string ping = "ping\n";
    client.WriteBuffer(reinterpret_cast<const uint8_t*>(ping.data()), static_cast<int32_t>(ping.size()));
    waiting = true;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.WaitForData(60000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));  // woken, not timed out
    uint8_t buffer[64];
    EXPECT_EQ(MessageOf([&] { client.ReadBuffer(buffer, sizeof buffer); }),
              refusal == Refusal::kServer ? "The other side has sent a failure alert: [42]"
                                          : "The certificate is not valid");
    EXPECT_EQ(client.ReadBuffer(buffer, sizeof buffer), 0);  // reported once
  }
}

// TLS 1.3 KeyUpdate messages asking for an answer, sent at once without application data between
// them: 32 are answered and the data after them arrives, one more ends the connection with
// unexpected_message. Both directions: our server sends them to our client (reading in the
// background and on demand), our client side sends them to our server.
TEST_F(SslClientInterop, KeyUpdatesInARowAreBounded) {
  enum class Receiver { kClientInBackground, kClientOnDemand, kServer };
  // Sends `updates` key updates in one write, then a line.
  auto sendUpdates = [](testing::TTlsSocket& socket, int updates) {
    {
      std::lock_guard<std::recursive_mutex> guard(socket.Controller().RecordLayer().SendLock());
      for (int i = 0; i < updates; ++i) socket.Layer().SendKeyUpdate(true);
    }
    socket.Controller().FlushOutput();
    socket.Send("after\n");
  };
  testing::TServerSetup setup;
  setup.chain = {testing::SharedTlsCertificates().WithKey("localhost_rsa"),
                 testing::SharedTlsCertificates()["intermediate"]};
  setup.options.Protocols = ProtocolBit(spTls13);
  for (int updates : {THandshakeLayer::kMaxKeyUpdates, THandshakeLayer::kMaxKeyUpdates + 1}) {
    const bool tooMany = updates > THandshakeLayer::kMaxKeyUpdates;
    const char* refused = "Protocol error: unexpected packet type";
    for (Receiver receiver : {Receiver::kClientInBackground, Receiver::kClientOnDemand, Receiver::kServer}) {
      SCOPED_TRACE(std::to_string(updates) + " key updates to receiver " + std::to_string(static_cast<int>(receiver)));
      std::string serverReceived;
      testing::TTestAcceptor acceptor;
      testing::TServerSession session(acceptor, setup, [&](testing::TTlsSocket& socket) {
        if (receiver == Receiver::kServer) {
          serverReceived = socket.ReceiveUntil("after\n");
          return;
        }
        socket.ReceiveUntil("\n");
        sendUpdates(socket, updates);
        socket.ReceiveAll();
      });
      if (receiver == Receiver::kServer) {
        testing::TClientSetup client(ProtocolBit(spTls13), {caAES_128_GCM_SHA256});
        testing::TTlsSocket socket(client.options, &CreateClientHandshakeLayer, testing::ConnectLoopback(acceptor.Port()));
        socket.Connect();
        sendUpdates(socket, updates);
        EXPECT_EQ(session.Error(), tooMany ? refused : "");
        EXPECT_EQ(serverReceived, tooMany ? "" : "after\n");
        continue;
      }
      TScSSLClient client;
      Configure(client, "localhost", acceptor.Port());
      client.SetAsyncMode(receiver == Receiver::kClientInBackground);
      client.Connect();
      client.SetIsSecure(true);
      const std::string ping = "ping\n";
      client.WriteBuffer(reinterpret_cast<const uint8_t*>(ping.data()), static_cast<int32_t>(ping.size()));
      std::string received;
      const std::string failure = MessageOf([&] {
        uint8_t buffer[64];
        while (received.find('\n') == std::string::npos) {
          const int32_t n = client.ReadBuffer(buffer, sizeof buffer);
          if (n <= 0) break;
          received.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
        }
      });
      EXPECT_EQ(received, tooMany ? "" : "after\n");
      EXPECT_EQ(failure, tooMany ? refused : "<no exception>");
      client.Disconnect();
    }
  }
}

// The server asks for a renegotiation and sends more than the receive queue holds before it
// reads the client's hello. The background reader, which stops reading while the application
// lags behind, reads on while the renegotiation runs, so a write waiting for the renegotiation
// goes out (instead of waiting out the time-out), and every byte arrives.
TEST_F(SslClientInterop, RenegotiationIsReadPastAFullReceiveQueue) {
  testing::TServerSetup setup;
  RenegotiatingOverTls12(setup);
  std::string bulk(TSecureController::kReceiveQueueLimit + 65536, '\0');
  for (size_t i = 0; i < bulk.size(); ++i) bulk[i] = static_cast<char>('a' + i % 23);
  testing::TTestAcceptor acceptor;
  testing::TServerSession session(acceptor, setup, [&](testing::TTlsSocket& socket) {
    {
      std::lock_guard<std::recursive_mutex> guard(socket.Controller().RecordLayer().SendLock());
      socket.Layer().StartRenegotiation();
    }
    socket.Controller().FlushOutput();
    socket.Send(bulk);
    socket.ReceiveUntil("ping\n");  // through the second handshake
    socket.Send("pong\n");
    socket.ReceiveAll();
  });
  TScSSLClient client;
  Configure(client, "localhost", acceptor.Port());
  client.SetTimeout(5);
  client.SetAsyncMode(true);
  client.Connect();
  client.SetIsSecure(true);
  // The queue full: the renegotiation's hello went out before (its HelloRequest came first).
  for (int i = 0; i < 2000 && client.Socket()->GetAvailable() < TSecureController::kReceiveQueueLimit; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GE(client.Socket()->GetAvailable(), TSecureController::kReceiveQueueLimit);
  const std::string ping = "ping\n";
  EXPECT_EQ(MessageOf([&] {
              client.WriteBuffer(reinterpret_cast<const uint8_t*>(ping.data()), static_cast<int32_t>(ping.size()));
            }),
            "<no exception>");
  std::string received;
  std::vector<uint8_t> buffer(65536);
  while (received.size() < bulk.size() + 5) {
    const int32_t n = client.ReadBuffer(buffer.data(), static_cast<int32_t>(buffer.size()));
    if (n <= 0) break;
    received.append(reinterpret_cast<char*>(buffer.data()), static_cast<size_t>(n));
  }
  EXPECT_TRUE(received == bulk + "pong\n") << received.size() << " bytes";
  client.Disconnect();
  EXPECT_EQ(session.Error(), "");
}

// The server asks for a renegotiation, never reads the client's hello and streams 8 MiB. While the
// hello waits for its answer the client keeps what comes for later reads (the background reader
// reads past a full queue, a write reading on demand keeps it), but not without bound: past
// TRecordLayer::kMaxDataWhileHelloUnanswered unread bytes the connection ends with
// unexpected_message, as Python's ssl ends it at once. On demand the write raises that failure; in
// the background the write fails and the reads hand over what came before it, then raise it.
TEST_F(SslClientInterop, DataWhileTheRenegotiationHelloWaitsIsBounded) {
  const std::string refused = EScError(seErrorHandshakeProcedure).Message();
  for (bool async : {false, true}) {
    SCOPED_TRACE(async ? "in the background" : "on demand");
    testing::TServerSetup setup;
    RenegotiatingOverTls12(setup);
    constexpr int kChunks = 128;
    const std::string chunk(65536, 'x');
    testing::TTestAcceptor acceptor;
    testing::TServerSession session(acceptor, setup, [&](testing::TTlsSocket& socket) {
      {
        std::lock_guard<std::recursive_mutex> guard(socket.Controller().RecordLayer().SendLock());
        socket.Layer().StartRenegotiation();
      }
      socket.Controller().FlushOutput();
      socket.Send("start\n");
      // Until the client ends the connection (a send then fails) or 8 MiB went out.
      for (int i = 0; i < kChunks; ++i) socket.Send(chunk);
    });
    TScSSLClient client;
    Configure(client, "localhost", acceptor.Port());
    client.SetAsyncMode(async);
    client.Connect();
    client.SetIsSecure(true);
    // The HelloRequest comes before "start": once that is read the renegotiation's hello went out.
    std::string received;
    uint8_t buffer[16384];
    while (received.size() < 6) {
      const int32_t n = client.ReadBuffer(buffer, static_cast<int32_t>(6 - received.size()));
      ASSERT_GT(n, 0);
      received.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
    }
    ASSERT_EQ(received, "start\n");
    const std::string ping = "ping\n";
    const std::string writeFailure = MessageOf([&] {
      client.WriteBuffer(reinterpret_cast<const uint8_t*>(ping.data()), static_cast<int32_t>(ping.size()));
    });
    size_t kept = 0;
    const std::string readFailure = MessageOf([&] {
      for (;;) {
        const int32_t n = client.ReadBuffer(buffer, sizeof buffer);
        if (n <= 0) return;
        kept += static_cast<size_t>(n);
      }
    });
    EXPECT_LE(kept, static_cast<size_t>(TRecordLayer::kMaxDataWhileHelloUnanswered));
    if (async) {
      EXPECT_NE(writeFailure, "<no exception>");
      EXPECT_EQ(readFailure, refused);
    } else {
      EXPECT_EQ(writeFailure, refused);
    }
    client.Disconnect();
    session.Join();
  }
}

// libssl serving TLS 1.2 and asking for a renegotiation every kRenegotiationEvery bytes it receives
// (peers/renegotiating_server.py): `eager` asks also while one is pending; `http` answers POST
// bodies with their length and Adler-32 instead of echoing.
constexpr int kRenegotiationEvery = 150000;
bool StartRenegotiatingServer(TPeerProcess& server, bool eager, bool http) {
  return server.Start({testing::ReferencePython(), std::string(ZBX_TEST_DIR) + "/peers/renegotiating_server.py",
                       testing::TlsCertificatePath("localhost_rsa_chain.pem"),
                       testing::TlsCertificatePath("localhost_rsa.key"), std::to_string(kRenegotiationEvery),
                       eager ? "eager" : "guarded", http ? "http" : "echo"},
                      "PORT ");
}

// The counts a renegotiating server printed for its one connection: the HelloRequests it sent and
// the renegotiations completed ("END asked=<n> done=<n>"); {-1, -1} when it printed none in time.
std::pair<int, int> RenegotiationCounts(TPeerProcess& server, size_t mark) {
  if (!server.WaitForOutput("END ", mark, 30000)) return {-1, -1};
  int asked = -1, done = -1;
  const std::string output = server.Output();
  std::sscanf(output.c_str() + output.find("END ", mark), "END asked=%d done=%d", &asked, &done);
  return {asked, done};
}

// `total` bytes of a pattern that shows a byte lost, repeated or moved.
std::string EchoPattern(size_t total) {
  std::string data(total, '\0');
  for (size_t i = 0; i < total; ++i) data[i] = static_cast<char>(i * 7 + i / 251);
  return data;
}

// One thread writes 2 MiB in one call, twice, and another reads the echo of a Python ssl server at
// once, every socket buffer on the way 64 KiB: the write is still being sent while its echo must be
// read. Every reading mode (on demand, in the background, a receive handler on the receive thread
// while the owner writes), TLS 1.2 and 1.3; a third thread disconnects during the second write and
// every call ends.
TEST_F(SslClientInterop, WriterAndReaderOfOneConnectionAtOnce) {
  const std::string block = testing::ScatteredBytes(2 << 20);
  enum TMode { OnDemand, Background, Handler };
  for (const char* version : {"tls1_2", "tls1_3"}) {
    TPeerProcess server;
    ASSERT_TRUE(server.Start({zbx::testing::PythonInterpreter(), std::string(ZBX_TEST_DIR) + "/peers/tls_echo_server.py",
                              testing::TlsCertificatePath("localhost_rsa.pem"),
                              testing::TlsCertificatePath("localhost_rsa.key"),
                              testing::TlsCertificatePath("intermediate.pem"),
                              testing::TlsCertificatePath(std::string("duplex_keylog_") + version + ".txt"), version,
                              "small-buffers"},
                             "PORT "))
        << server.Output();
    for (TMode mode : {OnDemand, Background, Handler}) {
      SCOPED_TRACE(std::string(version) +
                   (mode == OnDemand ? ", on demand" : mode == Background ? ", in the background" : ", a handler"));
      testing::TFullDuplex exchange(block);
      TScSSLClient client;
      Configure(client, "localhost", server.Port());
      client.SetAsyncMode(mode != OnDemand);
      if (mode == Handler) {
        client.SetEventsCallMode(ecDirectly);
        client.SetOnAsyncReceive([&exchange](TScSSLClient* sender) {
          uint8_t buffer[16384];
          for (int32_t n; sender->WaitForData(0) && (n = sender->ReadBuffer(buffer, sizeof buffer)) > 0;)
            exchange.Take(buffer, n);
        });
      }
      client.Connect();
      auto* transport = dynamic_cast<TCRVioSocket*>(client.Socket()->Transport());
      ASSERT_NE(transport, nullptr);
      for (int option : {SO_SNDBUF, SO_RCVBUF}) transport->GetSocket()->SetInt(SOL_SOCKET, option, 65536);
      client.SetIsSecure(true);
      testing::TFullDuplex::TEnds ends;
      ends.write = [&client](const std::string& data) {
        client.WriteBuffer(reinterpret_cast<const uint8_t*>(data.data()), static_cast<int32_t>(data.size()));
      };
      if (mode != Handler)
        ends.read = [&client](uint8_t* buffer, int32_t count) { return client.ReadBuffer(buffer, count); };
      ends.disconnect = [&client] { client.Disconnect(); };
      exchange.Run(ends);
      EXPECT_FALSE(client.GetConnected());
      client.SetOnAsyncReceive(nullptr);
    }
  }
}

// The plainest client: one thread writes a chunk and reads its echo, again and again, against a
// libssl server that asks for a renegotiation every 150,000 bytes while none is pending. The read
// that meets the HelloRequest sends the ClientHello and returns the echo; reading on demand the
// next write then finds the renegotiation pending and moves it on itself (no reader would), with
// Timeout 0 (no limit) as in the background. Every byte comes back in order and the
// renegotiations complete.
TEST_F(SslClientInterop, OneThreadEchoesThroughRenegotiations) {
  const std::string data = EchoPattern(1000000);
  constexpr size_t kChunk = 16384;
  TPeerProcess server;
  ASSERT_TRUE(StartRenegotiatingServer(server, false, false)) << server.Output();
  for (bool async : {false, true}) {
    SCOPED_TRACE(async ? "in the background" : "on demand");
    const size_t mark = server.OutputSize();
    testing::TDeadlockWatchdog watchdog("the echo");
    TScSSLClient client;
    Configure(client, "localhost", server.Port());
    client.SetTimeout(0);
    client.SetAsyncMode(async);
    client.Connect();
    client.SetIsSecure(true);
    std::string echoed;
    EXPECT_EQ(MessageOf([&] {
                uint8_t buffer[kChunk];
                for (size_t at = 0; at < data.size(); at += kChunk) {
                  const auto length = static_cast<int32_t>(std::min(kChunk, data.size() - at));
                  ASSERT_EQ(client.WriteBuffer(reinterpret_cast<const uint8_t*>(data.data() + at), length), length);
                  while (echoed.size() < at + static_cast<size_t>(length)) {
                    const int32_t n = client.ReadBuffer(buffer, sizeof buffer);
                    ASSERT_GT(n, 0);
                    echoed.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
                  }
                }
              }),
              "<no exception>");
    EXPECT_TRUE(echoed == data) << echoed.size() << " bytes came back";
    client.Disconnect();
    const auto [asked, done] = RenegotiationCounts(server, mark);
    EXPECT_GE(done, 5) << server.Output().substr(mark);
    EXPECT_EQ(asked, done) << server.Output().substr(mark);
  }
}

// A writer thread streams while a reader thread takes the echo, against a libssl server that asks
// for a renegotiation every 150,000 bytes also while one is pending. The writer keeps up to 200 KB
// on the way (more would fit into the loopback's buffers whole, before any request came): the
// bytes in flight before the client's hello make the server ask again, and those HelloRequests
// reach the client inside the handshake the first one began, which ignores them. Reading on demand
// and in the background, every byte comes back in order and the renegotiations complete.
TEST_F(SslClientInterop, HelloRequestsInsideARenegotiationAreIgnored) {
  const std::string data = EchoPattern(1500000);
  constexpr size_t kChunk = 8192;
  constexpr size_t kInFlight = 200000;
  TPeerProcess server;
  ASSERT_TRUE(StartRenegotiatingServer(server, true, false)) << server.Output();
  for (bool async : {false, true}) {
    SCOPED_TRACE(async ? "in the background" : "on demand");
    const size_t mark = server.OutputSize();
    testing::TDeadlockWatchdog watchdog("the echo");
    TScSSLClient client;
    Configure(client, "localhost", server.Port());
    client.SetAsyncMode(async);
    client.Connect();
    client.SetIsSecure(true);
    std::string echoed, readFailure;
    std::atomic<size_t> echoedSize{0};
    std::atomic<bool> readerEnded{false};
    std::thread reader([&] {
      readFailure = MessageOf([&] {
        uint8_t buffer[16384];
        while (echoed.size() < data.size()) {
          const int32_t n = client.ReadBuffer(buffer, sizeof buffer);
          if (n <= 0) return;
          echoed.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
          echoedSize = echoed.size();
        }
      });
      readerEnded = true;
    });
    const std::string writeFailure = MessageOf([&] {
      for (size_t at = 0; at < data.size(); at += kChunk) {
        while (at - std::min(at, echoedSize.load()) > kInFlight && !readerEnded)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto length = static_cast<int32_t>(std::min(kChunk, data.size() - at));
        if (client.WriteBuffer(reinterpret_cast<const uint8_t*>(data.data() + at), length) != length) return;
      }
    });
    // A failed write leaves the reader waiting: the disconnect lets it go.
    if (writeFailure != "<no exception>") client.Disconnect();
    reader.join();
    EXPECT_EQ(writeFailure, "<no exception>");
    EXPECT_EQ(readFailure, "<no exception>");
    EXPECT_TRUE(echoed == data) << echoed.size() << " bytes came back";
    client.Disconnect();
    const auto [asked, done] = RenegotiationCounts(server, mark);
    // How many requests came inside a handshake depends on the timing (most runs have some; the
    // flights test puts them there for certain).
    EXPECT_GE(asked, done) << server.Output().substr(mark);
    EXPECT_GE(done, 3) << server.Output().substr(mark);
  }
}

// An https upload of 1.5 MB to a libssl server that asks for a renegotiation every 150,000 body
// bytes, also while one is pending, reading on demand (a request made without an address) and in
// the background: the body arrives whole (its length and Adler-32 come back) over one connection,
// twice in a row through the pool.
TEST_F(SslClientInterop, HttpsUploadToARenegotiatingServer) {
  std::string body(1500000, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 13 + i / 7919);
  uint32_t a = 1, b = 0;
  for (char c : body) {
    a = (a + static_cast<uint8_t>(c)) % 65521;
    b = (b + a) % 65521;
  }
  const std::string expected = std::to_string(body.size()) + " " + std::to_string((b << 16) | a);
  TPeerProcess server;
  ASSERT_TRUE(StartRenegotiatingServer(server, true, true)) << server.Output();
  const std::string address = "https://localhost:" + std::to_string(server.Port()) + "/upload";
  for (bool async : {false, true}) {
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(std::string(async ? "in the background" : "on demand") + ", round " + std::to_string(round));
      testing::TDeadlockWatchdog watchdog("the upload");
      std::unique_ptr<TScHttpWebRequest> request =
          async ? std::make_unique<TScHttpWebRequest>(address) : std::make_unique<TScHttpWebRequest>();
      if (!async) request->SetRequestUri(address);
      ASSERT_EQ(request->AsyncReceive(), async);
      request->ConnectionGroupName = async ? "renegotiating, in the background" : "renegotiating, on demand";
      request->Method = TScRequestMethod::rmPOST;
      request->ReadWriteTimeout = 0;
      request->MaximumAutomaticReconnections = 0;
      request->ContentLength = static_cast<int64_t>(body.size());
      std::string answer;
      EXPECT_EQ(MessageOf([&] {
                  request->WriteBuffer(reinterpret_cast<const uint8_t*>(body.data()), 0,
                                       static_cast<int32_t>(body.size()));
                  answer = request->GetResponse()->ReadAsString();
                }),
                "<no exception>");
      EXPECT_EQ(answer, expected);
    }
  }
}

// The CA certificate a client found by name in its storage serves every later handshake of the
// connection: the storage read again after the first one (Invalidate, with nothing else running),
// the server's renegotiation is checked against it, reading on demand and in the background; and
// so is a pooled connection's, the storage read again between two https uploads to a server that
// renegotiates during each.
TEST_F(SslClientInterop, RenegotiationAfterTheStorageIsReadAgain) {
  TempFolder folder;
  TScFileStorage storage;
  storage.SetPath(folder.Path());
  {
    std::unique_ptr<TScCertificate> root = testing::LoadTlsCertificate("ca");
    root->SetItemName("root");
    storage.GetCertificates()->Add(root.release());
  }
  TPeerProcess& server = OpensslServer("localhost_rsa", {"-no_tls1_3", "-state", "-no_ticket"}, false);
  ASSERT_GT(server.Port(), 0) << server.Output();
  for (bool async : {false, true}) {
    SCOPED_TRACE(async ? "reading in the background" : "blocking reads");
    const size_t mark = server.OutputSize();
    TScSSLClient client;
    Configure(client, "localhost", server.Port());
    client.SetAsyncMode(async);
    client.SetStorage(&storage);
    client.SetCACertName("root");
    std::mutex lock;
    std::vector<uint16_t> checks;
    client.OnServerCertificateChecked = [&](const std::vector<TScCertificate*>&, uint16_t status) {
      std::lock_guard guard(lock);
      checks.push_back(status);
    };
    client.Connect();
    client.SetIsSecure(true);
    ASSERT_TRUE(server.WaitForOutput("Secure Renegotiation IS supported", mark)) << server.Output().substr(mark);
    storage.Invalidate();
    std::string received, readFailure;
    std::thread reader([&] {
      readFailure = MessageOf([&] {
        uint8_t buffer[4096];
        while (received.find("done") == std::string::npos) {
          const int32_t n = client.ReadBuffer(buffer, sizeof buffer);
          if (n <= 0) return;
          received.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
        }
      });
    });
    const size_t asked = server.OutputSize();
    server.Write("r\n");
    EXPECT_TRUE(server.WaitForOutput("write finished", asked)) << server.Output().substr(mark);
    server.Write("done\n");
    reader.join();
    EXPECT_EQ(readFailure, "<no exception>");
    EXPECT_NE(received.find("done"), std::string::npos);
    client.Disconnect();
    std::lock_guard guard(lock);
    EXPECT_EQ(checks, (std::vector<uint16_t>{0, 0}));
  }

  SCOPED_TRACE("a pooled connection");
  TPeerProcess renegotiating;
  ASSERT_TRUE(StartRenegotiatingServer(renegotiating, false, true)) << renegotiating.Output();
  const std::string address = "https://localhost:" + std::to_string(renegotiating.Port()) + "/upload";
  // The first upload is too small to be asked for a renegotiation; the storage is read again; the
  // second is asked for one (every 150,000 bytes) on the same connection.
  for (const size_t size : {1000, 400000}) {
    SCOPED_TRACE("upload of " + std::to_string(size));
    std::string body(size, '\0');
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 13 + i / 7919);
    uint32_t a = 1, b = 0;
    for (char c : body) {
      a = (a + static_cast<uint8_t>(c)) % 65521;
      b = (b + a) % 65521;
    }
    testing::TDeadlockWatchdog watchdog("the upload");
    TScHttpWebRequest request(address);
    request.ConnectionGroupName = "renegotiating, the storage read again";
    request.SSLOptions.SetStorage(&storage);
    request.SSLOptions.CACertificateName = "root";
    request.Method = TScRequestMethod::rmPOST;
    request.ReadWriteTimeout = kTimeoutSeconds;
    request.MaximumAutomaticReconnections = 0;
    request.ContentLength = static_cast<int64_t>(body.size());
    std::string answer;
    EXPECT_EQ(MessageOf([&] {
                request.WriteBuffer(reinterpret_cast<const uint8_t*>(body.data()), 0, static_cast<int32_t>(body.size()));
                answer = request.GetResponse()->ReadAsString();
              }),
              "<no exception>");
    EXPECT_EQ(answer, std::to_string(body.size()) + " " + std::to_string((b << 16) | a));
    storage.Invalidate();
  }
  // The renegotiation the second upload was asked for completes (the idle connection's reader
  // answers the server), its chain checked against the certificate found before the reload; both
  // uploads went over the one connection.
  EXPECT_TRUE(renegotiating.WaitForOutput("RENEGOTIATED 1", 0, 30000)) << renegotiating.Output();
  TScConnectionPoolManager::ClearPools();
  const auto [asked, done] = RenegotiationCounts(renegotiating, 0);
  EXPECT_GE(done, 1) << renegotiating.Output();
  EXPECT_GE(asked, done) << renegotiating.Output();
}

// An application that reads only from OnAsyncReceive, 1 KiB per call, while our server streams
// eight times the receive queue: the queue fills (the background reader stops reading), and each
// call that reads brings the next while data waits, so the reader goes on as the queue drains.
// The server keeps the connection open after the stream, or ends it with close_notify (the rest
// of the queue is still notified after the end). In the third row the handler first leaves the
// data alone (it reads nothing): it is called once per batch of records the reader stores, never
// in a loop while the data waits (a plain transport's handler is called again and again then), so
// with the queue full and the reader stopped its calls stay within the batches that can fill it
// however long the main thread serves them; set again, it reads as in the first row. In each
// delivery mode every byte arrives in order; a stall is ended by the watchdog.
TEST_F(SslClientInterop, HandlerReadingALittleAtATimeGetsTheWholeStream) {
  ASSERT_TRUE(platform::IsMainThread());
  testing::TServerSetup setup;
  setup.chain = {testing::SharedTlsCertificates().WithKey("localhost_rsa"),
                 testing::SharedTlsCertificates()["intermediate"]};
  // Each KiB names its place, so a lost, repeated or reordered piece shows.
  std::string stream;
  for (int i = 0; stream.size() < 8 * TSecureController::kReceiveQueueLimit; ++i) {
    std::string piece = std::to_string(i) + ":";
    piece.resize(1024, static_cast<char>('a' + i % 26));
    stream += piece;
  }
  stream += "tail";
  // Each batch holds one record (at most 16 KiB of data) or more; the queue takes none once it
  // holds the limit, reached by at most one more read (kAsyncReadMaxSize).
  constexpr int kMostBatches =
      (TSecureController::kReceiveQueueLimit + TSecureSocketController::kAsyncReadMaxSize) / 16384 + 2;
  enum class Row { kServerStays, kServerCloses, kHandlerIdleFirst };
  for (TScEventCallMode mode : {ecDirectly, ecAsynchronous, ecSynchronous}) {
    for (Row row : {Row::kServerStays, Row::kServerCloses, Row::kHandlerIdleFirst}) {
      const std::string name = std::string(mode == ecDirectly       ? "directly"
                                           : mode == ecAsynchronous ? "asynchronously"
                                                                    : "synchronously") +
                               (row == Row::kServerStays    ? ", the server stays"
                                : row == Row::kServerCloses ? ", the server closes after the stream"
                                                            : ", the handler reads nothing at first");
      SCOPED_TRACE(name);
      testing::TDeadlockWatchdog watchdog(name);
      testing::TTestAcceptor acceptor;
      platform::TEvent clientDone(false);
      testing::TServerSession session(acceptor, setup, [&](testing::TTlsSocket& socket) {
        socket.Send(stream);
        if (row == Row::kServerCloses) {
          socket.Disconnect();
          return;
        }
        clientDone.WaitFor(-1);
        socket.ReceiveAll();  // until the client's close_notify
      });
      struct TLetGo {  // before the session joins its thread, whatever the assertions did
        platform::TEvent& event;
        ~TLetGo() { event.SetEvent(); }
      } letGo{clientDone};
      std::mutex lock;
      std::string received, failure;
      std::atomic<int> calls{0};
      std::atomic<bool> reading{row != Row::kHandlerIdleFirst};
      platform::TEvent complete(false), never(false);
      TScSSLClient client;
      Configure(client, "localhost", acceptor.Port());
      client.SetEventsCallMode(mode);
      client.OnAsyncError = [&](TScSSLClient*, const Exception& error) {
        std::lock_guard guard(lock);
        failure = error.what();
        complete.SetEvent();
      };
      const auto handler = [&](TScSSLClient* sender) {
        ++calls;
        const int32_t waiting = sender->Socket()->GetAvailable();
        if (!reading || waiting <= 0) return;
        uint8_t buffer[1024];
        const int32_t n = sender->ReadBuffer(buffer, std::min<int32_t>(waiting, sizeof buffer));
        std::lock_guard guard(lock);
        received.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(std::max(n, 0)));
        if (received.size() >= stream.size()) complete.SetEvent();
      };
      client.Connect();
      client.SetIsSecure(true);
      client.SetOnAsyncReceive(handler);
      if (row == Row::kHandlerIdleFirst) {
        // The main thread serves the synchronous calls while the queue fills, and a while after.
        while (client.Socket()->GetAvailable() < TSecureController::kReceiveQueueLimit)
          platform::WaitForEventServingCalls(never, 1);
        platform::WaitForEventServingCalls(never, 300);
        EXPECT_LE(calls.load(), kMostBatches);
        reading = true;
        client.SetOnAsyncReceive(nullptr);
        client.SetOnAsyncReceive(handler);
      }
      if (mode == ecSynchronous)
        platform::WaitForEventServingCalls(complete, -1);
      else
        complete.WaitFor(-1);
      client.SetOnAsyncReceive(nullptr);
      {
        std::lock_guard guard(lock);
        EXPECT_EQ(failure, "");
        EXPECT_EQ(received.size(), stream.size());
        EXPECT_TRUE(received == stream);
      }
      clientDone.SetEvent();
      client.Disconnect();
      EXPECT_EQ(session.Error(), "");
    }
  }
}

// TLS through the HTTP tunnel: the HTTP peer's tunnel script relays to s_server.
TEST_F(SslClientInterop, TlsThroughTheHttpTunnel) {
  // A server of its own (no other test passes these arguments): s_server serves one connection
  // at a time, so a connection another test left open would stall the tunnel's.
  TPeerProcess& server = OpensslServer("localhost_p384", {"-no_ticket"});
  ASSERT_GT(server.Port(), 0) << server.Output();
  testing::PeerProcess web({testing::ReferencePython(), std::string(ZBX_TEST_DIR) + "/peers/http_peer.py"});
  ASSERT_TRUE(web.Ready());
  for (bool async : {true, false}) {
    SCOPED_TRACE(async ? "asynchronous" : "blocking");
    TScSSLClient client;
    Configure(client, "localhost", server.Port());
    client.SetAsyncMode(async);
    client.HttpOptions().Enabled = true;
    client.HttpOptions().Url = "http://127.0.0.1:" + std::to_string(web.Port()) + "/tunnel";
    client.Connect();
    client.SetIsSecure(true);
    // The tunnel serves one caller at a time, so TLS over it reads on demand in either mode.
    EXPECT_FALSE(client.Socket()->Options().AsyncReceive);
    EXPECT_NE(FetchPage(client).find("Protocol  : TLSv1.3"), std::string::npos);
    client.Disconnect();
  }
}

// Revocation through OnObtainCRL: a leaf revoked by the list the handler supplies is refused, the
// same leaf with a list that revokes nothing connects, one with a list its issuer did not sign is
// refused for the list's fault, and DisableCRLValidation skips the check (the handler is then never
// asked).
TEST_F(SslClientInterop, RevocationThroughOnObtainCRL) {
  ASSERT_TRUE(MakeRevocableLeaf());
  TPeerProcess& server = OpensslServer("revocable", {});
  ASSERT_GT(server.Port(), 0) << server.Output();
  std::unique_ptr<TScCRL> revoked = LoadCRL("revoked.crl"), clean = LoadCRL("clean.crl");
  std::unique_ptr<TScCRL> forged = LoadCRL("forged.crl");
  struct Case {
    const char* name;
    TScCRL* list;
    bool disable;
    const char* outcome;
    int asked;
  } cases[] = {
      {"revoked", revoked.get(), false, "The certificate is revoked", 1},
      {"clean", clean.get(), false, "connected", 1},
      {"forged", forged.get(), false, "The CRL is not valid", 1},
      {"revoked, unchecked", revoked.get(), true, "connected", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TScSSLClient client;
    Configure(client, "localhost", server.Port());
    client.SecurityOptions().AllowLoadCRLByHttp = false;
    client.SecurityOptions().DisableCRLValidation = c.disable;
    int asked = 0;
    client.OnObtainCRL = [&](IClassTyped* sender, const TScGeneralNames&, bool, TScCRLRef& crl) {
      EXPECT_EQ(sender, &client);
      ++asked;
      crl = BorrowCRL(c.list);
    };
    const std::string outcome = HandshakeFailure(client);
    EXPECT_NE(outcome.find(c.outcome), std::string::npos) << outcome;
    EXPECT_EQ(asked, c.asked);
    client.Disconnect();
  }
}

// The client's handlers run the caller's code while the client is inside a connect, a handshake or
// a disconnect, and that code may turn on the client: Disconnect it, Abort it, Connect it again.
// The call that ran the handler ends (a handshake that lost its connection fails), nothing is used
// after its free (the sanitizers watch), and after a Disconnect the client connects and completes a
// handshake again.
TEST_F(SslClientInterop, HandlersThatTurnOnTheClient) {
  ASSERT_TRUE(MakeRevocableLeaf());
  std::unique_ptr<TScCRL> clean = LoadCRL("clean.crl");
  enum class Act { kDisconnect, kAbort, kConnect };
  const char* handlers[] = {"OnServerCertificateValidation", "OnObtainCRL", "AfterConnect", "BeforeDisconnect",
                            "AfterDisconnect"};
  for (const char* protocol : {"TLS 1.3", "TLS 1.2"}) {
    TPeerProcess& server =
        OpensslServer("revocable", protocol == std::string("TLS 1.2") ? std::vector<std::string>{"-no_tls1_3"}
                                                                      : std::vector<std::string>{});
    ASSERT_GT(server.Port(), 0) << server.Output();
    for (const char* handler : handlers) {
      for (Act act : {Act::kDisconnect, Act::kAbort, Act::kConnect}) {
        SCOPED_TRACE(std::string(protocol) + ", " + handler + ", action " + std::to_string(static_cast<int>(act)));
        TScSSLClient client;
        Configure(client, "localhost", server.Port());
        client.SecurityOptions().AllowLoadCRLByHttp = false;
        bool acted = false;
        std::string inner;
        auto turn = [&] {
          if (std::exchange(acted, true)) return;
          inner = MessageOf([&] {
            switch (act) {
              case Act::kDisconnect: client.Disconnect(); break;
              case Act::kAbort: client.Abort(); break;
              case Act::kConnect: client.Connect(); break;
            }
          });
        };
        const std::string name = handler;
        client.OnServerCertificateValidation = [&](void*, TScCertificate*, TScCertificateList*,
                                                   TScCertificateStatusSet&) {
          if (name == "OnServerCertificateValidation") turn();
        };
        client.OnObtainCRL = [&](IClassTyped*, const TScGeneralNames&, bool, TScCRLRef& crl) {
          crl = BorrowCRL(clean.get());
          if (name == "OnObtainCRL") turn();
        };
        if (name == "AfterConnect") client.AfterConnect = [&](TScSSLClient*) { turn(); };
        if (name == "BeforeDisconnect") client.BeforeDisconnect = [&](TScSSLClient*) { turn(); };
        if (name == "AfterDisconnect") client.AfterDisconnect = [&](TScSSLClient*) { turn(); };
        const std::string first = HandshakeFailure(client);
        client.Disconnect();
        EXPECT_TRUE(acted);
        // Closed from a handler of the handshake: it raises. A Connect from a handler is refused.
        const bool inHandshake = name == "OnServerCertificateValidation" || name == "OnObtainCRL";
        if (inHandshake && act != Act::kConnect) {
          EXPECT_EQ(first, act == Act::kDisconnect ? "Connection is closed" : "Socket was aborted");
        }
        EXPECT_EQ(inner, act == Act::kConnect ? "The client cannot connect or start TLS from within its own handler"
                                              : "<no exception>");
        if (act == Act::kAbort) continue;  // an aborted client stays aborted
        acted = true;                      // the handlers do nothing more
        EXPECT_EQ(HandshakeFailure(client), "connected");
        client.Disconnect();
      }
    }
  }
}

// The client's handlers replaced on another thread while it connects, checks the server's chain
// (a leaf with a distribution point: the list comes from OnObtainCRL) and disconnects: every call
// runs a whole handler, whose closure holds text it reads (ThreadSanitizer watches the handlers
// read while they are replaced).
TEST_F(SslClientInterop, HandlersReplacedWhileTheClientWorks) {
  ASSERT_TRUE(MakeRevocableLeaf());
  std::unique_ptr<TScCRL> clean = LoadCRL("clean.crl");
  TPeerProcess& server = OpensslServer("revocable", {});
  ASSERT_GT(server.Port(), 0) << server.Output();
  std::atomic<int> validations{0}, lists{0}, checks{0}, steps{0};
  TScSSLClient client;
  Configure(client, "localhost", server.Port());
  client.SecurityOptions().AllowLoadCRLByHttp = false;
  auto replaceAll = [&](int round) {
    auto text = std::make_shared<std::string>("round " + std::to_string(round));
    client.OnServerCertificateValidation = [&validations, text](void*, TScCertificate*, TScCertificateList*,
                                                                TScCertificateStatusSet&) {
      validations += text->empty() ? 0 : 1;
    };
    client.OnObtainCRL = [&lists, &clean, text](IClassTyped*, const TScGeneralNames&, bool, TScCRLRef& crl) {
      crl = BorrowCRL(clean.get());
      lists += text->empty() ? 0 : 1;
    };
    client.OnServerCertificateChecked = [&checks, text](const std::vector<TScCertificate*>&, uint16_t) {
      checks += text->empty() ? 0 : 1;
    };
    auto step = [&steps, text](TScSSLClient*) { steps += text->empty() ? 0 : 1; };
    client.BeforeConnect = step;
    client.AfterConnect = step;
    client.BeforeDisconnect = step;
    client.AfterDisconnect = round % 2 == 0 ? TScSSLClient::TNotifyEvent(step) : TScSSLClient::TNotifyEvent();
  };
  replaceAll(0);
  std::atomic<bool> stop{false};
  std::thread replacer([&] {
    for (int round = 1; !stop; ++round) {
      replaceAll(round);
      std::this_thread::yield();
    }
  });
  constexpr int kRounds = 4;
  for (int i = 0; i < kRounds; ++i) {
    EXPECT_EQ(HandshakeFailure(client), "connected");
    client.Disconnect();
  }
  stop = true;
  replacer.join();
  EXPECT_GE(validations.load(), kRounds);
  EXPECT_GE(lists.load(), kRounds);
  EXPECT_GE(checks.load(), kRounds);
  EXPECT_GE(steps.load(), 3 * kRounds);
}

// https through the request against Python's ssl: byte-exact bodies, one pooled connection for a
// group, the host name announced, and the CONNECT tunnel.
TEST_F(SslClientInterop, HttpsRequests) {
  const std::string certificate = testing::TlsCertificatePath("localhost_rsa_chain.pem");
  const std::string key = testing::TlsCertificatePath("localhost_rsa.key");
  testing::PeerProcess https({testing::ReferencePython(), std::string(ZBX_TEST_DIR) + "/peers/http_peer.py",
                              "--tls-cert", certificate, "--tls-key", key});
  ASSERT_TRUE(https.Ready());
  const std::string base = "https://localhost:" + std::to_string(https.Port());
  auto get = [&](const std::string& path, const std::string& group, const std::string& proxyAddress = "",
                 int proxyPort = 0) {
    TScHttpWebRequest request(base + path);
    request.ConnectionGroupName = group;
    request.ReadWriteTimeout = kTimeoutSeconds;
    request.MaximumAutomaticReconnections = 0;
    if (!proxyAddress.empty()) {
      request.Proxy.Address = proxyAddress;
      request.Proxy.Port = proxyPort;
    }
    auto response = request.GetResponse();
    return std::make_pair(response->ReadAsString(), response->Headers().GetValueByKey("X-Connection"));
  };
  const auto first = get("/one", "https-pool");
  EXPECT_EQ(first.first, "hello /one");
  const auto second = get("/two", "https-pool");
  EXPECT_EQ(second.first, "hello /two");
  EXPECT_EQ(first.second, second.second);  // one pooled TLS connection
  const auto alone = get("/three", "");
  EXPECT_NE(alone.second, first.second);

  std::string large(300000, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 + 3);
  TScHttpWebRequest post(base + "/echo");
  post.Method = TScRequestMethod::rmPOST;
  post.ReadWriteTimeout = kTimeoutSeconds;
  post.ContentLength = static_cast<int64_t>(large.size());
  post.WriteBuffer(reinterpret_cast<const uint8_t*>(large.data()), 0, static_cast<int32_t>(large.size()));
  const std::string echoed = post.GetResponse()->ReadAsString();
  ASSERT_GE(echoed.size(), large.size());
  EXPECT_EQ(echoed.substr(echoed.size() - large.size()), large);

  testing::PeerProcess proxy(testing::PeerArgs("proxy"));
  ASSERT_TRUE(proxy.Ready());
  EXPECT_EQ(get("/via-proxy", "", "127.0.0.1", proxy.Port()).first, "hello /via-proxy");
  // Abort from another thread ends a TLS read from a server that never answers: the read fails
  // without waiting for its time-out.
  TScHttpWebRequest silent(base + "/silent");
  silent.ReadWriteTimeout = 120;
  silent.MaximumAutomaticReconnections = 0;
  std::thread aborter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // lets the request reach its read
    silent.Abort();
  });
  std::string aborted = "no error";
  try {
    silent.GetResponse();
  } catch (const std::exception& e) {
    aborted = e.what();
  }
  aborter.join();
  EXPECT_NE(aborted, "no error");
  EXPECT_EQ(aborted.find("timed out"), std::string::npos) << aborted;
  silent.Disconnect();

  // Every connection so far announced the address's host (through the proxy too); an IP literal
  // announces none.
  EXPECT_EQ(get("/sni", "").first, "localhost,localhost,localhost,localhost,localhost,localhost");
  TScHttpWebRequest byAddress("https://127.0.0.1:" + std::to_string(https.Port()) + "/sni");
  byAddress.ReadWriteTimeout = kTimeoutSeconds;
  EXPECT_EQ(byAddress.GetResponse()->ReadAsString(), "localhost,localhost,localhost,localhost,localhost,localhost,");

}

// A pooled connection's trust goes with the storage its request trusted through: once that
// storage is freed the connection serves no other request, and one without a storage and with the
// same switches is checked on a connection of its own and refused, as its own settings say.
TEST_F(SslClientInterop, PooledTrustEndsWithItsStorage) {
  testing::PeerProcess https({testing::ReferencePython(), std::string(ZBX_TEST_DIR) + "/peers/http_peer.py",
                              "--tls-cert", testing::TlsCertificatePath("unknown_root_leaf.pem"), "--tls-key",
                              testing::TlsCertificatePath("unknown_root_leaf.key")});
  ASSERT_TRUE(https.Ready());
  auto get = [&](TScStorage* storage) {
    TScHttpWebRequest request("https://localhost:" + std::to_string(https.Port()) + "/x");
    request.ConnectionGroupName = "trusted through a storage";
    request.ReadWriteTimeout = kTimeoutSeconds;
    request.MaximumAutomaticReconnections = 0;
    request.SSLOptions.TrustStorageCertificates = true;
    request.SSLOptions.SetStorage(storage);
    try {
      return request.GetResponse()->ReadAsString();
    } catch (const std::exception& e) {
      return std::string("error: ") + e.what();
    }
  };
  {
    TScMemoryStorage storage;
    std::unique_ptr<TScCertificate> root = testing::LoadTlsCertificate("other_ca");
    root->SetItemName("private root");
    storage.GetCertificates()->Add(root.release());
    EXPECT_EQ(get(&storage), "hello /x");
    EXPECT_EQ(get(&storage), "hello /x");
  }
  const std::string refused = get(nullptr);
  EXPECT_TRUE(refused.starts_with("error: ")) << refused;
  EXPECT_NE(refused.find("trust"), std::string::npos) << refused;
}

// Reading on demand or in the background, every byte a server sent before its bare close (no
// close_notify; the scripted peer's TLS end) comes out before the missing close_notify is reported.
TEST_F(SslClientInterop, DataBeforeABareCloseIsHandedOver) {
  std::string data;
  for (int i = 0; i < 3000; ++i) data += "line " + std::to_string(i) + "\n";
  testing::PeerProcess server(testing::PeerArgs(
      "script", {"--steps", testing::ScriptSteps({{"", {data}}}), "--tls-cert",
                 testing::TlsCertificatePath("localhost_rsa_chain.pem"), "--tls-key",
                 testing::TlsCertificatePath("localhost_rsa.key")}));
  ASSERT_TRUE(server.Ready());
  for (int run = 0; run < 4; ++run) {
    const bool async = run >= 2;
    const TScSSLProtocols version = ProtocolBit(run % 2 == 0 ? spTls12 : spTls13);
    SCOPED_TRACE(std::string(async ? "in the background, " : "on demand, ") + (run % 2 == 0 ? "TLS 1.2" : "TLS 1.3"));
    TScSSLClient client;
    Configure(client, "localhost", server.Port());
    client.SetAsyncMode(async);
    client.SetProtocols(version);
    client.Connect();
    client.SetIsSecure(true);
    std::string received;
    std::string failure = "<no failure>";
    try {
      uint8_t buffer[4096];
      for (int32_t n; (n = client.ReadBuffer(buffer, sizeof buffer)) > 0;)
        received.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
    } catch (const std::exception& e) {
      failure = e.what();
    }
    EXPECT_EQ(received.size(), data.size());
    EXPECT_TRUE(received == data);
    EXPECT_EQ(failure, "Connection is closed");
  }
}

// A new connection of a pool resumes the session of a connection given back earlier: with the
// first connection still in use, a second one opens and the server reports the resumption.
TEST_F(SslClientInterop, PooledConnectionsHandOverTheSession) {
  testing::PeerProcess https({testing::ReferencePython(), std::string(ZBX_TEST_DIR) + "/peers/http_peer.py",
                              "--tls-cert", testing::TlsCertificatePath("localhost_rsa_chain.pem"), "--tls-key",
                              testing::TlsCertificatePath("localhost_rsa.key")});
  ASSERT_TRUE(https.Ready());
  const std::string base = "https://localhost:" + std::to_string(https.Port());
  for (TScSSLProtocols protocols : {ProtocolBit(spTls12), ProtocolBit(spTls13)}) {
    SCOPED_TRACE(protocols == ProtocolBit(spTls12) ? "TLS 1.2" : "TLS 1.3");
    const std::string group = "resume-" + std::to_string(protocols);
    auto request = [&](const std::string& path) {
      auto r = std::make_unique<TScHttpWebRequest>(base + path);
      r->ConnectionGroupName = group;
      r->ReadWriteTimeout = kTimeoutSeconds;
      r->MaximumAutomaticReconnections = 0;
      r->SSLOptions.Protocols = protocols;
      return r;
    };
    auto first = request("/reused");
    EXPECT_EQ(first->GetResponse()->ReadAsString(), "False");  // given back: the pool keeps its session
    auto held = request("/a");
    auto heldResponse = held->GetResponse();  // the first connection stays in use
    auto second = request("/reused");
    auto response = second->GetResponse();
    EXPECT_NE(response->Headers().GetValueByKey("X-Connection"), heldResponse->Headers().GetValueByKey("X-Connection"));
    EXPECT_EQ(response->ReadAsString(), "True");
    EXPECT_EQ(heldResponse->ReadAsString(), "hello /a");
  }
}

}  // namespace
}  // namespace zbx::secure
