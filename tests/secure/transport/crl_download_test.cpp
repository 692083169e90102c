// Revocation lists fetched through the downloader installed at start-up, from the loopback HTTP
// peer serving a list made by Python's cryptography package; and the lookups the TLS client makes
// for a server's chain, against openssl s_server and loopback listeners that never answer.
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client_test_support.h"
#include "secure/keys/crl.h"
#include "secure/keys/crl_sources.h"
#include "secure/keys/file_storage.h"
#include "secure/keys/general_name.h"
#include "secure/transport/ssl_client.h"
#include "error_message.h"
#include "temp_folder.h"
#include "tls_server_harness.h"
#include "transport_test_support.h"

namespace zbx::secure {
namespace {

using testing::PeerProcess;

// A loopback listener that accepts connections, counts them and never answers.
class SilentListener {
public:
  SilentListener() {
    thread_ = std::thread([this] {
      while (!stop_) {
        const int client = acceptor_.Accept(50);
        if (client < 0) continue;
        held_.push_back(client);
        ++accepted_;
      }
    });
  }
  ~SilentListener() {
    stop_ = true;
    thread_.join();
    for (int client : held_) close(client);
  }
  int Port() const { return acceptor_.Port(); }
  int Accepted() const { return accepted_; }

private:
  testing::TTestAcceptor acceptor_;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::vector<int> held_;  // the listener thread's alone
  std::thread thread_;
};

// For one test, the global revocation-list storage is a file storage in a scratch folder.
class ScratchGlobalStore {
public:
  ScratchGlobalStore() {
    storage_.SetPath(folder_.Path() + "/CRL");
    previous_ = SetGlobalCRLStorage(&storage_);
  }
  ~ScratchGlobalStore() { SetGlobalCRLStorage(previous_); }
  // The files written into it.
  size_t Files() const {
    std::error_code error;
    if (!std::filesystem::exists(folder_.Path() + "/CRL", error)) return 0;
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.Path() + "/CRL", error)) {
      (void)entry;
      ++count;
    }
    return count;
  }

private:
  TempFolder folder_;
  TScFileStorage storage_;
  TScStorage* previous_ = nullptr;
};

