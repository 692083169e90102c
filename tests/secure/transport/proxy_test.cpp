// The TCP client through SOCKS4, SOCKS5 and HTTP CONNECT proxies: the Python peer as a real proxy
// (recording what it receives) and as a scripted one (answering fixed bytes, hostile ones too),
// plus one case each through Debian's microsocks and tinyproxy as independent peers, and curl
// beside the client on the CONNECT answers.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "error_message.h"
#include "foundation/base64.h"
#include "secure/transport/proxy_handshake.h"
#include "secure/transport/socket_exception.h"
#include "secure/transport/vio_tcp.h"
#include "transport_test_support.h"

namespace zbx::secure {
namespace {

using namespace testing;

// Builds a client bound for host:port that goes through the proxy at proxyHost:proxyPort. The
// SOCKS version picks the protocol, and svNoSocks is the value these tests use for HTTP CONNECT.
// An empty user or password is the default for the unauthenticated cases.
std::unique_ptr<TCRVioTcp> Client(int proxyPort, TCRSocksVersion version, const std::string& host, int port,
                                  const std::string& user = "", const std::string& password = "",
                                  TIPVersion ipVersion = ivIPv4, const std::string& proxyHost = "127.0.0.1") {
  TProxyOptions options;
  options.Hostname = proxyHost;
  options.Port = proxyPort;
  options.SocksVersion = version;
  options.Username = user;
  options.Password = password;
  auto vio = std::make_unique<TCRVioTcp>(&options, "", host, port, ipVersion);
  // Bounds each read, so a peer that never answers ends the test with a failure instead of
  // blocking it.
  vio->SetReceiveTimeout(5);
  return vio;
}

// Sends the text through the tunnel and expects an echo peer to return the same bytes.
void ExpectEcho(TCRVioTcp& vio, const std::string& text) {
  ASSERT_EQ(vio.Write(reinterpret_cast<const uint8_t*>(text.data()), 0, static_cast<int32_t>(text.size())),
            static_cast<int32_t>(text.size()));
  std::string back(text.size(), '\0');
  int32_t got = 0;
  while (got < static_cast<int32_t>(back.size())) {
    // Read may return fewer bytes than asked, so the loop reads again at offset got. For example,
    // with the 14 bytes of "through socks5", a first read of 8 leaves a request for 6 at offset 8.
    // A result of 0 or less stops the loop, and the shortfall then shows as a mismatch.
    int32_t n = vio.Read(reinterpret_cast<uint8_t*>(back.data()), got, static_cast<int32_t>(back.size()) - got);
    if (n <= 0) break;
    got += n;
  }
  EXPECT_EQ(back, text);
}

// Big-endian port as two bytes, as SOCKS puts it on the wire. For example, 8080 is 0x1F90, which
// gives {0x1F, 0x90}.
std::vector<uint8_t> PortBytes(int port) { return Bytes({(port >> 8) & 0xFF, port & 0xFF}); }

// Joins byte vectors in order into one expected wire image.
std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Each test gets a fresh echo peer as the final target, and the proxies under test tunnel to it.
class ProxyTest : public ::testing::Test {
protected:
  void SetUp() override {
    echo_ = std::make_unique<PeerProcess>(PeerArgs("echo"));
    // An ASSERT in SetUp ends the test when the echo peer did not come up, so no test runs against
    // a missing target.
    ASSERT_TRUE(echo_->Ready());
  }
  int EchoPort() const { return echo_->Port(); }
  std::unique_ptr<PeerProcess> echo_;
};

TEST_F(ProxyTest, Socks5WithoutAndWithAUser) {
  RecordFile open, guarded;
  // Two proxies: one is open, and one demands user "ab" with password "c". Each writes the bytes
  // it received from the client to its own record file.
  PeerProcess plain(PeerArgs("proxy", {"--record", open.Path()}));
  PeerProcess auth(PeerArgs("proxy", {"--record", guarded.Path(), "--user", "ab", "--password", "c"}));
  ASSERT_TRUE(plain.Ready() && auth.Ready());

  auto vio = Client(plain.Port(), svSocks5, "127.0.0.1", EchoPort());
  vio->Connect();
  ExpectEcho(*vio, "through socks5");
  EXPECT_EQ(open.Lines()[0],
            Concat({Bytes({5, 1, 0}), Bytes({5, 1, 0, 1, 127, 0, 0, 1}), PortBytes(EchoPort())}));

  auto withUser = Client(auth.Port(), svSocks5, "127.0.0.1", EchoPort(), "ab", "c");
  withUser->Connect();
  ExpectEcho(*withUser, "with a user");
  // With credentials the greeting offers two methods, 0 and 2. The subnegotiation is version 1,
  // then the length-prefixed user "ab" (2) and password "c" (1), followed by the same CONNECT
  // request.
  EXPECT_EQ(guarded.Lines()[0], Concat({Bytes({5, 2, 0, 2}), Bytes({1, 2, 'a', 'b', 1, 'c'}),
                                        Bytes({5, 1, 0, 1, 127, 0, 0, 1}), PortBytes(EchoPort())}));

  auto wrong = Client(auth.Port(), svSocks5, "127.0.0.1", EchoPort(), "ab", "secret-pw");
  // A wrong password makes Connect throw with the proxy's refusal, and the client is left
  // unconnected.
  std::string message = MessageOf<SocketException>([&] { wrong->Connect(); });
  EXPECT_EQ(message, "Socks access denied");
  EXPECT_FALSE(wrong->GetConnected());
}

TEST_F(ProxyTest, Socks5TargetAddressKinds) {
  RecordFile record;
  PeerProcess proxy(PeerArgs("proxy", {"--record", record.Path()}));
  ASSERT_TRUE(proxy.Ready());
  // Returns the CONNECT request of the index-th connection. It drops the three greeting bytes {5,
  // 1, 0}, which are the same on every connection to this open proxy.
  auto connectRequest = [&](size_t index) {
    std::vector<uint8_t> line = record.Lines(index + 1)[index];
    return std::vector<uint8_t>(line.begin() + 3, line.end());  // past the greeting
  };

  // With default options the client resolves "localhost" itself (IPv4 asked), so the request
  // carries address type 1 and 127.0.0.1.
  auto resolved = Client(proxy.Port(), svSocks5, "localhost", EchoPort());
  resolved->Connect();
  ExpectEcho(*resolved, "resolved here");
  EXPECT_EQ(connectRequest(0), Concat({Bytes({5, 1, 0, 1, 127, 0, 0, 1}), PortBytes(EchoPort())}));

  auto byName = Client(proxy.Port(), svSocks5, "localhost", EchoPort());
  // With ResolveDNS off the name goes to the proxy: address type 3, a length byte of 9 for
  // "localhost", then the name.
  byName->ProxyOptions().ResolveDNS = false;
  byName->Connect();
  ExpectEcho(*byName, "resolved there");
  EXPECT_EQ(connectRequest(1), Concat({Bytes({5, 1, 0, 3, 9}), Bytes("localhost"), PortBytes(EchoPort())}));

  PeerProcess echo6(PeerArgs("echo", {"--host", "::1"}));
  // Skips only the IPv6 part; the two cases above have already been checked.
  if (!echo6.Ready()) GTEST_SKIP() << "this machine cannot bind ::1";
  auto v6 = Client(proxy.Port(), svSocks5, "::1", echo6.Port(), "", "", ivIPv6);
  v6->Connect();
  ExpectEcho(*v6, "over ipv6");
  // Address type 4 with the 16 bytes of ::1, which are fifteen zeros and a one.
  EXPECT_EQ(connectRequest(2),
            Concat({Bytes({5, 1, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}), PortBytes(echo6.Port())}));
}

// The scripted peer: answers the greeting with "no authentication", then the CONNECT with the
// given chunks.
std::string Socks5Script(const std::vector<std::string>& connectReply) {
  std::string chunks;
  // Joins the hex chunks as JSON strings. The first chunk opens with a quote and each later one
  // with ", ", so {"ab", "cd"} becomes "ab", "cd".
  for (const std::string& c : connectReply) chunks += (chunks.empty() ? "\"" : ", \"") + c + "\"";
  // The first step takes the 3-byte greeting and answers 05 00. The second takes the 10-byte
  // CONNECT request for an IPv4 target (4 header + 4 address + 2 port) and sends each chunk in its
  // own write, so a split reply reaches the client in pieces.
  return "[{\"recv\": 3, \"send\": [\"0500\"]}, {\"recv\": 10, \"send\": [" + chunks + "]}]";
}

TEST(ProxyReplies, Socks5ReplyTable) {
  // A type-1 reply is exactly 10 bytes, a type-3 reply is 5 bytes plus the name length plus 2, and
  // a type-4 reply is 22. Extra bytes are refused as too large. Missing ones are refused when the
  // peer closes. The last row carries 40 address bytes where 16 fit.
  struct Case {
    const char* name;
    std::vector<std::string> reply;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"ten bytes of type 1", {"05000001" "7f000001" "0050"}, nullptr},
      {"twelve bytes", {"05000001" "7f000001" "0050" "aaaa"}, "Socks response is too large"},
      {"type 3 in two reads", {"05000003" "04616263", "640050"}, nullptr},
      {"type 3 cut short", {"05000003" "04616263"}, "The proxy closed the connection before its reply was complete"},
      {"type 3 of 255 bytes cut short", {"05000003" "ff616263" "640050"}, "The proxy closed the connection before its reply was complete"},
      {"type 9", {"05000009" "7f000001" "0050"}, "Unknown Socks address type [9]"},
      {"reply code 5", {"05050001" "7f000001" "0050"}, "Socks access denied [5]"},
      {"version 4", {"04000001" "7f000001" "0050"}, "Socks reply has a wrong version [4]"},
      {"version 0", {"00000001" "7f000001" "0050"}, "Socks reply has a wrong version [0]"},
      {"six bytes", {"050000017f00"}, "The proxy closed the connection before its reply was complete"},
      {"six bytes, then the rest", {"050000017f00", "00010050"}, nullptr},
      {"type 4 oversized", {"05000004" + std::string(2 * 40, 'a')}, "Socks response is too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // When a case expects failure, the peer closes after its script, so a client waiting for
    // unsent bytes sees the close. When it expects success, the peer keeps reading, so the
    // connection stays up.
    PeerProcess peer(PeerArgs("script", {"--steps", Socks5Script(c.reply), "--tail", c.error ? "close" : "drain"}));
    ASSERT_TRUE(peer.Ready());
    // Port 80 is never reached: the scripted peer stands in as the proxy and no tunnel traffic
    // follows.
    auto vio = Client(peer.Port(), svSocks5, "127.0.0.1", 80);
    if (!c.error) {
      EXPECT_NO_THROW(vio->Connect());
      EXPECT_TRUE(vio->GetConnected());
    } else {
      EXPECT_EQ(MessageOf<SocketException>([&] { vio->Connect(); }), c.error);
      EXPECT_FALSE(vio->GetConnected());
    }
  }
}

TEST(ProxyReplies, Socks5GreetingRefusals) {
  // Three refusals: a version-4 answer, method 0xff (no acceptable method), and "04" and "00" sent
  // as two separate chunks. The embedded quote-comma-quote splits the JSON string. All three end
  // in the same message.
  for (const char* greeting : {"04" "00", "05" "ff", "04\", \"00"}) {
    SCOPED_TRACE(greeting);
    std::string steps = std::string("[{\"recv\": 3, \"send\": [\"") + greeting + "\"]}]";
    PeerProcess peer(PeerArgs("script", {"--steps", steps, "--tail", "drain"}));
    ASSERT_TRUE(peer.Ready());
    auto vio = Client(peer.Port(), svSocks5, "127.0.0.1", 80);
    EXPECT_EQ(MessageOf<SocketException>([&] { vio->Connect(); }), "Socks access denied");
  }
}

TEST_F(ProxyTest, Socks4RequestAndReplies) {
  RecordFile record;
  PeerProcess proxy(PeerArgs("proxy", {"--record", record.Path()}));
  ASSERT_TRUE(proxy.Ready());
  auto vio = Client(proxy.Port(), svSocks4, "127.0.0.1", EchoPort(), "usr");
  vio->Connect();
  ExpectEcho(*vio, "through socks4");
  EXPECT_EQ(record.Lines()[0],
            Concat({Bytes({4, 1}), PortBytes(EchoPort()), Bytes({127, 0, 0, 1}), Bytes("usr"), Bytes({0})}));

  // Replies are 8 bytes with status 0x5A to grant or 0x5B to refuse. Seven bytes followed by a
  // close is an incomplete reply, and a reply split in two sends is still accepted.
  struct Case {
    const char* reply;
    const char* error;
  } cases[] = {
      {"005a000000000000", nullptr},
      {"005b000000000000", "Socks access denied"},
      {"005a0000000000", "The proxy closed the connection before its reply was complete"},  // seven bytes
      {"005a0000,00000000", nullptr},  // in two segments
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    std::string chunks = c.reply;  // segments apart by commas
    // Turns each comma into quote-comma-space-quote so the reply becomes separate JSON strings. at
    // += 4 skips past the inserted text: "005a0000,00000000" becomes two chunks, 005a0000 and
    // 00000000.
    for (size_t at = 0; (at = chunks.find(',', at)) != std::string::npos; at += 4) chunks.replace(at, 1, "\", \"");
    // The client's request here is 9 bytes: 1 version, 1 command, 2 port, 4 address, no user id
    // and the closing zero.
    std::string steps = "[{\"recv\": 9, \"send\": [\"" + chunks + "\"]}]";
    PeerProcess peer(PeerArgs("script", {"--steps", steps, "--tail", c.error ? "close" : "drain"}));
    ASSERT_TRUE(peer.Ready());
    auto client = Client(peer.Port(), svSocks4, "127.0.0.1", 80);
    if (!c.error)
      EXPECT_NO_THROW(client->Connect());
    else
      EXPECT_EQ(MessageOf<SocketException>([&] { client->Connect(); }), c.error);
  }
}

TEST_F(ProxyTest, HttpConnectRequestText) {
  RecordFile open, guarded;
  PeerProcess plain(PeerArgs("proxy", {"--record", open.Path()}));
  PeerProcess auth(PeerArgs("proxy", {"--record", guarded.Path(), "--user", "me", "--password", "pw:x"}));
  ASSERT_TRUE(plain.Ready() && auth.Ready());
  std::string target = "127.0.0.1:" + std::to_string(EchoPort());

  auto vio = Client(plain.Port(), svNoSocks, "127.0.0.1", EchoPort());
  vio->Connect();
  ExpectEcho(*vio, "through connect");
  // Without credentials or a user agent the request is HTTP/1.0: a bare request line and the blank
  // line.
  EXPECT_EQ(open.Lines()[0], Bytes("CONNECT " + target + " HTTP/1.0\r\n\r\n"));

  auto withUser = Client(auth.Port(), svNoSocks, "127.0.0.1", EchoPort(), "me", "pw:x");
  withUser->UserAgent = "zbx-test/1";
  withUser->Connect();
  ExpectEcho(*withUser, "with basic");
  std::vector<uint8_t> credentials = TBase64::Encode(Bytes("me:pw:x"));
  // With a user agent and credentials the request is HTTP/1.1 and carries both header lines. Basic
  // credentials are base64 of user ":" password, with the password's own colon left as it stands.
  EXPECT_EQ(guarded.Lines()[0],
            Bytes("CONNECT " + target + " HTTP/1.1\r\nUser-Agent: zbx-test/1\r\nProxy-Authorization: Basic " +
                  std::string(credentials.begin(), credentials.end()) + "\r\n\r\n"));

  auto refused = Client(auth.Port(), svNoSocks, "127.0.0.1", EchoPort(), "me", "wrong-secret");
  std::string message = MessageOf<SocketException>([&] { refused->Connect(); });
  EXPECT_EQ(message, "HTTP error: 407 Proxy Authentication Required");
  // The refusal text names the proxy's status line only; the password sent never appears in the
  // exception message.
  EXPECT_EQ(message.find("wrong-secret"), std::string::npos);
}

// The CONNECT answer: its status line is read as a status (three digits, then a space or the end;
// any 2xx opens the tunnel), its lines may end with LF alone, its head holds up to 256 KiB, and a
// refusal names the status line alone.
TEST(ProxyReplies, HttpConnectReplyTable) {
  struct Case {
    const char* name;
    std::vector<std::string> reply;
    const char* error;
  } cases[] = {
      {"200", {"HTTP/1.1 200 OK\r\n\r\n"}, nullptr},
      {"204 without a reason", {"HTTP/1.1 204\r\n\r\n"}, nullptr},
      {"299", {"HTTP/1.1 299 Fine\r\n\r\n"}, nullptr},
      {"407", {"HTTP/1.1 407 Proxy Authentication Required\r\nX-Why: no\r\n\r\n"},
       "HTTP error: 407 Proxy Authentication Required"},
      {"100 before 200", {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n\r\n"}, "HTTP error: 100 Continue"},
      {"status of four digits", {"HTTP/1.1 2000 OK\r\n\r\n"}, "HTTP error: 2000 OK"},
      {"status of two digits", {"HTTP/1.1 20 OK\r\n\r\n"}, "HTTP error: 20 OK"},
      {"status with a letter", {"HTTP/1.1 20x OK\r\n\r\n"}, "HTTP error: 20x OK"},
      {"reason without a space", {"HTTP/1.1 200OK\r\n\r\n"}, "HTTP error: 200OK"},
      {"version 2", {"HTTP/2.0 200 OK\r\n\r\n"}, "Unknown HTTP version: HTTP/2.0 "},
      {"garbage", {"\x16\x03\x01 hello there\r\n\r\n"}, "Unknown HTTP version: \x16\x03\x01 hello"},
      {"LF line ends", {"HTTP/1.1 200 OK\nX-Via: p\n\n"}, nullptr},
      {"LF, then CR LF", {"HTTP/1.1 200 OK\nX-Via: p\r\n\r\n"}, nullptr},
      {"shortest answer", {"HTTP/1.1 200\n\n"}, nullptr},
      {"fields of 2 KiB", {"HTTP/1.1 200 OK\r\nX: " + std::string(2048, 'a') + "\r\n\r\n"}, nullptr},
      {"closed inside the header", {"HTTP/1.1 200 OK\r\n"}, "The proxy closed the connection before its reply was complete"},
      {"header in pieces", {"HTTP/1.0 2", "00 fine\r", "\n", "\r\n"}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string chunks;
    // Each reply piece is hex-encoded and sent as its own chunk, so "header in pieces" reaches the
    // client across four writes.
    for (const std::string& r : c.reply) chunks += (chunks.empty() ? "\"" : ", \"") + HexOf(r) + "\"";
    // The one step waits for the client's request head before answering, and the client's request
    // is the same in every case.
    std::string steps = "[{\"recv\": \"header\", \"send\": [" + chunks + "]}]";
    PeerProcess peer(PeerArgs("script", {"--steps", steps, "--tail", c.error ? "close" : "drain"}));
    ASSERT_TRUE(peer.Ready());
    auto vio = Client(peer.Port(), svNoSocks, "127.0.0.1", 80);
    if (!c.error)
      EXPECT_NO_THROW(vio->Connect());
    else
      EXPECT_EQ(MessageOf<SocketException>([&] { vio->Connect(); }), c.error);
  }
}

// The CONNECT answer's head holds up to 256 KiB, as a response head of the HTTP client does; fed
// in one piece with the tunnel's first bytes, it is read without them.
TEST(ProxyReplies, HttpConnectHeadBound) {
  // Each filler line is 10 + 90 + 2 = 102 bytes. The loop stops at 2451 lines, 250002 bytes. With
  // the 17-byte status line and the final CR LF the head is 250021 bytes, under 262144 (256 KiB).
  // The second case adds 20005 bytes, reaching 270026.
  std::string fields;
  while (fields.size() < 250000) fields += "X-Filler: " + std::string(90, 'f') + "\r\n";
  struct Case {
    const char* name;
    std::string answer;
    const char* error;
  } cases[] = {
      {"250,000 bytes of fields", "HTTP/1.1 200 OK\r\n" + fields + "\r\n", nullptr},
      {"fields past 256 KiB", "HTTP/1.1 200 OK\r\n" + fields + "X: " + std::string(20000, 'a') + "\r\n\r\n",
       "HTTP response is too large"},
      {"LF and CR LF line ends", "HTTP/1.1 200 OK\n" + fields + "\n", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A line per piece (a read takes from one piece at most), the tunnel's bytes with the last.
    TScriptedVio vio;
    // The pieces end after each LF and include it. Every answer here ends in a line feed, so the
    // last piece closes the loop. The tunnel marker rides on the last piece.
    for (size_t at = 0, end; at < c.answer.size(); at = end) {
      end = std::min(c.answer.find('\n', at) + 1, c.answer.size());
      vio.Feed(c.answer.substr(at, end - at) + (end == c.answer.size() ? "TUNNEL" : ""));
    }
    TProxyOptions options;
    if (c.error) {
      EXPECT_EQ(MessageOf<SocketException>([&] { HttpConnectHandshake(vio, options, "target", 443, ""); }), c.error);
      continue;
    }
    // The handshake is called directly on the scripted stream, without a socket, so the bytes it
    // leaves unread can be checked exactly.
    HttpConnectHandshake(vio, options, "target", 443, "");
    uint8_t rest[8] = {};
    // Exactly the 6 marker bytes remain: the handshake consumed the head and nothing past it, even
    // though the marker came in the same piece as the final blank line.
    EXPECT_EQ(vio.ReadNoWait(rest, 0, 8), 6);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(rest), 6), "TUNNEL");
  }
}

// Beside curl: the CONNECT answers it takes for an open tunnel (it then fetches "inside" through
// it) and those it refuses. curl also opens the tunnel on "200OK", on spaces before the status and
// on a head over 256 KiB, which are refused here.
TEST(ProxyReplies, HttpConnectAnswersBesideCurl) {
  const std::string curl = FindProgram("curl");
  // Only this comparison needs curl, so its absence skips the test rather than failing it.
  if (curl.empty()) GTEST_SKIP() << "curl is not installed";
  // After a tunnel opens, curl sends its GET inside it, and this response (body "inside") is what
  // curl prints when it accepts the CONNECT answer.
  const std::string inside = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\ninside";
  const std::string answers[] = {
      "HTTP/1.1 200 OK\r\n\r\n",
      "HTTP/1.1 200 OK\n\n",
      "HTTP/1.1 200\n\n",
      "HTTP/1.1 200 OK\nX-Via: p\r\n\n",
      "HTTP/1.0 204 No Content\r\n\r\n",
      "HTTP/1.1 299 Fine\r\n\r\n",
      "HTTP/1.1 200 OK\r\nX-Filler: " + std::string(2048, 'f') + "\r\n\r\n",
      "HTTP/1.1 2000 OK\r\n\r\n",
      "HTTP/1.1 20x OK\r\n\r\n",
      "HTTP/2.0 200 OK\r\n\r\n",
      "http/1.1 200 OK\r\n\r\n",
      "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n\r\n",
      "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\nContent-Length: 0\r\n\r\n",
  };
  for (const std::string& answer : answers) {
    SCOPED_TRACE(answer.substr(0, 40));
    // Two steps: the CONNECT answer under test, then, after the next request head, the inner
    // response. A client that refuses the answer never reaches the second step.
    const std::string steps = "[{\"recv\": \"header\", \"send\": [\"" + HexOf(answer) +
                              "\"]}, {\"recv\": \"header\", \"send\": [\"" + HexOf(inside) + "\"]}]";
    PeerProcess peer(PeerArgs("script", {"--steps", steps}));
    ASSERT_TRUE(peer.Ready());
    // -p makes curl tunnel through CONNECT even for an http URL, and --noproxy '' keeps
    // environment settings from bypassing the proxy. A .invalid name never resolves, so the fetch
    // can only succeed through the tunnel.
    const std::string command = curl + " -s -m 10 -p --noproxy '' -x http://127.0.0.1:" + std::to_string(peer.Port()) +
                                " http://tunnel.invalid:81/";
    std::string fetched;
    // If popen fails, fetched stays empty and curl counts as having refused.
    if (FILE* out = popen(command.c_str(), "r")) {
      char buffer[256];
      for (size_t n; (n = fread(buffer, 1, sizeof buffer, out)) > 0;) fetched.append(buffer, n);
      pclose(out);
    }
    auto vio = Client(peer.Port(), svNoSocks, "tunnel.invalid", 81);
    bool opened = true;
    try {
      vio->Connect();
    } catch (const SocketException&) {
      opened = false;
    }
    // The client must open the tunnel exactly when curl fetched "inside", and refuse exactly when
    // curl did not.
    EXPECT_EQ(opened, fetched == "inside") << "curl fetched \"" << fetched << "\"";
  }
}

// The bytes that follow the answer in the same segment are the tunnel's, whatever ends the answer's
// lines.
TEST(ProxyReplies, BytesAfterTheConnectHeaderAreLeftForTheCaller) {
  for (const char* answer : {"HTTP/1.1 200 OK\r\n\r\n", "HTTP/1.1 200\n\n", "HTTP/1.1 200 OK\nX: 1\n\r\n"}) {
    SCOPED_TRACE(answer);
    // The answer and the next 12 bytes arrive in one write, so the handshake's reads may take some
    // tunnel bytes along with the head.
    std::string steps = "[{\"recv\": \"header\", \"send\": [\"" + HexOf(answer + std::string("SERVER-HELLO")) + "\"]}]";
    PeerProcess peer(PeerArgs("script", {"--steps", steps, "--tail", "drain"}));
    ASSERT_TRUE(peer.Ready());
    auto vio = Client(peer.Port(), svNoSocks, "127.0.0.1", 80);
    vio->Connect();
    uint8_t buffer[12];
    int32_t got = 0;
    // Reads until all 12 bytes are in, or the stream ends. A short result shows which tunnel bytes
    // the handshake kept.
    while (got < 12) {
      int32_t n = vio->Read(buffer, got, 12 - got);
      if (n <= 0) break;
      got += n;
    }
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), static_cast<size_t>(got)), "SERVER-HELLO");
  }
}

// A SOCKS5 length field is one byte, so 255 is the longest user, password or host name it can
// carry. CR or LF in the host or user agent would end an HTTP header line early.
TEST(ProxyReplies, UnsendableFieldsAreRefusedBeforeAnyByte) {
  struct Case {
    const char* name;
    TCRSocksVersion version;
    std::string host, user, password, userAgent;
    const char* error;
  } cases[] = {
      {"password of 256 bytes", svSocks5, "127.0.0.1", "u", std::string(256, 'p'), "",
       "Socks password is too long (256 bytes; at most 255)"},
      {"user of 300 bytes", svSocks5, "127.0.0.1", std::string(300, 'u'), "p", "",
       "Socks user name is too long (300 bytes; at most 255)"},
      {"CR LF in the host", svNoSocks, "target\r\nX-Injected: 1", "", "", "",
       "Invalid character in the proxy request's host"},
      {"LF in the user agent", svNoSocks, "target", "", "", "agent\nX: 1",
       "Invalid character in the proxy request's user agent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordFile record;
    // The peer waits for one byte and records whatever arrives, which shows whether the client
    // sent anything before refusing.
    PeerProcess peer(PeerArgs("script", {"--steps", "[{\"recv\": 1}]", "--record", record.Path()}));
    ASSERT_TRUE(peer.Ready());
    auto vio = Client(peer.Port(), c.version, c.host, 80, c.user, c.password);
    vio->UserAgent = c.userAgent;
    EXPECT_EQ(MessageOf<SocketException>([&] { vio->Connect(); }), c.error);
    // The recorded connection holds no bytes: the field was refused before the first write.
    EXPECT_EQ(record.Lines()[0], std::vector<uint8_t>());
  }
  {
    SCOPED_TRACE("host name of 256 bytes, sent by name");
    RecordFile record;
    PeerProcess peer(PeerArgs("script", {"--steps", "[{\"recv\": 1}]", "--record", record.Path()}));
    ASSERT_TRUE(peer.Ready());
    auto vio = Client(peer.Port(), svSocks5, std::string(256, 'h'), 80);
    // With ResolveDNS off the host goes by name in a length-prefixed field, where 256 bytes does
    // not fit.
    vio->ProxyOptions().ResolveDNS = false;
    EXPECT_EQ(MessageOf<SocketException>([&] { vio->Connect(); }),
              "Socks host name is too long (256 bytes; at most 255)");
    EXPECT_EQ(record.Lines()[0], std::vector<uint8_t>());
  }
}

TEST_F(ProxyTest, SystemSettingsChooseTheProxy) {
  RecordFile record;
  PeerProcess proxy(PeerArgs("proxy", {"--record", record.Path()}));
  ASSERT_TRUE(proxy.Ready());
  // Clears proxy variables already set in the environment, so only all_proxy below can choose the
  // proxy.
  CleanProxyEnv clean;
  std::string value = "socks5://127.0.0.1:" + std::to_string(proxy.Port());
  ScopedEnv all("all_proxy", value.c_str());
  TProxyOptions options;
  options.UseSystemSettings = true;
  options.SocksVersion = svSocks5;
  TCRVioTcp vio(&options, "", "127.0.0.1", EchoPort(), ivIPv4);
  vio.Connect();
  // SystemProxyFound reports that the system settings supplied a proxy for this connection.
  EXPECT_TRUE(vio.ProxyOptions().SystemProxyFound);
  ExpectEcho(vio, "via the system proxy");
  std::vector<uint8_t> seen = record.Lines()[0];
  ASSERT_GE(seen.size(), 3u);
  // Only the greeting is checked: {5, 1, 0} shows the system proxy was spoken to as SOCKS5 without
  // authentication.
  EXPECT_EQ(std::vector<uint8_t>(seen.begin(), seen.begin() + 3), Bytes({5, 1, 0}));
}

// ---- independent peers --------------------------------------------------------------------

TEST_F(ProxyTest, ThroughMicrosocksWithAUser) {
  std::string program = FindProgram("microsocks");
  if (program.empty()) GTEST_SKIP() << "microsocks is not installed";
  // microsocks is started on a free port and is not a scripted peer, so its readiness is checked
  // by waiting for the port to accept connections.
  int port = FreePort();
  PeerProcess microsocks({program, "-i", "127.0.0.1", "-p", std::to_string(port), "-u", "zbxuser", "-P", "zbxpass"},
                         false);
  ASSERT_TRUE(WaitListening(port));
  auto vio = Client(port, svSocks5, "127.0.0.1", EchoPort(), "zbxuser", "zbxpass");
  vio->Connect();
  ExpectEcho(*vio, "through microsocks");
  auto wrong = Client(port, svSocks5, "127.0.0.1", EchoPort(), "zbxuser", "nope");
  // microsocks refuses the wrong password the same way the Python proxy does.
  EXPECT_EQ(MessageOf<SocketException>([&] { wrong->Connect(); }), "Socks access denied");
}

TEST_F(ProxyTest, ThroughTinyproxy) {
  // Tinyproxy is given the echo port, which is the only target the client asks it to tunnel to.
  Tinyproxy tinyproxy({EchoPort()});
  if (!tinyproxy.Installed()) GTEST_SKIP() << "tinyproxy is not installed";
  ASSERT_TRUE(tinyproxy.Ready());
  auto vio = Client(tinyproxy.Port(), svNoSocks, "127.0.0.1", EchoPort());
  vio->Connect();
  ExpectEcho(*vio, "through tinyproxy");
}

}  // namespace
}  // namespace zbx::secure
