// The socket transport and the TCP client against loopback peers: options on the socket, waits,
// closing from another thread, round trips over IPv4 and IPv6, binding, refused and unknown
// hosts, the connection time-out against a listener whose queue is full.
#include "secure/transport/vio_tcp.h"

#include <netinet/tcp.h>

#include <atomic>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "error_message.h"
#include "platform/event.h"
#include "secure/base/cancellation_token.h"
#include "secure/transport/host_resolver.h"
#include "secure/transport/http_request.h"
#include "secure/transport/secure_socket.h"
#include "secure/transport/socket_exception.h"
#include "transport_test_support.h"

namespace zbx::secure {
namespace {

using namespace testing;

// A loopback listener owned by the test (accepting is up to the test).
class Listener {
public:
  explicit Listener(int family = AF_INET, int backlog = 16) {
    fd_ = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage address{};
    socklen_t length;
    if (family == AF_INET6) {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
      in6->sin6_family = AF_INET6;
      in6->sin6_addr = in6addr_loopback;
      length = sizeof *in6;
    } else {
      auto* in = reinterpret_cast<sockaddr_in*>(&address);
      in->sin_family = AF_INET;
      in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof *in;
    }
    ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 && listen(fd_, backlog) == 0 &&
          getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    port_ = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                     : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
  }
  ~Listener() {
    for (int fd : accepted_) close(fd);
    close(fd_);
  }
  // Resets an accepted connection (RST) and forgets it.
  void Reset(int fd) {
    linger hard{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    close(fd);
    std::erase(accepted_, fd);
  }
  bool Ok() const { return ok_; }
  int Port() const { return port_; }
  int Fd() const { return fd_; }
  // Accepts one connection (waiting up to 5 s); -1 when none came.
  int Accept(sockaddr_storage* peer = nullptr) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) return -1;
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    int fd = accept4(fd_, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
    if (fd >= 0) accepted_.push_back(fd);
    if (peer) *peer = address;
    return fd;
  }

private:
  int fd_ = -1;
  int port_ = 0;
  bool ok_ = false;
  std::vector<int> accepted_;
};

bool CanBindIPv6Loopback() {
  Listener probe(AF_INET6);
  return probe.Ok();
}

TEST(VioSocket, Defaults) {
  TCRVioTcp vio;
  EXPECT_FALSE(vio.GetConnected());
  EXPECT_EQ(vio.GetReceiveTimeout(), 30);
  EXPECT_EQ(vio.GetSendTimeout(), 0);
  EXPECT_EQ(vio.GetConnectionTimeout(), 0);
  EXPECT_EQ(vio.GetSendBufferSize(), 8192);
  EXPECT_EQ(vio.GetTimeout(), 30);
}

TEST(VioSocket, TimeoutsReachTheSocket) {
  Listener listener;
  ASSERT_TRUE(listener.Ok());
  TCRVioTcp vio(nullptr, "", "127.0.0.1", listener.Port(), ivIPv4);
  vio.Connect();
  auto socket = vio.GetSocket();
  ASSERT_TRUE(socket);
  int64_t ms = -1;
  ASSERT_EQ(socket->GetTimeoutMs(SO_RCVTIMEO, ms), 0);
  EXPECT_EQ(ms, 30000);  // applied at connect
  int noDelay = 0;
  ASSERT_EQ(socket->GetInt(IPPROTO_TCP, TCP_NODELAY, noDelay), 0);
  EXPECT_EQ(noDelay, 1);
  int keepAlive = 0;
  ASSERT_EQ(socket->GetInt(SOL_SOCKET, SO_KEEPALIVE, keepAlive), 0);
  EXPECT_EQ(keepAlive, 1);

  vio.SetSendTimeout(5);
  ASSERT_EQ(socket->GetTimeoutMs(SO_SNDTIMEO, ms), 0);
  EXPECT_EQ(ms, 5000);
  vio.SetSendTimeout(0);  // stored, nothing applied
  EXPECT_EQ(vio.GetSendTimeout(), 0);
  ASSERT_EQ(socket->GetTimeoutMs(SO_SNDTIMEO, ms), 0);
  EXPECT_EQ(ms, 5000);
  vio.SetReceiveTimeout(0);  // no limit
  ASSERT_EQ(socket->GetTimeoutMs(SO_RCVTIMEO, ms), 0);
  EXPECT_EQ(ms, 0);
  // The stored value again: the socket is not touched.
  ASSERT_EQ(socket->SetTimeoutMs(SO_RCVTIMEO, 7000), 0);
  vio.SetReceiveTimeout(0);
  ASSERT_EQ(socket->GetTimeoutMs(SO_RCVTIMEO, ms), 0);
  EXPECT_EQ(ms, 7000);
}

TEST(VioSocket, AReadRunningIntoTheReceiveTimeoutIsARecordedReadError) {
  Listener listener;
  ASSERT_TRUE(listener.Ok());
  TCRVioTcp vio(nullptr, "", "127.0.0.1", listener.Port(), ivIPv4);
  vio.SetReceiveTimeout(1);
  vio.Connect();
  uint8_t buffer[4];
  EXPECT_EQ(vio.Read(buffer, 0, 4), 0);
  EXPECT_EQ(vio.LastErrorCode(), EAGAIN);
  EXPECT_EQ(vio.LastErrorMessage(), "The reading timed out after 1000 milliseconds");
}

TEST(VioSocket, CloseEndsTheReceiveThreadsWaitOnASocket) {
  Listener listener;
  ASSERT_TRUE(listener.Ok());
  int before = ThreadBaseline();
  {
    TCRVioTcp vio(nullptr, "", "127.0.0.1", listener.Port(), ivIPv4);
    vio.Connect();
    int peer = listener.Accept();
    ASSERT_GE(peer, 0);
    std::atomic<int> notified{0};
    vio.OnDataAvailable = [&](TCRVio* sender) {
      uint8_t byte;
      if (sender->ReadNoWait(&byte, 0, 1) == 1) ++notified;
    };
    vio.SetNotifyOnData(true);
    ASSERT_EQ(send(peer, "ab", 2, 0), 2);
    for (int i = 0; i < 500 && notified < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(notified.load(), 2);
    std::thread closer([&] { vio.Close(); });  // the thread now waits without limit
    closer.join();
    // Joined threads may stay listed a moment after their join.
    EXPECT_LE(WaitForThreadCount(before), before);
  }
}

TEST(VioSocket, WaitForData) {
  Listener listener;
  ASSERT_TRUE(listener.Ok());
  TCRVioTcp vio(nullptr, "", "127.0.0.1", listener.Port(), ivIPv4);
  vio.Connect();
  int peer = listener.Accept();
  ASSERT_GE(peer, 0);
  EXPECT_FALSE(vio.WaitForData(0));  // polls
  EXPECT_EQ(vio.GetAvailable(), 0);
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(send(peer, "xyz", 3, 0), 3);
  });
  EXPECT_TRUE(vio.WaitForData(-1));  // returns at data
  writer.join();
  for (int i = 0; i < 100 && vio.GetAvailable() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(vio.GetAvailable(), 3);
  uint8_t buffer[3];
  EXPECT_EQ(vio.Read(buffer, 0, 3), 3);
  shutdown(peer, SHUT_WR);
  EXPECT_TRUE(vio.WaitForData(-1));  // and at the peer's close
  EXPECT_EQ(vio.ReadNoWait(buffer, 0, 3), 0);
  EXPECT_EQ(vio.LastErrorMessage(), "");

  vio.Close();
  EXPECT_EQ(MessageOf<SocketException>([&] { vio.WaitForData(0); }), "Socket not connected");
}

TEST(VioSocket, CloseFromAnotherThreadEndsAWaitWithoutAnError) {
  Listener listener;
  ASSERT_TRUE(listener.Ok());
  TCRVioTcp vio(nullptr, "", "127.0.0.1", listener.Port(), ivIPv4);
  vio.Connect();
  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    vio.Close();
  });
  EXPECT_FALSE(vio.WaitForData(-1));
  closer.join();
  EXPECT_EQ(vio.LastErrorMessage(), "");
}

