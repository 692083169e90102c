// The keys module's start-up state: the global revocation-list storage in the home folder's
// "CRL", the start-up folder, and the two system-store storages.
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "certificate_test_support.h"
#include "crl_fixtures.h"
#include "secure/base/sc_error.h"
#include "secure/keys/crl.h"
#include "secure/keys/crl_sources.h"
#include "secure/keys/cryptoapi_storage.h"
#include "secure/keys/file_storage.h"
#include "secure/keys/general_name.h"
#include "secure/keys/keys_module_state.h"
#include "secure/keys/startup_folder.h"
#include "secure/keys/system_store_storages.h"

namespace zbx::secure::keys_test {
namespace {

namespace fs = std::filesystem;

TEST(KeysModuleStart, LibraryStartMadeTheSystemStorages) {
  // The test program runs the library's start-up before the tests.
  EXPECT_NE(RootStorage(), nullptr);
  EXPECT_NE(CAStorage(), nullptr);
  // The start-up folder is also set by the library's start-up.
  EXPECT_FALSE(GetStartupFolder().empty());
}

// Runs the module's start-up again under a changed environment and restores both at the end.
class KeysModuleStateTest : public ::testing::Test {
protected:
  // Records whether HOME was set at all, so an unset HOME and an empty one are told apart, then
  // clears the module state so each test starts with no storages.
  void SetUp() override {
    const char* home = getenv("HOME");
    hadHome_ = home != nullptr;
    if (hadHome_) home_ = home;
    FiniKeysModuleState();
  }
  void TearDown() override {
    // HOME is restored before the module is started again, so the state later tests see is built
    // from the original environment.
    FiniKeysModuleState();
    if (hadHome_) setenv("HOME", home_.c_str(), 1);
    else unsetenv("HOME");
    InitKeysModuleState();
  }
  static std::string GlobalCRLPath() {
    auto* storage = dynamic_cast<TScFileStorage*>(GetGlobalCRLStorage());
    return storage != nullptr ? storage->GetPath() : "<none>";
  }

  TempFolder folder_;
  bool hadHome_ = false;
  std::string home_;
};

// The account's home from the password database, the fallback expected when HOME is unset or
// empty; empty when there is no entry.
std::string AccountHome() {
  const passwd* entry = getpwuid(getuid());
  return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
}

TEST_F(KeysModuleStateTest, GlobalCRLStorageInTheHomeFolder) {
  struct Case {
    const char* home;  // null: unset
    std::string expected;
  } cases[] = {
      {folder_.Path().c_str(), folder_.Path() + "/CRL"},
      {nullptr, AccountHome() + "/CRL"},
      {"", AccountHome() + "/CRL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.home ? c.home : "(unset)");
    if (c.home) setenv("HOME", c.home, 1);
    else unsetenv("HOME");
    InitKeysModuleState();
    EXPECT_EQ(GlobalCRLPath(), c.expected);
    // Stopping the module drops the global storage, so the next start reads HOME again.
    FiniKeysModuleState();
    EXPECT_EQ(GetGlobalCRLStorage(), nullptr);
  }
}

TEST_F(KeysModuleStateTest, StartupFolderAndSystemStorages) {
  EXPECT_EQ(RootStorage(), nullptr);
  EXPECT_EQ(CAStorage(), nullptr);
  // The start-up folder is the current folder at start-up time, in canonical form; the previous
  // folder is restored right after so nothing else runs in the temporary folder.
  const fs::path previous = fs::current_path();
  fs::current_path(folder_.Path());
  InitKeysModuleState();
  fs::current_path(previous);
  EXPECT_EQ(GetStartupFolder(), fs::canonical(folder_.Path()).string());
  ASSERT_NE(RootStorage(), nullptr);
  ASSERT_NE(CAStorage(), nullptr);
  EXPECT_EQ(dynamic_cast<TScCryptoAPIStorage&>(*RootStorage()).GetCertStoreName(), "Root");
  EXPECT_EQ(dynamic_cast<TScCryptoAPIStorage&>(*CAStorage()).GetCertStoreName(), "CA");
  FiniKeysModuleState();
  EXPECT_EQ(RootStorage(), nullptr);
  EXPECT_EQ(CAStorage(), nullptr);
}

class OneListDownloader : public IScCRLDownloader {
public:
  explicit OneListDownloader(std::vector<uint8_t> list) : list_(std::move(list)) {}
  // Returns the same bytes for any URL and counts each call.
  std::vector<uint8_t> Download(std::string_view, const TProxyOptions*, size_t, int32_t) override {
    ++calls;
    return list_;
  }
  int calls = 0;

private:
  std::vector<uint8_t> list_;
};

TEST_F(KeysModuleStateTest, DownloadedListIsCachedInTheHomeFolder) {
  // HOME points at the temporary folder, so the CRL cache lands under it.
  setenv("HOME", folder_.Path().c_str(), 1);
  InitKeysModuleState();
  // A list the issuer named in the lookup's scope signed: only such a list is kept.
  OneListDownloader downloader(CRLFixtures::Get().Bytes("base"));
  auto issuer = CRLFixtures::Get().Certificate("ca");
  TScCRLLookupScope lookups(0);
  lookups.SetIssuer(issuer.get());
  IScCRLDownloader* previous = SetCRLDownloader(&downloader);
  const char* url = "http://crl.example/ca.crl";
  TScGeneralNames names;
  auto name = std::make_unique<TScGeneralName>();
  name->NameType = "URL";
  name->Value = url;
  names.Add(std::move(name));
  TScCRLRef crl;
  // ObtainCRL is given one URL general name; the previous downloader is put back right after, and
  // the list must have been downloaded once and cached under HOME's CRL folder with the name
  // GetNameForURL gives for the URL.
  TScCRLList::ObtainCRL(nullptr, nullptr, true, nullptr, nullptr, names, false, crl);
  SetCRLDownloader(previous);
  ASSERT_NE(crl, nullptr);
  EXPECT_EQ(downloader.calls, 1);
  EXPECT_TRUE(fs::exists(folder_.Path() + "/CRL/" + TScCRLList::GetNameForURL(url) + ".crl"));
}

}  // namespace
}  // namespace zbx::secure::keys_test