TEST(CrlDownload, FetchedListEqualsServedFile) {
  const std::string path = ::testing::TempDir() + "/served.crl";
  const std::string make = testing::ReferencePython() + " " + ZBX_TEST_DIR + "/peers/make_crl.py " + path + " 1234 99";
  ASSERT_EQ(std::system(make.c_str()), 0);
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> served((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(served.size(), 50u);

  PeerProcess peer({testing::ReferencePython(), std::string(ZBX_TEST_DIR) + "/peers/http_peer.py", "--serve-file", path});
  ASSERT_TRUE(peer.Ready());
  const std::string base = "http://127.0.0.1:" + std::to_string(peer.Port());

  auto crl = TScCRL::DownloadFromURL(base + "/file", nullptr);
  EXPECT_EQ(crl->GetRawData(), served);
  EXPECT_EQ(crl->GetRevokedCount(), 2);

  IScCRLDownloader* downloader = GetCRLDownloader();
  ASSERT_NE(downloader, nullptr);
  constexpr int32_t kTimeoutMs = 20000;
  EXPECT_EQ(downloader->Download(base + "/file", nullptr, served.size(), kTimeoutMs), served);
  // Schemes compare ignoring case.
  EXPECT_EQ(downloader->Download("HTTP" + base.substr(4) + "/file", nullptr, served.size(), kTimeoutMs), served);
  EXPECT_EQ(MessageOf([&] { downloader->Download(base + "/file", nullptr, served.size() - 1, kTimeoutMs); }),
            "The download is larger than " + std::to_string(served.size() - 1) + " bytes");
  EXPECT_EQ(MessageOf([&] { downloader->Download(base + "/status/404", nullptr, 1000, kTimeoutMs); }), "Not Found");
  EXPECT_EQ(MessageOf([&] { downloader->Download("file:///etc/hostname", nullptr, 1000, kTimeoutMs); }),
            "Only http and https addresses are downloaded: file:///etc/hostname");
  EXPECT_NE(MessageOf([&] { downloader->Download("http://127.0.0.1:1/x.crl", nullptr, 1000, kTimeoutMs); }),
            "<no exception>");
  // A server that never answers: the download is abandoned once its time is up.
  SilentListener silent;
  ASSERT_GT(silent.Port(), 0);
  EXPECT_NE(MessageOf([&] {
              downloader->Download("http://127.0.0.1:" + std::to_string(silent.Port()) + "/x.crl", nullptr, 1000, 1500);
            }),
            "<no exception>");
}

// The lookup of a list whose address redirects, through the installed downloader: a redirect is
// followed on the list's own host and port only, and each one followed is a download of the check's
// (eight in all), so that a chain of redirects on the host ends once they are spent and a redirect
// to another host name or port, or a loop through another port, is never followed.
TEST(CrlDownload, RedirectsStayOnTheHostWithinTheBudget) {
  const std::string path = ::testing::TempDir() + "/redirected.crl";
  const std::string make = testing::ReferencePython() + " " + ZBX_TEST_DIR + "/peers/make_crl.py " + path + " 7";
  ASSERT_EQ(std::system(make.c_str()), 0);
  const std::string peerScript = std::string(ZBX_TEST_DIR) + "/peers/http_peer.py";
  PeerProcess first({testing::ReferencePython(), peerScript, "--serve-file", path});
  PeerProcess second({testing::ReferencePython(), peerScript, "--serve-file", path});
  ASSERT_TRUE(first.Ready());
  ASSERT_TRUE(second.Ready());
  const std::string here = "http://127.0.0.1:" + std::to_string(first.Port());
  const std::string there = "http://127.0.0.1:" + std::to_string(second.Port());
  struct Case {
    const char* name;
    std::string url;
    bool found;
    int left;  // downloads the check has left
  };
  const Case cases[] = {
      {"no redirect", here + "/file", true, 7},
      {"relative, same address", here + "/to?/file", true, 6},
      {"absolute, same address", here + "/to?" + here + "/file", true, 6},
      {"another host name", here + "/to?http://localhost:" + std::to_string(first.Port()) + "/file", false, 7},
      {"another port", here + "/to?" + there + "/file", false, 7},
      {"a loop through another port", here + "/to?" + there + "/to?" + here + "/file", false, 7},
      {"twenty redirects on the host", here + "/redirect/20", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TScCRLLookupScope scope(0);
    TScGeneralNames names;
    auto name = std::make_unique<TScGeneralName>();
    name->NameType = "URL";
    name->Value = c.url;
    names.Add(std::move(name));
    TScCRLRef crl;
    TScCRLList::ObtainCRL(nullptr, nullptr, true, nullptr, nullptr, names, false, crl);
    EXPECT_EQ(crl != nullptr, c.found);
    int left = 0;
    while (scope.TakeDownload() > 0) ++left;
    EXPECT_EQ(left, c.left);
  }
}

// The TLS client on its defaults (revocation checked, downloads allowed) against s_server serving
// leaves whose distribution points all name a listener that never answers. Lists are looked up only
// for a chain that passes every other check deciding the handshake, a check the caller switched off
// counting as passed: a leaf nobody signed (naming the real intermediate as its issuer), one a
// genuine leaf of the intermediate signed (no authority: the addresses are the signer's choice),
// an expired one and one for another host make the client visit none of them and store nothing.
// A leaf the intermediate signed has its lists looked up within the connection's time (the first
// download takes it all, the others are not tried) and the handshake fails for want of a list; so
// do the expired leaf and the leaf's signer once the switch that excuses their failure is set, and
// the expired leaf under a handler that excuses the expiry (a handler may accept what the chain
// check refuses, so it sees the lookup's outcome). A chain not issued by authorities stays
// unlooked-up under a handler that accepts it.
TEST(CrlDownload, ServerChainLookupsAreBounded) {
  testing::TlsTestStores stores;
  ScratchGlobalStore store;
  SilentListener silent;
  ASSERT_GT(silent.Port(), 0);
  constexpr int kPoints = 4;
  const std::string prefix = "points_" + std::to_string(silent.Port());
  const std::string make = testing::ReferencePython() + " " + ZBX_TEST_DIR + "/peers/make_crl_point_leaves.py " +
                           keys_test::Quote(testing::TlsCertificateFolder()) + " " + prefix + " http://127.0.0.1:" +
                           std::to_string(silent.Port()) + " " + std::to_string(kPoints);
  ASSERT_EQ(std::system(make.c_str()), 0);
  // A handler that clears the given flags.
  const auto excusing = [](TScCertificateStatusSet flags) {
    return [flags](TScSSLClient& client) {
      client.OnServerCertificateValidation = [flags](void*, TScCertificate*, TScCertificateList*,
                                                     TScCertificateStatusSet& status) {
        status = TScCertificateStatusSet::FromBits(status.Bits() & ~flags.Bits());
      };
    };
  };
  struct Case {
    const char* name;
    const char* leaf;
    std::function<void(TScSSLClient&)> configure;  // empty: the defaults
    const char* outcome;                           // a part of the failure, or "connected"
    int fetches;                                   // 0, or 1 when the lookup took the time
  };
  const Case cases[] = {
      {"forged", "forged", {}, "The certificate signature is not valid", 0},
      {"valid", "valid", {}, "The CRL is not found", 1},
      {"another host", "valid",
       [](TScSSLClient& client) { client.SecurityOptions().ServerNameIndication = "other.example"; },
       "The certificate subject name does not match the server DNS name", 0},
      {"expired", "expired", {}, "The certificate is not within its validity period", 0},
      {"expired, validity ignored", "expired",
       [](TScSSLClient& client) { client.SecurityOptions().IgnoreServerCertificateValidity = true; },
       "The CRL is not found", 1},
      {"expired, excused by the handler", "expired", excusing({csExpired}), "The CRL is not found", 1},
      {"signed by a leaf", "under-leaf", {}, "The certificate key usage extension is not valid", 0},
      {"signed by a leaf, constraints ignored", "under-leaf",
       [](TScSSLClient& client) { client.SecurityOptions().IgnoreServerCertificateConstraints = true; },
       "The CRL is not found", 1},
      {"signed by a leaf, accepted by the handler", "under-leaf",
       excusing({csInvalidBasicConstraints, csInvalidKeyUsage, csCRLNotFound}), "connected", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string leaf = prefix + "_" + c.leaf;
    std::vector<std::string> extra;
    if (std::string(c.leaf) == "under-leaf") extra = {"-cert_chain", testing::TlsCertificatePath(leaf + "_chain.pem")};
    testing::TPeerProcess& server = testing::OpensslServer(leaf, extra);
    ASSERT_GT(server.Port(), 0) << server.Output();
    const int before = silent.Accepted();
    TScSSLClient client;
    client.SetHostName("localhost");
    client.SetPort(server.Port());
    client.SetTimeout(3);
    if (c.configure) c.configure(client);
    std::string outcome = "connected";
    try {
      client.Connect();
      client.SetIsSecure(true);
    } catch (const std::exception& e) {
      outcome = e.what();
    }
    EXPECT_NE(outcome.find(c.outcome), std::string::npos) << outcome;
    EXPECT_EQ(silent.Accepted() - before, c.fetches);
    EXPECT_EQ(store.Files(), 0u);
    client.Disconnect();
  }
}

}  // namespace
}  // namespace zbx::secure
