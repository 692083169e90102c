// The HTTP request against the loopback HTTP peer: validation, the header block and bodies as
// the server received them, redirects with the origin rule, reconnections, authentication
// retries, allowed statuses and abort.
#include "secure/transport/http_request.h"

#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "secure/base/exceptions.h"
#include "secure/transport/connection_pool.h"
#include "error_message.h"
#include "transport_test_support.h"

namespace zbx::secure {
namespace {

using testing::PeerProcess;

std::vector<std::string> HttpPeer() {
  return {testing::ReferencePython(), std::string(ZBX_TEST_DIR) + "/peers/http_peer.py"};
}

class HttpRequest : public ::testing::Test {
protected:
  void SetUp() override {
    peer_ = std::make_unique<PeerProcess>(HttpPeer());
    ASSERT_TRUE(peer_->Ready());
    base_ = "http://127.0.0.1:" + std::to_string(peer_->Port());
  }
  // The body of a GET (or of a prepared request), read to its end.
  static std::string Body(TScHttpWebRequest& request) { return request.GetResponse()->ReadAsString(); }

  std::unique_ptr<PeerProcess> peer_;
  std::string base_;
};

// The header block as the server read it; cookies go as RFC 6265 pairs joined by "; ", a value's
// quotes, comma and space as they are.
TEST_F(HttpRequest, HeaderBlockAsReceived) {
  TScHttpWebRequest request(base_ + "/echo?a=b c+d#token=s3cret");
  request.Accept = "text/plain";
  request.UserAgent = "zbx-test";
  request.Cookies = {"k=v", "q=\"a, b\""};
  request.Credentials.UserName = "a";
  request.Credentials.Password = "b";
  request.Headers.Add("X-Extra", "1");
  const std::string body = Body(request);
  const std::string port = std::to_string(peer_->Port());
  EXPECT_EQ(body, "GET /echo?a=b%20c+d HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                      "\r\nAuthorization: Basic YTpi\r\nConnection: keep-alive\r\nAccept: text/plain\r\n"
                      "Cookie: k=v; q=\"a, b\"\r\nX-Extra: 1\r\nUser-Agent: zbx-test\r\n\r\n");
  EXPECT_EQ(request.GetConnection(), "keep-alive");
  request.Disconnect();
  request.SetKeepAlive(false);
  EXPECT_EQ(request.GetConnection(), "close");
}

// The request line's target as the server read it: a space, a TAB, other control characters and
// bytes above 127 are percent-encoded, the rest (a "%" already written, "+") goes as written.
TEST_F(HttpRequest, RequestTargetsAsSent) {
  const std::pair<std::string, std::string> cases[] = {
      {"/echo?a b", "/echo?a%20b"},
      {"/echo?a\tb", "/echo?a%09b"},
      {"/echo?\x01\x7f", "/echo?%01%7F"},
      {"/echo?caf\xc3\xa9", "/echo?caf%C3%A9"},
      {"/echo?%41+b", "/echo?%41+b"},
  };
  for (const auto& [path, target] : cases) {
    TScHttpWebRequest request(base_ + path);
    const std::string body = Body(request);
    EXPECT_TRUE(body.starts_with("GET " + target + " HTTP/1.1\r\n")) << body;
  }
}

TEST_F(HttpRequest, ValidationTable) {
  struct Case {
    std::function<void(TScHttpWebRequest&)> setup;
    const char* message;
  };
  std::istringstream stream("x");
  const Case cases[] = {
      {[](TScHttpWebRequest& r) { r.ContentLength = 0; }, "Cannot send a content-body with the GET verb-type"},
      {[](TScHttpWebRequest& r) { r.Method = TScRequestMethod::rmPOST; },
       "ContentLength must be set for POST or PUT requests"},
      {[](TScHttpWebRequest& r) {
         r.Method = TScRequestMethod::rmPOST;
         r.SetSendChunked(true);
       },
       "RequestStream must be assigned when SendChunked is set"},
      {[](TScHttpWebRequest& r) {
         r.Method = TScRequestMethod::rmPOST;
         r.WriteBuffer({1, 2});
         r.SetSendChunked(true);
         r.OnGetNextChunk = [](TScHttpWebRequest*, std::vector<uint8_t>&, int32_t& n) { n = 0; };
       },
       "Buffered data should not be wrote when SendChunked is set"},
      {[&](TScHttpWebRequest& r) {
         r.Method = TScRequestMethod::rmPOST;
         r.ContentLength = 1;
         r.WriteBuffer({1});
         r.RequestStream = &stream;
       },
       "RequestStream should not be assigned when SendChunked is set"},
      {[](TScHttpWebRequest& r) {
         r.Method = TScRequestMethod::rmPOST;
         r.ContentLength = 3;
         r.WriteBuffer({1, 2});
       },
       "You must write ContentLength bytes to the request buffer before calling GetResponse"},
      {[](TScHttpWebRequest& r) { r.SetTransferEncoding("chunked"); },
       "SendChunked must be set when TransferEncoding is set"},
      {[](TScHttpWebRequest& r) { r.SetTransferEncoding("gzip, Chunked"); },
       "SendChunked must be set when TransferEncoding is set"},
      {[](TScHttpWebRequest& r) { r.Headers.Add("content-type", "x"); },
       "The 'content-type' header must be modified using the appropriate property or method"},
      {[](TScHttpWebRequest& r) { r.Headers.Add("X-A", "1\r\nInjected: 2"); },
       "The 'X-A' header must not hold a line break or a NUL character"},
      {[](TScHttpWebRequest& r) { r.Headers.Add("Content-Length ", "5"); },
       "The 'Content-Length ' header name must be a token (letters, digits and !#$%&'*+-.^_`|~)"},
      {[](TScHttpWebRequest& r) { r.Headers.SetValueByKey("X:Y", "1"); },
       "The 'X:Y' header name must be a token (letters, digits and !#$%&'*+-.^_`|~)"},
      {[](TScHttpWebRequest& r) { r.Headers.Add("", "1"); },
       "The '' header name must be a token (letters, digits and !#$%&'*+-.^_`|~)"},
      {[](TScHttpWebRequest& r) {
         r.Headers.OnCheckHeader = [](std::string_view, std::string_view) {};
         r.Headers.Add("X\tTab", "1");
       },
       "The 'X\tTab' header name must be a token (letters, digits and !#$%&'*+-.^_`|~)"},
      {[&](TScHttpWebRequest& r) {
         r.SetRequestUri("http://a b:1/");
         r.Proxy.Address = "127.0.0.1";
         r.Proxy.Port = peer_->Port();
       },
       "The host must not hold a space or a control character"},
      {[](TScHttpWebRequest& r) { r.UserAgent = std::string("a\0b", 3); },
       "The 'User-Agent' header must not hold a line break or a NUL character"},
      {[](TScHttpWebRequest& r) { r.Cookies = {"a=1\r\nX: y"}; },
       "The 'Cookie' header must not hold a line break or a NUL character"},
      {[](TScHttpWebRequest& r) {
         r.SetSendChunked(true);
         r.SetTransferEncoding("binary");
       },
       "TransferEncoding can not be 'binary' when SendChunked is set"},
      // A port past 16 bits would wrap into another (99999 into 34463).
      {[](TScHttpWebRequest& r) { r.SetRequestUri("http://127.0.0.1:99999/"); }, "Wrong port number"},
      {[](TScHttpWebRequest& r) { r.SetRequestUri("http://127.0.0.1:65536/"); }, "Wrong port number"},
      {[](TScHttpWebRequest& r) { r.SetRequestUri("http://127.0.0.1:104616/"); }, "Wrong port number"},
      {[](TScHttpWebRequest& r) { r.SetRequestUri("http://127.0.0.1:0/"); }, "Wrong port number"},
      {[](TScHttpWebRequest& r) { r.SetRequestUri("http://127.0.0.1:8x/"); }, "'8x' is not a valid integer value"},
      // No host: never the transport's default (localhost).
      {[](TScHttpWebRequest& r) { r.SetRequestUri("http:///echo"); }, "The request address names no host"},
      {[](TScHttpWebRequest& r) { r.SetRequestUri("file:///x"); }, "The request address names no host"},
      {[](TScHttpWebRequest& r) { r.SetRequestUri("/echo"); }, "The request address names no host"},
      // The empty IPv6 literal names none either, also with credentials for it, or in a Location.
      {[&](TScHttpWebRequest& r) { r.SetRequestUri("http://[]:" + std::to_string(peer_->Port()) + "/echo"); },
       "The request address names no host"},
      {[&](TScHttpWebRequest& r) { r.SetRequestUri("http://u:p@[]:" + std::to_string(peer_->Port()) + "/echo"); },
       "The request address names no host"},
      {[&](TScHttpWebRequest& r) { r.SetRequestUri(base_ + "/to?http://[]:" + std::to_string(peer_->Port()) + "/echo"); },
       "The request address names no host"},
  };
  for (const Case& c : cases) {
    TScHttpWebRequest request(base_ + "/echo");
    EXPECT_EQ(MessageOf([&] {
                c.setup(request);
                request.GetResponse();
              }),
              c.message);
  }
  // Leading zeros are allowed, six digits among them.
  TScHttpWebRequest zeros("http://127.0.0.1:0" + std::to_string(peer_->Port()) + "/n");
  EXPECT_EQ(Body(zeros), "hello /n");
}

TEST_F(HttpRequest, BodiesAsSent) {
  {  // 10 bytes in blocks of 4
    TScHttpWebRequest request(base_ + "/echo");
    request.Method = TScRequestMethod::rmPOST;
    request.ContentLength = 10;
    request.SendBlockSize = 4;
    request.WriteBuffer({'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'});
    std::vector<std::pair<int64_t, int64_t>> calls;
    request.BeforeSendData = [&](TScHttpWebRequest*, int64_t offset, int64_t count, bool&) {
      calls.emplace_back(offset, count);
    };
    const std::string body = Body(request);
    EXPECT_TRUE(body.ends_with("Content-Length: 10\r\n\r\n0123456789")) << body;
    EXPECT_EQ(calls, (std::vector<std::pair<int64_t, int64_t>>{{0, 10}, {4, 10}, {8, 10}}));
  }
  {  // 20 bytes from a stream, chunks of 16
    TScHttpWebRequest request(base_ + "/echo");
    request.Method = TScRequestMethod::rmPUT;
    request.SetSendChunked(true);
    request.SendBlockSize = 16;
    std::istringstream stream("abcdefghijklmnopqrst");
    request.RequestStream = &stream;
    const std::string body = Body(request);
    EXPECT_NE(body.find("Transfer-Encoding: chunked\r\n"), std::string::npos);
    EXPECT_EQ(body.find("Content-Length"), std::string::npos);
    EXPECT_TRUE(body.ends_with("\r\n\r\n10\r\nabcdefghijklmnop\r\n4\r\nqrst\r\n0\r\n\r\n")) << body;
  }
  {  // chunks from the handler
    TScHttpWebRequest request(base_ + "/echo");
    request.Method = TScRequestMethod::rmPOST;
    request.SetSendChunked(true);
    int calls = 0;
    request.OnGetNextChunk = [&](TScHttpWebRequest*, std::vector<uint8_t>& data, int32_t& count) {
      data.assign(calls < 2 ? 11 : 0, static_cast<uint8_t>('a' + calls));
      count = static_cast<int32_t>(data.size());
      ++calls;
    };
    EXPECT_TRUE(Body(request).ends_with("\r\n\r\nB\r\naaaaaaaaaaa\r\nB\r\nbbbbbbbbbbb\r\n0\r\n\r\n"));
  }
  {  // Expect: 100-continue: the server's interim 100 Continue comes before its answer
    TScHttpWebRequest request(base_ + "/echo");
    request.Method = TScRequestMethod::rmPOST;
    request.Expect = "100-continue";
    request.ContentLength = 3;
    request.WriteBuffer({'a', 'b', 'c'});
    auto response = request.GetResponse();
    EXPECT_EQ(response->StatusNumber(), 200);
    const std::string body = response->ReadAsString();
    EXPECT_TRUE(body.starts_with("POST /echo HTTP/1.1\r\n")) << body;
    EXPECT_TRUE(body.ends_with("\r\n\r\nabc")) << body;
  }
  {  // DELETE without a length: no body, no Content-Length
    TScHttpWebRequest request(base_ + "/echo");
    request.Method = TScRequestMethod::rmDELETE;
    const std::string body = Body(request);
    EXPECT_TRUE(body.starts_with("DELETE /echo HTTP/1.1\r\n"));
    EXPECT_TRUE(body.ends_with("\r\n\r\n"));
    EXPECT_EQ(body.find("Content-Length"), std::string::npos);
  }
}

TEST_F(HttpRequest, Redirects) {
  {
    TScHttpWebRequest request(base_ + "/redirect/3");
    auto response = request.GetResponse();
    EXPECT_EQ(response->StatusNumber(), 200);
    EXPECT_EQ(response->ReadAsString(), "arrived");
    EXPECT_EQ(response->ResponseUri, base_ + "/redirect/0");
  }
  {
    TScHttpWebRequest request(base_ + "/redirect/51");
    EXPECT_EQ(MessageOf([&] { request.GetResponse(); }), "Found");
    TScHttpWebRequest fifty(base_ + "/redirect/50");
    EXPECT_EQ(Body(fifty), "arrived");
  }
  {
    TScHttpWebRequest request(base_ + "/self");
    int attempts = 0;
    request.BeforeSendRequest = [&](TScHttpWebRequest*) { ++attempts; };
    try {
      request.GetResponse();
      ADD_FAILURE() << "followed a redirect to itself";
    } catch (const HttpException& e) {
      EXPECT_EQ(e.StatusNumber(), 302);
    }
    EXPECT_EQ(attempts, 1);
  }
  {
    TScHttpWebRequest request(base_ + "/to?file:///etc/hostname");
    EXPECT_EQ(MessageOf([&] { request.GetResponse(); }), "Found");
  }
  {
    // A 304 is never followed, also with a Location: it fails carrying its status, or, allowed, it
    // is the response of the address asked.
    TScHttpWebRequest request(base_ + "/to/304?/echo");
    int attempts = 0;
    request.BeforeSendRequest = [&](TScHttpWebRequest*) { ++attempts; };
    try {
      request.GetResponse();
      ADD_FAILURE() << "a 304 was no failure";
    } catch (const HttpException& e) {
      EXPECT_EQ(e.StatusNumber(), 304);
    }
    EXPECT_EQ(attempts, 1);
    TScHttpWebRequest allowed(base_ + "/to/304?/echo");
    allowed.AllowedStatusCodes.set(HttpStatusCodeOf(304));
    auto response = allowed.GetResponse();
    EXPECT_EQ(response->StatusNumber(), 304);
    EXPECT_EQ(response->ResponseUri, base_ + "/to/304?/echo");
  }
}

TEST_F(HttpRequest, CredentialsStayWithTheOrigin) {
  PeerProcess other(HttpPeer());
  ASSERT_TRUE(other.Ready());
  const std::string otherBase = "http://127.0.0.1:" + std::to_string(other.Port());
  struct Case {
    std::string target;
    bool carries;
  };
  const Case cases[] = {{base_ + "/echo", true}, {otherBase + "/echo", false}, {"http://localhost:" + std::to_string(peer_->Port()) + "/echo", false}};
  for (const Case& c : cases) {
    TScHttpWebRequest request(base_ + "/to?" + c.target);
    request.Credentials.UserName = "a";
    request.Credentials.Password = "b";
    request.Cookies = {"sid=1"};
    request.Host = "custom.example";
    const std::string body = Body(request);
    EXPECT_EQ(body.find("Authorization: Basic YTpi") != std::string::npos, c.carries) << c.target << "\n" << body;
    EXPECT_EQ(body.find("Cookie:") != std::string::npos, c.carries) << c.target << "\n" << body;
    EXPECT_EQ(body.find("Host: custom.example\r\n") != std::string::npos, c.carries) << c.target << "\n" << body;
  }
  // Cookies a redirect brings from another origin never become the request's: only the origin's
  // own answer (moved=<its port> and second=2) replaces them, without the attributes of its
  // Set-Cookie fields.
  const std::string moved = "moved=" + std::to_string(peer_->Port());
  TScHttpWebRequest tossed(base_ + "/to?" + otherBase + "/to?" + base_ + "/echo");
  tossed.Cookies = {"sid=1"};
  const std::string tossedBody = Body(tossed);
  EXPECT_EQ(tossed.Cookies, (std::vector<std::string>{moved, "second=2"}));
  EXPECT_EQ(tossedBody.find("Cookie:"), std::string::npos) << tossedBody;
  TScHttpWebRequest kept(base_ + "/to?" + base_ + "/echo");
  kept.Cookies = {"sid=1"};
  EXPECT_NE(Body(kept).find("\r\nCookie: " + moved + "; second=2\r\n"), std::string::npos);

  // The user and password of the caller's address are percent-decoded; those of a Location (here
  // the same origin's) are not taken, for this call or later ones.
  const std::string port = std::to_string(peer_->Port());
  TScHttpWebRequest encoded("http://u%40x:p%3Aw@127.0.0.1:" + port + "/echo");
  EXPECT_NE(Body(encoded).find("\r\nAuthorization: Basic dUB4OnA6dw==\r\n"), std::string::npos);  // u@x:p:w
  EXPECT_EQ(encoded.Credentials.UserName, "u@x");
  EXPECT_EQ(encoded.Credentials.Password, "p:w");
  TScHttpWebRequest planted(base_ + "/to?http://evil:pw@127.0.0.1:" + port + "/echo");
  planted.Credentials.UserName = "a";
  planted.Credentials.Password = "b";
  EXPECT_NE(Body(planted).find("\r\nAuthorization: Basic YTpi\r\n"), std::string::npos);
  EXPECT_EQ(planted.Credentials.UserName, "a");
  EXPECT_EQ(planted.Credentials.Password, "b");
}

// A request reused for another origin (Disconnect, SetRequestUri, GetResponse) does not take
// along what the first origin's exchanges put into it: the Digest answer written into Headers
// and the cookies of its Set-Cookie fields (second=2 came marked Secure, moved=<port> HttpOnly).
// Reused for the same origin it keeps them; what the caller set itself goes wherever it sends it.
TEST_F(HttpRequest, OriginsCookiesAndDigestStayWithTheOrigin) {
  PeerProcess other(HttpPeer());
  ASSERT_TRUE(other.Ready());
  const std::string otherBase = "http://127.0.0.1:" + std::to_string(other.Port());
  const std::string moved = "moved=" + std::to_string(peer_->Port());
  auto sent = [](TScHttpWebRequest& request, const std::string& url) {
    request.Disconnect();
    request.SetRequestUri(url);
    return Body(request);
  };

  TScHttpWebRequest request(base_ + "/digest");
  request.Credentials.UserName = "u";
  request.Credentials.Password = "p";
  EXPECT_EQ(Body(request), "authorized");
  EXPECT_NE(request.Headers.GetValueByKey("Authorization").find("Digest "), std::string::npos);
  EXPECT_NE(sent(request, base_ + "/to?" + base_ + "/echo").find("\r\nAuthorization: Digest "), std::string::npos);
  EXPECT_EQ(request.Cookies, (std::vector<std::string>{moved, "second=2"}));
  const std::string same = sent(request, base_ + "/echo");
  EXPECT_NE(same.find("\r\nCookie: " + moved + "; second=2\r\n"), std::string::npos) << same;
  EXPECT_NE(same.find("\r\nAuthorization: Digest "), std::string::npos) << same;

  const std::string elsewhere = sent(request, otherBase + "/echo");
  EXPECT_EQ(elsewhere.find("Cookie:"), std::string::npos) << elsewhere;
  EXPECT_EQ(elsewhere.find("Authorization:"), std::string::npos) << elsewhere;
  EXPECT_TRUE(request.Cookies.empty());
  EXPECT_EQ(request.Headers.IndexOf("Authorization"), -1);

  // The caller's own cookie and Authorization field go to the origin it sends them to.
  request.Cookies = {"mine=1"};
  request.Headers.Add("Authorization", "Bearer t");
  const std::string own = sent(request, base_ + "/echo");
  EXPECT_NE(own.find("\r\nCookie: mine=1\r\n"), std::string::npos) << own;
  EXPECT_NE(own.find("\r\nAuthorization: Bearer t\r\n"), std::string::npos) << own;
}

// Where a redirect leads: relative Locations resolve against the address that answered, 303
// turns every method but HEAD into a GET without a body, 307 and 302 repeat the method and body,
// 305 is returned as the response.
TEST_F(HttpRequest, RedirectTable) {
  const std::string port = std::to_string(peer_->Port());
  struct Case {
    const char* name;
    TScRequestMethod method;
    bool chunked;
    std::string path;
    std::string begins;  // the body's start: the request the final address received, or its answer
    bool keepsBody;
  };
  const Case cases[] = {
      {"bare name", TScRequestMethod::rmGET, false, "/rel/echo-rel/dir/page", "hello /rel/echo-rel/dir/echo-rel", false},
      {"parent folder", TScRequestMethod::rmGET, false, "/rel/..%2Fup/dir/page", "hello /rel/..%2Fup/up", false},
      {"query alone", TScRequestMethod::rmGET, false, "/rel/%3Fq%3D1/dir/page", "hello /rel/%3Fq%3D1/dir/page?q=1",
       false},
      {"authority without scheme", TScRequestMethod::rmGET, false, "/rel/%2F%2F127.0.0.1:" + port + "%2Fx/dir/page",
       "hello /x", false},
      {"303 after POST", TScRequestMethod::rmPOST, false, "/to/303?/echo", "GET /echo HTTP/1.1\r\n", false},
      {"303 after chunked PUT", TScRequestMethod::rmPUT, true, "/to/303?/echo", "GET /echo HTTP/1.1\r\n", false},
      {"303 after DELETE", TScRequestMethod::rmDELETE, false, "/to/303?/echo", "GET /echo HTTP/1.1\r\n", false},
      {"307 after POST", TScRequestMethod::rmPOST, false, "/to/307?/echo", "POST /echo HTTP/1.1\r\n", true},
      {"302 after POST", TScRequestMethod::rmPOST, false, "/to/302?/echo", "POST /echo HTTP/1.1\r\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TScHttpWebRequest request(base_ + c.path);
    request.Method = c.method;
    if (c.chunked) {
      request.SetSendChunked(true);
      request.OnGetNextChunk = [sent = false](TScHttpWebRequest*, std::vector<uint8_t>& data, int32_t& count) mutable {
        data.assign(sent ? 0 : 4, 'z');
        count = static_cast<int32_t>(data.size());
        sent = true;
      };
    } else if (c.method != TScRequestMethod::rmGET) {
      request.ContentType = "text/plain";
      request.ContentLength = 4;
      request.WriteBuffer({'z', 'z', 'z', 'z'});
    }
    const std::string body = Body(request);
    EXPECT_TRUE(body.starts_with(c.begins)) << body;
    if (!c.begins.starts_with("hello")) {
      EXPECT_EQ(body.ends_with("\r\n\r\nzzzz"), c.keepsBody) << body;
      EXPECT_EQ(body.find("Content-Length:") != std::string::npos, c.keepsBody) << body;
      EXPECT_EQ(body.find("Content-Type:") != std::string::npos, c.keepsBody) << body;
      EXPECT_EQ(body.find("Transfer-Encoding:"), std::string::npos) << body;
    }
    // The caller's method is kept for the next call.
    EXPECT_EQ(request.Method, c.method);
  }
  {
    TScHttpWebRequest request(base_ + "/to/303?/echo");
    request.Method = TScRequestMethod::rmHEAD;
    auto response = request.GetResponse();
    EXPECT_EQ(response->StatusNumber(), 200);
    EXPECT_EQ(response->Method, TScRequestMethod::rmHEAD);
    EXPECT_EQ(response->ResponseUri, base_ + "/echo");
  }
  {
    TScHttpWebRequest request(base_ + "/to/305?http://127.0.0.1:1/");
    auto response = request.GetResponse();
    EXPECT_EQ(response->StatusNumber(), 305);
    EXPECT_EQ(request.Proxy.Address, "");
  }
  {
    // A redirect whose target cannot be reached reports that failure.
    TScHttpWebRequest request(base_ + "/to?http://127.0.0.1:1/x");
    const std::string failure = MessageOf([&] { request.GetResponse(); });
    EXPECT_NE(failure.find("Cannot connect"), std::string::npos) << failure;
  }
}

// A stream that cannot seek (tellg answers -1), as a pipe.
class OneWayBuffer : public std::streambuf {
public:
  explicit OneWayBuffer(std::string text) : text_(std::move(text)) {
    setg(text_.data(), text_.data(), text_.data() + text_.size());
  }

private:
  std::string text_;
};

// A body streamed from RequestStream goes out whole whenever a 307, a Digest challenge or a stale
// pooled connection asks for it again: the stream seeks back to where it stood. A stream that
// cannot seek is never sent again (empty): the caller gets the redirect, the 401, or the
// connection's failure.
TEST_F(HttpRequest, StreamedBodiesAreSentAgainWhole) {
  const std::string whole = "\r\n\r\nA\r\nabcdefghij\r\n0\r\n\r\n";
  struct Case {
    const char* name;
    std::string path;
    int32_t refusal;  // the status a stream that cannot seek ends with
  };
  const Case cases[] = {{"307", "/to/307?/echo", 307}, {"Digest", "/digest?echo", 401}};
  for (const Case& c : cases) {
    for (bool seekable : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (seekable ? ", seekable" : ", one way"));
      std::istringstream seekableStream("--abcdefghij");
      seekableStream.ignore(2);  // the body starts where the stream stands
      OneWayBuffer oneWay("abcdefghij");
      std::istream oneWayStream(&oneWay);
      TScHttpWebRequest request(base_ + c.path);
      request.Method = TScRequestMethod::rmPUT;
      request.SetSendChunked(true);
      request.RequestStream = seekable ? static_cast<std::istream*>(&seekableStream) : &oneWayStream;
      request.Credentials.UserName = "u";
      request.Credentials.Password = "p";
      request.Credentials.AuthenticationType = watDigest;
      int attempts = 0;
      request.BeforeSendRequest = [&](TScHttpWebRequest*) { ++attempts; };
      int32_t status = 0;
      std::string body;
      try {
        auto response = request.GetResponse();
        status = response->StatusNumber();
        body = response->ReadAsString();
      } catch (const HttpException& e) {
        status = e.StatusNumber();
      }
      EXPECT_EQ(attempts, seekable ? 2 : 1);
      EXPECT_EQ(status, seekable ? 200 : c.refusal);
      if (seekable) {
        EXPECT_TRUE(body.starts_with("PUT ") && body.ends_with(whole)) << body;
      }
    }
  }

  // A pooled connection that the server closed after reading the next request: the PUT is sent
  // again on a new connection with its whole body, or, from a stream that cannot seek, not at all.
  for (bool seekable : {true, false}) {
    SCOPED_TRACE(seekable ? "stale, seekable" : "stale, one way");
    testing::RecordFile record;
    // Every connection answers its first request, then reads a second head and what follows up
    // to an empty line, and closes without an answer.
    PeerProcess server(testing::PeerArgs(
        "script", {"--record", record.Path(), "--steps",
                   testing::ScriptSteps({{"header", {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}},
                                         {"header", {}}})}));
    ASSERT_TRUE(server.Ready());
    const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/";
    const std::string group = seekable ? "stale-stream-seekable" : "stale-stream-one-way";
    TScHttpWebRequest first(url);
    first.ConnectionGroupName = group;
    EXPECT_EQ(Body(first), "ok");
    std::istringstream seekableStream("abcdefghij");
    OneWayBuffer oneWay("abcdefghij");
    std::istream oneWayStream(&oneWay);
    TScHttpWebRequest put(url);
    put.ConnectionGroupName = group;
    put.Method = TScRequestMethod::rmPUT;
    put.SetSendChunked(true);
    put.RequestStream = seekable ? static_cast<std::istream*>(&seekableStream) : &oneWayStream;
    int attempts = 0;
    put.BeforeSendRequest = [&](TScHttpWebRequest*) { ++attempts; };
    const std::string outcome = MessageOf([&] { EXPECT_EQ(Body(put), "ok"); });
    EXPECT_EQ(outcome == "<no exception>", seekable) << outcome;
    EXPECT_EQ(attempts, seekable ? 2 : 1);
    if (!seekable) continue;
    const auto lines = record.Lines(2);
    ASSERT_EQ(lines.size(), 2u);
    const std::string again(lines[1].begin(), lines[1].end());
    EXPECT_TRUE(again.starts_with("PUT / HTTP/1.1\r\n") && again.ends_with(whole)) << again;
  }
}

TEST_F(HttpRequest, ReconnectionsAndRetryAfter) {
  {
    TScHttpWebRequest request(base_ + "/status/502");
    request.MaximumAutomaticReconnections = 2;
    std::vector<std::chrono::steady_clock::time_point> starts;
    request.BeforeSendRequest = [&](TScHttpWebRequest*) { starts.push_back(std::chrono::steady_clock::now()); };
    try {
      request.GetResponse();
      ADD_FAILURE() << "no failure";
    } catch (const HttpException& e) {
      EXPECT_EQ(e.StatusNumber(), 502);
    }
    ASSERT_EQ(starts.size(), 3u);
    // Waits of one and two seconds between the attempts (at least; the order is what matters).
    EXPECT_GE(starts[1] - starts[0], std::chrono::milliseconds(1000));
    EXPECT_GE(starts[2] - starts[1], std::chrono::milliseconds(2000));
  }
  {
    TScHttpWebRequest request(base_ + "/status/503?20");
    int attempts = 0;
    request.BeforeSendRequest = [&](TScHttpWebRequest*) { ++attempts; };
    EXPECT_EQ(MessageOf([&] { request.GetResponse(); }), "Service Unavailable");
    EXPECT_EQ(attempts, 1);
  }
  // A Retry-After within the time-out is waited for, and any under ReadWriteTimeout 0 (no limit).
  for (int32_t timeout : {15, 0}) {
    SCOPED_TRACE(timeout);
    TScHttpWebRequest request(base_ + "/once503?1&" + std::to_string(timeout));
    request.ReadWriteTimeout = timeout;
    int attempts = 0;
    request.BeforeSendRequest = [&](TScHttpWebRequest*) { ++attempts; };
    EXPECT_EQ(Body(request), "recovered");
    EXPECT_EQ(attempts, 2);
  }
  // Only idempotent methods are sent again on their own: a POST or PATCH answered 502, 503 or 504
  // fails at once with the answer's status and text.
  struct Case {
    TScRequestMethod method;
    const char* path;
    int attempts;
  };
  const Case cases[] = {{TScRequestMethod::rmPOST, "/status/502", 1}, {TScRequestMethod::rmPOST, "/status/503?1", 1},
                        {TScRequestMethod::rmPATCH, "/status/504", 1}, {TScRequestMethod::rmPUT, "/status/503?1", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(RequestMethodName(c.method)) + " " + c.path);
    TScHttpWebRequest request(base_ + c.path);
    request.Method = c.method;
    request.MaximumAutomaticReconnections = 1;
    request.ContentLength = 1;
    request.WriteBuffer({'x'});
    int attempts = 0;
    request.BeforeSendRequest = [&](TScHttpWebRequest*) { ++attempts; };
    try {
      request.GetResponse();
      ADD_FAILURE() << "no failure";
    } catch (const HttpException& e) {
      const std::string code = std::string(c.path).substr(8, 3);
      EXPECT_EQ(std::to_string(e.StatusNumber()), code);
      if (c.attempts == 1) {
        EXPECT_EQ(e.ResponseText(), "status " + code);
      }
    }
    EXPECT_EQ(attempts, c.attempts);
  }
}

TEST_F(HttpRequest, AuthenticationRetries) {
  {
    TScHttpWebRequest request(base_ + "/digest");
    request.Credentials.UserName = "u";
    request.Credentials.Password = "p";
    EXPECT_EQ(Body(request), "authorized");
    EXPECT_EQ(request.Credentials.AuthenticationType, watDigest);
  }
  {
    TScHttpWebRequest request(base_ + "/digest");
    request.Credentials.UserName = "u";
    request.Credentials.Password = "wrong";
    try {
      request.GetResponse();
      ADD_FAILURE() << "no failure";
    } catch (const HttpException& e) {
      EXPECT_EQ(e.StatusNumber(), 401);
      EXPECT_EQ(e.ResponseText(), "who are you");
    }
  }
  {
    TScHttpWebRequest request(base_ + "/status/401");
    request.MaximumAutomaticRedirections = 3;
    int calls = 0;
    request.OnAuthenticationNeeded = [&](TScHttpWebRequest*) { ++calls; };
    EXPECT_EQ(MessageOf([&] { request.GetResponse(); }), "Unauthorized");
    EXPECT_EQ(calls, 3);
  }
  {
    TScHttpWebRequest request(base_ + "/status/404");
    request.AllowedStatusCodes.set(HttpStatusCodeOf(404));
    auto response = request.GetResponse();
    EXPECT_EQ(response->StatusNumber(), 404);
    EXPECT_EQ(request.StatusCode(), HttpStatusCodeOf(404));
    EXPECT_EQ(response->ReadAsString(), "status 404");
  }
}

// A status outside the table (418) has the ordinal of any other code, which an exchange that got
// no answer (status 0) shares: allowing it returns the 418 answer, never a response to a failure.
TEST_F(HttpRequest, AllowedOtherStatusIsNoAnswerToAFailure) {
  TScHttpWebRequest answered(base_ + "/status/418");
  answered.AllowedStatusCodes.set(HttpStatusCodeOf(418));
  EXPECT_EQ(answered.GetResponse()->StatusNumber(), 418);
  TScHttpWebRequest refused("http://127.0.0.1:" + std::to_string(testing::FreePort()) + "/");
  refused.AllowedStatusCodes.set(HttpStatusCodeOf(418));
  EXPECT_TRUE(MessageOf([&] { refused.GetResponse(); }).starts_with("Cannot connect to server on host '127.0.0.1'"));
}

TEST_F(HttpRequest, AbortEndsAPendingRead) {
  TScHttpWebRequest request(base_ + "/silent");
  std::thread aborter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    request.Abort();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_NE(MessageOf([&] { request.GetResponse(); }), "<no exception>");
  aborter.join();
  // The server would hold the read for a minute.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  request.Disconnect();
  EXPECT_EQ(MessageOf([&] { request.GetResponse(); }), "Operation canceled");
}

// A cancellation during a back-off (a 503's Retry-After, a 502's reconnection wait) or during a
// read that waits for a silent server ends the call at once with OperationCanceledException, by
// the token as by Abort, and never as the gateway's status. Each wait would last 30 s (the read's
// time-out included): the call must end well before.
TEST_F(HttpRequest, CancelEndsBackOffsAndReads) {
  struct Case {
    const char* path;
    bool byToken;
  };
  const Case cases[] = {{"/status/503?30", true},  {"/status/503?30", false}, {"/status/502", true},
                        {"/status/502", false},    {"/silent", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + (c.byToken ? ", token" : ", Abort"));
    TScHttpWebRequest request(base_ + c.path);
    request.ReadWriteTimeout = 30;
    request.MaximumAutomaticReconnections = 30;  // the 502 back-off grows by a second each time
    CancellationToken token;
    int attempts = 0;
    std::thread canceller;
    // Once the first answer is in (or, for the silent server, the request is sent).
    auto cancelSoon = [&](TScHttpWebRequest*) {
      if (attempts++ > 0) return;
      canceller = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (c.byToken)
          token.Cancel();
        else
          request.Abort();
      });
    };
    request.AfterRetrieveHeaders = cancelSoon;
    if (std::string(c.path) == "/silent") request.AfterSendRequest = cancelSoon;
    const auto start = std::chrono::steady_clock::now();
    std::string outcome;
    try {
      request.GetResponse(&token);
      outcome = "no failure";
    } catch (const OperationCanceledException& e) {
      outcome = e.what();
    } catch (const std::exception& e) {
      outcome = std::string("another failure: ") + e.what();
    }
    if (canceller.joinable()) canceller.join();
    EXPECT_EQ(outcome, "Operation canceled");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  }
}

