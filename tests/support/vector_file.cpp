// The vector-file readers of the test suites.
#include "support/vector_file.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "foundation/hex_text.h"

namespace zbx::test {
namespace {

// The stream is returned by move. A path that cannot be opened throws at once, so a missing vector
// file fails the suite instead of yielding no records.
std::ifstream OpenOrThrow(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot open vector file " + path);
  return in;
}

// Only '/' separates: "a/b/c.rsp" gives "c.rsp", and a path without a slash comes back whole.
// Traces name the file without its folder.
std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Spaces and tabs go from both ends, a carriage return from the end only. A string of blanks
// becomes empty.
std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

// Spaces are skipped anywhere, so "0a 1b" and "0a1b" both give {0x0a, 0x1b}. high holds the
// pending first nibble, -1 when there is none. Empty input gives an empty vector.
std::vector<uint8_t> FromHex(std::string_view hex) {
  std::vector<uint8_t> bytes;
  int high = -1;
  for (char c : hex) {
    if (c == ' ') continue;
    int v = HexDigitValue(c);
    // Any other character, a tab or newline included, throws with the whole input in the message.
    if (v < 0) throw std::invalid_argument("not a hex digit in " + std::string(hex));
    if (high < 0) {
      high = v;
    } else {
      bytes.push_back(static_cast<uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  // A leftover nibble means an odd digit count, e.g. "abc".
  if (high >= 0) throw std::invalid_argument("odd hex length: " + std::string(hex));
  return bytes;
}

// Lowercase, two digits per byte and no separators, so FromHex(ToHex(x)) gives x back.
std::string ToHex(const uint8_t* data, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < size; ++i) {
    s += kDigits[data[i] >> 4];
    s += kDigits[data[i] & 15];
  }
  return s;
}

const std::string& VectorRecord::Get(const std::string& key) const {
  auto it = fields.find(key);
  if (it == fields.end()) throw std::out_of_range(Where() + ": no field " + key);
  return it->second;
}

std::vector<VectorRecord> ReadVectorFileAt(const std::string& path) {
  std::ifstream in = OpenOrThrow(path);
  const std::string name = BaseName(path);
  std::vector<VectorRecord> records;
  std::string section;
  VectorRecord current;
  std::string text;
  int lineNo = 0;
  // flush pushes the record only when it has fields, so runs of blank lines or a header right
  // after a blank line add no empty record. It always resets current.
  auto flush = [&] {
    if (!current.fields.empty()) records.push_back(current);
    current = VectorRecord{};
  };
  while (std::getline(in, text)) {
    ++lineNo;
    if (!text.empty() && text.back() == '\r') text.pop_back();
    // A line of blanks ends the current record.
    if (TrimBlanks(text).empty()) {
      flush();
      continue;
    }
    // A comment only when '#' is the first character; an indented '#' line is read as a key/value
    // line or throws.
    if (text[0] == '#') continue;
    if (text[0] == '[') {
      flush();
      size_t close = text.find(']');
      if (close == std::string::npos) throw std::runtime_error(name + ":" + std::to_string(lineNo) + ": no ']'");
      // The text between the brackets is kept as is, so "[SHA-1]" gives "SHA-1"; anything after
      // ']' is dropped.
      section = text.substr(1, close - 1);
      continue;
    }
    size_t eq = text.find('=');
    if (eq == std::string::npos) throw std::runtime_error(name + ":" + std::to_string(lineNo) + ": no '='");
    // File, line and section come from the record's first field line, so Where() points at its
    // start.
    if (current.fields.empty()) {
      current.file = name;
      current.line = lineNo;
      current.section = section;
    }
    // Only the first '=' splits the line, so values may contain '='. The key is trimmed on both
    // sides.
    std::string_view key = TrimBlanks(std::string_view(text).substr(0, eq));
    // The value keeps trailing blanks but loses the one blank after "=".
    std::string value = text.substr(eq + 1);
    if (!value.empty() && value[0] == ' ') value.erase(0, 1);
    // A key repeated within one record keeps its last value.
    current.fields[std::string(key)] = value;
  }
  // Keeps a last record that no blank line follows.
  flush();
  return records;
}

std::vector<VectorRecord> ReadLineVectorFileAt(const std::string& path, char separator,
                                               const std::vector<std::string>& columns) {
  std::ifstream in = OpenOrThrow(path);
  const std::string name = BaseName(path);
  std::vector<VectorRecord> records;
  std::string text;
  int lineNo = 0;
  while (std::getline(in, text)) {
    ++lineNo;
    if (!text.empty() && text.back() == '\r') text.pop_back();
    // Unlike ReadVectorFileAt, a line of only blanks is not skipped; it is split like any other.
    if (text.empty() || text[0] == '#') continue;
    VectorRecord record;
    record.file = name;
    record.line = lineNo;
    size_t start = 0;
    // With ':' and columns {a, b}, "x:y" gives a=x and b=y, "x:y:z" throws at its third piece and
    // "x" throws as 1 field of 2. Empty pieces are stored as "".
    for (size_t column = 0;; ++column) {
      size_t end = text.find(separator, start);
      if (column >= columns.size())
        throw std::runtime_error(record.Where() + ": more than " + std::to_string(columns.size()) + " fields");
      record.fields[columns[column]] = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (end == std::string::npos) {
        if (column + 1 != columns.size())
          throw std::runtime_error(record.Where() + ": " + std::to_string(column + 1) + " fields, expected " +
                                   std::to_string(columns.size()));
        break;
      }
      start = end + 1;
    }
    records.push_back(std::move(record));
  }
  return records;
}

bool WycheproofCase::HasFlag(std::string_view flag) const {
  for (const std::string& f : flags)
    if (f == flag) return true;
  return false;
}

WycheproofFile ReadWycheproofFileAt(const std::string& path) {
  std::ifstream in = OpenOrThrow(path);
  nlohmann::json root = nlohmann::json::parse(in);  // throws on malformed JSON
  WycheproofFile file;
  // algorithm and numberOfTests default to "" and 0. testGroups, tests, tcId and result are
  // required, and at() throws when one is missing.
  file.algorithm = root.value("algorithm", "");
  file.numberOfTests = root.value("numberOfTests", 0);
  for (const nlohmann::json& group : root.at("testGroups")) {
    WycheproofGroup g;
    for (auto it = group.begin(); it != group.end(); ++it)
      if (it.key() != "tests") g.fields[it.key()] = it.value();
    for (const nlohmann::json& test : group.at("tests")) {
      WycheproofCase c;
      c.tcId = test.at("tcId").get<int>();
      c.result = test.at("result").get<std::string>();
      // Any other result throws, naming the file and the case.
      if (c.result != "valid" && c.result != "invalid" && c.result != "acceptable")
        throw std::runtime_error(path + ": case " + std::to_string(c.tcId) + " has result " + c.result);
      c.comment = test.value("comment", "");
      if (test.contains("flags")) c.flags = test.at("flags").get<std::vector<std::string>>();
      // The whole case object is kept, so Hex() can read any of its members.
      c.fields = test;
      g.tests.push_back(std::move(c));
    }
    file.groups.push_back(std::move(g));
  }
  return file;
}

bool RunLongSuitesWhole() {
  const char* mode = std::getenv("ZBX_LONG_VECTORS");
  // Only the exact value "all" runs long suites whole; unset or any other value means sampling.
  return mode != nullptr && std::string_view(mode) == "all";
}

std::string VectorPackagePath(const char* environmentVariable, const std::string& relative) {
  const char* folder = std::getenv(environmentVariable);
  // An unset or empty variable throws. The folder and the relative path are joined with "/" as
  // given.
  if (folder == nullptr || *folder == '\0')
    throw std::runtime_error(std::string(environmentVariable) + " is not set: the vector package's folder is needed");
  return std::string(folder) + "/" + relative;
}

}  // namespace zbx::test
