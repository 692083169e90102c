#include "platform/socket.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include <gtest/gtest.h>

namespace zbx::platform {
namespace {

// A listening loopback socket and its address.
struct Loopback {
  std::shared_ptr<TSocket> listener;
  sockaddr_in address{};
  explicit Loopback(int backlog) {
    int error = 0;
    listener = TSocket::Create(AF_INET, error);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener->Handle(), reinterpret_cast<sockaddr*>(&address), length);
    ::listen(listener->Handle(), backlog);
    ::getsockname(listener->Handle(), reinterpret_cast<sockaddr*>(&address), &length);
  }
};

TEST(Socket, AbortEndsAWaitFromAnotherThreadAndStaysAborted) {
  Loopback loopback(4);
  int error = 0;
  auto client = TSocket::Create(AF_INET, error);
  ASSERT_TRUE(client);
  ASSERT_EQ(client->Connect(reinterpret_cast<sockaddr*>(&loopback.address), sizeof loopback.address), 0);
  EXPECT_EQ(client->WaitReadable(0, error), 0);
  std::thread aborter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    client->Abort();
  });
  EXPECT_EQ(client->WaitReadable(-1, error), -2);
  aborter.join();
  EXPECT_TRUE(client->IsAborted());
  EXPECT_EQ(client->WaitReadable(-1, error), -2);
  char byte;
  EXPECT_EQ(client->Receive(&byte, 1, error), 0);  // shut down
}

// An interrupt ends one wait, running or next, and leaves the socket working; an abort still wins.
TEST(Socket, InterruptEndsOneWait) {
  Loopback loopback(4);
  int error = 0;
  auto client = TSocket::Create(AF_INET, error);
  ASSERT_TRUE(client);
  ASSERT_EQ(client->Connect(reinterpret_cast<sockaddr*>(&loopback.address), sizeof loopback.address), 0);
  std::thread interrupter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    client->Interrupt();
  });
  EXPECT_EQ(client->WaitReadable(-1, error), -3);
  interrupter.join();
  EXPECT_EQ(client->WaitReadable(0, error), 0);  // taken by the wait it ended
  client->Interrupt();
  client->Interrupt();
  EXPECT_EQ(client->WaitReadable(-1, error), -3);  // before the wait: ends it at once, once
  EXPECT_EQ(client->WaitReadable(0, error), 0);
  EXPECT_FALSE(client->IsAborted());
  client->Interrupt();
  client->Abort();
  EXPECT_EQ(client->WaitReadable(-1, error), -2);
}

TEST(Socket, AbortEndsAConnectThatGetsNoAnswer) {
  Loopback loopback(0);
  // Fill the accept queue so that the next connect waits.
  std::vector<std::shared_ptr<TSocket>> fillers;
  int error = 0;
  for (int i = 0; i < 8; ++i) {
    auto filler = TSocket::Create(AF_INET, error);
    fillers.push_back(filler);
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      filler->Abort();
    });
    int rc = filler->Connect(reinterpret_cast<sockaddr*>(&loopback.address), sizeof loopback.address);
    stopper.join();
    if (rc == ECANCELED) break;  // this one got no answer: the queue is full
  }
  auto client = TSocket::Create(AF_INET, error);
  std::thread aborter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    client->Abort();
  });
  EXPECT_EQ(client->Connect(reinterpret_cast<sockaddr*>(&loopback.address), sizeof loopback.address), ECANCELED);
  aborter.join();
}

// InputEnded: false while the peer is there or a byte waits unread; true once the peer's close or
// reset has come and nothing is left, without reading (the reset stays for the next recv).
TEST(Socket, InputEndedReadsNothing) {
  enum class End { kNone, kClose, kReset };
  for (End end : {End::kNone, End::kClose, End::kReset}) {
    SCOPED_TRACE(static_cast<int>(end));
    Loopback loopback(4);
    int error = 0;
    auto client = TSocket::Create(AF_INET, error);
    ASSERT_TRUE(client);
    ASSERT_EQ(client->Connect(reinterpret_cast<sockaddr*>(&loopback.address), sizeof loopback.address), 0);
    const int peer = ::accept(loopback.listener->Handle(), nullptr, nullptr);
    ASSERT_GE(peer, 0);
    ASSERT_EQ(::send(peer, "ab", 2, 0), 2);
    if (end == End::kReset) {
      linger abrupt{1, 0};
      ::setsockopt(peer, SOL_SOCKET, SO_LINGER, &abrupt, sizeof abrupt);
    }
    if (end != End::kNone) ::close(peer);
    ASSERT_EQ(client->WaitReadable(5000, error), 1);
    EXPECT_FALSE(client->InputEnded());  // the bytes wait
    char bytes[2];
    ASSERT_EQ(client->Receive(bytes, 2, error), 2);
    if (end != End::kNone) {
      EXPECT_EQ(client->WaitReadable(5000, error), 1);
    }
    EXPECT_EQ(client->InputEnded(), end != End::kNone);
    EXPECT_EQ(client->InputEnded(), end != End::kNone);
    if (end == End::kReset) {
      EXPECT_EQ(client->Receive(bytes, 1, error), -1);
      EXPECT_EQ(error, ECONNRESET);
    } else if (end == End::kClose) {
      EXPECT_EQ(client->Receive(bytes, 1, error), 0);
    } else {
      ::close(peer);
    }
  }
}

TEST(Socket, ResolvesLiteralsAndNamesTheSocketErrors) {
  std::vector<TSocketAddress> out;
  ASSERT_EQ(ResolveAddresses("127.0.0.1", AF_INET, out), 0);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].Family(), AF_INET);
  EXPECT_NE(ResolveAddresses("name.invalid", AF_INET, out), 0);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(SocketErrorText(ECONNREFUSED), "Connection refused");
}

}  // namespace
}  // namespace zbx::platform
