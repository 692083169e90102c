// Whole exchanges of the HTTP client against a scripted server (plain and TLS) that answers fixed
// bytes: how responses end (interim answers, bodies that HEAD, 204 and 304 never carry, bodies cut
// short, bodies ending at a close without close_notify), uploads whose stream fails, uploads to a
// server that stops reading (the write time-out on every road, not overrun by what is readable) or
// refuses them early (also followed by its FIN) or resets them, time-outs on reused pooled
// connections (never sent again), folded and
// malformed field lines, when a connection may carry the next request, responses destroyed unread, Abort at every stage (each
// point of the connect, a TLS handshake in its worst order and the wait for a pool slot included), how much of an https body waits in memory for a slow reader, HTTP proxies (pooled
// tunnels and the proxy's own answers to CONNECT), and the certificate checks of pooled https
// connections, a caller's TLS session among them (against the HTTP peer).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "error_message.h"
#include "secure/keys/certificate.h"
#include "secure/keys/certificate_test_support.h"
#include "secure/keys/storage_list.h"
#include "secure/transport/connection_pool.h"
#include "secure/transport/http_request.h"
#include "secure/transport/secure_socket.h"
#include "secure/transport/ssl_client.h"
#include "temp_folder.h"
#include "tls_test_certificates.h"
#include "transport_test_support.h"

