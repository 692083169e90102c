// Whole exchanges of the HTTP client against a scripted server (plain and TLS) that answers fixed
// bytes: how responses end (interim answers, bodies that HEAD, 204 and 304 never carry, bodies cut
// short, bodies ending at a close without close_notify), when a connection may carry the next
// request, Abort during a body, pooled tunnels through HTTP proxies, and the certificate checks of
// pooled https connections (against the HTTP peer).
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "error_message.h"
#include "secure/keys/certificate.h"
#include "secure/keys/storage_list.h"
#include "secure/transport/connection_pool.h"
#include "secure/transport/http_request.h"
#include "tls_test_certificates.h"
#include "transport_test_support.h"

namespace zbx::secure {
namespace {

using testing::PeerProcess;
using testing::ScriptStep;

// The scripted server: every connection runs the steps from the start, then closes (a TLS one
// without close_notify).
std::unique_ptr<PeerProcess> ScriptedServer(const std::vector<ScriptStep>& steps, bool tls = false) {
  std::vector<std::string> more = {"--steps", testing::ScriptSteps(steps)};
  if (tls) {
    more.insert(more.end(), {"--tls-cert", testing::TlsCertificatePath("localhost_rsa_chain.pem"), "--tls-key",
                             testing::TlsCertificatePath("localhost_rsa.key")});
  }
  return std::make_unique<PeerProcess>(testing::PeerArgs("script", more));
}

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

// The body, or the failure of the exchange or of the body's read.
std::string BodyOrFailure(TScHttpWebRequest& request) {
  try {
    return request.GetResponse()->ReadAsString();
  } catch (const std::exception& e) {
    return std::string("error: ") + e.what();
  }
}

const std::string kNext = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nnext";
constexpr const char* kTruncated = "error: Protocol error: message length is invalid";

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

// Abort from another thread ends a body read at once, with or without a pool: the server sends a
// byte every 50 ms and never finishes.
TEST(HttpExchange, AbortEndsABodyRead) {
  std::vector<std::string> drip(60, "d");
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
    // Far less than the server's 3 s of drip.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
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

}  // namespace
}  // namespace zbx::secure