// The request's handlers run the caller's code in the middle of GetResponse, and that code may turn
// on the request: Abort it, Disconnect it, start another GetResponse on it, buffer more body. Abort
// and Disconnect end the call with "Operation canceled" (after a Disconnect the request serves the
// next call); a nested GetResponse and a write are refused and the call goes on. Nothing is used
// after its free (the sanitizers watch).
TEST_F(HttpRequest, HandlersThatTurnOnTheRequest) {
  enum class Act { kAbort, kDisconnect, kGetResponse, kWriteBuffer };
  struct Handler {
    const char* name;
    const char* path;
    TScRequestMethod method;
    bool chunked;
    std::string plainOutcome;  // with a handler that does nothing
  };
  const Handler handlers[] = {
      {"BeforeSendRequest", "/a", TScRequestMethod::rmGET, false, "hello /a"},
      {"OnConnected", "/a", TScRequestMethod::rmGET, false, "hello /a"},
      {"AfterSendRequest", "/a", TScRequestMethod::rmGET, false, "hello /a"},
      {"AfterRetrieveHeaders", "/a", TScRequestMethod::rmGET, false, "hello /a"},
      {"OnAuthenticationNeeded", "/status/401", TScRequestMethod::rmGET, false, "error: Unauthorized"},
      {"BeforeSendData", "/status/200", TScRequestMethod::rmPOST, false, "status 200"},
      {"OnGetNextChunk", "/status/200", TScRequestMethod::rmPOST, true, "status 200"},
  };
  const std::string executing = "The operation is not allowed when the request is executed";
  for (const Handler& h : handlers) {
    for (Act act : {Act::kAbort, Act::kDisconnect, Act::kGetResponse, Act::kWriteBuffer}) {
      SCOPED_TRACE(std::string(h.name) + ", action " + std::to_string(static_cast<int>(act)));
      TScHttpWebRequest request(base_ + h.path);
      request.Method = h.method;
      request.MaximumAutomaticRedirections = 1;
      if (h.method == TScRequestMethod::rmPOST && !h.chunked) {
        request.ContentLength = 4;
        request.WriteBuffer({'b', 'o', 'd', 'y'});
      }
      if (h.chunked) request.SetSendChunked(true);
      bool acted = false;
      std::string inner;
      auto turn = [&] {
        if (std::exchange(acted, true)) return;
        inner = MessageOf([&] {
          switch (act) {
            case Act::kAbort: request.Abort(); break;
            case Act::kDisconnect: request.Disconnect(); break;
            case Act::kGetResponse: request.GetResponse(); break;
            case Act::kWriteBuffer: request.WriteBuffer({'m', 'o', 'r', 'e'}); break;
          }
        });
      };
      const std::string name = h.name;
      if (name == "BeforeSendRequest") request.BeforeSendRequest = [&](TScHttpWebRequest*) { turn(); };
      if (name == "OnConnected") request.OnConnected = [&](TScHttpWebRequest*) { turn(); };
      if (name == "AfterSendRequest") request.AfterSendRequest = [&](TScHttpWebRequest*) { turn(); };
      if (name == "AfterRetrieveHeaders") request.AfterRetrieveHeaders = [&](TScHttpWebRequest*) { turn(); };
      if (name == "OnAuthenticationNeeded") request.OnAuthenticationNeeded = [&](TScHttpWebRequest*) { turn(); };
      if (name == "BeforeSendData")
        request.BeforeSendData = [&](TScHttpWebRequest*, int64_t, int64_t, bool&) { turn(); };
      int chunks = 0;
      if (h.chunked)
        request.OnGetNextChunk = [&](TScHttpWebRequest*, std::vector<uint8_t>& data, int32_t& count) {
          turn();
          data.assign(chunks++ == 0 ? 4 : 0, 'c');
          count = static_cast<int32_t>(data.size());
        };
      std::string outcome;
      try {
        outcome = request.GetResponse()->ReadAsString();
      } catch (const std::exception& e) {
        outcome = std::string("error: ") + e.what();
      }
      EXPECT_TRUE(acted);
      switch (act) {
        case Act::kAbort:
        case Act::kDisconnect:
          EXPECT_EQ(inner, "<no exception>");
          EXPECT_EQ(outcome, "error: Operation canceled");
          break;
        case Act::kGetResponse:
        case Act::kWriteBuffer:
          EXPECT_EQ(inner, executing);
          EXPECT_EQ(outcome, h.plainOutcome);
          break;
      }
      if (act == Act::kDisconnect && h.method == TScRequestMethod::rmGET) {
        request.Disconnect();
        acted = true;  // the handlers do nothing more
        EXPECT_EQ(MessageOf([&] { request.GetResponse()->ReadAsString(); }),
                  h.plainOutcome.starts_with("error: ") ? h.plainOutcome.substr(7) : "<no exception>");
      }
    }
  }
}

