// Finding the revocation list of a distribution point: the caller's storage and the global
// storage as caches under the SHA-1 name of the URL, downloads through the installed downloader
// (a test one here), replacement of stale lists, and the caller's event as the last resort.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "certificate_test_support.h"
#include "crl_fixtures.h"
#include "platform/folder_lock.h"
#include "secure/base/sc_error.h"
#include "secure/keys/certificate_chain.h"
#include "secure/keys/crl.h"
#include "secure/keys/crl_sources.h"
#include "secure/keys/file_storage.h"
#include "secure/keys/general_name.h"
#include "secure/keys/memory_storage.h"
#include "temp_folder.h"

namespace zbx::secure {
namespace {

using keys_test::CodeOf;
using keys_test::VectorsPath;

constexpr const char* kURL = "http://crl.example/ca.crl";
constexpr const char* kURLName = "ec1849a3483eb9d6c6dbc55a7a5be2d54dc51ce4";

class TestDownloader : public IScCRLDownloader {
public:
  std::vector<uint8_t> Download(std::string_view url, const TProxyOptions*, size_t maxBytes,
                                int32_t timeoutMs) override {
    std::lock_guard guard(lock);
    urls.emplace_back(url);
    limits.push_back(maxBytes);
    timeouts.push_back(timeoutMs);
    auto it = answers.find(std::string(url));
    if (it == answers.end()) throw EScError(seInvalidInputArgs);
    return it->second;
  }
  std::map<std::string, std::vector<uint8_t>> answers;
  std::vector<std::string> urls;
  std::vector<size_t> limits;
  std::vector<int32_t> timeouts;
  std::mutex lock;  // checks on several threads download at once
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

// The lookups of a check for a certificate of the fixtures' authority: the scope names the
// authority as the lists' issuer.
class AuthorityLookups {
public:
  AuthorityLookups() : issuer_(keys_test::CRLFixtures::Get().Certificate("ca")), scope_(0) {
    scope_.SetIssuer(issuer_.get());
  }

private:
  std::unique_ptr<TScCertificate> issuer_;
  TScCRLLookupScope scope_;
};

TEST(CRLLookup, DownloadsOnceAndCachesUnderTheURLName) {
  EXPECT_EQ(TScCRLList::GetNameForURL(kURL), kURLName);
  TestDownloader downloader;
  downloader.answers[kURL] = keys_test::CRLFixtures::Get().Bytes("base");
  Installed installed(downloader, nullptr);
  AuthorityLookups lookups;
  TScMemoryStorage storage;
  const auto names = Names({"ldap://ldap.example/cn=CA", kURL});
  TScCRLRef first;
  TScCRLList::ObtainCRL(nullptr, &storage, true, nullptr, nullptr, *names, false, first);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->GetItemName(), kURLName);
  // The storage keeps a copy of its own; the caller shares the list it was handed.
  auto* stored = dynamic_cast<TScCRL*>(storage.GetCRLs()->FindCRL(kURLName));
  ASSERT_NE(stored, nullptr);
  EXPECT_NE(stored, first.get());
  EXPECT_EQ(stored->GetRawData(), first->GetRawData());
  EXPECT_EQ(downloader.limits, std::vector<size_t>{kMaxCRLDownloadBytes});
  TScCRLRef second;
  TScCRLList::ObtainCRL(nullptr, &storage, true, nullptr, nullptr, *names, false, second);
  EXPECT_EQ(second, first);
  EXPECT_EQ(downloader.urls.size(), 1u);
}

TEST(CRLLookup, GlobalStorageAndStaleLists) {
  keys_test::CRLFixtures& f = keys_test::CRLFixtures::Get();
  TestDownloader downloader;
  downloader.answers[kURL] = f.Bytes("base");
  TScMemoryStorage global;
  Installed installed(downloader, &global);
  AuthorityLookups lookups;
  TScMemoryStorage storage;
  const auto names = Names({kURL});

  // A stale list cached in the caller's storage: returned while no update is asked for.
  auto* stale = f.CRL("stale").release();
  stale->SetItemName(kURLName);
  storage.GetCRLs()->Add(stale);
  TScCRLRef crl;
  TScCRLList::ObtainCRL(nullptr, &storage, true, nullptr, nullptr, *names, false, crl);
  ASSERT_NE(crl, nullptr);
  EXPECT_EQ(crl->GetRawData(), stale->GetRawData());
  EXPECT_TRUE(downloader.urls.empty());

  // With Update a fresh copy replaces it in both storages.
  TScCRLList::ObtainCRL(nullptr, &storage, true, nullptr, nullptr, *names, true, crl);
  ASSERT_NE(crl, nullptr);
  EXPECT_EQ(downloader.urls.size(), 1u);
  EXPECT_EQ(crl->GetRawData(), f.CRL("base")->GetRawData());
  EXPECT_EQ(storage.GetCRLs()->GetCount(), 1);
  EXPECT_EQ(dynamic_cast<TScCRL*>(storage.GetCRLs()->FindCRL(kURLName))->GetRawData(), crl->GetRawData());
  ASSERT_NE(global.GetCRLs()->FindCRL(kURLName), nullptr);

  // Without a storage of its own the caller gets the global copy, without a download.
  TScCRLRef fromGlobal;
  TScCRLList::ObtainCRL(nullptr, nullptr, true, nullptr, nullptr, *names, false, fromGlobal);
  ASSERT_NE(fromGlobal, nullptr);
  EXPECT_EQ(fromGlobal->GetRawData(), crl->GetRawData());
  EXPECT_EQ(downloader.urls.size(), 1u);
}

// What the global file storage keeps (the store under the home folder, shared by a user's
// processes): only a list the certificate's issuer signed. A list signed by another key under the
// authority's name, current for ten years, is refused by the check and not kept; one an earlier
// version kept is dropped at the next check and the genuine list fetched and kept in its place; a
// list downloaded outside a check (no issuer to verify it) is handed out but not kept.
TEST(CRLLookup, StoresOnlyListsTheIssuerSigned) {
  keys_test::CRLFixtures& f = keys_test::CRLFixtures::Get();
  const std::vector<uint8_t> genuine = f.CRL("base")->GetRawData();
  struct Case {
    const char* name;
    const char* served;
    const char* seeded;  // stored before the check, or null
    bool checked;        // through a chain check, else a lookup alone
    TScCertificateStatusSet expected;
    const std::vector<uint8_t>* kept;  // null: nothing kept
    size_t downloads;
  };
  const Case cases[] = {
      {"forged list served", "forged-list", nullptr, true, {csCRLIsNotValid}, nullptr, 1},
      {"forged list stored, genuine served", "base", "forged-list", true, {}, &genuine, 1},
      {"genuine list stored and served", "base", "base", true, {}, &genuine, 0},
      {"lookup without an issuer", "base", nullptr, false, {}, nullptr, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDownloader downloader;
    downloader.answers[kURL] = f.Bytes(c.served);
    TempFolder folder;
    TScFileStorage global;
    global.SetPath(folder.Path() + "/CRL");
    if (c.seeded != nullptr) {
      auto seeded = f.CRL(c.seeded);
      seeded->SetItemName(kURLName);
      global.GetCRLs()->Add(seeded.release());
    }
    Installed installed(downloader, &global);
    const TScObtainCRLEvent event = [](IClassTyped*, const TScGeneralNames& names, bool update, TScCRLRef& crl) {
      TScCRLList::ObtainCRL(nullptr, nullptr, true, nullptr, nullptr, names, update, crl);
    };
    if (c.checked) {
      auto certificate = f.Certificate("good");
      auto issuer = f.Certificate("ca");
      TScCertificateStatusSet status;
      TScCertificateChain::VerifyChain(event, {certificate.get(), issuer.get()}, status);
      EXPECT_EQ(status.Bits(), c.expected.Bits());
    } else {
      TScCRLRef crl;
      event(nullptr, *Names({kURL}), false, crl);
      ASSERT_NE(crl, nullptr);
    }
    // A new storage on the folder reads what a later process would.
    TScFileStorage reread;
    reread.SetPath(folder.Path() + "/CRL");
    auto* kept = dynamic_cast<TScCRL*>(reread.GetCRLs()->FindCRL(kURLName));
    if (c.kept == nullptr) {
      EXPECT_EQ(kept, nullptr);
    } else {
      ASSERT_NE(kept, nullptr);
      EXPECT_EQ(kept->GetRawData(), *c.kept);
    }
    EXPECT_EQ(downloader.urls.size(), c.downloads);
  }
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
  TScObtainCRLEvent event = [&](IClassTyped*, const TScGeneralNames&, bool, TScCRLRef& crl) {
    ++asked;
    crl = BorrowCRL(&provided);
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
    TScCRLRef crl;
    TScCRLList::ObtainCRL(nullptr, &storage, c.allowDownload, nullptr, event, *c.names, false, crl);
    EXPECT_EQ(crl.get(), &provided);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(storage.GetCRLs()->GetCount(), 0);
  }
  EXPECT_EQ(downloader.urls, (std::vector<std::string>{"http://big.example/big.crl", "http://missing.example/x.crl"}));
  // No downloader installed: downloads fail.
  SetCRLDownloader(nullptr);
  EXPECT_EQ(CodeOf([] { TScCRL::DownloadFromURL(kURL, nullptr); }), seInvalidInputArgs);
}

// The addresses of one distribution point: an http or https scheme in any case is fetched, and
// each address is tried in turn until one gives a list (the first few of a point that names many).
TEST(CRLLookup, EveryHttpAddressOfAPointIsTried) {
  const std::vector<uint8_t> list = keys_test::CRLFixtures::Get().Bytes("base");
  struct Case {
    const char* name;
    std::unique_ptr<TScGeneralNames> names;
    bool found;
    std::vector<std::string> fetched;
  };
  Case cases[] = {
      {"scheme in capitals", Names({"HTTP://crl.example/upper.crl"}), true, {"HTTP://crl.example/upper.crl"}},
      {"the second address", Names({"ldap://ldap.example/cn=CA", "http://missing.example/x.crl", kURL}), true,
       {"http://missing.example/x.crl", kURL}},
      {"none gives a list",
       Names({"http://missing.example/1.crl", "Https://missing.example/2.crl", "http://missing.example/3.crl",
              "http://missing.example/4.crl", "http://missing.example/5.crl"}),
       false,
       {"http://missing.example/1.crl", "Https://missing.example/2.crl", "http://missing.example/3.crl",
        "http://missing.example/4.crl"}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDownloader downloader;
    downloader.answers[kURL] = list;
    downloader.answers["HTTP://crl.example/upper.crl"] = list;
    Installed installed(downloader, nullptr);
    AuthorityLookups lookups;
    TScMemoryStorage storage;
    TScCRLRef crl;
    TScCRLList::ObtainCRL(nullptr, &storage, true, nullptr, nullptr, *c.names, false, crl);
    EXPECT_EQ(crl != nullptr, c.found);
    EXPECT_EQ(downloader.urls, c.fetched);
  }
}

// A lookup outside any chain check is one scope however many addresses its point names: an
// address named twice is fetched once, and the addresses share one budget of time.
TEST(CRLLookup, LookupOutsideAnyCheckIsOneScope) {
  ASSERT_EQ(TScCRLLookupScope::Current(), nullptr);
  TestDownloader downloader;
  Installed installed(downloader, nullptr);
  TScMemoryStorage storage;
  TScCRLRef crl;
  TScCRLList::ObtainCRL(nullptr, &storage, true, nullptr, nullptr,
                        *Names({"http://missing.example/1.crl", "http://missing.example/1.crl"}), false, crl);
  EXPECT_EQ(crl, nullptr);
  EXPECT_EQ(downloader.urls, std::vector<std::string>{"http://missing.example/1.crl"});
  EXPECT_EQ(TScCRLLookupScope::Current(), nullptr);
}

// Two checks of the fixtures' chain through the lookup, without a caller's storage and without a
// global one (no home folder): a list its issuer signed is kept in memory until its NextUpdate, so
// the second check downloads nothing; a list that fails its signature is never kept, nor is one
// past its NextUpdate.
TEST(CRLLookup, ListsKeptInMemoryBetweenChecks) {
  keys_test::CRLFixtures& f = keys_test::CRLFixtures::Get();
  struct Case {
    const char* served;
    TScCertificateStatusSet expected;
    size_t downloads;
  };
  const Case cases[] = {
      {"base", {}, 1},
      {"forged-list", {csCRLIsNotValid}, 2},
      {"stale", {csCRLIsNotValid}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.served);
    TestDownloader downloader;
    downloader.answers[kURL] = f.Bytes(c.served);
    Installed installed(downloader, nullptr);
    const TScObtainCRLEvent event = [](IClassTyped*, const TScGeneralNames& names, bool update, TScCRLRef& crl) {
      TScCRLList::ObtainCRL(nullptr, nullptr, true, nullptr, nullptr, names, update, crl);
    };
    auto certificate = f.Certificate("good");
    auto issuer = f.Certificate("ca");
    for (int check = 0; check < 2; ++check) {
      TScCertificateStatusSet status;
      TScCertificateChain::VerifyChain(event, {certificate.get(), issuer.get()}, status);
      EXPECT_EQ(status.Bits(), c.expected.Bits());
    }
    EXPECT_EQ(downloader.urls.size(), c.downloads);
  }
}

// A downloader whose downloads wait until the test lets them end.
class GatedDownloader : public IScCRLDownloader {
public:
  explicit GatedDownloader(std::vector<uint8_t> answer) : answer_(std::move(answer)) {}
  std::vector<uint8_t> Download(std::string_view, const TProxyOptions*, size_t, int32_t) override {
    std::unique_lock guard(lock_);
    ++calls_;
    entered_.notify_all();
    opened_.wait(guard, [this] { return open_; });
    return answer_;
  }
  void WaitForFirst() {
    std::unique_lock guard(lock_);
    entered_.wait(guard, [this] { return calls_ > 0; });
  }
  void Open() {
    std::lock_guard guard(lock_);
    open_ = true;
    opened_.notify_all();
  }
  int Calls() {
    std::lock_guard guard(lock_);
    return calls_;
  }

private:
  std::vector<uint8_t> answer_;
  std::mutex lock_;
  std::condition_variable entered_, opened_;
  bool open_ = false;
  int calls_ = 0;
};

// Eight checks of one chain at once from a cold start, without storages: the first downloads the
// list, the others wait for that download (started while it is under way) and all read the one
// list it gave, decoded once.
TEST(CRLLookup, ConcurrentChecksOfOneAddressShareOneDownload) {
  keys_test::CRLFixtures& f = keys_test::CRLFixtures::Get();
  GatedDownloader downloader(f.Bytes("base"));
  IScCRLDownloader* previousDownloader = SetCRLDownloader(&downloader);
  TScStorage* previousGlobal = SetGlobalCRLStorage(nullptr);
  auto certificate = f.Certificate("revoked");
  auto issuer = f.Certificate("ca");
  std::mutex lock;
  std::set<TScCRL*> lists;
  std::vector<uint16_t> statuses;
  const TScObtainCRLEvent event = [&](IClassTyped*, const TScGeneralNames& names, bool update, TScCRLRef& crl) {
    TScCRLList::ObtainCRL(nullptr, nullptr, true, nullptr, nullptr, names, update, crl);
    std::lock_guard guard(lock);
    lists.insert(crl.get());
  };
  auto check = [&] {
    TScCertificateStatusSet status;
    TScCertificateChain::VerifyChain(event, {certificate.get(), issuer.get()}, status);
    std::lock_guard guard(lock);
    statuses.push_back(status.Bits());
  };
  std::vector<std::thread> threads;
  threads.emplace_back(check);
  downloader.WaitForFirst();
  for (int t = 1; t < 8; ++t) threads.emplace_back(check);
  // Time for the others to reach the download under way; one that comes later finds the list kept.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  downloader.Open();
  for (std::thread& t : threads) t.join();
  SetCRLDownloader(previousDownloader);
  SetGlobalCRLStorage(previousGlobal);
  EXPECT_EQ(downloader.Calls(), 1);
  EXPECT_EQ(lists.size(), 1u);
  ASSERT_EQ(statuses.size(), 8u);
  for (uint16_t bits : statuses) EXPECT_EQ(bits, TScCertificateStatusSet({csCertificateIsRevoked}).Bits());
}

// A list fetched for a file storage whose folder another process holds locked waits for the folder
// (up to the lock's wait limit) to be stored; lookups of other lists meanwhile answer at once, where
// every lookup of the process waited for that store.
TEST(CRLLookup, AStoreWaitingForItsFolderKeepsNoLookupWaiting) {
  keys_test::CRLFixtures& f = keys_test::CRLFixtures::Get();
  TestDownloader downloader;
  downloader.answers[kURL] = f.Bytes("base");
  Installed installed(downloader, nullptr);
  TempFolder folder;
  const std::string lockedPath = folder.Path() + "/locked";
  std::filesystem::create_directories(lockedPath);
  TScFileStorage locked;
  locked.SetPath(lockedPath);
  constexpr const char* kOtherURL = "http://crl.example/other.crl";
  TScMemoryStorage other;
  auto otherList = f.CRL("base");
  otherList->SetItemName(TScCRLList::GetNameForURL(kOtherURL));
  other.GetCRLs()->Add(otherList.release());

  constexpr int kWaitLimitMs = 4000;
  const int previousLimit = platform::FolderLock::SetWaitLimitMs(kWaitLimitMs);
  auto held = std::make_unique<platform::FolderLock>(lockedPath, ".storage.lock", platform::FolderLock::Mode::Exclusive);
  std::atomic<bool> fetched{false};
  std::thread fetching([&] {
    AuthorityLookups lookups;
    TScCRLRef crl;
    TScCRLList::ObtainCRL(nullptr, &locked, true, nullptr, nullptr, *Names({kURL}), true, crl);
    fetched = crl != nullptr;
  });
  for (;;) {
    {
      std::lock_guard guard(downloader.lock);
      if (!downloader.urls.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the store waits for the folder
  const auto start = std::chrono::steady_clock::now();
  TScCRLRef crl;
  TScCRLList::ObtainCRL(nullptr, &other, false, nullptr, nullptr, *Names({kOtherURL}), false, crl);
  const auto waited = std::chrono::steady_clock::now() - start;
  held.reset();
  fetching.join();
  platform::FolderLock::SetWaitLimitMs(previousLimit);
  EXPECT_NE(crl, nullptr);
  EXPECT_LT(waited, std::chrono::milliseconds(kWaitLimitMs / 4));
  // The waiting store went through once the folder was let go.
  EXPECT_TRUE(fetched.load());
  TScFileStorage reread;
  reread.SetPath(lockedPath);
  EXPECT_NE(reread.GetCRLs()->FindCRL(kURLName), nullptr);
}

// Checks through the lookup the TLS client uses, while the list they find stored is past its
// NextUpdate and the server serves it again (a late authority, or a replayed old list): each check
// downloads it anew, and the stored copy is replaced while other checks still read the one they
// hold. Several threads check one chain so (with a file storage as the global one beside the
// caller's memory storage, and with no storage at all); one thread checks a certificate whose
// delta list is named at its base list's address, so that the delta's lookup replaces the base
// list it is compared with. Every check ends with the outdated list reported, nothing freed under
// it.
TEST(CRLLookup, StaleListReplacedUnderReaders) {
  keys_test::CRLFixtures& f = keys_test::CRLFixtures::Get();
  const std::vector<uint8_t> stale = f.Bytes("stale");
  constexpr const char* kBaseURL = "http://crl.example/ca.crl";
  struct Case {
    const char* name;
    const char* certificate;
    int threads;
    bool storages;
  };
  const Case cases[] = {
      {"threads, storages", "good", 4, true},
      {"threads, no storage", "good", 4, false},
      {"delta at the base's address", "delta-at-base", 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDownloader downloader;
    downloader.answers[kBaseURL] = stale;
    TempFolder folder;
    TScFileStorage global;
    global.SetPath(folder.Path() + "/CRL");
    TScMemoryStorage local;
    Installed installed(downloader, c.storages ? &global : nullptr);
    TScStorage* storage = c.storages ? &local : nullptr;
    if (c.storages) {
      auto seeded = keys_test::CRLFromBytes(stale);
      seeded->SetItemName(TScCRLList::GetNameForURL(kBaseURL));
      local.GetCRLs()->Add(seeded.release());
    }
    auto certificate = f.Certificate(c.certificate);
    auto issuer = f.Certificate("ca");
    const TScObtainCRLEvent event = [storage](IClassTyped*, const TScGeneralNames& names, bool update,
                                              TScCRLRef& crl) {
      TScCRLList::ObtainCRL(nullptr, storage, true, nullptr, nullptr, names, update, crl);
    };
    constexpr int kRounds = 15;
    std::mutex lock;
    std::vector<uint16_t> statuses;
    auto check = [&] {
      for (int i = 0; i < kRounds; ++i) {
        TScCertificateStatusSet status;
        TScCertificateChain::VerifyChain(event, {certificate.get(), issuer.get()}, status);
        std::lock_guard guard(lock);
        statuses.push_back(status.Bits());
      }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < c.threads; ++t) threads.emplace_back(check);
    for (std::thread& t : threads) t.join();
    ASSERT_EQ(statuses.size(), static_cast<size_t>(c.threads * kRounds));
    for (uint16_t bits : statuses) EXPECT_EQ(bits, TScCertificateStatusSet({csCRLIsNotValid}).Bits());
    EXPECT_FALSE(downloader.urls.empty());
  }
}

// Lookups on two threads of a list their storage keeps while a third reads the storage again
// (Invalidate): each lookup copies a stored list that stays whole while it reads it, and every one
// finds the list.
TEST(CRLLookup, StoredListReadBesideAReload) {
  const std::vector<uint8_t> bytes = keys_test::CRLFixtures::Get().Bytes("base");
  TestDownloader downloader;
  Installed installed(downloader, nullptr);
  TempFolder folder;
  TScFileStorage storage;
  storage.SetPath(folder.Path());
  {
    auto stored = keys_test::CRLFromBytes(bytes);
    stored->SetItemName(kURLName);
    storage.GetCRLs()->Add(stored.release());
  }
  const std::vector<uint8_t> der = keys_test::CRLFromBytes(bytes)->GetRawData();
  const auto names = Names({kURL});
  constexpr int kLookups = 2500;
  std::atomic<int> looking{2};
  std::atomic<int> wrong{0};
  std::atomic<int> reloads{0};
  auto lookup = [&] {
    for (int i = 0; i < kLookups; ++i) {
      TScCRLRef crl;
      try {
        TScCRLList::ObtainCRL(nullptr, &storage, false, nullptr, nullptr, *names, false, crl);
      } catch (const std::exception&) {
        crl = nullptr;
      }
      if (crl == nullptr || crl->GetRawData() != der) ++wrong;
    }
    --looking;
  };
  std::thread reloader([&] {
    while (looking > 0) {
      storage.Invalidate();
      ++reloads;
    }
  });
  std::thread first(lookup), second(lookup);
  first.join();
  second.join();
  reloader.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(reloads.load(), 0);
  EXPECT_TRUE(downloader.urls.empty());
}

// A stored list imported again in place, from list A or list B in turn, each time after an import
// from content that does not read (a PEM block cut short, an empty file, a certificate's file),
// while lookups on three threads read it: every import that does not read raises and leaves the
// list as it was; every lookup hands out A or B whole, never a list of mixed bytes, and never none.
TEST(CRLLookup, StoredListImportedAgainInPlace) {
  keys_test::CRLFixtures& f = keys_test::CRLFixtures::Get();
  const std::vector<uint8_t> lists[] = {f.Bytes("base"), f.Bytes("base-with-aki")};
  const std::vector<uint8_t> ders[] = {keys_test::CRLFromBytes(lists[0])->GetRawData(),
                                       keys_test::CRLFromBytes(lists[1])->GetRawData()};
  ASSERT_NE(ders[0].size(), ders[1].size());
  TestDownloader downloader;
  Installed installed(downloader, nullptr);
  TScMemoryStorage storage;
  TScCRL* stored = nullptr;
  {
    auto item = keys_test::CRLFromBytes(lists[0]);
    item->SetItemName(kURLName);
    stored = item.get();
    storage.GetCRLs()->Add(item.release());
  }
  const auto names = Names({kURL});
  constexpr int kLookups = 1500;
  std::atomic<int> looking{3};
  std::atomic<int> none{0}, torn{0}, found[2] = {0, 0};
  auto lookup = [&] {
    for (int i = 0; i < kLookups; ++i) {
      TScCRLRef crl;
      try {
        TScCRLList::ObtainCRL(nullptr, &storage, false, nullptr, nullptr, *names, false, crl);
      } catch (const std::exception&) {
        crl = nullptr;
      }
      if (crl == nullptr)
        ++none;
      else if (crl->GetRawData() == ders[0])
        ++found[0];
      else if (crl->GetRawData() == ders[1])
        ++found[1];
      else
        ++torn;
    }
    --looking;
  };
  std::ostringstream pem;
  stored->ExportToStream(pem, true);
  const std::vector<uint8_t> certificate = keys_test::ReadFileBytes(f.CertificateFile("ca"));
  const std::vector<keys_test::TUnreadableContent> unreadable =
      keys_test::UnreadableContents(pem.str(), std::string(certificate.begin(), certificate.end()));
  std::vector<std::string> importFailures;
  std::thread importer([&] {
    for (int n = 1; looking > 0; ++n) {
      const keys_test::TUnreadableContent& bad = unreadable[static_cast<size_t>(n) % unreadable.size()];
      std::istringstream badStream(bad.text);
      try {
        stored->ImportFromStream(badStream);
        importFailures.push_back(std::string("an import from ") + bad.what + " did not raise");
      } catch (const EScError&) {
      }
      const std::vector<uint8_t>& list = lists[n % 2];
      std::istringstream stream(std::string(list.begin(), list.end()));
      try {
        stored->ImportFromStream(stream);
      } catch (const std::exception& e) {
        importFailures.push_back(e.what());
      }
    }
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) threads.emplace_back(lookup);
  for (std::thread& thread : threads) thread.join();
  importer.join();
  EXPECT_EQ(none.load(), 0);
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(found[0] + found[1], 3 * kLookups);
  EXPECT_EQ(importFailures, std::vector<std::string>{});
  // After an import that did not read the list is still found.
  std::istringstream empty;
  EXPECT_THROW(stored->ImportFromStream(empty), EScError);
  TScCRLRef crl;
  TScCRLList::ObtainCRL(nullptr, &storage, false, nullptr, nullptr, *names, false, crl);
  EXPECT_NE(crl, nullptr);
  EXPECT_TRUE(downloader.urls.empty());
}

// The lookups of one chain check through the TLS client's lookup: none for a leaf its issuer's key
// did not sign (it names the authority as issuer, and distribution and freshest-CRL points), nor
// for a chain whose leaf a genuine leaf of the authority signed (no authority itself, so the
// addresses its certificate names are nobody's to vouch for); for a leaf of ten distribution points
// whose lists cannot be fetched only its first four addresses, each once (the update request after
// a failed fetch does not fetch again), each given the check's time; and not the delta address a
// list names that its issuer did not sign. The same for CheckStatus of one certificate.
TEST(CRLLookup, ChecksFetchOnlyForSignedCertificatesWithinBounds) {
  keys_test::CRLFixtures& f = keys_test::CRLFixtures::Get();
  struct Case {
    std::vector<std::string> chain;  // leaf first
    const char* served;              // at the authority's address, or null
    std::vector<std::string> urls;
    TScCertificateStatusSet expected;
  };
  const Case cases[] = {
      {{"forged", "ca"}, nullptr, {}, {csInvalidSignature}},
      {{"under-leaf", "signer", "ca"}, nullptr, {}, {csInvalidBasicConstraints}},
      {{"many-points", "ca"},
       nullptr,
       {"http://crl.example/many-0.crl", "http://crl.example/many-1.crl", "http://crl.example/many-2.crl",
        "http://crl.example/many-3.crl"},
       {csCRLNotFound}},
      {{"good", "ca"}, "forged-with-delta", {kURL}, {csCRLIsNotValid}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chain.front());
    TestDownloader downloader;
    if (c.served != nullptr) downloader.answers[kURL] = f.Bytes(c.served);
    Installed installed(downloader, nullptr);
    const TScObtainCRLEvent event = [](IClassTyped*, const TScGeneralNames& names, bool update, TScCRLRef& crl) {
      TScCRLList::ObtainCRL(nullptr, nullptr, true, nullptr, nullptr, names, update, crl);
    };
    std::vector<std::unique_ptr<TScCertificate>> owned;
    std::vector<TScCertificate*> chain;
    for (const std::string& name : c.chain) {
      owned.push_back(f.Certificate(name));
      chain.push_back(owned.back().get());
    }
    TScCertificateStatusSet status;
    TScCertificateChain::VerifyChain(event, chain, status);
    EXPECT_EQ(status.Bits(), c.expected.Bits());
    EXPECT_EQ(downloader.urls, c.urls);
    for (int32_t timeout : downloader.timeouts) {
      EXPECT_GT(timeout, 0);
      EXPECT_LE(timeout, kDefaultCRLLookupTimeoutMs);
    }
  }
  // One certificate checked alone: none for it either when its issuer is no authority.
  TestDownloader downloader;
  Installed installed(downloader, nullptr);
  auto certificate = f.Certificate("under-leaf");
  auto signer = f.Certificate("signer");
  TScCertificateStatusSet status;
  certificate->CheckStatus(
      [](IClassTyped*, const TScGeneralNames& names, bool update, TScCRLRef& crl) {
        TScCRLList::ObtainCRL(nullptr, nullptr, true, nullptr, nullptr, names, update, crl);
      },
      signer.get(), status);
  EXPECT_EQ(status.Bits(), TScCertificateStatusSet({csInvalidBasicConstraints}).Bits());
  EXPECT_TRUE(downloader.urls.empty());
}

}  // namespace
}  // namespace zbx::secure