TEST(VioSocket, CloseSocketTwiceClosesTheDescriptorOnce) {
  Listener listener;
  ASSERT_TRUE(listener.Ok());
  TCRVioTcp vio(nullptr, "", "127.0.0.1", listener.Port(), ivIPv4);
  vio.Connect();
  int fd = vio.GetSocket()->Handle();
  vio.CloseSocket();
  // The number is free again; a descriptor opened now may take it and must survive.
  int reopened = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reopened, 0);
  vio.CloseSocket();
  vio.Close();
  EXPECT_NE(fcntl(reopened, F_GETFD), -1) << "descriptor " << reopened << " (socket was " << fd << ")";
  close(reopened);
}

TEST(VioSocket, BindAddressCannotChangeWhileConnected) {
  Listener listener;
  ASSERT_TRUE(listener.Ok());
  TCRVioTcp vio(nullptr, "", "127.0.0.1", listener.Port(), ivIPv4);
  vio.SetBindAddress("127.0.0.1");
  vio.Connect();
  EXPECT_EQ(MessageOf<SocketException>([&] { vio.SetBindAddress("0.0.0.0"); }),
            "Cannot change host for the active connection");
  EXPECT_EQ(vio.LastErrorMessage(), "Cannot change host for the active connection");
}

void RoundTrip(const std::string& host, TIPVersion version, int port) {
  TCRVioTcp vio(nullptr, "", host, port, version);
  vio.Connect();
  std::vector<uint8_t> data(1 << 20);
  std::mt19937 random(7);
  for (auto& b : data) b = static_cast<uint8_t>(random());
  std::thread writer([&] { EXPECT_EQ(vio.Write(data.data(), 0, static_cast<int32_t>(data.size())), 1 << 20); });
  std::vector<uint8_t> back(data.size());
  int32_t got = 0;
  while (got < static_cast<int32_t>(back.size())) {
    int32_t n = vio.Read(back.data(), got, std::min<int32_t>(16384, static_cast<int32_t>(back.size()) - got));
    if (n <= 0) break;
    got += n;
  }
  writer.join();
  EXPECT_EQ(got, 1 << 20);
  EXPECT_TRUE(back == data);
}