// The response's read handler that closes the request while the body is read, pooled or not: an
// Abort ends the read with "Operation canceled"; a Disconnect closes a connection of the request's
// own, which cuts the body short (a pooled connection belongs to the response by then and reads
// on). Nothing is used after its free (the sanitizers watch).
TEST_F(HttpRequest, ReadHandlerThatClosesTheRequest) {
  struct Case {
    bool abort;
    const char* group;
    const char* outcome;  // "" for the whole body
  };
  const Case cases[] = {{true, "", "error: Operation canceled"},
                        {true, "read-handler", "error: Operation canceled"},
                        {false, "", "error: Protocol error: message length is invalid"},
                        {false, "read-handler", ""}};
  constexpr int kBody = 4 << 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.abort ? "Abort" : "Disconnect") + (*c.group ? ", pooled" : ""));
    TScHttpWebRequest request(base_ + "/big/200?" + std::to_string(kBody));
    request.ConnectionGroupName = c.group;
    auto response = request.GetResponse();
    int reads = 0;
    response->OnReadData = [&](TScHttpWebResponse*, int64_t, int64_t, bool&) {
      if (++reads != 1) return;
      if (c.abort)
        request.Abort();
      else
        request.Disconnect();
    };
    std::string outcome;
    try {
      outcome = response->ReadAsString();
      EXPECT_EQ(outcome.size(), static_cast<size_t>(kBody));
      outcome.clear();
    } catch (const std::exception& e) {
      outcome = std::string("error: ") + e.what();
    }
    EXPECT_GE(reads, 1);
    EXPECT_EQ(outcome, c.outcome);
  }
}

