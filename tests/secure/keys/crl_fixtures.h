#pragma once
// The certificates and revocation lists that reference/crl_fixtures.py makes with `cryptography`
// (and one list with `openssl ca -gencrl`), made once per test program.
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "certificate_test_support.h"
#include "secure/keys/crl.h"
#include "temp_folder.h"

namespace zbx::secure::keys_test {

inline std::unique_ptr<TScCRL> CRLFromBytes(const std::vector<uint8_t>& bytes) {
  auto crl = std::make_unique<TScCRL>(nullptr);
  std::istringstream stream(std::string(bytes.begin(), bytes.end()));
  crl->ImportFromStream(stream);
  return crl;
}

inline std::unique_ptr<TScCRL> CRLFromFile(const std::string& path) { return CRLFromBytes(ReadFileBytes(path)); }

class CRLFixtures {
public:
  static CRLFixtures& Get() {
    static CRLFixtures fixtures;
    return fixtures;
  }
  std::unique_ptr<TScCertificate> Certificate(const std::string& name) const {
    return CertificateFromFile(folder_ / (name + ".pem"));
  }
  std::unique_ptr<TScCRL> CRL(const std::string& name) const { return CRLFromFile(File(name)); }
  // The list's file as made (DER; openssl's is PEM).
  std::vector<uint8_t> Bytes(const std::string& name) const { return ReadFileBytes(File(name)); }
  std::string CertificateFile(const std::string& name) const { return folder_ / (name + ".pem"); }
  std::string File(const std::string& name) const { return manifest_["crls"][name]["file"].get<std::string>(); }
  const nlohmann::json& Manifest() const { return manifest_; }

private:
  // The script is named here, not through ReferenceLines: a program of several suites' sources (the
  // thread sanitizer's) keeps one copy of that inline function, with another suite's folder.
  CRLFixtures() {
    int status = 0;
    const std::string text = RunCommand(zbx::testing::PythonInterpreter() + " " + ZBX_TEST_DIR +
                                            "/reference/crl_fixtures.py " + Quote(folder_.Path()),
                                        &status);
    if (status == 0 && !text.empty()) manifest_ = nlohmann::json::parse(text.substr(0, text.find('\n')));
  }
  TempFolder folder_;
  nlohmann::json manifest_;
};

}  // namespace zbx::secure::keys_test
