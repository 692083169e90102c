// Certificate extensions: the list picks each kind by identifier and every kind's typed fields
// equal what `cryptography` reads from real and built certificates; display texts; raw unknown
// extensions; exact class lookup; copies.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <tuple>

#include "extension_test_support.h"
#include "secure/keys/certificate_extension_kinds.h"
#include "secure/keys/crl_extensions.h"
#include "secure/keys/signed_certificate_timestamp.h"
#include "time_zone_guard.h"
#include "secure/keys/distribution_point_extensions.h"
#include "secure/keys/info_access_extensions.h"
#include "secure/keys/name_constraints.h"
#include "secure/keys/oid_names.h"
#include "secure/keys/policy_extensions.h"

namespace zbx::secure {
namespace {

using keys_test::CodeOf;
using keys_test::ExpectGeneralNames;
using keys_test::Hex;

// Holds one line of the reference script's output: the source file, its index as the trace shows
// it, the DER bytes, and either the refusal text or the extensions cryptography read.
struct ExtensionRecord {
  std::string file;
  int index = 0;
  std::vector<uint8_t> der;
  std::string error;  // cryptography refused the extensions
  // Filled only when error is empty; otherwise it stays JSON null.
  nlohmann::json exts;
};

const std::vector<ExtensionRecord>& ExtensionRecords() {
  // The function-local static runs the Python reference only once per test process, and every
  // caller shares the parsed records.
  static const std::vector<ExtensionRecord> records = [] {
    std::vector<ExtensionRecord> out;
    int status = 0;
    const std::string text = keys_test::RunCommand(
        zbx::testing::PythonInterpreter() + " " ZBX_TEST_DIR "/reference/extension_reference.py", &status);
    // A failed script leaves the list empty, and the caller's size check then fails the test.
    if (status != 0) return out;
    size_t pos = 0;
    // The output holds one JSON object per line; a last line without a newline falls back to
    // text.size() as its end.
    while (pos < text.size()) {
      size_t end = text.find('\n', pos);
      if (end == std::string::npos) end = text.size();
      const nlohmann::json j = nlohmann::json::parse(text.substr(pos, end - pos));
      ExtensionRecord r;
      r.file = j["file"].get<std::string>();
      r.index = j["index"].get<int>();
      r.der = Hex(j["der"].get<std::string>());
      if (j.contains("error")) {
        r.error = j["error"].get<std::string>();
      } else {
        r.exts = j["exts"];
      }
      out.push_back(std::move(r));
      pos = end + 1;
    }
    return out;
  }();
  return records;
}

std::string UpperHexOrEmpty(const nlohmann::json& j) {
  // A JSON null (no serial in the reference) gives an empty string; any other value is
  // upper-cased, e.g. "0a7f" becomes "0A7F", which is the case CertSerialNumber uses, as in
  // "Certificate SerialNumber=7F".
  if (j.is_null()) return {};
  std::string s = j.get<std::string>();
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// CodeOf returns -1 when nothing is thrown, so a map entry of kAccepted means the extension list
// decoded without error.
constexpr int kAccepted = -1;

// Certificates whose extensions cryptography refuses, with the outcome here. Malformed values
// are refused alike; cryptography's other rules are not the extension kinds' (duplicate
// extensions, general-name types it lacks, checks of kinds kept raw here, faults outside the
// extension values), and their certificates decode here.
const std::map<std::string, int> kRefusedByCryptography = {
    {"x509/custom/malformed-san.pem", seWrongExtensionData},  // a value that is no DER
    {"x509/custom/malformed-ian.pem", seWrongExtensionData},
    {"x509/custom/two_basic_constraints.pem", kAccepted},  // a duplicate extension
    {"x509/san_edipartyname.der", kAccepted},              // general-name types cryptography lacks
    {"x509/san_x400address.der", kAccepted},
    {"x509/custom/empty-eku.pem", kAccepted},              // an empty SEQUENCE OF reads as no usage
    {"x509/wosign-bc-invalid.pem", kAccepted},
    {"x509/custom/inhibit_any_policy_negative.pem", kAccepted},  // kinds kept raw here
    {"x509/custom/nc_invalid_ip4_netmask.der", kAccepted},
    {"x509/custom/nc_invalid_ip_netmask.pem", kAccepted},
    {"x509/custom/nc_ip_invalid_length.pem", kAccepted},
    {"x509/badasn1time.pem", kAccepted},                   // faults outside the extension values
    {"x509/custom/invalid_version.pem", kAccepted},
    {"x509/custom/cp_invalid.pem", seWrongExtensionData},   // a policy qualifier that is neither kind
    {"x509/custom/cp_invalid2.der", seWrongExtensionData},
    {"x509/badssl-sct-anonymous-sig.der", kAccepted},      // codes outside the tables read as RSA, no hash
    {"x509/badssl-sct-none-hash.der", kAccepted},
    {"x509/custom/invalid-sct-length.der", seWrongExtensionData},  // a list length that disagrees
    {"x509/custom/invalid-sct-version.der", kAccepted},            // kept with its version only
};

// "CN=part 1": the text of a relative name the reference lists as [type, value] pairs.
std::string RelativeNameText(const nlohmann::json& attributes) {
  std::string text;
  // ", " goes only between pairs, and each attribute OID is shown by its friendly name.
  for (const auto& a : attributes) {
    if (!text.empty()) text += ", ";
    text += OIDToFriendlyName(a[0].get<std::string>()) + "=" + a[1].get<std::string>();
  }
  return text;
}

TScCRLReasons ReasonsOf(const nlohmann::json& indices) {
  // The reference gives reasons as bit indices; each becomes its TScCRLReason and is ORed in
  // through CRLReasonBit, and a null (absent) field gives 0.
  TScCRLReasons reasons = 0;
  if (indices.is_null()) return reasons;
  for (const auto& n : indices) reasons |= CRLReasonBit(static_cast<TScCRLReason>(n.get<int>()));
  return reasons;
}

// Compares one decoded extension with the reference's fields; answers whether the kind was known.
bool ExpectSameFields(const TScCertificateExtension& ext, const nlohmann::json& j) {
  // The casts are tried in turn, and the first kind that matches compares its fields; the
  // alternative-name branch goes through the shared base, so subject and issuer alternative names
  // both land there.
  if (auto* bc = dynamic_cast<const TScCertBasicConstraintsExtension*>(&ext)) {
    EXPECT_EQ(bc->CA, j["ca"].get<bool>());
    // A path length counts as present exactly when the reference's "path" is non-null, and its
    // value is compared only then.
    EXPECT_EQ(bc->HasPathLengthConstraint, !j["path"].is_null());
    if (!j["path"].is_null()) {
      EXPECT_EQ(bc->PathLengthConstraint, j["path"].get<int>());
    }
    return true;
  }
  if (auto* ku = dynamic_cast<const TScCertKeyUsageExtension*>(&ext)) {
    // The reference's "bits" array is indexed by the same flag numbers, from kuDigitalSignature to
    // kuDecipherOnly, and KeyUsageNames labels the bit that differs.
    for (int flag = kuDigitalSignature; flag <= kuDecipherOnly; ++flag) {
      EXPECT_EQ(ku->Has(static_cast<TScKeyUsageFlag>(flag)), j["bits"][flag].get<bool>()) << KeyUsageNames[flag];
    }
    return true;
  }
  if (auto* eku = dynamic_cast<const TScCertExtendedKeyUsageExtension*>(&ext)) {
    std::vector<std::string> usages;
    for (int32_t i = 0; i < eku->Usages.GetCount(); ++i) usages.push_back(eku->Usages.GetItem(i)->GetValue());
    EXPECT_EQ(usages, j["usages"].get<std::vector<std::string>>());
    return true;
  }
  if (auto* ski = dynamic_cast<const TScCertSubjectKeyIdExtension*>(&ext)) {
    EXPECT_EQ(ski->KeyIdentifier, j["id"].get<std::string>());
    return true;
  }
  if (auto* aki = dynamic_cast<const TScCertAuthorityKeyIdExtension*>(&ext)) {
    // An absent key identifier in the reference compares as an empty string.
    EXPECT_EQ(aki->KeyIdentifier, j["id"].is_null() ? "" : j["id"].get<std::string>());
    EXPECT_EQ(aki->CertSerialNumber, UpperHexOrEmpty(j["serial"]));
    ExpectGeneralNames(aki->CertIssuer, j["issuer"]);
    return true;
  }
  if (auto* alt = dynamic_cast<const TScCertAlternativeNameExtension*>(&ext)) {
    ExpectGeneralNames(alt->GeneralNames, j["names"]);
    return true;
  }
  if (auto* cp = dynamic_cast<const TScCertPoliciesExtension*>(&ext)) {
    const nlohmann::json& policies = j["policies"];
    EXPECT_EQ(cp->Policies.GetCount(), static_cast<int32_t>(policies.size()));
    // Counts are compared first, and each loop is bounded by both sizes, so a count mismatch is
    // reported once and no index goes past either list.
    for (int32_t i = 0; i < cp->Policies.GetCount() && i < static_cast<int32_t>(policies.size()); ++i) {
      const TScPolicy& p = *cp->Policies.GetPolicy(i);
      EXPECT_EQ(p.PolicyIdentifier, policies[i]["id"].get<std::string>());
      const nlohmann::json& qs = policies[i]["qualifiers"];
      EXPECT_EQ(p.Qualifiers.size(), qs.size());
      for (size_t k = 0; k < qs.size() && k < p.Qualifiers.size(); ++k) {
        const TScQualifier& q = p.Qualifiers[k];
        // A "cps" qualifier carries [kind, uri]; any other is read as a user notice [kind,
        // organization, explicit text], and each is checked against its PKIX qualifier identifier.
        if (qs[k][0] == "cps") {
          EXPECT_EQ(q.QualifierId, "1.3.6.1.5.5.7.2.1");
          EXPECT_EQ(q.CPSuri, qs[k][1].get<std::string>());
        } else {
          EXPECT_EQ(q.QualifierId, "1.3.6.1.5.5.7.2.2");
          EXPECT_EQ(q.Organization, qs[k][1].get<std::string>());
          EXPECT_EQ(q.ExplicitText, qs[k][2].get<std::string>());
        }
      }
    }
    return true;
  }
  if (auto* dp = dynamic_cast<const TScCertCRLDistributionPointsExtension*>(&ext)) {
    const nlohmann::json& points = j["points"];
    EXPECT_EQ(dp->DistributionPoints.GetCount(), static_cast<int32_t>(points.size()));
    for (int32_t i = 0; i < dp->DistributionPoints.GetCount() && i < static_cast<int32_t>(points.size()); ++i) {
      const TScCRLDistributionPoint& p = *dp->DistributionPoints.GetDistributionPoint(i);
      const nlohmann::json& r = points[i];
      // A point named by a relative name holds one entry, and its text carries the "Relative Name:
      // " prefix.
      if (!r["relative"].is_null()) {
        EXPECT_EQ(p.DistributionPointName.GetCount(), 1);
        EXPECT_EQ(p.DistributionPointName.GetText(), "Relative Name: " + RelativeNameText(r["relative"]));
      } else {
        ExpectGeneralNames(p.DistributionPointName, r["full"]);
      }
      EXPECT_EQ(p.Reasons, ReasonsOf(r["reasons"]));
      ExpectGeneralNames(p.CRLIssuer, r["issuer"]);
    }
    return true;
  }
  if (auto* sct = dynamic_cast<const TScCertSignedCertificateTimestampListExtension*>(&ext)) {
    const nlohmann::json& scts = j["scts"];
    EXPECT_EQ(sct->Timestamps.GetCount(), static_cast<int32_t>(scts.size()));
    for (int32_t i = 0; i < sct->Timestamps.GetCount() && i < static_cast<int32_t>(scts.size()); ++i) {
      const TScSignedCertificateTimestamp& t = *sct->Timestamps.GetTimestamp(i);
      const nlohmann::json& r = scts[i];
      EXPECT_EQ(t.Version, r["version"].get<int>());
      EXPECT_EQ(keys_test::ToHex(t.LogId), keys_test::ToHex(Hex(r["log_id"].get<std::string>())));
      // Timestamps are day counts where 25569 is 1970-01-01: milliseconds over 86400000 give days,
      // and the Berlin offset in minutes over 1440 makes the time local; for example 86400000 ms
      // with a 60-minute offset gives 25570 + 1/24.
      const double expected = 25569 + r["ms"].get<double>() / 86400000.0 + r["berlin_minutes"].get<int>() / 1440.0;
      EXPECT_NEAR(t.Timestamp, expected, 1e-9);
      // The reference's hash code indexes this table; a signature code of 3 reads as EC, 2 as DSA,
      // and any other code as RSA.
      static const TScHashAlgorithm kHashByCode[] = {shNone, shMD5, shSHA1, shSHA224, shSHA256, shSHA384, shSHA512};
      EXPECT_EQ(t.HashAlgorithm, kHashByCode[r["hash"].get<int>()]);
      EXPECT_EQ(t.SignatureAlgorithm, r["sig"].get<int>() == 3 ? pkEC : r["sig"].get<int>() == 2 ? pkDSA : pkRSA);
      EXPECT_EQ(t.Signature, Hex(r["signature"].get<std::string>()));
    }
    return true;
  }
  if (auto* number = dynamic_cast<const TScCRLNumberExtension*>(&ext)) {
    EXPECT_EQ(number->CRLNumber, j["number"].get<std::string>());
    return true;
  }
  if (auto* delta = dynamic_cast<const TScCRLDeltaIndicatorExtension*>(&ext)) {
    EXPECT_EQ(delta->BaseCRLNumber, j["number"].get<std::string>());
    return true;
  }
  if (auto* idp = dynamic_cast<const TScCRLIssuingDistributionPointExtension*>(&ext)) {
    if (!j["relative"].is_null()) {
      EXPECT_EQ(idp->DistributionPointName.GetText(), "Relative Name: " + RelativeNameText(j["relative"]));
    } else {
      ExpectGeneralNames(idp->DistributionPointName, j["full"]);
    }
    EXPECT_EQ(idp->OnlySomeReasons, ReasonsOf(j["reasons"]));
    EXPECT_EQ(idp->OnlyContainsUserCerts, j["user"].get<bool>());
    EXPECT_EQ(idp->OnlyContainsCACerts, j["ca"].get<bool>());
    EXPECT_EQ(idp->IndirectCRL, j["indirect"].get<bool>());
    EXPECT_EQ(idp->OnlyContainsAttributeCerts, j["attribute"].get<bool>());
    return true;
  }
  if (auto* reason = dynamic_cast<const TScCRLReasonCodeExtension*>(&ext)) {
    static const std::map<std::string, TScCRLReason> kReasons = {
        {"unspecified", crUnspecified},
        {"keyCompromise", crKeyCompromise},
        {"cACompromise", crCACompromise},
        {"affiliationChanged", crAffiliationChanged},
        {"superseded", crSuperseded},
        {"cessationOfOperation", crCessationOfOperation},
        {"certificateHold", crCertificateHold},
        {"removeFromCRL", crRemoveFromCRL},
        {"privilegeWithdrawn", crPrivilegeWithdrawn},
        {"aACompromise", crAACompromise}};
    EXPECT_EQ(reason->Reason, kReasons.at(j["reason"].get<std::string>()));
    return true;
  }
  if (auto* date = dynamic_cast<const TScCRLInvalidityDateExtension*>(&ext)) {
    // Here the reference gives seconds, so the divisor is 86400 instead of 86400000.
    EXPECT_NEAR(date->InvalidityDate,
                25569 + j["seconds"].get<double>() / 86400.0 + j["berlin_minutes"].get<int>() / 1440.0, 1e-9);
    return true;
  }
  if (auto* issuer = dynamic_cast<const TScCRLCertificateIssuerExtension*>(&ext)) {
    ExpectGeneralNames(issuer->CertificateIssuer, j["names"]);
    return true;
  }
  // Authority and subject info access both hold their entries in a TScInfoAccessList, so one
  // comparison serves both.
  const TScInfoAccessList* access = nullptr;
  if (auto* aia = dynamic_cast<const TScCertAuthorityInfoAccessExtension*>(&ext)) access = &aia->AccessDescriptions;
  if (auto* sia = dynamic_cast<const TScCertSubjectInfoAccessExtension*>(&ext)) access = &sia->AccessDescriptions;
  if (access) {
    const nlohmann::json& pairs = j["access"];
    EXPECT_EQ(access->GetCount(), static_cast<int32_t>(pairs.size()));
    for (int32_t i = 0; i < access->GetCount() && i < static_cast<int32_t>(pairs.size()); ++i) {
      EXPECT_EQ(access->GetInfoAccess(i)->AccessMethod.GetValue(), pairs[i][0].get<std::string>());
      keys_test::ExpectGeneralName(access->GetInfoAccess(i)->AccessLocation, pairs[i][1]);
    }
    return true;
  }
  // Kinds kept raw return false, so the caller does not count them.
  return false;
}

// Compares a decoded list with the reference's extensions, counting the kinds compared.
void ExpectSameExtensions(const TScExtensions& list, const nlohmann::json& exts, std::map<std::string, int>& kinds) {
  // Decoded extensions must come out in the same order as the reference's.
  EXPECT_EQ(list.GetCount(), static_cast<int32_t>(exts.size()));
  for (int32_t i = 0; i < list.GetCount() && i < static_cast<int32_t>(exts.size()); ++i) {
    const TScCertificateExtension& ext = *list.GetExtension(i);
    const nlohmann::json& j = exts[i];
    SCOPED_TRACE(j["oid"].get<std::string>());
    EXPECT_EQ(ext.OID().GetValue(), j["oid"].get<std::string>());
    EXPECT_EQ(ext.Critical, j["critical"].get<bool>());
    // The decoded object's class must be exactly the class the identifier table assigns to its
    // OID, which shows the list picked the kind by identifier.
    EXPECT_EQ(&ext.ClassType(), ExtensionClassForOID(ext.OID().GetValue()).Info);
    // "raw" appears only for some extensions; for those the stored value bytes must equal it.
    if (j.contains("raw")) {
      EXPECT_EQ(ext.Value, Hex(j["raw"].get<std::string>()));
    }
    // Counts are keyed by class name, matching the kind list the callers check afterwards.
    if (ExpectSameFields(ext, j)) ++kinds[ext.ClassName()];
  }
}

TEST(CertificateExtensions, TypedFieldsMatchCryptography) {
  const std::vector<ExtensionRecord>& records = ExtensionRecords();
  ASSERT_GT(records.size(), 250u);
  TimeZoneGuard zone;
  zone.Set("Europe/Berlin");
  std::map<std::string, int> kinds;
  std::map<std::string, int> outcomes;
  for (const ExtensionRecord& r : records) {
    SCOPED_TRACE(r.file + " #" + std::to_string(r.index));
    TScASN1Compiler compiler;
    TScLexemInfo* node = nullptr;
    // Records for which no extensions node can be obtained are skipped.
    if (!keys_test::CertificateExtensionsNode(compiler, r.der, node)) continue;
    TScExtensions list;
    // CodeOf gives -1 when DecodeFromLexem does not throw.
    const int code = CodeOf([&] { list.DecodeFromLexem(*node); });
    // A refused record's code is kept and the map is compared whole at the end, so a new refusal
    // or a changed outcome fails the test.
    if (!r.error.empty()) {
      outcomes[r.file] = code;
      continue;
    }
    ASSERT_EQ(code, -1);
    ExpectSameExtensions(list, r.exts, kinds);
  }
  // Every kind cryptography reads was compared, most of them many times.
  for (const char* kind : {"TScCertBasicConstraintsExtension", "TScCertKeyUsageExtension",
                           "TScCertExtendedKeyUsageExtension", "TScCertSubjectKeyIdExtension",
                           "TScCertAuthorityKeyIdExtension", "TScCertSubjectAlternativeNameExtension",
                           "TScCertIssuerAlternativeNameExtension", "TScCertPoliciesExtension",
                           "TScCertCRLDistributionPointsExtension", "TScCertFreshestCRLExtension",
                           "TScCertAuthorityInfoAccessExtension", "TScCertSubjectInfoAccessExtension",
                           "TScCertSignedCertificateTimestampListExtension"})
    EXPECT_GT(kinds[kind], 0) << kind;
  // Basic constraints appear in most certificates, so their count is checked against a larger
  // floor.
  EXPECT_GT(kinds["TScCertBasicConstraintsExtension"], 150);
  // Certificates whose extensions cryptography refuses, and what the list does with them here.
  EXPECT_EQ(outcomes, kRefusedByCryptography);
}

struct TextCase {
  const char* oid;
  const char* value;
  std::string text;
};

// Display texts of single values, as bytes and the text they give.
TEST(CertificateExtensions, DisplayTexts) {
  const TextCase cases[] = {
      {"2.5.29.19", "30 00", "Subject Type=End Entity; Path Length Constraint=None"},
      {"2.5.29.19", "30 06 01 01 FF 02 01 00", "Subject Type=CA; Path Length Constraint=0"},
      {"2.5.29.19", "30 07 01 01 FF 02 02 01 00", "Subject Type=CA; Path Length Constraint=256"},
      {"2.5.29.10", "30 04 03 02 07 80", "Subject Type=CA; Path Length Constraint=None"},
      {"2.5.29.10", "30 07 03 02 06 40 02 01 03", "Subject Type=End Entity; Path Length Constraint=3"},
      {"2.5.29.15", "03 02 05 A0", "Digital Signature, Key Encipherment"},
      {"2.5.29.15", "03 03 07 00 80", "Decipher Only"},
      {"2.5.29.15", "03 02 01 06", "Certificate Signing, CRL Signing"},
      {"2.5.29.15", "03 01 00", ""},
      {"2.5.29.37", "30 0F 06 08 2B 06 01 05 05 07 03 01 06 03 2A 03 04",
       "Server Authentication (1.3.6.1.5.5.7.3.1), 1.2.3.4 (1.2.3.4)"},
      {"2.5.29.14", "04 03 01 AB FF", "01abff"},
      {"2.5.29.35", "30 05 80 03 0A 0B 0C", "KeyID=0a0b0c"},
      {"2.5.29.35", "30 0B 80 01 01 A1 03 82 01 61 82 01 7F",
       "KeyID=01; \r\nCertificate Issuer: \r\nDNSName=a; \r\nCertificate SerialNumber=7F"},
      {"2.5.29.1", "30 13 A1 0E 30 0C 31 0A 30 08 06 03 55 04 03 0C 01 58 82 01 05",
       "KeyID=; \r\nCertificate Issuer: \r\nCN=X; \r\nCertificate SerialNumber=05"},
      {"2.5.29.17", "30 0D 82 05 61 2E 63 6F 6D 87 04 C0 00 02 01", "DNSName=a.com; IPAddress=c0 00 02 01"},
      {"2.5.29.9", "30 1A 30 18 06 03 55 04 0D 31 11 13 0F 44 69 72 20 41 74 74 72 69 62 75 74 65 20 31",
       "Description: Dir Attribute 1"},
      {"1.2.3.4", "04 02 AB CD", "0402abcd"},
      {"2.5.29.32", "30 08 30 06 06 04 55 1D 20 00", "[1]Certificate Policy: \r\nPolicy Identifier=All issuance policies"},
      {"2.5.29.32",
       "30 20 30 1E 06 04 55 1D 20 00 30 16 30 14 06 08 2B 06 01 05 05 07 02 01 16 08 68 74 74 70 3A 2F 2F 63",
       "[1]Certificate Policy: \r\nPolicy Identifier=All issuance policies; \r\n[1,1]Policy Qualifier Info: "
       "\r\nPolicy Qualifier Id=CPS; Qualifier: http://c"},
      {"2.5.29.32", "30 1B 30 19 06 03 2A 03 04 30 12 30 10 06 08 2B 06 01 05 05 07 02 02 30 04 0C 02 48 69",
       "[1]Certificate Policy: \r\nPolicy Identifier=1.2.3.4; \r\n[1,1]Policy Qualifier Info: \r\n"
       "Policy Qualifier Id=User Notice; Qualifier: Explicit Text=Hi"},
      {"2.5.29.32", "30 17 30 15 06 03 2A 03 04 30 0E 30 0C 06 08 2B 06 01 05 05 07 02 02 30 00",
       "[1]Certificate Policy: \r\nPolicy Identifier=1.2.3.4; \r\n[1,1]Policy Qualifier Info: \r\n"
       "Policy Qualifier Id=User Notice; Qualifier: Explicit Text="},
      {"2.5.29.32",
       "30 29 30 27 06 03 2A 03 04 30 20 30 1E 06 08 2B 06 01 05 05 07 02 02 30 12 30 0A 16 03 4F 72 67 30 03 02 01 01 "
       "1E 04 00 41 00 42",
       "[1]Certificate Policy: \r\nPolicy Identifier=1.2.3.4; \r\n[1,1]Policy Qualifier Info: \r\n"
       "Policy Qualifier Id=User Notice; Qualifier: Organization=Org; Explicit Text=AB"},
      {"2.5.29.33", "30 19 30 0B 06 04 55 1D 20 00 06 03 2A 03 04 30 0A 06 03 2A 03 05 06 03 2A 03 06",
       "Issuer Domain Policy=All issuance policies, Subject Domain Policy=1.2.3.4; \r\n"
       "Issuer Domain Policy=1.2.3.5, Subject Domain Policy=1.2.3.6"},
      {"2.5.29.31", "30 16 30 14 A0 12 A0 10 86 0E 68 74 74 70 3A 2F 2F 78 2F 61 2E 63 72 6C",
       "[1]CRL Distribution Point \r\nDistribution Point Name: \r\nURL=http://x/a.crl"},
      {"2.5.29.31", "30 1A 30 18 A0 12 A0 10 86 0E 68 74 74 70 3A 2F 2F 78 2F 61 2E 63 72 6C 81 02 06 40",
       "[1]CRL Distribution Point \r\nDistribution Point Name: \r\nURL=http://x/a.crl; \r\nCRL Reasons=Key Compromise"},
      {"2.5.29.46", "30 1C 30 1A A0 0D A1 0B 30 09 06 03 55 04 03 0C 02 50 32 81 03 07 80 80 A2 04 82 02 63 61",
       "[1]CRL Distribution Point \r\nDistribution Point Name: \r\nRelative Name: CN=P2; \r\nCRL Reasons=AA Compromise; "
       "\r\nCRL Issuer: \r\nDNSName=ca"},
      {"2.5.29.31", "30 0C 30 04 A2 02 82 00 30 04 81 02 00 00",
       "[1]CRL Distribution Point \r\n; \r\nCRL Issuer: \r\nDNSName=; \r\n[2]CRL Distribution Point \r\n"},
      {"1.3.6.1.5.5.7.1.1", "30 16 30 14 06 08 2B 06 01 05 05 07 30 01 86 08 68 74 74 70 3A 2F 2F 6F",
       "[1]Authority Info Access \r\nAccess Method=On-line Certificate Status Protocol (1.3.6.1.5.5.7.48.1); \r\n"
       "Alternative Name: URL=http://o"},
      {"1.3.6.1.5.5.7.1.11",
       "30 19 30 0D 06 08 2B 06 01 05 05 07 30 05 82 01 72 30 08 06 03 2A 03 04 86 01 75",
       "[1]Subject Info Access \r\nAccess Method=CA Repository (1.3.6.1.5.5.7.48.5); \r\nAlternative Name: DNSName=r; "
       "\r\n[2]Subject Info Access \r\nAccess Method=1.2.3.4 (1.2.3.4); \r\nAlternative Name: URL=u"},
      {"2.5.29.30", "30 19 A0 09 30 07 82 05 61 2E 63 6F 6D A1 0C 30 0A 87 08 0A 00 00 00 FF 00 00 00",
       "Permitted: DNSName=a.com; Excluded: IPAddress=0a 00 00 00 ff 00 00 00"},
      {"2.5.29.30", "30 14 A1 12 30 10 A4 0E 30 0C 31 0A 30 08 06 03 55 04 0A 0C 01 58", "Excluded: Directory Address: O=X"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(std::string(c.oid) + " " + c.value);
    std::unique_ptr<TScCertificateExtension> ext;
    // ASSERT_EQ ends the test on a failed decode, so ext is never dereferenced while null.
    ASSERT_EQ(CodeOf([&] { ext = ExtensionClassForOID(c.oid).Create(c.oid, false, Hex(c.value)); }), -1);
    EXPECT_EQ(ext->GetValueText(), c.text);
  }
}

// Values a kind cannot read, each with the code it raises.
TEST(CertificateExtensions, MalformedValues) {
  const struct {
    const char* oid;
    const char* value;
  } cases[] = {
      {"2.5.29.19", "30 03 02 01 FF"},           // negative path length
      {"2.5.29.19", "30 07 02 05 00 80 00 00 00"},  // path length above 2^31 - 1
      {"2.5.29.19", "30 0C 02 0A 01 00 00 00 00 00 00 00 00 00"},
      {"2.5.29.19", "31 00"},                    // not a SEQUENCE
      {"2.5.29.15", "04 02 05 A0"},              // not a BIT STRING
      {"2.5.29.15", "03 82 00 02 05 A0"},        // not DER
      {"2.5.29.14", "03 02 00 01"},              // not an OCTET STRING
      {"2.5.29.37", "30 03 02 01 01"},
      {"2.5.29.17", "30 03 89 01 00"},           // no such general name
      {"2.5.29.35", "30 03 83 01 00"},
      {"2.5.29.32", "30 13 30 11 06 03 2A 03 04 30 0A 30 08 06 03 2A 03 05 16 01 78"},  // unknown qualifier
      {"2.5.29.32", "30 17 30 15 06 03 2A 03 04 30 0E 30 0C 06 08 2B 06 01 05 05 07 02 01 30 00"},  // CPS, no URI
      {"2.5.29.32", "30 18 30 16 06 03 2A 03 04 30 0F 30 0D 06 08 2B 06 01 05 05 07 02 02 16 01 78"},  // notice, a URI
      {"2.5.29.33", "30 05 30 03 06 01 2A"},
      {"2.5.29.31", "30 04 30 02 A0 00"},        // an empty point-name choice
      {"1.3.6.1.5.5.7.1.1", "30 05 30 03 06 01 2A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.oid) + " " + c.value);
    // Every one of these values must raise seWrongExtensionData, whichever check rejects it; here
    // the extension is created as critical.
    EXPECT_EQ(CodeOf([&] { ExtensionClassForOID(c.oid).Create(c.oid, true, Hex(c.value)); }), seWrongExtensionData);
  }
}

// An extension list of the given (OID, critical, value) items, as DER.
std::vector<uint8_t> ExtensionListDer(const std::vector<std::tuple<std::string, int, std::string>>& items) {
  // The list is built through asn1_EXTENSIONS_DESC: SetCount sizes the root array, and each item
  // gets its ExtnID and ExtnValue; a critical field of -1 leaves the optional Critical flag
  // absent, 1 sets it TRUE and 0 sets it FALSE.
  TScASN1Compiler compiler;
  compiler.Prepare(asn1_EXTENSIONS_DESC);
  TScLexemInfo* root = compiler.GetRootLexem();
  root->SetCount(static_cast<int32_t>(items.size()));
  for (size_t i = 0; i < items.size(); ++i) {
    TScLexemInfo* item = root->GetItem(static_cast<int32_t>(i));
    item->GetLexemByName("ExtnID")->SetAsOID(std::get<0>(items[i]));
    if (std::get<1>(items[i]) >= 0) item->GetLexemByName("Critical")->SetEncoded(Hex(std::get<1>(items[i]) ? "01 01 FF" : "01 01 00"));
    item->GetLexemByName("ExtnValue")->SetAsBytes(Hex(std::get<2>(items[i])));
  }
  return compiler.Build();
}

void DecodeList(TScExtensions& list, const std::vector<uint8_t>& der) {
  TScASN1Compiler compiler;
  // Parsing must succeed before the list decodes from the root node.
  ASSERT_TRUE(compiler.Parse(asn1_EXTENSIONS_DESC, der));
  list.DecodeFromLexem(*compiler.GetRootLexem());
}

TEST(CertificateExtensions, ListKindsLookupAndCopies) {
  TScExtensions list;
  // The items are an unknown critical OID, basic constraints under the older identifier without a
  // flag, basic constraints with the flag, an issuer alternative name and a subject alternative
  // name.
  DecodeList(list, ExtensionListDer({{"1.2.3.4.5", 1, "05 00"},
                                     {"2.5.29.10", -1, "30 04 03 02 07 80"},
                                     {"2.5.29.19", 1, "30 06 01 01 FF 02 01 02"},
                                     {"2.5.29.18", -1, "30 03 82 01 62"},
                                     {"2.5.29.17", -1, "30 03 82 01 61"}}));
  ASSERT_EQ(list.GetCount(), 5);
  // An unknown critical extension stays raw.
  const TScCertificateExtension& raw = *list.GetExtension(0);
  // An identifier the table does not know stays the base class, and its text is the lower-case hex
  // of the value.
  EXPECT_EQ(&raw.ClassType(), &TScCertificateExtension::ClassInfo);
  EXPECT_TRUE(raw.Critical);
  EXPECT_EQ(raw.Value, Hex("05 00"));
  EXPECT_EQ(raw.GetValueText(), "0500");
  // Both basic-constraints identifiers give the kind; an absent flag reads False.
  EXPECT_FALSE(list.GetExtension(1)->Critical);
  EXPECT_EQ(&list.GetExtension(1)->ClassType(), &TScCertBasicConstraintsExtension::ClassInfo);
  EXPECT_EQ(&list.GetExtension(2)->ClassType(), &TScCertBasicConstraintsExtension::ClassInfo);
  // Lookup is by exact class: the first of a kind, never a descendant.
  EXPECT_EQ(list.FindByClass<TScCertBasicConstraintsExtension>(), list.GetExtension(1));
  // The alternative-name base class matches nothing, though both alternative-name kinds derive
  // from it.
  EXPECT_EQ(list.FindByClass<TScCertAlternativeNameExtension>(), nullptr);
  EXPECT_EQ(list.FindByClass<TScCertSubjectAlternativeNameExtension>(), list.GetExtension(4));
  EXPECT_EQ(list.FindByClass<TScCertIssuerAlternativeNameExtension>()->GetValueText(), "DNSName=b");
  EXPECT_EQ(list.FindByClass<TScCertKeyUsageExtension>(), nullptr);
  // The overload taking a ClassInfo matches only the exact base class, so it finds the raw item at
  // index 0 and skips the typed kinds.
  EXPECT_EQ(list.FindByClass(TScCertificateExtension::ClassInfo), list.GetExtension(0));

  // Copies keep the class and the typed fields.
  auto clone = list.GetExtension(2)->Clone();
  auto* bc = dynamic_cast<TScCertBasicConstraintsExtension*>(clone.get());
  ASSERT_NE(bc, nullptr);
  EXPECT_EQ(&bc->ClassType(), &TScCertBasicConstraintsExtension::ClassInfo);
  EXPECT_TRUE(bc->CA && bc->Critical && bc->HasPathLengthConstraint);
  EXPECT_EQ(bc->PathLengthConstraint, 2);
  TScExtensions copy;
  // Assign copies every item into new objects, so matching items in the two lists are distinct
  // pointers.
  copy.Assign(&list);
  ASSERT_EQ(copy.GetCount(), 5);
  EXPECT_EQ(copy.FindByClass<TScCertSubjectAlternativeNameExtension>()->GetValueText(), "DNSName=a");
  EXPECT_NE(copy.GetExtension(4), list.GetExtension(4));
  // Assign decodes the source's value with the target's kind.
  auto alt = TScCertificateExtension::Create<TScCertSubjectAlternativeNameExtension>("2.5.29.17", false, Hex("30 00"));
  // The issuer alternative name's OID and value are taken over, but the value is decoded as the
  // target's kind, so the OID stays 2.5.29.18.
  alt->Assign(list.GetExtension(3));
  EXPECT_EQ(alt->GeneralNames.GetCount(), 1);
  EXPECT_EQ(alt->OID().GetValue(), "2.5.29.18");
  // Basic constraints cannot read a GeneralNames value, so Assign raises seWrongExtensionData; a
  // source that is no extension at all raises seAssignError instead.
  EXPECT_EQ(CodeOf([&] { bc->Assign(list.GetExtension(3)); }), seWrongExtensionData);
  TScOId notAnExtension("1.2.3");
  EXPECT_EQ(CodeOf([&] { bc->Assign(&notAnExtension); }), seAssignError);
}

// Revocation lists (x509/custom/, PKITS and lists built by cryptography): the list extensions and
// every entry's extensions equal cryptography's.
TEST(CRLExtensions, TypedFieldsMatchCryptography) {
  int status = 0;
  // The crl argument switches the reference to revocation lists; unlike the certificate records, a
  // failed script fails this test.
  const std::string text = keys_test::RunCommand(
      zbx::testing::PythonInterpreter() + " " ZBX_TEST_DIR "/reference/extension_reference.py crl", &status);
  ASSERT_EQ(status, 0);
  TimeZoneGuard zone;
  zone.Set("Europe/Berlin");
  std::map<std::string, int> kinds;
  std::map<std::string, int> refused;
  size_t pos = 0, lists = 0;
  while (pos < text.size()) {
    const size_t end = text.find('\n', pos);
    const nlohmann::json j = nlohmann::json::parse(text.substr(pos, end - pos));
    pos = end + 1;
    const std::string file = j["file"].get<std::string>();
    SCOPED_TRACE(file);
    TScASN1Compiler compiler;
    bool parsed = false;
    // A list that throws or does not parse is skipped without any comparison.
    if (CodeOf([&] { parsed = compiler.Parse(asn1_CERTIFICATE_LIST_DESC, Hex(j["der"].get<std::string>())); }) != -1 ||
        !parsed)
      continue;
    TScExtensions list;
    // The list's extensions decode first, and entries decode only while code is still -1, so the
    // first failure stops decoding and its code is what gets recorded.
    int code = CodeOf([&] { list.DecodeFromLexem(*compiler.GetLexem("CrlExtensions")); });
    std::vector<std::unique_ptr<TScExtensions>> entries;
    TScLexemInfo* revoked = compiler.GetLexem("RevokedCertificates");
    for (int32_t i = 0; code == -1 && !revoked->GetIsNull() && i < revoked->GetCount(); ++i) {
      // Each revoked entry gets a list, even one without extensions, so entries lines up index by
      // index with the reference's "entries".
      entries.push_back(std::make_unique<TScExtensions>());
      TScLexemInfo* entryExtensions = revoked->GetItem(i)->GetLexemByName("CrlEntryExtensions");
      if (entryExtensions->GetIsNull()) continue;
      TScASN1Compiler entry;
      code = CodeOf([&] {
        // Entry extensions are parsed again from their encoded bytes with the list description,
        // and a failed parse is turned into seWrongDataFormat.
        if (!entry.Parse(asn1_EXTENSIONS_DESC, entryExtensions->GetEncoded())) throw EScError(seWrongDataFormat);
        entries.back()->DecodeFromLexem(*entry.GetRootLexem());
      });
    }
    // Refused lists record their code here instead of being compared.
    if (j.contains("error")) {
      refused[file] = code;
      continue;
    }
    ASSERT_EQ(code, -1);
    ExpectSameExtensions(list, j["exts"], kinds);
    ASSERT_EQ(entries.size(), j["entries"].size());
    for (size_t i = 0; i < entries.size(); ++i) ExpectSameExtensions(*entries[i], j["entries"][i], kinds);
    ++lists;
  }
  EXPECT_GT(lists, 180u);
  for (const char* kind : {"TScCRLNumberExtension", "TScCRLDeltaIndicatorExtension",
                           "TScCRLIssuingDistributionPointExtension", "TScCRLReasonCodeExtension",
                           "TScCRLInvalidityDateExtension", "TScCRLCertificateIssuerExtension",
                           "TScCertAuthorityKeyIdExtension", "TScCertFreshestCRLExtension"})
    EXPECT_GT(kinds[kind], 0) << kind;
  // Lists whose extensions cryptography refuses, with the outcome here.
  const std::map<std::string, int> kRefused = {
      {"x509/custom/crl_inval_cert_issuer_entry_ext.pem", seWrongExtensionData},  // not a GeneralNames
      {"x509/custom/crl_unsupported_reason.pem", kAccepted},   // a code outside the table reads as unspecified
      {"x509/custom/crl_dup_entry_ext.pem", kAccepted},        // a duplicate entry extension
      {"x509/custom/crl_bad_version.pem", kAccepted},          // faults outside the extension values
      {"x509/custom/crl_inner_outer_mismatch.der", kAccepted},
      {"x509/custom/crl_invalid_time.der", kAccepted},
      {"x509/custom/crl_issuer_invalid_printable_string.der", kAccepted},
  };
  EXPECT_EQ(refused, kRefused);
}

// The entries of the list kinds copy whole and take only their own class.
TEST(CertificateExtensions, EntryCopies) {
  // These values are the ones the display-text cases use, so the expected fields are the ones
  // shown there.
  auto policies = TScCertificateExtension::Create<TScCertPoliciesExtension>(
      "2.5.29.32", false,
      Hex("30 29 30 27 06 03 2A 03 04 30 20 30 1E 06 08 2B 06 01 05 05 07 02 02 30 12 30 0A 16 03 4F 72 67 30 03 02 01 "
          "01 1E 04 00 41 00 42"));
  auto mappings = TScCertificateExtension::Create<TScCertPolicyMappingsExtension>(
      "2.5.29.33", false, Hex("30 0B 30 09 06 04 55 1D 20 00 06 01 2A"));
  auto points = TScCertificateExtension::Create<TScCertCRLDistributionPointsExtension>(
      "2.5.29.31", false, Hex("30 1C 30 1A A0 0D A1 0B 30 09 06 03 55 04 03 0C 02 50 32 81 03 07 80 80 A2 04 82 02 63 61"));
  auto access = TScCertificateExtension::Create<TScCertAuthorityInfoAccessExtension>(
      "1.3.6.1.5.5.7.1.1", false, Hex("30 16 30 14 06 08 2B 06 01 05 05 07 30 01 86 08 68 74 74 70 3A 2F 2F 6F"));

  const TScPolicy& policy = *policies->Policies.GetPolicy(0);
  // Clone copies the entry together with its qualifiers.
  auto policyCopy = policy.Clone();
  auto& p = dynamic_cast<TScPolicy&>(*policyCopy);
  EXPECT_EQ(p.PolicyIdentifier, "1.2.3.4");
  ASSERT_EQ(p.Qualifiers.size(), 1u);
  EXPECT_EQ(p.Qualifiers[0].Organization, "Org");
  EXPECT_EQ(p.Qualifiers[0].ExplicitText, "AB");

  auto mappingCopy = mappings->PolicyMappings.GetMapping(0)->Clone();
  auto& m = dynamic_cast<TScPolicyMapping&>(*mappingCopy);
  EXPECT_EQ(m.IssuerDomainPolicy.GetValue(), "2.5.29.32.0");
  EXPECT_EQ(m.SubjectDomainPolicy.GetValue(), "1.2");

  auto pointCopy = points->DistributionPoints.GetDistributionPoint(0)->Clone();
  auto& d = dynamic_cast<TScCRLDistributionPoint&>(*pointCopy);
  EXPECT_EQ(d.DistributionPointName.GetText(), "Relative Name: CN=P2");
  EXPECT_EQ(d.Reasons, CRLReasonBit(crAACompromise));
  EXPECT_EQ(d.CRLIssuer.GetText(), "DNSName=ca");

  auto accessCopy = access->AccessDescriptions.GetInfoAccess(0)->Clone();
  auto& a = dynamic_cast<TScInfoAccess&>(*accessCopy);
  EXPECT_EQ(a.AccessMethod.GetValue(), "1.3.6.1.5.5.7.48.1");
  EXPECT_EQ(a.AccessLocation.GetText(), "URL=http://o");

  // Each takes only its own class.
  TScPersistent* entries[] = {&p, &m, &d, &a};
  // Every ordered pair of distinct entry types is tried (4 × 3 = 12 Assign calls), and each must
  // raise seAssignError.
  for (TScPersistent* target : entries) {
    for (TScPersistent* source : entries) {
      if (target != source) EXPECT_EQ(CodeOf([&] { target->Assign(source); }), seAssignError) << target->ClassName();
    }
  }
}

// The class of every identifier the list knows; anything else, even a near miss, stays raw.
TEST(CertificateExtensions, ClassByIdentifier) {
  // Matching uses the exact text: an extra arc, a leading space or an empty string all fall back
  // to the base class.
  const std::pair<const char*, const char*> rows[] = {
      {"2.5.29.10", "TScCertBasicConstraintsExtension"},
      {"2.5.29.19", "TScCertBasicConstraintsExtension"},
      {"2.5.29.15", "TScCertKeyUsageExtension"},
      {"2.5.29.37", "TScCertExtendedKeyUsageExtension"},
      {"2.5.29.14", "TScCertSubjectKeyIdExtension"},
      {"2.5.29.35", "TScCertAuthorityKeyIdExtension"},
      {"2.5.29.1", "TScCertAuthorityKeyIdExtension"},
      {"2.5.29.17", "TScCertSubjectAlternativeNameExtension"},
      {"2.5.29.18", "TScCertIssuerAlternativeNameExtension"},
      {"2.5.29.9", "TScCertSubjectDirectoryAttributesExtension"},
      {"2.5.29.32", "TScCertPoliciesExtension"},
      {"2.5.29.33", "TScCertPolicyMappingsExtension"},
      {"2.5.29.30", "TScCertNameConstraintsExtension"},
      {"2.5.29.31", "TScCertCRLDistributionPointsExtension"},
      {"2.5.29.46", "TScCertFreshestCRLExtension"},
      {"1.3.6.1.5.5.7.1.1", "TScCertAuthorityInfoAccessExtension"},
      {"1.3.6.1.5.5.7.1.11", "TScCertSubjectInfoAccessExtension"},
      {"2.5.29.20", "TScCRLNumberExtension"},
      {"2.5.29.27", "TScCRLDeltaIndicatorExtension"},
      {"2.5.29.28", "TScCRLIssuingDistributionPointExtension"},
      {"2.5.29.21", "TScCRLReasonCodeExtension"},
      {"2.5.29.24", "TScCRLInvalidityDateExtension"},
      {"2.5.29.29", "TScCRLCertificateIssuerExtension"},
      {"1.3.6.1.4.1.11129.2.4.2", "TScCertSignedCertificateTimestampListExtension"},
      {"2.5.29.190", "TScCertificateExtension"},
      {"2.5.29.19.0", "TScCertificateExtension"},
      {" 2.5.29.19", "TScCertificateExtension"},
      {"", "TScCertificateExtension"},
  };
  for (const auto& [oid, name] : rows) EXPECT_STREQ(ExtensionClassForOID(oid).Info->Name, name) << oid;
  // Every class once: the base, the kinds and the alternative-name base.
  std::set<const TClassInfo*> classes;
  for (const TScExtensionClass& cls : ExtensionClasses()) classes.insert(cls.Info);
  // There are 22 kinds in the table above, plus the base class and the alternative-name base,
  // which gives 24.
  EXPECT_EQ(classes.size(), 24u);
  EXPECT_EQ(classes.count(&TScCertAlternativeNameExtension::ClassInfo), 1u);
}

// Name constraints: subtrees with a minimum other than 0 or with a maximum are marked, being a form
// defined for no use.
TEST(CertificateExtensions, NameConstraintSubtrees) {
  const struct {
    const char* value;
    bool plain;
  } cases[] = {
      {"30 09 A0 07 30 05 82 03 61 2E 62", true},
      {"30 0C A0 0A 30 08 82 03 61 2E 62 80 01 00", true},
      {"30 0C A0 0A 30 08 82 03 61 2E 62 80 01 01", false},
      {"30 0C A1 0A 30 08 82 03 61 2E 62 81 01 02", false},
  };
  for (const auto& c : cases) {
    // Each value holds a single subtree, so the permitted and excluded counts always add up to 1.
    auto ext = TScCertificateExtension::Create<TScCertNameConstraintsExtension>("2.5.29.30", true, Hex(c.value));
    EXPECT_EQ(ext->PlainSubtrees, c.plain) << c.value;
    EXPECT_EQ(ext->Permitted.GetCount() + ext->Excluded.GetCount(), 1) << c.value;
  }
  // A value cut off inside the subtree raises seWrongExtensionData.
  EXPECT_EQ(CodeOf([] { TScCertificateExtension::Create<TScCertNameConstraintsExtension>("2.5.29.30", true, Hex("30 04 A0 02 30")); }),
            seWrongExtensionData);
}

// A value the kind cannot read makes the whole list fail; the extensions before it stay.
TEST(CertificateExtensions, MalformedValueFailsTheList) {
  TScExtensions list;
  const int code = CodeOf([&] {
    // The first value decodes, the second is not a BIT STRING and throws, and the third is never
    // reached, so the count is 1.
    DecodeList(list, ExtensionListDer({{"2.5.29.19", 1, "30 00"}, {"2.5.29.15", 1, "04 02 05 A0"}, {"2.5.29.14", 0, "04 00"}}));
  });
  EXPECT_EQ(code, seWrongExtensionData);
  EXPECT_EQ(list.GetCount(), 1);
  // A later decode replaces the content.
  DecodeList(list, ExtensionListDer({{"2.5.29.14", 0, "04 01 07"}}));
  ASSERT_EQ(list.GetCount(), 1);
  EXPECT_EQ(list.GetExtension(0)->GetValueText(), "07");
}

// Revocation-list and entry extensions: fields and texts.
TEST(CRLExtensions, FieldsAndTexts) {
  // Several reason codes show "Unspecified" instead of failing, and numbers show their encoded
  // bytes in upper-case hex, e.g. "00FF".
  const TextCase cases[] = {
      {"2.5.29.20", "02 01 05", "CRL Number: 05"},
      {"2.5.29.20", "02 02 00 FF", "CRL Number: 00FF"},
      {"2.5.29.27", "02 02 01 00", "Base CRL Number: 0100"},
      {"2.5.29.21", "0A 01 01", "CRL Reason: Key Compromise"},
      {"2.5.29.21", "0A 01 07", "CRL Reason: Unspecified"},
      {"2.5.29.21", "0A 01 00", "CRL Reason: Unspecified"},
      {"2.5.29.21", "0A 01 0A", "CRL Reason: AA Compromise"},
      {"2.5.29.21", "0A 01 08", "CRL Reason: Remove From CRL"},
      {"2.5.29.21", "0A 01 09", "CRL Reason: Privilege Withdrawn"},
      {"2.5.29.21", "0A 01 06", "CRL Reason: Certificate Hold"},
      {"2.5.29.21", "0A 01 0B", "CRL Reason: Unspecified"},
      {"2.5.29.28", "30 03 81 01 FF",
       "Issuing CRL Distribution Point \r\nOnly Contains User Certs=True; \r\nOnly Contains CA Certs=False; \r\n"
       "Indirect CRL=False; \r\nOnly Contains Attribute Certs=False"},
      {"2.5.29.28", "30 19 A0 0A A0 08 86 06 68 74 74 70 3A 2F 82 01 FF 83 02 05 20 84 01 FF 85 01 FF",
       "Issuing CRL Distribution Point \r\nDistribution Point Name: \r\nURL=http:/\r\nOnly Contains User Certs=False; "
       "\r\nOnly Contains CA Certs=True; \r\nOnly Some Reasons=CA Compromise; \r\nIndirect CRL=True; \r\n"
       "Only Contains Attribute Certs=True"},
      {"2.5.29.29", "30 05 82 03 63 61 32", "Certificate Issuer: \r\nDNSName=ca2"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(std::string(c.oid) + " " + c.value);
    std::unique_ptr<TScCertificateExtension> ext;
    ASSERT_EQ(CodeOf([&] { ext = ExtensionClassForOID(c.oid).Create(c.oid, false, Hex(c.value)); }), -1);
    EXPECT_EQ(ext->GetValueText(), c.text);
  }
  auto idp = TScCertificateExtension::Create<TScCRLIssuingDistributionPointExtension>("2.5.29.28", true, Hex("30 03 81 01 FF"));
  EXPECT_TRUE(idp->OnlyContainsUserCerts);
  EXPECT_FALSE(idp->OnlyContainsCACerts || idp->IndirectCRL || idp->OnlyContainsAttributeCerts);
  EXPECT_EQ(idp->OnlySomeReasons, 0);
  EXPECT_EQ(idp->DistributionPointName.GetCount(), 0);
  auto reason = TScCertificateExtension::Create<TScCRLReasonCodeExtension>("2.5.29.21", false, Hex("0A 01 03"));
  EXPECT_EQ(reason->Reason, crAffiliationChanged);
  EXPECT_EQ(dynamic_cast<TScCRLReasonCodeExtension&>(*reason->Clone()).Reason, crAffiliationChanged);

  // The invalidity date is local time by the rules in force at that date.
  TimeZoneGuard zone;
  zone.Set("Europe/Berlin");
  // Expected values are this day count plus the local time of day in seconds over 86400.
  const double day = 45293;  // 2024-01-02
  auto winter = TScCertificateExtension::Create<TScCRLInvalidityDateExtension>(
      "2.5.29.24", false, Hex("18 0F 32 30 32 34 30 31 30 32 30 33 30 34 30 35 5A"));
  EXPECT_NEAR(winter->InvalidityDate, day + (4 * 3600 + 4 * 60 + 5) / 86400.0, 1e-9);
  auto summer = TScCertificateExtension::Create<TScCRLInvalidityDateExtension>(
      "2.5.29.24", false, Hex("17 0D 32 34 30 37 30 32 32 32 30 30 30 30 5A"));  // 2024-07-02 22:00 UTC
  // From 2024-01-02 to 2024-07-03 is 29 + 29 + 31 + 30 + 31 + 30 + 3 = 183 days, since 2024 is a
  // leap year.
  EXPECT_NEAR(summer->InvalidityDate, day + 183, 1e-9);  // 2024-07-03 00:00 summer time
  EXPECT_EQ(summer->GetValueText().rfind("Invalidity Date: ", 0), 0u);
  // The offset 17 is the length of "Invalidity Date: ", so finding no colon after it means no time
  // part is printed.
  EXPECT_EQ(summer->GetValueText().find(':', 17), std::string::npos) << "no time part at midnight";

  // None of these values holds a one-byte reason, and each must be refused.
  for (const char* bad : {"02 01 05", "0A 00", "30 00"}) {
    EXPECT_EQ(CodeOf([&] { TScCertificateExtension::Create<TScCRLReasonCodeExtension>("2.5.29.21", false, Hex(bad)); }),
              seWrongExtensionData)
        << bad;
  }
  EXPECT_EQ(CodeOf([&] { TScCertificateExtension::Create<TScCRLNumberExtension>("2.5.29.20", false, Hex("04 01 05")); }),
            seWrongExtensionData);
}

// A serialized timestamp of version byte `version`: 32-byte log id, time, extensions of extLength
// bytes, hash and signature codes, a signature of sigLength bytes.
std::vector<uint8_t> Sct(uint8_t version, uint64_t ms, size_t extLength, uint8_t hash, uint8_t sig, size_t sigLength) {
  // The layout is version (1), log id (32), time (8, big-endian), extensions length (2) and bytes,
  // hash and signature codes (2), then signature length (2) and bytes; with no extensions and a
  // one-byte signature that comes to 48 bytes, one more than the 47-byte minimum tested below.
  std::vector<uint8_t> out{version};
  for (int i = 0; i < 32; ++i) out.push_back(static_cast<uint8_t>(i));
  for (int i = 7; i >= 0; --i) out.push_back(static_cast<uint8_t>(ms >> (8 * i)));
  out.push_back(static_cast<uint8_t>(extLength >> 8));
  out.push_back(static_cast<uint8_t>(extLength));
  out.insert(out.end(), extLength, 0xEE);
  out.push_back(hash);
  out.push_back(sig);
  out.push_back(static_cast<uint8_t>(sigLength >> 8));
  out.push_back(static_cast<uint8_t>(sigLength));
  for (size_t i = 0; i < sigLength; ++i) out.push_back(static_cast<uint8_t>(0xA0 + i));
  return out;
}

// Writes the low 16 bits big-endian; higher bits are dropped.
void Put16(std::vector<uint8_t>& out, size_t value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}

// The extension value: an OCTET STRING around the serialized list of the items (each with its
// length, or with lengthDelta added to it), with listDelta added to the list length.
std::vector<uint8_t> SctValue(const std::vector<std::vector<uint8_t>>& items, int itemDelta = 0, int listDelta = 0,
                              const std::vector<uint8_t>& tail = {}) {
  // Negative deltas shrink the stated lengths below the real ones, and tail adds bytes inside the
  // list that belong to no item.
  std::vector<uint8_t> body;
  for (const auto& item : items) {
    Put16(body, static_cast<size_t>(static_cast<int>(item.size()) + itemDelta));
    body.insert(body.end(), item.begin(), item.end());
  }
  body.insert(body.end(), tail.begin(), tail.end());
  std::vector<uint8_t> list;
  Put16(list, static_cast<size_t>(static_cast<int>(body.size()) + listDelta));
  list.insert(list.end(), body.begin(), body.end());
  std::vector<uint8_t> out{0x04};
  // The OCTET STRING length uses DER's short form below 128, 0x81 plus one byte below 256, and
  // 0x82 plus two bytes otherwise.
  if (list.size() >= 256) {
    out.push_back(0x82);
    Put16(out, list.size());
  } else {
    if (list.size() >= 128) out.push_back(0x81);
    out.push_back(static_cast<uint8_t>(list.size()));
  }
  out.insert(out.end(), list.begin(), list.end());
  return out;
}

std::unique_ptr<TScCertSignedCertificateTimestampListExtension> DecodeScts(const std::vector<uint8_t>& value) {
  return TScCertificateExtension::Create<TScCertSignedCertificateTimestampListExtension>("1.3.6.1.4.1.11129.2.4.2",
                                                                                        false, value);
}

TEST(SignedCertificateTimestamps, HandBuiltLists) {
  TimeZoneGuard zone;
  // Kolkata keeps a fixed offset of 330 minutes all year, hence 330 / 1440 in the expected times.
  zone.Set("Asia/Kolkata");
  const uint64_t ms = 1700000000123;
  // The first item has hash code 4 and signature code 3, read as SHA-256 and EC; the second has
  // codes 2 and 1, read as SHA-1 and RSA.
  auto two = DecodeScts(SctValue({Sct(0, ms, 0, 4, 3, 3), Sct(0, 0, 5, 2, 1, 1)}));
  ASSERT_EQ(two->Timestamps.GetCount(), 2);
  const TScSignedCertificateTimestamp& first = *two->Timestamps.GetTimestamp(0);
  EXPECT_EQ(first.Version, 0);
  EXPECT_EQ(first.LogId.size(), 32u);
  EXPECT_EQ(first.LogId[31], 31);
  EXPECT_EQ(first.HashAlgorithm, shSHA256);
  EXPECT_EQ(first.SignatureAlgorithm, pkEC);
  EXPECT_EQ(first.Signature, Hex("A0 A1 A2"));
  EXPECT_NEAR(first.Timestamp, 25569 + ms / 86400000.0 + 330 / 1440.0, 1e-9);
  const TScSignedCertificateTimestamp& second = *two->Timestamps.GetTimestamp(1);
  EXPECT_EQ(second.HashAlgorithm, shSHA1);
  EXPECT_EQ(second.SignatureAlgorithm, pkRSA);
  EXPECT_EQ(second.Signature, Hex("A0"));
  EXPECT_NEAR(second.Timestamp, 25569 + 330 / 1440.0, 1e-12);  // 1970-01-01 00:00 UTC in local time
  // Version byte 0 prints as "v1", followed by the hex of the log id, and items are separated by a
  // blank line.
  EXPECT_EQ(two->GetValueText().rfind("v1\r\n000102", 0), 0u);
  EXPECT_NE(two->GetValueText().find("\r\na0a1a2\r\n\r\nv1\r\n"), std::string::npos);

  // A version other than 1 keeps only its version; a single byte left at the end is ignored.
  auto other = DecodeScts(SctValue({std::vector<uint8_t>{1, 2, 3}}, 0, 0, {0x55}));
  ASSERT_EQ(other->Timestamps.GetCount(), 1);
  EXPECT_EQ(other->Timestamps.GetTimestamp(0)->Version, 1);
  EXPECT_TRUE(other->Timestamps.GetTimestamp(0)->LogId.empty());
  EXPECT_EQ(other->GetValueText().rfind("v2\r\n", 0), 0u);

  // Hash and signature codes outside the tables.
  // The last local instant of year 9999 still renders.
  auto codes = DecodeScts(SctValue({Sct(0, 253402300799999 - 330 * 60000, 0, 9, 0, 1), Sct(0, 0, 0, 0, 2, 1)}));
  EXPECT_NE(codes->GetValueText().find("9999"), std::string::npos);
  EXPECT_EQ(codes->Timestamps.GetTimestamp(0)->HashAlgorithm, shNone);
  EXPECT_EQ(codes->Timestamps.GetTimestamp(0)->SignatureAlgorithm, pkRSA);
  EXPECT_EQ(codes->Timestamps.GetTimestamp(1)->SignatureAlgorithm, pkDSA);

  // Copies.
  auto copy = two->Clone();
  auto* scts = dynamic_cast<TScCertSignedCertificateTimestampListExtension*>(copy.get());
  ASSERT_NE(scts, nullptr);
  EXPECT_EQ(scts->GetValueText(), two->GetValueText());
  TScSignedCertificateTimestamp assigned;
  assigned.Assign(&first);
  EXPECT_EQ(assigned.GetText(), first.GetText());
  // A timestamp accepts only another timestamp, not a whole extension.
  EXPECT_EQ(CodeOf([&] { assigned.Assign(two.get()); }), seAssignError);
}

TEST(SignedCertificateTimestamps, MalformedLists) {
  TimeZoneGuard zone;
  zone.Set("Asia/Kolkata");
  // good carries an 8-byte signature, cutSignature drops its last byte, and noSignatureLength
  // loses its two-byte signature length and one signature byte, so the item ends right after the
  // codes.
  const std::vector<uint8_t> good = Sct(0, 5, 0, 4, 3, 8);
  std::vector<uint8_t> cutSignature = good;
  cutSignature.resize(good.size() - 1);
  std::vector<uint8_t> noSignatureLength = Sct(0, 5, 4, 4, 3, 1);
  noSignatureLength.resize(noSignatureLength.size() - 3);
  const struct {
    const char* name;
    std::vector<uint8_t> value;
  } cases[] = {
      {"empty list 00 00", Hex("04 02 00 00")},
      {"one byte", Hex("04 01 00")},
      {"no list", Hex("04 00")},
      {"list length 1", Hex("04 03 00 01 00")},
      {"list length too long", SctValue({good}, 0, 1)},
      {"list length too short", SctValue({good}, 0, -1)},
      {"item length 0", SctValue({{}})},
      {"item past the list", SctValue({good}, 1)},
      {"cut signature", SctValue({cutSignature})},
      {"signature length 0", SctValue({Sct(0, 5, 0, 4, 3, 0)})},
      {"list ends after the codes", SctValue({noSignatureLength})},
      {"fewer than 47 bytes", SctValue({std::vector<uint8_t>(46, 0)})},
      {"local time past year 9999", SctValue({Sct(0, 253402300799999, 0, 4, 3, 1)})},
      {"extensions past the list", SctValue({Sct(0, 5, 0, 4, 3, 1)}, 0, 0, {})},
      {"not an OCTET STRING", Hex("30 02 00 00")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> value = c.value;
    // Offset 2 + 2 + 2 + 41 skips the OCTET STRING header, the list length, the item length and
    // version + log id + time (1 + 32 + 8), landing on the high byte of the extensions length;
    // 0xFF there claims extensions far past the list.
    if (std::string(c.name) == "extensions past the list") value[2 + 2 + 2 + 41] = 0xFF;  // extensions length
    EXPECT_EQ(CodeOf([&] { DecodeScts(value); }), seWrongExtensionData);
  }
}

}  // namespace
}  // namespace zbx::secure
