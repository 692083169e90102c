// Pooled HTTP connections against the loopback HTTP peer, whose X-Connection header names the
// accepted connection that served each request: reuse, the slot limit, lifetime, version
// marks after a close, validation passes and the pool key.
#include "secure/transport/connection_pool.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "platform/thread_start.h"
#include "secure/base/sc_error.h"
#include "secure/keys/memory_storage.h"
#include "secure/transport/hello_extension_kex_kinds.h"
#include "secure/transport/hello_extension_kinds.h"
#include "secure/transport/http_response.h"
#include "error_message.h"
#include "transport_test_support.h"

namespace zbx::secure {
namespace {

using testing::PeerProcess;

std::vector<std::string> HttpPeer(std::vector<std::string> extra = {}) {
  std::vector<std::string> args{testing::ReferencePython(), std::string(ZBX_TEST_DIR) + "/peers/http_peer.py"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

class ConnectionPool : public ::testing::Test {
protected:
  void SetUp() override {
    peer_ = std::make_unique<PeerProcess>(HttpPeer());
    ASSERT_TRUE(peer_->Ready());
    params_.HostName = "127.0.0.1";
    params_.Port = peer_->Port();
    params_.Timeout = 10;
    // A group of its own per test, so pools of earlier tests never serve this one.
    params_.ConnectionGroupName = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  void TearDown() override { TScConnectionPoolManager::SetSlotWaitMs(30000); }

  // A pooled connection, connected when new, with the caller's reference.
  static TScSecureConnection* Take(const TScSecureConnectionParameters& params) {
    TScSecureConnection* c = TScConnectionPoolManager::GetConnection(params);
    c->AddRef();
    if (!c->Connected()) c->Connect(nullptr);
    return c;
  }

  // One GET on c; answers the X-Connection number and the body. The response gives c back to
  // its pool (when reusable) and drops the caller's reference.
  static std::pair<std::string, std::string> Get(TScSecureConnection* c, const std::string& path,
                                                 bool* reusable = nullptr) {
    std::pair<std::string, std::string> result;
    {
      TScHttpWebResponse response;
      response.SetConnection(c, [reusable](TCRWebHandler* h, bool reuse) {
        auto* sc = static_cast<TScSecureConnection*>(h);
        if (reusable) *reusable = reuse;
        if (reuse)
          sc->ReleaseToPool();
        else
          sc->Close();
        h->Release();
      });
      c->Release();
      const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
      c->Write(reinterpret_cast<const uint8_t*>(request.data()), 0, static_cast<int32_t>(request.size()));
      response.ReadHeaders(nullptr);
      result.first = response.Headers().GetValueByKey("X-Connection");
      result.second = response.ReadAsString();
    }
    return result;
  }

  std::unique_ptr<PeerProcess> peer_;
  TScSecureConnectionParameters params_;
};

TEST_F(ConnectionPool, HundredGetsShareOneConnection) {
  for (int i = 0; i < 100; ++i) {
    auto [number, body] = Get(Take(params_), "/n" + std::to_string(i));
    ASSERT_EQ(number, "1") << i;
    ASSERT_EQ(body, "hello /n" + std::to_string(i));
  }
  // A chunked body read to its end keeps the connection; one framed both ways does not.
  EXPECT_EQ(Get(Take(params_), "/chunked"), std::make_pair(std::string("1"), std::string("abcdef")));
  bool reusable = true;
  EXPECT_EQ(Get(Take(params_), "/both", &reusable).second, "hello");
  EXPECT_FALSE(reusable);
  EXPECT_EQ(Get(Take(params_), "/after").first, "2");
}

// The connect thread of a pooled connection is joined when its connect ends, not when the
// connection goes: an idle connection in its pool holds no finished thread (its stack stays
// mapped until the join, and ThreadSanitizer reports it as a leak at exit).
TEST_F(ConnectionPool, ConnectThreadIsJoinedWhenTheConnectEnds) {
  Get(Take(params_), "/first");  // the pool manager and its validation thread are there
  const size_t open = platform::OpenThreadHandles();
  TScSecureConnectionParameters other;
  other.Assign(params_);
  other.ConnectionGroupName += "-other";
  TScSecureConnection* connection = Take(other);  // a new connection
  EXPECT_EQ(platform::OpenThreadHandles(), open);
  EXPECT_EQ(Get(connection, "/n").second, "hello /n");
  EXPECT_EQ(platform::OpenThreadHandles(), open);  // idle in its pool
}

TEST_F(ConnectionPool, SlotLimitAndHandOver) {
  params_.MaxPoolSize = 2;
  TScSecureConnection* a = Take(params_);
  TScSecureConnection* b = Take(params_);
  TScConnectionPoolManager::SetSlotWaitMs(200);
  EXPECT_EQ(MessageOf([&] { Take(params_); }), "Maximum connections reached in pool");

  TScConnectionPoolManager::SetSlotWaitMs(10000);
  std::atomic<TScSecureConnection*> third{nullptr};
  std::thread waiter([&] { third = Take(params_); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(third.load(), nullptr);
  const std::string bNumber = Get(b, "/b").first;
  waiter.join();
  ASSERT_NE(third.load(), nullptr);
  EXPECT_EQ(Get(third.load(), "/c").first, bNumber);
  Get(a, "/a");
}

// A connection given back within its lifetime (none, or a minute) is kept; one given back after it
// is discarded. (A lifetime a connect and an exchange always fit in whatever the load, and one they
// always outlast: a busy machine only makes a connection older.)
TEST_F(ConnectionPool, LifeTimeDiscardsOldConnections) {
  params_.ConnectionLifeTime = 0;
  TScSecureConnection* c = Take(params_);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(Get(c, "/x").first, "1");
  EXPECT_EQ(Get(Take(params_), "/y").first, "1");

  params_.ConnectionLifeTime = 60000;
  EXPECT_EQ(Get(Take(params_), "/fresh").first, "2");  // given back within its lifetime: kept
  EXPECT_EQ(Get(Take(params_), "/again").first, "2");

  params_.ConnectionLifeTime = 20;
  c = Take(params_);
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  EXPECT_EQ(Get(c, "/old").first, "3");  // given back after its lifetime: discarded
  EXPECT_EQ(Get(Take(params_), "/new").first, "4");
}

// An idle connection is checked before it is handed out: those the server closed meanwhile are
// discarded and a new connection serves.
TEST_F(ConnectionPool, IdleConnectionsAreCheckedBeforeUse) {
  PeerProcess closing(HttpPeer({"--idle-timeout", "0.3"}));
  ASSERT_TRUE(closing.Ready());
  params_.Port = closing.Port();
  TScSecureConnection* a = Take(params_);
  TScSecureConnection* b = Take(params_);
  Get(a, "/a");
  Get(b, "/b");  // two idle connections, 1 and 2
  std::this_thread::sleep_for(std::chrono::milliseconds(800));  // the server closed both
  TScSecureConnection* fresh = Take(params_);
  EXPECT_EQ(Get(fresh, "/fresh").first, "3");
  EXPECT_EQ(Get(Take(params_), "/again").first, "3");
}

TEST_F(ConnectionPool, ValidationPassesTrimAndAge) {
  params_.MaxPoolSize = 32;
  std::vector<TScSecureConnection*> held;
  for (int i = 0; i < 16; ++i) held.push_back(Take(params_));
  for (TScSecureConnection* c : held) Get(c, "/");
  TScSecureConnection* probe = TScConnectionPoolManager::GetConnection(params_);
  TScConnectionPool* pool = probe->Pool();
  probe->AddRef();
  Get(probe, "/");
  ASSERT_EQ(pool->IdleCount(), 16);
  TScConnectionPoolManager::ValidateNow();
  EXPECT_EQ(pool->IdleCount(), 16);
  TScConnectionPoolManager::ValidateNow();
  EXPECT_LE(pool->IdleCount(), 14);
  EXPECT_GE(pool->IdleCount(), 1);
  // With nothing given back, every idle connection is gone within nine passes.
  for (int i = 0; i < 9; ++i) TScConnectionPoolManager::ValidateNow();
  EXPECT_EQ(pool->IdleCount(), 0);
  EXPECT_EQ(pool->TakenCount(), 0);
}

TEST_F(ConnectionPool, PoolKey) {
  TScSecureConnectionParameters a, b;
  a.Assign(params_);
  b.Assign(params_);
  EXPECT_TRUE(a.Equals(b));
  b.Timeout = 99;
  EXPECT_TRUE(a.Equals(b));
  b.HostName = "127.0.0.1";
  b.ConnectionGroupName = params_.ConnectionGroupName + "";
  a.ProxyOptions.Password = "Secret";
  b.ProxyOptions.Password = "secret";
  EXPECT_FALSE(a.Equals(b));
  b.ProxyOptions.Password = "Secret";
  b.ProxyOptions.Username = "";
  EXPECT_TRUE(a.Equals(b));
  b.IsSecure = true;
  EXPECT_FALSE(a.Equals(b));

  // Requests that differ in the read time-out share a pool and its connection.
  TScSecureConnectionParameters slow;
  slow.Assign(params_);
  slow.Timeout = 3;
  EXPECT_EQ(Get(Take(params_), "/1").first, Get(Take(slow), "/2").first);

  TScSecureConnection plain;
  EXPECT_EQ(MessageOf([&] { plain.SetSessionInfo(nullptr); }), "Invalid input arguments");
  TScSSLSessionInfo session;
  EXPECT_EQ(MessageOf([&] { plain.SetSessionInfo(&session); }), "Connection is not secure");

  // The TLS settings and the addressed origin are part of the key; handlers and time-outs are not.
  const std::vector<std::pair<const char*, std::function<void(TScSecureConnectionParameters&)>>> differ = {
      {"trust", [](auto& p) { p.SSLOptions.TrustServerCertificate = true; }},
      {"self-signed", [](auto& p) { p.SSLOptions.TrustSelfSignedCertificate = true; }},
      {"validity", [](auto& p) { p.SSLOptions.IgnoreServerCertificateValidity = true; }},
      {"revocation", [](auto& p) { p.SSLOptions.DisableCRLValidation = true; }},
      {"protocols", [](auto& p) { p.SSLOptions.Protocols = ProtocolBit(spTls13); }},
      {"suites", [](auto& p) { p.SSLOptions.CipherSuites.AddSuite(caRSA_3DES_168_CBC_SHA); }},
      {"client certificate", [](auto& p) { p.SSLOptions.ClientCertificateName = "me"; }},
      {"CA certificate", [](auto& p) { p.SSLOptions.CACertificateName = "ca"; }},
      {"server name", [](auto& p) { p.SSLOptions.ServerNameIndication = "other.example"; }},
      {"addressed host", [](auto& p) { p.ServerName = "other.example"; }},
      {"addressed port", [](auto& p) { p.ServerPort = 8443; }},
      {"addressed scheme", [](auto& p) { p.Scheme = "ws:"; }},
      {"hello extension", [](auto& p) {
         auto alpn = std::make_unique<TTLSApplicationLayerProtocolNegotiationExtension>();
         alpn->ProtocolNames = {"http/1.1"};
         p.SSLOptions.ClientHelloExtensions.Add(std::move(alpn));
       }},
  };
  for (const auto& [name, change] : differ) {
    SCOPED_TRACE(name);
    TScSecureConnectionParameters changed;
    changed.Assign(params_);
    change(changed);
    EXPECT_FALSE(params_.Equals(changed));
  }
  TScSecureConnectionParameters same;
  same.Assign(params_);
  same.SSLOptions.OnObtainCRL = [](IClassTyped*, const TScGeneralNames&, bool, TScCRLRef&) {};
  same.ServerName = params_.ServerName + "";
  same.SSLOptions.OnServerCertificateValidation = [](void*, TScCertificate*, TScCertificateList*,
                                                     TScCertificateStatusSet&) {};
  same.SSLOptions.ClientCertificateName = params_.SSLOptions.ClientCertificateName;
  EXPECT_TRUE(params_.Equals(same));

  // Names a proxy or a storage may tell apart by case are compared exactly; host names are not.
  TScSecureConnectionParameters named;
  named.Assign(params_);
  named.ProxyOptions.Username = "alice";
  named.SSLOptions.ClientCertificateName = "me";
  named.SSLOptions.CACertificateName = "ca";
  const std::vector<std::tuple<const char*, std::function<void(TScSecureConnectionParameters&)>, bool>> spelled = {
      {"proxy user", [](auto& p) { p.ProxyOptions.Username = "ALICE"; }, false},
      {"client certificate", [](auto& p) { p.SSLOptions.ClientCertificateName = "Me"; }, false},
      {"CA certificate", [](auto& p) { p.SSLOptions.CACertificateName = "CA"; }, false},
      {"proxy host", [](auto& p) { p.ProxyOptions.Hostname = "LOCALHOST"; }, true},
  };
  for (const auto& [name, change, shared] : spelled) {
    SCOPED_TRACE(name);
    TScSecureConnectionParameters first, second;
    first.Assign(named);
    second.Assign(named);
    if (shared) first.ProxyOptions.Hostname = "localhost";
    change(second);
    EXPECT_EQ(first.Equals(second), shared);
  }

  // Hello extensions by what they say: the same list built twice is one key (a key share's keys,
  // made for each hello, aside); another protocol name, group or order is another.
  using TBuild = std::function<void(TTLSHelloExtensions&)>;
  auto alpn = [](std::vector<std::string> names) {
    auto extension = std::make_unique<TTLSApplicationLayerProtocolNegotiationExtension>();
    extension->ProtocolNames = std::move(names);
    return extension;
  };
  auto share = [](std::vector<TScKExNamedGroupType> groups) {
    auto extension = std::make_unique<TTLSKeyShareExtension>();
    for (TScKExNamedGroupType group : groups) extension->AddKeyShareGroup(group);
    return extension;
  };
  auto unknown = [](uint16_t code, TBytes data) {
    auto extension = std::make_unique<TTLSUnknownExtension>();
    extension->TypeCode = code;
    extension->Data = std::move(data);
    return extension;
  };
  auto grease = [](int32_t index) {
    auto extension = std::make_unique<TTLSGreaseExtension>();
    extension->TypeCode = GreaseValue(index);
    return extension;
  };
  const std::vector<std::tuple<const char*, TBuild, TBuild, bool>> lists = {
      {"same names", [&](auto& l) { l.Add(alpn({"h2", "http/1.1"})); }, [&](auto& l) { l.Add(alpn({"h2", "http/1.1"})); },
       true},
      {"other names", [&](auto& l) { l.Add(alpn({"h2"})); }, [&](auto& l) { l.Add(alpn({"http/1.1"})); }, false},
      {"same groups", [&](auto& l) { l.Add(share({kex_x25519})); }, [&](auto& l) { l.Add(share({kex_x25519})); },
       true},
      {"other groups", [&](auto& l) { l.Add(share({kex_x25519})); }, [&](auto& l) { l.Add(share({kex_secp256r1})); },
       false},
      {"other data", [&](auto& l) { l.Add(unknown(0x4444, {1})); }, [&](auto& l) { l.Add(unknown(0x4444, {2})); },
       false},
      {"other type", [&](auto& l) { l.Add(unknown(0x4444, {1})); }, [&](auto& l) { l.Add(unknown(0x4445, {1})); },
       false},
      {"other order",
       [&](auto& l) {
         l.Add(alpn({"h2"}));
         l.Add(unknown(0x4444, {1}));
       },
       [&](auto& l) {
         l.Add(unknown(0x4444, {1}));
         l.Add(alpn({"h2"}));
       },
       false},
      {"one more", [&](auto& l) { l.Add(alpn({"h2"})); }, [&](auto& l) {
         l.Add(alpn({"h2"}));
         l.Add(unknown(0x4444, {}));
       },
       false},
      // A GREASE extension takes a random value for each hello: any two are the same setting.
      {"GREASE values", [&](auto& l) { l.Add(grease(1)); }, [&](auto& l) { l.Add(grease(2)); }, true},
      {"GREASE or none", [&](auto& l) { l.Add(grease(1)); }, [&](auto&) {}, false},
  };
  for (const auto& [name, first, second, shared] : lists) {
    SCOPED_TRACE(name);
    TScSecureConnectionParameters one, other;
    one.Assign(params_);
    other.Assign(params_);
    first(one.SSLOptions.ClientHelloExtensions);
    second(other.SSLOptions.ClientHelloExtensions);
    EXPECT_EQ(one.Equals(other), shared);
    EXPECT_EQ(other.Equals(one), shared);
  }

  // A key whose storage was freed matches none: not one without a storage, nor one of a storage
  // made later at the same address.
  TScSecureConnectionParameters orphaned, bare;
  orphaned.Assign(params_);
  bare.Assign(params_);
  orphaned.SSLOptions.TrustStorageCertificates = bare.SSLOptions.TrustStorageCertificates = true;
  {
    TScMemoryStorage storage;
    orphaned.SSLOptions.SetStorage(&storage);
  }
  EXPECT_EQ(orphaned.SSLOptions.GetStorage(), nullptr);
  EXPECT_FALSE(orphaned.Equals(bare));
  EXPECT_FALSE(bare.Equals(orphaned));
  TScMemoryStorage later;
  bare.SSLOptions.SetStorage(&later);
  EXPECT_FALSE(orphaned.Equals(bare));
}

// A TLS connection without a kept certificate check: a handshake that could not resume checked
// what its settings (shared by its pool) asked, and its reuse passes; one offered a session may have
// resumed it unchecked, and then only options that trust the server certificate accept the server
// (a lenient handler has no chain to accept, and the ignore switches excuse no missing check).
TEST(SecureConnection, WithoutAKeptCheckAResumedSessionVouchesOnlyForTrust) {
  TScSecureConnectionParameters params;
  params.HostName = "localhost";
  params.Port = 443;
  params.IsSecure = true;
  TScSSLSessionInfo session;
  session.ProtocolVersion = spTls13;
  session.CipherAlgorithm = caAES_128_GCM_SHA256;
  const std::vector<std::pair<const char*, std::function<void(TScSSLClientOptions&)>>> cases = {
      {"defaults", [](auto&) {}},
      {"a lenient handler",
       [](auto& o) {
         o.OnServerCertificateValidation = [](void*, TScCertificate*, TScCertificateList*,
                                              TScCertificateStatusSet& status) { status = {}; };
       }},
      {"every ignore switch",
       [](auto& o) {
         o.IgnoreServerCertificateValidity = o.IgnoreServerCertificateConstraints =
             o.IgnoreServerCertificateInsecurity = o.TrustSelfSignedCertificate = true;
       }},
      {"trust", [](auto& o) { o.TrustServerCertificate = true; }},
  };
  for (const bool offered : {false, true}) {
    TScSecureConnection connection;
    connection.Open(params);
    if (offered) connection.SetSessionInfo(&session);
    ASSERT_EQ(connection.CertificateCheck(), nullptr);
    for (const auto& [name, change] : cases) {
      SCOPED_TRACE(std::string(name) + (offered ? ", a session offered" : ""));
      TScSSLClientOptions options;
      change(options);
      EXPECT_EQ(connection.PassesCertificateCheck(options),
                !offered || options.TrustServerCertificate ? seSuccess : seCertificateNotValid);
    }
  }
}

// What a host process that exits without StopLibrary calls: the validation thread ends, and
// pooled connections stay usable. The test then puts a new manager in place, with a thread of its
// own, for the tests after it (and a repetition of this one).
TEST_F(ConnectionPool, StopAllEndsTheValidationThread) {
  EXPECT_EQ(Get(Take(params_), "/before").first, "1");
  const int before = testing::ThreadCount();
  TScConnectionPoolManager::StopAll();
  EXPECT_EQ(testing::WaitForThreadCount(before - 1), before - 1);
  TScConnectionPoolManager::StopAll();
  EXPECT_EQ(Get(Take(params_), "/after").first, "1");
  TScConnectionPoolManager::FiniRegistry();
  TScConnectionPoolManager::InitRegistry();
}

}  // namespace
}  // namespace zbx::secure
