// Revocation lists fetched through the downloader installed at start-up, from the loopback HTTP
// peer serving a list made by Python's cryptography package.
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "secure/keys/crl.h"
#include "secure/keys/crl_sources.h"
#include "error_message.h"
#include "transport_test_support.h"

namespace zbx::secure {
namespace {

using testing::PeerProcess;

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
  EXPECT_EQ(downloader->Download(base + "/file", nullptr, served.size()), served);
  EXPECT_EQ(MessageOf([&] { downloader->Download(base + "/file", nullptr, served.size() - 1); }),
            "The download is larger than " + std::to_string(served.size() - 1) + " bytes");
  EXPECT_EQ(MessageOf([&] { downloader->Download(base + "/status/404", nullptr, 1000); }), "Not Found");
  EXPECT_EQ(MessageOf([&] { downloader->Download("file:///etc/hostname", nullptr, 1000); }),
            "Only http and https addresses are downloaded: file:///etc/hostname");
  EXPECT_NE(MessageOf([&] { downloader->Download("http://127.0.0.1:1/x.crl", nullptr, 1000); }), "<no exception>");
}

}  // namespace
}  // namespace zbx::secure
