#pragma once
// Helpers of the SSH key-file tests: a scratch folder, armour bodies, the numbers of a key as the
// Python reference prints them, and the reference programs' answers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/base64.h"
#include "keys_test_support.h"
#include "secure/base/ec_cryptography.h"
#include "secure/base/text_routines.h"
#include "secure/keys/key.h"
#include "test_paths.h"

namespace zbx::secure::ssh_test {

using Numbers = std::map<std::string, std::string>;

// A folder removed with the object.
class ScratchFolder {
public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zbx-sshkeys-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~ScratchFolder() { std::filesystem::remove_all(path_); }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
  std::filesystem::path path_;
};

inline std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
  std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

inline std::vector<uint8_t> B64(std::string_view text) {
  return TBase64::Decode(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// The Base64 body between the first "-----BEGIN" line and the next "-----END" line, headers
// (lines with ':' and their continuations) skipped.
inline std::vector<uint8_t> ArmourBody(const std::string& text) {
  std::istringstream in(text);
  std::string line, body;
  bool inside = false, continued = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("---- BEGIN", 0) == 0 || line.rfind("-----BEGIN", 0) == 0) {
      inside = true;
    } else if (line.rfind("---- END", 0) == 0 || line.rfind("-----END", 0) == 0) {
      break;
    } else if (inside) {
      if (continued || line.find(':') != std::string::npos) {
        continued = !line.empty() && line.back() == '\\';
        continue;
      }
      body += line;
    }
  }
  return B64(body);
}

inline std::string Armour(const std::string& label, const std::vector<uint8_t>& body, size_t width) {
  const auto b64 = TBase64::Encode(body);
  std::string text = "-----BEGIN " + label + "-----\n";
  for (size_t i = 0; i < b64.size(); i += width)
    text += std::string(b64.begin() + i, b64.begin() + std::min(b64.size(), i + width)) + "\n";
  return text + "-----END " + label + "-----\n";
}

// The blob of the first "name base64 ..." line of a text.
inline std::vector<uint8_t> PublicLineBlob(const std::string& text) {
  std::vector<uint8_t> blob;
  std::string comment;
  TScKey::ParseOpenSSHPublicKeyLine(text.substr(0, text.find('\n')), blob, comment);
  return blob;
}

inline std::string HexOf(const TBigIntegerPtr& value) { return BytesToHex(value->GetBytes()); }

// The key's numbers named as ssh_reference.py names them.
inline Numbers NumbersOf(const TScKey& key) {
  Numbers out;
  switch (key.GetAlgorithm()) {
    case pkRSA: {
      const auto& r = key.RSAData();
      out = {{"n", HexOf(r.N)}, {"e", HexOf(r.E)}, {"d", HexOf(r.D)}, {"p", HexOf(r.P)}, {"q", HexOf(r.Q)}};
      break;
    }
    case pkDSA: {
      const auto& d = key.DSAData();
      out = {{"p", HexOf(d.P)}, {"q", HexOf(d.Q)}, {"g", HexOf(d.G)}, {"y", HexOf(d.Y)}, {"x", HexOf(d.X)}};
      break;
    }
    case pkEC:
      if (auto* seed = dynamic_cast<const T32BytesField*>(key.ECData().PrivateKey.get())) {
        out["seed"] = BytesToHex(seed->GetBytes());
        out["pub"] = BytesToHex(key.ECData().ECCryptography->EncodePoint(*key.ECData().PublicPoint));
      } else if (auto* d = dynamic_cast<const TBigInteger*>(key.ECData().PrivateKey.get())) {
        out["d"] = BytesToHex(d->GetBytes());
      }
      break;
  }
  return out;
}

// ssh_reference.py's numbers of a key file; "x" and "y" of ECDSA keys are left out (the blob
// comparison covers the point), RSA's p and q are put in ascending order on both sides.
inline Numbers ReferenceNumbers(const std::string& path, const std::string& password) {
  int status = 0;
  const std::string out = keys_test::RunCommand(zbx::testing::PythonInterpreter() + " " ZBX_TEST_DIR
                                                "/reference/ssh_reference.py numbers " + Quote(path) + " " +
                                                    Quote(password.empty() ? "-" : password) + " 2>&1",
                                                &status);
  EXPECT_EQ(status, 0) << out;
  Numbers numbers;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = line.substr(0, eq);
    if (name == "x" && !numbers.count("p")) continue;  // ECDSA point
    if (name == "y" && !numbers.count("p")) continue;
    if (name == "curve") continue;
    numbers[name] = line.substr(eq + 1);
  }
  return numbers;
}

// p and q of RSA in one order, as either order is a valid key.
inline Numbers SortedPrimes(Numbers numbers) {
  if (numbers.count("n") && numbers.count("p") && numbers.count("q")) {
    auto p = numbers["p"], q = numbers["q"];
    if (p.size() > q.size() || (p.size() == q.size() && p > q)) std::swap(numbers["p"], numbers["q"]);
  }
  return numbers;
}

}  // namespace zbx::secure::ssh_test
