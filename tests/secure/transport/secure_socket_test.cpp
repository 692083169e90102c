// The secure socket and the TLS client component over loopback TCP, with a scripted handshake
// side (test_handshake_layer.h) in place of the real ones: a peer thread of this test speaks the
// records (one handshake record each way, then application data and alerts in the clear), so the
// socket's wiring (switch to TLS, asynchronous reading and its three delivery modes, time-outs,
// close_notify handling, cancellation, failures, clean-up) is checked without a TLS library.
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/event.h"
#include "platform/main_thread.h"
#include "secure/base/cancellation_token.h"
#include "secure/base/exceptions.h"
#include "secure/base/sc_error.h"
#include "secure/keys/memory_storage.h"
#include "secure/transport/async_event_processor.h"
#include "secure/transport/hello_extension_kex_kinds.h"
#include "secure/transport/hello_extension_kinds.h"
#include "secure/transport/http_request.h"
#include "secure/transport/secure_socket.h"
#include "secure/transport/socket_exception.h"
#include "secure/transport/ssl_client.h"
#include "secure/transport/vio_http.h"
#include "client_test_support.h"
#include "test_handshake_layer.h"
#include "error_message.h"
#include "full_duplex.h"
#include "stream_runs.h"
#include "transport_test_support.h"

namespace zbx::secure {
namespace {

using testing::TDeadlockWatchdog;
using testing::TTestHandshakeLayer;

constexpr uint8_t kHandshakeRecord = 22;
constexpr uint8_t kAlertRecord = 21;
constexpr uint8_t kDataRecord = 23;
constexpr int kGuardMs = 10000;

struct TRecord {
  uint8_t type = 0;
  std::string body;
};

bool ReadExact(int fd, void* to, size_t count) {
  auto* p = static_cast<uint8_t*>(to);
  while (count > 0) {
    ssize_t n = recv(fd, p, count, 0);
    if (n <= 0) return false;
    p += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

bool ReadRecord(int fd, TRecord& record) {
  uint8_t header[5];
  if (!ReadExact(fd, header, 5)) return false;
  record.type = header[0];
  record.body.assign((header[3] << 8) | header[4], '\0');
  return record.body.empty() || ReadExact(fd, record.body.data(), record.body.size());
}

std::string Record(uint8_t type, const std::string& body) {
  std::string out = {static_cast<char>(type), 3, 3, static_cast<char>(body.size() >> 8),
                     static_cast<char>(body.size() & 0xFF)};
  return out + body;
}

void Send(int fd, const std::string& bytes) { (void)send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

const std::string kCloseNotify = Record(kAlertRecord, std::string("\x01\x00", 2));

// Answers the scripted client's handshake record with one of its own; false when none came.
bool PeerHandshake(int fd) {
  TRecord hello;
  if (!ReadRecord(fd, hello) || hello.type != kHandshakeRecord) return false;
  Send(fd, Record(kHandshakeRecord, std::string("\x02\x00\x00\x01x", 5)));
  return true;
}

// A loopback listener; each accepted connection runs the script on a thread of its own.
class TScriptedPeer {
public:
  using Script = std::function<void(int fd)>;

  explicit TScriptedPeer(Script script, int backlog = 16) : script_(std::move(script)) {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listen_, backlog);
    socklen_t length = sizeof address;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        timeval tv{kGuardMs / 1000, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ++accepted_;
        std::lock_guard guard(lock_);
        open_.push_back(fd);
        sessions_.emplace_back([this, fd] {
          script_(fd);
          std::lock_guard closing(lock_);
          std::erase(open_, fd);
          close(fd);  // with SO_LINGER 0 set by the script: a reset
        });
      }
    });
  }
  ~TScriptedPeer() {
    shutdown(listen_, SHUT_RDWR);
    thread_.join();
    close(listen_);
    std::vector<std::thread> sessions;
    {
      std::lock_guard guard(lock_);
      for (int fd : open_) shutdown(fd, SHUT_RDWR);
      sessions.swap(sessions_);
    }
    for (std::thread& session : sessions) session.join();
  }
  int Port() const { return port_; }
  int Accepted() const { return accepted_.load(); }

private:
  Script script_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<int> accepted_{0};
  std::thread thread_;
  std::mutex lock_;
  std::vector<int> open_;
  std::vector<std::thread> sessions_;
};

// Handshake, then every data record echoed; close_notify answered.
void EchoScript(int fd) {
  if (!PeerHandshake(fd)) return;
  TRecord record;
  while (ReadRecord(fd, record)) {
    if (record.type == kDataRecord) Send(fd, Record(kDataRecord, record.body));
    if (record.type == kAlertRecord) {
      Send(fd, kCloseNotify);
      return;
    }
  }
}

std::string ReadText(TScSSLClient& client, size_t length) {
  std::string text;
  uint8_t buffer[4096];
  while (text.size() < length) {
    int32_t n = client.ReadBuffer(buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
  }
  return text;
}

void WriteText(TScSSLClient& client, const std::string& text) {
  client.WriteBuffer(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()));
}

const char* ModeName(TScEventCallMode mode) {
  return mode == ecDirectly ? "directly" : mode == ecAsynchronous ? "asynchronously" : "synchronously";
}

class SecureSocketTest : public ::testing::Test {
protected:
  void SetUp() override { previous_ = SetHandshakeLayerClassOverride(&TTestHandshakeLayer::Create); }
  void TearDown() override { SetHandshakeLayerClassOverride(previous_); }

  static void Configure(TScSSLClient& client, int port) {
    client.SetHostName("127.0.0.1");
    client.SetPort(port);
    client.SetTimeout(10);
  }

private:
  THandshakeLayerClass previous_ = nullptr;
};

TEST_F(SecureSocketTest, PlainThenSecureExchangesThroughRecords) {
  std::atomic<bool> plainSeen{false};
  TScriptedPeer peer([&](int fd) {
    char plain[5];
    if (!ReadExact(fd, plain, 5) || std::string(plain, 5) != "plain") return;
    plainSeen = true;
    Send(fd, "PLAIN");
    EchoScript(fd);
  });
  for (bool async : {true, false}) {
    SCOPED_TRACE(async ? "asynchronous" : "blocking");
    TScSSLClient client;
    Configure(client, peer.Port());
    client.SetAsyncMode(async);
    client.Connect();
    ASSERT_TRUE(client.GetConnected());
    EXPECT_FALSE(client.GetIsSecure());
    WriteText(client, "plain");
    EXPECT_EQ(ReadText(client, 5), "PLAIN");
    client.SetIsSecure(true);
    EXPECT_TRUE(client.GetIsSecure());
    ASSERT_NE(client.LastBuiltOptions(), nullptr);
    EXPECT_EQ(client.LastBuiltOptions()->Protocols, ProtocolBit(spTls12) | ProtocolBit(spTls13));
    EXPECT_EQ(client.LastBuiltOptions()->CipherSuites, DefaultClientCipherSuites());
    EXPECT_EQ(client.LastBuiltOptions()->AsyncReceive, async);
    std::string big(70000, 'q');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
    WriteText(client, big);
    EXPECT_EQ(ReadText(client, big.size()), big);
    client.Disconnect();
    EXPECT_FALSE(client.GetConnected());
  }
  EXPECT_TRUE(plainSeen);
}

TEST_F(SecureSocketTest, SecureBeforeConnectAndSecondHandshake) {
  std::atomic<int> handshakes{0};
  TScriptedPeer peer([&](int fd) {
    TRecord record;
    while (ReadRecord(fd, record)) {
      if (record.type == kHandshakeRecord) {
        ++handshakes;
        Send(fd, Record(kHandshakeRecord, "\x02\x00\x00\x01y"));
      } else if (record.type == kDataRecord) {
        Send(fd, Record(kDataRecord, record.body));
      }
    }
  });
  for (bool async : {true, false}) {
    SCOPED_TRACE(async ? "asynchronous" : "blocking");
    handshakes = 0;
    TSecureSocket socket(nullptr, nullptr, "", "127.0.0.1", peer.Port(), ivIPv4, async);
    socket.SetTimeout(10);
    socket.Options().Protocols = kDefaultClientProtocols;
    socket.Options().SetCipherSuites(DefaultClientCipherSuites());
    socket.SetIsSecure(true);  // not connected: TLS starts with the connection
    EXPECT_EQ(socket.Controller(), nullptr);
    socket.Connect(nullptr);
    ASSERT_NE(socket.Controller(), nullptr);
    EXPECT_EQ(handshakes.load(), 1);
    socket.StartSecure();  // a fresh full handshake on the same transport
    EXPECT_EQ(handshakes.load(), 2);
    const std::string text = "after restart";
    socket.Write(reinterpret_cast<const uint8_t*>(text.data()), 0, static_cast<int32_t>(text.size()));
    uint8_t buffer[64];
    int32_t n = socket.Read(buffer, 0, sizeof buffer);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), static_cast<size_t>(std::max(n, 0))), text);
    socket.Disconnect();
  }
}

// A second handshake while the background reader is inside its callback (the data handler still
// runs): the handshake waits for it and then has the transport alone; data that came before is
// kept, and reading in the background goes on after it.
TEST_F(SecureSocketTest, SecondHandshakeWhileTheReaderRuns) {
  std::atomic<int> handshakes{0};
  TScriptedPeer peer([&](int fd) {
    TRecord record;
    while (ReadRecord(fd, record)) {
      if (record.type == kHandshakeRecord) {
        ++handshakes;
        Send(fd, Record(kHandshakeRecord, "\x02\x00\x00\x01y"));
      } else if (record.type == kDataRecord) {
        Send(fd, Record(kDataRecord, record.body == "go" ? "before" : record.body));
      }
    }
  });
  TSecureSocket socket(nullptr, nullptr, "", "127.0.0.1", peer.Port(), ivIPv4, true);
  socket.SetTimeout(10);
  socket.Options().Protocols = kDefaultClientProtocols;
  socket.Options().SetCipherSuites(DefaultClientCipherSuites());
  socket.SetIsSecure(true);
  socket.Connect(nullptr);
  platform::TEvent inHandler(false);
  std::atomic<int> deliveries{0};
  socket.SetOnAsyncReceive([&] {
    if (++deliveries > 1) return;
    inHandler.SetEvent();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  });
  auto write = [&](const std::string& text) {
    socket.Write(reinterpret_cast<const uint8_t*>(text.data()), 0, static_cast<int32_t>(text.size()));
  };
  auto read = [&](size_t length) {
    std::string text;
    uint8_t buffer[64];
    while (text.size() < length) {
      const int32_t n = socket.Read(buffer, 0, sizeof buffer);
      if (n <= 0) break;
      text.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
    }
    return text;
  };
  write("go");
  ASSERT_TRUE(inHandler.WaitFor(kGuardMs));
  socket.StartSecure();
  EXPECT_EQ(handshakes.load(), 2);
  EXPECT_EQ(read(6), "before");
  write("after");
  EXPECT_EQ(read(5), "after");
  socket.Disconnect();
}

TEST_F(SecureSocketTest, OptionChangesFollowTheConnectionState) {
  TScriptedPeer peer(EchoScript);
  TScSSLClient client;
  Configure(client, peer.Port());
  const std::string opened = "Changing an option is not allowed when the client is open";
  EXPECT_EQ(MessageOf<EScError>([&] { client.SetIsSecure(true); }),
            "Changing an option is not allowed when the client is closed");
  client.Connect();
  // Connected in plain mode: TLS settings may change, connection settings may not.
  client.SetProtocols(ProtocolBit(spTls12));
  client.SetCertName("");
  client.SetCACertName("");
  client.SetMinDHKeySize(2048);
  EXPECT_EQ(MessageOf<EScError>([&] { client.SetHostName("other"); }), opened);
  EXPECT_EQ(MessageOf<EScError>([&] { client.SetPort(1); }), opened);
  EXPECT_EQ(MessageOf<EScError>([&] { client.SetEventsCallMode(ecDirectly); }), opened);
  EXPECT_EQ(MessageOf<EScError>([&] { client.SetAsyncMode(false); }), opened);
  client.SetIsSecure(true);
  EXPECT_EQ(client.LastBuiltOptions()->Protocols, ProtocolBit(spTls12));
  EXPECT_EQ(client.LastBuiltOptions()->MinDHKeySize, 2048);
  const std::vector<std::pair<const char*, std::function<void()>>> refused = {
      {"Protocols", [&] { client.SetProtocols(ProtocolBit(spTls13)); }},
      {"CertName", [&] { client.SetCertName("x"); }},
      {"CACertName", [&] { client.SetCACertName("x"); }},
      {"Compression", [&] { client.SetCompression(csNone); }},
      {"MinDHKeySize", [&] { client.SetMinDHKeySize(1024); }},
      {"DisableInsertEmptyFragment", [&] { client.SetDisableInsertEmptyFragment(true); }},
      {"CipherSuites", [&] { client.CipherSuites().AddSuite(caRSA_AES_128_CBC_SHA); }},
      {"HostName", [&] { client.SetHostName("other"); }},
  };
  for (const auto& [name, change] : refused) {
    SCOPED_TRACE(name);
    EXPECT_EQ(MessageOf<EScError>(change), opened);
  }
  // Applied to the open connection at once.
  client.SetTimeout(0);
  EXPECT_EQ(client.Socket()->GetTimeout(), 2147483647);
  EXPECT_EQ(client.Socket()->Options().Timeout, 2147483647);
  client.SetDisableCloseSocketOnShutdownAlert(true);
  EXPECT_TRUE(client.Socket()->Options().DisableCloseSocketOnShutdownAlert);
  // A new storage disconnects.
  TScMemoryStorage storage;
  client.SetStorage(&storage);
  EXPECT_FALSE(client.GetConnected());
  EXPECT_EQ(client.GetStorage(), &storage);
}

