// The HTTP tunnel transport: its address and answer parsing as tables, and a tunnel through the
// loopback HTTP peer's tunnel script to the echo peer.
#include "secure/transport/vio_http.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "http_test_support.h"
#include "error_message.h"
#include "transport_test_support.h"

namespace zbx::secure {
namespace {

using testing::PeerProcess;
using testing::TDeadlockWatchdog;

TEST(VioHttp, Addresses) {
  struct Case {
    const char* url;
    const char* want;
  };
  const Case cases[] = {{" http://h/tunnel ", "http://h/tunnel/"},
                        {"http://h/t.php", "http://h/t.php"},
                        {"http://h/dir/", "http://h/dir/"},
                        {"http://h/T.PHP", "http://h/T.PHP/"}};
  for (const Case& c : cases) EXPECT_EQ(TCRVioHttp::NormalizeScriptUrl(c.url), c.want);
  EXPECT_EQ(TCRVioHttp::TunnelUrl("http://h/t.php", 'c', "db", 443, "12_34"), "http://h/t.php?a=c&s=db&p=443&id=12_34");
  EXPECT_EQ(TCRVioHttp::TunnelUrl("http://h/t.php", 't', "a&b#c d", 1, "1_2"),
            "http://h/t.php?a=t&s=a%26b%23c%20d&p=1&id=1_2");
}

TEST(VioHttp, CheckAnswers) {
  struct Case {
    const char* answer;
    int32_t receiveTimeout;
    int32_t port, interval;  // port -1: refused
  };
  const Case cases[] = {{"77\n120\n", 30, 77, 90000}, {"77\n40\n", 30, 77, 20000}, {"77\n1\n", 30, 77, 1000},
                        {"5\n10\n", 0, 5, 5000},      {"77\n", 30, -1, 0},         {"x\n120\n", 30, -1, 0},
                        {"7\n12", 30, -1, 0}};
  for (const Case& c : cases) {
    int32_t port = 0, interval = 0;
    const std::string message =
        MessageOf([&] { TCRVioHttp::ParseTunnelParameters(c.answer, c.receiveTimeout, port, interval); });
    if (c.port < 0) {
      EXPECT_EQ(message, "Invalid HTTP script response on connection") << c.answer;
      continue;
    }
    EXPECT_EQ(message, "<no exception>") << c.answer;
    EXPECT_EQ(port, c.port);
    EXPECT_EQ(interval, c.interval);
  }

  struct Flag {
    const char* body;
    const char* message;
  };
  const Flag flags[] = {{"OK:rest", "<no exception>"},
                        {"ER:no such port", "no such port"},
                        {"ER:", "HTTP script reported error"},
                        {"XX:abc", "HTTP script unknown error: XX:abc"},
                        {"OK", "Invalid script response. Failed to read success flag"}};
  for (const Flag& f : flags) {
    const std::string body = f.body;
    auto* handler =
        new ScriptedWebHandler("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body, 3);
    TScHttpWebResponse response;
    response.SetConnection(handler, nullptr);
    handler->Release();
    response.ReadHeaders(nullptr);
    EXPECT_EQ(MessageOf([&] { TCRVioHttp::CheckScriptAnswer(response); }), f.message) << f.body;
  }
}

class VioHttpTunnel : public ::testing::Test {
protected:
  void SetUp() override { Start({}); }
  void Start(std::vector<std::string> extra) {
    echo_ = std::make_unique<PeerProcess>(std::vector<std::string>{
        testing::ReferencePython(), std::string(ZBX_TEST_DIR) + "/peers/proxy_peer.py", "echo"});
    std::vector<std::string> args{testing::ReferencePython(), std::string(ZBX_TEST_DIR) + "/peers/http_peer.py"};
    args.insert(args.end(), extra.begin(), extra.end());
    web_ = std::make_unique<PeerProcess>(args);
    ASSERT_TRUE(echo_->Ready() && web_->Ready());
    options_.Enabled = true;
    options_.Url = "http://127.0.0.1:" + std::to_string(web_->Port()) + "/tunnel";
  }
  std::unique_ptr<TCRVioHttp> Open() {
    auto vio = std::make_unique<TCRVioHttp>(&options_, nullptr, "127.0.0.1", echo_->Port(), ivIPv4);
    vio->Connect();
    return vio;
  }
  // Reads exactly `count` bytes, waiting for each answer.
  static std::string ReadExactly(TCRVioHttp& vio, size_t count) {
    std::string out;
    std::vector<uint8_t> buffer(1 << 20);
    while (out.size() < count) {
      if (!vio.WaitForData(5000)) break;
      const int32_t got = vio.ReadNoWait(buffer.data(), 0, static_cast<int32_t>(std::min(buffer.size(), count - out.size())));
      if (got <= 0) break;
      out.append(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(got));
    }
    return out;
  }

  // The body of a GET of the web peer's path.
  std::string Fetch(const std::string& path) const {
    TScHttpWebRequest request("http://127.0.0.1:" + std::to_string(web_->Port()) + path);
    return request.GetResponse()->ReadAsString();
  }

  std::unique_ptr<PeerProcess> echo_, web_;
  THttpOptions options_;
};

TEST_F(VioHttpTunnel, CarriesBytesBothWays) {
  auto vio = Open();
  EXPECT_TRUE(vio->GetConnected());
  EXPECT_EQ(vio->TunnelPort(), 1);
  EXPECT_EQ(vio->KeepAliveInterval(), 90000);
  std::string data(5000000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
  EXPECT_EQ(vio->WriteNoWait(reinterpret_cast<const uint8_t*>(data.data()), 0, static_cast<int32_t>(data.size())), 5000000);
  EXPECT_EQ(vio->LastErrorMessage(), "");
  EXPECT_EQ(ReadExactly(*vio, data.size()), data);
  EXPECT_FALSE(vio->WaitForData(0));
  vio->Close();
  EXPECT_FALSE(vio->GetConnected());
  EXPECT_TRUE(vio->WaitForData(1000));
  EXPECT_EQ(vio->WriteNoWait(reinterpret_cast<const uint8_t*>(data.data()), 0, 1), 0);
}

TEST_F(VioHttpTunnel, HeldAnswerServesLaterReads) {
  Start({"--read-limit", "25"});
  auto vio = Open();
  const std::string data = "abcdefghijklmnopqrstuvwxy";
  ASSERT_EQ(vio->WriteNoWait(reinterpret_cast<const uint8_t*>(data.data()), 0, 25), 25);
  ASSERT_TRUE(vio->WaitForData(5000));
  uint8_t buffer[10];
  std::string got;
  for (int32_t want : {10, 10, 5}) {
    const int32_t n = vio->ReadNoWait(buffer, 0, 10);
    EXPECT_EQ(n, want);
    got.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
    // The answer is held while it has bytes left: no new request is needed to see them.
    EXPECT_EQ(vio->WaitForData(0), got.size() < 25);
  }
  EXPECT_EQ(got, data);
}

TEST_F(VioHttpTunnel, WaitsEndByTimeOrClose) {
  auto vio = Open();
  EXPECT_FALSE(vio->WaitForData(0));
  EXPECT_FALSE(vio->WaitForData(1500));
  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    vio->Close();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(vio->WaitForData(60000));
  closer.join();
  // The wait would otherwise last a minute.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST_F(VioHttpTunnel, FailedConnects) {
  options_.Url = "http://127.0.0.1:1/tunnel";
  TCRVioHttp dead(&options_, nullptr, "127.0.0.1", echo_->Port(), ivIPv4);
  const std::string message = MessageOf([&] { dead.Connect(); });
  EXPECT_TRUE(message.starts_with("Cannot establish HTTP connection")) << message;
  EXPECT_EQ(dead.LastErrorMessage(), message);
  EXPECT_FALSE(dead.GetConnected());
}

// A status check the script refuses while the connect starts (its connect request not registered
// yet) is asked again without a close: the close handler, which a transport fires once per
// connection, is not spent during the connect (reporting a close there and none at the real one).
TEST_F(VioHttpTunnel, RefusedChecksOfTheConnectCloseNothing) {
  for (int i = 0; i < 5; ++i) {
    TCRVioHttp vio(&options_, nullptr, "127.0.0.1", echo_->Port(), ivIPv4);
    int closes = 0;
    vio.SetOnClose([&](TCRVio*) { ++closes; });
    vio.Connect();
    EXPECT_EQ(closes, 0) << "connect " << i;
    EXPECT_FALSE(vio.Closed());
    vio.Close();
    EXPECT_EQ(closes, 1) << "connect " << i;
  }
}

TEST_F(VioHttpTunnel, KeepAliveAndItsFailure) {
  Start({"--idle-limit", "2"});
  auto vio = Open();
  EXPECT_EQ(vio->KeepAliveInterval(), 1000);
  // Idle for more than the interval: keep-alive requests arrive.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_NE(Fetch("/keepalives"), "0");
  Fetch("/refuse-keepalive");
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  uint8_t buffer[4];
  EXPECT_EQ(vio->ReadNoWait(buffer, 0, 4), 0);
  EXPECT_EQ(vio->LastErrorMessage(), "keep-alive refused");
}

// A read answer whose body ends with its connection (no length, no chunks), sent as its first
// 1000 bytes and the rest half a second later: reads of 1000 bytes take it whole. The answer is
// kept while its body has not ended, whether or not more of it has come yet.
TEST_F(VioHttpTunnel, ReadAnswerEndingWithItsConnectionIsReadWhole) {
  Start({"--split-reads", "1000"});
  auto vio = Open();
  std::string data(20000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
  ASSERT_EQ(vio->WriteNoWait(reinterpret_cast<const uint8_t*>(data.data()), 0, 20000), 20000);
  std::string got;
  uint8_t buffer[1000];
  while (got.size() < data.size() && vio->WaitForData(5000)) {
    const int32_t n = vio->ReadNoWait(buffer, 0, sizeof buffer);
    ASSERT_EQ(vio->LastErrorMessage(), "");
    got.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
  }
  EXPECT_TRUE(got == data) << got.size() << " bytes read";
}

// A script that answers a wait for data at once with no data (here "ER:") is asked again after a
// pause, not at once: a wait of a second sends about ten requests, however fast the answers come.
TEST_F(VioHttpTunnel, WaitRoundsAfterNoDataArePaused) {
  auto vio = Open();
  Fetch("/refuse-waits");
  EXPECT_FALSE(vio->WaitForData(1000));
  EXPECT_LE(std::stoi(Fetch("/waits")), 15);
}

// A close ends a keep-alive under way: the script holds its answer (a field a second, so no read
// times out) until the close has returned, which it never would if the close waited for it.
TEST_F(VioHttpTunnel, CloseEndsAKeepAliveUnderWay) {
  Start({"--idle-limit", "2"});
  TDeadlockWatchdog watchdog("the close");
  Fetch("/hold-keepalives");
  auto vio = Open();
  for (int i = 0; i < 600 && Fetch("/held-keepalives") != "1"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(Fetch("/held-keepalives"), "1");
  vio->Close();
  EXPECT_FALSE(vio->GetConnected());
  Fetch("/release-keepalives");
  // Nothing of the keep-alive reaches the closed tunnel.
  uint8_t buffer[4];
  EXPECT_EQ(vio->ReadNoWait(buffer, 0, 4), 0);
  EXPECT_EQ(vio->LastErrorMessage(), "");
}

}  // namespace
}  // namespace zbx::secure