TEST(VioTcp, RoundTripsOverIPv4AndIPv6) {
  PeerProcess echo(PeerArgs("echo"));
  ASSERT_TRUE(echo.Ready());
  {
    SCOPED_TRACE("127.0.0.1 ivIPv4");
    RoundTrip("127.0.0.1", ivIPv4, echo.Port());
  }
  if (!CanBindIPv6Loopback()) GTEST_SKIP() << "this machine cannot bind ::1";
  PeerProcess echo6(PeerArgs("echo", {"--host", "::1"}));
  ASSERT_TRUE(echo6.Ready());
  for (TIPVersion version : {ivIPv6, ivIPBoth}) {
    SCOPED_TRACE(version == ivIPv6 ? "::1 ivIPv6" : "::1 ivIPBoth");
    RoundTrip("::1", version, echo6.Port());
  }
}

TEST(VioTcp, EmptyHostMeansLocalhost) {
  Listener listener;
  ASSERT_TRUE(listener.Ok());
  TCRVioTcp vio(nullptr, "", "", listener.Port(), ivIPv4);
  vio.Connect();
  EXPECT_TRUE(vio.GetConnected());
  EXPECT_EQ(vio.GetHost(), "localhost");
}

TEST(VioTcp, BindThenConnectUsesTheBoundAddress) {
  Listener listener;
  ASSERT_TRUE(listener.Ok());
  TCRVioTcp vio(nullptr, "", "127.0.0.1", listener.Port(), ivIPv4);
  vio.SetBindAddress("127.0.0.2");
  vio.Bind();
  EXPECT_EQ(MessageOf<SocketException>([&] { vio.Bind(); }), "Socket error");
  vio.Connect();
  sockaddr_storage peer{};
  ASSERT_GE(listener.Accept(&peer), 0);
  char text[64];
  inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&peer)->sin_addr, text, sizeof text);
  EXPECT_STREQ(text, "127.0.0.2");
}

