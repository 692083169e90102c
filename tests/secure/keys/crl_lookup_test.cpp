// Finding the revocation list of a distribution point: the caller's storage and the global
// storage as caches under the SHA-1 name of the URL, downloads through the installed downloader
// (a test one here), replacement of stale lists, and the caller's event as the last resort.
#include <gtest/gtest.h>

#include <map>

#include <sstream>

#include "certificate_test_support.h"
#include "secure/base/sc_error.h"
#include "secure/keys/crl.h"
#include "secure/keys/crl_sources.h"
#include "secure/keys/general_name.h"
#include "secure/keys/memory_storage.h"

namespace zbx::secure {
namespace {

using keys_test::CodeOf;
using keys_test::VectorsPath;

constexpr const char* kURL = "http://crl.example/ca.crl";
constexpr const char* kURLName = "ec1849a3483eb9d6c6dbc55a7a5be2d54dc51ce4";

class TestDownloader : public IScCRLDownloader {
public:
  std::vector<uint8_t> Download(std::string_view url, const TProxyOptions*, size_t maxBytes) override {
    urls.emplace_back(url);
    limits.push_back(maxBytes);
    auto it = answers.find(std::string(url));
    if (it == answers.end()) throw EScError(seInvalidInputArgs);
    return it->second;
  }
  std::map<std::string, std::vector<uint8_t>> answers;
  std::vector<std::string> urls;
  std::vector<size_t> limits;
};

// Installs the test downloader (and a global storage when given) for one test.
class Installed {
public:
  Installed(TestDownloader& downloader, TScStorage* global) {
    previousDownloader_ = SetCRLDownloader(&downloader);
    previousGlobal_ = SetGlobalCRLStorage(global);
  }
  ~Installed() {
    SetCRLDownloader(previousDownloader_);
    SetGlobalCRLStorage(previousGlobal_);
  }

private:
  IScCRLDownloader* previousDownloader_;
  TScStorage* previousGlobal_;
};

std::unique_ptr<TScGeneralNames> Names(std::initializer_list<const char*> urls) {
  auto names = std::make_unique<TScGeneralNames>();
  for (const char* url : urls) {
    auto name = std::make_unique<TScGeneralName>();
    name->NameType = "URL";
    name->Value = url;
    names->Add(std::move(name));
  }
  return names;
}

// A vector list as served (PEM) and its DER.
std::vector<uint8_t> ListBytes(const char* file) {
  return keys_test::ReadFileBytes(VectorsPath(std::string("x509/custom/") + file));
}

std::vector<uint8_t> ListDer(const char* file) {
  const std::vector<uint8_t> bytes = ListBytes(file);
  std::istringstream stream(std::string(bytes.begin(), bytes.end()));
  TScCRL crl(nullptr);
  crl.ImportFromStream(stream);
  return crl.GetRawData();
}

TEST(CRLLookup, DownloadsOnceAndCachesUnderTheURLName) {
  EXPECT_EQ(TScCRLList::GetNameForURL(kURL), kURLName);
  TestDownloader downloader;
  downloader.answers[kURL] = ListBytes("crl_empty.pem");
  Installed installed(downloader, nullptr);
  TScMemoryStorage storage;
  const auto names = Names({"ldap://ldap.example/cn=CA", kURL});
  TScCRL* first = nullptr;
  TScCRLList::ObtainCRL(nullptr, &storage, true, nullptr, nullptr, *names, false, first);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->GetItemName(), kURLName);
  EXPECT_EQ(storage.GetCRLs()->FindCRL(kURLName), first);
  EXPECT_EQ(downloader.limits, std::vector<size_t>{kMaxCRLDownloadBytes});
  TScCRL* second = nullptr;
  TScCRLList::ObtainCRL(nullptr, &storage, true, nullptr, nullptr, *names, false, second);
  EXPECT_EQ(second, first);
  EXPECT_EQ(downloader.urls.size(), 1u);
}

TEST(CRLLookup, GlobalStorageAndStaleLists) {
  TestDownloader downloader;
  downloader.answers[kURL] = ListBytes("crl_empty.pem");
  TScMemoryStorage global;
  Installed installed(downloader, &global);
  TScMemoryStorage storage;
  const auto names = Names({kURL});

  // A stale list cached in the caller's storage: returned while no update is asked for.
  auto* stale = new TScCRL(nullptr);
  stale->SetRawData(ListDer("crl_no_next_update.pem"));
  stale->SetItemName(kURLName);
  storage.GetCRLs()->Add(stale);
  TScCRL* crl = nullptr;
  TScCRLList::ObtainCRL(nullptr, &storage, true, nullptr, nullptr, *names, false, crl);
  EXPECT_EQ(crl, stale);
  EXPECT_TRUE(downloader.urls.empty());

  // With Update a fresh copy replaces it in both storages.
  TScCRLList::ObtainCRL(nullptr, &storage, true, nullptr, nullptr, *names, true, crl);
  ASSERT_NE(crl, nullptr);
  EXPECT_EQ(downloader.urls.size(), 1u);
  EXPECT_EQ(crl->GetRawData(), ListDer("crl_empty.pem"));
  EXPECT_EQ(storage.GetCRLs()->GetCount(), 1);
  EXPECT_EQ(dynamic_cast<TScCRL*>(storage.GetCRLs()->FindCRL(kURLName))->GetRawData(), crl->GetRawData());
  ASSERT_NE(global.GetCRLs()->FindCRL(kURLName), nullptr);

  // Without a storage of its own the caller gets the global copy, without a download.
  TScCRL* fromGlobal = nullptr;
  TScCRLList::ObtainCRL(nullptr, nullptr, true, nullptr, nullptr, *names, false, fromGlobal);
  EXPECT_EQ(fromGlobal, global.GetCRLs()->FindCRL(kURLName));
  EXPECT_EQ(downloader.urls.size(), 1u);
}

TEST(CRLLookup, EventDecidesWhenNothingIsDownloaded) {
  TestDownloader downloader;
  // An answer above the limit is a failed download, even a list followed by padding (bytes after
  // the list are otherwise allowed).
  std::vector<uint8_t> big = ListDer("crl_empty.pem");
  big.resize(kMaxCRLDownloadBytes + 1, 0);
  downloader.answers["http://big.example/big.crl"] = std::move(big);
  Installed installed(downloader, nullptr);
  TScCRL provided(nullptr);
  provided.SetRawData(ListDer("crl_empty.pem"));
  int asked = 0;
  TScObtainCRLEvent event = [&](IClassTyped*, const TScGeneralNames&, bool, TScCRL*& crl) {
    ++asked;
    crl = &provided;
  };
  struct Case {
    const char* name;
    std::unique_ptr<TScGeneralNames> names;
    bool allowDownload;
  };
  Case cases[] = {
      {"LDAP only", Names({"ldap://ldap.example/cn=CA"}), true},
      {"answer above the limit", Names({"http://big.example/big.crl"}), true},
      {"download fails", Names({"http://missing.example/x.crl"}), true},
      {"downloads not allowed", Names({kURL}), false},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    asked = 0;
    TScMemoryStorage storage;
    TScCRL* crl = nullptr;
    TScCRLList::ObtainCRL(nullptr, &storage, c.allowDownload, nullptr, event, *c.names, false, crl);
    EXPECT_EQ(crl, &provided);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(storage.GetCRLs()->GetCount(), 0);
  }
  EXPECT_EQ(downloader.urls, (std::vector<std::string>{"http://big.example/big.crl", "http://missing.example/x.crl"}));
  // No downloader installed: downloads fail.
  SetCRLDownloader(nullptr);
  EXPECT_EQ(CodeOf([] { TScCRL::DownloadFromURL(kURL, nullptr); }), seInvalidInputArgs);
}

}  // namespace
}  // namespace zbx::secure
