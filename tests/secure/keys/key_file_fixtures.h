#pragma once
// Fixtures of the key-file tests: a scratch folder per test, files written there by the openssl
// command line, and answers of short Python programs (hashlib, bcrypt, cryptography).
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "keys_test_support.h"

namespace zbx::secure::keys_test {

// A folder under the system's temporary folder, removed with everything in it at the end.
class TScratchFolder {
public:
  TScratchFolder() {
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("zbx_keyfiles_" + std::to_string(getpid()) + "_" + std::to_string(counter++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TScratchFolder(const TScratchFolder&) = delete;
  TScratchFolder& operator=(const TScratchFolder&) = delete;

  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
  std::filesystem::path path_;
};

inline void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void WriteFileText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Runs `openssl <arguments>` (stderr folded into the output); the test fails on a non-zero exit.
inline std::string OpenSSL(const std::string& arguments, bool* ok = nullptr) {
  int status = 0;
  std::string out = RunCommand("openssl " + arguments + " 2>&1", &status);
  if (ok) *ok = status == 0;
  else EXPECT_EQ(status, 0) << "openssl " << arguments << "\n" << out;
  return out;
}

// Runs a Python program with the project's interpreter and answers its standard output; the test
// fails when the program fails.
inline std::string Python(const std::string& program) {
  TScratchFolder folder;
  const std::string script = folder / "program.py";
  WriteFileText(script, program);
  int status = 0;
  std::string out = RunCommand("'" + zbx::testing::PythonInterpreter() + "' '" + script + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << program << "\n" << out;
  return out;
}

// The lines of a text, without their line ends.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
    start = end + 1;
  }
  return out;
}

// Python bytes literal of some bytes: bytes.fromhex('...').
inline std::string PyBytes(const std::vector<uint8_t>& bytes) {
  std::string hex;
  static constexpr char kDigits[] = "0123456789abcdef";
  for (uint8_t b : bytes) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return "bytes.fromhex('" + hex + "')";
}

inline std::vector<uint8_t> BytesOf(std::string_view text) { return {text.begin(), text.end()}; }

}  // namespace zbx::secure::keys_test