namespace zbx::secure {
namespace {

using testing::PeerProcess;
using testing::ScriptStep;

// The scripted server: every connection runs the steps from the start, then ends as `tail` says
// (closes, a TLS one without close_notify; half-close; reset).
std::unique_ptr<PeerProcess> ScriptedServer(const std::vector<ScriptStep>& steps, bool tls = false,
                                            const std::string& tail = "close", const std::string& record = "") {
  // A script too long for a command line goes through a file, which the peer reads before it is
  // ready.
  testing::RecordFile file;
  std::string script = testing::ScriptSteps(steps);
  if (script.size() > 65536) {
    std::ofstream(file.Path()) << script;
    script = "@" + file.Path();
  }
  std::vector<std::string> more = {"--steps", script, "--tail", tail};
  if (!record.empty()) more.insert(more.end(), {"--record", record});
  if (tls) {
    more.insert(more.end(), {"--tls-cert", testing::TlsCertificatePath("localhost_rsa_chain.pem"), "--tls-key",
                             testing::TlsCertificatePath("localhost_rsa.key")});
  }
  return std::make_unique<PeerProcess>(testing::PeerArgs("script", more));
}

// Empty pieces of a script: the peer pauses 50 ms before each.
std::vector<std::string> Pause(int ms) { return std::vector<std::string>(static_cast<size_t>(ms / 50), ""); }

std::string Base(const PeerProcess& server, bool tls) {
  return (tls ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(server.Port());
}

// A request of the given group (none: a connection of its own); async says whether TLS reads in
// the background (requests made from an address do).
std::unique_ptr<TScHttpWebRequest> Request(const std::string& url, const std::string& group, bool async = true) {
  std::unique_ptr<TScHttpWebRequest> request;
  if (async) {
    request = std::make_unique<TScHttpWebRequest>(url);
  } else {
    request = std::make_unique<TScHttpWebRequest>();
    request->SetRequestUri(url);
  }
  request->ConnectionGroupName = group;
  request->ReadWriteTimeout = 3;
  return request;
}

using HeldResponses = std::vector<std::unique_ptr<TScHttpWebResponse>>;

// The body, or the failure of the exchange or of the body's read. A response kept in `held`
// keeps its connection out of its pool until the caller clears the list.
std::string BodyOrFailure(TScHttpWebRequest& request, HeldResponses* held = nullptr) {
  try {
    std::unique_ptr<TScHttpWebResponse> response = request.GetResponse();
    TScHttpWebResponse& read = *response;
    if (held != nullptr) held->push_back(std::move(response));
    return read.ReadAsString();
  } catch (const std::exception& e) {
    return std::string("error: ") + e.what();
  }
}

const std::string kNext = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nnext";
constexpr const char* kTruncated = "error: Protocol error: message length is invalid";
constexpr const char* kLengthInvalid = kTruncated;

// Each reply answers a first request; a server that stays open then answers a second request on
// the same connection with "next", while a new connection would get the first reply again: so
// the second body tells whether the connection was reused.
TEST(HttpExchange, FramingTable) {
  struct Case {
    const char* name;
    TScRequestMethod method;
    std::string reply;
    bool staysOpen;
    std::string body;  // or "error: <message>"
    bool reused;
  };
  std::string flood;
  for (int i = 0; i < 101; ++i) flood += "HTTP/1.1 102 Processing\r\n\r\n";
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  const Case cases[] = {
      {"HEAD answered with a length", TScRequestMethod::rmHEAD, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", true,
       "", true},
      {"HEAD answered chunked", TScRequestMethod::rmHEAD, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", true,
       "", true},
      {"100 Continue first", TScRequestMethod::rmGET, "HTTP/1.1 100 Continue\r\n\r\n" + ok, true, "ok", true},
      {"103 with fields, then 102", TScRequestMethod::rmGET,
       "HTTP/1.1 103 Early Hints\r\nLink: </s.css>; rel=preload\r\n\r\nHTTP/1.1 102 Processing\r\n\r\n" + ok, true,
       "ok", true},
      {"a flood of 102", TScRequestMethod::rmGET, flood + ok, false,
       "error: HTTP response has too many interim responses", false},
      {"204 without a length", TScRequestMethod::rmGET, "HTTP/1.1 204 No Content\r\n\r\n", true, "", true},
      {"204 with a length", TScRequestMethod::rmGET, "HTTP/1.1 204 No Content\r\nContent-Length: 9\r\n\r\n", true, "",
       true},
      {"status without a reason", TScRequestMethod::rmGET, "HTTP/1.1 200\r\nContent-Length: 2\r\n\r\nok", true, "ok",
       true},
      {"status 99999999999", TScRequestMethod::rmGET, "HTTP/1.1 99999999999 Huge\r\nContent-Length: 2\r\n\r\nok",
       false, "error: Protocol error: status code is invalid", false},
      {"status -1", TScRequestMethod::rmGET, "HTTP/1.1 -1 Minus\r\nContent-Length: 2\r\n\r\nok", false,
       "error: Protocol error: status code is invalid", false},
      {"status 600", TScRequestMethod::rmGET, "HTTP/1.1 600 Six\r\nContent-Length: 2\r\n\r\nok", false,
       "error: Protocol error: status code is invalid", false},
      {"status of two digits", TScRequestMethod::rmGET, "HTTP/1.1 20 OK\r\nContent-Length: 2\r\n\r\nok", false,
       "error: Protocol error: status code is invalid", false},
      {"short body, then close", TScRequestMethod::rmGET,
       "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(5000, 'b'), false, kTruncated, false},
      {"chunk cut short", TScRequestMethod::rmGET, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n64\r\nabc",
       false, kTruncated, false},
      {"empty chunk-size line", TScRequestMethod::rmGET,
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n\r\n", true, kLengthInvalid, false},
      {"body ends at the close", TScRequestMethod::rmGET, "HTTP/1.1 200 OK\r\n\r\nto the end", false, "to the end",
       false},
      {"Connection: close", TScRequestMethod::rmGET,
       "HTTP/1.1 200 OK\r\nConnection: Keep-Alive, close\r\nContent-Length: 2\r\n\r\nok", true, "ok", false},
      {"HTTP/1.0", TScRequestMethod::rmGET, "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", true, "ok", false},
      {"HTTP/1.0 keep-alive", TScRequestMethod::rmGET,
       "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\nok", true, "ok", true},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ScriptStep> steps = {{"header", {c.reply}}};
    if (c.staysOpen) steps.push_back({"header", {kNext}});
    auto server = ScriptedServer(steps);
    ASSERT_TRUE(server->Ready());
    const std::string group = "framing-" + std::to_string(++number);
    auto first = Request(Base(*server, false) + "/first", group);
    first->Method = c.method;
    EXPECT_EQ(BodyOrFailure(*first), c.body);
    if (!c.staysOpen) continue;
    auto second = Request(Base(*server, false) + "/second", group);
    EXPECT_EQ(BodyOrFailure(*second) == "next", c.reused);
  }
}

// The field lines of a head and of a chunked body's trailer. A line that begins with white space
// continues the field before it (RFC 9112 section 5.2): its text joins that value after one space
// and is never a field of its own (a Location or Set-Cookie folded into another field is not
// followed or taken, as curl takes neither); only an empty line ends the head, a line of spaces is
// a fold. A continuation with no field before it, and white space between a field name and its
// colon (RFC 9112 section 5.1), make the answer invalid. 302 answers are returned, so that their
// fields can be read; a caller's cookie stays unless a Set-Cookie field replaces it.
TEST(HttpExchange, HeadFieldLines) {
  constexpr const char* kInvalid = "error: Protocol error: header field is invalid";
  constexpr const char* kAbsent = "(absent)";
  struct Case {
    const char* name;
    std::string reply;
    std::string body;  // or "error: <message>"
    std::vector<std::pair<std::string, std::string>> fields;
  };
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n";
  const Case cases[] = {
      {"a Location folded into another field",
       "HTTP/1.1 302 Found\r\nX-Info: a\r\n Location: /elsewhere\r\nContent-Length: 0\r\n\r\n", "",
       {{"X-Info", "a Location: /elsewhere"}, {"Location", kAbsent}}},
      {"a Set-Cookie folded into another field on a redirect",
       "HTTP/1.1 302 Found\r\nLocation: /next\r\nX-Info: a\r\n Set-Cookie: planted=1\r\nContent-Length: 0\r\n\r\n", "",
       {{"X-Info", "a Set-Cookie: planted=1"}, {"Set-Cookie", kAbsent}}},
      {"a TAB fold and a fold of spaces only",
       "HTTP/1.1 200 OK\r\nX-Info: a\r\n\t b \r\n   \r\nContent-Length: 2\r\n\r\nok", "ok",
       {{"X-Info", "a b"}, {"b", kAbsent}}},
      {"a fold of an empty value", "HTTP/1.1 200 OK\r\nX-Info:\r\n b\r\nContent-Length: 2\r\n\r\nok", "ok",
       {{"X-Info", "b"}}},
      {"a line of spaces inside the head",
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n   \r\nX-After: 1\r\n\r\nhello", "hello",
       {{"Content-Length", "5"}, {"X-After", "1"}}},
      {"a fold right after the status line",
       "HTTP/1.1 200 OK\r\n Location: /x\r\nContent-Length: 2\r\n\r\nok", kInvalid, {}},
      {"a space before the colon", "HTTP/1.1 200 OK\r\nTransfer-Encoding : chunked\r\nContent-Length: 2\r\n\r\nok",
       kInvalid, {}},
      {"a TAB before the colon", "HTTP/1.1 200 OK\r\nContent-Length\t: 2\r\n\r\nok", kInvalid, {}},
      {"a folded trailer field", chunked + "X-Trailer: a\r\n b\r\n\r\n", "ok", {{"X-Trailer", "a b"}}},
      {"a trailer that begins with a fold", chunked + " X-Trailer: a\r\n\r\n", kInvalid, {}},
      {"a space before a trailer's colon", chunked + "X-Trailer : a\r\n\r\n", kInvalid, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = ScriptedServer({{"header", {c.reply}}});
    ASSERT_TRUE(server->Ready());
    auto request = Request(Base(*server, false) + "/", "");
    request->Cookies = {"sid=1"};
    request->AllowedStatusCodes.set(HttpStatusCodeOf(302));
    std::unique_ptr<TScHttpWebResponse> response;
    std::string body;
    try {
      response = request->GetResponse();
      body = response->ReadAsString();
    } catch (const std::exception& e) {
      body = std::string("error: ") + e.what();
    }
    EXPECT_EQ(body, c.body);
    EXPECT_EQ(request->Cookies, std::vector<std::string>{"sid=1"});
    for (const auto& [name, value] : c.fields) {
      ASSERT_NE(response, nullptr);
      const int32_t index = response->Headers().IndexOf(name);
      EXPECT_EQ(index < 0 ? kAbsent : response->Headers().GetValue(index), value) << name;
    }
  }
}

// What a command prints on stdout.
std::string OutputOf(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

// Head lines end at LF or CR LF (RFC 9112 section 2.2), as curl and Python's http.client read
// them: a field after a bare LF is a field of its own, so one that frames the body (here a
// Transfer-Encoding beside a Content-Length) frames it for the client as for those peers, and the
// connection of a head that framed its body twice is not reused; a status line ended by LF is
// followed by its fields. A CR or NUL inside a line is refused (RFC 9110 section 5.5: the peers
// disagree there). Each reply answers a pooled request; a second request of the pool tells whether
// the connection was reused (the server answers it "next" on the same connection); curl and
// http.client read the same reply where the row says so. The chunked body below holds a whole
// answer, its rest sent 0.4 s after its size line: a client that took the 4 bytes of
// Content-Length for the body would hand the rest to the next request as its response.
TEST(HttpExchange, HeadLinesEndAtLineFeeds) {
  constexpr const char* kFieldInvalid = "error: Protocol error: header field is invalid";
  const std::string inner = "HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\nSMUGGLED";
  std::vector<std::string> smuggling = {"HTTP/1.1 200 OK\r\nContent-Length: 4\r\nX-A: a\nTransfer-Encoding: chunked\r\n\r\n2e\r\n"};
  for (const std::string& pause : Pause(400)) smuggling.push_back(pause);
  smuggling.push_back(inner + "\r\n0\r\n\r\n");
  struct Case {
    const char* name;
    std::vector<std::string> reply;
    std::string body;  // or "error: <message>"
    bool reused;
    std::vector<std::pair<std::string, std::string>> fields;
    bool peers;  // curl and http.client read the same body
  };
  const Case cases[] = {
      {"a Transfer-Encoding after a bare LF", smuggling, inner, false,
       {{"X-A", "a"}, {"Transfer-Encoding", "chunked"}}, true},
      {"a status line ended by LF", {"HTTP/1.1 200 OK\nContent-Length: 2\r\n\r\nok"}, "ok", true,
       {{"Content-Length", "2"}}, true},
      {"every line ended by LF", {"HTTP/1.1 200 OK\nContent-Length: 2\nX-B: b\n\nok"}, "ok", true, {{"X-B", "b"}},
       true},
      {"a field after a bare LF in a value", {"HTTP/1.1 200 OK\r\nX-A: a\nX-B: b\r\nContent-Length: 2\r\n\r\nok"},
       "ok", true, {{"X-A", "a"}, {"X-B", "b"}}, true},
      {"a trailer ended by LF",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\nX-T: t\nX-U: u\r\n\r\n"}, "ok", true,
       {{"X-T", "t"}, {"X-U", "u"}}, true},
      {"a CR inside a field", {"HTTP/1.1 200 OK\r\nX-A: a\rX-B: b\r\nContent-Length: 2\r\n\r\nok"}, kFieldInvalid,
       false, {}, false},
      {"a NUL inside a field", {std::string("HTTP/1.1 200 OK\r\nX-A: a") + '\0' + "b\r\nContent-Length: 2\r\n\r\nok"},
       kFieldInvalid, false, {}, false},
      {"a CR inside the status line", {"HTTP/1.1 200 OK\rX: y\r\nContent-Length: 2\r\n\r\nok"},
       "error: Protocol error: message is invalid", false, {}, false},
  };
  const std::string curl = testing::FindProgram("curl");
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = ScriptedServer({{"header", c.reply}, {"header", {kNext}}});
    ASSERT_TRUE(server->Ready());
    const std::string url = Base(*server, false) + "/";
    const std::string group = "lines-" + std::to_string(++number);
    auto first = Request(url, group);
    std::unique_ptr<TScHttpWebResponse> response;
    std::string body;
    try {
      response = first->GetResponse();
      body = response->ReadAsString();
    } catch (const std::exception& e) {
      body = std::string("error: ") + e.what();
    }
    EXPECT_EQ(body, c.body);
    for (const auto& [name, value] : c.fields) {
      ASSERT_NE(response, nullptr);
      const int32_t index = response->Headers().IndexOf(name);
      EXPECT_EQ(index < 0 ? "(absent)" : response->Headers().GetValue(index), value) << name;
    }
    response.reset();
    auto second = Request(url, group);
    const std::string next = BodyOrFailure(*second);
    EXPECT_NE(next, "SMUGGLED");
    EXPECT_EQ(next == "next", c.reused) << next;
    if (!c.peers) continue;
    EXPECT_EQ(OutputOf(testing::ReferencePython() + " " + ZBX_TEST_DIR + "/peers/http_client_get.py " + url), c.body)
        << "http.client";
    if (!curl.empty()) {
      EXPECT_EQ(OutputOf(curl + " -s -m 10 --noproxy '*' " + url), c.body) << "curl";
    }
  }

  // The same answer through tinyproxy, which relays a pooled tunnel's bytes as they come.
  if (testing::FindProgram("tinyproxy").empty()) return;
  auto server = ScriptedServer({{"header", smuggling}, {"header", {kNext}}});
  ASSERT_TRUE(server->Ready());
  testing::Tinyproxy through({server->Port()});
  ASSERT_TRUE(through.Ready());
  auto viaProxy = [&] {
    auto request = Request(Base(*server, false) + "/", "lines-proxy");
    request->Proxy.Address = "127.0.0.1";
    request->Proxy.Port = through.Port();
    return BodyOrFailure(*request);
  };
  EXPECT_EQ(viaProxy(), inner);
  EXPECT_NE(viaProxy(), "SMUGGLED");
}

// Over TLS the server ends without close_notify: a body without a length ends there, one with a
// length must be complete, both with reading in the background and on demand.
TEST(HttpExchange, TlsBodyEndsAtACloseWithoutCloseNotify) {
  testing::TlsTestStores stores;
  const std::string large(50000, 'x');  // the script travels as one argument, below 128 KiB
  struct Case {
    const char* name;
    std::string reply;
    std::string body;
  };
  const Case cases[] = {
      {"no length", "HTTP/1.1 200 OK\r\n\r\nto the end", "to the end"},
      {"no length, 50000 bytes", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + large, large},
      {"a length, all of it", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nwhole", "whole"},
      {"a length, cut short", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort", kTruncated},
  };
  for (const Case& c : cases) {
    auto server = ScriptedServer({{"header", {c.reply}}}, true);
    ASSERT_TRUE(server->Ready());
    for (bool async : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (async ? ", reading in the background" : ", reading on demand"));
      auto request = Request(Base(*server, true) + "/", "", async);
      EXPECT_EQ(BodyOrFailure(*request), c.body);
    }
  }
}

// The caller disconnects the request (closing its connection of its own) before reading the
// response: the body that came with the head is still handed over; a framed body cut short by
// the close is an error.
TEST(HttpExchange, BodyReceivedBeforeADisconnectIsRead) {
  testing::TlsTestStores stores;
  struct Case {
    const char* name;
    std::string reply;
    std::string body;
  };
  const Case cases[] = {
      {"a length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nwhole", "whole"},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", "abcde"},
      {"to the end", "HTTP/1.1 200 OK\r\n\r\nto the end", "to the end"},
      {"a length, more to come", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort", kTruncated},
  };
  for (const Case& c : cases) {
    for (bool tls : {false, true}) {
      auto server = ScriptedServer({{"header", {c.reply}}}, tls);
      ASSERT_TRUE(server->Ready());
      for (bool async : {true, false}) {
        if (!tls && !async) continue;
        SCOPED_TRACE(std::string(c.name) + (!tls ? ", plain" : async ? ", TLS in the background" : ", TLS on demand"));
        auto request = Request(Base(*server, tls) + "/", "", async);
        std::string body;
        try {
          auto response = request->GetResponse();
          request->Disconnect();
          body = response->ReadAsString();
        } catch (const std::exception& e) {
          body = std::string("error: ") + e.what();
        }
        EXPECT_EQ(body, c.body);
      }
    }
  }
}

// A chunked upload whose stream fails (its buffer's read throws, an ifstream opened on a folder, or
// one that never opened) fails the request: the connection is dropped without the last chunk, so
// the server never takes the body for complete, as Python's http.client leaves a generator that
// raises; a stream that simply ends is sent whole.
TEST(HttpExchange, UploadWhoseStreamFailsIsNotSentAsComplete) {
  // Gives `good` bytes, then fails as a broken source does.
  class FailingBuffer : public std::streambuf {
  public:
    explicit FailingBuffer(size_t good) : data_(good, 'x') { setg(data_.data(), data_.data(), data_.data() + good); }

  protected:
    int_type underflow() override { throw std::runtime_error("the source broke"); }

  private:
    std::string data_;
  };
  // The chunked body after the head the server recorded: its data, and whether the last chunk came.
  struct Received {
    std::string data;
    bool complete = false;
  };
  auto decode = [](const std::vector<uint8_t>& bytes) {
    const std::string text(bytes.begin(), bytes.end());
    Received out;
    size_t at = text.find("\r\n\r\n");
    if (at == std::string::npos) return out;
    at += 4;
    for (;;) {
      const size_t eol = text.find("\r\n", at);
      if (eol == std::string::npos) return out;
      const size_t size = std::stoul(text.substr(at, eol - at), nullptr, 16);
      if (size == 0) {
        out.complete = text.compare(eol, 4, "\r\n\r\n") == 0;
        return out;
      }
      out.data += text.substr(eol + 2, size);
      at = eol + 2 + size + 2;
    }
  };
  TempFolder folder;
  // 5 chunks of 1000 bytes and the last one; the server answers once that much came.
  const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ndone";
  const std::string steps = testing::ScriptSteps({{"header", {}}, {"5040", {reply}}});
  struct Case {
    const char* name;
    std::function<std::unique_ptr<std::istream>()> stream;
    size_t sent;  // bytes of body before the failure, or of the whole body
    bool fails;
  };
  FailingBuffer failing(5000);
  const Case cases[] = {
      {"fails after 5000 bytes", [&] { return std::make_unique<std::istream>(&failing); }, 5000, true},
      {"a folder", [&] { return std::make_unique<std::ifstream>(folder.Path(), std::ios::binary); }, 0, true},
      {"never opened", [&] { return std::make_unique<std::ifstream>(folder / "missing", std::ios::binary); }, 0, true},
      {"ends after 5000 bytes", [] { return std::make_unique<std::istringstream>(std::string(5000, 'x')); }, 5000,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::RecordFile record;
    PeerProcess server(testing::PeerArgs("script", {"--steps", steps, "--record", record.Path()}));
    ASSERT_TRUE(server.Ready());
    auto request = Request(Base(server, false) + "/upload", "");
    request->Method = TScRequestMethod::rmPOST;
    request->SetSendChunked(true);
    request->SendBlockSize = 1000;
    std::unique_ptr<std::istream> stream = c.stream();
    request->RequestStream = stream.get();
    EXPECT_EQ(BodyOrFailure(*request),
              c.fails ? "error: File upload interrupted: the request body's stream failed after " +
                            std::to_string(c.sent) + " bytes"
                      : "done");
    const auto lines = record.Lines();
    ASSERT_EQ(lines.size(), 1u);
    const Received received = decode(lines[0]);
    EXPECT_EQ(received.data, std::string(c.sent, 'x'));
    EXPECT_EQ(received.complete, !c.fails);
  }

  SCOPED_TRACE("Python's http.client");
  testing::RecordFile record;
  PeerProcess server(testing::PeerArgs("script", {"--steps", steps, "--record", record.Path()}));
  ASSERT_TRUE(server.Ready());
  const std::string client =
      "import http.client, sys\n"
      "def body():\n"
      "    yield b'x' * 5000\n"
      "    raise OSError('the source broke')\n"
      "c = http.client.HTTPConnection('127.0.0.1', int(sys.argv[1]), timeout=10)\n"
      "c.request('POST', '/upload', body=body(), encode_chunked=True)\n";
  const std::string command = testing::ReferencePython() + " -c \"" + client + "\" " +
                              std::to_string(server.Port()) + " 2>/dev/null";
  EXPECT_NE(std::system(command.c_str()), 0);
  const auto lines = record.Lines();
  ASSERT_EQ(lines.size(), 1u);
  const Received received = decode(lines[0]);
  EXPECT_EQ(received.data, std::string(5000, 'x'));
  EXPECT_FALSE(received.complete);
}

// A request that gets no answer says why: a server that reads the request and closes closed it
// without an answer; one that stays silent lets the read time out after ReadWriteTimeout (plain,
// TLS reading in the background and on demand alike).
TEST(HttpExchange, FailureTextsSayWhatHappened) {
  testing::TlsTestStores stores;
  for (bool tls : {false, true}) {
    auto closing = ScriptedServer({{"header", {}}, {"3", {}}}, tls);
    auto silent = ScriptedServer({{"header", {}}, {"100000", {}}}, tls);
    ASSERT_TRUE(closing->Ready() && silent->Ready());
    for (bool async : {true, false}) {
      if (!tls && !async) continue;
      SCOPED_TRACE(!tls ? "plain" : async ? "TLS in the background" : "TLS on demand");
      auto post = Request(Base(*closing, tls) + "/", "", async);
      post->Method = TScRequestMethod::rmPOST;
      post->ContentLength = 3;
      post->WriteBuffer({'a', 'b', 'c'});
      EXPECT_EQ(BodyOrFailure(*post), "error: The server closed the connection without a complete answer");
      auto get = Request(Base(*silent, tls) + "/", "", async);
      get->ReadWriteTimeout = 1;
      EXPECT_EQ(BodyOrFailure(*get), "error: The reading timed out after 1000 milliseconds");
    }
  }
}

// Abort from another thread ends a body read at once, with or without a pool: the server sends a
// byte every 50 ms for 30 s and never finishes.
TEST(HttpExchange, AbortEndsABodyRead) {
  std::vector<std::string> drip(600, "d");
  drip.insert(drip.begin(), "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n");
  auto server = ScriptedServer({{"header", drip}});
  ASSERT_TRUE(server->Ready());
  for (const char* group : {"", "abort-body"}) {
    SCOPED_TRACE(*group ? "pooled" : "a connection of its own");
    auto request = Request(Base(*server, false) + "/", group);
    auto response = request->GetResponse();
    std::thread aborter([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      request->Abort();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(MessageOf([&] { response->ReadAsString(); }), "Operation canceled");
    aborter.join();
    // Far less than the server's 30 s of drip.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  }
}

// Behind an HTTP proxy a pooled connection is a tunnel to one origin: a request for another port
// of the same host never rides it (plain and https, through the Python proxy and tinyproxy).
TEST(HttpExchange, PooledTunnelsKeepTheirOrigin) {
  testing::TlsTestStores stores;
  PeerProcess python(testing::PeerArgs("proxy"));
  ASSERT_TRUE(python.Ready());
  int number = 0;
  for (bool tls : {false, true}) {
    // Each origin answers its letter to every request on a connection, three at most.
    std::unique_ptr<PeerProcess> origins[2];
    for (int i = 0; i < 2; ++i) {
      const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n" + std::string(1, static_cast<char>('A' + i));
      origins[i] = ScriptedServer({{"header", {reply}}, {"header", {reply}}, {"header", {reply}}}, tls);
      ASSERT_TRUE(origins[i]->Ready());
    }
    testing::Tinyproxy tinyproxy({origins[0]->Port(), origins[1]->Port()});
    std::vector<std::pair<std::string, int>> proxies = {{"the Python proxy", python.Port()}};
    if (tinyproxy.Installed()) {
      ASSERT_TRUE(tinyproxy.Ready());
      proxies.emplace_back("tinyproxy", tinyproxy.Port());
    }
    for (const auto& [name, port] : proxies) {
      SCOPED_TRACE(name + (tls ? ", https" : ", http"));
      const std::string group = "tunnel-origin-" + std::to_string(++number);
      for (int i : {0, 1, 0, 1}) {
        auto request = Request(Base(*origins[i], tls) + "/", group);
        request->Proxy.Address = "127.0.0.1";
        request->Proxy.Port = port;
        EXPECT_EQ(BodyOrFailure(*request), std::string(1, static_cast<char>('A' + i)));
      }
    }
  }
}

// A proxy's own answer to CONNECT is never the site's: any 2xx opens the tunnel (the origin
// answers inside it), anything else fails the request as the proxy's error, and is neither
// followed, nor given to the origin's authentication, nor a source of cookies, nor retried, nor
// returned as an allowed status. The CONNECT request names the target in its Host field.
TEST(HttpExchange, ProxyAnswersToConnect) {
  const std::string origin = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\norigin";
  struct Case {
    const char* name;
    std::string answer;
    std::string outcome;  // the body, or "error: <message>"
    int32_t status;       // the request's StatusNumber afterwards
  };
  const Case cases[] = {
      {"302 with a cookie",
       "HTTP/1.1 302 Found\r\nLocation: https://origin.test:8443/login\r\nSet-Cookie: proxy=1\r\n"
       "Content-Length: 0\r\n\r\n",
       "error: HTTP proxy error: 302 Found", 302},
      {"407", "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\n\r\n",
       "error: HTTP proxy error: 407 Proxy Authentication Required", 407},
      {"401 with a Digest challenge",
       "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n\", qop=\"auth\"\r\n"
       "Content-Length: 0\r\n\r\n",
       "error: HTTP proxy error: 401 Unauthorized", 401},
      {"502", "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n", "error: HTTP proxy error: 502 Bad Gateway",
       502},
      {"201 opens the tunnel", "HTTP/1.1 201 Created\r\n\r\n", "origin", 0},
      {"200 with a length opens the tunnel", "HTTP/1.1 200 Connection established\r\nContent-Length: 9\r\n\r\n",
       "origin", 0},
  };
  for (const Case& c : cases) {
    const bool opens = c.status == 0;
    for (const char* scheme : {"http", "https"}) {
      if (opens && std::string(scheme) == "https") continue;  // no TLS origin behind the scripted proxy
      SCOPED_TRACE(std::string(c.name) + ", " + scheme);
      testing::RecordFile record;
      std::vector<ScriptStep> steps = {{"header", {c.answer}}};
      if (opens) steps.push_back({"header", {origin}});
      PeerProcess proxy(testing::PeerArgs("script", {"--steps", testing::ScriptSteps(steps), "--record", record.Path()}));
      ASSERT_TRUE(proxy.Ready());
      auto request = Request(std::string(scheme) + "://origin.test:8443/x", "");
      request->Proxy.Address = "127.0.0.1";
      request->Proxy.Port = proxy.Port();
      request->Host = "custom.example";
      request->Cookies = {"sid=1"};
      request->Credentials.UserName = "u";
      request->Credentials.Password = "p";
      request->Credentials.AuthenticationType = watDigest;
      request->AllowedStatusCodes.set(HttpStatusCodeOf(302));
      request->AllowedStatusCodes.set(HttpStatusCodeOf(407));
      int attempts = 0, authentications = 0;
      request->BeforeSendRequest = [&](TScHttpWebRequest*) { ++attempts; };
      request->OnAuthenticationNeeded = [&](TScHttpWebRequest*) { ++authentications; };
      const uint64_t backOffs = TScHttpWebRequest::BackOffCount();
      EXPECT_EQ(BodyOrFailure(*request), c.outcome);
      EXPECT_EQ(TScHttpWebRequest::BackOffCount(), backOffs);  // no wait for another attempt
      EXPECT_EQ(request->StatusNumber(), c.status);
      EXPECT_EQ(attempts, 1);
      EXPECT_EQ(authentications, 0);
      EXPECT_EQ(request->Cookies, std::vector<std::string>{"sid=1"});
      EXPECT_EQ(request->Headers.IndexOf("Authorization"), -1);
      const auto lines = record.Lines();
      EXPECT_EQ(lines.size(), 1u);
      if (lines.empty()) continue;
      const std::string seen(lines[0].begin(), lines[0].end());
      EXPECT_TRUE(seen.starts_with("CONNECT origin.test:8443 HTTP/1.1\r\nHost: origin.test:8443\r\n")) << seen;
      // The caller's Host goes only to the origin, inside the tunnel.
      const size_t end = seen.find("\r\n\r\n");
      EXPECT_EQ(seen.substr(0, end).find("custom.example"), std::string::npos) << seen;
      EXPECT_EQ(seen.find("\r\nHost: custom.example\r\n", end) != std::string::npos, opens) << seen;
    }
  }
}

// The proxy's 2xx opens the tunnel and TLS starts in it (the Python proxy answering 201 with a
// length), and an independent proxy's refusal (tinyproxy's 403 for a port it does not allow, with
// its page) is the proxy's error.
TEST(HttpExchange, ProxyAnswersFromRealProxies) {
  testing::TlsTestStores stores;
  auto server = ScriptedServer({{"header", {"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nsite"}}}, true);
  ASSERT_TRUE(server->Ready());
  PeerProcess created(testing::PeerArgs("proxy", {"--connect-reply", "HTTP/1.1 201 Created\r\nContent-Length: 3\r\n\r\n"}));
  ASSERT_TRUE(created.Ready());
  auto request = Request(Base(*server, true) + "/", "");
  request->Proxy.Address = "127.0.0.1";
  request->Proxy.Port = created.Port();
  EXPECT_EQ(BodyOrFailure(*request), "site");

  testing::Tinyproxy tinyproxy({1});
  if (!tinyproxy.Installed()) GTEST_SKIP() << "tinyproxy is not installed";
  ASSERT_TRUE(tinyproxy.Ready());
  for (const std::string& base : {Base(*server, true), "http://127.0.0.1:" + std::to_string(server->Port())}) {
    SCOPED_TRACE(base);
    auto refused = Request(base + "/", "");
    refused->Proxy.Address = "127.0.0.1";
    refused->Proxy.Port = tinyproxy.Port();
    refused->AllowedStatusCodes.set(HttpStatusCodeOf(403));
    const std::string outcome = BodyOrFailure(*refused);
    EXPECT_TRUE(outcome.starts_with("error: HTTP proxy error: 403 ")) << outcome;
    EXPECT_EQ(refused->StatusNumber(), 403);
  }
}

// The proxy of the system settings is used as a given HTTP proxy is: the request's one CONNECT
// (with the proxy's credentials) goes to the proxy, the origin gets only what goes through the
// tunnel; the variable of the request's scheme is read, then all_proxy, and a proxy set for the
// other scheme is not used. Through the Python proxy (asking for the credentials) and tinyproxy.
TEST(HttpExchange, SystemProxyCarriesTheOneConnect) {
  testing::TlsTestStores stores;
  testing::RecordFile proxyRecord;
  PeerProcess python(testing::PeerArgs("proxy", {"--record", proxyRecord.Path(), "--user", "zu", "--password", "zp:1"}));
  ASSERT_TRUE(python.Ready());
  const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\norigin";
  enum class Via { kGiven, kSystem, kDirect };
  struct Case {
    const char* name;
    bool tls;
    Via via;
    const char* variable;  // the proxy variable set (kSystem and kDirect)
    bool tinyproxy = false;
  };
  const Case cases[] = {
      {"given proxy, http", false, Via::kGiven, ""},
      {"given proxy, https", true, Via::kGiven, ""},
      {"all_proxy, http", false, Via::kSystem, "all_proxy"},
      {"all_proxy, https", true, Via::kSystem, "all_proxy"},
      {"http_proxy, http", false, Via::kSystem, "http_proxy"},
      {"https_proxy, https", true, Via::kSystem, "https_proxy"},
      {"https_proxy only, http", false, Via::kDirect, "https_proxy"},
      {"http_proxy only, https", true, Via::kDirect, "http_proxy"},
      {"tinyproxy as http_proxy, http", false, Via::kSystem, "http_proxy", true},
      {"tinyproxy as all_proxy, https", true, Via::kSystem, "all_proxy", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::RecordFile originRecord;
    std::unique_ptr<PeerProcess> origin;
    {
      std::vector<std::string> more = {"--steps", testing::ScriptSteps({{"header", {reply}}}), "--record",
                                       originRecord.Path()};
      if (c.tls)
        more.insert(more.end(), {"--tls-cert", testing::TlsCertificatePath("localhost_rsa_chain.pem"), "--tls-key",
                                 testing::TlsCertificatePath("localhost_rsa.key")});
      origin = std::make_unique<PeerProcess>(testing::PeerArgs("script", more));
    }
    ASSERT_TRUE(origin->Ready());
    std::unique_ptr<testing::Tinyproxy> tinyproxy;
    int proxyPort = python.Port();
    if (c.tinyproxy) {
      tinyproxy = std::make_unique<testing::Tinyproxy>(std::vector<int>{origin->Port()});
      if (!tinyproxy->Installed()) continue;
      ASSERT_TRUE(tinyproxy->Ready());
      proxyPort = tinyproxy->Port();
    }
    const size_t before = proxyRecord.Lines(0).size();
    testing::CleanProxyEnv clean;
    const std::string value = "http://127.0.0.1:" + std::to_string(proxyPort);
    testing::ScopedEnv variable(*c.variable ? c.variable : "all_proxy", *c.variable ? value.c_str() : nullptr);
    auto request = Request(Base(*origin, c.tls) + "/", "");
    request->Proxy.Credentials().UserName = "zu";
    request->Proxy.Credentials().Password = "zp:1";
    if (c.via == Via::kGiven) {
      request->Proxy.Address = "127.0.0.1";
      request->Proxy.Port = proxyPort;
    } else {
      request->Proxy.UseSystemSettings = true;
    }
    EXPECT_EQ(BodyOrFailure(*request), "origin");
    EXPECT_EQ(request->Proxy.SystemProxyInUse, c.via == Via::kSystem);

    const auto originLines = originRecord.Lines();
    EXPECT_EQ(originLines.size(), 1u);
    for (const auto& bytes : originLines) {
      const std::string received(bytes.begin(), bytes.end());
      EXPECT_TRUE(received.starts_with("GET / HTTP/1.1\r\n")) << received;
      EXPECT_EQ(received.find("Proxy-"), std::string::npos) << received;
      EXPECT_EQ(received.find("CONNECT"), std::string::npos) << received;
    }

    const size_t proxied = before + (c.via == Via::kDirect || c.tinyproxy ? 0 : 1);
    const auto proxyLines = proxyRecord.Lines(proxied);
    EXPECT_EQ(proxyLines.size(), proxied);
    if (proxyLines.size() != proxied || proxied == before) continue;
    const std::string seen(proxyLines.back().begin(), proxyLines.back().end());
    const std::string target = (c.tls ? "localhost:" : "127.0.0.1:") + std::to_string(origin->Port());
    EXPECT_TRUE(seen.starts_with("CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n")) << seen;
    EXPECT_NE(seen.find("\r\nProxy-Authorization: Basic enU6enA6MQ==\r\n"), std::string::npos) << seen;
  }
}

// A SOCKS proxy of the system settings (all_proxy with a SOCKS scheme) is spoken to in SOCKS by
// the transport and the request sends no CONNECT; socks5h leaves the name to the proxy. An HTTP
// proxy at a bracketed IPv6 address is reached there.
TEST(HttpExchange, SystemProxySchemesAndAddresses) {
  testing::TlsTestStores stores;
  const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\norigin";
  struct Case {
    const char* name;
    bool tls;
    std::string scheme;                 // of the all_proxy value; "microsocks": that peer as socks5
    std::string proxyHost = "127.0.0.1";  // where the Python proxy listens
  };
  const Case cases[] = {
      {"socks5, http", false, "socks5"},
      {"socks5, https", true, "socks5"},
      {"socks5h, http", false, "socks5h"},
      {"socks4, http", false, "socks4"},
      {"socks, https", true, "socks"},
      {"http at [::1], http", false, "http", "::1"},
      {"microsocks, https", true, "microsocks"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::RecordFile originRecord, proxyRecord;
    std::vector<std::string> more = {"--steps", testing::ScriptSteps({{"header", {reply}}}), "--record",
                                     originRecord.Path()};
    if (c.tls)
      more.insert(more.end(), {"--tls-cert", testing::TlsCertificatePath("localhost_rsa_chain.pem"), "--tls-key",
                               testing::TlsCertificatePath("localhost_rsa.key")});
    PeerProcess origin(testing::PeerArgs("script", more));
    ASSERT_TRUE(origin.Ready());
    std::unique_ptr<PeerProcess> proxy;
    std::string value;
    if (c.scheme == "microsocks") {
      const std::string program = testing::FindProgram("microsocks");
      if (program.empty()) continue;
      const int port = testing::FreePort();
      proxy = std::make_unique<PeerProcess>(
          std::vector<std::string>{program, "-i", "127.0.0.1", "-p", std::to_string(port)}, false);
      ASSERT_TRUE(testing::WaitListening(port));
      value = "socks5://127.0.0.1:" + std::to_string(port);
    } else {
      proxy = std::make_unique<PeerProcess>(testing::PeerArgs("proxy", {"--host", c.proxyHost, "--record", proxyRecord.Path()}));
      if (c.proxyHost == "::1" && !proxy->Ready()) continue;  // no IPv6 loopback here
      ASSERT_TRUE(proxy->Ready());
      const std::string host = c.proxyHost == "::1" ? "[::1]" : c.proxyHost;
      value = c.scheme + "://" + host + ":" + std::to_string(proxy->Port());
    }
    testing::CleanProxyEnv clean;
    testing::ScopedEnv all("all_proxy", value.c_str());
    // By name where the proxy resolves it (an address literal goes as an address).
    const std::string url = c.scheme == "socks5h" ? "http://localhost:" + std::to_string(origin.Port()) : Base(origin, c.tls);
    auto request = Request(url + "/", "");
    request->Proxy.UseSystemSettings = true;
    EXPECT_EQ(BodyOrFailure(*request), "origin");
    EXPECT_EQ(request->Proxy.SystemProxyInUse, c.scheme == "http");

    const auto originLines = originRecord.Lines();
    EXPECT_EQ(originLines.size(), 1u);
    for (const auto& bytes : originLines)
      EXPECT_TRUE(std::string(bytes.begin(), bytes.end()).starts_with("GET / HTTP/1.1\r\n"));
    if (c.scheme == "microsocks") continue;

    const auto proxyLines = proxyRecord.Lines();
    EXPECT_EQ(proxyLines.size(), 1u);
    if (proxyLines.empty() || proxyLines[0].size() < 8) {
      ADD_FAILURE() << "the proxy got too little";
      continue;
    }
    const std::vector<uint8_t>& seen = proxyLines[0];
    const std::string port = std::to_string(origin.Port());
    if (c.scheme == "http") {
      EXPECT_TRUE(std::string(seen.begin(), seen.end()).starts_with("CONNECT 127.0.0.1:" + port + " "));
    } else if (c.scheme == "socks4" || c.scheme == "socks") {
      EXPECT_EQ(seen[0], 4);
    } else {
      // Greeting, then the connect request: the address as the client resolved it, or the name.
      EXPECT_EQ(std::vector<uint8_t>(seen.begin(), seen.begin() + 6), testing::Bytes({5, 1, 0, 5, 1, 0}));
      EXPECT_EQ(seen[6], c.scheme == "socks5h" ? 3 : 1);
    }
  }
}

// Proxy settings that cannot be used fail the request before anything goes out: a system proxy
// value without a host, with a port that would wrap into the proxy's (105424 reaches 39888), or
// asking for TLS to the proxy (where the proxy's credentials would go in clear); a given proxy port
// or a site port outside 1-65535. Neither the proxy nor the site hears of the request, and curl,
// given the same values, reaches neither.
TEST(HttpExchange, ProxySettingsThatCannotBeUsedFailTheRequest) {
  testing::RecordFile originRecord, proxyRecord;
  PeerProcess origin(testing::PeerArgs(
      "script", {"--steps", testing::ScriptSteps({{"header", {"HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\norigin"}}}),
                 "--record", originRecord.Path()}));
  PeerProcess proxy(testing::PeerArgs("proxy", {"--record", proxyRecord.Path()}));
  ASSERT_TRUE(origin.Ready() && proxy.Ready());
  const std::string site = "127.0.0.1:" + std::to_string(origin.Port());
  const std::string wrapped = std::to_string(proxy.Port() + 65536);
  struct Case {
    const char* variable;  // the system proxy variable set, or "" for a given proxy
    std::string value;     // its value, or the given proxy's port
    std::string url;
    std::string message;
  };
  const Case cases[] = {
      {"http_proxy", "http://127.0.0.1:" + wrapped, "http://" + site + "/",
       "The proxy setting http_proxy cannot be used: its port is not a number from 1 to 65535"},
      {"http_proxy", "http://[::1", "http://" + site + "/",
       "The proxy setting http_proxy cannot be used: its IPv6 address has no closing ']'"},
      {"http_proxy", ":" + std::to_string(proxy.Port()), "http://" + site + "/",
       "The proxy setting http_proxy cannot be used: it names no host"},
      {"http_proxy", "http://u:p@", "http://" + site + "/", "The proxy setting http_proxy cannot be used: it names no host"},
      {"all_proxy", "socks5://", "http://" + site + "/", "The proxy setting all_proxy cannot be used: it names no host"},
      {"https_proxy", "https://127.0.0.1:" + std::to_string(proxy.Port()), "https://" + site + "/",
       "The proxy setting https_proxy cannot be used: TLS to a proxy (https://) is not supported"},
      {"", wrapped, "http://" + site + "/", "Wrong port number"},
      {"", std::to_string(proxy.Port() - 65536), "http://" + site + "/", "Wrong port number"},
      {"", "", "http://127.0.0.1:" + std::to_string(origin.Port() + 65536) + "/", "Wrong port number"},
      {"", "", "http://127.0.0.1:0/", "Wrong port number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + " " + c.value + " " + c.url);
    testing::CleanProxyEnv clean;
    testing::ScopedEnv variable(*c.variable ? c.variable : "all_proxy", *c.variable ? c.value.c_str() : nullptr);
    auto request = Request(c.url, "");
    request->Proxy.Credentials().UserName = "zu";
    request->Proxy.Credentials().Password = "zp";
    if (*c.variable) {
      request->Proxy.UseSystemSettings = true;
    } else if (!c.value.empty()) {
      request->Proxy.Address = "127.0.0.1";
      request->Proxy.Port = std::stoi(c.value);
    }
    EXPECT_EQ(BodyOrFailure(*request), "error: " + c.message);
    if (!*c.variable) continue;
    const std::string curl = testing::FindProgram("curl");
    if (curl.empty()) continue;
    EXPECT_NE(std::system((curl + " -sS -m 2 -o /dev/null " + c.url + " 2>/dev/null").c_str()), 0);
  }
  // Nothing reached either (curl spoke TLS to the https one, recorded once curl gave up: no
  // CONNECT in clear).
  for (const auto& line : proxyRecord.Lines())
    EXPECT_EQ(std::string(line.begin(), line.end()).find("CONNECT"), std::string::npos);
  EXPECT_EQ(originRecord.Lines(0).size(), 0u);
}

// A pooled https connection goes only to a request whose own certificate check accepts the
// server: each request's handler runs on the chain the connection's handshake saw, on reuse and
// after a resumed handshake (which shows no certificate), and a pool keeps no request's handler for
// the connections it opens later.
TEST(HttpExchange, PooledTlsConnectionsAnswerEachRequestsCheck) {
  testing::TlsTestStores stores;
  testing::PeerProcess https({testing::ReferencePython(), std::string(ZBX_TEST_DIR) + "/peers/http_peer.py",
                              "--tls-cert", testing::TlsCertificatePath("localhost_rsa_chain.pem"), "--tls-key",
                              testing::TlsCertificatePath("localhost_rsa.key")});
  ASSERT_TRUE(https.Ready());
  const std::string base = "https://localhost:" + std::to_string(https.Port());
  auto request = [&](const std::string& path, const std::string& group, TScRemoteCertificateValidationEvent handler,
                     const std::string& serverName = "") {
    auto r = std::make_unique<TScHttpWebRequest>(base + path);
    r->ConnectionGroupName = group;
    r->ReadWriteTimeout = 20;
    r->MaximumAutomaticReconnections = 0;
    r->SSLOptions.ServerNameIndication = serverName;
    r->SSLOptions.OnServerCertificateValidation = std::move(handler);
    return r;
  };
  auto outcome = [](TScHttpWebRequest& r) {
    try {
      return r.GetResponse()->ReadAsString();
    } catch (const std::exception& e) {
      return std::string("error: ") + e.what();
    }
  };
  int lenientCalls = 0;
  auto lenient = [&](void*, TScCertificate*, TScCertificateList*, TScCertificateStatusSet& status) {
    ++lenientCalls;
    status = {};
  };
  int pinCalls = 0;
  std::string pinnedLeaf;
  int32_t pinnedChain = 0;
  auto pin = [&](void*, TScCertificate* leaf, TScCertificateList* chain, TScCertificateStatusSet& status) {
    ++pinCalls;
    pinnedLeaf = leaf ? TScCertificate::GetNameText(*leaf->GetSubjectName()) : "";
    pinnedChain = chain ? chain->GetCount() : 0;
    status.Include(csUntrustedRoot);
  };

  // A name the certificate does not hold: refused alone, accepted by a lenient handler; the
  // connection that handler accepted is refused to a request without one.
  const std::string wrongName = outcome(*request("/a", "", nullptr, "other.example"));
  EXPECT_TRUE(wrongName.starts_with("error: ")) << wrongName;
  EXPECT_EQ(outcome(*request("/b", "lenient", lenient, "other.example")), "hello /b");
  EXPECT_EQ(outcome(*request("/c", "lenient", nullptr, "other.example")), wrongName);
  EXPECT_EQ(lenientCalls, 1);

  // A pin that refuses every certificate is asked on a connection checked without it, with the
  // chain the handshake saw.
  const std::string pinned = outcome(*request("/p", "", pin));
  EXPECT_TRUE(pinned.starts_with("error: ")) << pinned;
  EXPECT_EQ(pinCalls, 1);
  EXPECT_EQ(outcome(*request("/d", "pinned", nullptr)), "hello /d");
  pinnedLeaf.clear();
  EXPECT_EQ(outcome(*request("/e", "pinned", pin)), pinned);
  EXPECT_EQ(pinCalls, 2);
  EXPECT_NE(pinnedLeaf.find("localhost"), std::string::npos) << pinnedLeaf;
  EXPECT_GE(pinnedChain, 2);

  // A pool keeps no request's handler: its second connection (the first one busy) is checked by
  // the handler of the request that opens it, not by the first request's.
  lenientCalls = 0;
  int otherCalls = 0;
  auto other = [&](void*, TScCertificate*, TScCertificateList*, TScCertificateStatusSet&) { ++otherCalls; };
  auto opener = request("/reused", "resumed", lenient);
  auto openerResponse = opener->GetResponse();
  auto next = request("/reused", "resumed", other);
  auto nextResponse = next->GetResponse();
  EXPECT_EQ(lenientCalls, 1);
  EXPECT_EQ(otherCalls, 1);
  EXPECT_EQ(openerResponse->ReadAsString(), "False");
  EXPECT_EQ(nextResponse->ReadAsString(), "False");
  openerResponse.reset();
  nextResponse.reset();
  // With both busy again, new connections resume the session of one given back, and a resumed
  // handshake shows no certificate: each request's handler runs on the check its pool kept.
  auto held1 = request("/h1", "resumed", nullptr);
  auto held2 = request("/h2", "resumed", nullptr);
  auto heldResponse1 = held1->GetResponse();
  auto heldResponse2 = held2->GetResponse();
  auto resumed = request("/reused", "resumed", other);
  auto resumedResponse = resumed->GetResponse();
  EXPECT_EQ(resumedResponse->ReadAsString(), "True");
  EXPECT_EQ(otherCalls, 2);
  EXPECT_EQ(outcome(*request("/reused", "resumed", pin)), pinned);
  EXPECT_EQ(pinCalls, 3);
  EXPECT_EQ(lenientCalls, 1);
  EXPECT_EQ(heldResponse1->ReadAsString(), "hello /h1");
  EXPECT_EQ(heldResponse2->ReadAsString(), "hello /h2");
}

// A request's certificate handler that turns on its request, in the middle of the handshake or (on
// a pooled connection) of the check that runs again for it: Abort and Disconnect end the call with
// "Operation canceled", a GetResponse from the handler is refused and the call goes on. Nothing is
// used after its free (the sanitizers watch).
TEST(HttpExchange, CertificateHandlerThatTurnsOnTheRequest) {
  testing::TlsTestStores stores;
  testing::PeerProcess https({testing::ReferencePython(), std::string(ZBX_TEST_DIR) + "/peers/http_peer.py",
                              "--tls-cert", testing::TlsCertificatePath("localhost_rsa_chain.pem"), "--tls-key",
                              testing::TlsCertificatePath("localhost_rsa.key")});
  ASSERT_TRUE(https.Ready());
  const std::string base = "https://localhost:" + std::to_string(https.Port());
  enum class Act { kAbort, kDisconnect, kGetResponse };
  for (bool pooled : {false, true}) {
    for (Act act : {Act::kAbort, Act::kDisconnect, Act::kGetResponse}) {
      SCOPED_TRACE(std::string(pooled ? "pooled, " : "") + "action " + std::to_string(static_cast<int>(act)));
      const std::string group = pooled ? "turning-handler" : "";
      if (pooled) {  // an idle connection of the pool, checked again for the next request
        auto opener = Request(base + "/open", group);
        EXPECT_EQ(BodyOrFailure(*opener), "hello /open");
      }
      auto request = Request(base + "/a", group);
      bool acted = false;
      std::string inner;
      request->SSLOptions.OnServerCertificateValidation = [&](void*, TScCertificate*, TScCertificateList*,
                                                              TScCertificateStatusSet&) {
        if (std::exchange(acted, true)) return;
        inner = MessageOf([&] {
          switch (act) {
            case Act::kAbort: request->Abort(); break;
            case Act::kDisconnect: request->Disconnect(); break;
            case Act::kGetResponse: request->GetResponse(); break;
          }
        });
      };
      const std::string outcome = BodyOrFailure(*request);
      EXPECT_TRUE(acted);
      if (act == Act::kGetResponse) {
        EXPECT_EQ(inner, "The operation is not allowed when the request is executed");
        EXPECT_EQ(outcome, "hello /a");
      } else {
        EXPECT_EQ(inner, "<no exception>");
        EXPECT_EQ(outcome, "error: Operation canceled");
      }
    }
  }
}

// A TLS session the caller hands over (`SessionInfo`) resumes without a certificate to check: that
// request takes the server on the caller's word, and no other request of the pool does, neither on
// the connection it resumed nor on a new one resuming a session the pool kept from it.
TEST(HttpExchange, PooledTlsSessionOfTheCallerVouchesForNoOtherRequest) {
  testing::TlsTestStores stores;
  testing::PeerProcess https({testing::ReferencePython(), std::string(ZBX_TEST_DIR) + "/peers/http_peer.py",
                              "--tls-cert", testing::TlsCertificatePath("localhost_rsa_chain.pem"), "--tls-key",
                              testing::TlsCertificatePath("localhost_rsa.key")});
  ASSERT_TRUE(https.Ready());
  // The certificate names localhost, not the name announced and checked.
  auto request = [&](const std::string& group, TScRemoteCertificateValidationEvent handler = nullptr) {
    auto r = std::make_unique<TScHttpWebRequest>("https://localhost:" + std::to_string(https.Port()) + "/reused");
    r->ConnectionGroupName = group;
    r->ReadWriteTimeout = 20;
    r->MaximumAutomaticReconnections = 0;
    r->SSLOptions.ServerNameIndication = "other.example";
    r->SSLOptions.OnServerCertificateValidation = std::move(handler);
    return r;
  };
  HeldResponses held;
  auto outcome = [&](TScHttpWebRequest& r) { return BodyOrFailure(r, &held); };
  const std::string wrongName = outcome(*request("shared"));
  EXPECT_TRUE(wrongName.starts_with("error: ")) << wrongName;

  // A session a lenient client kept with the server.
  auto lenient = request("", [](void*, TScCertificate*, TScCertificateList*, TScCertificateStatusSet& status) {
    status = {};
  });
  ASSERT_EQ(outcome(*lenient), "False");
  TScSSLSessionInfo session;
  ASSERT_TRUE(static_cast<TScSecureConnection*>(held.back()->Connection())->GetSessionInfo(session));
  held.clear();

  auto resuming = request("shared");
  resuming->SessionInfo = std::make_unique<TScSSLSessionInfo>();
  session.AssignTo(*resuming->SessionInfo);
  EXPECT_EQ(outcome(*resuming), "True");
  held.clear();  // its connection goes back to the pool

  // The next request would reuse that connection; the one after it (the first held) opens a new
  // connection, which would resume the session the pool kept.
  EXPECT_EQ(outcome(*request("shared")), wrongName);
  EXPECT_EQ(outcome(*request("shared")), wrongName);
}

// A caller's session goes only to the origin of its request: a redirect to another host name or
// another port of the same TLS set-up (where the session would resume) makes a full handshake
// with the full check, as a request made there without the session does, directly, pooled and
// through a CONNECT proxy. The certificate names localhost, not the name announced and checked.
TEST(HttpExchange, CallersTlsSessionStaysWithItsOrigin) {
  testing::TlsTestStores stores;
  testing::PeerProcess https({testing::ReferencePython(), std::string(ZBX_TEST_DIR) + "/peers/http_peer.py",
                              "--tls-cert", testing::TlsCertificatePath("localhost_rsa_chain.pem"), "--tls-key",
                              testing::TlsCertificatePath("localhost_rsa.key"), "--twin"});
  ASSERT_TRUE(https.Ready());
  PeerProcess proxy(testing::PeerArgs("proxy"));
  ASSERT_TRUE(proxy.Ready());
  auto request = [&](const std::string& url, const std::string& group, bool viaProxy,
                     TScRemoteCertificateValidationEvent handler = nullptr) {
    auto r = std::make_unique<TScHttpWebRequest>(url);
    r->ConnectionGroupName = group;
    r->ReadWriteTimeout = 20;
    r->MaximumAutomaticReconnections = 0;
    r->SSLOptions.ServerNameIndication = "other.example";
    r->SSLOptions.OnServerCertificateValidation = std::move(handler);
    if (viaProxy) {
      r->Proxy.Address = "127.0.0.1";
      r->Proxy.Port = proxy.Port();
    }
    return r;
  };
  HeldResponses held;
  auto outcome = [&](TScHttpWebRequest& r) { return BodyOrFailure(r, &held); };
  const auto lenient = [](void*, TScCertificate*, TScCertificateList*, TScCertificateStatusSet& status) {
    status = {};
  };
  const std::string origin = "https://localhost:" + std::to_string(https.Port());
  const std::string twin = outcome(*request(origin + "/twin", "", false, lenient));
  ASSERT_GT(std::atoi(twin.c_str()), 0) << twin;
  // A session a lenient client kept with the origin.
  ASSERT_EQ(outcome(*request(origin + "/reused", "", false, lenient)), "False");
  TScSSLSessionInfo session;
  ASSERT_TRUE(static_cast<TScSecureConnection*>(held.back()->Connection())->GetSessionInfo(session));
  held.clear();
  auto withSession = [&](std::unique_ptr<TScHttpWebRequest> r) {
    r->SessionInfo = std::make_unique<TScSSLSessionInfo>();
    session.AssignTo(*r->SessionInfo);
    return r;
  };
  // The origin itself takes the caller's session on the caller's word.
  EXPECT_EQ(outcome(*withSession(request(origin + "/reused", "", false))), "True");
  held.clear();

  const std::string targets[] = {"https://127.0.0.1:" + std::to_string(https.Port()) + "/reused",
                                 "https://localhost:" + twin + "/reused"};
  int groups = 0;
  for (const bool viaProxy : {false, true})
    for (const bool pooled : {false, true})
      for (const std::string& target : targets) {
        SCOPED_TRACE(target + (pooled ? ", pooled" : "") + (viaProxy ? ", through the proxy" : ""));
        const std::string group = pooled ? "origin-" + std::to_string(++groups) : "";
        const std::string direct = outcome(*request(target, group, viaProxy));
        EXPECT_TRUE(direct.starts_with("error: ")) << direct;
        EXPECT_EQ(outcome(*withSession(request(origin + "/to?" + target, group, viaProxy))), direct);
        held.clear();
      }
}

// A server's chain that reaches no anchor (ten intermediates whose links are valid below the top)
// costs the HTTP client no signature check, pooled or not, while the connection still keeps its
// certificate check for later requests; a request's handler, which may accept such a chain, has
// its leaf's link checked, one signature.
TEST(HttpExchange, UnanchoredServerChainCostsNoSignatureCheck) {
  testing::TlsTestStores stores;
  TempFolder folder;
  const std::vector<nlohmann::json> lines =
      keys_test::ReferenceLines("../../keys/reference/costly_key_fixtures.py", keys_test::Quote(folder.Path()));
  ASSERT_EQ(lines.size(), 1u);
  PeerProcess https({testing::ReferencePython(), std::string(ZBX_TEST_DIR) + "/peers/http_peer.py", "--tls-cert",
                     lines[0]["served"]["forged"].get<std::string>(), "--tls-key",
                     lines[0]["served"]["key"].get<std::string>()});
  ASSERT_TRUE(https.Ready());
  for (const std::string group : {"", "forged"}) {
    for (const bool handler : {false, true}) {
      SCOPED_TRACE((group.empty() ? "own connection" : "pooled") + std::string(handler ? ", a handler" : ""));
      auto request = Request("https://localhost:" + std::to_string(https.Port()) + "/", group);
      int calls = 0;
      if (handler)
        request->SSLOptions.OnServerCertificateValidation =
            [&](void*, TScCertificate*, TScCertificateList*, TScCertificateStatusSet& status) {
              ++calls;
              EXPECT_TRUE(status.Contains(csUntrustedRoot));
            };
      const uint64_t before = TScCertificate::SignatureCheckCount();
      const std::string outcome = BodyOrFailure(*request);
      const uint64_t checks = TScCertificate::SignatureCheckCount() - before;
      EXPECT_TRUE(outcome.starts_with("error: ")) << outcome;
      EXPECT_EQ(calls, handler ? 1 : 0);
      EXPECT_EQ(checks, handler ? 1u : 0u);
    }
  }
}

// Abort ends an exchange with "Operation canceled" whatever stage it reaches: a SOCKS proxy's
// greeting, an HTTP proxy's CONNECT answer, the TLS handshake, a head that comes line by line, a
// body without a length (plain and TLS). Each server stalls there for about 30 s.
TEST(HttpExchange, AbortIsCanceledAtEveryStage) {
  testing::TlsTestStores stores;
  std::vector<std::string> head = {"HTTP/1.1 200 OK\r\n"}, body = {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"};
  head.insert(head.end(), 600, "X-Drip: 1\r\n");
  body.insert(body.end(), 600, "d");
  enum class Via { kSocks, kHttpProxy, kDirect };
  struct Case {
    const char* name;
    std::vector<ScriptStep> steps;
    Via via;
    bool tls;        // https to the server
    bool serverTls;  // the server speaks TLS
  };
  const Case cases[] = {
      {"SOCKS greeting", {{"100000", {}}}, Via::kSocks, false, false},
      {"CONNECT answer", {{"header", {}}, {"100000", {}}}, Via::kHttpProxy, false, false},
      {"TLS handshake", {{"100000", {}}}, Via::kDirect, true, false},
      {"head", {{"header", head}}, Via::kDirect, false, false},
      {"body without a length", {{"header", body}}, Via::kDirect, false, false},
      {"TLS body without a length", {{"header", body}}, Via::kDirect, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = ScriptedServer(c.steps, c.serverTls);
    ASSERT_TRUE(server->Ready());
    const std::string port = std::to_string(server->Port());
    std::unique_ptr<TScHttpWebRequest> request;
    if (c.via == Via::kDirect) {
      request = Request((c.tls ? "https://localhost:" : "http://127.0.0.1:") + port + "/", "");
    } else {
      request = Request("http://127.0.0.1:9/", "");
      request->Proxy.Address = "127.0.0.1";
      request->Proxy.Port = server->Port();
      request->Proxy.SocksVersion = c.via == Via::kSocks ? svSocks5 : svNoSocks;
    }
    std::thread aborter([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      request->Abort();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(MessageOf([&] { request->GetResponse()->ReadAsString(); }), "Operation canceled");
    aborter.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  }
}

// A pooled request waiting for a free slot (its pool's connections all out) ends at once at an
// Abort or at its token, as every other stage does, where the slot wait lasts 30 s; the slots the
// test holds come back whole.
TEST(HttpExchange, AbortAndTokenEndTheWaitForAPoolSlot) {
  const int port = testing::FreePort();
  for (bool byToken : {false, true}) {
    SCOPED_TRACE(byToken ? "token" : "Abort");
    const std::string group = byToken ? "slot-wait-token" : "slot-wait-abort";
    // The pool's key as a request builds it; its slots taken without connecting.
    TScSecureConnectionParameters key;
    key.ConnectionGroupName = group;
    key.HostName = key.ServerName = "127.0.0.1";
    key.Port = key.ServerPort = port;
    key.Scheme = "http:";
    key.ProxyOptions.Port = TScWebProxy().Port;
    std::vector<TScSecureConnection*> taken;
    for (int i = 0; i < key.MaxPoolSize; ++i) taken.push_back(TScConnectionPoolManager::GetConnection(key));
    auto request = Request("http://127.0.0.1:" + std::to_string(port) + "/", group);
    CancellationToken token;
    std::thread canceller([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      if (byToken)
        token.Cancel();
      else
        request->Abort();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(MessageOf([&] { request->GetResponse(&token); }), "Operation canceled");
    canceller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    EXPECT_EQ(taken.front()->Pool()->TakenCount(), key.MaxPoolSize);
    for (TScSecureConnection* connection : taken) connection->Close();
  }
}

// The worst order of an abort during a TLS handshake: the handshake fails (the abort ends its
// read) and waits at its failure path until the aborting thread, in the transport's close hook,
// holds the TLS controller; that one then waits until the handshake thread has freed the
// controller (each wait at most 500 ms: the controller must outlive the hook, so the handshake
// thread may have to wait for it). Both threads must come through, the controller used only while
// it lives.
class HandshakeAbortOrder {
public:
  HandshakeAbortOrder() { previous_ = SetSecureSocketPointHook(&HandshakeAbortOrder::Reached); }
  ~HandshakeAbortOrder() { SetSecureSocketPointHook(previous_); }
  HandshakeAbortOrder(const HandshakeAbortOrder&) = delete;
  HandshakeAbortOrder& operator=(const HandshakeAbortOrder&) = delete;

  static void Reset() {
    std::lock_guard guard(lock_);
    held_ = freed_ = false;
  }
  static bool Held() {
    std::lock_guard guard(lock_);
    return held_;
  }
  static bool Freed() {
    std::lock_guard guard(lock_);
    return freed_;
  }

private:
  static void Reached(TSecureSocketPoint point) {
    std::unique_lock guard(lock_);
    switch (point) {
      case TSecureSocketPoint::HandshakeFailed:
        changed_.wait_for(guard, std::chrono::milliseconds(500), [] { return held_; });
        break;
      case TSecureSocketPoint::HandshakeFailureFreed:
        freed_ = true;
        changed_.notify_all();
        break;
      case TSecureSocketPoint::CloseHookHasController:
        if (held_) break;
        held_ = true;
        changed_.notify_all();
        changed_.wait_for(guard, std::chrono::milliseconds(500), [] { return freed_; });
        break;
      case TSecureSocketPoint::ConnectBegins:
        break;
    }
  }

  static inline std::mutex lock_;
  static inline std::condition_variable changed_;
  static inline bool held_ = false, freed_ = false;
  TSecureSocketPointHook previous_ = nullptr;
};

TEST(HttpExchange, AbortDuringTheTlsHandshake) {
  // Reads the ClientHello and answers nothing.
  auto server = ScriptedServer({{"100000", {}}});
  ASSERT_TRUE(server->Ready());
  HandshakeAbortOrder order;
  for (const char* group : {"", "abort-handshake"}) {
    SCOPED_TRACE(*group ? "pooled" : "a connection of its own");
    HandshakeAbortOrder::Reset();
    auto request = Request("https://127.0.0.1:" + std::to_string(server->Port()) + "/", group);
    std::thread aborter([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      request->Abort();
    });
    EXPECT_EQ(MessageOf([&] { request->GetResponse(); }), "Operation canceled");
    aborter.join();
    EXPECT_TRUE(HandshakeAbortOrder::Held());
    EXPECT_TRUE(HandshakeAbortOrder::Freed());
  }
}

// An abort from another thread at a point between the request's open and the end of the
// connection's connect. Held: the connecting thread waits at the point until the abort has returned
// (at most 10 s; an abort that waited for the connect never returns meanwhile), and a connect that
// still completes afterwards is recorded. Not held: the connecting thread goes on while the abort
// runs, so the thread sanitizer sees the two meet.
class ConnectAbortSeam {
public:
  enum class Point { kConnecting, kSocketMade, kConnected };

  ConnectAbortSeam() {
    previousSocketHook_ = SetSecureSocketPointHook(&OnSocketPoint);
    previousConnectionHook_ = SetSecureConnectionPointHook(&OnConnectionPoint);
  }
  ~ConnectAbortSeam() {
    SetSecureSocketPointHook(previousSocketHook_);
    SetSecureConnectionPointHook(previousConnectionHook_);
  }
  ConnectAbortSeam(const ConnectAbortSeam&) = delete;
  ConnectAbortSeam& operator=(const ConnectAbortSeam&) = delete;

  static void Arm(Point point, bool held) {
    std::lock_guard guard(lock_);
    point_ = point;
    held_ = held;
    armed_ = true;
    reached_ = abortDone_ = abortBlocked_ = connectedAfterAbort_ = false;
  }
  // On the aborting thread: false when the point is not reached within 10 s.
  static bool AbortAtThePoint(TScHttpWebRequest& request) {
    {
      std::unique_lock guard(lock_);
      if (!changed_.wait_for(guard, std::chrono::seconds(10), [] { return reached_; })) return false;
    }
    request.Abort();
    std::lock_guard guard(lock_);
    abortDone_ = true;
    armed_ = false;
    changed_.notify_all();
    return true;
  }
  static bool AbortBlocked() {
    std::lock_guard guard(lock_);
    return abortBlocked_;
  }
  static bool ConnectedAfterAbort() {
    std::lock_guard guard(lock_);
    return connectedAfterAbort_;
  }

private:
  static void At(Point point) {
    std::unique_lock guard(lock_);
    if (point == Point::kConnected && abortDone_) connectedAfterAbort_ = true;
    if (!armed_ || point != point_ || reached_) return;
    reached_ = true;
    changed_.notify_all();
    if (held_ && !changed_.wait_for(guard, std::chrono::seconds(10), [] { return abortDone_; })) abortBlocked_ = true;
  }
  static void OnSocketPoint(TSecureSocketPoint point) {
    if (point == TSecureSocketPoint::ConnectBegins) At(Point::kSocketMade);
  }
  static void OnConnectionPoint(TSecureConnectionPoint point) {
    At(point == TSecureConnectionPoint::Connecting ? Point::kConnecting : Point::kConnected);
  }

  static inline std::mutex lock_;
  static inline std::condition_variable changed_;
  static inline Point point_ = Point::kConnecting;
  static inline bool armed_ = false, held_ = false, reached_ = false, abortDone_ = false, abortBlocked_ = false,
                     connectedAfterAbort_ = false;
  TSecureSocketPointHook previousSocketHook_ = nullptr;
  TSecureConnectionPointHook previousConnectionHook_ = nullptr;
};

// Abort while the connection connects: before the TLS client has made its socket, with the socket
// made and its transport not connected yet, and as the connect ends, plain and TLS, pooled or not.
// The abort returns at once, and no connect completes after it: each ends "Operation canceled".
TEST(HttpExchange, AbortDuringTheConnect) {
  // Reads and answers nothing (a TLS client never gets a ServerHello).
  auto server = ScriptedServer({{"100000", {}}});
  ASSERT_TRUE(server->Ready());
  using Point = ConnectAbortSeam::Point;
  struct Case {
    const char* name;
    Point point;
    bool tls;
    const char* group;
    bool held;
  };
  const Case cases[] = {
      {"TLS, no socket yet", Point::kConnecting, true, "", true},
      {"TLS, no socket yet, pooled", Point::kConnecting, true, "abort-connect-tls", true},
      {"TLS, the socket made", Point::kSocketMade, true, "", true},
      {"TLS, the socket made, pooled", Point::kSocketMade, true, "abort-connect-tls", true},
      {"TLS, the connect done", Point::kConnected, true, "", true},
      {"plain, before the connect", Point::kConnecting, false, "", true},
      {"plain, before the connect, pooled", Point::kConnecting, false, "abort-connect-plain", true},
      {"plain, the connect done", Point::kConnected, false, "", true},
      {"TLS, meeting the socket's making", Point::kConnecting, true, "", false},
      {"TLS, meeting the socket's making, pooled", Point::kConnecting, true, "abort-connect-tls", false},
      {"TLS, meeting the transport's connect", Point::kSocketMade, true, "", false},
      {"plain, meeting the connect", Point::kConnecting, false, "", false},
  };
  ConnectAbortSeam seam;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectAbortSeam::Arm(c.point, c.held);
    auto request = Request(Base(*server, c.tls) + "/", c.group);
    bool reached = false;
    std::thread aborter([&] { reached = ConnectAbortSeam::AbortAtThePoint(*request); });
    EXPECT_EQ(MessageOf([&] { request->GetResponse(); }), "Operation canceled");
    aborter.join();
    EXPECT_TRUE(reached);
    if (!c.held) continue;
    EXPECT_FALSE(ConnectAbortSeam::AbortBlocked());
    EXPECT_FALSE(ConnectAbortSeam::ConnectedAfterAbort());
  }
}

// A token cancelled from another thread while the request connects, and the request destroyed as
// soon as GetResponse returns: the token's callback (which closes the socket being connected) must
// be done with the connection by then. Through a SOCKS proxy that never answers the cancel meets
// the connect in every round (it comes once the connect registered with the token too); directly it
// comes wherever the connect or the handshake is. Plain and TLS, pooled or not, for the sanitizers.
TEST(HttpExchange, TokenCancelledDuringTheConnect) {
  auto server = ScriptedServer({{"100000", {}}});
  ASSERT_TRUE(server->Ready());
  const std::string port = std::to_string(server->Port());
  for (int round = 0; round < 400; ++round) {
    const bool tls = round % 2 != 0, socks = round % 4 < 2;
    SCOPED_TRACE(std::string(tls ? "TLS" : "plain") + (socks ? " through SOCKS" : " directly") + ", round " +
                 std::to_string(round));
    CancellationToken token;
    std::atomic<bool> returned{false};
    std::thread canceller([&] {
      if (socks) {
        // The request's own callback, then the connect's.
        while (!returned && token.GetCallbackCount() < 2) std::this_thread::yield();
      } else {
        std::this_thread::sleep_for(std::chrono::microseconds(round % 8 * 250));
      }
      token.Cancel();
    });
    std::string outcome;
    {
      const std::string group = round % 8 < 4 ? "" : "cancel-connect";
      auto request = socks ? Request(std::string(tls ? "https" : "http") + "://127.0.0.1:9/", group)
                           : Request(Base(*server, tls) + "/", group);
      if (socks) {
        request->Proxy.Address = "127.0.0.1";
        request->Proxy.Port = server->Port();
        request->Proxy.SocksVersion = svSocks5;
      }
      outcome = MessageOf([&] { request->GetResponse(&token); });
      returned = true;
    }  // the request is destroyed here, perhaps while the token still calls into it
    canceller.join();
    EXPECT_EQ(outcome, "Operation canceled");
  }
}

// A response destroyed unread returns at once: a pooled connection keeps a small rest that is
// already there or comes at once (the next request goes out on it; over TLS read on demand too)
// and is closed when the rest trickles in for longer than half a second or never ends; a
// connection of its own is never drained.
TEST(HttpExchange, UnreadResponseLeavesTheRest) {
  testing::TlsTestStores stores;
  std::vector<std::string> chunks = {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"};
  chunks.insert(chunks.end(), 600, "1\r\nx\r\n");  // 30 s, and no last chunk
  std::vector<std::string> trickle = {"HTTP/1.1 200 OK\r\nContent-Length: 300\r\n\r\n"};
  trickle.insert(trickle.end(), 300, "x");  // 15 s
  const std::vector<std::string> here = {"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(1000, 's')};
  const std::vector<std::string> soon = {"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n", std::string(1000, 's')};
  struct Case {
    const char* name;
    std::vector<std::string> reply;
    const char* group;
    bool reused;
    bool tls = false;
  };
  const Case cases[] = {
      {"endless chunks, a connection of its own", chunks, "", false},
      {"endless chunks, pooled", chunks, "unread-chunks", false},
      {"a rest that trickles, pooled", trickle, "unread-trickle", false},
      {"a rest already here, pooled", here, "unread-here", true},
      {"a rest that comes at once, pooled, TLS read on demand", soon, "unread-soon", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = ScriptedServer({{"header", c.reply}, {"header", {kNext}}}, c.tls);
    ASSERT_TRUE(server->Ready());
    auto request = Request(Base(*server, c.tls) + "/", c.group, !c.tls);
    auto response = request->GetResponse();
    const auto start = std::chrono::steady_clock::now();
    response.reset();
    // Within the drain's half second, far less than what is left of the rest.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    if (!*c.group) continue;
    // The connection reused answers "next" (4 bytes); a new one the first reply again.
    auto second = Request(Base(*server, c.tls) + "/second", c.group, !c.tls);
    auto answer = second->GetResponse();
    EXPECT_EQ(answer->ContentLength() == 4, c.reused);
    second->Abort();
  }
}

// An idle pooled connection holding bytes its last answer did not take (one byte after the body,
// then a whole answer nobody asked for) is not handed out again, whether the bytes wait in its
// buffer or still with the transport: they would be the next request's answer. The next request
// goes out on a new connection, whose first answer is "ok" again.
TEST(HttpExchange, IdleConnectionWithStrayBytesIsNotReused) {
  testing::TlsTestStores stores;
  const std::vector<std::string> reply = {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok!",
                                          "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nstolen"};
  struct Case {
    const char* name;
    bool tls, async;
  };
  for (const Case& c : {Case{"http", false, true}, Case{"https", true, true}, Case{"https read on demand", true, false}}) {
    SCOPED_TRACE(c.name);
    auto server = ScriptedServer({{"header", reply}, {"header", {kNext}}}, c.tls);
    ASSERT_TRUE(server->Ready());
    const std::string group = std::string("stray-") + c.name;
    auto first = Request(Base(*server, c.tls) + "/", group, c.async);
    EXPECT_EQ(BodyOrFailure(*first), "ok");
    auto second = Request(Base(*server, c.tls) + "/second", group, c.async);
    EXPECT_EQ(BodyOrFailure(*second), "ok");
  }
}

// Over https a body read slowly is not taken in whole: the background receive stops reading the
// socket while its queue holds TSecureController::kReceiveQueueLimit bytes (one read more at
// most), and goes on as the caller reads.
TEST(HttpExchange, HttpsBodyReadSlowlyWaitsOnTheNetwork) {
  testing::TlsTestStores stores;
  PeerProcess https({testing::ReferencePython(), std::string(ZBX_TEST_DIR) + "/peers/http_peer.py", "--tls-cert",
                     testing::TlsCertificatePath("localhost_rsa_chain.pem"), "--tls-key",
                     testing::TlsCertificatePath("localhost_rsa.key")});
  ASSERT_TRUE(https.Ready());
  constexpr int32_t kBody = 16 << 20;
  auto request = Request("https://localhost:" + std::to_string(https.Port()) + "/big/200?" + std::to_string(kBody), "");
  auto response = request->GetResponse();
  auto* connection = static_cast<TScSecureConnection*>(response->Connection());
  TSecureController* controller = connection->TlsClient()->Socket()->Controller();
  ASSERT_NE(controller, nullptr);
  // The server writes the whole body within a second when nothing holds it back.
  int32_t most = 0;
  for (int i = 0; i < 20; ++i) {
    most = std::max(most, controller->GetAvailable());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_LE(most, TSecureController::kReceiveQueueLimit + TSecureSocketController::kAsyncReadMaxSize);
  std::vector<uint8_t> buffer(65536);
  int64_t total = 0;
  for (int32_t got; (got = response->Read(buffer.data(), 0, static_cast<int32_t>(buffer.size()))) > 0;) {
    total += got;
    most = std::max(most, controller->GetAvailable());
  }
  EXPECT_EQ(total, kBody);
  EXPECT_LE(most, TSecureController::kReceiveQueueLimit + TSecureSocketController::kAsyncReadMaxSize);
}

// A status the caller allowed is returned only for a head read whole and accepted: every refusal
// of a head raises as it does for a status not listed (two Content-Lengths that disagree, a fold
// with no field before it, white space before a colon, a head over 256 KiB, more than 100 interim
// answers, a head cut short by the server's close), and the request keeps no status of it.
TEST(HttpExchange, AllowedStatusIsNoAnswerToARefusedHead) {
  std::string fields;
  while (fields.size() < 270000) fields += "X-Filler: " + std::string(90, 'f') + "\r\n";
  std::string interim;
  for (int i = 0; i < 101; ++i) interim += "HTTP/1.1 100 Continue\r\n\r\n";
  const std::string notFound = "HTTP/1.1 404 Not Found\r\n";
  struct Case {
    const char* name;
    std::string reply;
    int32_t status;        // the status listed in the second run
    std::string outcome;   // "<status> <body>" or "error: <message>"
    int32_t keptStatus;    // the request's StatusNumber afterwards
  };
  const Case cases[] = {
      {"a whole 404, the control", notFound + "Content-Length: 8\r\n\r\nnot here", 404, "404 not here", 404},
      {"Content-Lengths that disagree", notFound + "Content-Length: 5\r\nContent-Length: 7\r\n\r\nhello!!", 404,
       "error: Protocol error: message length is invalid", 0},
      {"a fold with no field before it", notFound + " Folded: x\r\nContent-Length: 2\r\n\r\nno", 404,
       "error: Protocol error: header field is invalid", 0},
      {"white space before a colon", notFound + "Content-Length : 2\r\n\r\nno", 404,
       "error: Protocol error: header field is invalid", 0},
      {"a head over 256 KiB", notFound + fields + "\r\n", 404, "error: HTTP response is too large", 0},
      {"101 interim answers", interim + "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 100,
       "error: HTTP response has too many interim responses", 0},
      {"a head cut short by the close", notFound + "Content-Length: 2\r\n", 404,
       "error: The server closed the connection without a complete answer", 0},
  };
  for (const Case& c : cases) {
    auto server = ScriptedServer({{"header", {c.reply}}});
    ASSERT_TRUE(server->Ready());
    for (bool listed : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (listed ? ", listed" : ", not listed"));
      auto request = Request(Base(*server, false) + "/", "");
      if (listed) request->AllowedStatusCodes.set(HttpStatusCodeOf(c.status));
      std::string outcome;
      try {
        auto response = request->GetResponse();
        outcome = std::to_string(response->StatusNumber()) + " " + response->ReadAsString();
      } catch (const std::exception& e) {
        outcome = std::string("error: ") + e.what();
      }
      // Not listed, the whole 404 is the error it announces. (A head taken for a body is cut short
      // here.)
      EXPECT_EQ(outcome.substr(0, 200), !listed && c.keptStatus ? "error: Not Found" : c.outcome);
      EXPECT_EQ(request->StatusNumber(), c.keptStatus);
    }
  }
}

// Through a tunnel that opened (the proxy's 201) a failure before the origin's head, here a TLS
// server that refuses the handshake (a fatal handshake_failure alert), is no answer: the request
// raises that failure, never the proxy's status, and does not return it as an allowed one.
TEST(HttpExchange, FailureInsideAnOpenTunnelIsNoAnswer) {
  const std::string alert("\x15\x03\x03\x00\x02\x02\x28", 7);
  // The alert follows the head of the client's hello; then the connection stays open.
  const std::vector<ScriptStep> steps = {{"header", {"HTTP/1.1 201 Created\r\n\r\n"}}, {"5", {alert}}, {"header", {}}};
  PeerProcess proxy(testing::PeerArgs("script", {"--steps", testing::ScriptSteps(steps)}));
  ASSERT_TRUE(proxy.Ready());
  for (bool listed : {false, true}) {
    SCOPED_TRACE(listed ? "201 listed" : "201 not listed");
    auto request = Request("https://origin.test:8443/", "");
    request->Proxy.Address = "127.0.0.1";
    request->Proxy.Port = proxy.Port();
    if (listed) request->AllowedStatusCodes.set(HttpStatusCodeOf(201));
    EXPECT_EQ(BodyOrFailure(*request), "error: The other side has sent a failure alert: [40]");
    EXPECT_EQ(request->StatusNumber(), 0);
  }
}

// A read that waits past its time-out (1 s) fails with the time-out's text wherever the body
// stands, at the CR LF after a chunk too; a read that had handed over some bytes when the time-out
// came neither waits again nor takes for the body what the server sends late (after 1.5 s).
TEST(HttpExchange, StalledBodyReadsFailWithTheTimeOut) {
  const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  auto late = [](std::vector<std::string> first, const std::string& rest) {
    std::vector<std::string> reply = std::move(first);
    for (const std::string& pause : Pause(1500)) reply.push_back(pause);
    reply.push_back(rest);
    return reply;
  };
  struct Case {
    const char* name;
    std::vector<std::string> reply;
  };
  const Case cases[] = {
      {"at the CR LF after a chunk", late({head + "5\r\nhello"}, "\r\n0\r\n\r\n")},
      {"inside a body of known length", late({"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"}, "defghij")},
      {"inside a chunk", late({head + "a\r\nabc"}, "defghij\r\n0\r\n\r\n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = ScriptedServer({{"header", c.reply}});
    ASSERT_TRUE(server->Ready());
    auto request = Request(Base(*server, false) + "/", "");
    request->ReadWriteTimeout = 1;
    EXPECT_EQ(BodyOrFailure(*request), "error: The reading timed out after 1000 milliseconds");
  }
}

// How a request reaches its server: directly, through tinyproxy's CONNECT, through microsocks
// (SOCKS5), or through the Python peer's SOCKS5, which relays each direction on its own.
enum class Via { kDirect, kTinyproxy, kMicrosocks, kSocksPeer };

// The proxy of one road, kept while its request runs.
struct ProxyRoad {
  std::unique_ptr<testing::Tinyproxy> tinyproxy;
  std::unique_ptr<PeerProcess> socks;

  // Points the request at a new proxy of the kind that reaches `serverPort`; false when its program
  // is not installed.
  bool Route(TScHttpWebRequest& request, Via via, int serverPort) {
    if (via == Via::kTinyproxy) {
      tinyproxy = std::make_unique<testing::Tinyproxy>(std::vector<int>{serverPort});
      if (!tinyproxy->Installed()) return false;
      EXPECT_TRUE(tinyproxy->Ready());
      request.Proxy.Address = "127.0.0.1";
      request.Proxy.Port = tinyproxy->Port();
    } else if (via == Via::kMicrosocks) {
      const std::string program = testing::FindProgram("microsocks");
      if (program.empty()) return false;
      const int port = testing::FreePort();
      socks = std::make_unique<PeerProcess>(
          std::vector<std::string>{program, "-i", "127.0.0.1", "-p", std::to_string(port)}, false);
      EXPECT_TRUE(testing::WaitListening(port));
      request.Proxy.Address = "127.0.0.1";
      request.Proxy.Port = port;
      request.Proxy.SocksVersion = svSocks5;
    } else if (via == Via::kSocksPeer) {
      socks = std::make_unique<PeerProcess>(testing::PeerArgs("proxy"));
      EXPECT_TRUE(socks->Ready());
      request.Proxy.Address = "127.0.0.1";
      request.Proxy.Port = socks->Port();
      request.Proxy.SocksVersion = svSocks5;
    }
    return true;
  }
};

// A server that refuses an upload right after its head (413 with Connection: close) and closes
// without reading the body: the write then fails, but the answer that came is the outcome, raised
// as the HTTP error it is with its text, or returned when its status is allowed (plain and TLS).
// The server waits a little before its close: a close with unread bytes resets the connection and
// drops what it has not sent yet (its TLS answer may wait for the ACK of the session tickets).
TEST(HttpExchange, EarlyRefusalOfAnUploadIsTheAnswer) {
  testing::TlsTestStores stores;
  const std::string refusal = "HTTP/1.1 413 Payload Too Large\r\nConnection: close\r\nContent-Length: 8\r\n\r\ntoo big!";
  const std::vector<uint8_t> body(32 << 20, 'b');
  for (bool tls : {false, true}) {
    for (bool allowed : {false, true}) {
      SCOPED_TRACE(std::string(tls ? "TLS" : "plain") + (allowed ? ", allowed" : ""));
      std::vector<std::string> answer = {refusal};
      for (const std::string& pause : Pause(200)) answer.push_back(pause);
      auto server = ScriptedServer({{"header", answer}}, tls);
      ASSERT_TRUE(server->Ready());
      auto request = Request(Base(*server, tls) + "/upload", "");
      request->Method = TScRequestMethod::rmPOST;
      request->ContentLength = static_cast<int64_t>(body.size());
      request->WriteBuffer(body);
      if (allowed) request->AllowedStatusCodes.set(HttpStatusCodeOf(413));
      try {
        auto response = request->GetResponse();
        EXPECT_TRUE(allowed) << "no failure";
        EXPECT_EQ(response->StatusNumber(), 413);
        EXPECT_EQ(response->ReadAsString(), "too big!");
      } catch (const HttpException& e) {
        EXPECT_FALSE(allowed) << e.what();
        EXPECT_EQ(e.StatusNumber(), 413);
        EXPECT_EQ(e.ResponseText(), "too big!");
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
      }
      EXPECT_EQ(request->StatusNumber(), 413);
    }
  }
}

// The roads of an upload: plain, TLS read on demand (the default constructor) and TLS read in the
// background (the URL constructor), each directly, through CONNECT and through SOCKS5 (`socks`).
struct UploadRoad {
  std::string name;
  Via via;
  bool tls, async;
};

std::vector<UploadRoad> UploadRoads(Via socks = Via::kMicrosocks) {
  std::vector<UploadRoad> roads;
  const std::pair<const char*, Via> vias[] = {
      {"", Via::kDirect}, {" through CONNECT", Via::kTinyproxy}, {" through SOCKS5", socks}};
  for (const auto& [suffix, via] : vias) {
    roads.push_back({std::string("plain") + suffix, via, false, false});
    roads.push_back({std::string("TLS on demand") + suffix, via, true, false});
    roads.push_back({std::string("TLS in the background") + suffix, via, true, true});
  }
  return roads;
}

// One endless chunked upload on its own thread: when its last block was handed over and when the
// call ended.
struct Upload {
  std::string name;
  std::shared_ptr<PeerProcess> server;
  ProxyRoad proxy;
  std::unique_ptr<TScHttpWebRequest> request;
  std::chrono::steady_clock::time_point started, handedOver, ended;
  std::string outcome;
  int32_t status = 0;
};

// The scripted servers of a test's uploads, one for each script, tail and TLS or not.
class UploadServers {
public:
  std::shared_ptr<PeerProcess> Get(const std::vector<ScriptStep>& steps, bool tls, const std::string& tail) {
    std::shared_ptr<PeerProcess>& server = servers_[testing::ScriptSteps(steps) + tail + (tls ? "+tls" : "")];
    if (!server) {
      server = ScriptedServer(steps, tls, tail);
      EXPECT_TRUE(server->Ready());
    }
    return server;
  }

private:
  std::map<std::string, std::shared_ptr<PeerProcess>> servers_;
};

// Builds the upload of `road` to a server running `steps` (ended by `tail`); null when the road's
// proxy is not installed.
std::unique_ptr<Upload> MakeUpload(UploadServers& servers, const UploadRoad& road, const std::vector<ScriptStep>& steps,
                                   const std::string& tail, int32_t timeout, const std::vector<uint8_t>& block) {
  auto upload = std::make_unique<Upload>();
  upload->name = road.name;
  upload->server = servers.Get(steps, road.tls, tail);
  auto request = Request(Base(*upload->server, road.tls) + "/upload", "", road.async);
  if (!upload->proxy.Route(*request, road.via, upload->server->Port())) return nullptr;
  request->ReadWriteTimeout = timeout;
  request->Method = TScRequestMethod::rmPOST;
  request->SetSendChunked(true);
  Upload* self = upload.get();
  request->OnGetNextChunk = [self, &block](TScHttpWebRequest*, std::vector<uint8_t>& data, int32_t& count) {
    self->handedOver = std::chrono::steady_clock::now();
    data = block;
    count = static_cast<int32_t>(block.size());
  };
  upload->request = std::move(request);
  return upload;
}

void RunSideBySide(const std::vector<std::unique_ptr<Upload>>& uploads) {
  std::vector<std::thread> threads;
  for (const auto& upload : uploads)
    threads.emplace_back([&u = *upload] {
      u.started = std::chrono::steady_clock::now();
      u.outcome = BodyOrFailure(*u.request);
      u.status = u.request->StatusNumber();
      u.ended = std::chrono::steady_clock::now();
    });
  for (std::thread& thread : threads) thread.join();
}

// A server that takes the head and then reads nothing (for 30 s): an endless upload fails with the
// write time-out once the buffers on the way are full, on every road (plain and TLS, directly,
// through an HTTP proxy's tunnel and through SOCKS5), counted from the last block handed over. The
// roads run side by side.
TEST(HttpExchange, UploadToAServerThatStopsReadingTimesOut) {
  testing::TlsTestStores stores;
  const std::vector<uint8_t> block(65536, 'u');
  UploadServers servers;
  std::vector<std::unique_ptr<Upload>> uploads;
  for (const UploadRoad& road : UploadRoads()) {
    if (road.tls && !road.async) continue;
    if (auto upload = MakeUpload(servers, road, {{"header", Pause(30000)}}, "close", 1, block))
      uploads.push_back(std::move(upload));
  }
  RunSideBySide(uploads);
  for (const auto& upload : uploads) {
    SCOPED_TRACE(upload->name);
    EXPECT_EQ(upload->outcome, "error: The writing timed out after 1000 milliseconds");
    EXPECT_LT(upload->ended - upload->handedOver, std::chrono::seconds(10));
  }
}

// A write that times out ends the call within its time-out, whatever the server sent before it
// stopped reading: nothing (TLS 1.3 session tickets on the TLS roads), an interim 100 Continue, or
// half a head. An answer not whole at the time-out is no answer, and the close sends no
// close_notify into the full buffer. A second time-out (a read of the early answer, the close)
// would take the call to two time-outs after the last block handed over: it stays under that.
TEST(HttpExchange, UploadTimeOutIsNotOverrunByWhatIsReadable) {
  testing::TlsTestStores stores;
  constexpr int32_t kTimeout = 3;
  const std::pair<const char*, std::string> readables[] = {
      {"nothing", ""},
      {"100 Continue", "HTTP/1.1 100 Continue\r\n\r\n"},
      {"half a head", "HTTP/1.1 413 Payload Too Large\r\nContent-"},
  };
  const std::vector<uint8_t> block(65536, 'u');
  UploadServers servers;
  std::vector<std::unique_ptr<Upload>> uploads;
  for (const auto& [readable, sent] : readables) {
    std::vector<std::string> answer = {sent};
    for (const std::string& pause : Pause(30000)) answer.push_back(pause);
    for (const UploadRoad& road : UploadRoads()) {
      auto upload = MakeUpload(servers, road, {{"header", answer}}, "close", kTimeout, block);
      if (!upload) continue;
      upload->name += std::string(", ") + readable;
      uploads.push_back(std::move(upload));
    }
  }
  RunSideBySide(uploads);
  for (const auto& upload : uploads) {
    SCOPED_TRACE(upload->name);
    EXPECT_EQ(upload->outcome, "error: The writing timed out after 3000 milliseconds");
    EXPECT_EQ(upload->status, 0);
    EXPECT_LT(upload->ended - upload->handedOver, std::chrono::milliseconds(2 * kTimeout * 1000 - 300));
  }
}

// A server that answers right after the head and ends its side (a FIN), its socket left open and
// unread for 10 s: the write sees the end at once and the answer is the outcome on every road,
// with a time-out or none (ReadWriteTimeout 0), not after the write time-out or the server's
// final close. SOCKS5 through the Python peer: microsocks relays one direction at a time, and
// while its write to a server that stopped reading waits, the answer and the end wait in it too.
TEST(HttpExchange, EarlyAnswerThenEndOfTheServersSideEndsTheUpload) {
  testing::TlsTestStores stores;
  const std::string refusal = "HTTP/1.1 413 Payload Too Large\r\nConnection: close\r\nContent-Length: 8\r\n\r\ntoo big!";
  const std::vector<uint8_t> block(65536, 'u');
  UploadServers servers;
  std::vector<std::unique_ptr<Upload>> uploads;
  for (int32_t timeout : {6, 0}) {
    for (const UploadRoad& road : UploadRoads(Via::kSocksPeer)) {
      auto upload = MakeUpload(servers, road, {{"header", {refusal}}}, "half-close", timeout, block);
      if (!upload) continue;
      upload->name += ", ReadWriteTimeout " + std::to_string(timeout);
      uploads.push_back(std::move(upload));
    }
  }
  RunSideBySide(uploads);
  for (const auto& upload : uploads) {
    SCOPED_TRACE(upload->name);
    EXPECT_EQ(upload->outcome, "error: Payload Too Large");
    EXPECT_EQ(upload->status, 413);
    EXPECT_LT(upload->ended - upload->started, std::chrono::seconds(4));
  }
}

// A server that resets the connection during an upload, at once or once the write waits for room:
// the failure is the reset (or the broken pipe it leaves), on a TLS connection read on demand or in
// the background too (whose reader may see the reset first and close the connection under the
// write), never a cancellation or a socket gone. Repeated: the reset meets the write at different
// points.
TEST(HttpExchange, ResetDuringAnUploadIsReportedAsTheReset) {
  testing::TlsTestStores stores;
  const std::vector<uint8_t> block(65536, 'u');
  UploadServers servers;
  std::vector<std::unique_ptr<Upload>> uploads;
  for (int round = 0; round < 8; ++round) {
    for (const UploadRoad& road : UploadRoads()) {
      if (road.via != Via::kDirect) continue;
      auto upload = MakeUpload(servers, road, {{"header", Pause(round % 2 ? 300 : 0)}}, "reset", 10, block);
      upload->name += ", round " + std::to_string(round);
      uploads.push_back(std::move(upload));
    }
  }
  RunSideBySide(uploads);
  for (const auto& upload : uploads) {
    SCOPED_TRACE(upload->name);
    const bool reset = upload->outcome.find("Connection reset by peer") != std::string::npos ||
                       upload->outcome.find("Broken pipe") != std::string::npos;
    EXPECT_TRUE(reset) << upload->outcome;
  }
}

// A time-out on a reused pooled connection ends the call: the request is not sent again on a new
// connection (which would get the server's first answer again), whether the answer did not come
// in time (GET, PUT, DELETE: idempotent requests) or the head's write timed out (a head larger
// than the buffers on the way). Plain and TLS read on demand or in the background, side by side.
TEST(HttpExchange, TimeOutOnAReusedConnectionEndsTheCall) {
  testing::TlsTestStores stores;
  const std::string first = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfirst";
  struct Case {
    const char* name;
    TScRequestMethod method;
    bool bigHead;
    const char* outcome;
  };
  const Case cases[] = {
      {"GET unanswered", TScRequestMethod::rmGET, false, "error: The reading timed out after 2000 milliseconds"},
      {"PUT unanswered", TScRequestMethod::rmPUT, false, "error: The reading timed out after 2000 milliseconds"},
      {"DELETE unanswered", TScRequestMethod::rmDELETE, false, "error: The reading timed out after 2000 milliseconds"},
      {"POST whose head is not read", TScRequestMethod::rmPOST, true,
       "error: The writing timed out after 2000 milliseconds"},
  };
  const std::string big(32 << 20, 'h');
  struct Run {
    std::string name;
    const Case* c;
    testing::RecordFile record;
    std::unique_ptr<PeerProcess> server;
    std::unique_ptr<TScHttpWebRequest> request;
    std::string outcome;
  };
  std::vector<std::unique_ptr<Run>> runs;
  const std::pair<bool, bool> modes[] = {{false, false}, {true, false}, {true, true}};  // TLS, in the background
  for (const auto& [tls, async] : modes) {
    for (const Case& c : cases) {
      auto run = std::make_unique<Run>();
      run->name = std::string(!tls ? "plain, " : async ? "TLS in the background, " : "TLS on demand, ") + c.name;
      run->c = &c;
      // The second request's head is read (or not), then nothing is answered for a minute. A
      // connection is recorded when its script ends or fails: the reused one's only after that
      // minute, a new one's (a request sent again) at once where the big head overflows the
      // header step's limit.
      run->server = ScriptedServer({{"header", {first}}, {c.bigHead ? "" : "header", Pause(60000)}}, tls, "close",
                                   run->record.Path());
      ASSERT_TRUE(run->server->Ready());
      const std::string group = "reused-" + std::to_string(run->server->Port());
      auto opener = Request(Base(*run->server, tls) + "/first", group, async);
      ASSERT_EQ(BodyOrFailure(*opener), "first") << run->name;
      auto request = Request(Base(*run->server, tls) + "/second", group, async);
      request->ReadWriteTimeout = 2;
      request->Method = c.method;
      if (c.method != TScRequestMethod::rmGET) {
        request->ContentLength = 4;
        request->WriteBuffer(std::vector<uint8_t>{'b', 'o', 'd', 'y'});
      }
      if (c.bigHead) request->Headers.SetValueByKey("X-Big", big);
      run->request = std::move(request);
      runs.push_back(std::move(run));
    }
  }
  std::vector<std::thread> threads;
  for (const auto& run : runs)
    threads.emplace_back([&r = *run] { r.outcome = BodyOrFailure(*r.request); });
  for (std::thread& thread : threads) thread.join();
  for (const auto& run : runs) {
    // A GET, PUT or DELETE sent again would get the first answer on its new connection.
    EXPECT_EQ(run->outcome, run->c->outcome) << run->name;
    // A POST sent again would open a second connection, recorded when its head overflows.
    EXPECT_TRUE(run->record.Lines(0).empty()) << run->name;
  }
}

// A pooled response let go with its body unread gives up the drain at its half-second deadline
// wherever the framing holds it (a chunk's size line, the CR LF after a chunk, the trailer, a size
// line that drips a byte every 50 ms), over http and https, also with reads that would wait for
// ever (ReadWriteTimeout 0); the connection is closed, so the next request opens another. Each
// release runs on a thread of its own, watched for 20 s: one still held then is let go by ending the
// server, and fails.
TEST(HttpExchange, PooledResponseLetGoUnreadGivesUpAtTheDeadline) {
  testing::TlsTestStores stores;
  const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  std::vector<std::string> drip = {head + "5\r\nhello\r\n1"};
  drip.insert(drip.end(), 600, ";");  // 30 s of a chunk extension
  struct Case {
    const char* name;
    std::vector<std::string> reply;
    int32_t timeout;
    bool tls, async;
  };
  const Case cases[] = {
      {"inside a size line", {head + "5\r\nhello\r\n1"}, 0, false, true},
      {"inside a size line, https", {head + "5\r\nhello\r\n1"}, 0, true, true},
      {"inside a size line, https read on demand", {head + "5\r\nhello\r\n1"}, 0, true, false},
      {"at the CR LF after a chunk", {head + "5\r\nhello"}, 0, false, true},
      {"inside the trailer", {head + "5\r\nhello\r\n0\r\nX-Trailer: 1"}, 0, false, true},
      {"a size line that drips", drip, 1, false, true},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = ScriptedServer({{"header", c.reply}, {"header", {kNext}}}, c.tls);
    ASSERT_TRUE(server->Ready());
    const std::string group = "let-go-" + std::to_string(++number);
    auto request = Request(Base(*server, c.tls) + "/", group, c.async);
    request->ReadWriteTimeout = c.timeout;
    auto response = request->GetResponse();
    std::mutex lock;
    std::condition_variable changed;
    bool released = false;
    std::thread release([&] {
      response.reset();
      std::lock_guard guard(lock);
      released = true;
      changed.notify_all();
    });
    bool inTime;
    {
      std::unique_lock guard(lock);
      inTime = changed.wait_for(guard, std::chrono::seconds(20), [&] { return released; });
    }
    if (!inTime) server.reset();  // the server's end lets the release go
    release.join();
    EXPECT_TRUE(inTime) << "the release was held past 20 s";
    if (!inTime) continue;
    // The connection reused would answer "next" (4 bytes); a new one gives the first reply again.
    auto second = Request(Base(*server, c.tls) + "/second", group, c.async);
    auto answer = second->GetResponse();
    EXPECT_TRUE(answer->Chunked());
    second->Abort();
  }
}

}  // namespace
}  // namespace zbx::secure
