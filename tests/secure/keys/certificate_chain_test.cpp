// Chain validation: chains made with the `cryptography` builders and trustme (extensions repeated
// or malformed, long chains, name constraints of every form), each with its status set and
// compared with `openssl verify`; the work a costly, forged or heavily constrained chain asks for
// (signatures, name comparisons); the PKITS path-validation cases of signatures, validity, name
// chaining, basic constraints and key usage.
#include <gtest/gtest.h>

#include <map>

#include "certificate_test_support.h"
#include "secure/keys/certificate_chain.h"
#include "secure/keys/name_constraints.h"
#include "time_zone_guard.h"

namespace zbx::secure {
namespace {

using keys_test::CertificateFromFile;
using keys_test::Quote;
using keys_test::ReferenceLines;
using keys_test::VectorsPath;

const std::map<std::string, TScCertificateStatus> kFlagNames = {
    {"csOtherError", csOtherError},
    {"csExpired", csExpired},
    {"csInsecureSignature", csInsecureSignature},
    {"csForbiddenSignature", csForbiddenSignature},
    {"csInvalidPolicies", csInvalidPolicies},
    {"csUnknownCriticalExtension", csUnknownCriticalExtension},
    {"csCRLNotFound", csCRLNotFound},
    {"csCRLIsNotValid", csCRLIsNotValid},
    {"csCertificateIsRevoked", csCertificateIsRevoked},
    {"csInvalidBasicConstraints", csInvalidBasicConstraints},
    {"csInvalidKeyUsage", csInvalidKeyUsage},
    {"csIssuerNotEqualSubject", csIssuerNotEqualSubject},
    {"csInvalidSubjectName", csInvalidSubjectName},
    {"csUntrustedRoot", csUntrustedRoot},
    {"csInvalidSignature", csInvalidSignature},
};

std::string FlagsText(TScCertificateStatusSet set) {
  std::string out;
  for (const auto& [name, flag] : kFlagNames)
    if (set.Contains(flag)) out += (out.empty() ? "" : " ") + name;
  return "[" + out + "]";
}

TScCertificateStatusSet Verify(const std::vector<std::unique_ptr<TScCertificate>>& chain) {
  std::vector<TScCertificate*> list;
  for (const auto& c : chain) list.push_back(c.get());
  TScCertificateStatusSet status = {csExpired, csCRLNotFound};  // replaced, not added to
  TScCertificateChain::VerifyChain(nullptr, list, status);
  return status;
}

TEST(CertificateChain, BuiltChainsAndOpensslVerify) {
  TempFolder folder;
  const std::vector<nlohmann::json> cases = ReferenceLines("chain_fixtures.py", Quote(folder.Path()));
  ASSERT_GT(cases.size(), 20u);
  int compared = 0;
  for (const nlohmann::json& c : cases) {
    const std::string name = c["name"].get<std::string>();
    SCOPED_TRACE(name);
    std::vector<std::unique_ptr<TScCertificate>> chain;
    std::vector<std::string> files;
    for (const auto& file : c["chain"]) {
      files.push_back(file.get<std::string>());
      chain.push_back(CertificateFromFile(files.back()));
    }
    TScCertificateStatusSet expected;
    for (const auto& flag : c["expected"]) expected.Include(kFlagNames.at(flag.get<std::string>()));
    const TScCertificateStatusSet status = Verify(chain);
    EXPECT_EQ(FlagsText(status), FlagsText(expected));

    // openssl with the last certificate as the only trusted one, checking a server's chain.
    std::string untrusted;
    for (size_t i = 1; i + 1 < files.size(); ++i) untrusted += " -untrusted " + Quote(files[i]);
    int rc = 0;
    keys_test::RunCommand("openssl verify -purpose sslserver -CAfile " + Quote(files.back()) + untrusted + " " +
                              Quote(files[0]) + " >/dev/null 2>&1",
                          &rc);
    const bool opensslAccepts = rc == 0;
    const std::string difference = c["difference"].is_null() ? "" : c["difference"].get<std::string>();
    if (difference.empty()) {
      EXPECT_EQ(opensslAccepts, status.Empty());
    } else {
      // The classes of difference: openssl accepts weak hashes, skips policies by default, binds
      // only dotted common names and compares names with their trailing dots.
      EXPECT_TRUE(opensslAccepts);
      EXPECT_FALSE(status.Empty());
      const TScCertificateStatusSet allowed =
          difference == "signature hash strength" ? TScCertificateStatusSet{csInsecureSignature, csForbiddenSignature}
          : difference == "common name as DNS name" || difference == "trailing dot"
              ? TScCertificateStatusSet{csInvalidSubjectName}
              : TScCertificateStatusSet{csInvalidPolicies};
      EXPECT_EQ(status.Bits() & ~allowed.Bits(), 0) << difference;
    }
    ++compared;
  }
  EXPECT_GE(compared, 20);
}

// Ten intermediates whose keys would cost seconds a signature, below a root that signs only the
// top one; and ten whose signatures are all valid but the root's on the top one. Both fail as
// `openssl verify` fails them, checking at most two signatures: the root's own and its one on the
// top intermediate (a refused key checks none).
TEST(CertificateChain, CostlyAndForgedChainsCheckTwoSignatures) {
  TempFolder folder;
  const std::vector<nlohmann::json> lines = ReferenceLines("costly_key_fixtures.py", Quote(folder.Path()));
  ASSERT_EQ(lines.size(), 1u);
  for (const char* name : {"costly", "forged"}) {
    SCOPED_TRACE(name);
    std::vector<std::unique_ptr<TScCertificate>> chain;
    std::string untrusted;
    const nlohmann::json& files = lines[0]["chains"][name];
    ASSERT_EQ(files.size(), 12u);
    for (size_t i = 0; i < files.size(); ++i) {
      chain.push_back(CertificateFromFile(files[i].get<std::string>()));
      if (i > 0 && i + 1 < files.size()) untrusted += " -untrusted " + Quote(files[i].get<std::string>());
    }
    const uint64_t before = TScCertificate::SignatureCheckCount();
    EXPECT_EQ(FlagsText(Verify(chain)), FlagsText({csInvalidSignature}));
    EXPECT_LE(TScCertificate::SignatureCheckCount() - before, 2u);
    int rc = 0;
    keys_test::RunCommand("openssl verify -CAfile " + Quote(files.back().get<std::string>()) + untrusted + " " +
                              Quote(files[0].get<std::string>()) + " >/dev/null 2>&1",
                          &rc);
    EXPECT_NE(rc, 0);
  }
}

// Authorities of 512 excluded subtrees each over a leaf of 600 names, beside `openssl verify`:
// below a forged link (DNS and IP subtrees) no name is compared at all; a genuine chain is judged
// within 2^20 comparisons over the whole chain, and one that would take more is refused unchecked
// where openssl, which bounds each authority and certificate alone, accepts it.
TEST(CertificateChain, NameConstraintWorkIsBoundedOverTheChain) {
  TempFolder folder;
  const std::vector<nlohmann::json> lines = ReferenceLines("constrained_chain_fixtures.py", Quote(folder.Path()));
  ASSERT_EQ(lines.size(), 1u);
  struct Case {
    const char* name;
    TScCertificateStatusSet expected;
    uint64_t minComparisons, maxComparisons;
    bool opensslAccepts;
  };
  const Case cases[] = {
      {"forged_dns", {csInvalidSignature}, 0, 0, false},
      {"forged_ip", {csInvalidSignature}, 0, 0, false},
      {"two_cas", {}, 2 * 600 * 512, size_t{1} << 20, true},
      {"four_cas", {csInvalidSubjectName}, 0, 0, true},
      {"excluded", {csInvalidSubjectName}, 1, size_t{1} << 20, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const nlohmann::json& files = lines[0]["chains"][c.name];
    std::vector<std::unique_ptr<TScCertificate>> chain;
    std::string untrusted;
    for (size_t i = 0; i < files.size(); ++i) {
      chain.push_back(CertificateFromFile(files[i].get<std::string>()));
      if (i > 0 && i + 1 < files.size()) untrusted += " -untrusted " + Quote(files[i].get<std::string>());
    }
    const uint64_t before = NameComparisonCount();
    EXPECT_EQ(FlagsText(Verify(chain)), FlagsText(c.expected));
    const uint64_t comparisons = NameComparisonCount() - before;
    EXPECT_GE(comparisons, c.minComparisons);
    EXPECT_LE(comparisons, c.maxComparisons);
    int rc = 0;
    keys_test::RunCommand("openssl verify -CAfile " + Quote(files.back().get<std::string>()) + untrusted + " " +
                              Quote(files[0].get<std::string>()) + " >/dev/null 2>&1",
                          &rc);
    EXPECT_EQ(rc == 0, c.opensslAccepts);
  }
}

TEST(CertificateChain, EmptyListIsOnlyUntrusted) {
  TScCertificateStatusSet status = {csExpired};
  TScCertificateChain::VerifyChain(nullptr, {}, status);
  EXPECT_EQ(status, TScCertificateStatusSet{csUntrustedRoot});
}

struct PkitsCase {
  const char* section;
  std::vector<const char*> chain;  // below the trust anchor, leaf first
  TScCertificateStatusSet expected;
};

// Expected sets follow the package's rules: names compare byte for byte (the whitespace,
// capitalisation and string-type rollover cases differ from RFC 5280), a DSA key whose parameters
// are inherited does not build, and certificates without distribution points are not checked
// for revocation (so the cRLSign cases pass). The DSA cases are signed with SHA-1, judged insecure
// whatever the certificate's own key.
const PkitsCase kPkits[] = {
    {"4.1.1", {"ValidCertificatePathTest1EE", "GoodCACert"}, {}},
    {"4.1.2", {"InvalidCASignatureTest2EE", "BadSignedCACert"}, {csInvalidSignature}},
    {"4.1.3", {"InvalidEESignatureTest3EE", "GoodCACert"}, {csInvalidSignature}},
    {"4.1.4", {"ValidDSASignaturesTest4EE", "DSACACert"}, {csInsecureSignature}},
    {"4.1.5", {"ValidDSAParameterInheritanceTest5EE", "DSAParametersInheritedCACert", "DSACACert"},
     {csInvalidSignature, csInsecureSignature}},
    {"4.1.6", {"InvalidDSASignatureTest6EE", "DSACACert"}, {csInvalidSignature, csInsecureSignature}},
    {"4.2.1", {"InvalidCAnotBeforeDateTest1EE", "BadnotBeforeDateCACert"}, {csExpired}},
    {"4.2.2", {"InvalidEEnotBeforeDateTest2EE", "GoodCACert"}, {csExpired}},
    {"4.2.3", {"Validpre2000UTCnotBeforeDateTest3EE", "GoodCACert"}, {}},
    {"4.2.4", {"ValidGeneralizedTimenotBeforeDateTest4EE", "GoodCACert"}, {}},
    {"4.2.5", {"InvalidCAnotAfterDateTest5EE", "BadnotAfterDateCACert"}, {csExpired}},
    {"4.2.6", {"InvalidEEnotAfterDateTest6EE", "GoodCACert"}, {csExpired}},
    {"4.2.7", {"Invalidpre2000UTCEEnotAfterDateTest7EE", "GoodCACert"}, {csExpired}},
    {"4.2.8", {"ValidGeneralizedTimenotAfterDateTest8EE", "GoodCACert"}, {}},
    {"4.3.1", {"InvalidNameChainingTest1EE", "GoodCACert"}, {csIssuerNotEqualSubject}},
    {"4.3.2", {"InvalidNameChainingOrderTest2EE", "NameOrderingCACert"}, {csIssuerNotEqualSubject}},
    {"4.3.3", {"ValidNameChainingWhitespaceTest3EE", "GoodCACert"}, {csIssuerNotEqualSubject}},
    {"4.3.4", {"ValidNameChainingWhitespaceTest4EE", "GoodCACert"}, {csIssuerNotEqualSubject}},
    {"4.3.5", {"ValidNameChainingCapitalizationTest5EE", "GoodCACert"}, {csIssuerNotEqualSubject}},
    {"4.3.6", {"ValidNameUIDsTest6EE", "UIDCACert"}, {}},
    {"4.3.7", {"ValidRFC3280MandatoryAttributeTypesTest7EE", "RFC3280MandatoryAttributeTypesCACert"}, {}},
    {"4.3.8", {"ValidRFC3280OptionalAttributeTypesTest8EE", "RFC3280OptionalAttributeTypesCACert"}, {}},
    {"4.3.9", {"ValidUTF8StringEncodedNamesTest9EE", "UTF8StringEncodedNamesCACert"}, {}},
    {"4.3.10",
     {"ValidRolloverfromPrintableStringtoUTF8StringTest10EE", "RolloverfromPrintableStringtoUTF8StringCACert"},
     {csIssuerNotEqualSubject}},
    {"4.3.11", {"ValidUTF8StringCaseInsensitiveMatchTest11EE", "UTF8StringCaseInsensitiveMatchCACert"},
     {csIssuerNotEqualSubject}},
    {"4.6.1", {"InvalidMissingbasicConstraintsTest1EE", "MissingbasicConstraintsCACert"}, {csInvalidBasicConstraints}},
    {"4.6.2", {"InvalidcAFalseTest2EE", "basicConstraintsCriticalcAFalseCACert"}, {csInvalidBasicConstraints}},
    {"4.6.3", {"InvalidcAFalseTest3EE", "basicConstraintsNotCriticalcAFalseCACert"}, {csInvalidBasicConstraints}},
    {"4.6.4", {"ValidbasicConstraintsNotCriticalTest4EE", "basicConstraintsNotCriticalCACert"}, {}},
    {"4.6.5", {"InvalidpathLenConstraintTest5EE", "pathLenConstraint0subCACert", "pathLenConstraint0CACert"},
     {csInvalidBasicConstraints}},
    {"4.6.6", {"InvalidpathLenConstraintTest6EE", "pathLenConstraint0subCACert", "pathLenConstraint0CACert"},
     {csInvalidBasicConstraints}},
    {"4.6.7", {"ValidpathLenConstraintTest7EE", "pathLenConstraint0CACert"}, {}},
    {"4.6.8", {"ValidpathLenConstraintTest8EE", "pathLenConstraint0CACert"}, {}},
    {"4.6.9",
     {"InvalidpathLenConstraintTest9EE", "pathLenConstraint6subsubCA00Cert", "pathLenConstraint6subCA0Cert",
      "pathLenConstraint6CACert"},
     {csInvalidBasicConstraints}},
    {"4.6.10",
     {"InvalidpathLenConstraintTest10EE", "pathLenConstraint6subsubCA00Cert", "pathLenConstraint6subCA0Cert",
      "pathLenConstraint6CACert"},
     {csInvalidBasicConstraints}},
    {"4.6.11",
     {"InvalidpathLenConstraintTest11EE", "pathLenConstraint6subsubsubCA11XCert", "pathLenConstraint6subsubCA11Cert",
      "pathLenConstraint6subCA1Cert", "pathLenConstraint6CACert"},
     {csInvalidBasicConstraints}},
    {"4.6.12",
     {"InvalidpathLenConstraintTest12EE", "pathLenConstraint6subsubsubCA11XCert", "pathLenConstraint6subsubCA11Cert",
      "pathLenConstraint6subCA1Cert", "pathLenConstraint6CACert"},
     {csInvalidBasicConstraints}},
    {"4.6.13",
     {"ValidpathLenConstraintTest13EE", "pathLenConstraint6subsubsubCA41XCert", "pathLenConstraint6subsubCA41Cert",
      "pathLenConstraint6subCA4Cert", "pathLenConstraint6CACert"},
     {}},
    {"4.6.14",
     {"ValidpathLenConstraintTest14EE", "pathLenConstraint6subsubsubCA41XCert", "pathLenConstraint6subsubCA41Cert",
      "pathLenConstraint6subCA4Cert", "pathLenConstraint6CACert"},
     {}},
    {"4.6.15", {"ValidSelfIssuedpathLenConstraintTest15EE", "pathLenConstraint0SelfIssuedCACert", "pathLenConstraint0CACert"},
     {}},
    {"4.6.16",
     {"InvalidSelfIssuedpathLenConstraintTest16EE", "pathLenConstraint0subCA2Cert", "pathLenConstraint0SelfIssuedCACert",
      "pathLenConstraint0CACert"},
     {csInvalidBasicConstraints}},
    {"4.6.17",
     {"ValidSelfIssuedpathLenConstraintTest17EE", "pathLenConstraint1SelfIssuedsubCACert", "pathLenConstraint1subCACert",
      "pathLenConstraint1SelfIssuedCACert", "pathLenConstraint1CACert"},
     {}},
    {"4.7.1", {"InvalidkeyUsageCriticalkeyCertSignFalseTest1EE", "keyUsageCriticalkeyCertSignFalseCACert"},
     {csInvalidKeyUsage}},
    {"4.7.2", {"InvalidkeyUsageNotCriticalkeyCertSignFalseTest2EE", "keyUsageNotCriticalkeyCertSignFalseCACert"},
     {csInvalidKeyUsage}},
    {"4.7.3", {"ValidkeyUsageNotCriticalTest3EE", "keyUsageNotCriticalCACert"}, {}},
    {"4.7.4", {"InvalidkeyUsageCriticalcRLSignFalseTest4EE", "keyUsageCriticalcRLSignFalseCACert"}, {}},
    {"4.7.5", {"InvalidkeyUsageNotCriticalcRLSignFalseTest5EE", "keyUsageNotCriticalcRLSignFalseCACert"}, {}},
};

// 2020-06-01 00:00 UTC, inside the test data's validity.
constexpr int64_t kPkitsClock = 1590969600;

TEST(CertificateChain, Pkits) {
  TimeZoneGuard zone;
  zone.Set("Europe/Berlin");
  platform::SetClockOverride([] { return kPkitsClock; });
  const std::string folder = VectorsPath("x509/PKITS_data/certs/");
  for (const PkitsCase& c : kPkits) {
    SCOPED_TRACE(c.section);
    std::vector<std::unique_ptr<TScCertificate>> chain;
    for (const char* name : c.chain) chain.push_back(CertificateFromFile(folder + name + ".crt"));
    chain.push_back(CertificateFromFile(folder + "TrustAnchorRootCertificate.crt"));
    EXPECT_EQ(FlagsText(Verify(chain)), FlagsText(c.expected));
  }
}

}  // namespace
}  // namespace zbx::secure
