#pragma once
// Helpers of the keys suite: hexadecimal fixtures, the code an action raises, and the reference
// data the tests read (the CA bundle, the installed vector packages, Python's answers).
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/exception.h"
#include "platform/file_system.h"
#include "secure/base/sc_error.h"
#include "test_paths.h"

namespace zbx::secure::keys_test {

// "30 06 02 01" -> bytes; blanks are ignored.
inline std::vector<uint8_t> Hex(std::string_view text) {
  std::vector<uint8_t> out;
  int nibble = -1;
  for (char c : text) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else continue;
    if (nibble < 0) {
      nibble = v;
    } else {
      out.push_back(static_cast<uint8_t>(nibble * 16 + v));
      nibble = -1;
    }
  }
  return out;
}

inline std::string ToHex(const std::vector<uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ' ';
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

// The EScError code the action raises; -1 when it returns. Other exceptions pass through.
template <class F>
int CodeOf(F&& action) {
  try {
    action();
  } catch (const EScError& e) {
    return e.ErrorCode();
  }
  return -1;
}

// The operating-system error code (EOSError) the action raises; -1 when it returns. Other
// exceptions pass through.
template <class F>
int OSCodeOf(F&& action) {
  try {
    action();
  } catch (const EOSError& e) {
    return e.ErrorCode();
  }
  return -1;
}

// Item names that hold a control character between two letters, one name for each of U+0000 to
// U+001F and U+007F to U+009F (the C1 controls in UTF-8).
inline std::vector<std::string> ControlCharacterNames() {
  std::vector<std::string> names;
  for (int c = 0; c < 0x20; ++c) names.push_back(std::string("a") + static_cast<char>(c) + "b");
  names.push_back("a\x7F" "b");
  for (int c = 0x80; c < 0xA0; ++c) names.push_back(std::string("a\xC2") + static_cast<char>(c) + "b");
  return names;
}

// The file-operation hook of the platform layer set for one scope, unset however the scope ends.
class FileOperationHookScope {
public:
  explicit FileOperationHookScope(platform::FileOperationHook hook) { platform::SetFileOperationHook(hook); }
  ~FileOperationHookScope() { platform::SetFileOperationHook(nullptr); }
  FileOperationHookScope(const FileOperationHookScope&) = delete;
  FileOperationHookScope& operator=(const FileOperationHookScope&) = delete;
};

// For one scope: the first rename fails with EIO after it took effect (a device that applied it);
// Done tells whether one did.
class RenameDoneButReportedFailed {
public:
  RenameDoneButReportedFailed() : hook_((done_ = false, Hook)) {}
  bool Done() const { return done_; }

private:
  static int Hook(platform::FileOperation operation, const std::string&) {
    if (operation != platform::FileOperation::Rename || done_) return 0;
    done_ = true;
    platform::ApplyFailingOperation();
    return EIO;
  }
  static inline bool done_ = false;
  FileOperationHookScope hook_;
};

// Two spellings of one item name (the same platform::NameIdentity): the name stored first, the
// other spelling, and what tells them apart.
struct Spellings {
  std::string stored, other, what;
};
inline std::vector<Spellings> SpellingsOfOneName() {
  return {
      {"admin", "ADMIN", "letter case"},
      {"caf\u00E9", "cafe\u0301", "NFC and NFD"},
      {"admin", "adm\u00ADin", "a soft hyphen"},
      {"admin", "admin\u200B", "a zero-width space"},
      {"admin", "\uFF41dmin", "a full-width letter"},
      {"x\u00B2", "x2", "a superscript digit"},
      {"Stra\u00DFe", "STRASSE", "full case folding"},
  };
}
// Names that are two items: accents are kept, bytes that are no UTF-8 are each themselves.
inline std::vector<std::pair<std::string, std::string>> NamesKeptApart() {
  return {{"r\u00E9sum\u00E9", "resume"}, {"n\xFF", "n\xFE"}};
}

// Output of a shell command (the test fails on a non-zero exit through the caller's checks).
inline std::string RunCommand(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  const int rc = pclose(pipe);
  if (status) *status = rc;
  return out;
}

inline std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path) {
  std::vector<uint8_t> out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) out.insert(out.end(), buffer, buffer + n);
  std::fclose(f);
  return out;
}

// The installed folder of a Python package ($ZBX_CRYPTOGRAPHY_VECTORS first for the vectors).
inline std::string PythonPackageFolder(const char* environmentVariable, const char* module) {
  if (const char* folder = std::getenv(environmentVariable); folder && *folder) return folder;
  int status = 0;
  std::string out = RunCommand(zbx::testing::PythonInterpreter() +
                                   " -c \"import importlib.util, os; print(os.path.dirname(importlib.util.find_spec('" +
                                   module + "').origin))\" 2>/dev/null",
                               &status);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return status == 0 ? out : std::string();
}

inline std::string CryptographyVectors() {
  return PythonPackageFolder("ZBX_CRYPTOGRAPHY_VECTORS", "cryptography_vectors");
}

}  // namespace zbx::secure::keys_test