// An error answer's text is the first 64 KiB of its body: the rest is never read (the server
// cannot send it all), and the connection is closed rather than given back to its pool.
TEST_F(HttpRequest, ErrorTextIsAPrefixOfTheBody) {
  constexpr int64_t kBody = int64_t{32} << 20;
  const std::string group = "error-text";
  auto connectionOf = [&](const std::string& path) {
    TScHttpWebRequest request(base_ + path);
    request.ConnectionGroupName = group;
    auto response = request.GetResponse();
    response->ReadAsString();
    return response->Headers().GetValueByKey("X-Connection");
  };
  const std::string first = connectionOf("/n");
  TScHttpWebRequest request(base_ + "/big/404?" + std::to_string(kBody));
  request.ConnectionGroupName = group;
  try {
    request.GetResponse();
    ADD_FAILURE() << "no error";
  } catch (const HttpException& e) {
    EXPECT_EQ(e.StatusNumber(), 404);
    EXPECT_EQ(e.ResponseText(), std::string(TScHttpWebRequest::kMaxErrorText, 'b'));
  }
  TScHttpWebRequest sent(base_ + "/bigsent");
  EXPECT_LT(std::stoll(Body(sent)), kBody);
  EXPECT_NE(connectionOf("/n"), first);
}

// A pooled response destroyed with much of its body unread closes its connection at once instead
// of reading the rest.
TEST_F(HttpRequest, UnreadLargeBodyClosesThePooledConnection) {
  constexpr int64_t kBody = int64_t{32} << 20;
  const std::string group = "unread-large";
  std::string first;
  {
    TScHttpWebRequest request(base_ + "/big/200?" + std::to_string(kBody));
    request.ConnectionGroupName = group;
    auto response = request.GetResponse();
    first = response->Headers().GetValueByKey("X-Connection");
    const auto start = std::chrono::steady_clock::now();
    response.reset();
    // At once, not after the rest of the body (the server sends less than all of it, below).
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
  TScHttpWebRequest sent(base_ + "/bigsent");
  EXPECT_LT(std::stoll(Body(sent)), kBody);
  TScHttpWebRequest next(base_ + "/n");
  next.ConnectionGroupName = group;
  EXPECT_NE(next.GetResponse()->Headers().GetValueByKey("X-Connection"), first);
}

// A status the caller allowed is an answer as a 200 is: its response owns the pooled connection and
// the request lets it go, so that once that response gave the connection back, the next request
// on it is the only one that can touch it (an Abort or a Disconnect of the first request, free for
// its next call, cancels nothing of the second).
TEST_F(HttpRequest, AllowedStatusHandsThePooledConnectionToTheResponse) {
  TScHttpWebRequest first(base_ + "/status/404");
  first.ConnectionGroupName = "allowed-status";
  first.AllowedStatusCodes.set(HttpStatusCodeOf(404));
  std::string connection;
  {
    auto response = first.GetResponse();
    EXPECT_EQ(response->StatusNumber(), 404);
    EXPECT_FALSE(first.IsExecuting());
    EXPECT_EQ(response->ResponseUri, base_ + "/status/404");
    connection = response->Headers().GetValueByKey("X-Connection");
    EXPECT_EQ(response->ReadAsString(), "status 404");
  }
  // A body much larger than what the head's read takes in: most of it is read after the first
  // request's calls.
  TScHttpWebRequest second(base_ + "/big/200?2000000");
  second.ConnectionGroupName = "allowed-status";
  auto response = second.GetResponse();
  EXPECT_EQ(response->Headers().GetValueByKey("X-Connection"), connection);  // the pooled one
  first.Abort();
  first.Disconnect();
  std::string body;
  EXPECT_EQ(MessageOf([&] { body = response->ReadAsString(); }), "<no exception>");
  EXPECT_EQ(body.size(), 2000000u);
}

TEST_F(HttpRequest, PooledRequestsShareConnections) {
  for (int i = 0; i < 20; ++i) {
    TScHttpWebRequest request(base_ + "/n");
    request.ConnectionGroupName = "request-pool";
    auto response = request.GetResponse();
    EXPECT_EQ(response->Headers().GetValueByKey("X-Connection"), "1");
    EXPECT_EQ(response->ReadAsString(), "hello /n");
  }
  // A response framed both ways is never followed on its connection.
  {
    TScHttpWebRequest request(base_ + "/both");
    request.ConnectionGroupName = "request-pool";
    EXPECT_EQ(Body(request), "hello");
  }
  TScHttpWebRequest request(base_ + "/n");
  request.ConnectionGroupName = "request-pool";
  EXPECT_EQ(request.GetResponse()->Headers().GetValueByKey("X-Connection"), "2");
}

}  // namespace
}  // namespace zbx::secure

