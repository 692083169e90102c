// Empty records on live loopback connections, our server and our client, during and after the
// handshake, content types 20 to 23: each ends the connection with the alert TLS prescribes
// within the socket time-out. During the handshake the peer is a raw socket that reads the alert
// itself; after it, the peer is our other side, on whose socket the test writes the raw record
// and which reads (decrypts) the alert the side under test answers. Every connection runs on a
// thread of its own that is left behind if it does not end, so a spinning connection fails the
// test instead of hanging it.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "secure/transport/client_handshake_layer.h"
#include "secure/transport/hello_extension_kex_kinds.h"
#include "secure/transport/hello_extension_kinds.h"
#include "secure/transport/ssl_client_options.h"
#include "tls_server_harness.h"
#include "tls_test_certificates.h"

namespace zbx::secure {
namespace {

using testing::ConnectLoopback;
using testing::TServerSetup;
using testing::TTestAcceptor;
using testing::TTlsSocket;

constexpr int kIoTimeoutMs = 3000;
// How long a side may take to end once its peer has done its part.
constexpr int kEndWithinMs = 2 * kIoTimeoutMs;

testing::TlsCertificates& Certificates() {
  static auto* certificates = new testing::TlsCertificates();
  return *certificates;
}

// Runs work on a thread of its own; the future holds what it answered.
std::future<std::string> Launch(std::function<std::string()> work) {
  auto task = std::make_shared<std::packaged_task<std::string()>>(std::move(work));
  std::future<std::string> result = task->get_future();
  std::thread([task] { (*task)(); }).detach();
  return result;
}

// What the work answered, or "hung" once the time has passed.
std::string Outcome(std::future<std::string>& result, int ms = kEndWithinMs) {
  if (result.wait_for(std::chrono::milliseconds(ms)) != std::future_status::ready) return "hung";
  return result.get();
}

struct TClientSetup {
  explicit TClientSetup(TScSSLProtocols protocols) {
    options.Entity = ceClient;
    options.Protocols = protocols;
    options.CipherSuites = DefaultClientCipherSuites();
    options.TrustServerCertificate = true;
    options.ClientHelloExtensions = &clientList;
    options.ServerHelloExtensions = &serverList;
    clientList.Add(std::make_unique<TTLSExtendedMasterSecretExtension>());
    clientList.Add(std::make_unique<TTLSRenegotiationIndicationExtension>());
    clientList.Add(TTLSSignatureAlgorithmsExtension::CreateDefault());
  }
  TScSecurityOptions options;
  TTLSHelloExtensions clientList, serverList;
};

// Reads exactly n bytes within the socket's time-out; fewer when the peer closes or it passes.
TBytes ReadRaw(int fd, size_t n) {
  TBytes out(n);
  size_t got = 0;
  while (got < n) {
    const ssize_t r = recv(fd, out.data() + got, n - got, 0);
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  out.resize(got);
  return out;
}

void SendRaw(int fd, const TBytes& bytes) { ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size())); }

// The fatal alert record our side sends in clear: type 21, its version, length 2, level 2.
void ExpectClearAlert(int fd, uint8_t description) {
  const TBytes alert = ReadRaw(fd, 7);
  ASSERT_EQ(alert.size(), 7u) << "no alert within the time-out";
  EXPECT_EQ(alert[0], 21);
  EXPECT_EQ((TBytes{alert[3], alert[4], alert[5], alert[6]}), (TBytes{0, 2, 2, description}));
}

std::string Failure(const std::function<void()>& run) {
  try {
    run();
    return "ended without a failure";
  } catch (const std::exception& e) {
    return e.what();
  }
}

// Handshakes, tells the test the socket (-1 when the handshake failed), then reads until the end.
void HandshakeThenRead(TTlsSocket& socket, int fd, std::promise<int>& ready) {
  try {
    socket.Connect();
  } catch (...) {
    ready.set_value(-1);
    throw;
  }
  ready.set_value(fd);
  socket.ReceiveAll();
}

// While the handshake runs an empty record of any of the four types is unexpected_message:
// application data because the handshake has not ended, the others because they never come empty.
constexpr uint8_t kUnexpectedMessage = 10;

TEST(EmptyRecords, OurServerDuringTheHandshake) {
  for (uint8_t type : {20, 21, 22, 23}) {
    SCOPED_TRACE(static_cast<int>(type));
    auto acceptor = std::make_shared<TTestAcceptor>();
    TScCertificate* certificate = Certificates().WithKey("localhost_rsa");
    auto server = Launch([acceptor, certificate] {
      const int fd = acceptor->Accept(5000, kIoTimeoutMs);
      if (fd < 0) return std::string("no connection");
      TServerSetup setup;
      return Failure([&] {
        TTlsSocket socket(setup.options, &CreateServerHandshakeLayer, fd);
        socket.Layer().OwnCertificates = {certificate};
        socket.Connect();
      });
    });
    const int fd = ConnectLoopback(acceptor->Port(), kIoTimeoutMs);
    ASSERT_GE(fd, 0);
    SendRaw(fd, {type, 3, 1, 0, 0});
    ExpectClearAlert(fd, kUnexpectedMessage);
    close(fd);
    const std::string outcome = Outcome(server);
    EXPECT_NE(outcome, "hung");
    EXPECT_NE(outcome, "ended without a failure");
  }
}

TEST(EmptyRecords, OurClientDuringTheHandshake) {
  for (uint8_t type : {20, 21, 22, 23}) {
    SCOPED_TRACE(static_cast<int>(type));
    TTestAcceptor acceptor;
    auto client = Launch([port = acceptor.Port()] {
      const int fd = ConnectLoopback(port, kIoTimeoutMs);
      if (fd < 0) return std::string("no connection");
      TClientSetup setup(ProtocolBit(spTls12) | ProtocolBit(spTls13));
      return Failure([&] {
        TTlsSocket socket(setup.options, &CreateClientHandshakeLayer, fd);
        socket.Connect();
      });
    });
    const int fd = acceptor.Accept(5000, kIoTimeoutMs);
    ASSERT_GE(fd, 0);
    // The ClientHello first, then the empty record in its place.
    const TBytes header = ReadRaw(fd, 5);
    ASSERT_EQ(header.size(), 5u);
    ASSERT_EQ(header[0], 22);
    ASSERT_EQ(ReadRaw(fd, (header[3] << 8) | header[4]).size(), size_t((header[3] << 8) | header[4]));
    SendRaw(fd, {type, 3, 3, 0, 0});
    ExpectClearAlert(fd, kUnexpectedMessage);
    close(fd);
    const std::string outcome = Outcome(client);
    EXPECT_NE(outcome, "hung");
    EXPECT_NE(outcome, "ended without a failure");
  }
}

// Our server and client connected; each reads after its handshake until its connection ends and
// answers how it ended. The raw record goes out on the peer's socket.
TEST(EmptyRecords, AfterTheHandshakeBothSides) {
  struct Case {
    TScSSLProtocol version;
    uint8_t type;
    uint8_t alert;  // what the side under test answers
  };
  // Under TLS 1.3 only application data travels protected, so the other types are out of place;
  // an empty protected record (type 23, and every type under TLS 1.2) does not decrypt.
  const Case cases[] = {
      {spTls13, 20, 10}, {spTls13, 21, 10}, {spTls13, 22, 10}, {spTls13, 23, 20},
      {spTls12, 20, 20}, {spTls12, 21, 20}, {spTls12, 22, 20}, {spTls12, 23, 20},
  };
  TScCertificate* certificate = Certificates().WithKey("localhost_rsa");
  for (const bool serverUnderTest : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(serverUnderTest ? "server" : "client") + " TLS 1." +
                   std::to_string(c.version == spTls13 ? 3 : 2) + " type " + std::to_string(c.type));
      auto acceptor = std::make_shared<TTestAcceptor>();
      auto serverFd = std::make_shared<std::promise<int>>();
      auto clientFd = std::make_shared<std::promise<int>>();
      std::future<int> serverReady = serverFd->get_future(), clientReady = clientFd->get_future();
      auto server = Launch([acceptor, certificate, serverFd] {
        const int fd = acceptor->Accept(5000, kIoTimeoutMs);
        TServerSetup setup;
        return Failure([&] {
          TTlsSocket socket(setup.options, &CreateServerHandshakeLayer, fd);
          socket.Layer().OwnCertificates = {certificate};
          HandshakeThenRead(socket, fd, *serverFd);
        });
      });
      auto client = Launch([port = acceptor->Port(), version = c.version, clientFd] {
        const int fd = ConnectLoopback(port, kIoTimeoutMs);
        TClientSetup setup(ProtocolBit(version));
        return Failure([&] {
          TTlsSocket socket(setup.options, &CreateClientHandshakeLayer, fd);
          HandshakeThenRead(socket, fd, *clientFd);
        });
      });
      ASSERT_EQ(serverReady.wait_for(std::chrono::milliseconds(kEndWithinMs)), std::future_status::ready);
      ASSERT_EQ(clientReady.wait_for(std::chrono::milliseconds(kEndWithinMs)), std::future_status::ready);
      const int toServer = clientReady.get(), toClient = serverReady.get();
      ASSERT_GE(toServer, 0);
      ASSERT_GE(toClient, 0);
      SendRaw(serverUnderTest ? toServer : toClient, {c.type, 3, 3, 0, 0});
      std::string tested = Outcome(serverUnderTest ? server : client);
      std::string peer = Outcome(serverUnderTest ? client : server);
      EXPECT_NE(tested, "hung");
      EXPECT_EQ(peer, "The other side has sent a failure alert: [" + std::to_string(c.alert) + "]");
    }
  }
}

}  // namespace
}  // namespace zbx::secure
