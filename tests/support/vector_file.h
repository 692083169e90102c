#pragma once
// The one reader of the project's test-vector files, linked by access_tests and the secure
// suites: "key = value" records (our own files, NIST CAVP .rsp files, the cryptography-vectors
// texts), one-record-per-line files and Wycheproof JSON. A missing file fails; it is never
// skipped.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace zbx::test {

std::vector<uint8_t> FromHex(std::string_view hex);
std::string ToHex(const uint8_t* data, size_t size);
inline std::string ToHex(const std::vector<uint8_t>& bytes) { return ToHex(bytes.data(), bytes.size()); }

struct VectorRecord {
  std::string file;
  int line = 0;
  // The "[...]" header the record stands under ("" before the first), brackets removed.
  std::string section;
  std::map<std::string, std::string> fields;

  bool Has(const std::string& key) const { return fields.count(key) != 0; }
  // The value of a field; a missing field throws.
  const std::string& Get(const std::string& key) const;
  std::vector<uint8_t> Hex(const std::string& key) const { return FromHex(Get(key)); }
  // "file:line" for traces.
  std::string Where() const { return file + ":" + std::to_string(line); }
};

// Records of "key = value" lines separated by blank lines; "[...]" lines open a section; lines
// starting with "#" are comments. Throws when the file cannot be read.
std::vector<VectorRecord> ReadVectorFileAt(const std::string& path);

// One record per non-empty, non-"#" line: the line split at `separator` into the named columns
// (a line with another number of pieces throws).
std::vector<VectorRecord> ReadLineVectorFileAt(const std::string& path, char separator,
                                               const std::vector<std::string>& columns);

// Wycheproof test files: groups of cases, each with an expected result and flags.
struct WycheproofCase {
  int tcId = 0;
  std::string comment;
  std::string result;  // "valid", "invalid" or "acceptable"
  std::vector<std::string> flags;
  nlohmann::json fields;  // the whole case object

  bool Valid() const { return result == "valid"; }
  bool Invalid() const { return result == "invalid"; }
  bool Acceptable() const { return result == "acceptable"; }
  bool HasFlag(std::string_view flag) const;
  std::vector<uint8_t> Hex(const std::string& key) const { return FromHex(fields.at(key).get<std::string>()); }
};
struct WycheproofGroup {
  nlohmann::json fields;  // the group's own members (key sizes, curve, hash, ...)
  std::vector<WycheproofCase> tests;
};
struct WycheproofFile {
  std::string algorithm;
  int numberOfTests = 0;
  std::vector<WycheproofGroup> groups;
};
// Throws when the file cannot be read, is not JSON or a case lacks tcId or result.
WycheproofFile ReadWycheproofFileAt(const std::string& path);

// Every k-th record with the first and the last always, in order (all of them for k <= 1).
template <class T>
std::vector<T> SampleRecords(const std::vector<T>& records, size_t k) {
  if (k <= 1 || records.size() <= 2) return records;
  std::vector<T> sample;
  for (size_t i = 0; i < records.size(); ++i)
    if (i % k == 0 || i + 1 == records.size()) sample.push_back(records[i]);
  return sample;
}

// Long suites run whole where ZBX_LONG_VECTORS is "all" (the optimized tree's `long` tests), a
// fixed sample elsewhere.
bool RunLongSuitesWhole();
template <class T>
std::vector<T> LongSuite(const std::vector<T>& records, size_t k) {
  return RunLongSuitesWhole() ? records : SampleRecords(records, k);
}

// A file of an installed vector package: the folder named by the environment variable (the
// test command passes it) and the path under it. An unset variable throws.
std::string VectorPackagePath(const char* environmentVariable, const std::string& relative);

}  // namespace zbx::test

#ifdef ZBX_TEST_DIR
namespace zbx::test {
// Path of a file under the suite's own test folder.
inline std::string TestFilePath(const std::string& relative) { return std::string(ZBX_TEST_DIR) + "/" + relative; }
// A file of the suite's vectors/ folder.
inline std::vector<VectorRecord> ReadVectorFile(const std::string& name) {
  return ReadVectorFileAt(TestFilePath("vectors/" + name));
}
}  // namespace zbx::test
#endif