TEST(VioTcp, RefusedAndUnknownHosts) {
  int port;
  {
    Listener closed;  // a port nobody listens on any more
    port = closed.Port();
  }
  TCRVioTcp refused(nullptr, "", "127.0.0.1", port, ivIPv4);
  std::string message = MessageOf<SocketException>([&] { refused.Connect(); });
  std::string prefix = "Cannot connect to server on host '127.0.0.1':\r\n";
  EXPECT_EQ(message.substr(0, prefix.size()), prefix) << message;
  EXPECT_NE(message.find(".\r\nSocket Error Code: "), std::string::npos) << message;
  EXPECT_EQ(refused.LastErrorCode(), ECONNREFUSED);
  EXPECT_FALSE(refused.GetConnected());

  // ".invalid" is refused by the resolver itself (RFC 6761); no server is asked.
  TCRVioTcp unknown(nullptr, "", "no-such-host.invalid", 80, ivIPv4);
  auto start = std::chrono::steady_clock::now();
  message = MessageOf<SocketException>([&] { unknown.Connect(); });
  EXPECT_EQ(message.rfind("Unknown host 'no-such-host.invalid'.\r\nSocket Error Code: ", 0), 0u) << message;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// A name of several addresses: each is tried in turn until one accepts (127.0.0.2 refuses, the
// listener is on 127.0.0.1 only); when none does, the last failure is reported. An IPv6 literal
// resolves as IPv6 whatever the IP version asked for.
TEST(VioTcp, EachAddressOfANameIsTried) {
  Listener listener;
  ASSERT_TRUE(listener.Ok());
  std::vector<platform::TSocketAddress> refusing, accepting;
  ASSERT_EQ(platform::ResolveAddresses("127.0.0.2", AF_INET, refusing), 0);
  ASSERT_EQ(platform::ResolveAddresses("127.0.0.1", AF_INET, accepting), 0);
  struct Case {
    std::vector<platform::TSocketAddress> addresses;
    bool connects;
  };
  const Case cases[] = {{{refusing[0], accepting[0]}, true}, {{accepting[0], refusing[0]}, true},
                        {{refusing[0], refusing[0]}, false}};
  for (const Case& c : cases) {
    TConnectSlot slot;
    std::string errorText;
    int32_t errorCode = 0;
    EXPECT_EQ(TCRVioTcp::ConnectAddresses("several", c.addresses, listener.Port(), true, slot, errorText, errorCode),
              c.connects)
        << errorText;
    if (c.connects) {
      EXPECT_GE(listener.Accept(), 0);
      EXPECT_NE(slot.Get(), nullptr);
    } else {
      EXPECT_EQ(errorCode, ECONNREFUSED);
      EXPECT_EQ(errorText.rfind("Cannot connect to server on host 'several':\r\n", 0), 0u) << errorText;
    }
  }
  std::vector<platform::TSocketAddress> literal;
  ASSERT_EQ(ResolveHost("::1", ivIPv4, literal), 0);
  EXPECT_EQ(literal[0].Family(), AF_INET6);
}

// A listener whose accept queue is full: further connects get no answer.
std::vector<int> FillBacklog(Listener& listener) {
  std::vector<int> clients;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(listener.Port()));
  for (int i = 0; i < 64; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    clients.push_back(fd);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) continue;
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, 300) == 0) break;  // no answer: the queue is full
  }
  return clients;
}

TEST(VioTcp, ConnectionTimeoutAndCloseDuringTheWait) {
  Listener listener(AF_INET, 0);
  ASSERT_TRUE(listener.Ok());
  std::vector<int> clients = FillBacklog(listener);
  int before = ThreadBaseline();
  {
    TCRVioTcp vio(nullptr, "", "127.0.0.1", listener.Port(), ivIPv4);
    vio.SetConnectionTimeout(2);
    EXPECT_EQ(MessageOf<SocketException>([&] { vio.Connect(); }),
              "Cannot connect to server on host '127.0.0.1': Connection timed out");
    EXPECT_FALSE(vio.GetConnected());
    vio.Close();
    EXPECT_LE(WaitForThreadCount(before), before);

    std::thread closer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      vio.Close();
    });
    EXPECT_EQ(MessageOf<SocketException>([&] { vio.Connect(); }), "Socket was aborted");
    closer.join();
  }
  EXPECT_LE(WaitForThreadCount(before), before);

  // Without a time limit, a Close from another thread ends the connect too.
  {
    TCRVioTcp vio(nullptr, "", "127.0.0.1", listener.Port(), ivIPv4);
    std::thread closer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      vio.Close();
    });
    EXPECT_EQ(MessageOf<SocketException>([&] { vio.Connect(); }), "Socket was aborted");
    closer.join();
  }
  for (int fd : clients) close(fd);
}

