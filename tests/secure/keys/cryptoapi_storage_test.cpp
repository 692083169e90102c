// The storage over the store layer: settings and refusals, certificates in store folders,
// registry folders and store files, keys in containers, and deleting the storage.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/cert_store_errors.h"
#include "platform/exception.h"
#include "platform/file_system.h"
#include "secure/base/sc_error.h"
#include "secure/keys/cert_store_file.h"
#include "secure/keys/certificate.h"
#include "secure/keys/crl.h"
#include "secure/keys/cryptoapi_storage.h"
#include "secure/keys/key.h"
#include "secure/keys/startup_folder.h"
#include "secure/keys/system_store_storages.h"
#include "system_store_test_support.h"

namespace zbx::secure::keys_test {
namespace {

namespace fs = std::filesystem;

template <class F>
void ExpectScError(TScErrorCode code, F action) {
  try {
    action();
    ADD_FAILURE() << "no error, expected code " << code;
  } catch (const EScError& e) {
    EXPECT_EQ(e.ErrorCode(), code) << e.what();
  }
}

template <class F>
void ExpectOSError(int code, F action) {
  try {
    action();
    ADD_FAILURE() << "no error, expected OS code " << code;
  } catch (const EOSError& e) {
    EXPECT_EQ(e.ErrorCode(), code) << e.what();
  }
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class CryptoAPIStorageTest : public SystemStoreFixture {
protected:
  // A new certificate item named name from <file>.pem, added to the storage's list.
  TScCertificate* AddCertificate(TScStorage& storage, const std::string& file, const std::string& name) {
    auto certificate = std::make_unique<TScCertificate>(nullptr);
    std::istringstream stream(ReadText(File(file + ".pem")));
    certificate->ImportFromStream(stream);
    certificate->SetItemName(name);
    storage.GetCertificates()->Add(certificate.get());
    return certificate.release();
  }
  std::unique_ptr<TScKey> KeyFromFile(const std::string& path) {
    auto key = std::make_unique<TScKey>(nullptr);
    std::istringstream stream(ReadText(path));
    key->ImportFrom(stream, "");
    return key;
  }
  std::string Thumbprint(const std::string& file) {
    std::string out = Run("openssl x509 -in " + file + ".pem -noout -fingerprint -sha1");
    std::string hex;
    for (char c : out.substr(out.find('=') + 1))
      if (std::isxdigit(static_cast<unsigned char>(c))) hex += static_cast<char>(std::tolower(c));
    return hex;
  }
  std::string MyFolder() const { return StoreRoot() + "/CurrentUser/MY"; }
  std::string KeysFolder() const { return StoreRoot() + "/Keys/Default"; }
};

TEST_F(CryptoAPIStorageTest, SettingsAndRefusals) {
  TScCryptoAPIStorage storage;
  EXPECT_EQ(storage.GetCertStoreName(), "MY");
  EXPECT_EQ(storage.GetCertProviderType(), ptSystem);
  EXPECT_EQ(storage.GetCertLocation(), clCurrentUser);
  EXPECT_EQ(storage.GetCryptProviderType(), 1u);
  ExpectScError(seCryptoAPIStorageNotSupportUsers, [&] { storage.GetUsers(); });
  ExpectScError(seCryptoAPIStorageNotSupportCRLs, [&] { storage.GetCRLs(); });
  TScCRL crl(nullptr);
  crl.SetItemName("list");
  ExpectScError(seNotOverriddenMethod, [&] { storage.ReadItem(crl); });
  ExpectScError(seNotOverriddenMethod, [&] { storage.WriteItem(crl); });
  ExpectScError(seNotOverriddenMethod, [&] { storage.RemoveItem(crl); });

  // Listing creates nothing; the first save makes the current user's MY folder.
  EXPECT_EQ(storage.GetCertificates()->GetCount(), 0);
  EXPECT_FALSE(fs::exists(StoreRoot()));
  MakeCertificate("a", "Alpha");
  AddCertificate(storage, "a", "first");
  EXPECT_TRUE(fs::exists(MyFolder() + "/" + Thumbprint("a") + ".crt"));

  storage.SetReadOnly(true);
  ExpectScError(seChangingReadOnlyStorage, [&] { AddCertificate(storage, "a", "again"); });
  EXPECT_EQ(storage.GetCertificates()->GetCount(), 1);

  storage.SetReadOnly(false);
  storage.SetCertStoreName("");
  ExpectScError(seEmptyStorageName, [&] { storage.GetCertificates(); });
  storage.SetCertProviderType(ptMemory);
  EXPECT_EQ(storage.GetCertificates()->GetCount(), 0);

  // Providers: an unknown name keeps the old one; a known one gives its type; empty gives 1.
  ExpectScError(seCannotFindProviderName, [&] { storage.SetProviderName("No Such Provider"); });
  EXPECT_EQ(storage.GetProviderName(), "");
  storage.SetProviderName("Microsoft Enhanced RSA and AES Cryptographic Provider");
  EXPECT_EQ(storage.GetCryptProviderType(), 24u);
  storage.SetProviderName("Microsoft Base DSS Cryptographic Provider");
  EXPECT_EQ(storage.GetCryptProviderType(), 3u);
  storage.SetProviderName("");
  EXPECT_EQ(storage.GetCryptProviderType(), 1u);

  // Assigning copies the settings.
  storage.SetProviderName("Microsoft Base DSS Cryptographic Provider");
  storage.SetCertLocation(clLocalMachine);
  storage.SetCertStoreName("Trust");
  storage.SetReadOnly(true);
  TScCryptoAPIStorage copy;
  storage.AssignTo(copy);
  EXPECT_EQ(copy.GetProviderName(), storage.GetProviderName());
  EXPECT_EQ(copy.GetCryptProviderType(), 3u);
  EXPECT_EQ(copy.GetCertProviderType(), ptMemory);
  EXPECT_EQ(copy.GetCertLocation(), clLocalMachine);
  EXPECT_EQ(copy.GetCertStoreName(), "Trust");
  EXPECT_TRUE(copy.GetReadOnly());
}

TEST_F(CryptoAPIStorageTest, CertificatesInAStoreFolder) {
  MakeCertificate("a", "Alpha");
  MakeCertificate("b", "Beta");
  MakeCertificate("c", "Gamma");
  TScCryptoAPIStorage storage;
  storage.SetCertStoreName("my");  // finds nothing yet; the folder is made as "my"
  AddCertificate(storage, "a", "first");
  const std::string folder = StoreRoot() + "/CurrentUser/my";
  const std::string file = folder + "/" + Thumbprint("a") + ".crt";
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(ReadText(file).substr(0, 20), "friendlyName: first\n");
  // openssl reads the file written.
  EXPECT_EQ(Run("openssl x509 -in " + file + " -noout -subject"), Run("openssl x509 -in a.pem -noout -subject"));

  // The same certificate again, under another name, is refused.
  ExpectOSError(platform::kCryptExists, [&] { AddCertificate(storage, "a", "second"); });

  // A DER file dropped in lists under its subject text and loads; another storage on "MY"
  // finds the same folder.
  Run("openssl x509 -in b.pem -outform DER -out " + folder + "/dropped.der");
  TScCryptoAPIStorage other;
  TScCertificateList* list = other.GetCertificates();
  ASSERT_EQ(list->GetCount(), 2);
  EXPECT_NE(list->FindByName("first"), nullptr);
  auto* beta = dynamic_cast<TScCertificate*>(list->FindByName("Beta"));
  ASSERT_NE(beta, nullptr);
  EXPECT_EQ(beta->GetRawData(), Der("b"));

  // Renaming rewrites the friendly name.
  list->RenameItem(list->FindByName("first"), "renamed", true);
  EXPECT_EQ(ReadText(file).substr(0, 22), "friendlyName: renamed\n");
  other.Invalidate();
  EXPECT_NE(other.GetCertificates()->FindByName("renamed"), nullptr);

  // Deleting finds the certificate by its thumbprint; one not in the store is refused.
  auto gamma = std::make_unique<TScCertificate>(nullptr);
  std::istringstream stream(ReadText(File("c.pem")));
  gamma->ImportFromStream(stream);
  gamma->SetItemName("Gamma");
  ExpectScError(seCannotFindCertificate, [&] { other.RemoveItem(*gamma); });
  other.GetCertificates()->DeleteItem(other.GetCertificates()->FindByName("renamed"));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(fs::exists(folder + "/dropped.der"));
}

// A certificate with trust settings (read from a "TRUSTED CERTIFICATE" block) is stored in such a
// block, in a store folder and in a store file alike, so that the settings read back (and openssl
// reads them there); renaming and deleting find it.
TEST_F(CryptoAPIStorageTest, TrustSettingsKeptInStores) {
  MakeCertificate("a", "Alpha");
  Run("openssl x509 -in a.pem -trustout -addreject serverAuth -out a_trusted.pem");
  for (const bool inFile : {false, true}) {
    SCOPED_TRACE(inFile ? "store file" : "store folder");
    auto open = [&](TScCryptoAPIStorage& storage) {
      if (inFile) {
        storage.SetCertProviderType(ptFile);
        storage.SetCertStoreName(File("trusted_store.pem"));
      } else {
        storage.SetCertStoreName("trusted");
      }
    };
    {
      TScCryptoAPIStorage storage;
      open(storage);
      AddCertificate(storage, "a_trusted", "root");
      storage.Flush();
    }
    const std::string file = inFile ? File("trusted_store.pem") : StoreRoot() + "/CurrentUser/trusted/" + Thumbprint("a") + ".crt";
    EXPECT_NE(ReadText(file).find("-----BEGIN TRUSTED CERTIFICATE-----"), std::string::npos);
    EXPECT_NE(Run("openssl x509 -in " + file + " -noout -text").find("Rejected Uses:\n  TLS Web Server Authentication"),
              std::string::npos);
    TScCryptoAPIStorage reopened;
    open(reopened);
    TScCertificateList* list = reopened.GetCertificates();
    auto* root = dynamic_cast<TScCertificate*>(list->FindByName("root"));
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->GetRawData(), Der("a"));
    EXPECT_EQ(root->GetTrustSettings().Rejected, std::vector<std::string>{"1.3.6.1.5.5.7.3.1"});
    list->RenameItem(root, "renamed", true);
    reopened.Invalidate();
    ASSERT_NE(reopened.GetCertificates()->FindByName("renamed"), nullptr);
    reopened.GetCertificates()->DeleteItem(reopened.GetCertificates()->FindByName("renamed"));
    reopened.Flush();
    reopened.Invalidate();
    EXPECT_EQ(reopened.GetCertificates()->GetCount(), 0);
  }
}

TEST_F(CryptoAPIStorageTest, CertificateKeysBesideTheirFiles) {
  const std::string rsa = "-newkey rsa:1024";
  MakeCertificate("r", "RSA Holder", "", true, rsa);
  MakeCertificate("other", "Other", "", true, rsa);
  MakeCertificate("e", "EC Holder");
  fs::create_directories(MyFolder());
  struct Case {
    const char* cert;
    std::string keyCommand;  // writes k.key beside the certificate
    bool privateKey;
  } cases[] = {
      {"r", "cp r.key k.key", true},
      {"r", "openssl pkey -in r.key -traditional -out k.key", true},
      {"r", "cp other.key k.key", false},
      {"r", "openssl pkey -in r.key -aes128 -passout pass:secret -out k.key", false},
      {"e", "cp e.key k.key", false},
      {"r", "true", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keyCommand);
    fs::remove_all(MyFolder());
    fs::create_directories(MyFolder());
    Run("rm -f k.key; " + c.keyCommand + "; cp " + std::string(c.cert) + ".pem " + MyFolder() +
        "/k.pem; [ ! -f k.key ] || cp k.key " + MyFolder() + "/k.key");
    TScCryptoAPIStorage storage;
    ASSERT_EQ(storage.GetCertificates()->GetCount(), 1);
    auto* certificate = dynamic_cast<TScCertificate*>(storage.GetCertificates()->GetItem(0));
    ASSERT_NE(certificate, nullptr);
    EXPECT_EQ(certificate->GetKey()->GetIsPrivate(), c.privateKey);
    if (c.privateKey) EXPECT_TRUE(certificate->GetKey()->IsEqual(KeyFromFile(File("r.key")).get()));
  }
}

TEST_F(CryptoAPIStorageTest, KeysInContainers) {
  Run("openssl genrsa -out rsa.key 1024 2>/dev/null && openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024 -pkeyopt dsa_paramgen_q_bits:160 -out dsap.pem 2>/dev/null && openssl genpkey -paramfile dsap.pem -out dsa.key"
      " && openssl ecparam -name prime256v1 -genkey -noout -out ec.key");
  TScCryptoAPIStorage storage;
  auto saved = KeyFromFile(File("rsa.key"));
  TScKey* key = saved.release();
  key->SetItemName("K1");
  storage.GetKeys()->Add(key);
  const std::string container = KeysFolder() + "/QZ_K1";
  TBytes blob;
  key->ExportToCryptoAPIBlob(blob);
  EXPECT_EQ(ReadFileBytes(container + "/exchange.blob"), blob);
  struct stat info {};
  ASSERT_EQ(stat((container + "/exchange.blob").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(container.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // Containers without the prefix are not items; a signature-only container loads its key.
  fs::create_directories(KeysFolder() + "/plain");
  auto dsa = KeyFromFile(File("dsa.key"));
  TBytes dsaBlob;
  dsa->ExportToCryptoAPIBlob(dsaBlob);
  fs::create_directories(KeysFolder() + "/QZ_D1");
  WriteBytes(KeysFolder() + "/QZ_D1/signature.blob", dsaBlob);
  TScCryptoAPIStorage reader;
  std::vector<std::string> names;
  reader.ReadNames(TScStorageItemClassOf<TScKey>::Instance(), names);
  EXPECT_EQ(names, (std::vector<std::string>{"D1", "K1"}));
  auto* loadedDsa = dynamic_cast<TScKey*>(reader.GetKeys()->FindByName("D1"));
  ASSERT_NE(loadedDsa, nullptr);
  EXPECT_TRUE(loadedDsa->IsEqual(dsa.get()));
  EXPECT_TRUE(loadedDsa->GetIsPrivate());

  // A container that keeps its private key gives the public key.
  WriteBytes(container + "/not-exportable", {});
  reader.Invalidate();
  auto* publicOnly = dynamic_cast<TScKey*>(reader.GetKeys()->FindByName("K1"));
  ASSERT_NE(publicOnly, nullptr);
  EXPECT_FALSE(publicOnly->GetIsPrivate());
  EXPECT_TRUE(publicOnly->IsEqual(KeyFromFile(File("rsa.key")).get()));
  fs::remove(container + "/not-exportable");

  // Renaming moves the container; deleting removes it.
  reader.Invalidate();
  reader.GetKeys()->FindByName("K1")->SetItemName("K2");
  EXPECT_FALSE(fs::exists(container));
  EXPECT_EQ(ReadFileBytes(KeysFolder() + "/QZ_K2/exchange.blob"), blob);
  reader.GetKeys()->DeleteItem(reader.GetKeys()->FindByName("K2"));
  EXPECT_FALSE(fs::exists(KeysFolder() + "/QZ_K2"));

  // A missing container and a container without a key of either kind.
  TScKey missing(nullptr);
  missing.SetItemName("none");
  ExpectOSError(platform::kNteBadKeyset, [&] { reader.ReadItem(missing); });
  fs::create_directories(KeysFolder() + "/QZ_empty");
  missing.SetItemName("empty");
  ExpectOSError(platform::kNteNoKey, [&] { reader.ReadItem(missing); });

  // An elliptic-curve key has no key blob.
  auto ec = KeyFromFile(File("ec.key"));
  ec->SetItemName("E1");
  ExpectScError(seNotCompatibleFormatWithECKey, [&] { reader.WriteItem(*ec); });

  // A provider has its own containers.
  reader.SetProviderName("Microsoft Strong Cryptographic Provider");
  EXPECT_EQ(reader.GetKeys()->GetCount(), 0);
}

TEST_F(CryptoAPIStorageTest, RegistryStores) {
  MakeCertificate("a", "Alpha");
  struct Case {
    TScCertLocation location;
    const char* path;
    bool readOnly;
    const char* folder;  // below Registry/, or null for seCannotOpenRegistry
  } cases[] = {
      {clCurrentService, "Soft\\Certs", false, nullptr},
      {clCurrentUserGroupPolicy, "Soft\\Certs", false, nullptr},
      {clCurrentUser, "Soft\\Certs", true, nullptr},  // missing and read-only
      {clCurrentUser, "Soft\\..\\..\\Certs", false, nullptr},
      {clCurrentUser, "Soft\\Certs", false, "HKCU/Soft/Certs"},
      {clLocalMachine, "Soft\\Certs", false, "HKLM/Soft/Certs"},
      {clUsers, "S-1\\Certs", false, "HKU/S-1/Certs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    TScCryptoAPIStorage storage;
    storage.SetCertProviderType(ptRegistry);
    storage.SetCertLocation(c.location);
    storage.SetCertStoreName(c.path);
    storage.SetReadOnly(c.readOnly);
    if (c.folder == nullptr) {
      ExpectScError(seCannotOpenRegistry, [&] { storage.GetCertificates(); });
      continue;
    }
    EXPECT_EQ(storage.GetCertificates()->GetCount(), 0);
    EXPECT_TRUE(fs::is_directory(StoreRoot() + "/Registry/" + c.folder));
    AddCertificate(storage, "a", "in registry");
    EXPECT_TRUE(fs::exists(StoreRoot() + "/Registry/" + c.folder + "/" + Thumbprint("a") + ".crt"));
  }
  EXPECT_FALSE(fs::exists(StoreRoot() + "/Certs"));
}

TEST_F(CryptoAPIStorageTest, StoreFiles) {
  MakeCertificate("a", "Alpha");
  MakeCertificate("b", "Beta");
  const std::string previous = fs::current_path();
  fs::create_directories(File("start"));
  fs::current_path(File("start"));
  const std::string previousStart = SetStartupFolder(fs::current_path());
  fs::current_path(previous);  // the start-up folder stays
  for (const char* name : {"./x.pem", ".\\x.pem"}) {
    SCOPED_TRACE(name);
    fs::remove(File("start/x.pem"));
    {
      TScCryptoAPIStorage storage;
      storage.SetCertProviderType(ptFile);
      storage.SetCertStoreName(name);
      EXPECT_EQ(storage.GetCertificates()->GetCount(), 0);
      EXPECT_TRUE(fs::exists(File("start/x.pem")));
      // The open file is held against every other open.
      ExpectOSError(kErrorSharingViolation, [&] {
        TScCryptoAPIStorage second;
        second.SetCertProviderType(ptFile);
        second.SetCertStoreName(name);
        second.GetCertificates();
      });
      AddCertificate(storage, "a", "first");
      AddCertificate(storage, "b", "second");
      storage.Flush();
    }
    const std::string text = ReadText(File("start/x.pem"));
    EXPECT_NE(text.find("friendlyName: first\n-----BEGIN CERTIFICATE-----"), std::string::npos);
    EXPECT_EQ(Run("openssl storeutl -certs start/x.pem | grep -c 'BEGIN CERTIFICATE'"), "2\n");
    TScCryptoAPIStorage reopened;
    reopened.SetCertProviderType(ptFile);
    reopened.SetCertStoreName(name);
    ASSERT_EQ(reopened.GetCertificates()->GetCount(), 2);
    EXPECT_EQ(reopened.GetCertificates()->GetName(1), "second");
    reopened.GetCertificates()->DeleteItem(reopened.GetCertificates()->FindByName("first"));
    reopened.Flush();
    EXPECT_LT(fs::file_size(File("start/x.pem")), text.size());
    EXPECT_EQ(Run("openssl storeutl -certs start/x.pem | grep -c 'BEGIN CERTIFICATE'"), "1\n");
  }
  SetStartupFolder(previousStart);

  // A store file another process holds open is refused (once the short wait of an exclusive open
  // is over).
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char byte = 0;
    TScCryptoAPIStorage holder;
    holder.SetCertProviderType(ptFile);
    holder.SetCertStoreName(File("held.pem"));
    holder.GetCertificates();
    (void)!write(ready[1], "x", 1);
    (void)!read(release[0], &byte, 1);
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  for (const bool readOnlyOpen : {false, true}) {
    TScCryptoAPIStorage second;
    second.SetCertProviderType(ptFile);
    second.SetCertStoreName(File("held.pem"));
    second.SetReadOnly(readOnlyOpen);
    ExpectOSError(kErrorSharingViolation, [&] { second.GetCertificates(); });
  }
  ASSERT_EQ(write(release[1], "x", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);

  TScCryptoAPIStorage readOnly;
  readOnly.SetCertProviderType(ptFile);
  readOnly.SetCertStoreName(File("missing.pem"));
  readOnly.SetReadOnly(true);
  ExpectOSError(kErrorFileNotFound, [&] { readOnly.GetCertificates(); });
  EXPECT_FALSE(fs::exists(File("missing.pem")));
}

namespace {
std::string failingPath;
// A full disk: the write of the store file's new content (to the file beside it that replaces it)
// stores half its bytes, then fails.
int FailWritesTo(platform::FileOperation operation, const std::string& path) {
  const std::string folder = failingPath.substr(0, failingPath.rfind('/') + 1);
  const std::string beside = folder + "." + failingPath.substr(folder.size()) + ".";
  if (operation != platform::FileOperation::Write || path.rfind(beside, 0) != 0) return 0;
  platform::StorePartOfFailingWrite(platform::FileOperationBytes() / 2);
  return ENOSPC;
}
}  // namespace

// A store file is written at each change: a write that fails (a full disk) raises from the change,
// and the file and the store's list keep what they held; the store's close has nothing to write.
TEST_F(CryptoAPIStorageTest, StoreFileWriteFailureReported) {
  MakeCertificate("a", "Alpha");
  MakeCertificate("b", "Beta");
  failingPath = File("bundle.pem");
  {
    TScCryptoAPIStorage storage;
    storage.SetCertProviderType(ptFile);
    storage.SetCertStoreName(failingPath);
    AddCertificate(storage, "a", "first");
    const std::string written = ReadText(failingPath);
    EXPECT_NE(written.find("friendlyName: first"), std::string::npos);
    TScStorageItem* first = storage.GetCertificates()->FindByName("first");
    platform::SetFileOperationHook(FailWritesTo);
    ExpectOSError(kErrorDiskFull, [&] { AddCertificate(storage, "b", "second"); });
    ExpectOSError(kErrorDiskFull, [&] { first->SetItemName("renamed"); });
    ExpectOSError(kErrorDiskFull, [&] { (void)storage.GetCertificates()->Remove(first); });
    platform::SetFileOperationHook(nullptr);
    EXPECT_EQ(ReadText(failingPath), written);
    EXPECT_EQ(storage.GetCertificates()->GetCount(), 1);
    EXPECT_EQ(storage.GetCertificates()->GetName(0), "first");
    AddCertificate(storage, "b", "second");
  }
  TScCryptoAPIStorage reopened;
  reopened.SetCertProviderType(ptFile);
  reopened.SetCertStoreName(failingPath);
  ASSERT_EQ(reopened.GetCertificates()->GetCount(), 2);
  EXPECT_EQ(reopened.GetCertificates()->GetName(0), "first");
  EXPECT_EQ(reopened.GetCertificates()->GetName(1), "second");
}

// Certificates of one subject (two roots of a key rollover, the old one first and repeated) are
// each an item that loads its own certificate: the first keeps the subject text as its name, a
// later one has its SHA-1 thumbprint added.
TEST_F(CryptoAPIStorageTest, CertificatesOfOneNameAreEachAnItem) {
  MakeCertificate("old", "Rollover Root");
  MakeCertificate("new", "Rollover Root");
  Run("cat old.pem new.pem old.pem > bundle.pem");
  TScCryptoAPIStorage root;
  root.SetCertStoreName("Root");
  TScCertificateList* list = root.GetCertificates();
  ASSERT_EQ(list->GetCount(), 3);
  const std::pair<std::string, const char*> expected[] = {
      {"Rollover Root", "old"}, {"Rollover Root (" + Thumbprint("new") + ")", "new"},
      {"Rollover Root (" + Thumbprint("old") + ")", "old"}};
  for (int32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(list->GetName(i), expected[i].first);
    EXPECT_EQ(static_cast<TScCertificate*>(list->GetItem(i))->GetRawData(), Der(expected[i].second));
  }
  const auto subject = static_cast<TScCertificate*>(list->GetItem(1))->GetSubjectName();
  EXPECT_EQ(list->FindCertificatesBySubject(*subject).size(), 3u);
}

TEST_F(CryptoAPIStorageTest, PhysicalRootIsTheSystemStore) {
  MakeCertificate("a", "Alpha");
  Run("cp a.pem bundle.pem");
  TScCryptoAPIStorage physical;
  physical.SetCertProviderType(ptPhysical);
  physical.SetCertStoreName("Root\\.Default");
  TScCryptoAPIStorage root;
  root.SetCertStoreName("Root");
  ASSERT_EQ(physical.GetCertificates()->GetCount(), 1);
  EXPECT_EQ(physical.GetCertificates()->GetName(0), root.GetCertificates()->GetName(0));
}

// A name holding a control character is refused by every kind of store and by the key
// containers, by every road (an add, a rename, the storage's own write and rename); among them a
// name holding another certificate's PEM block, which would read back as a certificate of its
// own. Storages made afterwards, the process-wide Root storage among them, list what was there.
TEST_F(CryptoAPIStorageTest, NamesWithControlCharactersAreRefused) {
  MakeCertificate("a", "Alpha");
  MakeCertificate("b", "Beta");
  MakeCertificate("p", "Planted");
  Run("openssl genrsa -out rsa.key 1024 2>/dev/null");
  std::vector<std::string> names = keys_test::ControlCharacterNames();
  names.push_back("innocent\n" + ReadText(File("p.pem")) + "friendlyName: planted");
  // Each road with each name; the item the list has keeps its name.
  const auto refuseAll = [&](TScStorage& storage, TScStorageList* list, TScStorageItem* kept,
                             const std::function<std::unique_ptr<TScStorageItem>()>& make) {
    for (const std::string& name : names) {
      SCOPED_TRACE(keys_test::ToHex({name.begin(), name.end()}).substr(0, 40));
      std::unique_ptr<TScStorageItem> item = make();
      item->SetItemName(name);
      EXPECT_EQ(keys_test::OSCodeOf([&] { list->Add(item.get()); }), kErrorInvalidName);
      EXPECT_EQ(keys_test::OSCodeOf([&] { kept->SetItemName(name); }), kErrorInvalidName);
      EXPECT_EQ(keys_test::OSCodeOf([&] { storage.WriteItem(*item); }), kErrorInvalidName);
      EXPECT_EQ(keys_test::OSCodeOf([&] { storage.ChangeItemName(*kept, name, true); }), kErrorInvalidName);
    }
    EXPECT_EQ(kept->GetItemName(), "kept");
  };

  struct Store {
    const char* what;
    std::function<void(TScCryptoAPIStorage&)> set;
  };
  const Store stores[] = {
      {"MY", [](TScCryptoAPIStorage&) {}},
      {"Root", [](TScCryptoAPIStorage& s) { s.SetCertStoreName("Root"); }},
      {"registry",
       [](TScCryptoAPIStorage& s) {
         s.SetCertProviderType(ptRegistry);
         s.SetCertStoreName("Soft\\Certs");
       }},
      {"file",
       [this](TScCryptoAPIStorage& s) {
         s.SetCertProviderType(ptFile);
         s.SetCertStoreName(File("store.pem"));
       }},
      {"memory", [](TScCryptoAPIStorage& s) { s.SetCertProviderType(ptMemory); }},
  };
  const std::vector<uint8_t> kept = Der("a");
  for (const Store& store : stores) {
    SCOPED_TRACE(store.what);
    {
      TScCryptoAPIStorage storage;
      store.set(storage);
      refuseAll(storage, storage.GetCertificates(), AddCertificate(storage, "a", "kept"),
                [&] { return CertificateFromFile(File("b.pem")); });
      EXPECT_EQ(storage.GetCertificates()->GetCount(), 1);
    }
    if (std::string(store.what) == "memory") continue;  // nothing outlives the storage
    TScCryptoAPIStorage reread;
    store.set(reread);
    TScCertificateList* list = reread.GetCertificates();
    ASSERT_EQ(list->GetCount(), 1);
    EXPECT_EQ(list->GetName(0), "kept");
    EXPECT_EQ(static_cast<TScCertificate*>(list->GetItem(0))->GetRawData(), kept);
  }

  // The process-wide Root storage the TLS certificate check consults: no planted anchor. Its store
  // opens anew under this test's folders, and again under the program's after it.
  const bool made = RootStorage() == nullptr;
  if (made) CreateSystemStoreStorages();
  RootStorage()->Invalidate();
  TScCertificateList* roots = RootStorage()->GetCertificates();
  EXPECT_EQ(roots->GetCount(), 1);
  if (roots->GetCount() == 1) EXPECT_EQ(static_cast<TScCertificate*>(roots->GetItem(0))->GetRawData(), kept);
  RootStorage()->Invalidate();
  if (made) FreeSystemStoreStorages();

  // Key containers.
  {
    TScCryptoAPIStorage storage;
    TScKey* key = KeyFromFile(File("rsa.key")).release();
    key->SetItemName("kept");
    storage.GetKeys()->Add(key);
    refuseAll(storage, storage.GetKeys(), key, [&] { return KeyFromFile(File("rsa.key")); });
  }
  std::vector<std::string> containers;  // but the lock file
  for (const auto& entry : fs::directory_iterator(KeysFolder()))
    if (entry.path().filename() != ".lock") containers.push_back(entry.path().filename());
  EXPECT_EQ(containers, std::vector<std::string>{"QZ_kept"});
  TScCryptoAPIStorage reread;
  std::vector<std::string> keyNames;
  reread.ReadNames(TScStorageItemClassOf<TScKey>::Instance(), keyNames);
  EXPECT_EQ(keyNames, std::vector<std::string>{"kept"});
}

// A store file's friendly name is one line: a name that would not read back as itself is refused
// by the writer whatever road it came by; a tab or a carriage return inside a line (another
// program's file may hold them) reads back as written.
TEST_F(CryptoAPIStorageTest, StoreFileNamesAreOneLine) {
  MakeCertificate("a", "Alpha");
  const std::vector<uint8_t> der = Der("a");
  for (const std::string name : {"a\tb", "a\rb", "plain", ""}) {
    const TCertStoreFileItem item{name, der};
    const std::vector<TCertStoreFileItem> read = ReadCertStoreFile(WriteCertStoreFile({&item, 1}));
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].friendlyName, name);
    EXPECT_EQ(read[0].der, der);
  }
  for (const std::string name : {"a\nb", "a\r", "innocent\n-----BEGIN CERTIFICATE-----"}) {
    const TCertStoreFileItem item{name, der};
    ExpectOSError(kErrorInvalidName, [&] { WriteCertStoreFile({&item, 1}); });
  }
}

TEST_F(CryptoAPIStorageTest, DeleteStorageRemovesContainersAndStore) {
  MakeCertificate("a", "Alpha");
  Run("openssl genrsa -out rsa.key 1024 2>/dev/null");
  TScCryptoAPIStorage storage;
  AddCertificate(storage, "a", "cert");
  TScKey* key = KeyFromFile(File("rsa.key")).release();
  key->SetItemName("K");
  storage.GetKeys()->Add(key);
  fs::create_directories(KeysFolder() + "/foreign");
  storage.DeleteStorage();
  EXPECT_FALSE(fs::exists(MyFolder()));
  EXPECT_FALSE(fs::exists(KeysFolder() + "/QZ_K"));
  EXPECT_TRUE(fs::exists(KeysFolder() + "/foreign"));
}

}  // namespace
}  // namespace zbx::secure::keys_test

namespace zbx::secure::keys_test {
namespace {

// The hidden files below a folder, its lock files left out (relative paths).
std::vector<std::string> HiddenFilesBelow(const std::string& folder) {
  std::vector<std::string> hidden;
  if (!fs::exists(folder)) return hidden;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().filename();
    if (name[0] == '.' && name != ".lock") hidden.push_back(fs::relative(entry.path(), folder));
  }
  std::sort(hidden.begin(), hidden.end());
  return hidden;
}

// A storage of each kind of certificate store, named after the round so that rounds share none.
struct StoreKind {
  const char* what;
  bool shared;  // several storage objects may have it open at once
  std::function<void(TScCryptoAPIStorage&, int round)> set;
};

}  // namespace

// Spellings of one name are one item of every kind of certificate store and of the key containers.
// A storage object that listed a shared store (a folder, a registry folder, the containers) before
// another stored the name is refused the other spelling at an add and at a rename, as the storage's
// own write and rename are in every store: the store as it is at the change decides. A storage
// made afterwards finds the stored item by either spelling, and an item's own rename to another
// spelling is a rename.
TEST_F(CryptoAPIStorageTest, SpellingsOfANameAreOneItemInEveryStore) {
  MakeCertificate("a", "Alpha");
  MakeCertificate("b", "Beta");
  MakeCertificate("m", "Mine");
  Run("openssl genrsa -out theirs.key 1024 2>/dev/null && openssl genrsa -out mine.key 1024 2>/dev/null");
  const std::vector<uint8_t> derA = Der("a");
  const std::unique_ptr<TScKey> theirs = KeyFromFile(File("theirs.key"));
  const StoreKind kinds[] = {
      {"system", true, [](TScCryptoAPIStorage& s, int round) { s.SetCertStoreName("S" + std::to_string(round)); }},
      {"registry", true,
       [](TScCryptoAPIStorage& s, int round) {
         s.SetCertProviderType(ptRegistry);
         s.SetCertStoreName("Soft\\R" + std::to_string(round));
       }},
      {"file", false,
       [this](TScCryptoAPIStorage& s, int round) {
         s.SetCertProviderType(ptFile);
         s.SetCertStoreName(File("store" + std::to_string(round) + ".pem"));
       }},
      {"memory", false, [](TScCryptoAPIStorage& s, int) { s.SetCertProviderType(ptMemory); }},
  };
  int round = 0;
  for (const Spellings& s : SpellingsOfOneName()) {
    SCOPED_TRACE(s.what);
    for (const StoreKind& kind : kinds) {
      SCOPED_TRACE(kind.what);
      ++round;
      {
        TScCryptoAPIStorage stale, writer;
        kind.set(stale, round);
        kind.set(writer, round);
        TScCryptoAPIStorage& first = kind.shared ? writer : stale;
        TScStorageItem* mine = AddCertificate(stale, "m", "mine");
        AddCertificate(first, "a", s.stored);
        auto other = CertificateFromFile(File("b.pem"));
        other->SetItemName(s.other);
        if (kind.shared) EXPECT_EQ(CodeOf([&] { stale.GetCertificates()->Add(other.get()); }), seObjectAlreadyExists);
        EXPECT_EQ(CodeOf([&] { stale.WriteItem(*other); }), seObjectAlreadyExists);
        if (kind.shared) EXPECT_EQ(CodeOf([&] { mine->SetItemName(s.other); }), seObjectAlreadyExists);
        EXPECT_EQ(CodeOf([&] { stale.ChangeItemName(*mine, s.other, true); }), seObjectAlreadyExists);
        EXPECT_EQ(stale.GetCertificates()->FindByName("mine"), mine);
        // The item's own rename to the other spelling.
        first.GetCertificates()->FindByName(s.stored)->SetItemName(s.other);
        EXPECT_EQ(first.GetCertificates()->FindByName(s.stored)->GetItemName(), s.other);
      }
      if (std::string(kind.what) == "memory") continue;  // nothing outlives the storage
      TScCryptoAPIStorage reader;
      kind.set(reader, round);
      ASSERT_EQ(reader.GetCertificates()->GetCount(), 2);
      for (const std::string& name : {s.stored, s.other}) {
        auto* found = dynamic_cast<TScCertificate*>(reader.GetCertificates()->FindByName(name));
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->GetRawData(), derA);
      }
    }

    // Key containers.
    {
      TScCryptoAPIStorage stale, writer;
      auto myKey = KeyFromFile(File("mine.key"));
      myKey->SetItemName("mine");
      stale.GetKeys()->Add(myKey.get());
      TScStorageItem* mine = myKey.release();
      auto theirKey = KeyFromFile(File("theirs.key"));
      theirKey->SetItemName(s.stored);
      writer.GetKeys()->Add(theirKey.release());
      auto other = KeyFromFile(File("mine.key"));
      other->SetItemName(s.other);
      EXPECT_EQ(CodeOf([&] { stale.GetKeys()->Add(other.get()); }), seObjectAlreadyExists);
      EXPECT_EQ(CodeOf([&] { mine->SetItemName(s.other); }), seObjectAlreadyExists);
      EXPECT_EQ(CodeOf([&] { stale.ChangeItemName(*mine, s.other, true); }), seObjectAlreadyExists);
      TScCryptoAPIStorage reader;
      for (const std::string& name : {s.stored, s.other}) {
        auto* found = dynamic_cast<TScKey*>(reader.GetKeys()->FindByName(name));
        ASSERT_NE(found, nullptr);
        EXPECT_TRUE(found->IsEqual(theirs.get()));
      }
      reader.GetKeys()->FindByName(s.stored)->SetItemName(s.other);
      TScCryptoAPIStorage renamed;
      std::vector<std::string> names;
      renamed.ReadNames(TScStorageItemClassOf<TScKey>::Instance(), names);
      std::sort(names.begin(), names.end());
      std::vector<std::string> expected{"mine", s.other};
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(names, expected);
      renamed.DeleteStorage();
    }
  }

  // Two certificates another program stored under two spellings of a name are two items.
  Run("printf 'friendlyName: same\\n' > two.pem && cat a.pem >> two.pem && printf 'friendlyName: SAME\\n' >> two.pem"
      " && cat b.pem >> two.pem");
  TScCryptoAPIStorage two;
  two.SetCertProviderType(ptFile);
  two.SetCertStoreName(File("two.pem"));
  ASSERT_EQ(two.GetCertificates()->GetCount(), 2);
  EXPECT_EQ(two.GetCertificates()->GetName(0), "same");
  EXPECT_EQ(two.GetCertificates()->GetName(1), "SAME (" + Thumbprint("b") + ")");
  EXPECT_EQ(static_cast<TScCertificate*>(two.GetCertificates()->FindByName("SAME"))->GetRawData(), derA);
  EXPECT_EQ(static_cast<TScCertificate*>(two.GetCertificates()->GetItem(1))->GetRawData(), Der("b"));
}

}  // namespace zbx::secure::keys_test

namespace zbx::secure::keys_test {
namespace {

int killBefore = 0;      // the file operation of the change to die before (1: the first); 0: none
int operationsSeen = 0;  // the file operations of the change so far

int KillAtTheOperation(platform::FileOperation, const std::string&) {
  if (++operationsSeen == killBefore) ::raise(SIGKILL);
  return 0;
}

// Opens the store file, renames its first certificate with the hook set (so that its write dies
// before operation killBefore) and answers how the process ended: 0 when the rename was written.
int RenameInAChild(const std::string& path, int kill) {
  const pid_t child = ::fork();
  if (child == 0) {
    TScCryptoAPIStorage storage;
    storage.SetCertProviderType(ptFile);
    storage.SetCertStoreName(path);
    TScStorageItem* first = storage.GetCertificates()->GetItem(0);
    killBefore = kill;
    operationsSeen = 0;
    platform::SetFileOperationHook(KillAtTheOperation);
    first->SetItemName("x");
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status);
}

}  // namespace

// A store file's writer killed before any file operation of its write (the new file's creation, its
// write, its flush, the rename over the store's file) leaves the old list or the new one whole, as
// openssl reads it: the rename of the first certificate to a shorter name moves every byte after
// it, which a write over the file in place would leave half new, half old. The temporary file a
// killed writer leaves is removed at the next open for writing, not at a read-only one.
TEST_F(CryptoAPIStorageTest, StoreFileKilledInItsWriteKeepsTheOldOrTheNewList) {
  MakeCertificate("a", "Alpha");
  MakeCertificate("b", "Beta");
  MakeCertificate("c", "Gamma");
  const std::string path = File("killed/store.pem");
  fs::create_directories(File("killed"));
  {
    TScCryptoAPIStorage storage;
    storage.SetCertProviderType(ptFile);
    storage.SetCertStoreName(path);
    AddCertificate(storage, "a", "the first certificate, by a long name");
    AddCertificate(storage, "b", "second");
    AddCertificate(storage, "c", "third");
  }
  const std::string before = ReadText(path);
  ASSERT_EQ(RenameInAChild(path, 0), 0);
  const std::string after = ReadText(path);
  ASSERT_NE(after, before);
  const std::string count = "openssl storeutl -certs killed/store.pem | grep -c 'BEGIN CERTIFICATE'";
  EXPECT_EQ(Run(count), "3\n");
  int killed = 0;
  for (int kill = 1; kill < 20; ++kill) {
    SCOPED_TRACE(kill);
    WriteBytes(path, {before.begin(), before.end()});
    for (const std::string& left : HiddenFilesBelow(File("killed"))) fs::remove(File("killed/" + left));
    const int ended = RenameInAChild(path, kill);
    const std::string text = ReadText(path);
    EXPECT_TRUE(text == before || text == after) << "the store file holds neither list:\n" << text;
    EXPECT_EQ(Run(count), "3\n");
    if (ended == 0) break;
    ASSERT_EQ(ended, SIGKILL);
    ++killed;
  }
  EXPECT_GE(killed, 3);
  // The writer killed at the rename left its whole new file beside the store's.
  WriteBytes(path, {before.begin(), before.end()});
  ASSERT_EQ(RenameInAChild(path, killed), SIGKILL);
  ASSERT_EQ(HiddenFilesBelow(File("killed")).size(), 1u);
  for (const bool readOnly : {true, false}) {
    TScCryptoAPIStorage storage;
    storage.SetCertProviderType(ptFile);
    storage.SetCertStoreName(path);
    storage.SetReadOnly(readOnly);
    EXPECT_EQ(storage.GetCertificates()->GetCount(), 3);
    EXPECT_EQ(HiddenFilesBelow(File("killed")).size(), readOnly ? 1u : 0u);
  }
}

namespace {
std::vector<std::string> keyOperations;  // the file operations under the Keys folder
std::string keysFolder;

int RecordAndRefuseWrites(platform::FileOperation operation, const std::string& path) {
  if (path.rfind(keysFolder, 0) != 0) return 0;
  keyOperations.push_back(std::to_string(static_cast<int>(operation)) + " " + path);
  return ENOSPC;
}
}  // namespace

// Loading a key from its container writes nothing: a read-only storage loads it, a load on a disk
// that takes no write loads it, and no file below the Keys folder is made, written, renamed or
// removed (each load rewrote the container through a temporary file that held the private key).
TEST_F(CryptoAPIStorageTest, LoadingAKeyWritesNothing) {
  Run("openssl genrsa -out rsa.key 1024 2>/dev/null");
  const std::unique_ptr<TScKey> original = KeyFromFile(File("rsa.key"));
  {
    TScCryptoAPIStorage storage;
    for (const char* name : {"K", "sealed"}) {
      auto key = KeyFromFile(File("rsa.key"));
      key->SetItemName(name);
      storage.GetKeys()->Add(key.release());
    }
  }
  WriteBytes(KeysFolder() + "/QZ_sealed/not-exportable", {});
  const std::vector<uint8_t> blob = ReadFileBytes(KeysFolder() + "/QZ_K/exchange.blob");
  keysFolder = StoreRoot() + "/Keys";
  keyOperations.clear();
  std::optional<FileOperationHookScope> hook(std::in_place, RecordAndRefuseWrites);
  for (const bool readOnly : {false, true}) {
    SCOPED_TRACE(readOnly);
    TScCryptoAPIStorage storage;
    storage.SetReadOnly(readOnly);
    auto* key = dynamic_cast<TScKey*>(storage.GetKeys()->FindByName("K"));
    ASSERT_NE(key, nullptr);
    EXPECT_TRUE(key->GetIsPrivate());
    EXPECT_TRUE(key->IsEqual(original.get()));
    auto* sealed = dynamic_cast<TScKey*>(storage.GetKeys()->FindByName("sealed"));
    ASSERT_NE(sealed, nullptr);
    EXPECT_FALSE(sealed->GetIsPrivate());
    TScKey loose(nullptr);
    loose.SetItemName("K");
    storage.ReadItem(loose);
    EXPECT_TRUE(loose.IsEqual(original.get()));
  }
  hook.reset();
  EXPECT_EQ(keyOperations, std::vector<std::string>{});
  EXPECT_EQ(ReadFileBytes(KeysFolder() + "/QZ_K/exchange.blob"), blob);
  EXPECT_EQ(HiddenFilesBelow(KeysFolder()), std::vector<std::string>{});
}

namespace {
std::mutex heldLock;
std::condition_variable heldChanged;
bool writerHeld = false;
bool writerReleased = false;

// A writer killed as it flushes the temporary file of a key blob (which holds the whole key).
int KillAtTheBlobFlush(platform::FileOperation operation, const std::string& path) {
  if (operation == platform::FileOperation::Sync && path.find("/.exchange.blob.") != std::string::npos) ::raise(SIGKILL);
  return 0;
}

// A writer of "L" that waits at the flush of its temporary file until it is released.
int HoldAtTheBlobFlush(platform::FileOperation operation, const std::string& path) {
  if (operation != platform::FileOperation::Sync || path.find("/QZ_L/.exchange.blob.") == std::string::npos) return 0;
  std::unique_lock guard(heldLock);
  writerHeld = true;
  heldChanged.notify_all();
  heldChanged.wait(guard, [] { return writerReleased; });
  return 0;
}
}  // namespace

// Writers killed as they write a key blob (a new key's, a stored key's save) leave their temporary
// files, which hold the private key: the next storage that lists the keys for writing removes them,
// and the container the new key's writer made, but not the file of a writer at work; a read-only
// storage leaves them.
TEST_F(CryptoAPIStorageTest, KilledKeyWritersFilesAreRemovedAtTheNextListing) {
  Run("openssl genrsa -out rsa.key 1024 2>/dev/null");
  {
    TScCryptoAPIStorage storage;
    auto key = KeyFromFile(File("rsa.key"));
    key->SetItemName("E");
    storage.GetKeys()->Add(key.release());
  }
  const std::vector<uint8_t> blob = ReadFileBytes(KeysFolder() + "/QZ_E/exchange.blob");
  for (const char* name : {"K", "E"}) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      platform::SetFileOperationHook(KillAtTheBlobFlush);
      TScCryptoAPIStorage storage;
      auto key = KeyFromFile(File("rsa.key"));
      key->SetItemName(name);
      storage.WriteItem(*key);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << name;
  }
  const std::vector<std::string> left = HiddenFilesBelow(KeysFolder());
  ASSERT_EQ(left.size(), 2u);
  for (const std::string& file : left) EXPECT_EQ(fs::file_size(KeysFolder() + "/" + file), blob.size()) << file;

