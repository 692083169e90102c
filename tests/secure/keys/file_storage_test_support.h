#pragma once
// Fixture of the file-storage and user tests: a temporary folder recorded as the start-up
// folder, the real item classes in the storage lists, keys made by openssl or generated, and
// the answers of reference/storage_reference.py.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "certificate_test_support.h"
#include "keys_test_support.h"
#include "secure/base/package_random.h"
#include "secure/keys/certificate.h"
#include "secure/keys/crl.h"
#include "secure/keys/file_storage.h"
#include "secure/keys/key.h"
#include "secure/keys/startup_folder.h"
#include "secure/keys/user.h"
#include "temp_folder.h"

namespace zbx::secure::storage_test {

using keys_test::CodeOf;
using keys_test::Quote;
using keys_test::ReadFileBytes;

class FileStorageTest : public ::testing::Test {
protected:
  void SetUp() override {
    InitKeyClass();
    InitUserClass();
    InitCertificateClass();
    InitCRLClass();
    previousStart_ = SetStartupFolder(folder_.Path());
  }
  void TearDown() override { SetStartupFolder(previousStart_); }

  // Output of a shell command run in the folder; the test fails on a non-zero status.
  std::string Sh(const std::string& command) const {
    int status = 0;
    std::string out = keys_test::Shell(folder_, command, &status);
    EXPECT_EQ(status, 0) << command << "\n" << out;
    return out;
  }
  std::string Path(const std::string& name) const { return folder_ / name; }
  std::string Text(const std::string& name) const {
    const std::vector<uint8_t> bytes = ReadFileBytes(Path(name));
    return std::string(bytes.begin(), bytes.end());
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(Path(name)); }
  int ModeOf(const std::string& name) const {
    struct stat st {};
    EXPECT_EQ(::stat(Path(name).c_str(), &st), 0) << name;
    return static_cast<int>(st.st_mode & 07777);
  }

  // One JSON answer of storage_reference.py.
  static nlohmann::json Reference(const std::string& arguments) {
    const std::vector<nlohmann::json> lines = keys_test::ReferenceLines("storage_reference.py", arguments);
    EXPECT_EQ(lines.size(), 1u) << arguments;
    return lines.empty() ? nlohmann::json() : lines[0];
  }

  // A key read from a text.
  static std::unique_ptr<TScKey> KeyFromText(const std::string& text, const std::string& password = "") {
    auto key = std::make_unique<TScKey>(nullptr);
    std::istringstream stream(text);
    key->ImportFrom(stream, password);
    return key;
  }
  static std::unique_ptr<TScKey> KeyFromBytes(const std::vector<uint8_t>& bytes) {
    return KeyFromText(std::string(bytes.begin(), bytes.end()));
  }
  // A 1024-bit RSA key made by openssl once per program.
  static std::unique_ptr<TScKey> RSAKey() {
    static const std::string pem = [] {
      TempFolder scratch;
      int status = 0;
      keys_test::Shell(scratch, "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out r.pem", &status);
      const std::vector<uint8_t> bytes = ReadFileBytes(scratch / "r.pem");
      return std::string(bytes.begin(), bytes.end());
    }();
    return KeyFromText(pem);
  }
  static std::unique_ptr<TScKey> ECKey(TScECName curve = secp256r1) {
    auto key = std::make_unique<TScKey>(nullptr);
    key->GenerateEC(curve, &PackageRandom());
    return key;
  }
  // The public half of a key.
  static std::unique_ptr<TScKey> PublicOf(TScKey& key) {
    std::ostringstream out;
    key.ExportTo(out, true, "", saTripleDES_cbc, kfPEM, "");
    return KeyFromText(out.str());
  }
  // A free-standing copy of a key.
  static std::unique_ptr<TScKey> Copy(const TScKey& key) {
    auto copy = std::make_unique<TScKey>(nullptr);
    copy->Assign(key);
    return copy;
  }
  // item named name, added to list (which owns it from then on).
  template <class T>
  static T* AddNamed(TScStorageList* list, std::unique_ptr<T> item, const std::string& name) {
    item->SetItemName(name);
    list->Add(item.get());
    return item.release();
  }
  // A certificate and a revocation list from the reference fixtures (cert.pem/der, list.pem/der).
  void MakeFixtures() const {
    const nlohmann::json answer = Reference("fixtures " + Quote(folder_.Path()));
    ASSERT_TRUE(answer.value("ok", false));
  }
  std::unique_ptr<TScCertificate> Certificate(const std::string& name) const {
    return keys_test::CertificateFromFile(Path(name));
  }
  std::unique_ptr<TScCRL> CRL(const std::string& name) const {
    auto crl = std::make_unique<TScCRL>(nullptr);
    const std::vector<uint8_t> bytes = ReadFileBytes(Path(name));
    std::istringstream stream(std::string(bytes.begin(), bytes.end()));
    crl->ImportFromStream(stream);
    return crl;
  }

  TempFolder folder_;

private:
  std::string previousStart_;
};

}  // namespace zbx::secure::storage_test