TEST(SecureSocketOptions, TimeoutsInSecondsAndMilliseconds) {
  struct Case {
    int32_t seconds, storedSeconds, ms;
  } cases[] = {{0, 2147483647, 2147483647}, {3000000, 3000000, 2147483647}, {2147483, 2147483, 2147483000},
               {30, 30, 30000},             {1, 1, 1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    TSecureSocket socket(nullptr, nullptr, "", "127.0.0.1", 1, ivIPv4, true);
    socket.SetTimeout(c.seconds);
    EXPECT_EQ(socket.GetTimeout(), c.storedSeconds);
    EXPECT_EQ(socket.Options().Timeout, c.ms);
  }
}

TEST(SecureSocketOptions, ClientDefaultsAndSessionInfo) {
  TScSSLClient client;
  EXPECT_EQ(client.GetProtocols(), ProtocolBit(spTls12) | ProtocolBit(spTls13));
  EXPECT_EQ(client.GetTimeout(), 30);
  EXPECT_TRUE(client.GetAsyncMode());
  EXPECT_EQ(client.GetEventsCallMode(), ecAsynchronous);
  EXPECT_TRUE(IsDefaultCipherSuites(client.CipherSuites()));
  const std::vector<TScSSLCipherAlgorithm> suites = client.CipherSuites().GetCipherAlgorithms();
  EXPECT_EQ(suites.size(), 29u);
  for (TScSSLCipherAlgorithm weak : {caRSA_3DES_168_CBC_SHA, caECDHE_RSA_3DES_168_CBC_SHA,
                                     caECDHE_ECDSA_3DES_168_CBC_SHA, caDHE_RSA_3DES_168_CBC_SHA, caRSA_RC4_128_SHA})
    EXPECT_EQ(std::count(suites.begin(), suites.end(), weak), 0);
  EXPECT_EQ(suites.front(), caAES_256_GCM_SHA384);
  EXPECT_EQ(suites.back(), caRSA_AES_128_CBC_SHA256);
  TScSSLSecurityOptions& security = client.SecurityOptions();
  EXPECT_TRUE(security.GetUseExtendedMasterSecret());
  EXPECT_TRUE(security.GetUseSecureRenegotiation());
  EXPECT_TRUE(security.GetUseSignatureAlgorithmsExtension());
  EXPECT_FALSE(security.GetUseSecureSessionResumption());
  security.SetUseSignatureAlgorithmsExtension(false);
  EXPECT_EQ(client.ClientHelloExtensions().FindByClass<TTLSSignatureAlgorithmsExtension>(), nullptr);

  EXPECT_EQ(MessageOf<EScError>([&] { client.SetSessionInfo(nullptr); }), "Invalid input arguments");
  TScSSLSessionInfo session;
  session.ProtocolVersion = spTls12;
  session.CipherAlgorithm = caECDHE_RSA_AES_128_GCM_SHA256;
  auto ticket = std::make_unique<TScNewSessionTicket>();
  ticket->Ticket = {1, 2, 3};
  session.Tickets.Add(std::move(ticket));
  client.SetSessionInfo(&session);
  EXPECT_EQ(client.CipherSuites().GetCipherAlgorithms(),
            std::vector<TScSSLCipherAlgorithm>{caECDHE_RSA_AES_128_GCM_SHA256});
  EXPECT_EQ(client.GetProtocols(), ProtocolBit(spTls12));
  EXPECT_TRUE(security.GetUseSecureSessionResumption());
  EXPECT_EQ(client.ClientHelloExtensions().FindByClass<TTLSSessionTicketExtension>()->Ticket, (TBytes{1, 2, 3}));
  EXPECT_TRUE(client.GetSessionInfo()->GetResumable());
}

// The server name announced and the name checked, by host and explicit name; a later handshake to
// another host does not keep the earlier name.
TEST_F(SecureSocketTest, ServerNameFromHostName) {
  TScriptedPeer peer(EchoScript);
  struct Case {
    const char* host;          // what the client connects to (the loopback in every case)
    const char* serverHost;    // the addressed host behind a proxy
    const char* explicitName;  // ServerNameIndication
    std::vector<std::string> sent;
    const char* expected;
  } cases[] = {
      {"localhost", "", "", {"localhost"}, "localhost"},
      {"127.0.0.1", "", "", {}, "127.0.0.1"},
      {"localhost", "", "named.example", {"named.example"}, "named.example"},
      {" localhost ", "", "", {"localhost"}, "localhost"},
      {"127.0.0.1", "www.example", "", {"www.example"}, "www.example"},
      {"localhost", "::1", "", {}, "::1"},
      {"localhost", "[::1]", "", {}, "[::1]"},
  };
  TScSSLClient client;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " " + c.serverHost);
    client.SetHostName(c.host);
    client.SetPort(peer.Port());
    client.ServerHostName = c.serverHost;
    client.SecurityOptions().ServerNameIndication = c.explicitName;
    client.Connect();
    client.SetIsSecure(true);
    auto* sni = client.ClientHelloExtensions().FindByClass<TTLSServerNameExtension>();
    EXPECT_EQ(sni ? sni->HostNames : std::vector<std::string>{}, c.sent);
    EXPECT_EQ(client.LastBuiltOptions()->ExpectedHostName, c.expected);
    client.Disconnect();
  }
}

// OnAsyncReceive in each delivery mode: the reading thread, the processor's thread, or the main
// thread while it waits in WaitForData.
TEST_F(SecureSocketTest, AsyncReceiveDeliveryModes) {
  ASSERT_TRUE(platform::IsMainThread());
  TScriptedPeer peer([](int fd) {
    if (!PeerHandshake(fd)) return;
    TRecord record;
    while (ReadRecord(fd, record))
      if (record.type == kDataRecord) Send(fd, Record(kDataRecord, record.body));
  });
  for (TScEventCallMode mode : {ecDirectly, ecAsynchronous, ecSynchronous}) {
    SCOPED_TRACE(static_cast<int>(mode));
    TScSSLClient client;
    Configure(client, peer.Port());
    client.SetEventsCallMode(mode);
    std::mutex lock;
    std::vector<std::thread::id> threads;
    platform::TEvent fired(false);
    client.SetOnAsyncReceive([&](TScSSLClient*) {
      std::lock_guard guard(lock);
      threads.push_back(std::this_thread::get_id());
      fired.SetEvent();
    });
    client.Connect();
    client.SetIsSecure(true);
    WriteText(client, "ping");
    if (mode == ecSynchronous) {
      ASSERT_TRUE(client.WaitForData(kGuardMs));
      ASSERT_TRUE(platform::WaitForEventServingCalls(fired, kGuardMs));
    } else {
      ASSERT_TRUE(fired.WaitFor(kGuardMs));
    }
    EXPECT_EQ(ReadText(client, 4), "ping");
    std::thread::id first;
    {
      std::lock_guard guard(lock);
      ASSERT_FALSE(threads.empty());
      first = threads.front();
    }
    if (mode == ecSynchronous) {
      EXPECT_EQ(first, std::this_thread::get_id());
    } else if (mode == ecAsynchronous) {
      ASSERT_NE(AsyncEventProcessor(), nullptr);
      EXPECT_EQ(first, AsyncEventProcessor()->WorkerThreadId());
    } else {
      EXPECT_NE(first, std::this_thread::get_id());
      if (AsyncEventProcessor() != nullptr) {
        EXPECT_NE(first, AsyncEventProcessor()->WorkerThreadId());
      }
    }
    client.Disconnect();
  }
}

// WaitForData with a time-out answers once a record has come, reading in the background or on
// demand (there nothing fills the decrypted queue while it waits), and false when none comes in
// time or once the connection is closed.
TEST_F(SecureSocketTest, WaitForDataSeesRecordsInBothModes) {
  TScriptedPeer peer([](int fd) {
    if (!PeerHandshake(fd)) return;
    TRecord record;
    while (ReadRecord(fd, record)) {
      if (record.type != kDataRecord) continue;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      Send(fd, Record(kDataRecord, record.body));
    }
  });
  for (bool async : {true, false}) {
    SCOPED_TRACE(async ? "asynchronous" : "on demand");
    TScSSLClient client;
    Configure(client, peer.Port());
    client.SetAsyncMode(async);
    client.Connect();
    client.SetIsSecure(true);
    EXPECT_FALSE(client.WaitForData(0));
    EXPECT_FALSE(client.WaitForData(150));  // nothing asked, nothing comes
    WriteText(client, "ping");
    ASSERT_TRUE(client.WaitForData(kGuardMs));
    EXPECT_EQ(ReadText(client, 4), "ping");
    client.Disconnect();
    EXPECT_FALSE(client.WaitForData(100));
  }
}

TEST_F(SecureSocketTest, SilentServerTimesOut) {
  TScriptedPeer peer([](int fd) {
    if (!PeerHandshake(fd)) return;
    TRecord record;
    while (ReadRecord(fd, record)) {
    }
  });
  TScSSLClient client;
  Configure(client, peer.Port());
  client.SetTimeout(1);
  client.Connect();
  client.SetIsSecure(true);
  int32_t code = 0;
  std::string message;
  try {
    uint8_t buffer[16];
    client.ReadBuffer(buffer, sizeof buffer);
  } catch (const SocketException& e) {
    message = e.what();
    code = e.ErrorCode();
  }
  EXPECT_EQ(message, "The reading timed out after 1000 milliseconds");
  EXPECT_EQ(code, 503);
  EXPECT_NE(client.GetLastException(), nullptr);
}

// Records behind the peer's close_notify: with the socket kept open they are the peer's fault;
// otherwise the connection ends at the close_notify.
TEST_F(SecureSocketTest, DataAfterCloseNotify) {
  TScriptedPeer peer([](int fd) {
    if (!PeerHandshake(fd)) return;
    TRecord record;
    ReadRecord(fd, record);  // the client's "go"
    Send(fd, Record(kDataRecord, "last") + kCloseNotify + Record(kDataRecord, "stray"));
    while (ReadRecord(fd, record)) {
    }
  });
  for (bool keepOpen : {true, false}) {
    SCOPED_TRACE(keepOpen ? "kept open" : "closed");
    TScSSLClient client;
    Configure(client, peer.Port());
    client.SetDisableCloseSocketOnShutdownAlert(keepOpen);
    client.Connect();
    client.SetIsSecure(true);
    if (keepOpen) {
      // The answer may be read, and its fault found, before the write of "go" returns: the write
      // reports it then.
      std::string text;
      std::string message = MessageOf<EScError>([&] {
        WriteText(client, "go");
        text = ReadText(client, 1000);
      });
      EXPECT_EQ(message, "Invalid SSL server behaviour - data was sent after the shutdown alert");
      EXPECT_TRUE(text.empty() || text == "last");
    } else {
      WriteText(client, "go");
      EXPECT_EQ(ReadText(client, 1000), "last");
      EXPECT_FALSE(client.GetConnected());
    }
    client.Disconnect();
  }
}