  TScCryptoAPIStorage readOnly;
  readOnly.SetReadOnly(true);
  readOnly.GetKeys();
  EXPECT_EQ(HiddenFilesBelow(KeysFolder()), left);
  TScCryptoAPIStorage writing;
  writing.GetKeys();  // listed while the dead writers' files are there: removes them
  EXPECT_EQ(HiddenFilesBelow(KeysFolder()), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(KeysFolder() + "/QZ_K"));
  EXPECT_EQ(ReadFileBytes(KeysFolder() + "/QZ_E/exchange.blob"), blob);

  // A writer at work keeps its file.
  writerHeld = writerReleased = false;
  std::optional<FileOperationHookScope> hook(std::in_place, HoldAtTheBlobFlush);
  std::thread writer([&] {
    auto key = KeyFromFile(File("rsa.key"));
    key->SetItemName("L");
    writing.GetKeys()->Add(key.release());
  });
  {
    std::unique_lock guard(heldLock);
    heldChanged.wait(guard, [] { return writerHeld; });
  }
  TScCryptoAPIStorage during;
  during.GetKeys();
  EXPECT_EQ(HiddenFilesBelow(KeysFolder()).size(), 1u);
  {
    std::lock_guard guard(heldLock);
    writerReleased = true;
  }
  heldChanged.notify_all();
  writer.join();
  hook.reset();
  TScCryptoAPIStorage after;
  std::vector<std::string> names;
  after.ReadNames(TScStorageItemClassOf<TScKey>::Instance(), names);
  EXPECT_EQ(names, (std::vector<std::string>{"E", "L"}));
  EXPECT_EQ(HiddenFilesBelow(KeysFolder()), std::vector<std::string>{});
}

namespace {
platform::FileOperation failedOperation;
int failedWith = 0;
int FailTheOperation(platform::FileOperation operation, const std::string&) {
  return operation == failedOperation ? failedWith : 0;
}
}  // namespace

// A change refused by the disk (a full disk at the write, a flush that fails) raises the error and
// leaves nothing: a key add no container (the list as it was, the name free once the disk takes
// writes), a key's save the blob it replaced, a certificate added to a store folder no file.
TEST_F(CryptoAPIStorageTest, ChangesRefusedByTheDiskLeaveNothing) {
  MakeCertificate("a", "Alpha");
  Run("openssl genrsa -out rsa.key 1024 2>/dev/null && openssl genrsa -out other.key 1024 2>/dev/null");
  TScCryptoAPIStorage storage;
  auto stored = KeyFromFile(File("rsa.key"));
  stored->SetItemName("E");
  storage.GetKeys()->Add(stored.get());
  TScKey* kept = stored.release();
  const std::vector<uint8_t> blob = ReadFileBytes(KeysFolder() + "/QZ_E/exchange.blob");
  const std::unique_ptr<TScKey> other = KeyFromFile(File("other.key"));
  const std::pair<platform::FileOperation, int> faults[] = {{platform::FileOperation::Write, ENOSPC},
                                                            {platform::FileOperation::Sync, EIO}};
  for (const auto& [operation, err] : faults) {
    SCOPED_TRACE(err);
    failedOperation = operation;
    failedWith = err;
    auto key = KeyFromFile(File("rsa.key"));
    key->SetItemName("K");
    auto certificate = CertificateFromFile(File("a.pem"));
    certificate->SetItemName("cert");
    {
      const FileOperationHookScope hook(FailTheOperation);
      EXPECT_EQ(OSCodeOf([&] { storage.GetKeys()->Add(key.get()); }), ErrorFromErrno(err));
      EXPECT_EQ(OSCodeOf([&] { kept->Assign(*other); }), ErrorFromErrno(err));
      EXPECT_EQ(OSCodeOf([&] { storage.GetCertificates()->Add(certificate.get()); }), ErrorFromErrno(err));
    }
    EXPECT_FALSE(fs::exists(KeysFolder() + "/QZ_K"));
    EXPECT_EQ(ReadFileBytes(KeysFolder() + "/QZ_E/exchange.blob"), blob);
    EXPECT_EQ(HiddenFilesBelow(KeysFolder()), std::vector<std::string>{});
    std::vector<std::string> files;  // but the lock file
    for (const auto& entry : fs::directory_iterator(MyFolder()))
      if (entry.path().filename() != ".lock") files.push_back(entry.path().filename());
    EXPECT_EQ(files, std::vector<std::string>{});
    EXPECT_EQ(storage.GetKeys()->GetCount(), 1);
    EXPECT_EQ(storage.GetCertificates()->GetCount(), 0);
    TScCryptoAPIStorage reader;
    EXPECT_EQ(reader.GetKeys()->GetCount(), 1);
  }
  auto key = KeyFromFile(File("rsa.key"));
  key->SetItemName("K");
  storage.GetKeys()->Add(key.release());
  EXPECT_EQ(storage.GetKeys()->GetCount(), 2);
}

}  // namespace zbx::secure::keys_test

