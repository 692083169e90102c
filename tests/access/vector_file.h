#pragma once
// Reads the vector files under tests/access/vectors: records of "key = value" lines,
// separated by blank lines; "#" starts a comment line.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zbx::test {

std::vector<uint8_t> FromHex(std::string_view hex);
std::string ToHex(const uint8_t* data, size_t size);
inline std::string ToHex(const std::vector<uint8_t>& bytes) { return ToHex(bytes.data(), bytes.size()); }

struct VectorRecord {
  std::string file;
  int line = 0;
  std::map<std::string, std::string> fields;

  bool Has(const std::string& key) const { return fields.count(key) != 0; }
  // The value of a field; a missing field fails the reading test.
  const std::string& Get(const std::string& key) const;
  std::vector<uint8_t> Hex(const std::string& key) const { return FromHex(Get(key)); }
  // "file:line" for traces.
  std::string Where() const { return file + ":" + std::to_string(line); }
};

std::vector<VectorRecord> ReadVectorFile(const std::string& name);

// Path of a file under tests/access.
std::string TestFilePath(const std::string& relative);

}  // namespace zbx::test
