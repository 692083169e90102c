/*
 * Runs the Python reference script to write key files and to print one JSON object per output
 * line: each key's kind, whether it is private, and its numbers as hex text. It parses those lines
 * into KeyFileRecord values. RecordOf turns an imported TScKey into a record of the same shape,
 * with lowercase hex for big numbers and for encoded bytes, so a test can compare the two maps
 * directly. RecordOf and Normalised both put RSA primes smaller first, so a comparison ignores
 * which prime came first. The folder and the matrix are built once per process on first use and
 * then shared by every caller.
 */
#pragma once
// Key-file fixtures of the keys suite: the files OpenSSL writes in every form (made once per run
// in a temporary folder by reference/key_file_reference.py, with the numbers `cryptography` reads
// from each) and the same numbers read from an imported key.
#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "keys_test_support.h"
#include "secure/base/ec_cryptography_x25519.h"
#include "secure/keys/key.h"

namespace zbx::secure::keys_test {

// One key as the reference reports it; file and password stay empty when a line leaves them out,
// and numbers maps each value's name to its hex text.
struct KeyFileRecord {
  std::string file;
  std::string password;
  std::string kind;  // rsa, dsa, ec, ed25519, x25519
  bool isPrivate = false;
  std::map<std::string, std::string> numbers;
};

// The process id in the folder name keeps concurrent test runs apart, and create_directories
// leaves an existing folder in place. The function-local static is initialised once even with
// concurrent first callers.
inline const std::filesystem::path& KeyFileFolder() {
  static const std::filesystem::path folder = [] {
    auto path = std::filesystem::temp_directory_path() / ("zbx_key_files_" + std::to_string(::getpid()));
    std::filesystem::create_directories(path);
    return path;
  }();
  return folder;
}

inline std::vector<KeyFileRecord> ParseKeyRecords(const std::string& out) {
  std::vector<KeyFileRecord> records;
  // Each newline-separated line is one JSON object. A last line with no newline is read up to the
  // end of the text, and a trailing newline ends the loop because pos then equals the size. An
  // empty line in between makes parse throw.
  for (size_t pos = 0; pos < out.size();) {
    size_t end = out.find('\n', pos);
    if (end == std::string::npos) end = out.size();
    const auto json = nlohmann::json::parse(out.substr(pos, end - pos));
    KeyFileRecord record;
    // file and password are optional. kind, private and numbers are read without a presence check,
    // and get<std::string> throws if a number is not a JSON string.
    if (json.contains("file")) record.file = json["file"];
    if (json.contains("password")) record.password = json["password"];
    record.kind = json["kind"];
    record.isPrivate = json["private"];
    for (const auto& [name, value] : json["numbers"].items()) record.numbers[name] = value.get<std::string>();
    records.push_back(std::move(record));
    pos = end + 1;
  }
  return records;
}

// Every key file of the matrix, made on first use.
inline const std::vector<KeyFileRecord>& KeyFileMatrix() {
  // If the script fails, the lambda throws, and a static whose initialiser throws counts as not
  // yet initialised, so the next call runs the script again.
  static const std::vector<KeyFileRecord> records = [] {
    int status = 0;
    const std::string out = RunCommand(zbx::testing::PythonInterpreter() + " " ZBX_TEST_DIR
                                       "/reference/key_file_reference.py make " + KeyFileFolder().string(),
                                       &status);
    if (status != 0) throw std::runtime_error("key_file_reference.py make failed");
    return ParseKeyRecords(out);
  }();
  return records;
}

// The numbers `cryptography` reads from a file.
inline KeyFileRecord ReferenceNumbers(const std::filesystem::path& file, const std::string& password = "") {
  // Not cached: each call runs the script once. The password is passed as a further argument only
  // when it is non-empty, and at(0) throws when the script prints no line.
  int status = 0;
  const std::string out = RunCommand(zbx::testing::PythonInterpreter() + " " ZBX_TEST_DIR
                                     "/reference/key_file_reference.py numbers " + file.string() +
                                     (password.empty() ? "" : " " + password),
                                     &status);
  if (status != 0) throw std::runtime_error("key_file_reference.py numbers failed");
  return ParseKeyRecords(out).at(0);
}

inline std::string LowerHex(const TBigIntegerPtr& value) {
  // A null value gives "(none)", so a missing number shows up as a mismatch rather than a crash.
  // The digits are lowered so their case cannot differ from the reference's text.
  if (!value) return "(none)";
  std::string text = value->ToStringRadix(16);
  std::transform(text.begin(), text.end(), text.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Two digits per byte, high nibble first: {0x0A, 0xF3} gives "0af3".
inline std::string BytesHex(const std::vector<uint8_t>& bytes) {
  std::string out;
  for (uint8_t b : bytes) out += "0123456789abcdef"[b >> 4], out += "0123456789abcdef"[b & 15];
  return out;
}

// The imported key as a record of the reference's shape (the kind and the numbers).
inline KeyFileRecord RecordOf(const TScKey& key) {
  KeyFileRecord record;
  record.isPrivate = key.GetIsPrivate();
  switch (key.GetAlgorithm()) {
    case pkRSA: {
      const auto& r = key.RSAData();
      record.kind = "rsa";
      record.numbers = {{"n", LowerHex(r.N)}, {"e", LowerHex(r.E)}};
      // Primes are recorded only for a key with D, and always smaller first: with P = 0xb and Q =
      // 0x7 the record holds p = "7" and q = "b".
      if (r.D) {
        std::string p = LowerHex(r.P), q = LowerHex(r.Q);
        // The import may exchange the primes to match the CRT coefficient.
        if (r.P->GreaterThan(*r.Q)) std::swap(p, q);
        record.numbers["d"] = LowerHex(r.D);
        record.numbers["p"] = p;
        record.numbers["q"] = q;
      }
      break;
    }
    case pkDSA: {
      const auto& d = key.DSAData();
      record.kind = "dsa";
      record.numbers = {{"p", LowerHex(d.P)}, {"q", LowerHex(d.Q)}, {"g", LowerHex(d.G)}, {"y", LowerHex(d.Y)}};
      if (d.X) record.numbers["x"] = LowerHex(d.X);
      break;
    }
    case pkEC: {
      const auto& ec = key.ECData();
      // One X25519 cryptography object serves both the Edwards and the Montgomery form; its Mode
      // picks the kind, and both keys are compared as encoded bytes.
      if (auto* curve = dynamic_cast<const TScECCryptographyX25519*>(ec.ECCryptography.get())) {
        record.kind = curve->Mode == TScECCryptographyX25519::kModeEd25519 ? "ed25519" : "x25519";
        record.numbers["pub"] = BytesHex(curve->EncodePoint(*ec.PublicPoint));
        // The private key must be a T32BytesField here; the reference cast throws std::bad_cast
        // otherwise.
        if (ec.PrivateKey) record.numbers["priv"] = BytesHex(dynamic_cast<const T32BytesField&>(*ec.PrivateKey).GetBytes());
      } else {
        record.kind = "ec";
        record.numbers["pub"] = BytesHex(ec.ECCryptography->EncodePoint(*ec.PublicPoint));
        if (ec.PrivateKey) {
          // Other curves hold the private scalar as a TBigInteger; it is copied into a
          // TBigIntegerPtr so LowerHex can print it.
          TBigIntegerPtr d = TBigInteger::CreateCopy(dynamic_cast<const TBigInteger&>(*ec.PrivateKey));
          record.numbers["d"] = LowerHex(d);
        }
      }
      break;
    }
  }
  return record;
}

// The reference's primes in the same order as RecordOf's.
inline std::map<std::string, std::string> Normalised(std::map<std::string, std::string> numbers) {
  // Only a map with p, q and n, an RSA key, is touched; DSA records also have p and q but no n,
  // and their primes play distinct roles and must stay put. With p = "b" and q = "7" the two
  // strings are exchanged, matching RecordOf.
  if (numbers.count("p") && numbers.count("q") && numbers.count("n")) {
    auto p = TBigInteger::CreateFromString(numbers["p"], 16), q = TBigInteger::CreateFromString(numbers["q"], 16);
    if (p->GreaterThan(*q)) std::swap(numbers["p"], numbers["q"]);
  }
  return numbers;
}

}  // namespace zbx::secure::keys_test