namespace zbx::secure::keys_test {

// A key whose private part may not leave its container keeps it there when it is renamed: the
// container moves whole, where copying its blobs to a new container left the marker behind.
TEST_F(CryptoAPIStorageTest, ARenamedKeyStaysInItsContainer) {
  Run("openssl genrsa -out rsa.key 1024 2>/dev/null");
  {
    TScCryptoAPIStorage storage;
    auto key = KeyFromFile(File("rsa.key"));
    key->SetItemName("sealed");
    storage.GetKeys()->Add(key.release());
  }
  WriteBytes(KeysFolder() + "/QZ_sealed/not-exportable", {});
  {
    TScCryptoAPIStorage storage;
    storage.GetKeys()->FindByName("sealed")->SetItemName("moved");
  }
  TScCryptoAPIStorage reader;
  auto* moved = dynamic_cast<TScKey*>(reader.GetKeys()->FindByName("moved"));
  ASSERT_NE(moved, nullptr);
  EXPECT_FALSE(moved->GetIsPrivate());
  EXPECT_TRUE(fs::exists(KeysFolder() + "/QZ_moved/not-exportable"));
  EXPECT_FALSE(fs::exists(KeysFolder() + "/QZ_sealed"));
}

}  // namespace zbx::secure::keys_test

namespace zbx::secure::keys_test {
namespace {

// The entries of a folder, sorted (none for a folder that is not there).
std::vector<std::string> EntriesOf(const std::string& folder) {
  std::vector<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The key names a storage made now lists.
std::vector<std::string> KeyNames(bool readOnly = false) {
  TScCryptoAPIStorage storage;
  storage.SetReadOnly(readOnly);
  std::vector<std::string> names;
  storage.ReadNames(TScStorageItemClassOf<TScKey>::Instance(), names);
  return names;
}

// Runs change in a forked process with the hook; answers whether it completed (else it was killed).
template <class F>
bool RunInAChild(platform::FileOperationHook hook, F change) {
  const pid_t child = ::fork();
  if (child == 0) {
    platform::SetFileOperationHook(hook);
    change();
    ::_exit(0);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE((WIFEXITED(status) && WEXITSTATUS(status) == 0) || (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL));
  return WIFEXITED(status);
}

// Runs change in a forked process killed before its file operation `operation` (1: the first).
template <class F>
bool RunKilledAt(int operation, F change) {
  killBefore = operation;
  operationsSeen = 0;
  return RunInAChild(KillAtTheOperation, change);
}

// The operation, and the part of its path, before which KillAtThePath kills its process.
platform::FileOperation killOperation;
std::string killPathPart;
int KillAtThePath(platform::FileOperation operation, const std::string& path) {
  if (operation == killOperation && path.find(killPathPart) != std::string::npos) ::raise(SIGKILL);
  return 0;
}

// KillAtTheOperation on a file system without the folder exchange (renameat2's RENAME_EXCHANGE):
// the exchange of the container "K" is refused as such a file system refuses it.
int KillAtTheOperationWithoutExchange(platform::FileOperation operation, const std::string& path) {
  if (++operationsSeen == killBefore) ::raise(SIGKILL);
  return operation == platform::FileOperation::Rename && path.ends_with("/QZ_K") ? EINVAL : 0;
}

// The file operation of a change that fails with EIO (1: the first; 0: none), refused or, with
// failApplied, after it took effect where the call honours that; without the exchange the container
// "K"'s exchange is refused as a file system without it refuses it. failSeen: whether one failed.
int failAt = 0;
bool failApplied = false;
bool failWithoutExchange = false;
bool failSeen = false;
int FailTheOperationAt(platform::FileOperation operation, const std::string& path) {
  if (++operationsSeen == failAt) {
    failSeen = true;
    if (failApplied) platform::ApplyFailingOperation();
    return EIO;
  }
  return failWithoutExchange && operation == platform::FileOperation::Rename && path.ends_with("/QZ_K") ? EINVAL : 0;
}

}  // namespace

// A change of a key's kind that any one file operation fails (refused, or applied and reported
// failed), with the folder exchange and without: reported done, every later load gives the new key;
// reported failed, the old one. So for a reader before any listing and after a writable one, which
// leaves the container one blob and nothing hidden.
TEST_F(CryptoAPIStorageTest, AKeysKindChangeFailedAtAnyOperationIsDoneOrUndone) {
  Run("openssl genrsa -out rsa.key 1024 2>/dev/null && openssl genpkey -genparam -algorithm DSA -pkeyopt "
      "dsa_paramgen_bits:1024 -pkeyopt dsa_paramgen_q_bits:160 -out dsap.pem 2>/dev/null && openssl genpkey "
      "-paramfile dsap.pem -out dsa.key");
  const std::unique_ptr<TScKey> rsa = KeyFromFile(File("rsa.key"));
  const std::unique_ptr<TScKey> dsa = KeyFromFile(File("dsa.key"));
  const std::string container = KeysFolder() + "/QZ_K";
  TScCryptoAPIStorage storage;
  auto added = KeyFromFile(File("rsa.key"));
  added->SetItemName("K");
  storage.GetKeys()->Add(added.get());
  TScKey* key = added.release();
  const auto loaded = [](bool readOnly) {
    TScCryptoAPIStorage reader;
    reader.SetReadOnly(readOnly);
    auto* found = dynamic_cast<TScKey*>(reader.GetKeys()->FindByName("K"));
    return found == nullptr ? std::unique_ptr<TScKey>() : std::unique_ptr<TScKey>(static_cast<TScKey*>(found->Clone().release()));
  };
  for (const bool withoutExchange : {false, true}) {
    for (const bool applied : {false, true}) {
      SCOPED_TRACE(std::string(withoutExchange ? "without the exchange" : "exchanged") +
                   (applied ? ", applied and reported failed" : ", refused"));
      for (int operation = 1;; ++operation) {
        SCOPED_TRACE(operation);
        ASSERT_TRUE(loaded(true)->IsEqual(rsa.get()));
        failAt = operation;
        failApplied = applied;
        failWithoutExchange = withoutExchange;
        failSeen = false;
        operationsSeen = 0;
        bool raised = false;
        {
          const FileOperationHookScope hook(FailTheOperationAt);
          try {
            key->Assign(*dsa);
          } catch (const std::exception&) {
            raised = true;
          }
        }
        const TScKey& expected = raised ? *rsa : *dsa;
        const std::unique_ptr<TScKey> before = loaded(true);
        ASSERT_NE(before, nullptr);
        EXPECT_TRUE(before->IsEqual(&expected)) << (raised ? "reported failed" : "reported done");
        EXPECT_EQ(KeyNames(), std::vector<std::string>{"K"});  // a writable listing
        EXPECT_EQ(HiddenFilesBelow(KeysFolder()), std::vector<std::string>{});
        const std::unique_ptr<TScKey> after = loaded(false);
        ASSERT_NE(after, nullptr);
        EXPECT_TRUE(after->IsEqual(&expected));
        EXPECT_EQ(EntriesOf(container), std::vector<std::string>{raised ? "exchange.blob" : "signature.blob"});
        key->Assign(*rsa);
        if (!failSeen) break;
        ASSERT_LT(operation, 40) << "the change never ran through";
      }
    }
  }
  failAt = 0;
}

// A key item given a key of the other kind (an RSA item a DSA key, and back) loads the key saved last,
// and the blob of the key it replaced is gone; the container's not-exportable marker stays. A writer
// killed at any file operation of such a save leaves the old key or the new one, whole and alone, and
// nothing hidden once a storage lists the keys; so on a file system without the folder exchange too,
// where the new blob goes in beside the old one before the old one goes (killed between, both stayed,
// and either might load).
TEST_F(CryptoAPIStorageTest, AKeyOfTheOtherKindReplacesTheContainersKey) {
  Run("openssl genrsa -out rsa.key 1024 2>/dev/null && openssl genpkey -genparam -algorithm DSA -pkeyopt "
      "dsa_paramgen_bits:1024 -pkeyopt dsa_paramgen_q_bits:160 -out dsap.pem 2>/dev/null && openssl genpkey "
      "-paramfile dsap.pem -out dsa.key");
  const std::unique_ptr<TScKey> rsa = KeyFromFile(File("rsa.key"));
  const std::unique_ptr<TScKey> dsa = KeyFromFile(File("dsa.key"));
  const std::string container = KeysFolder() + "/QZ_K";
  TScCryptoAPIStorage storage;
  auto added = KeyFromFile(File("rsa.key"));
  added->SetItemName("K");
  storage.GetKeys()->Add(added.get());
  TScKey* key = added.release();
  const auto loaded = [](bool readOnly = false) {
    TScCryptoAPIStorage reader;
    reader.SetReadOnly(readOnly);
    auto* found = dynamic_cast<TScKey*>(reader.GetKeys()->FindByName("K"));
    return found == nullptr ? std::unique_ptr<TScKey>() : std::unique_ptr<TScKey>(static_cast<TScKey*>(found->Clone().release()));
  };
  key->Assign(*dsa);
  EXPECT_EQ(EntriesOf(container), std::vector<std::string>{"signature.blob"});
  EXPECT_TRUE(loaded()->IsEqual(dsa.get()));
  WriteBytes(container + "/not-exportable", {});
  key->Assign(*rsa);
  EXPECT_EQ(EntriesOf(container), (std::vector<std::string>{"exchange.blob", "not-exportable"}));
  const std::unique_ptr<TScKey> sealed = loaded();
  EXPECT_TRUE(sealed->IsEqual(rsa.get()));
  EXPECT_FALSE(sealed->GetIsPrivate());
  fs::remove(container + "/not-exportable");

  // Killed at each file operation in turn until a save completes, with the exchange and without.
  for (const platform::FileOperationHook hook : {KillAtTheOperation, KillAtTheOperationWithoutExchange}) {
    SCOPED_TRACE(hook == KillAtTheOperation ? "exchanged" : "without the exchange");
    ASSERT_TRUE(loaded()->IsEqual(rsa.get()));
    for (int operation = 1;; ++operation) {
      SCOPED_TRACE(operation);
      killBefore = operation;
      operationsSeen = 0;
      const bool completed = RunInAChild(hook, [&] {
        TScCryptoAPIStorage writer;
        writer.GetKeys()->FindByName("K")->Assign(*dsa);
      });
      // A reader before a writable listing already loads the key the container is left with.
      const std::unique_ptr<TScKey> before = loaded(true);
      EXPECT_EQ(KeyNames(), std::vector<std::string>{"K"});  // a writable listing: leftovers removed
      EXPECT_EQ(HiddenFilesBelow(KeysFolder()), std::vector<std::string>{});
      const std::unique_ptr<TScKey> now = loaded();
      ASSERT_NE(now, nullptr);
      const bool isNew = now->IsEqual(dsa.get());
      EXPECT_TRUE(isNew || now->IsEqual(rsa.get()));
      ASSERT_NE(before, nullptr);
      EXPECT_TRUE(before->IsEqual(now.get()));
      EXPECT_EQ(EntriesOf(container), std::vector<std::string>{isNew ? "signature.blob" : "exchange.blob"});
      if (completed) {
        EXPECT_TRUE(isNew);
        break;
      }
      ASSERT_LT(operation, 40) << "the save never completed";
      if (isNew) key->Assign(*rsa);
    }
    key->Assign(*rsa);
  }
}

// Loads of a key while another process changes its kind back and forth (each change exchanges the
// container's content): every load gives the old key or the new one, where a load that read one kind
// before the change and the other after it found none.
TEST_F(CryptoAPIStorageTest, LoadsBesideAProcessChangingTheKeysKind) {
  Run("openssl genrsa -out rsa.key 1024 2>/dev/null && openssl genpkey -genparam -algorithm DSA -pkeyopt "
      "dsa_paramgen_bits:1024 -pkeyopt dsa_paramgen_q_bits:160 -out dsap.pem 2>/dev/null && openssl genpkey "
      "-paramfile dsap.pem -out dsa.key");
  const std::unique_ptr<TScKey> rsa = KeyFromFile(File("rsa.key"));
  const std::unique_ptr<TScKey> dsa = KeyFromFile(File("dsa.key"));
  TScCryptoAPIStorage storage;
  {
    auto key = KeyFromFile(File("rsa.key"));
    key->SetItemName("K");
    storage.GetKeys()->Add(key.release());
  }
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    try {
      TScCryptoAPIStorage writer;
      TScStorageItem* key = writer.GetKeys()->FindByName("K");
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
      for (int i = 0; std::chrono::steady_clock::now() < until; ++i) {
        key->Assign(i % 2 == 0 ? *dsa : *rsa);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    } catch (...) {
      ::_exit(1);
    }
    ::_exit(0);
  }
  int loads = 0, failed = 0, status = 0;
  std::string failures;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    TScKey loaded(nullptr);
    loaded.SetItemName("K");
    try {
      storage.ReadItem(loaded);
      if (!loaded.IsEqual(rsa.get()) && !loaded.IsEqual(dsa.get()) && failed++ == 0) failures = "another key";
    } catch (const std::exception& e) {
      if (failed++ == 0) failures = e.what();
    }
    ++loads;
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_GE(loads, 20);
  EXPECT_EQ(failed, 0) << "of " << loads << " loads, the first: " << failures;
}

// Containers that a writer killed after making the folder, or a removal killed after removing the
// key, left without a key are no items: not listed, not found, no bar to the name (a key added under
// it is its own, exportable, without the dead container's marker); a writable listing removes them.
TEST_F(CryptoAPIStorageTest, ContainersLeftWithoutAKeyAreAbsent) {
  Run("openssl genrsa -out rsa.key 1024 2>/dev/null");
  {
    TScCryptoAPIStorage storage;
    for (const char* name : {"E", "gone"}) {
      auto key = KeyFromFile(File("rsa.key"));
      key->SetItemName(name);
      storage.GetKeys()->Add(key.release());
    }
  }
  WriteBytes(KeysFolder() + "/QZ_gone/not-exportable", {});
  // The removal dies once the key's blob is removed, at the marker's removal.
  killOperation = platform::FileOperation::Remove;
  killPathPart = "/QZ_gone/not-exportable";
  EXPECT_FALSE(RunInAChild(KillAtThePath, [&] {
    TScCryptoAPIStorage storage;
    (void)storage.GetKeys()->Remove(storage.GetKeys()->FindByName("gone"));
  }));
  // The new key's writer dies at the creation of its blob's file, in the container it made.
  killOperation = platform::FileOperation::Create;
  killPathPart = "/QZ_made/";
  EXPECT_FALSE(RunInAChild(KillAtThePath, [&] {
    TScCryptoAPIStorage storage;
    auto key = KeyFromFile(File("rsa.key"));
    key->SetItemName("made");
    storage.WriteNewItem(*key);
  }));
  ASSERT_TRUE(fs::exists(KeysFolder() + "/QZ_made"));
  ASSERT_EQ(EntriesOf(KeysFolder() + "/QZ_gone"), std::vector<std::string>{"not-exportable"});

  EXPECT_EQ(KeyNames(true), std::vector<std::string>{"E"});
  TScCryptoAPIStorage readOnly;
  readOnly.SetReadOnly(true);
  EXPECT_EQ(readOnly.GetKeys()->FindByName("made"), nullptr);
  EXPECT_TRUE(fs::exists(KeysFolder() + "/QZ_made"));
  TScCryptoAPIStorage storage;
  auto key = KeyFromFile(File("rsa.key"));
  key->SetItemName("gone");
  storage.GetKeys()->Add(key.release());
  EXPECT_EQ(EntriesOf(KeysFolder() + "/QZ_gone"), std::vector<std::string>{"exchange.blob"});
  TScCryptoAPIStorage reader;
  EXPECT_EQ(KeyNames(), (std::vector<std::string>{"E", "gone"}));
  EXPECT_TRUE(dynamic_cast<TScKey*>(reader.GetKeys()->FindByName("gone"))->GetIsPrivate());
  EXPECT_FALSE(fs::exists(KeysFolder() + "/QZ_made"));
}

// A rename the device applied but reported failed is judged by the folder: a key's container, a
// certificate of a store folder and one of a store file are told renamed, and a storage made
// afterwards has each under its new name.
TEST_F(CryptoAPIStorageTest, RenamesReportedFailedAfterTheyTookEffectAreDone) {
  MakeCertificate("a", "Alpha");
  MakeCertificate("b", "Beta");
  Run("openssl genrsa -out rsa.key 1024 2>/dev/null");
  const std::function<void(TScCryptoAPIStorage&)> stores[] = {
      [](TScCryptoAPIStorage&) {},
      [this](TScCryptoAPIStorage& s) {
        s.SetCertProviderType(ptFile);
        s.SetCertStoreName(File("store.pem"));
      },
  };
  {
    TScCryptoAPIStorage storage;
    auto key = KeyFromFile(File("rsa.key"));
    key->SetItemName("old");
    storage.GetKeys()->Add(key.get());
    TScKey* added = key.release();
    const RenameDoneButReportedFailed rename;
    EXPECT_EQ(OSCodeOf([&] { added->SetItemName("new"); }), -1);
    EXPECT_TRUE(rename.Done());
  }
  EXPECT_EQ(KeyNames(), std::vector<std::string>{"new"});
  for (const auto& set : stores) {
    {
      TScCryptoAPIStorage storage;
      set(storage);
      TScCertificate* certificate = AddCertificate(storage, "a", "old");
      const RenameDoneButReportedFailed rename;
      EXPECT_EQ(OSCodeOf([&] { certificate->SetItemName("new"); }), -1);
      EXPECT_TRUE(rename.Done());
      EXPECT_EQ(storage.GetCertificates()->GetName(0), "new");
    }
    TScCryptoAPIStorage reader;
    set(reader);
    ASSERT_EQ(reader.GetCertificates()->GetCount(), 1);
    EXPECT_EQ(reader.GetCertificates()->GetName(0), "new");
  }
}


namespace {
// Fails with EIO every removal of a path holding `removalPart`: refused, or with
// removalApplied after it took effect.
std::string removalPart;
bool removalApplied = false;
int FailTheRemoval(platform::FileOperation operation, const std::string& path) {
  if (operation != platform::FileOperation::Remove || path.find(removalPart) == std::string::npos) return 0;
  if (removalApplied) platform::ApplyFailingOperation();
  return EIO;
}
}  // namespace

// Removals judged by what they leave: a key whose blob went, though its container's other file
// (the not-exportable marker) and so the folder stayed, and a certificate of a store folder whose
// file went though the removal reported failed, are removed: the storage's list drops them as a
// storage made afterwards finds none. A removal that took nothing away still fails and keeps it.
TEST_F(CryptoAPIStorageTest, RemovalsThatTookEffectAreDone) {
  MakeCertificate("a", "Alpha");
  Run("openssl genrsa -out rsa.key 1024 2>/dev/null");
  struct Row {
    const char* name;
    const char* part;  // of the path whose removal fails
    bool applied;
    bool done;
  };
  const Row rows[] = {{"the key's container marker", "/not-exportable", false, true},
                      {"the key's blob, refused", "/exchange.blob", false, false},
                      {"the certificate's file, applied", ".crt", true, true},
                      {"the certificate's file, refused", ".crt", false, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const bool ofKey = std::string(row.part) != ".crt";
    {
      TScCryptoAPIStorage storage;
      auto key = KeyFromFile(File("rsa.key"));
      key->SetItemName("K");
      storage.GetKeys()->Add(key.release());
      WriteBytes(KeysFolder() + "/QZ_K/not-exportable", {});
      AddCertificate(storage, "a", "cert");
    }
    TScCryptoAPIStorage storage;
    TScStorageList* list = ofKey ? static_cast<TScStorageList*>(storage.GetKeys())
                                 : static_cast<TScStorageList*>(storage.GetCertificates());
    TScStorageItem* item = list->FindByName(ofKey ? "K" : "cert");
    ASSERT_NE(item, nullptr);
    removalPart = row.part;
    removalApplied = row.applied;
    bool raised = false;
    {
      const FileOperationHookScope hook(FailTheRemoval);
      try {
        if (list->Remove(item)) item->Release();
      } catch (const std::exception&) {
        raised = true;
      }
    }
    EXPECT_EQ(raised, !row.done);
    EXPECT_EQ(list->GetCount(), row.done ? 0 : 1);
    TScCryptoAPIStorage reader;
    EXPECT_EQ((ofKey ? static_cast<TScStorageList*>(reader.GetKeys())
                     : static_cast<TScStorageList*>(reader.GetCertificates()))
                  ->GetCount(),
              row.done ? 0 : 1);
    // What is left goes with the next test's storage: the folders start empty.
    fs::remove_all(KeysFolder());
    fs::remove_all(MyFolder());
  }
}

// A store folder's writer killed as it flushes a certificate file's new content leaves its temporary
// file (the whole certificate): a reader leaves it, the folder's next write of any kind (an add, a
// rename, a removal) removes it, and the certificate reads as it was.
TEST_F(CryptoAPIStorageTest, KilledStoreFolderWritersFilesGoAtTheNextWrite) {
  MakeCertificate("a", "Alpha");
  MakeCertificate("b", "Beta");
  const std::function<void(TScCryptoAPIStorage&)> writes[] = {
      [this](TScCryptoAPIStorage& s) { AddCertificate(s, "b", "second"); },
      [](TScCryptoAPIStorage& s) { s.GetCertificates()->RenameItem(s.GetCertificates()->FindByName("first"), "again", true); },
      [](TScCryptoAPIStorage& s) { s.GetCertificates()->DeleteItem(s.GetCertificates()->FindByName("first")); },
  };
  // An add killed as it writes the new file (which stood under its own name, empty, and refused that
  // certificate's every later add): the same certificate adds afterwards, and reads back.
  killOperation = platform::FileOperation::Write;
  killPathPart = Thumbprint("b") + ".crt";
  EXPECT_FALSE(RunInAChild(KillAtThePath, [this] {
    TScCryptoAPIStorage writer;
    AddCertificate(writer, "b", "second");
  }));
  {
    TScCryptoAPIStorage storage;
    EXPECT_NO_THROW(AddCertificate(storage, "b", "second"));
    TScCryptoAPIStorage reader;
    EXPECT_NE(reader.GetCertificates()->FindByName("second"), nullptr);
    EXPECT_EQ(HiddenFilesBelow(MyFolder()), std::vector<std::string>{});
  }
  for (const auto& write : writes) {
    fs::remove_all(MyFolder());
    {
      TScCryptoAPIStorage storage;
      AddCertificate(storage, "a", "first");
    }
    killOperation = platform::FileOperation::Sync;
    killPathPart = ".crt.";
    EXPECT_FALSE(RunInAChild(KillAtThePath, [] {
      TScCryptoAPIStorage writer;
      writer.GetCertificates()->RenameItem(writer.GetCertificates()->FindByName("first"), "renamed", true);
    }));
    ASSERT_EQ(HiddenFilesBelow(MyFolder()).size(), 1u);
    {
      TScCryptoAPIStorage reader;
      ASSERT_NE(reader.GetCertificates()->FindByName("first"), nullptr);
    }
    EXPECT_EQ(HiddenFilesBelow(MyFolder()).size(), 1u);
    TScCryptoAPIStorage storage;
    write(storage);
    EXPECT_EQ(HiddenFilesBelow(MyFolder()), std::vector<std::string>{});
  }
}
}  // namespace zbx::secure::keys_test
