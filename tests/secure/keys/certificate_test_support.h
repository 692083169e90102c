#pragma once
// Shared pieces of the certificate, chain and revocation-list tests: reading items from files and
// bytes, running the reference scripts and openssl in a temporary folder.
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "keys_test_support.h"
#include "secure/keys/certificate.h"
#include "temp_folder.h"

namespace zbx::secure::keys_test {

inline std::string Quote(const std::string& s) { return "'" + s + "'"; }

// One JSON object per output line of a reference script in tests/secure/keys/reference.
inline std::vector<nlohmann::json> ReferenceLines(const std::string& script, const std::string& arguments) {
  int status = 0;
  const std::string text = RunCommand(zbx::testing::PythonInterpreter() + " " + ZBX_TEST_DIR + "/reference/" +
                                          script + " " + arguments,
                                      &status);
  std::vector<nlohmann::json> out;
  if (status != 0) return out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) out.push_back(nlohmann::json::parse(line));
  return out;
}

inline std::unique_ptr<TScCertificate> CertificateFromBytes(const std::vector<uint8_t>& bytes) {
  auto certificate = std::make_unique<TScCertificate>(nullptr);
  std::istringstream stream(std::string(bytes.begin(), bytes.end()));
  certificate->ImportFromStream(stream);
  return certificate;
}

inline std::unique_ptr<TScCertificate> CertificateFromFile(const std::string& path) {
  return CertificateFromBytes(ReadFileBytes(path));
}

inline std::string VectorsPath(const std::string& relative) { return CryptographyVectors() + "/" + relative; }

// What a renewal may read that holds no item of the kind it renews: the first PEM block of pem with
// its body cut to half (a partial download; the end line kept, so the block is found and its bytes
// do not decode), an empty file, and otherKind, the file of another kind of item.
struct TUnreadableContent {
  const char* what;
  std::string text;
};
inline std::vector<TUnreadableContent> UnreadableContents(const std::string& pem, const std::string& otherKind) {
  const size_t bodyStart = pem.find('\n') + 1;
  const size_t end = pem.find("-----END ");
  std::string cut = pem.substr(0, bodyStart) + pem.substr(bodyStart, (end - bodyStart) / 2);
  if (cut.back() != '\n') cut += '\n';
  cut += pem.substr(end, pem.find('\n', end) + 1 - end);
  return {{"a PEM block cut short", cut}, {"an empty file", ""}, {"a file of another kind of item", otherKind}};
}

// Runs a shell command in folder; the output, with the status in *status.
inline std::string Shell(const TempFolder& folder, const std::string& command, int* status = nullptr) {
  return RunCommand("cd " + Quote(folder.Path()) + " && (" + command + ") 2>&1", status);
}

}  // namespace zbx::secure::keys_test