// A reset ends the connection: OnAsyncError fires once with its failure, in each delivery mode (on
// the main thread while it waits, synchronously).
TEST_F(SecureSocketTest, AsyncErrorFiresOnceOnReset) {
  TScriptedPeer peer([](int fd) {
    if (!PeerHandshake(fd)) return;
    TRecord record;
    ReadRecord(fd, record);  // the client's "go"
    linger reset{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  });
  for (TScEventCallMode mode : {ecDirectly, ecAsynchronous, ecSynchronous}) {
    SCOPED_TRACE(static_cast<int>(mode));
    std::atomic<int> errors{0};
    std::string message;
    platform::TEvent fired(false);
    TScSSLClient client;
    Configure(client, peer.Port());
    client.SetEventsCallMode(mode);
    client.OnAsyncError = [&](TScSSLClient* sender, const Exception& error) {
      EXPECT_EQ(sender, &client);
      message = error.what();
      ++errors;
      fired.SetEvent();
    };
    client.Connect();
    client.SetIsSecure(true);
    try {
      WriteText(client, "go");
    } catch (const SocketException&) {
      // The reset may already have ended the connection when the write looks for a failure.
    }
    ASSERT_TRUE(platform::WaitForEventServingCalls(fired, kGuardMs));
    EXPECT_FALSE(message.empty());
    // The connection is closed; the read past the last byte raises the failure, once (a reset is
    // no close_notify), and it stays readable.
    uint8_t buffer[16];
    EXPECT_EQ(MessageOf<SocketException>([&] { client.ReadBuffer(buffer, sizeof buffer); }), message);
    EXPECT_EQ(client.ReadBuffer(buffer, sizeof buffer), 0);
    EXPECT_FALSE(client.GetConnected());
    ASSERT_NE(client.GetLastException(), nullptr);
    EXPECT_EQ(MessageOf<SocketException>([&] { std::rethrow_exception(client.GetLastException()); }), message);
    client.Disconnect();
    EXPECT_EQ(errors.load(), 1);
  }
}

// A peer that ends the stream without close_notify truncates it: reading on demand or in the
// background, every byte comes out first, then the next read reports "Connection is closed", which
// the client keeps; in the background it is also fired once. A close_notify is a clean end in both.
TEST_F(SecureSocketTest, BareCloseIsReportedAfterTheData) {
  const std::string data(40000, 'd');  // several records, more than one receive block
  for (bool closeNotify : {false, true}) {
    TScriptedPeer peer([&](int fd) {
      if (!PeerHandshake(fd)) return;
      TRecord record;
      ReadRecord(fd, record);  // the client's "go"
      for (size_t at = 0; at < data.size(); at += 16000) Send(fd, Record(kDataRecord, data.substr(at, 16000)));
      if (closeNotify) Send(fd, kCloseNotify);
      shutdown(fd, SHUT_WR);
      while (ReadRecord(fd, record)) {
      }
    });
    for (bool async : {false, true}) {
      SCOPED_TRACE(std::string(closeNotify ? "close_notify" : "bare close") +
                   (async ? ", in the background" : ", on demand"));
      TScSSLClient client;
      Configure(client, peer.Port());
      client.SetAsyncMode(async);
      client.SetEventsCallMode(ecDirectly);
      std::atomic<int> errors{0};
      platform::TEvent ended(false);
      client.OnAsyncError = [&](TScSSLClient*, const Exception&) {
        ++errors;
        ended.SetEvent();
      };
      client.Connect();
      client.SetIsSecure(true);
      WriteText(client, "go");
      // In the background the end has been seen before the first read (once it is fired).
      if (async && !closeNotify) ASSERT_TRUE(ended.WaitFor(kGuardMs));
      if (async && closeNotify) {
        for (int i = 0; i < kGuardMs / 10 && client.GetConnected(); ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      std::string text;
      uint8_t buffer[4096];
      const std::string failure = MessageOf<EScError>([&] {
        for (int32_t n; (n = client.ReadBuffer(buffer, sizeof buffer)) > 0;)
          text.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
      });
      EXPECT_EQ(text.size(), data.size());
      EXPECT_EQ(failure, closeNotify ? "<no exception>" : "Connection is closed");
      if (closeNotify) {
        EXPECT_EQ(client.ReadBuffer(buffer, sizeof buffer), 0);
        EXPECT_EQ(client.GetLastException(), nullptr);
      } else {
        ASSERT_NE(client.GetLastException(), nullptr);
        EXPECT_EQ(MessageOf<EScError>([&] { std::rethrow_exception(client.GetLastException()); }),
                  "Connection is closed");
      }
      EXPECT_EQ(errors.load(), async && !closeNotify ? 1 : 0);
      client.Disconnect();
      EXPECT_EQ(client.ReadBuffer(buffer, sizeof buffer), 0);
    }
  }
}

// The bytes of the stream the peers below send: `records` records of 1000 bytes, each naming its
// place.
std::string StreamText(int records) {
  std::string text;
  for (int i = 0; i < records; ++i) {
    std::string record = "record " + std::to_string(i) + " ";
    record.resize(1000, static_cast<char>('a' + i % 26));
    text += record;
  }
  return text;
}

// Every handler of a working client replaced and cleared on another thread while its events fire:
// OnAsyncReceive as the data streams in (TLS in the background and plain data through the
// transport's notifications, delivered directly, through the event processor and on the main
// thread, which reads meanwhile), OnAsyncError and AfterDisconnect as the server ends the stream
// without close_notify. Each handler reads what its closure holds, so a closure freed while it
// runs shows (AddressSanitizer), and so does a handler read while it is replaced
// (ThreadSanitizer); every byte arrives, and no change waits for a notification.
TEST_F(SecureSocketTest, HandlersReplacedWhileTheirEventsFire) {
  const std::string data = StreamText(300);
  struct Case {
    bool secure;
    TScEventCallMode mode;
  } cases[] = {{true, ecDirectly},  {true, ecAsynchronous},  {true, ecSynchronous},
               {false, ecDirectly}, {false, ecAsynchronous}, {false, ecSynchronous}};
  for (const Case& c : cases) {
    const std::string name = std::string(c.secure ? "TLS, " : "plain, ") + ModeName(c.mode);
    SCOPED_TRACE(name);
    TDeadlockWatchdog watchdog(name);
    TScriptedPeer peer([&](int fd) {
      TRecord record;
      if (c.secure) {
        if (!PeerHandshake(fd) || !ReadRecord(fd, record)) return;  // then the client's "go"
        for (size_t at = 0; at < data.size(); at += 1000) Send(fd, Record(kDataRecord, data.substr(at, 1000)));
      } else {
        char go[2];
        if (!ReadExact(fd, go, 2)) return;
        Send(fd, data);
      }
      shutdown(fd, SHUT_WR);
      while (ReadRecord(fd, record)) {
      }
    });
    // Before the client: its destruction waits for a notification still running.
    std::atomic<size_t> calls{0};
    platform::TEvent first(false);
    TScSSLClient client;
    Configure(client, peer.Port());
    client.SetEventsCallMode(c.mode);
    // A handler whose closure holds text of its own on the heap, read at each call.
    auto notified = [&](int round) {
      return [&calls, text = std::make_shared<std::string>("receive " + std::to_string(round))](TScSSLClient*) {
        calls += text->size() > 0 ? 1 : 0;
      };
    };
    auto failed = [&](int round) {
      return [&calls, text = std::make_shared<std::string>("error " + std::to_string(round))](TScSSLClient*,
                                                                                           const Exception&) {
        calls += text->size() > 0 ? 1 : 0;
      };
    };
    auto closed = [&](int round) {
      return [&calls, text = std::make_shared<std::string>("closed " + std::to_string(round))](TScSSLClient*) {
        calls += text->size() > 0 ? 1 : 0;
      };
    };
    client.SetOnAsyncReceive([&](TScSSLClient*) { first.SetEvent(); });
    client.OnAsyncError = failed(0);
    client.AfterDisconnect = closed(0);
    client.Connect();
    if (c.secure) client.SetIsSecure(true);
    WriteText(client, "go");
    ASSERT_TRUE(platform::WaitForEventServingCalls(first, kGuardMs));
    std::atomic<bool> stop{false};
    std::thread replacer([&] {
      for (int round = 1; !stop; ++round) {
        client.SetOnAsyncReceive(round % 3 == 0 ? TScSSLClient::TNotifyEvent() : notified(round));
        client.OnAsyncError = round % 5 == 0 ? TScSSLClient::TErrorEvent() : failed(round);
        client.AfterDisconnect = round % 7 == 0 ? TScSSLClient::TNotifyEvent() : closed(round);
        std::this_thread::yield();
      }
    });
    std::string received;
    const std::string failure = MessageOf<EScError>([&] {
      uint8_t buffer[4096];
      for (int32_t n; (n = client.ReadBuffer(buffer, sizeof buffer)) > 0;)
        received.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
    });
    // The background reader's last events (the end of the stream, the transport's close) come
    // with the replacements still going.
    for (int i = 0; c.secure && i < kGuardMs && client.GetConnected(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stop = true;
    replacer.join();
    client.Disconnect();
    EXPECT_EQ(received.size(), data.size());
    EXPECT_TRUE(received == data);
    EXPECT_EQ(failure, c.secure ? "Connection is closed" : "<no exception>");
  }
}

// A synchronous client (notifications on the main thread) closed by the main thread while the
// receive thread waits to deliver one: the delivery gives up and the close returns, whether it is
// a Disconnect, the client's destruction, or a Disconnect from the handler of an earlier
// notification (the main thread then runs it); the same for OnAsyncError after a reset. The main
// thread serves no call but in the handler case, so no other handler runs.
TEST_F(SecureSocketTest, SynchronousNotificationsGiveWayToTheMainThreadsClose) {
  ASSERT_TRUE(platform::IsMainThread());
  enum class Close { kDisconnect, kDestroy, kFromHandler };
  struct Case {
    bool reset;  // the server resets the connection instead of sending data
    Close close;
  } cases[] = {{false, Close::kDisconnect}, {false, Close::kDestroy}, {false, Close::kFromHandler},
               {true, Close::kDestroy}};
  const std::string data = StreamText(50);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.reset ? "reset, " : "data, ") + "close " + std::to_string(static_cast<int>(c.close)));
    TScriptedPeer peer([&](int fd) {
      TRecord record;
      if (!PeerHandshake(fd) || !ReadRecord(fd, record)) return;  // then the client's "go"
      if (c.reset) {
        linger reset{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        return;
      }
      for (size_t at = 0; at < data.size(); at += 1000) Send(fd, Record(kDataRecord, data.substr(at, 1000)));
      while (ReadRecord(fd, record)) {
      }
    });
    auto client = std::make_unique<TScSSLClient>();
    Configure(*client, peer.Port());
    client->SetEventsCallMode(ecSynchronous);
    std::atomic<int> received{0}, errors{0};
    platform::TEvent handled(false);
    if (c.close == Close::kFromHandler) {
      client->SetOnAsyncReceive([&](TScSSLClient* sender) {
        if (received++ > 0) return;
        sender->Disconnect();
        handled.SetEvent();
      });
    } else if (!c.reset) {
      client->SetOnAsyncReceive([&](TScSSLClient*) { ++received; });
    }
    client->OnAsyncError = [&](TScSSLClient*, const Exception&) { ++errors; };
    client->Connect();
    client->SetIsSecure(true);
    try {
      WriteText(*client, "go");
    } catch (const SocketException&) {
      // The reset may already have ended the connection when the write looks for a failure.
    }
    if (c.close == Close::kFromHandler) {
      ASSERT_TRUE(platform::WaitForEventServingCalls(handled, kGuardMs));
      EXPECT_FALSE(client->GetConnected());
    } else {
      // Without serving calls: data decrypted (its notification waits for the main thread), or the
      // connection ended by the reset (its OnAsyncError waits).
      TSecureSocket* socket = client->Socket();
      for (int i = 0; i < kGuardMs && (c.reset ? client->GetConnected() : socket->GetAvailable() == 0); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (c.close == Close::kDisconnect) {
        client->Disconnect();
        EXPECT_FALSE(client->GetConnected());
      }
    }
    client.reset();
    EXPECT_EQ(received.load(), c.close == Close::kFromHandler ? 1 : 0);
    EXPECT_EQ(errors.load(), 0);
  }
}

// Ends when its scope does: lets a held event worker go whatever the test's assertions did.
struct TLetGo {
  platform::TEvent& event;
  ~TLetGo() { event.SetEvent(); }
};

// Waits on the event worker until `event` is set.
void HoldWorker(void* event) { static_cast<platform::TEvent*>(event)->WaitFor(-1); }
void SetEventOnWorker(void* event) { static_cast<platform::TEvent*>(event)->SetEvent(); }

// An asynchronous client destroyed as the server ends the stream (a reset, or a close without
// close_notify) while its receive thread still reports that end: AfterDisconnect (slow here), then
// OnAsyncError. The event worker is held until the client is gone, so a notification posted for it
// would run on freed memory (AddressSanitizer) or call its handler (the count); none may come.
TEST_F(SecureSocketTest, AsynchronousClientDestroyedAsTheServerEndsTheStream) {
  for (bool reset : {true, false}) {
    SCOPED_TRACE(reset ? "reset" : "closed without close_notify");
    TScriptedPeer peer([&](int fd) {
      TRecord record;
      if (!PeerHandshake(fd) || !ReadRecord(fd, record)) return;  // then the client's "go"
      if (reset) {
        linger abrupt{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &abrupt, sizeof abrupt);
      }
    });
    std::atomic<int> errors{0};
    platform::TEvent ending(false);
    auto client = std::make_unique<TScSSLClient>();
    Configure(*client, peer.Port());
    client->OnAsyncError = [&](TScSSLClient*, const Exception&) { ++errors; };
    client->AfterDisconnect = [&](TScSSLClient*) {
      ending.SetEvent();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the destructor begins meanwhile
    };
    client->Connect();
    client->SetIsSecure(true);
    platform::TEvent release(false), drained(false);
    {
      TLetGo letGo{release};
      PostAsyncMethod(TMethod{&HoldWorker, &release});
      try {
        WriteText(*client, "go");
      } catch (const SocketException&) {
        // The reset may already have ended the connection when the write looks for a failure.
      }
      ASSERT_TRUE(ending.WaitFor(kGuardMs));
      client.reset();
    }
    PostAsyncMethod(TMethod{&SetEventOnWorker, &drained});
    ASSERT_TRUE(drained.WaitFor(kGuardMs));
    EXPECT_EQ(errors.load(), 0);
  }
}

// A handler delivered directly runs on the receive thread, which stays after the server's end while
// decrypted data waits unread (here it is set then, and notified of that data). The client
// destroyed, or connected again, meanwhile waits for that call, which reads on through the
// client's socket: the socket goes only after the call.
TEST_F(SecureSocketTest, DirectHandlerRunningAsTheClientGoesReadsOn) {
  const std::string data(16000, 'd');
  for (bool reconnect : {false, true}) {
    const std::string name = reconnect ? "connected again" : "destroyed";
    SCOPED_TRACE(name);
    TDeadlockWatchdog watchdog(name);
    std::atomic<int> connections{0};
    TScriptedPeer peer([&](int fd) {
      TRecord record;
      if (connections++ == 0) {
        if (!PeerHandshake(fd) || !ReadRecord(fd, record)) return;  // then the client's "go"
        Send(fd, Record(kDataRecord, data) + kCloseNotify);  // one read takes them both
      }
      while (ReadRecord(fd, record)) {
      }
    });
    std::atomic<int32_t> readAtTheEnd{-1};
    platform::TEvent running(false);
    auto client = std::make_unique<TScSSLClient>();
    Configure(*client, peer.Port());
    client->SetEventsCallMode(ecDirectly);
    client->Connect();
    client->SetIsSecure(true);
    WriteText(*client, "go");
    for (int i = 0; i < kGuardMs && (client->GetConnected() || client->Socket()->GetAvailable() == 0); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_FALSE(client->GetConnected());
    client->SetOnAsyncReceive([&](TScSSLClient* sender) {
      if (readAtTheEnd != -1) return;
      running.SetEvent();
      std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the owner lets go meanwhile
      uint8_t buffer[1024];
      readAtTheEnd = sender->ReadBuffer(buffer, sizeof buffer);
    });
    ASSERT_TRUE(running.WaitFor(kGuardMs));
    if (reconnect) client->Connect();
    client.reset();
    EXPECT_EQ(readAtTheEnd.load(), 1024);
  }
}

// Synchronous notifications of plain data (before TLS) meeting a change on the main thread: the
// handler clearing itself at its first call, the main thread clearing it while the next
// notification waits for it, and the main thread starting TLS then (the STARTTLS step, the plain
// greeting read first). Each change returns at once, no handler runs after its clear, and the
// connection goes on, plain or through TLS.
TEST_F(SecureSocketTest, SynchronousPlainNotificationsGiveWayToTheMainThreadsChanges) {
  ASSERT_TRUE(platform::IsMainThread());
  enum class Change { kClearsItself, kMainClears, kMainStartsTls };
  for (Change change : {Change::kClearsItself, Change::kMainClears, Change::kMainStartsTls}) {
    const std::string name = "change " + std::to_string(static_cast<int>(change));
    SCOPED_TRACE(name);
    TDeadlockWatchdog watchdog(name);
    TScriptedPeer peer([&](int fd) {
      Send(fd, "hello");  // the server speaks first
      if (change == Change::kMainStartsTls) {
        EchoScript(fd);
      } else {
        char rest[64];
        while (recv(fd, rest, sizeof rest, 0) > 0) {
        }
      }
    });
    std::atomic<int> calls{0};
    platform::TEvent first(false);
    TScSSLClient client;
    Configure(client, peer.Port());
    client.SetEventsCallMode(ecSynchronous);
    client.SetOnAsyncReceive([&](TScSSLClient* sender) {
      if (calls++ > 0) return;
      if (change == Change::kClearsItself) sender->SetOnAsyncReceive(nullptr);
      first.SetEvent();
    });
    client.Connect();
    ASSERT_TRUE(platform::WaitForEventServingCalls(first, kGuardMs));
    // The greeting stays unread: the receive thread notifies again and waits for the main thread,
    // which serves no call until the change.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (change == Change::kMainClears) client.SetOnAsyncReceive(nullptr);
    const int cleared = calls.load();
    if (change == Change::kMainStartsTls) {
      EXPECT_EQ(ReadText(client, 5), "hello");
      client.SetIsSecure(true);
      WriteText(client, "ping");
      EXPECT_EQ(ReadText(client, 4), "ping");
    } else {
      platform::TEvent never(false);
      EXPECT_FALSE(platform::WaitForEventServingCalls(never, 50));  // serves a notification still queued
      EXPECT_EQ(calls.load(), cleared);
      EXPECT_EQ(ReadText(client, 5), "hello");
    }
    client.Disconnect();
  }
}

// A handler set while data waits is notified, as a plain transport's is: decrypted data that came
// while the owner had paused its notifications (the handler cleared), whether the background
// reader filled its queue and stopped reading meanwhile (a stream larger than the queue) or the
// server sent all it had and waits. The handler reads only what is there; every byte arrives, in
// each delivery mode.
TEST_F(SecureSocketTest, HandlerSetWhileDataWaitsIsNotified) {
  ASSERT_TRUE(platform::IsMainThread());
  struct Case {
    bool secure;
    size_t size;  // what the server sends at the client's "go"
    TScEventCallMode mode;
  };
  std::vector<Case> cases;
  for (TScEventCallMode mode : {ecDirectly, ecAsynchronous, ecSynchronous}) {
    cases.push_back({true, 1000000, mode});  // beyond the receive queue: the reader stops
    cases.push_back({true, 20000, mode});
    cases.push_back({false, 20000, mode});
  }
  for (const Case& c : cases) {
    const std::string name =
        std::string(c.secure ? "TLS, " : "plain, ") + std::to_string(c.size) + " bytes, " + ModeName(c.mode);
    SCOPED_TRACE(name);
    TDeadlockWatchdog watchdog(name);
    const std::string data = StreamText(static_cast<int>(c.size / 1000));
    TScriptedPeer peer([&](int fd) {
      TRecord record;
      if (c.secure) {
        if (!PeerHandshake(fd) || !ReadRecord(fd, record)) return;
        for (size_t at = 0; at < data.size(); at += 16000) Send(fd, Record(kDataRecord, data.substr(at, 16000)));
      } else {
        char go[2];
        if (!ReadExact(fd, go, 2)) return;
        Send(fd, data);
      }
      while (ReadRecord(fd, record)) {
      }
    });
    // Before the client: its destruction waits for a notification still running.
    std::mutex lock;
    std::string received;
    platform::TEvent complete(false);
    TScSSLClient client;
    Configure(client, peer.Port());
    client.SetEventsCallMode(c.mode);
    const auto handler = [&](TScSSLClient* sender) {
      uint8_t buffer[16384];
      for (int32_t n; (n = std::min<int32_t>(sender->Socket()->GetAvailable(), sizeof buffer)) > 0;) {
        n = sender->ReadBuffer(buffer, n);
        std::lock_guard guard(lock);
        received.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(std::max(n, 0)));
        if (received.size() >= data.size()) complete.SetEvent();
      }
    };
    client.SetOnAsyncReceive(handler);
    client.Connect();
    if (c.secure) client.SetIsSecure(true);
    client.SetOnAsyncReceive(nullptr);  // paused
    WriteText(client, "go");
    // Until the queue is full (the reader stops), or everything came.
    const int32_t waiting = static_cast<int32_t>(std::min<size_t>(c.size, TSecureController::kReceiveQueueLimit));
    for (int i = 0; i < kGuardMs && client.Socket()->GetAvailable() < (c.secure ? waiting : 1); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GE(client.Socket()->GetAvailable(), c.secure ? waiting : 1);
    client.SetOnAsyncReceive(handler);
    if (c.mode == ecSynchronous)
      EXPECT_TRUE(platform::WaitForEventServingCalls(complete, kGuardMs));
    else
      EXPECT_TRUE(complete.WaitFor(kGuardMs));
    client.SetOnAsyncReceive(nullptr);
    client.Disconnect();
    std::lock_guard guard(lock);
    EXPECT_EQ(received.size(), data.size());
    EXPECT_TRUE(received == data);
  }
}

// Two threads setting and clearing OnAsyncReceive at the same moment while a stream keeps
// arriving: whichever change lands last holds, and a handler left set is called (storing the
// handler and arming the socket are one step). Plain and TLS, in each delivery mode.
TEST_F(SecureSocketTest, HandlerSetAndClearedAtOnceStaysInStep) {
  ASSERT_TRUE(platform::IsMainThread());
  for (bool secure : {true, false}) {
    for (TScEventCallMode mode : {ecDirectly, ecAsynchronous, ecSynchronous}) {
      const std::string name = std::string(secure ? "TLS, " : "plain, ") + ModeName(mode);
      SCOPED_TRACE(name);
      TDeadlockWatchdog watchdog(name);
      std::atomic<bool> closing{false};
      TScriptedPeer peer([&](int fd) {
        TRecord record;
        if (secure) {
          if (!PeerHandshake(fd) || !ReadRecord(fd, record)) return;
        } else {
          char go[2];
          if (!ReadExact(fd, go, 2)) return;
        }
        const std::string piece = secure ? Record(kDataRecord, std::string(100, 'x')) : std::string(100, 'x');
        while (!closing && send(fd, piece.data(), piece.size(), MSG_NOSIGNAL) > 0)
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
      });
      platform::TEvent called(false);  // before the client, whose destruction waits for a running notification
      TScSSLClient client;
      Configure(client, peer.Port());
      client.SetEventsCallMode(mode);
      const TScSSLClient::TNotifyEvent handler = [&](TScSSLClient* sender) {
        uint8_t buffer[4096];
        for (int32_t n; (n = std::min<int32_t>(sender->Socket()->GetAvailable(), sizeof buffer)) > 0;)
          sender->ReadBuffer(buffer, n);
        called.SetEvent();
      };
      client.Connect();
      if (secure) client.SetIsSecure(true);
      client.SetOnAsyncReceive(handler);
      WriteText(client, "go");
      for (int round = 0; round < 40; ++round) {
        std::atomic<int> ready{0};
        auto change = [&](TScSSLClient::TNotifyEvent to) {
          ++ready;
          while (ready < 2) std::this_thread::yield();
          client.SetOnAsyncReceive(std::move(to));
        };
        std::thread setter(change, handler), clearer(change, nullptr);
        setter.join();
        clearer.join();
        called.ResetEvent();
        if (!client.GetOnAsyncReceive()) {
          client.SetOnAsyncReceive(handler);  // the stream goes on for the next round
          continue;
        }
        const bool notified = mode == ecSynchronous ? platform::WaitForEventServingCalls(called, kGuardMs)
                                                    : called.WaitFor(kGuardMs);
        ASSERT_TRUE(notified) << "round " << round;
      }
      closing = true;
      client.SetOnAsyncReceive(nullptr);
      client.Disconnect();
    }
  }
}

// A server that speaks first: its data may come with the handshake's last read, and the
// notification's handler reads it on the notifying thread (the connecting thread itself, the
// receive thread or the event processor's) while the switch to TLS returns. The handler reads it
// decrypted, never the raw records.
TEST_F(SecureSocketTest, ServerThatSpeaksFirstIsReadByTheHandler) {
  const std::string welcome = "welcome";
  for (bool together : {true, false}) {
    TScriptedPeer peer([&](int fd) {
      TRecord hello;
      if (!ReadRecord(fd, hello)) return;
      const std::string handshake = Record(kHandshakeRecord, std::string("\x02\x00\x00\x01x", 5));
      if (together) {
        Send(fd, handshake + Record(kDataRecord, welcome));
      } else {
        Send(fd, handshake);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Send(fd, Record(kDataRecord, welcome));
      }
      while (ReadRecord(fd, hello)) {
      }
    });
    for (TScEventCallMode mode : {ecDirectly, ecAsynchronous}) {
      SCOPED_TRACE(std::string(together ? "with the handshake, " : "after it, ") + "mode " +
                   std::to_string(static_cast<int>(mode)));
      std::mutex lock;
      std::string read;
      platform::TEvent complete(false);
      TScSSLClient client;
      Configure(client, peer.Port());
      client.SetTimeout(2);
      client.SetEventsCallMode(mode);
      client.SetOnAsyncReceive([&](TScSSLClient* sender) {
        uint8_t buffer[64];
        const int32_t n = sender->ReadBuffer(buffer, sizeof buffer);
        std::lock_guard guard(lock);
        if (n > 0) read.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
        if (read.size() >= welcome.size()) complete.SetEvent();
      });
      client.Connect();
      client.SetIsSecure(true);
      ASSERT_TRUE(complete.WaitFor(kGuardMs));
      {
        std::lock_guard guard(lock);
        EXPECT_EQ(read, welcome);
      }
      client.Disconnect();
    }
  }
}

// Whether `part` is where `data` begins, byte for byte (what a reader got of a stream cut short).
::testing::AssertionResult IsPrefixOf(const std::string& part, const std::string& data) {
  if (part.size() <= data.size() && data.compare(0, part.size(), part) == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << part.size() << " bytes that are not the first of the " << data.size()
                                       << " sent";
}

// Waits for the event, serving the main thread's calls meanwhile (synchronous notifications).
bool WaitServing(platform::TEvent& event) { return platform::WaitForEventServingCalls(event, kGuardMs); }

// An OnAsyncReceive that raises (a std::exception, or one of the package's) ends its connection as
// a failed read does, in every mode, plain and TLS, reading in the background or on demand (the
// handler runs inside the owner's read) and for data that came with the handshake (inside
// SetIsSecure): AfterDisconnect, then OnAsyncError with the handler's failure, once, which
// GetLastException keeps; under TLS every byte decrypted before it is still read, then the read
// past them and the next write raise it (plain: the next read raises it, once). The handler is not
// called again. The process goes on.
TEST_F(SecureSocketTest, RaisingReceiveHandlerEndsItsConnection) {
  ASSERT_TRUE(platform::IsMainThread());
  struct Case {
    bool secure;
    TScEventCallMode mode;
    bool async;            // TLS reads in the background
    bool speaksFirst;      // the server's data comes with its handshake record
    bool packageFailure;   // the handler raises the package's Exception, else std::runtime_error
  } cases[] = {{true, ecDirectly, true, false, false},    {true, ecAsynchronous, true, false, true},
               {true, ecSynchronous, true, false, false}, {true, ecDirectly, false, false, true},
               {true, ecDirectly, true, true, false},     {false, ecDirectly, true, false, true},
               {false, ecAsynchronous, true, false, false}, {false, ecSynchronous, true, false, true}};
  const std::string data = StreamText(20);
  std::string records;
  for (size_t at = 0; at < data.size(); at += 1000) records += Record(kDataRecord, data.substr(at, 1000));
  const std::string message = "the handler failed";
  for (const Case& c : cases) {
    const std::string name = std::string(c.secure ? "TLS, " : "plain, ") + ModeName(c.mode) +
                             (c.async ? "" : ", on demand") + (c.speaksFirst ? ", with the handshake" : "");
    SCOPED_TRACE(name);
    TDeadlockWatchdog watchdog(name);
    TScriptedPeer peer([&](int fd) {
      TRecord record;
      if (!c.secure) {
        char go[2];
        if (!ReadExact(fd, go, 2)) return;
        Send(fd, data);
      } else if (c.speaksFirst) {
        if (!ReadRecord(fd, record)) return;
        Send(fd, Record(kHandshakeRecord, std::string("\x02\x00\x00\x01x", 5)) + records);
      } else {
        if (!PeerHandshake(fd) || !ReadRecord(fd, record)) return;  // then the client's "go"
        Send(fd, records);
      }
      while (ReadRecord(fd, record)) {
      }
    });
    // Before the client: its destruction waits for a notification still running.
    std::mutex lock;
    std::string received, error;
    std::atomic<int> calls{0}, closes{0}, errors{0}, closesAtError{-1};
    platform::TEvent failed(false);
    TScSSLClient client;
    Configure(client, peer.Port());
    client.SetEventsCallMode(c.mode);
    client.SetAsyncMode(c.async);
    client.AfterDisconnect = [&](TScSSLClient*) { ++closes; };
    client.OnAsyncError = [&](TScSSLClient*, const Exception& failure) {
      std::lock_guard guard(lock);
      error = failure.what();
      closesAtError = closes.load();
      ++errors;
      failed.SetEvent();
    };
    client.SetOnAsyncReceive([&](TScSSLClient* sender) {
      if (calls++ > 0) return;
      uint8_t buffer[100];
      const int32_t n = sender->ReadBuffer(buffer, sizeof buffer);
      {
        std::lock_guard guard(lock);
        received.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(std::max(n, 0)));
      }
      if (c.packageFailure) throw Exception(message);
      throw std::runtime_error(message);
    });
    client.Connect();
    if (c.secure) {
      EXPECT_EQ(MessageOf([&] { client.SetIsSecure(true); }), "<no exception>");
    }
    // The writers' copy of the failure goes to the first write after it: this one's when the reply
    // to it was processed (on the receive thread) before it returned.
    const std::string goFailure = c.speaksFirst ? "<no exception>" : MessageOf([&] { WriteText(client, "go"); });
    EXPECT_TRUE(goFailure == "<no exception>" || (c.secure && goFailure == message)) << goFailure;
    // Reading on demand the handler runs within the owner's first read below.
    if (c.async) {
      ASSERT_TRUE(WaitServing(failed));
    }
    const std::string failure = MessageOf([&] {
      uint8_t buffer[4096];
      for (int32_t n; (n = client.ReadBuffer(buffer, sizeof buffer)) > 0;) {
        std::lock_guard guard(lock);
        received.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
      }
    });
    EXPECT_EQ(failure, message);
    if (c.secure) {
      // Unless "go" took it, the next write raises it (then writes answer 0).
      EXPECT_EQ(MessageOf([&] { WriteText(client, "more"); }), goFailure == message ? "<no exception>" : message);
    } else {
      // Plain: reported once, by the read.
      EXPECT_EQ(client.WriteBuffer(reinterpret_cast<const uint8_t*>("more"), 4), 0);
    }
    EXPECT_FALSE(client.GetConnected());
    ASSERT_NE(client.GetLastException(), nullptr);
    EXPECT_EQ(MessageOf([&] { std::rethrow_exception(client.GetLastException()); }), message);
    {
      std::lock_guard guard(lock);
      EXPECT_GE(received.size(), 100u);
      EXPECT_TRUE(IsPrefixOf(received, data));
      EXPECT_EQ(error, message);
    }
    EXPECT_EQ(errors.load(), 1);
    EXPECT_EQ(closes.load(), 1);
    EXPECT_EQ(closesAtError.load(), 1);  // AfterDisconnect came first
    client.Disconnect();
    EXPECT_EQ(calls.load(), 1);
  }
}

// A handler set in place of another while decrypted data waits is called for it, whatever the one
// it replaced did: the owner replacing a handler that only noted the data by one that reads, and a
// header reader that, called again for the rest, hands over to the body's reader from within
// itself. Every byte arrives in order, in each mode. (Plain data is notified while it waits
// unread: its row shows the same.)
TEST_F(SecureSocketTest, HandlerReplacedWhileDataWaitsIsCalled) {
  ASSERT_TRUE(platform::IsMainThread());
  struct Case {
    bool secure;
    TScEventCallMode mode;
    bool fromWithin;  // the handler replaces itself, else the owner replaces it
  };
  std::vector<Case> cases;
  for (TScEventCallMode mode : {ecDirectly, ecAsynchronous, ecSynchronous}) {
    cases.push_back({true, mode, false});
    cases.push_back({true, mode, true});
  }
  cases.push_back({false, ecDirectly, true});
  const std::string data = StreamText(10);
  constexpr size_t kHeader = 100;
  std::string records;
  for (size_t at = 0; at < data.size(); at += 1000) records += Record(kDataRecord, data.substr(at, 1000));
  for (const Case& c : cases) {
    const std::string name = std::string(c.secure ? "TLS, " : "plain, ") + ModeName(c.mode) +
                             (c.fromWithin ? ", from within" : ", by the owner");
    SCOPED_TRACE(name);
    TDeadlockWatchdog watchdog(name);
    TScriptedPeer peer([&](int fd) {
      TRecord record;
      if (c.secure) {
        if (!PeerHandshake(fd) || !ReadRecord(fd, record)) return;
        Send(fd, records);  // one write: the client stores it as one batch
      } else {
        char go[2];
        if (!ReadExact(fd, go, 2)) return;
        Send(fd, data);
      }
      while (ReadRecord(fd, record)) {
      }
    });
    std::mutex lock;
    std::string header, body;
    std::atomic<int> noted{0};
    platform::TEvent complete(false), never(false);
    TScSSLClient client;
    Configure(client, peer.Port());
    client.SetEventsCallMode(c.mode);
    // Reads what waits, at most `limit` bytes (nothing when nothing waits: a TLS read would wait for
    // the time-out); answers what it read.
    auto take = [](TScSSLClient* sender, int32_t limit) {
      uint8_t buffer[16384];
      const int32_t count = std::min<int32_t>({sender->Socket()->GetAvailable(), limit, int32_t{sizeof buffer}});
      const int32_t n = count > 0 ? sender->ReadBuffer(buffer, count) : 0;
      return std::string(reinterpret_cast<const char*>(buffer), static_cast<size_t>(std::max(n, 0)));
    };
    const TScSSLClient::TNotifyEvent bodyReader = [&](TScSSLClient* sender) {
      for (std::string got; !(got = take(sender, INT32_MAX)).empty();) {
        std::lock_guard guard(lock);
        body += got;
        if (header.size() + body.size() >= data.size()) complete.SetEvent();
      }
    };
    const TScSSLClient::TNotifyEvent headerReader = [&](TScSSLClient* sender) {
      std::unique_lock guard(lock);
      if (header.size() < kHeader) {
        guard.unlock();
        const std::string got = take(sender, static_cast<int32_t>(kHeader - header.size()));
        guard.lock();
        header += got;
        return;
      }
      guard.unlock();
      sender->SetOnAsyncReceive(bodyReader);  // called again for the rest
    };
    if (c.fromWithin)
      client.SetOnAsyncReceive(headerReader);
    else
      client.SetOnAsyncReceive([&](TScSSLClient*) { ++noted; });
    client.Connect();
    if (c.secure) client.SetIsSecure(true);
    WriteText(client, "go");
    if (!c.fromWithin) {
      // Everything waits and every notification of it has run (the last ones, on their way to the
      // main thread or the event worker, would call the new handler as they are delivered).
      while (client.Socket()->GetAvailable() < static_cast<int32_t>(data.size()) && noted.load() < 1000)
        platform::WaitForEventServingCalls(never, 1);
      ASSERT_EQ(client.Socket()->GetAvailable(), static_cast<int32_t>(data.size()));
      for (int seen = -1; seen != noted.load();) {
        seen = noted.load();
        platform::WaitForEventServingCalls(never, 50);
      }
      ASSERT_GE(noted.load(), 1);
      client.SetOnAsyncReceive(bodyReader);
    }
    EXPECT_TRUE(c.mode == ecSynchronous ? WaitServing(complete) : complete.WaitFor(kGuardMs));
    client.SetOnAsyncReceive(nullptr);
    client.Disconnect();
    std::lock_guard guard(lock);
    EXPECT_EQ(header.size(), c.fromWithin ? kHeader : 0u);
    EXPECT_TRUE(header + body == data) << header.size() << " + " << body.size() << " bytes";
  }
}

// A plain client whose server ends the stream (its close, or a reset) after data: the handler gets
// every byte, is called once more past the end (its read answers 0, or raises the reset, which then
// is the handler's failure), AfterDisconnect follows, then nothing: no call after it (the socket,
// readable for good, notified without end), in every mode. A reset is reported through OnAsyncError
// once, however it reached the client.
TEST_F(SecureSocketTest, PlainClientEndsAtTheServersEnd) {
  ASSERT_TRUE(platform::IsMainThread());
  const std::string data = StreamText(20);
  for (bool reset : {false, true}) {
    for (TScEventCallMode mode : {ecDirectly, ecAsynchronous, ecSynchronous}) {
      const std::string name = std::string(reset ? "reset, " : "close, ") + ModeName(mode);
      SCOPED_TRACE(name);
      TDeadlockWatchdog watchdog(name);
      TScriptedPeer peer([&](int fd) {
        char go[2];
        if (!ReadExact(fd, go, 2)) return;
        Send(fd, data);
        if (reset) {
          linger abrupt{1, 0};
          setsockopt(fd, SOL_SOCKET, SO_LINGER, &abrupt, sizeof abrupt);
          return;
        }
        shutdown(fd, SHUT_WR);
        while (recv(fd, go, sizeof go, 0) > 0) {
        }
      });
      std::mutex lock;
      std::string received;
      std::atomic<int> calls{0}, ends{0}, errors{0}, closes{0}, callsAtClose{-1};
      platform::TEvent closed(false), reported(false), never(false);
      TScSSLClient client;
      Configure(client, peer.Port());
      client.SetEventsCallMode(mode);
      client.AfterDisconnect = [&](TScSSLClient*) {
        callsAtClose = calls.load();
        ++closes;
        closed.SetEvent();
      };
      client.OnAsyncError = [&](TScSSLClient*, const Exception&) {
        ++errors;
        reported.SetEvent();
      };
      client.SetOnAsyncReceive([&](TScSSLClient* sender) {
        ++calls;
        // A worker that lags behind the receive thread: the last call is still queued as the end
        // comes.
        if (mode == ecAsynchronous) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        int32_t waiting = 0;
        try {
          waiting = sender->Socket()->GetAvailable();
        } catch (const Exception&) {
          // Closed already (the end reached this call on its way to the event worker).
        }
        uint8_t buffer[4096];
        const int32_t n = sender->ReadBuffer(buffer, waiting > 0 ? std::min<int32_t>(waiting, sizeof buffer) : 1);
        if (n <= 0) ++ends;
        std::lock_guard guard(lock);
        received.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(std::max(n, 0)));
      });
      client.Connect();
      WriteText(client, "go");
      ASSERT_TRUE(WaitServing(closed));
      if (reset) {
        EXPECT_TRUE(WaitServing(reported));
      }
      // The last call came before AfterDisconnect (delivered asynchronously, the receive thread
      // waited for it); none comes after it.
      platform::WaitForEventServingCalls(never, 300);
      EXPECT_EQ(calls.load(), callsAtClose.load());
      EXPECT_FALSE(client.GetConnected());
      client.Disconnect();
      EXPECT_EQ(closes.load(), 1);
      EXPECT_EQ(errors.load(), reset ? 1 : 0);
      std::lock_guard guard(lock);
      EXPECT_EQ(received.size(), data.size());
      EXPECT_TRUE(received == data);
      if (!reset) {
        EXPECT_GE(ends.load(), 1);
      }
    }
  }
}

// Asynchronous delivery with neither handler set at the connect, in a process whose event worker
// is not running: OnAsyncError set afterwards still hears of the server's reset (the worker starts
// for it).
TEST_F(SecureSocketTest, AsyncErrorSetAfterTheConnectIsDelivered) {
  TScriptedPeer peer([](int fd) {
    TRecord record;
    if (!PeerHandshake(fd) || !ReadRecord(fd, record)) return;  // then the client's "go"
    linger abrupt{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &abrupt, sizeof abrupt);
  });
  StopAsyncEventProcessor();
  std::atomic<int> errors{0};
  platform::TEvent fired(false);
  TScSSLClient client;
  Configure(client, peer.Port());
  client.SetEventsCallMode(ecAsynchronous);
  client.Connect();
  client.SetIsSecure(true);
  ASSERT_EQ(AsyncEventProcessor(), nullptr);
  client.OnAsyncError = [&](TScSSLClient*, const Exception&) {
    ++errors;
    fired.SetEvent();
  };
  try {
    WriteText(client, "go");
  } catch (const SocketException&) {
    // The reset may already have ended the connection when the write looks for a failure.
  }
  EXPECT_TRUE(fired.WaitFor(kGuardMs));
  client.Disconnect();
  EXPECT_EQ(errors.load(), 1);
}

TEST(SecureSocketCancel, CancelledTokenEndsAConnect) {
  // A listener with a full backlog: further connects wait for a SYN answer that never comes.
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 0), 0);
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  std::vector<int> fillers;
  for (int i = 0; i < 8; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    fillers.push_back(fd);
  }
  TScSSLClient client;
  client.SetHostName("127.0.0.1");
  client.SetPort(ntohs(address.sin_port));
  CancellationToken early;  // cancelled before the connect begins
  early.Cancel();
  EXPECT_EQ(MessageOf<OperationCanceledException>([&] { client.Connect(&early); }), "Operation canceled");
  CancellationToken token;
  std::thread canceller([&] {
    // Cancels while the connect is under way (or before: the connect then refuses at once).
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    token.Cancel();
  });
  std::string message = MessageOf<OperationCanceledException>([&] { client.Connect(&token); });
  canceller.join();
  EXPECT_EQ(message, "Operation canceled");
  EXPECT_FALSE(client.GetConnected());
  for (int fd : fillers) close(fd);
  close(listener);
}

// The receive handler (delivered on the event worker) and the owner's thread read one TLS
// connection read in the background at once, each in small reads until the server's close_notify:
// every byte reaches exactly one of them, each read a run of the stream in its order. The receive
// queue has one owner of its read position at a time.
TEST_F(SecureSocketTest, HandlerAndOwnerReadingAtOnceTakeEachByteOnce) {
  const std::string data = testing::ScatteredBytes(40000);
  TScriptedPeer peer([&data](int fd) {
    if (!PeerHandshake(fd)) return;
    TRecord go;
    if (!ReadRecord(fd, go)) return;
    std::string records;
    for (size_t at = 0; at < data.size(); at += 100) records += Record(kDataRecord, data.substr(at, 100));
    Send(fd, records + kCloseNotify);
    char sink[64];
    while (recv(fd, sink, sizeof sink, 0) > 0) {
    }
  });
  TDeadlockWatchdog watchdog("the readers");
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Before the client: its handler uses them until the client goes.
    std::mutex lock;
    std::vector<std::string> handlerRuns, ownerRuns;
    size_t taken = 0;
    platform::TEvent whole(false);
    auto take = [&](std::vector<std::string>& runs, const uint8_t* bytes, int32_t n) {
      std::lock_guard guard(lock);
      runs.emplace_back(reinterpret_cast<const char*>(bytes), static_cast<size_t>(n));
      taken += static_cast<size_t>(n);
      if (taken >= data.size()) whole.SetEvent();
    };
    TScSSLClient client;
    Configure(client, peer.Port());
    client.SetOnAsyncReceive([&](TScSSLClient* sender) {
      uint8_t buffer[37];
      for (int32_t n; sender->WaitForData(0) && (n = sender->ReadBuffer(buffer, sizeof buffer)) > 0;)
        take(handlerRuns, buffer, n);
    });
    client.Connect();
    client.SetIsSecure(true);
    WriteText(client, "go");
    uint8_t buffer[29];
    for (int32_t n; (n = client.ReadBuffer(buffer, sizeof buffer)) > 0;) take(ownerRuns, buffer, n);
    EXPECT_TRUE(whole.WaitFor(kGuardMs));
    client.SetOnAsyncReceive(nullptr);
    client.Disconnect();
    std::lock_guard guard(lock);
    ASSERT_TRUE(testing::RunsShareTheStream(data, handlerRuns, ownerRuns))
        << taken << " bytes taken, " << handlerRuns.size() << " reads by the handler, " << ownerRuns.size()
        << " by the owner";
  }
}

// Connect, handshake and disconnect cycles leave no thread behind (and, under the sanitizers, no
// memory).
TEST_F(SecureSocketTest, CyclesLeaveNoThreads) {
  TScriptedPeer peer(EchoScript);
  const int baseline = testing::ThreadBaseline();
  TScSSLClient client;
  Configure(client, peer.Port());
  for (int i = 0; i < 200; ++i) {
    client.SetAsyncMode(i % 2 == 0);
    client.Connect();
    client.SetIsSecure(true);
    WriteText(client, "x");
    ASSERT_EQ(ReadText(client, 1), "x");
    client.Disconnect();
    ASSERT_FALSE(client.GetConnected());
  }
  // The last socket still exists: its threads must be gone all the same.
  EXPECT_EQ(testing::WaitForThreadCount(baseline), baseline);
}

// TLS through the Python SOCKS5 and HTTP CONNECT proxy (the interop group: it starts a peer process).
class SecureSocketProxy : public SecureSocketTest {};

TEST_F(SecureSocketProxy, SecureThroughSocks5AndConnect) {
  TScriptedPeer peer(EchoScript);
  testing::RecordFile record;
  testing::PeerProcess proxy(testing::PeerArgs("proxy", {"--record", record.Path()}));
  ASSERT_TRUE(proxy.Ready());
  for (TCRSocksVersion version : {svSocks5, svNoSocks}) {
    SCOPED_TRACE(version == svSocks5 ? "SOCKS5" : "CONNECT");
    TScSSLClient client;
    Configure(client, peer.Port());
    client.ProxyOptions().Hostname = "127.0.0.1";
    client.ProxyOptions().Port = proxy.Port();
    client.ProxyOptions().SocksVersion = version;
    client.Connect();
    client.SetIsSecure(true);
    WriteText(client, "through the proxy");
    EXPECT_EQ(ReadText(client, 17), "through the proxy");
    client.Disconnect();
  }
  // Both connections went through the proxy (one recorded line each).
  EXPECT_EQ(record.Lines(2).size(), 2u);
  EXPECT_EQ(peer.Accepted(), 2);
}

// An Abort from another thread while the proxy holds the client's request unanswered ends the
// connect as aborted, through SOCKS4, SOCKS5 and HTTP CONNECT, whether the handshake was reading the
// reply or about to: the proxy closed nothing, the client did.
TEST_F(SecureSocketProxy, AbortDuringTheProxyHandshakeIsNoProxyFailure) {
  platform::TEvent asked(false);
  TScriptedPeer silentProxy([&asked](int fd) {
    char request[512];
    if (recv(fd, request, sizeof request, 0) <= 0) return;
    asked.SetEvent();
    while (recv(fd, request, sizeof request, 0) > 0) {
    }
  });
  for (int round = 0; round < 30; ++round) {
    const TCRSocksVersion version = round % 3 == 0 ? svSocks4 : round % 3 == 1 ? svSocks5 : svNoSocks;
    SCOPED_TRACE(std::string(version == svSocks4 ? "SOCKS4" : version == svSocks5 ? "SOCKS5" : "CONNECT") +
                 ", round " + std::to_string(round));
    asked.ResetEvent();
    TScSSLClient client;
    Configure(client, 443);
    client.ProxyOptions().Hostname = "127.0.0.1";
    client.ProxyOptions().Port = silentProxy.Port();
    client.ProxyOptions().SocksVersion = version;
    std::string message;
    std::thread connecting([&] { message = MessageOf([&] { client.Connect(); }); });
    const bool reached = asked.WaitFor(kGuardMs);
    client.Abort();
    connecting.join();
    ASSERT_TRUE(reached);
    EXPECT_EQ(message, "Socket was aborted");
    EXPECT_FALSE(client.GetConnected());
  }
}

class SecureSocketTunnel : public SecureSocketTest {};

// The tunnel peer (the HTTP peer's script, with an idle limit of 2 s: a keep-alive after 1 s of
// quiet) and its switches.
class TTunnelSite {
public:
  explicit TTunnelSite(std::vector<std::string> more = {}) : web_(Args(std::move(more))) {}
  bool Ready() const { return web_.Ready(); }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(web_.Port()) + path; }
  std::string Get(const std::string& path) const {
    TScHttpWebRequest request(Url(path));
    return request.GetResponse()->ReadAsString();
  }
  void Through(TScSSLClient& client) const {
    client.HttpOptions().Enabled = true;
    client.HttpOptions().Url = Url("/tunnel");
  }
  static int32_t TunnelOf(TScSSLClient& client) {
    return static_cast<TCRVioHttp*>(client.Socket()->Transport())->TunnelPort();
  }

private:
  static std::vector<std::string> Args(std::vector<std::string> more) {
    std::vector<std::string> args = {testing::ReferencePython(), std::string(ZBX_TEST_DIR) + "/peers/http_peer.py",
                                     "--idle-limit", "2"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }

  testing::PeerProcess web_;
};

// The peer behind the tunnel: the handshake (TLS), then after the client's "go" the stream in
// records of 1000 bytes (plain: in one piece); then it reads until the client goes.
TScriptedPeer::Script StreamAfterGo(bool secure, const std::string& data) {
  return [secure, data](int fd) {
    TRecord record;
    if (secure) {
      if (!PeerHandshake(fd) || !ReadRecord(fd, record)) return;
      for (size_t at = 0; at < data.size(); at += 1000) Send(fd, Record(kDataRecord, data.substr(at, 1000)));
    } else {
      char go[2];
      if (!ReadExact(fd, go, 2)) return;
      Send(fd, data);
    }
    char sink[4096];
    while (recv(fd, sink, sizeof sink, 0) > 0) {
    }
  };
}

// The rows of the tunnel tests: plain and TLS (which reads on demand over the tunnel), without a
// receive handler and with one in each mode (whose receive thread, armed for plain data, the close
// stops, and which closes the tunnel at its own end too).
struct TTunnelRow {
  bool secure;
  int mode;  // -1: no handler
  std::string Name() const {
    return std::string(secure ? "TLS" : "plain") + ", " +
           (mode < 0 ? "no handler" : std::string("handler ") + ModeName(static_cast<TScEventCallMode>(mode)));
  }
};

std::vector<TTunnelRow> TunnelRows() {
  std::vector<TTunnelRow> rows;
  for (bool secure : {true, false})
    for (int mode : {-1, static_cast<int>(ecDirectly), static_cast<int>(ecAsynchronous), static_cast<int>(ecSynchronous)})
      rows.push_back({secure, mode});
  return rows;
}

// A keep-alive the tunnel script refuses while the client is idle closes the tunnel on the
// keep-alive thread: the client's next read hands over what was decrypted before and then raises
// the script's text, never a clean end, which GetLastException keeps; under TLS the next write
// raises it too (its own copy). AfterDisconnect runs once; Disconnect and the destruction end.
// Each row of TunnelRows, the clients idle side by side until the script refuses.
TEST_F(SecureSocketTunnel, RefusedKeepAliveIsNoCleanEnd) {
  ASSERT_TRUE(platform::IsMainThread());
  TTunnelSite site;
  ASSERT_TRUE(site.Ready());
  const std::string data = StreamText(40);
  const std::string refused = "keep-alive refused";
  TDeadlockWatchdog watchdog("refused keep-alives");
  struct TClient {
    TTunnelRow row;
    std::unique_ptr<TScriptedPeer> peer;  // before the client: it goes after
    std::unique_ptr<TScSSLClient> client = std::make_unique<TScSSLClient>();
    platform::TEvent closed{false};
    std::atomic<int> closes{0};
    std::string received;
  };
  std::vector<std::unique_ptr<TClient>> clients;
  for (const TTunnelRow& row : TunnelRows()) {
    SCOPED_TRACE(row.Name());
    auto& c = *clients.emplace_back(std::make_unique<TClient>());
    c.row = row;
    c.peer = std::make_unique<TScriptedPeer>(StreamAfterGo(row.secure, data));
    TScSSLClient& client = *c.client;
    Configure(client, c.peer->Port());
    site.Through(client);
    client.AfterDisconnect = [&c](TScSSLClient*) {
      ++c.closes;
      c.closed.SetEvent();
    };
    if (row.mode >= 0) {
      client.SetEventsCallMode(static_cast<TScEventCallMode>(row.mode));
      client.SetOnAsyncReceive([](TScSSLClient*) {});
    }
    client.Connect();
    if (row.secure) client.SetIsSecure(true);
    WriteText(client, "go");
    // A part; plain notifications, which announce the data left, would keep the tunnel busy: all.
    const size_t part = row.secure || row.mode < 0 ? 10000 : data.size();
    c.received = ReadText(client, part);
    ASSERT_GE(c.received.size(), part);
  }
  // From here the script refuses keep-alives: each idle client's next one closes its tunnel.
  site.Get("/refuse-keepalive");
  for (auto& c : clients) {
    SCOPED_TRACE(c->row.Name());
    ASSERT_TRUE(WaitServing(c->closed));
  }
  for (auto& c : clients) {
    SCOPED_TRACE(c->row.Name());
    TScSSLClient& client = *c->client;
    EXPECT_FALSE(client.GetConnected());
    uint8_t buffer[4096];
    EXPECT_EQ(MessageOf([&] {
                for (int32_t n; (n = client.ReadBuffer(buffer, sizeof buffer)) > 0;)
                  c->received.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
              }),
              refused);
    EXPECT_TRUE(IsPrefixOf(c->received, data));
    ASSERT_NE(client.GetLastException(), nullptr);
    EXPECT_EQ(MessageOf([&] { std::rethrow_exception(client.GetLastException()); }), refused);
    if (c->row.secure) {
      EXPECT_EQ(MessageOf([&] { WriteText(client, "more"); }), refused);
    }
    // Reported: from here the client answers as a closed one.
    EXPECT_EQ(client.ReadBuffer(buffer, sizeof buffer), 0);
    client.Disconnect();
    c->client.reset();
    EXPECT_EQ(c->closes.load(), 1);
  }
}

// A read answer that ends before the body it promised (by its length, or its one chunk), cut in
// its flag, just after it, within the data or a byte short of its end: the read that meets the cut
// fails with the cut's error at once, plain or under TLS, with or without a receive handler; what
// was handed over before is a prefix of the stream, and nothing after the gap ever is (the stream
// fails with it, where it went on with the next answer and met a time-out, or under TLS a record
// that did not decrypt).
TEST_F(SecureSocketTunnel, ReadAnswerCutShortFailsTheStream) {
  ASSERT_TRUE(platform::IsMainThread());
  TTunnelSite site;
  ASSERT_TRUE(site.Ready());
  TDeadlockWatchdog watchdog("cut read answers");
  const std::string data = StreamText(40);
  const std::string cutShort = "Protocol error: message length is invalid";
  struct Cut {
    const char* name;
    const char* query;
  };
  const Cut cuts[] = {{"in the flag", "2"},
                      {"after the flag", "3"},
                      {"within the data", "603"},
                      {"a byte short", "-1"},
                      {"within its chunk", "603&chunked"}};
  for (const TTunnelRow& row : {TTunnelRow{true, -1}, TTunnelRow{false, -1},
                                TTunnelRow{true, static_cast<int>(ecAsynchronous)},
                                TTunnelRow{false, static_cast<int>(ecAsynchronous)}}) {
    for (const Cut& cut : cuts) {
      SCOPED_TRACE(row.Name() + ", " + cut.name);
      TScriptedPeer peer(StreamAfterGo(row.secure, data));
      TScSSLClient client;
      Configure(client, peer.Port());
      site.Through(client);
      if (row.mode >= 0) {
        client.SetEventsCallMode(static_cast<TScEventCallMode>(row.mode));
        client.SetOnAsyncReceive([](TScSSLClient*) {});
      }
      client.Connect();
      if (row.secure) client.SetIsSecure(true);
      site.Get(std::string("/cut-read?") + cut.query);
      WriteText(client, "go");
      std::string received;
      uint8_t buffer[4096];
      EXPECT_EQ(MessageOf([&] {
                  for (int32_t n; (n = client.ReadBuffer(buffer, sizeof buffer)) > 0;)
                    received.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
                }),
                cutShort);
      EXPECT_TRUE(IsPrefixOf(received, data));
      EXPECT_LT(received.size(), data.size());
      client.Disconnect();
    }
  }
}

// TLS through a script whose read answers end with their connection and come in two parts, the
// first record, then the rest half a second later: every record is read whole (the answer is kept
// until its body has ended, not let go when the first part was taken).
TEST_F(SecureSocketTunnel, RecordsOfAnAnswerInTwoPartsAreReadWhole) {
  TTunnelSite site({"--split-reads", "1005"});
  ASSERT_TRUE(site.Ready());
  TDeadlockWatchdog watchdog("the reads");
  const std::string data = StreamText(20);
  TScriptedPeer peer(StreamAfterGo(true, data));
  TScSSLClient client;
  Configure(client, peer.Port());
  site.Through(client);
  client.Connect();
  client.SetIsSecure(true);
  WriteText(client, "go");
  std::string received;
  EXPECT_EQ(MessageOf([&] { received = ReadText(client, data.size()); }), "<no exception>");
  EXPECT_TRUE(received == data) << received.size() << " bytes read";
  client.Disconnect();
}

// Closes of a busy tunnel client meet from several threads: a reader and two writers work while
// the script ends the tunnel (all three refused at once: "ER:"), while another thread disconnects
// the socket, or while a refused keep-alive, the tunnel's end and a Disconnect come together (the
// writers and the peer idle, the reader waiting). Whichever comes first closes; the others find it done: no thread joins the
// keep-alive thread twice or waits for one that waits for it, AfterDisconnect runs once, every
// thread returns and the client goes. Each row of TunnelRows, side by side (the handler only notes
// the data: the reader takes it, the one reader a TLS connection reading on demand allows).
TEST_F(SecureSocketTunnel, ClosesOfABusyClientMeetOnce) {
  ASSERT_TRUE(platform::IsMainThread());
  TTunnelSite site;
  ASSERT_TRUE(site.Ready());
  // The peer sends a piece every 20 ms (unless quiet) and reads what comes until the client goes.
  auto script = [](bool secure, bool quiet) {
    return [secure, quiet](int fd) {
      if (secure && !PeerHandshake(fd)) return;
      const std::string piece = secure ? Record(kDataRecord, std::string(300, 'd')) : std::string(300, 'd');
      for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20) > 0) {
          char sink[4096];
          if (recv(fd, sink, sizeof sink, 0) <= 0) return;
        }
        if (!quiet && send(fd, piece.data(), piece.size(), MSG_NOSIGNAL) < 0) return;
      }
    };
  };
  enum class TEnding { FarEndGoes, Disconnect, KeepAliveRefusedWithTheRest };
  for (TEnding ending : {TEnding::FarEndGoes, TEnding::Disconnect, TEnding::KeepAliveRefusedWithTheRest}) {
    const bool idleWriters = ending == TEnding::KeepAliveRefusedWithTheRest;
    const std::string endingName = ending == TEnding::FarEndGoes   ? "the far end goes"
                                   : ending == TEnding::Disconnect ? "a Disconnect"
                                                                   : "a refused keep-alive, the far end and a Disconnect";
    SCOPED_TRACE(endingName);
    TDeadlockWatchdog watchdog(endingName);
    if (idleWriters) {
      site.Get("/hold-keepalives");
      site.Get("/refuse-keepalive");
    }
    struct TClient {
      TTunnelRow row;
      std::unique_ptr<TScriptedPeer> peer;
      std::unique_ptr<TScSSLClient> client = std::make_unique<TScSSLClient>();
      std::atomic<int> closes{0};
      platform::TEvent closed{false};
      std::vector<std::thread> workers;
    };
    std::vector<std::unique_ptr<TClient>> clients;
    for (const TTunnelRow& row : TunnelRows()) {
      SCOPED_TRACE(row.Name());
      auto& c = *clients.emplace_back(std::make_unique<TClient>());
      c.row = row;
      c.peer = std::make_unique<TScriptedPeer>(script(row.secure, idleWriters));
      TScSSLClient& client = *c.client;
      Configure(client, c.peer->Port());
      site.Through(client);
      client.AfterDisconnect = [&c](TScSSLClient*) {
        ++c.closes;
        c.closed.SetEvent();
      };
      if (row.mode >= 0) {
        client.SetEventsCallMode(static_cast<TScEventCallMode>(row.mode));
        client.SetOnAsyncReceive([](TScSSLClient*) {});
      }
      client.Connect();
      if (row.secure) client.SetIsSecure(true);
    }
    for (auto& c : clients) {
      TScSSLClient& client = *c->client;
      c->workers.emplace_back([&client] {
        uint8_t buffer[4096];
        try {
          while (client.ReadBuffer(buffer, sizeof buffer) > 0) {
          }
        } catch (const std::exception&) {
        }
      });
      for (int writer = 0; writer < 2; ++writer)
        c->workers.emplace_back([&client, idleWriters] {
          const std::string text(500, 'w');
          try {
            for (int i = 0; !idleWriters || i < 3; ++i) {
              if (client.WriteBuffer(reinterpret_cast<const uint8_t*>(text.data()), 500) <= 0) break;
              std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
          } catch (const std::exception&) {
          }
        });
    }
    if (idleWriters) {
      // Every client's keep-alive waits for the script's refusal.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (site.Get("/held-keepalives") != std::to_string(clients.size()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ASSERT_EQ(site.Get("/held-keepalives"), std::to_string(clients.size()));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    std::vector<std::thread> enders;
    for (auto& c : clients) {
      TScSSLClient& client = *c->client;
      const int32_t tunnel = TTunnelSite::TunnelOf(client);
      if (ending != TEnding::Disconnect) enders.emplace_back([&site, tunnel] { site.Get("/end-tunnel?" + std::to_string(tunnel)); });
      if (ending != TEnding::FarEndGoes) enders.emplace_back([&client] { client.Socket()->Disconnect(); });
    }
    if (idleWriters) site.Get("/release-keepalives");
    for (std::thread& ender : enders) ender.join();
    // The main thread serves the synchronous handlers while the workers end.
    for (auto& c : clients) {
      for (std::thread& worker : c->workers) {
        platform::TEvent joined(false);
        std::thread joiner([&] {
          worker.join();
          joined.SetEvent();
        });
        EXPECT_TRUE(platform::WaitForEventServingCalls(joined, -1));
        joiner.join();
      }
    }
    for (auto& c : clients) {
      SCOPED_TRACE(c->row.Name());
      // The workers' last reads and writes may come before the close that ends them is done (the
      // receive thread closes once the handler had its last call): the close comes, then the
      // client is no longer connected.
      EXPECT_TRUE(platform::WaitForEventServingCalls(c->closed, 30000));
      EXPECT_FALSE(c->client->GetConnected());
      c->client->Disconnect();
      c->client.reset();
      EXPECT_EQ(c->closes.load(), 1);
    }
  }
}

// Asks the site's counter at `path` until it answers at least `least` (30 s at most).
bool SiteReaches(const TTunnelSite& site, const std::string& path, int least) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::stoi(site.Get(path)) < least) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A connect through the tunnel whose script holds it (its connect and check requests wait for a
// release) ends at once when another thread aborts or disconnects the client or cancels the
// connect's token, as a connect through a proxy does: it raises, the transport is left closed
// (AfterDisconnect once, no write goes out), and the client connects again after a Disconnect or a
// token, while after an Abort every later connect fails at once. The connect's own time-out (a
// minute for each of its three attempts) would hold it for minutes.
TEST_F(SecureSocketTunnel, CloseFromAnotherThreadEndsTheConnect) {
  TTunnelSite site;
  ASSERT_TRUE(site.Ready());
  TScriptedPeer peer(StreamAfterGo(false, "after the connect"));
  enum class TWay { Abort, Disconnect, Token };
  for (TWay way : {TWay::Abort, TWay::Disconnect, TWay::Token}) {
    SCOPED_TRACE(way == TWay::Abort ? "Abort" : way == TWay::Disconnect ? "Disconnect" : "token");
    site.Get("/hold-connects");
    TScSSLClient client;
    Configure(client, peer.Port());
    client.SetTimeout(60);
    site.Through(client);
    std::atomic<int> closes{0};
    client.AfterDisconnect = [&closes](TScSSLClient*) { ++closes; };
    CancellationToken token;
    platform::TEvent ended(false);
    std::string message;
    std::thread connecting([&] {
      message = MessageOf([&] { client.Connect(way == TWay::Token ? &token : nullptr); });
      ended.SetEvent();
    });
    // The script holds the connect request: the connect is under way.
    const bool held = SiteReaches(site, "/held-connects", 1);
    switch (way) {
      case TWay::Abort: client.Abort(); break;
      case TWay::Disconnect: client.Disconnect(); break;
      case TWay::Token: token.Cancel(); break;
    }
    const bool endedEarly = ended.WaitFor(30000);
    site.Get("/release-connects");
    connecting.join();
    ASSERT_TRUE(held);
    EXPECT_TRUE(endedEarly) << "the connect ran on";
    EXPECT_EQ(message, way == TWay::Token ? "Operation canceled" : "Socket was aborted");
    EXPECT_FALSE(client.GetConnected());
    ASSERT_NE(client.Socket(), nullptr);
    EXPECT_TRUE(client.Socket()->Transport()->Closed());
    EXPECT_EQ(client.WriteBuffer(reinterpret_cast<const uint8_t*>("go"), 2), 0);
    EXPECT_LE(closes.load(), 1);
    if (way == TWay::Abort) {
      EXPECT_EQ(MessageOf([&] { client.Connect(); }), "Socket was aborted");
      EXPECT_FALSE(client.GetConnected());
      continue;
    }
    client.Connect();
    WriteText(client, "go");
    EXPECT_EQ(ReadText(client, 17), "after the connect");
    client.Disconnect();
  }
}

// A read whose time-out passes reports it as a time-out, through the tunnel as over TCP ("The
// reading timed out"), plain and TLS (which reads the tunnel on demand): no end of the stream,
// which stays open and readable, and the data sent later is read whole.
TEST_F(SecureSocketTunnel, ReadThatTimesOutLeavesTheStreamReadable) {
  TTunnelSite site({"--read-wait", "0.2"});
  ASSERT_TRUE(site.Ready());
  TDeadlockWatchdog watchdog("the reads");
  const std::string data = StreamText(5);
  for (bool tunnel : {true, false}) {
    for (bool secure : {false, true}) {
      SCOPED_TRACE(std::string(tunnel ? "tunnel" : "TCP") + (secure ? ", TLS" : ", plain"));
      TScriptedPeer peer(StreamAfterGo(secure, data));
      TScSSLClient client;
      Configure(client, peer.Port());
      if (tunnel) site.Through(client);
      client.Connect();
      if (secure) client.SetIsSecure(true);
      client.SetTimeout(1);
      uint8_t buffer[4096];
      EXPECT_EQ(MessageOf([&] { client.ReadBuffer(buffer, sizeof buffer); }),
                "The reading timed out after 1000 milliseconds");
      EXPECT_TRUE(client.GetConnected());
      client.SetTimeout(10);
      WriteText(client, "go");
      EXPECT_EQ(ReadText(client, data.size()), data);
      client.Disconnect();
    }
  }
}

// A write the script refuses (the far end went away) closes the tunnel: the reader that comes
// after reports the script's text once, plain and TLS, never a clean end; then the client
// answers as a closed one.
TEST_F(SecureSocketTunnel, RefusedWriteIsNoCleanEndForTheReader) {
  TTunnelSite site;
  ASSERT_TRUE(site.Ready());
  for (bool secure : {false, true}) {
    SCOPED_TRACE(secure ? "TLS" : "plain");
    TScriptedPeer peer(StreamAfterGo(secure, "never sent"));
    TScSSLClient client;
    Configure(client, peer.Port());
    site.Through(client);
    client.Connect();
    if (secure) client.SetIsSecure(true);
    site.Get("/end-tunnel?" + std::to_string(TTunnelSite::TunnelOf(client)));
    EXPECT_EQ(MessageOf([&] { WriteText(client, "gone"); }), "no such port");
    EXPECT_FALSE(client.GetConnected());
    uint8_t buffer[64];
    EXPECT_EQ(MessageOf([&] { EXPECT_EQ(client.ReadBuffer(buffer, sizeof buffer), 0); }), "no such port");
    EXPECT_EQ(client.ReadBuffer(buffer, sizeof buffer), 0);
    client.Disconnect();
  }
}

// The documented handler loop, WaitForData(0) then a read while it answers true, reads a plain
// stream through the tunnel in each delivery mode: a wait that announced data makes WaitForData(0)
// answer true until a read takes it. Without it the handler never reads and the receive thread
// calls it again and again, each call after a new request to the script.
TEST_F(SecureSocketTunnel, HandlerLoopOfWaitAndReadTakesThePlainStream) {
  ASSERT_TRUE(platform::IsMainThread());
  TTunnelSite site;
  ASSERT_TRUE(site.Ready());
  const std::string data = StreamText(20);
  for (TScEventCallMode mode : {ecDirectly, ecAsynchronous, ecSynchronous}) {
    SCOPED_TRACE(ModeName(mode));
    TScriptedPeer peer(StreamAfterGo(false, data));
    // Before the client: its handler uses them until the client goes.
    std::mutex lock;
    std::string received;
    std::atomic<int> calls{0};
    platform::TEvent whole(false);
    TScSSLClient client;
    Configure(client, peer.Port());
    site.Through(client);
    client.SetEventsCallMode(mode);
    client.SetOnAsyncReceive([&](TScSSLClient* sender) {
      ++calls;
      uint8_t buffer[4096];
      while (sender->WaitForData(0)) {
        const int32_t n = sender->ReadBuffer(buffer, sizeof buffer);
        if (n <= 0) break;
        std::lock_guard guard(lock);
        received.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
        if (received.size() >= data.size()) whole.SetEvent();
      }
    });
    client.Connect();
    WriteText(client, "go");
    EXPECT_TRUE(platform::WaitForEventServingCalls(whole, 20000));
    client.SetOnAsyncReceive(nullptr);
    client.Disconnect();
    std::lock_guard guard(lock);
    EXPECT_TRUE(received == data) << received.size() << " bytes read";
    // A call for each piece the script announced, not a stream of calls that read nothing.
    EXPECT_LT(calls.load(), 100);
  }
}

// The far end going through the tunnel (from then on the script refuses the tunnel's requests; here
// the keep-alive of the idle client meets it first) ends a plain stream that a receive handler
// reads as a socket's end does, in each delivery mode: the handler is called once more, its read
// raising the script's text, then the client closes (AfterDisconnect, once) and no call follows.
TEST_F(SecureSocketTunnel, FarEndGoingCallsTheHandlerBeforeAfterDisconnect) {
  ASSERT_TRUE(platform::IsMainThread());
  TTunnelSite site;
  ASSERT_TRUE(site.Ready());
  for (TScEventCallMode mode : {ecDirectly, ecAsynchronous, ecSynchronous}) {
    SCOPED_TRACE(ModeName(mode));
    TScriptedPeer peer(StreamAfterGo(false, "hello"));
    // Before the client: its handlers use them until the client goes.
    std::mutex lock;
    std::vector<std::string> events;
    platform::TEvent greeted(false), closed(false);
    auto note = [&](std::string event) {
      std::lock_guard guard(lock);
      events.push_back(std::move(event));
    };
    TScSSLClient client;
    Configure(client, peer.Port());
    site.Through(client);
    client.SetEventsCallMode(mode);
    client.AfterDisconnect = [&](TScSSLClient*) {
      note("AfterDisconnect");
      closed.SetEvent();
    };
    client.SetOnAsyncReceive([&](TScSSLClient* sender) {
      std::string call = "call:";
      uint8_t buffer[64];
      const std::string failure = MessageOf([&] {
        do {
          const int32_t n = sender->ReadBuffer(buffer, sizeof buffer);
          call += " " + std::to_string(n);
          if (n <= 0) break;
          if (std::string(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n)) == "hello") greeted.SetEvent();
        } while (sender->WaitForData(0));
      });
      note(call + " (" + failure + ")");
    });
    client.Connect();
    WriteText(client, "go");
    ASSERT_TRUE(WaitServing(greeted));
    site.Get("/end-tunnel?" + std::to_string(TTunnelSite::TunnelOf(client)));
    ASSERT_TRUE(platform::WaitForEventServingCalls(closed, 30000));
    // What the event worker had queued before has run.
    platform::TEvent drained(false);
    StartAsyncEventProcessor();
    PostAsyncMethod(TMethod{&SetEventOnWorker, &drained});
    ASSERT_TRUE(WaitServing(drained));
    client.SetOnAsyncReceive(nullptr);
    client.Disconnect();
    std::lock_guard guard(lock);
    std::string all;
    for (const std::string& event : events) all += event + "; ";
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "AfterDisconnect") << all;
    EXPECT_EQ(std::count(events.begin(), events.end(), "AfterDisconnect"), 1) << all;
    EXPECT_TRUE(std::any_of(events.begin(), events.end(),
                            [](const std::string& event) { return event.ends_with("(no such port)"); }))
        << all;
  }
}

