#pragma once
// Fixtures of the system-store tests: a scratch store root and CA bundle named by the
// environment, and certificates made by the openssl command line.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "certificate_test_support.h"
#include "secure/keys/certificate.h"
#include "secure/keys/key.h"

namespace zbx::secure::keys_test {

class SystemStoreFixture : public ::testing::Test {
protected:
  void SetUp() override {
    // Other suites put test kinds in the lists; these tests need the real ones.
    InitKeyClass();
    InitCertificateClass();
    Save("ZIBEX_CERTSTORE_ROOT", savedRoot_);
    Save("ZIBEX_CA_BUNDLE", savedBundle_);
    setenv("ZIBEX_CERTSTORE_ROOT", StoreRoot().c_str(), 1);
    setenv("ZIBEX_CA_BUNDLE", Bundle().c_str(), 1);
  }
  void TearDown() override {
    Restore("ZIBEX_CERTSTORE_ROOT", savedRoot_);
    Restore("ZIBEX_CA_BUNDLE", savedBundle_);
  }

  std::string StoreRoot() const { return folder_.Path() + "/stores"; }
  std::string Bundle() const { return folder_.Path() + "/bundle.pem"; }
  std::string File(const std::string& name) const { return folder_.Path() + "/" + name; }

  // Runs a shell command in the scratch folder; the test fails when it fails.
  std::string Run(const std::string& command) {
    int status = 0;
    std::string out = Shell(folder_, command, &status);
    EXPECT_EQ(status, 0) << command << "\n" << out;
    return out;
  }
  // <name>.pem and <name>.key: a CA certificate with subject CN=<cn>, self-signed when issuer is
  // empty, else signed by <issuer>.pem. keyArgs chooses the key (an EC P-256 key by default).
  void MakeCertificate(const std::string& name, const std::string& cn, const std::string& issuer = "",
                       bool ca = true, const std::string& keyArgs = "-newkey ec -pkeyopt ec_paramgen_curve:P-256") {
    Run("printf 'basicConstraints=critical,CA:" + std::string(ca ? "TRUE" : "FALSE") +
        "\\nkeyUsage=critical,digitalSignature,keyCertSign,cRLSign\\n' > " + name + ".ext");
    if (issuer.empty()) {
      Run("openssl req -x509 " + keyArgs + " -nodes -keyout " + name + ".key -out " + name + ".pem -subj '/CN=" + cn +
          "' -days 30 -addext 'basicConstraints=critical,CA:TRUE'"
          " -addext 'keyUsage=critical,digitalSignature,keyCertSign,cRLSign'");
    } else {
      Run("openssl req -new " + keyArgs + " -nodes -keyout " + name + ".key -out " + name + ".csr -subj '/CN=" + cn +
          "' && openssl x509 -req -in " + name + ".csr -CA " + issuer + ".pem -CAkey " + issuer +
          ".key -set_serial " + std::to_string(++serial_) + " -days 30 -extfile " + name + ".ext -out " + name + ".pem");
    }
  }
  std::vector<uint8_t> Der(const std::string& name) {
    Run("openssl x509 -in " + name + ".pem -outform DER -out " + name + ".der");
    return ReadFileBytes(File(name + ".der"));
  }

private:
  static void Save(const char* name, std::string& saved) {
    const char* value = getenv(name);
    saved = value ? value : std::string(1, '\0');
  }
  static void Restore(const char* name, const std::string& saved) {
    if (saved == std::string(1, '\0')) unsetenv(name);
    else setenv(name, saved.c_str(), 1);
  }

  TempFolder folder_;
  std::string savedRoot_, savedBundle_;
  int serial_ = 100;
};

}  // namespace zbx::secure::keys_test
