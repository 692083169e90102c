#pragma once
// Helpers of the extension tests: the extension list of a certificate's DER, and general names
// compared with what the reference script writes for them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "keys_test_support.h"
#include "secure/keys/asn1_compiler.h"
#include "secure/keys/extension_list.h"
#include "secure/keys/general_name.h"

namespace zbx::secure::keys_test {

// Lower-case hexadecimal pairs separated by blanks (how IP addresses read as text).
inline std::string SpacedLowerHex(const std::vector<uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ' ';
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

// A name as the reference writes it: [kind, hex of the value] ([kind, type, hex] for OtherName).
inline void ExpectGeneralName(const TScGeneralName& name, const nlohmann::json& j) {
  const std::string kind = j[0].get<std::string>();
  EXPECT_EQ(name.NameType, kind);
  if (kind == "OtherName") {
    const std::vector<uint8_t> value = Hex(j[2].get<std::string>());
    EXPECT_EQ(name.Value, j[1].get<std::string>() + "=" + std::string(value.begin(), value.end()));
    return;
  }
  const std::vector<uint8_t> value = Hex(j[1].get<std::string>());
  if (kind == "DirectoryName") {
    EXPECT_EQ(name.DirectoryName().Encode(), value);
  } else if (kind == "IPAddress") {
    EXPECT_EQ(name.Value, SpacedLowerHex(value));
  } else {
    EXPECT_EQ(name.Value, std::string(value.begin(), value.end()));
  }
}

// A list of names; null in the reference stands for an absent (empty) list.
inline void ExpectGeneralNames(const TScGeneralNames& names, const nlohmann::json& j) {
  if (j.is_null()) {
    EXPECT_EQ(names.GetCount(), 0);
    return;
  }
  ASSERT_EQ(names.GetCount(), static_cast<int32_t>(j.size()));
  for (int32_t i = 0; i < names.GetCount(); ++i) ExpectGeneralName(*names.GetItem(i), j[i]);
}

// The extension list of a certificate; false when the certificate does not parse strictly.
inline bool CertificateExtensionsNode(TScASN1Compiler& compiler, const std::vector<uint8_t>& der,
                                      TScLexemInfo*& node) {
  bool ok = false;
  if (CodeOf([&] { ok = compiler.Parse(asn1_CERTIFICATE_DESC, der); }) != -1 || !ok) return false;
  node = compiler.GetLexem("Extensions");
  return true;
}

}  // namespace zbx::secure::keys_test