// https through the request: the scripted side plays the TLS part, the peer answers HTTP inside
// the records. Each answer names the connection and the request's place on it.
void HttpsScript(int fd, std::atomic<int>& connections, std::atomic<int>& handshakes) {
  const int connection = ++connections;
  if (!PeerHandshake(fd)) return;
  ++handshakes;
  std::string pending;
  TRecord record;
  int served = 0;
  while (ReadRecord(fd, record)) {
    if (record.type != kDataRecord) continue;
    pending += record.body;
    size_t end;
    while ((end = pending.find("\r\n\r\n")) != std::string::npos) {
      std::string head = pending.substr(0, end);
      pending.erase(0, end + 4);
      std::string target = head.substr(head.find(' ') + 1);
      target = target.substr(0, target.find(' '));
      std::string body = target + " c" + std::to_string(connection) + " r" + std::to_string(++served);
      Send(fd, Record(kDataRecord, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                                       "\r\n\r\n" + body));
    }
  }
}

// Handshake, then every data record echoed, the socket's buffers 64 KiB each way: a write of a few
// hundred KiB is sent only while its writer's side reads the echo.
void SmallBufferEchoScript(int fd) {
  for (int option : {SO_SNDBUF, SO_RCVBUF}) {
    const int size = 65536;
    setsockopt(fd, SOL_SOCKET, option, &size, sizeof size);
  }
  EchoScript(fd);
}

