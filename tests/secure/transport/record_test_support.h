#pragma once
// What the record tests share: a deterministic random stream (the one reference/record_model.py
// draws from), suites made from names, hex helpers and the run of the Python record model.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "access/random_generator.h"
#include "secure/base/cipher_chacha20_poly1305.h"
#include "secure/base/cipher_factory.h"
#include "secure/base/hmac.h"
#include "secure/transport/session_types.h"

namespace zbx::secure::testing {

// Byte k of the stream is (37 k + 11) mod 256; a prefix, when given, comes first.
class TStreamRandom : public IScRandom {
public:
  void SeedBytes(const TBytes&) override {}
  void GetBytesRange(TBytes& data, int32_t offset, int32_t count) override { GetBytes(data.data() + offset, count); }
  void GetBytes(uint8_t* buffer, int32_t count) override {
    for (int32_t i = 0; i < count; ++i) {
      if (!Prefix.empty()) {
        buffer[i] = Prefix.front();
        Prefix.erase(Prefix.begin());
      } else {
        buffer[i] = static_cast<uint8_t>((37 * k_++ + 11) & 0xFF);
      }
    }
  }
  TBytes Prefix;

private:
  uint64_t k_ = 0;
};

inline std::string ToHex(const uint8_t* data, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}
inline std::string ToHex(const TBytes& b) { return ToHex(b.data(), b.size()); }

inline TBytes FromHex(const std::string& hex) {
  TBytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Bytes i * step + start, for keys and plaintexts.
inline TBytes Pattern(size_t n, uint8_t start, uint8_t step = 1) {
  TBytes out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(start + i * step);
  return out;
}

inline TScSSLProtocol ProtocolOf(const std::string& name) {
  if (name == "ssl3") return spSsl3;
  if (name == "tls10") return spTls1;
  if (name == "tls11") return spTls11;
  if (name == "tls12") return spTls12;
  return spTls13;
}

// A cipher of the model's names with the key (and for CBC the first chaining block) set.
inline std::unique_ptr<TSymmetricAlgorithm> MakeCipher(const std::string& name, const TBytes& key, const TBytes& iv) {
  std::unique_ptr<TSymmetricAlgorithm> c;
  if (name == "chacha") {
    c = std::make_unique<TCipher_Chacha20Poly1305>();
    c->SetMode(cmGCM);
  } else if (name == "rc4") {
    c = CipherFactory::CreateCipherByKind(ckRC4, cmECB);
  } else if (name == "3des-cbc") {
    c = CipherFactory::CreateCipherByKind(ckTripleDES, cmCBC);
  } else {
    bool gcm = name.find("gcm") != std::string::npos;
    c = CipherFactory::CreateCipherByKind(name.rfind("aes128", 0) == 0 ? ckAES128 : ckAES256, gcm ? cmGCM : cmCBC);
  }
  c->SetKey(key);
  if (c->GetMode() == cmCBC && !iv.empty()) c->SetIV(iv);
  return c;
}

inline std::unique_ptr<THashAlgorithm> MakeMac(const std::string& name, const TBytes& key) {
  if (name == "none") return nullptr;
  TScHashAlgorithm h = name == "sha1" ? shSHA1 : name == "sha256" ? shSHA256 : name == "sha384" ? shSHA384 : shMD5;
  return std::make_unique<THMAC>(CipherFactory::GetHashClass(h), key);
}

// One direction's keys of a suite, as the model's case line names them.
struct TSuiteKeys {
  std::string protocol, cipher, mac;
  TBytes key, iv, macKey;
  uint64_t sequence = 0;
};

inline TSuiteKeys SuiteKeys(const std::string& protocol, const std::string& cipher, const std::string& mac,
                            uint64_t sequence = 0) {
  TSuiteKeys s{protocol, cipher, mac, {}, {}, {}, sequence};
  size_t keyLength = cipher == "aes128-cbc" || cipher == "aes128-gcm" || cipher == "rc4" ? 16
                     : cipher == "3des-cbc"                                              ? 24
                                                                                         : 32;
  s.key = Pattern(keyLength, 0x10, 3);
  bool aead = cipher.find("gcm") != std::string::npos || cipher == "chacha";
  if (aead)
    s.iv = Pattern(protocol == "tls13" || cipher == "chacha" ? 12 : 4, 0xA0, 5);
  else if (protocol == "tls10" && cipher != "rc4")
    s.iv = Pattern(cipher == "3des-cbc" ? 8 : 16, 0x70, 9);
  if (mac != "none") s.macKey = Pattern(mac == "sha384" ? 48 : mac == "sha256" ? 32 : mac == "md5" ? 16 : 20, 0x33, 7);
  return s;
}

// Runs reference/<script> with the project's Python over a file of case lines and answers what
// it prints; empty when that Python is missing.
inline std::string RunReferenceScript(const std::string& script, const std::vector<std::string>& caseLines) {
  if (access(ZBX_VENV_PYTHON, X_OK) != 0) return {};
  std::string path = ::testing::TempDir() + script + "_" + std::to_string(getpid()) + ".txt";
  {
    std::ofstream file(path);
    for (const auto& line : caseLines) file << line << "\n";
  }
  std::string command = std::string(ZBX_VENV_PYTHON) + " " + ZBX_TEST_DIR + "/reference/" + script + " " + path + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  std::string text;
  char chunk[65536];
  while (size_t n = fread(chunk, 1, sizeof chunk, pipe)) text.append(chunk, n);
  pclose(pipe);
  std::remove(path.c_str());
  return text;
}

// The model's records for each case: name -> {"plain": records, "padded": records}. Empty when
// the project's Python or its cryptography package is missing.
inline std::map<std::string, std::map<std::string, std::vector<TBytes>>> RunRecordModel(
    const std::vector<std::string>& caseLines) {
  std::map<std::string, std::map<std::string, std::vector<TBytes>>> out;
  std::istringstream lines(RunReferenceScript("record_model.py", caseLines));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string name, kind, record;
    fields >> name >> kind;
    auto& records = out[name][kind];
    while (fields >> record) records.push_back(FromHex(record));
  }
  return out;
}

}  // namespace zbx::secure::testing