namespace zbx::secure {
namespace {

std::vector<std::string> ProxyPeer(std::vector<std::string> extra) {
  std::vector<std::string> args{testing::ReferencePython(), std::string(ZBX_TEST_DIR) + "/peers/proxy_peer.py", "proxy"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

TEST_F(HttpRequest, ThroughProxies) {
  testing::RecordFile open, guarded;
  PeerProcess plain(ProxyPeer({"--record", open.Path()}));
  PeerProcess auth(ProxyPeer({"--record", guarded.Path(), "--user", "ab", "--password", "c"}));
  PeerProcess socks(ProxyPeer({}));
  ASSERT_TRUE(plain.Ready() && auth.Ready() && socks.Ready());
  const std::string port = std::to_string(peer_->Port());
  const std::string connect = "CONNECT 127.0.0.1:" + port + " HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                              "\r\nProxy-Connection: keep-alive";
  struct Case {
    PeerProcess* proxy;
    TCRSocksVersion socks;
    const char* user;
    testing::RecordFile* record;
    std::string head;  // the CONNECT request the proxy saw
  };
  const Case cases[] = {
      {&plain, svNoSocks, "", &open, connect + "\r\nUser-Agent: ua\r\n\r\n"},
      {&auth, svNoSocks, "ab", &guarded, connect + "\r\nProxy-Authorization: Basic YWI6Yw==\r\nUser-Agent: ua\r\n\r\n"},
      {&socks, svSocks5, "", nullptr, ""},
  };
  for (const Case& c : cases) {
    TScHttpWebRequest request(base_ + "/echo");
    request.Proxy.Address = "127.0.0.1";
    request.Proxy.Port = c.proxy->Port();
    request.Proxy.SocksVersion = c.socks;
    request.Proxy.Credentials().UserName = c.user;
    request.Proxy.Credentials().Password = "c";
    request.UserAgent = "ua";
    request.Accept = "text/plain";
    request.Credentials.UserName = "origin";
    request.Credentials.Password = "secret";
    // What the origin received inside the tunnel: its own lines, none of the proxy's.
    EXPECT_EQ(Body(request), "GET /echo HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                                 "\r\nAuthorization: Basic b3JpZ2luOnNlY3JldA==\r\nConnection: keep-alive\r\n"
                                 "Accept: text/plain\r\nUser-Agent: ua\r\n\r\n")
        << c.socks;
    if (!c.record) continue;
    const auto lines = c.record->Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(std::string(lines[0].begin(), lines[0].end()), c.head);
  }
}

// Pooled requests aborted while they wait for the answer give their connection and its slot back
// to the pool.
TEST_F(HttpRequest, AbortedPooledRequestsFreeTheirSlots) {
  const std::string group = "abort-slots";
  for (int i = 0; i < 3; ++i) {
    TScHttpWebRequest request(base_ + "/silent");
    request.ConnectionGroupName = group;
    std::thread aborter([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      request.Abort();
    });
    EXPECT_EQ(MessageOf([&] { request.GetResponse(); }), "Operation canceled");
    aborter.join();
  }
  {
    TScHttpWebRequest request(base_ + "/n");
    request.ConnectionGroupName = group;
    EXPECT_EQ(Body(request), "hello /n");  // one idle connection in the pool
  }
  // The requests' pool (its key as a request builds it): nothing is out but what is taken here.
  TScSecureConnectionParameters key;
  key.ConnectionGroupName = group;
  key.HostName = key.ServerName = "127.0.0.1";
  key.Port = key.ServerPort = peer_->Port();
  key.Scheme = "http:";
  key.ProxyOptions.Port = TScWebProxy().Port;
  TScSecureConnection* probe = TScConnectionPoolManager::GetConnection(key);
  EXPECT_TRUE(probe->Connected());  // the idle connection of the first request: the same pool
  EXPECT_EQ(probe->Pool()->TakenCount(), 1);
  probe->Close();
}

// A pooled connection the server closed while it was idle is not handed out again: the next
// request goes out once, on a new connection.
TEST_F(HttpRequest, IdleConnectionClosedByTheServer) {
  PeerProcess closing({testing::ReferencePython(), std::string(ZBX_TEST_DIR) + "/peers/http_peer.py", "--idle-timeout",
                       "0.3"});
  ASSERT_TRUE(closing.Ready());
  const std::string base = "http://127.0.0.1:" + std::to_string(closing.Port());
  for (int i = 0; i < 2; ++i) {
    if (i) std::this_thread::sleep_for(std::chrono::milliseconds(700));
    TScHttpWebRequest request(base + "/n");
    request.ConnectionGroupName = "idle-close";
    int attempts = 0;
    request.BeforeSendRequest = [&](TScHttpWebRequest*) { ++attempts; };
    auto response = request.GetResponse();
    EXPECT_EQ(response->Headers().GetValueByKey("X-Connection"), std::to_string(i + 1));
    EXPECT_EQ(response->ReadAsString(), "hello /n");
    EXPECT_EQ(attempts, 1);
  }
}

// A reused pooled connection that fails after the request went out: a POST is never sent again
// (the server may have acted on it); a GET is retried once, at once, on a new connection.
TEST_F(HttpRequest, FailedRequestOnAReusedConnection) {
  struct Case {
    TScRequestMethod method;
    bool fails;
    int attempts;
  };
  for (const Case c : {Case{TScRequestMethod::rmPOST, true, 1}, Case{TScRequestMethod::rmGET, false, 2}}) {
    const char* name = RequestMethodName(c.method);
    SCOPED_TRACE(name);
    // Every connection answers its first request, then reads a second one (with its body of 4
    // bytes) and closes without an answer.
    std::vector<testing::ScriptStep> steps = {{"header", {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}},
                                              {"header", {}}};
    if (c.method == TScRequestMethod::rmPOST) steps.push_back({"4", {}});
    PeerProcess server(testing::PeerArgs("script", {"--steps", testing::ScriptSteps(steps)}));
    ASSERT_TRUE(server.Ready());
    const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/";
    const std::string group = std::string("failed-") + name;
    TScHttpWebRequest first(url);
    first.ConnectionGroupName = group;
    EXPECT_EQ(Body(first), "ok");

    TScHttpWebRequest second(url);
    second.ConnectionGroupName = group;
    second.Method = c.method;
    if (c.method == TScRequestMethod::rmPOST) {
      second.ContentLength = 4;
      second.WriteBuffer({'a', 'b', 'c', 'd'});
    }
    int attempts = 0;
    second.BeforeSendRequest = [&](TScHttpWebRequest*) { ++attempts; };
    const uint64_t backOffs = TScHttpWebRequest::BackOffCount();
    const std::string outcome = MessageOf([&] { EXPECT_EQ(Body(second), "ok"); });
    EXPECT_EQ(outcome != "<no exception>", c.fails) << outcome;
    EXPECT_EQ(attempts, c.attempts);
    // No back-off wait before the retry.
    EXPECT_EQ(TScHttpWebRequest::BackOffCount(), backOffs);
  }
}

// An IPv6 literal address needs no IPVersion of its own.
TEST_F(HttpRequest, Ipv6LiteralAddress) {
  PeerProcess server(testing::PeerArgs(
      "script", {"--host", "::1", "--steps",
                 testing::ScriptSteps({{"header", {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}}})}));
  if (!server.Ready()) GTEST_SKIP() << "this machine cannot bind ::1";
  TScHttpWebRequest request("http://[::1]:" + std::to_string(server.Port()) + "/");
  EXPECT_EQ(Body(request), "ok");
}

}  // namespace
}  // namespace zbx::secure