// Through the tunnel as over TCP: one thread writes 4 MiB in one call, twice, while another thread
// reads the echo (TLS reads the tunnel on demand, its only reading mode there); a third thread
// disconnects during the second write and every call ends.
TEST_F(SecureSocketTunnel, WriterAndReaderAtOnce) {
  TTunnelSite site;
  ASSERT_TRUE(site.Ready());
  TScriptedPeer peer(SmallBufferEchoScript);
  testing::TFullDuplex exchange(testing::ScatteredBytes(4 << 20));
  TScSSLClient client;
  Configure(client, peer.Port());
  site.Through(client);
  client.Connect();
  client.SetIsSecure(true);
  testing::TFullDuplex::TEnds ends;
  ends.write = [&client](const std::string& data) { WriteText(client, data); };
  ends.read = [&client](uint8_t* buffer, int32_t count) { return client.ReadBuffer(buffer, count); };
  ends.disconnect = [&client] { client.Disconnect(); };
  exchange.Run(ends);
  EXPECT_FALSE(client.GetConnected());
}

class SecureHttpRequest : public SecureSocketTest {
protected:
  std::atomic<int> connections_{0};
  std::atomic<int> handshakes_{0};
  TScriptedPeer peer_{[this](int fd) { HttpsScript(fd, connections_, handshakes_); }};
  std::string Url(const std::string& path) { return "https://127.0.0.1:" + std::to_string(peer_.Port()) + path; }
};

