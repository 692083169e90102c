// The "Root" and "CA" storages over the store layer: the CA bundle joined with the Root
// folders, names, loading by name, refusals, and the chain check that anchors in them.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <vector>

#include "platform/cert_store_errors.h"
#include "platform/exception.h"
#include "secure/base/sc_error.h"
#include "secure/base/text_routines.h"
#include "secure/keys/certificate.h"
#include "secure/keys/certificate_chain.h"
#include "secure/keys/cryptoapi_storage.h"
#include "secure/keys/system_store_storages.h"
#include "system_store_test_support.h"

namespace zbx::secure::keys_test {
namespace {

class SystemStoreStoragesTest : public SystemStoreFixture {
protected:
  // The process-wide storages the library start made are made again over the program's own
  // stores afterwards: the tests after these (a repetition of them too) find them as the start
  // left them.
  void SetUp() override {
    SystemStoreFixture::SetUp();
    hadStorages_ = RootStorage() != nullptr;
  }
  void TearDown() override {
    FreeSystemStoreStorages();
    SystemStoreFixture::TearDown();
    if (hadStorages_) CreateSystemStoreStorages();
  }
  // Subject texts of every listed certificate, each loaded by its name.
  static std::vector<std::string> LoadAll(TScStorage& storage) {
    std::vector<std::string> subjects;
    TScCertificateList* list = storage.GetCertificates();
    for (int32_t i = 0; i < list->GetCount(); ++i) {
      auto* certificate = dynamic_cast<TScCertificate*>(list->GetItem(i));
      EXPECT_NE(certificate, nullptr);
      if (certificate != nullptr) subjects.push_back(certificate->GetSubjectNameText());
    }
    return subjects;
  }

private:
  bool hadStorages_ = false;
};

TEST_F(SystemStoreStoragesTest, RootJoinsTheBundleTheMachineAndTheUserFolders) {
  MakeCertificate("b1", "Bundle One");
  MakeCertificate("b2", "Bundle Two");
  MakeCertificate("m", "Machine Root");
  MakeCertificate("u", "User Root");
  Run("cat b1.pem b2.pem > bundle.pem");
  std::filesystem::create_directories(StoreRoot() + "/LocalMachine/Root");
  std::filesystem::create_directories(StoreRoot() + "/CurrentUser/root");  // store names ignore case
  Run("openssl x509 -in m.pem -outform DER -out stores/LocalMachine/Root/m.der");
  Run("(echo 'friendlyName: Mine'; cat u.pem) > stores/CurrentUser/root/u.pem");

  CreateSystemStoreStorages();
  ASSERT_NE(RootStorage(), nullptr);
  ASSERT_NE(CAStorage(), nullptr);
  EXPECT_EQ(static_cast<TScCryptoAPIStorage*>(RootStorage())->GetCertStoreName(), "Root");
  EXPECT_EQ(static_cast<TScCryptoAPIStorage*>(CAStorage())->GetCertStoreName(), "CA");

  TScCertificateList* list = RootStorage()->GetCertificates();
  ASSERT_EQ(list->GetCount(), 4);
  EXPECT_EQ(list->GetName(0), "Bundle One");
  EXPECT_EQ(list->GetName(1), "Bundle Two");
  EXPECT_EQ(list->GetName(2), "Machine Root");
  EXPECT_EQ(list->GetName(3), "Mine");
  EXPECT_EQ(LoadAll(*RootStorage()), (std::vector<std::string>{"Bundle One", "Bundle Two", "Machine Root", "User Root"}));
  EXPECT_EQ(CAStorage()->GetCertificates()->GetCount(), 0);

  // A bundle certificate stays; the user's own can go.
  auto* bundled = list->GetItem(0);
  try {
    list->DeleteItem(bundled);
    ADD_FAILURE() << "a bundle certificate was deleted";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.ErrorCode(), kErrorAccessDenied);
  }
  list->DeleteItem(list->FindByName("Mine"));
  EXPECT_FALSE(std::filesystem::exists(StoreRoot() + "/CurrentUser/root/u.pem"));
  RootStorage()->Invalidate();
  EXPECT_EQ(RootStorage()->GetCertificates()->GetCount(), 3);
}

TEST_F(SystemStoreStoragesTest, RootListsEveryCertificateOfTheSystemBundle) {
  const std::string bundle = "/etc/ssl/certs/ca-certificates.crt";
  if (!std::filesystem::exists(bundle)) GTEST_SKIP() << "no system CA bundle";
  setenv("ZIBEX_CA_BUNDLE", bundle.c_str(), 1);
  const int expected = std::stoi(Run("openssl storeutl -certs " + bundle + " | grep -c 'BEGIN CERTIFICATE'"));
  TScCryptoAPIStorage root;
  root.SetCertStoreName("Root");
  root.SetReadOnly(true);
  std::vector<std::string> names;
  root.ReadNames(TScStorageItemClassOf<TScCertificate>::Instance(), names);
  EXPECT_EQ(static_cast<int>(names.size()), expected);
  // Every listed name loads the certificate that carries it: its subject text, with the SHA-1
  // thumbprint added for a later certificate of a name taken (the bundle has several namesakes),
  // so that each name loads a certificate of its own.
  std::set<std::vector<uint8_t>> loaded;
  for (const std::string& name : names) {
    TScCertificate certificate(nullptr);
    certificate.SetItemName(name);
    root.ReadItem(certificate);
    loaded.insert(certificate.GetRawData());
    if (name == certificate.GetSubjectNameText()) continue;
    TBytes thumbprint;
    certificate.GetFingerprint(shSHA1, thumbprint);
    EXPECT_EQ(name, certificate.GetSubjectNameText() + " (" + BytesToHex(thumbprint) + ")");
  }
  EXPECT_EQ(loaded.size(), names.size());
}

TEST_F(SystemStoreStoragesTest, ChainAnchorsInTheRootBundleThroughTheCAStore) {
  MakeCertificate("root", "Chain Root");
  MakeCertificate("int", "Chain Intermediate", "root");
  MakeCertificate("leaf", "leaf.example", "int", false);
  std::filesystem::create_directories(StoreRoot() + "/CurrentUser/CA");
  Run("cp int.pem stores/CurrentUser/CA/int.pem");
  // The certificates start now, to the second; the check below must come after that second.
  Run("sleep 1");

  for (const bool rootInBundle : {true, false}) {
    SCOPED_TRACE(rootInBundle);
    Run(rootInBundle ? "cp root.pem bundle.pem" : "rm -f bundle.pem");
    CreateSystemStoreStorages();
    auto leaf = CertificateFromFile(File("leaf.pem"));
    std::vector<TScCertificate*> chain{leaf.get()};
    auto* intermediate = dynamic_cast<TScCertificate*>(
        CAStorage()->GetCertificates()->FindCertificateBySubject(*leaf->GetIssuerName()));
    ASSERT_NE(intermediate, nullptr);
    chain.push_back(intermediate);
    auto* anchor = dynamic_cast<TScCertificate*>(
        RootStorage()->GetCertificates()->FindCertificateBySubject(*intermediate->GetIssuerName()));
    EXPECT_EQ(anchor != nullptr, rootInBundle);
    if (anchor != nullptr) chain.push_back(anchor);
    TScCertificateStatusSet status;
    TScCertificateChain::VerifyChain(nullptr, chain, status);
    if (rootInBundle)
      EXPECT_TRUE(status.Empty()) << status.Bits();
    else
      EXPECT_TRUE(status.Contains(csUntrustedRoot));
  }
}

}  // namespace
}  // namespace zbx::secure::keys_test