// A name lookup that gets no answer (held here at its start) ends at once when the connect is
// cancelled from another thread, with a connection time-out or without one, on the transport and
// through an HTTP request (its Abort and its token; ReadWriteTimeout 0 is no time-out): the call
// returns while the lookup is still held.
TEST(VioTcp, CancelEndsAHeldNameLookup) {
  static platform::TEvent lookupHeld(false), release(false);
  static std::atomic<bool> lookupEnded{false};
  TVioPointHook previous = SetVioPointHook([](TVioPoint point) {
    if (point != TVioPoint::ResolvingHost) return;
    lookupHeld.SetEvent();
    release.WaitFor(5000);
    lookupEnded = true;
  });
  enum class By { kTransportCancel, kRequestAbort, kToken };
  for (int32_t timeout : {0, 30}) {
    for (By by : {By::kTransportCancel, By::kRequestAbort, By::kToken}) {
      SCOPED_TRACE("time-out " + std::to_string(timeout) + ", by " + std::to_string(static_cast<int>(by)));
      lookupHeld.ResetEvent();
      release.ResetEvent();
      lookupEnded = false;
      std::string message;
      bool endedFirst = true;
      if (by == By::kTransportCancel) {
        TCRVioTcp vio(nullptr, "", "localhost", 1, ivIPv4);
        vio.SetConnectionTimeout(timeout);
        std::thread canceller([&] {
          if (lookupHeld.WaitFor(5000)) vio.Cancel();
        });
        message = MessageOf<SocketException>([&] { vio.Connect(); });
        endedFirst = lookupEnded;
        release.SetEvent();
        canceller.join();
        EXPECT_EQ(message, "Socket was aborted");
      } else {
        TScHttpWebRequest request("http://localhost:1/");
        request.ReadWriteTimeout = timeout;
        CancellationToken token;
        std::thread canceller([&] {
          if (!lookupHeld.WaitFor(5000)) return;
          if (by == By::kToken)
            token.Cancel();
          else
            request.Abort();
        });
        message = MessageOf([&] { request.GetResponse(by == By::kToken ? &token : nullptr); });
        endedFirst = lookupEnded;
        release.SetEvent();
        canceller.join();
        EXPECT_EQ(message, "Operation canceled");
      }
      EXPECT_FALSE(endedFirst);
      // The connect thread leaves the hook before the next round resets it.
      for (int i = 0; i < 5000 && !lookupEnded; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  SetVioPointHook(previous);
}

TEST(VioTcp, AbortRacesTheConnectThreadsDelivery) {
  Listener listener(AF_INET, 4096);
  ASSERT_TRUE(listener.Ok());
  int before = ThreadBaseline();
  std::atomic<bool> stop{false};
  std::thread acceptor([&] {
    while (!stop) {
      pollfd p{listener.Fd(), POLLIN, 0};
      if (poll(&p, 1, 20) > 0) {
        int fd = accept4(listener.Fd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) close(fd);
      }
    }
  });
  int connected = 0, aborted = 0;
  for (int i = 0; i < 1000; ++i) {
    TCRVioTcp vio(nullptr, "", "127.0.0.1", listener.Port(), ivIPv4);
    vio.SetConnectionTimeout(5);
    std::thread closer([&] {
      if (i % 3) std::this_thread::yield();
      vio.AbortConnector();
    });
    try {
      vio.Connect();
      ++connected;
    } catch (const SocketException& e) {
      EXPECT_EQ(std::string(e.Message()), "Socket was aborted");
      ++aborted;
    }
    closer.join();
  }
  stop = true;
  acceptor.join();
  EXPECT_EQ(connected + aborted, 1000);
  EXPECT_LE(WaitForThreadCount(before), before);
}

TEST(VioTcp, WritesAndReadsWithoutAConnection) {
  TCRVioTcp vio;
  const uint8_t data[1] = {1};
  EXPECT_EQ(vio.Write(data, 0, 1), 0);
  EXPECT_EQ(vio.LastErrorMessage(), "Error on data writing to the connection: Invalid socket");
  EXPECT_EQ(vio.LastErrorCode(), 0);
  uint8_t buffer[1];
  EXPECT_EQ(MessageOf<SocketException>([&] { vio.ReadNoWait(buffer, 0, 1); }), "Socket not connected");
  EXPECT_EQ(MessageOf<SocketException>([&] { vio.GetAvailable(); }), "Socket not connected");
}

TEST(VioTcp, WritingToAClosedPeerFailsWithoutKillingTheProcess) {
  Listener listener;
  ASSERT_TRUE(listener.Ok());
  TCRVioTcp vio(nullptr, "", "127.0.0.1", listener.Port(), ivIPv4);
  vio.Connect();
  int peer = listener.Accept();
  ASSERT_GE(peer, 0);
  listener.Reset(peer);
  std::vector<uint8_t> data(65536, 1);
  int32_t written = 1;
  for (int i = 0; i < 50 && written > 0; ++i) {
    written = vio.Write(data.data(), 0, static_cast<int32_t>(data.size()));
    if (written > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(written, 0);
  // The reset was reported; the next write meets a broken pipe, which must not raise SIGPIPE.
  EXPECT_EQ(vio.Write(data.data(), 0, static_cast<int32_t>(data.size())), 0);
  EXPECT_EQ(vio.LastErrorCode(), EPIPE);
  std::string prefix = "Error on data writing to the connection:\r\n";
  EXPECT_EQ(vio.LastErrorMessage().substr(0, prefix.size()), prefix);
  EXPECT_TRUE(vio.LastErrorCode() == EPIPE || vio.LastErrorCode() == ECONNRESET) << vio.LastErrorCode();
}

// A TCP transport whose read that finds the end of the stream runs `onEnd` before it answers:
// a write on another thread failing just then.
class TEndOfStreamHookVio : public TCRVioTcp {
public:
  using TCRVioTcp::TCRVioTcp;
  ~TEndOfStreamHookVio() override { Close(); }
  int32_t ReadNoWait(uint8_t* buffer, int32_t offset, int32_t count) override {
    const int32_t n = TCRVioTcp::ReadNoWait(buffer, offset, count);
    if (n == 0 && onEnd) std::exchange(onEnd, nullptr)();
    return n;
  }
  std::function<void()> onEnd;
};

// A reader and a writer on two threads each report their own failure: a read that found the end of
// the stream while a write failed (broken pipe) ends as a read does, never with the write's text:
// the socket's read answers 0, a read on the receive thread ends quietly. The write's failure
// stays the transport's last error.
TEST(VioTcp, AReadNeverReportsAWritesFailure) {
  for (bool background : {false, true}) {
    SCOPED_TRACE(background ? "on the receive thread" : "the socket's read");
    Listener listener;
    ASSERT_TRUE(listener.Ok());
    TEndOfStreamHookVio vio(nullptr, "", "127.0.0.1", listener.Port(), ivIPv4);
    vio.Connect();
    const int peer = listener.Accept();
    ASSERT_GE(peer, 0);
    shutdown(peer, SHUT_WR);  // the end of our input
    vio.onEnd = [&] {
      vio.ShutdownConnection(SHUT_WR);
      const uint8_t byte = 1;
      EXPECT_EQ(vio.WriteNoWait(&byte, 0, 1), 0);
      EXPECT_EQ(vio.LastErrorCode(), EPIPE);
    };
    uint8_t buffer[16];
    if (!background) {
      TSecureSocket socket(&vio, false);
      EXPECT_EQ(MessageOf([&] { EXPECT_EQ(socket.Read(buffer, 0, sizeof buffer), 0); }), "<no exception>");
    } else {
      std::vector<uint8_t> input(16);
      platform::TEvent ended(false);
      std::string failure;
      IScAsyncResult* result = nullptr;
      vio.BeginRead(result, input, 0, 16, [&](IScAsyncResult* done) {
        failure = MessageOf([&] { EXPECT_EQ(vio.EndRead(done), 0); });
        ended.SetEvent();
      });
      ASSERT_TRUE(ended.WaitFor(60000));
      EXPECT_EQ(failure, "<no exception>");
    }
    EXPECT_EQ(vio.LastErrorCode(), EPIPE);
    vio.Close();
  }
}

}  // namespace
}  // namespace zbx::secure