TEST_F(SecureHttpRequest, PooledRequestsShareOneTlsConnection) {
  auto get = [&](const std::string& path, bool trust) {
    TScHttpWebRequest request(Url(path));
    request.ConnectionGroupName = "tls-pool";
    request.MaximumAutomaticReconnections = 0;
    request.SSLOptions.TrustServerCertificate = trust;
    request.ReadWriteTimeout = 10;
    return request.GetResponse()->ReadAsString();
  };
  EXPECT_EQ(get("/a", false), "/a c1 r1");
  EXPECT_EQ(get("/b", false), "/b c1 r2");
  // Other TLS settings: another pool, another connection.
  EXPECT_EQ(get("/c", true), "/c c2 r1");
  EXPECT_EQ(handshakes_.load(), 2);
  // Without a group each request has a connection of its own.
  TScHttpWebRequest single(Url("/d"));
  single.ReadWriteTimeout = 10;
  EXPECT_EQ(single.GetResponse()->ReadAsString(), "/d c3 r1");
}

class SecureHttpProxy : public SecureHttpRequest {};

TEST_F(SecureHttpProxy, HttpsThroughConnectAndSocks5) {
  testing::RecordFile record;
  testing::PeerProcess proxy(testing::PeerArgs("proxy", {"--record", record.Path()}));
  ASSERT_TRUE(proxy.Ready());
  int index = 0;
  for (TCRSocksVersion version : {svNoSocks, svSocks5}) {
    SCOPED_TRACE(version == svSocks5 ? "SOCKS5" : "CONNECT");
    TScHttpWebRequest request(Url("/p"));
    request.ReadWriteTimeout = 10;
    request.Proxy.Address = "127.0.0.1";
    request.Proxy.Port = proxy.Port();
    request.Proxy.SocksVersion = version;
    EXPECT_EQ(request.GetResponse()->ReadAsString(), "/p c" + std::to_string(++index) + " r1");
  }
  const auto lines = record.Lines(2);
  ASSERT_EQ(lines.size(), 2u);
  const std::string connect(lines[0].begin(), lines[0].end());
  EXPECT_EQ(connect.rfind("CONNECT 127.0.0.1:" + std::to_string(peer_.Port()) + " HTTP/1.1\r\n", 0), 0u) << connect;
}

