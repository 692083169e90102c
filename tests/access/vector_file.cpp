/*
 * Implements the vector-file helpers: hex conversion both ways, field lookup on a record, and a
 * reader that groups "key = value" lines into records. Each record keeps the file and the line of
 * its first field, which Where reports in errors.
 */
#include "vector_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

#include "foundation/hex_text.h"

namespace zbx::test {

std::vector<uint8_t> FromHex(std::string_view hex) {
  std::vector<uint8_t> bytes;
  int high = -1;
  for (char c : hex) {
    // Spaces may stand anywhere, even between the two digits of a byte: "0 a" gives 0x0a.
    if (c == ' ') continue;
    int v = HexDigitValue(c);
    if (v < 0) throw std::invalid_argument("not a hex digit in " + std::string(hex));
    // high holds a pending first digit, or -1 when none; "1f" gives 1*16+15 = 31.
    if (high < 0) {
      high = v;
    } else {
      bytes.push_back(static_cast<uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  if (high >= 0) throw std::invalid_argument("odd hex length: " + std::string(hex));
  return bytes;
}

std::string ToHex(const uint8_t* data, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < size; ++i) {
    // High nibble first, in lowercase, so 0xAB becomes "ab".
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

std::string TestFilePath(const std::string& relative) { return std::string(ZBX_TEST_DIR) + "/" + relative; }

std::vector<VectorRecord> ReadVectorFile(const std::string& name) {
  std::ifstream in(TestFilePath("vectors/" + name));
  if (!in) throw std::runtime_error("cannot open vector file " + name);
  std::vector<VectorRecord> records;
  VectorRecord current;
  std::string text;
  int lineNo = 0;
  auto flush = [&] {
    // Only records with fields are kept, so runs of blank lines give no empty records.
    if (!current.fields.empty()) records.push_back(current);
    current = VectorRecord{};
  };
  while (std::getline(in, text)) {
    ++lineNo;
    // Drops the CR of CRLF line ends, so values carry no trailing CR.
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.empty()) {
      flush();
      continue;
    }
    if (text[0] == '#') continue;
    // The separator is a space then '=': "a = 1" yields key "a" and, once one leading space is
    // dropped, value "1".
    size_t eq = text.find(" =");
    if (eq == std::string::npos) throw std::runtime_error(name + ":" + std::to_string(lineNo) + ": no '='");
    if (current.fields.empty()) {
      current.file = name;
      current.line = lineNo;
    }
    std::string value = text.substr(eq + 2);
    if (!value.empty() && value[0] == ' ') value.erase(0, 1);
    current.fields[text.substr(0, eq)] = value;
  }
  // Keeps the last record when the file does not end with a blank line.
  flush();
  return records;
}

}  // namespace zbx::test