// A transport over one end of a socket pair (the server side has no accepting transport of its
// own here); an interrupt ends its wait for data, as a TCP transport's does.
class TPairVio : public TCRVio {
public:
  explicit TPairVio(int fd) : fd_(fd) { (void)pipe2(wake_, O_CLOEXEC | O_NONBLOCK); }
  ~TPairVio() override {
    Close();
    close(fd_);
    close(wake_[0]);
    close(wake_[1]);
  }
  void Connect() override {}
  void CloseConnection() override { shutdown(fd_, SHUT_RDWR); }
  int32_t ReadNoWait(uint8_t* buffer, int32_t offset, int32_t count) override {
    ssize_t n = recv(fd_, buffer + offset, static_cast<size_t>(count), 0);
    return n > 0 ? static_cast<int32_t>(n) : 0;
  }
  int32_t WriteNoWait(const uint8_t* buffer, int32_t offset, int32_t count) override {
    ssize_t n = send(fd_, buffer + offset, static_cast<size_t>(count), MSG_NOSIGNAL);
    return n > 0 ? static_cast<int32_t>(n) : 0;
  }
  bool WaitForData(int32_t timeoutMs) override {
    pollfd p[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(p, 2, timeoutMs) <= 0) return false;
    char drained[16];
    while (read(wake_[0], drained, sizeof drained) > 0) {
    }
    return (p[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  }

protected:
  void InterruptWait() override { (void)write(wake_[1], "i", 1); }

private:
  int fd_;
  int wake_[2] = {-1, -1};
};

// The scripted side, answering the client's handshake record when it plays the server.
std::unique_ptr<THandshakeLayer> ScriptedSides(TRecordLayer* records, TScSecurityOptions* options) {
  auto layer = std::make_unique<TTestHandshakeLayer>(records, options);
  layer->ReplyToHandshake = options->Entity == ceServer;
  return layer;
}

// A connected pair of local sockets whose reads give up after kGuardMs: no read waits for ever,
// whatever breaks.
void OpenGuardedPair(int pair[2]) {
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  for (int i = 0; i < 2; ++i) {
    timeval tv{kGuardMs / 1000, 0};
    setsockopt(pair[i], SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
}

// A server and a client socket of the scripted sides, made secure (the server's handshake waits for
// the client on its receive thread); either side alone, for a server that reads on demand, whose
// handshake runs in its SetIsSecure.
void StartScriptedSides(TSecureSocket& server, TSecureSocket& client, bool serverSide = true, bool clientSide = true) {
  for (TSecureSocket* socket : {&server, &client}) {
    if (socket == &server ? !serverSide : !clientSide) continue;
    socket->SetTimeout(10);
    socket->Options().Protocols = kDefaultClientProtocols;
    socket->Options().SetCipherSuites(DefaultClientCipherSuites());
  }
  if (serverSide) {
    server.Options().Entity = ceServer;
    server.Options().OnSelectCertificates = [](const TScDistinguishedNameList*, TScCertificateList*) {};
    server.SetIsSecure(true);
  }
  if (clientSide) client.SetIsSecure(true);
}

// The server entity: its socket waits for the client's handshake on the receive thread, then both
// sides exchange data.
TEST(SecureSocketServer, ServerEntityAnswersAClient) {
  THandshakeLayerClass previous = SetHandshakeLayerClassOverride(&ScriptedSides);
  int pair[2];
  ASSERT_NO_FATAL_FAILURE(OpenGuardedPair(pair));
  {
    TPairVio serverEnd(pair[0]), clientEnd(pair[1]);
    TSecureSocket server(&serverEnd, true);
    TSecureSocket client(&clientEnd, false);
    StartScriptedSides(server, client);
    ASSERT_NE(server.Controller(), nullptr);
    const std::string ping = "ping", pong = "pong";
    client.Write(reinterpret_cast<const uint8_t*>(ping.data()), 0, 4);
    uint8_t buffer[16];
    int32_t n = server.Read(buffer, 0, sizeof buffer);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), static_cast<size_t>(std::max(n, 0))), ping);
    server.Write(reinterpret_cast<const uint8_t*>(pong.data()), 0, 4);
    n = client.Read(buffer, 0, sizeof buffer);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), static_cast<size_t>(std::max(n, 0))), pong);
    client.Disconnect();
    server.Disconnect();
  }
  SetHandshakeLayerClassOverride(previous);
}

// A background-reading server socket whose receive handler raises, of any kind, wherever the call
// comes from (the record processing, or a notification of data a call left unread): the connection
// ends with the handler's failure, never as a clean end. The owner reads the bytes left, then the
// read past them raises the failure, as does the next write; GetLastError keeps it, and the handler
// is not called again. One record of 1000 bytes, read 100 bytes a call.
TEST(SecureSocketServer, RaisingReceiveHandlerEndsItsConnection) {
  THandshakeLayerClass previous = SetHandshakeLayerClassOverride(&ScriptedSides);
  struct Case {
    int raiseAt;        // the call that raises: 1 from the records' processing, 2 a notification
    bool stdException;  // else an int
  } cases[] = {{1, true}, {1, false}, {2, true}, {2, false}};
  const std::string data = StreamText(1);
  for (const Case& c : cases) {
    const std::string message = c.stdException ? "the handler failed"
                                               : "The handler raised an exception that is not a std::exception";
    SCOPED_TRACE(std::to_string(c.raiseAt) + (c.stdException ? ", std::exception" : ", int"));
    TDeadlockWatchdog watchdog("raising server handler");
    int pair[2];
    ASSERT_NO_FATAL_FAILURE(OpenGuardedPair(pair));
    std::mutex lock;
    std::string received;
    std::atomic<int> calls{0};
    platform::TEvent raised(false);
    {
      TPairVio serverEnd(pair[0]), clientEnd(pair[1]);
      TSecureSocket server(&serverEnd, true);
      TSecureSocket client(&clientEnd, false);
      StartScriptedSides(server, client);
      server.SetOnAsyncReceive([&] {
        uint8_t buffer[100];
        const int32_t n = server.Read(buffer, 0, sizeof buffer);
        {
          std::lock_guard guard(lock);
          received.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(std::max(n, 0)));
        }
        if (++calls != c.raiseAt) return;
        raised.SetEvent();
        if (c.stdException) throw std::runtime_error(message);
        throw 42;
      });
      client.Write(reinterpret_cast<const uint8_t*>(data.data()), 0, static_cast<int32_t>(data.size()));
      ASSERT_TRUE(raised.WaitFor(kGuardMs));
      const std::string failure = MessageOf([&] {
        uint8_t buffer[4096];
        for (int32_t n; (n = server.Read(buffer, 0, sizeof buffer)) > 0;) {
          std::lock_guard guard(lock);
          received.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
        }
      });
      EXPECT_EQ(failure, message);
      EXPECT_EQ(MessageOf([&] { server.Write(reinterpret_cast<const uint8_t*>("x"), 0, 1); }), message);
      ASSERT_NE(server.GetLastError(), nullptr);
      EXPECT_EQ(MessageOf([&] { std::rethrow_exception(server.GetLastError()); }), message);
      EXPECT_FALSE(server.GetConnected());
      server.Disconnect();
      client.Disconnect();
    }
    EXPECT_EQ(calls.load(), c.raiseAt);
    EXPECT_EQ(received, data);
  }
  SetHandshakeLayerClassOverride(previous);
}

// A blocking (and an asynchronous) server's way of stopping a connection: the connection's own
// thread runs the real handshake (SetIsSecure) and then reads, while the main thread calls
// Disconnect at any moment: before the handshake, while it runs (its failure frees the controller),
// or once data flows. The close takes the controller under the socket's lock and keeps it from
// being freed until it returns (the ThreadSanitizer stage watches the rest).
TEST(SecureSocketServer, DisconnectFromAnotherThreadMeetsTheHandshake) {
  THandshakeLayerClass previous = SetHandshakeLayerClassOverride(nullptr);
  testing::TClientSetup clientSetup(ProtocolBit(spTls12) | ProtocolBit(spTls13), DefaultClientCipherSuites());
  int unexpected = 0, readPing = 0;
  for (int round = 0; round < 24; ++round) {
    SCOPED_TRACE(round);
    int pair[2];
    ASSERT_NO_FATAL_FAILURE(OpenGuardedPair(pair));
    TPairVio serverEnd(pair[0]), clientEnd(pair[1]);
    TSecureSocket server(&serverEnd, round % 2 == 1);
    TSecureSocket client(&clientEnd, false);
    TTLSHelloExtensions clientList, serverList;
    TScSecurityOptions& options = server.Options();
    options.Entity = ceServer;
    options.Protocols = ProtocolBit(spTls12) | ProtocolBit(spTls13);
    options.SetCipherSuites(DefaultClientCipherSuites());
    options.ClientHelloExtensions = &clientList;
    options.ServerHelloExtensions = &serverList;
    options.OnSelectCertificates = [&](const TScDistinguishedNameList*, TScCertificateList* list) {
      int index = 0;
      for (auto [name, withKey] : {std::pair{"localhost_p256", true}, std::pair{"intermediate", false}}) {
        std::unique_ptr<TScCertificate> certificate = testing::LoadTlsCertificate(name, withKey);
        certificate->SetItemName(std::to_string(index++));
        list->Add(certificate.release());
      }
    };
    client.AssignOptions(clientSetup.options);
    for (TSecureSocket* socket : {&server, &client}) socket->SetTimeout(10);

    std::atomic<bool> pinged{false}, ended{false};
    std::thread owner([&] {
      try {
        server.SetIsSecure(true);
        uint8_t buffer[16];
        for (int32_t n; (n = server.Read(buffer, 0, sizeof buffer)) > 0;) pinged = true;
      } catch (const Exception&) {
      } catch (...) {
        ++unexpected;
      }
      ended = true;
    });
    std::thread peer([&] {
      try {
        client.SetIsSecure(true);
        client.Write(reinterpret_cast<const uint8_t*>("ping"), 0, 4);
      } catch (const Exception&) {
      }
    });
    // Every third round once the data came; the others after a few yields more each round.
    if (round % 3 == 2) {
      while (!pinged && !ended) std::this_thread::yield();
      readPing += pinged;
    } else {
      for (int i = 0; i < round * round * 20; ++i) std::this_thread::yield();
    }
    server.Disconnect();
    owner.join();
    EXPECT_FALSE(server.GetConnected());
    client.Disconnect();
    peer.join();
  }
  EXPECT_EQ(unexpected, 0);
  EXPECT_GT(readPing, 0);
  SetHandshakeLayerClassOverride(previous);
}

// Our server side, read on demand, in the background and by a receive handler: one thread writes
// 1 MiB in one call, twice, while another reads (or the handler reads) the echo of a client that
// writes back each read on one thread, the socket pair's buffers 64 KiB each way; a third thread
// disconnects the server during its second write and every call ends.
TEST(SecureSocketServer, WriterAndReaderAtOnce) {
  THandshakeLayerClass previous = SetHandshakeLayerClassOverride(&ScriptedSides);
  const std::string block = testing::ScatteredBytes(1 << 20);
  enum TMode { OnDemand, Background, Handler };
  for (TMode mode : {OnDemand, Background, Handler}) {
    SCOPED_TRACE(mode == OnDemand ? "on demand" : mode == Background ? "in the background" : "a handler");
    testing::TFullDuplex exchange(block);
    int pair[2];
    ASSERT_NO_FATAL_FAILURE(OpenGuardedPair(pair));
    for (int fd : pair)
      for (int option : {SO_SNDBUF, SO_RCVBUF}) {
        const int size = 65536;
        setsockopt(fd, SOL_SOCKET, option, &size, sizeof size);
      }
    TPairVio serverEnd(pair[0]), clientEnd(pair[1]);
    TSecureSocket server(&serverEnd, mode != OnDemand);
    TSecureSocket client(&clientEnd, false);
    // Read on demand the server's handshake runs in its SetIsSecure, here on a thread of its own.
    std::thread serverStart([&] { StartScriptedSides(server, client, true, false); });
    StartScriptedSides(server, client, false, true);
    serverStart.join();
    if (mode == Handler)
      server.SetOnAsyncReceive([&] {
        uint8_t buffer[16384];
        exchange.Take(buffer, server.Read(buffer, 0, sizeof buffer));
      });
    std::thread echo([&client] {
      try {
        uint8_t buffer[16384];
        for (int32_t n; (n = client.Read(buffer, 0, sizeof buffer)) > 0;) client.Write(buffer, 0, n);
      } catch (const Exception&) {
        // The server's disconnect ends the echo.
      }
    });
    testing::TFullDuplex::TEnds ends;
    ends.write = [&server](const std::string& data) {
      server.Write(reinterpret_cast<const uint8_t*>(data.data()), 0, static_cast<int32_t>(data.size()));
    };
    if (mode != Handler)
      ends.read = [&server](uint8_t* buffer, int32_t count) { return server.Read(buffer, 0, count); };
    ends.disconnect = [&server] { server.Disconnect(); };
    exchange.Run(ends);
    EXPECT_FALSE(server.GetConnected());
    client.Disconnect();
    echo.join();
    server.SetOnAsyncReceive(nullptr);
  }
  SetHandshakeLayerClassOverride(previous);
}

TEST(SecureSocketStorage, FreedStorageIsForgotten) {
  TScSSLClient client;
  TScSSLClientOptions options;
  {
    TScMemoryStorage storage;
    client.SetStorage(&storage);
    options.SetStorage(&storage);
    EXPECT_EQ(client.GetStorage(), &storage);
  }
  EXPECT_EQ(client.GetStorage(), nullptr);
  EXPECT_EQ(options.GetStorage(), nullptr);
  EXPECT_EQ(MessageOf<EScError>([&] {
              client.SetHostName("localhost");
              client.SetPort(1);
              client.SetCertName("mine");
              client.Connect();
            }),
            "Storage is no set");
}


// A storage and the options that hold it freed at once on two threads, both from the first holder
// on: a holder's destructor that meets the storage's destructor waits for the holder's handler
// (which was called after the holder had gone), and one that reads the storage before its
// destructor ends leaves it before it is freed (which was reached after it was freed). A handler
// runs only for a holder that was not yet withdrawn.
TEST(SecureSocketStorage, StorageAndHoldersFreedOnTwoThreads) {
  constexpr int kRounds = 100;
  constexpr int kHolders = 300;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    auto storage = std::make_unique<TScMemoryStorage>();
    std::vector<std::unique_ptr<TScSSLClientOptions>> holders;
    std::vector<std::atomic<bool>> withdrawn(kHolders);
    std::atomic<int> toldLate{0};
    for (int i = 0; i < kHolders; ++i) {
      holders.push_back(std::make_unique<TScSSLClientOptions>());
      holders.back()->SetStorage(storage.get());
      holders.back()->SetOnStorageFreed([&, i] {
        if (withdrawn[i].load()) ++toldLate;
      });
    }
    std::latch start(2);
    std::thread freeing([&] {
      start.arrive_and_wait();
      storage.reset();
    });
    start.arrive_and_wait();
    for (int i = 0; i < kHolders; ++i) {
      holders[i].reset();
      withdrawn[i].store(true);
    }
    freeing.join();
    EXPECT_EQ(toldLate.load(), 0);
  }
}

}  // namespace
}  // namespace zbx::secure
