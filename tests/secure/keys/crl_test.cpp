// Revocation lists: lists made by `cryptography` and `openssl ca` against `cryptography`'s reading,
// issuer checks, revocation entries (reasons, delta removals, indirect lists), applicability,
// deltas, revocation through the chain check, the cryptography-vectors and PKITS lists, armour,
// and the lookup of lists for distribution points.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <tuple>

#include "certificate_test_support.h"
#include "crl_fixtures.h"
#include "secure/base/sc_error.h"
#include "secure/keys/certificate_chain.h"
#include "secure/keys/crl.h"
#include "secure/keys/crl_extensions.h"
#include "secure/keys/crl_reason.h"
#include "secure/keys/distinguished_name.h"
#include "secure/keys/distribution_point_extensions.h"
#include "secure/keys/extension_list.h"
#include "secure/keys/revoked_certificate.h"
#include "time_zone_guard.h"

namespace zbx::secure {
namespace {

using keys_test::CertificateFromFile;
using keys_test::CodeOf;
using keys_test::CRLFromBytes;
using keys_test::CRLFromFile;
using keys_test::Quote;
using keys_test::VectorsPath;

int64_t CrlUnixSeconds(double days) { return std::llround((days - 25569.0) * 86400.0); }

std::string CrlLowerHex(const std::vector<uint8_t>& bytes) {
  std::string out;
  for (uint8_t b : bytes) out += "0123456789abcdef"[b >> 4], out += "0123456789abcdef"[b & 15];
  return out;
}

using Fixtures = keys_test::CRLFixtures;

TEST(CRL, ListsMatchCryptography) {
  const nlohmann::json& crls = Fixtures::Get().Manifest()["crls"];
  ASSERT_GT(crls.size(), 10u);
  for (const auto& [name, r] : crls.items()) {
    SCOPED_TRACE(name);
    auto crl = CRLFromFile(r["file"].get<std::string>());
    EXPECT_EQ(CrlLowerHex(crl->GetIssuerName()->Encode()), r["issuer"].get<std::string>());
    EXPECT_EQ(CrlUnixSeconds(crl->GetThisUpdateUTC()), r["this_update"].get<int64_t>());
    EXPECT_EQ(CrlUnixSeconds(crl->GetNextUpdateUTC()), r["next_update"].get<int64_t>());
  }
}

TEST(CRL, CheckIssuer) {
  Fixtures& f = Fixtures::Get();
  auto base = f.CRL("base");
  // A byte of the signed part: the CRL number 1 made 2.
  std::vector<uint8_t> der = base->GetRawData();
  const std::vector<uint8_t> number = keys_test::Hex("06 03 55 1D 14 04 03 02 01 01");
  auto at = std::search(der.begin(), der.end(), number.begin(), number.end());
  ASSERT_NE(at, der.end());
  at[9] = 0x02;
  auto tampered = std::make_unique<TScCRL>(nullptr);
  tampered->SetRawData(der);
  // The outer algorithm made sha384WithRSAEncryption.
  der = base->GetRawData();
  const std::vector<uint8_t> sha256Id = keys_test::Hex("06 09 2A 86 48 86 F7 0D 01 01 0B");
  auto outer = std::find_end(der.begin(), der.end(), sha256Id.begin(), sha256Id.end());
  outer[10] = 0x0C;
  auto mismatched = std::make_unique<TScCRL>(nullptr);
  mismatched->SetRawData(der);
  // Both identifiers made an unknown one (...1.1.99): the list is read, its signature never verifies.
  der = base->GetRawData();
  for (auto it = std::search(der.begin(), der.end(), sha256Id.begin(), sha256Id.end()); it != der.end();
       it = std::search(it + 1, der.end(), sha256Id.begin(), sha256Id.end()))
    it[10] = 0x63;
  auto unknown = std::make_unique<TScCRL>(nullptr);
  unknown->SetRawData(der);
  auto openssl = f.CRL("openssl");

  struct Case {
    const char* name;
    TScCRL* crl;
    std::string issuer;
    TScCertificateStatusSet expected;
  };
  const Case cases[] = {
      {"right issuer", base.get(), "ca", {}},
      {"openssl ca -gencrl", openssl.get(), "ca", {}},
      {"issuer without cRLSign", base.get(), "ca-no-crl-sign", {csInvalidKeyUsage}},
      {"another authority", base.get(), "other-ca", {csIssuerNotEqualSubject, csInvalidSignature}},
      {"changed byte", tampered.get(), "ca", {csInvalidSignature}},
      {"outer algorithm differs", mismatched.get(), "ca", {csInvalidSignature}},
      {"unknown algorithm", unknown.get(), "ca", {csInvalidSignature}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto issuer = f.Certificate(c.issuer);
    TScCertificateStatusSet status;
    c.crl->CheckIssuer(issuer.get(), status);
    EXPECT_EQ(status, c.expected);
  }
  EXPECT_EQ(CodeOf([&] { base->VerifySignature(nullptr); }), seInvalidInputArgs);
}

TEST(CRL, RevocationEntries) {
  Fixtures& f = Fixtures::Get();
  struct Case {
    const char* crl;
    const char* certificate;
    bool revoked;
    int reason;
  };
  const Case cases[] = {
      {"base", "revoked", true, crKeyCompromise},
      {"base", "good", false, crUnspecified},
      {"base", "held", true, crCertificateHold},
      {"openssl", "revoked", true, crKeyCompromise},
      // A delta's removeFromCRL entry is a reason of its own, which the chain check honours.
      {"delta", "held", true, crRemoveFromCRL},
      {"delta", "revoked", false, crUnspecified},
      // An indirect list: 1234 is listed for a third authority, ABCDEF01 for ours.
      {"indirect", "good", false, crUnspecified},
      {"indirect", "revoked", true, crSuperseded},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.crl) + " / " + c.certificate);
    auto crl = f.CRL(c.crl);
    auto certificate = f.Certificate(c.certificate);
    int8_t reason = -1;
    EXPECT_EQ(crl->IsRevoked(certificate.get(), reason), c.revoked);
    EXPECT_EQ(reason, c.reason);
  }
  auto base = f.CRL("base");
  ASSERT_EQ(base->GetRevokedCount(), 2);
  EXPECT_EQ(base->GetRevoked(0)->SerialNumber, "00ABCDEF01");
  EXPECT_EQ(base->GetRevoked(1)->SerialNumber, "5555");
  // A copy keeps serial, date and the decoded entry extensions.
  auto copy = base->GetRevoked(1)->Clone();
  auto* entry = dynamic_cast<TScRevokedCertificate*>(copy.get());
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->SerialNumber, "5555");
  EXPECT_EQ(entry->RevocationDate, base->GetRevoked(1)->RevocationDate);
  auto* code = entry->GetCrlEntryExtensions().FindByClass<TScCRLReasonCodeExtension>();
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(code->Reason, crCertificateHold);
  // Lists compare by their bytes; an assigned list is equal.
  TScCRL assigned(nullptr);
  assigned.Assign(*base);
  EXPECT_TRUE(assigned.IsEqual(base.get()));
  EXPECT_FALSE(assigned.IsEqual(f.CRL("delta").get()));
  EXPECT_EQ(CodeOf([&] {
              int8_t reason;
              base->IsRevoked(nullptr, reason);
            }),
            seInvalidInputArgs);
}

TEST(CRL, Applicability) {
  Fixtures& f = Fixtures::Get();
  struct Case {
    const char* crl;
    const char* certificate;
    bool valid;
  };
  const Case cases[] = {
      {"base", "good", true},
      {"other-issuer", "good", false},
      {"idp-user", "good", true},
      {"idp-user", "sub-ca", false},
      {"idp-ca", "good", false},
      {"idp-ca", "sub-ca", true},
      {"idp-attr", "good", false},
      {"idp-full-match", "good", true},
      {"idp-full-other", "good", false},
      {"indirect", "via-indirect", true},
      {"indirect", "good", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.crl) + " / " + c.certificate);
    auto crl = f.CRL(c.crl);
    auto certificate = f.Certificate(c.certificate);
    const auto points = certificate->GetCRLDistributionPoints();
    ASSERT_NE(points, nullptr);
    EXPECT_EQ(crl->IsValidFor(certificate.get(), points->DistributionPoints.GetDistributionPoint(0)), c.valid);
  }
  // A delta of a base: same scope, a deltaCRLIndicator, BaseCRLNumber <= the base's number < its own.
  const std::tuple<const char*, const char*, bool> deltas[] = {
      {"base", "delta", true},
      {"base", "delta-other-idp", false},
      {"base", "delta-other-aki", false},
      {"base-with-aki", "delta-same-aki", true},
      {"base-with-aki", "delta-other-aki", false},
      {"base-128", "delta-of-128", true},
      {"base-128", "delta-replayed", false},
      {"base-128", "delta-later-base", false},
      {"base-128", "delta-base-number", false},
      {"base-128", "complete-at-delta", false},
      {"delta-of-128", "delta-of-128", false},
  };
  for (const auto& [base, delta, expected] : deltas)
    EXPECT_EQ(f.CRL(base)->IsDeltaFor(f.CRL(delta).get()), expected) << base << " / " << delta;
  EXPECT_EQ(CodeOf([&] { f.CRL("base")->IsDeltaFor(nullptr); }), seInvalidInputArgs);
}

// Hands out lists by the first name of a distribution point.
struct TestLists {
  std::map<std::string, TScCRL*> byUrl;
  std::map<std::string, TScCRL*> freshByUrl;  // answers of update requests (none: nothing)
  std::vector<std::pair<std::string, bool>> calls;
  bool raise = false;

  TScObtainCRLEvent Event() {
    return [this](IClassTyped*, const TScGeneralNames& names, bool update, TScCRLRef& crl) {
      const std::string url = names.GetCount() > 0 ? names.GetItem(0)->Value : std::string();
      calls.emplace_back(url, update);
      if (raise) throw EScError(seInternalError);
      if (update) {
        auto fresh = freshByUrl.find(url);
        crl = BorrowCRL(fresh == freshByUrl.end() ? nullptr : fresh->second);
        return;
      }
      auto it = byUrl.find(url);
      crl = BorrowCRL(it == byUrl.end() ? nullptr : it->second);
    };
  }
};

constexpr const char* kBase = "http://crl.example/ca.crl";
constexpr const char* kDelta = "http://crl.example/delta.crl";
constexpr const char* kReasons = "http://crl.example/reasons.crl";
constexpr const char* kIndirect = "http://other.example/indirect.crl";

TEST(CRL, RevocationThroughChainCheck) {
  Fixtures& f = Fixtures::Get();
  auto base = f.CRL("base");
  auto delta = f.CRL("delta");
  auto deltaOtherAki = f.CRL("delta-other-aki");
  auto stale = f.CRL("stale");
  auto idpUser = f.CRL("idp-user");
  struct Case {
    const char* name;
    const char* certificate;
    const char* issuer;
    std::map<std::string, TScCRL*> lists;
    std::map<std::string, TScCRL*> fresh;
    bool raise;
    TScCertificateStatusSet expected;
  };
  const Case cases[] = {
      {"revoked", "revoked", "ca", {{kBase, base.get()}}, {}, false, {csCertificateIsRevoked}},
      {"not revoked", "good", "ca", {{kBase, base.get()}}, {}, false, {}},
      {"without distribution points", "no-points", "ca", {{kBase, base.get()}}, {}, false, {}},
      {"removed by its delta", "held", "ca", {{kBase, base.get()}, {kDelta, delta.get()}}, {}, false, {}},
      // A delta of another scope is no delta of this base: absent, the base decides.
      {"delta of another authority key", "held", "ca", {{kBase, base.get()}, {kDelta, deltaOtherAki.get()}}, {}, false,
       {csCertificateIsRevoked}},
      {"no list", "good", "ca", {}, {}, false, {csCRLNotFound}},
      {"handler raises", "good", "ca", {{kBase, base.get()}}, {}, true, {csCRLNotFound}},
      {"stale, nothing fresher", "good", "ca", {{kBase, stale.get()}}, {}, false, {csCRLNotFound}},
      {"stale, then fresh", "revoked", "ca", {{kBase, stale.get()}}, {{kBase, base.get()}}, false,
       {csCertificateIsRevoked}},
      {"list for users only, authority certificate", "sub-ca", "ca", {{kBase, idpUser.get()}}, {}, false,
       {csCRLIsNotValid}},
      // A list its issuer may not sign (or did not sign) is the list's fault, not the certificate's.
      {"issuer without cRLSign", "good", "ca-no-crl-sign", {{kBase, base.get()}}, {}, false, {csCRLIsNotValid}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto certificate = f.Certificate(c.certificate);
    auto issuer = f.Certificate(c.issuer);
    TestLists lists{c.lists, c.fresh, {}, c.raise};
    TScCertificateStatusSet status;
    TScCertificateChain::VerifyChain(lists.Event(), {certificate.get(), issuer.get()}, status);
    EXPECT_EQ(status.Bits(), c.expected.Bits());
    if (std::string(c.name) == "without distribution points") {
      EXPECT_TRUE(lists.calls.empty());
    }
    if (std::string(c.name) == "stale, then fresh") {
      EXPECT_EQ(lists.calls, (std::vector<std::pair<std::string, bool>>{{kBase, false}, {kBase, true}}));
    }
  }
  auto certificate = f.Certificate("good");
  TScCertificateStatusSet status;
  EXPECT_EQ(CodeOf([&] { certificate->CheckRevocation(nullptr, nullptr, status); }), seInvalidInputArgs);
}

// Lists that may or may not decide revocation, the same list answering the update request too
// (as a cache does), against `openssl verify -crl_check` with the lists given (the second one for
// a certificate's second distribution point) as the only ones. A list limited to some reasons,
// or read for a point limited to some, decides "not revoked" only together with lists of the
// other reasons.
TEST(CRL, UsableListsJudgedByOpenssl) {
  Fixtures& f = Fixtures::Get();
  TempFolder folder;
  struct Case {
    const char* crl;
    const char* certificate;
    TScCertificateStatusSet expected;
    const char* second = nullptr;
    bool asOpenssl = true;
    const char* delta = nullptr;  // the list at the certificate's delta address
  };
  const Case cases[] = {
      {"base", "good", {}},
      {"base", "revoked", {csCertificateIsRevoked}},
      {"stale-revoking", "good", {csCRLIsNotValid}},
      {"stale-revoking", "revoked", {csCRLIsNotValid, csCertificateIsRevoked}},
      {"future", "good", {csCRLIsNotValid}},
      {"future", "revoked", {csCRLIsNotValid}},
      {"unknown-critical", "good", {csCRLIsNotValid}},
      {"unknown-critical", "revoked", {csCRLIsNotValid}},
      {"unknown-noncritical", "good", {}},
      {"unknown-noncritical", "revoked", {csCertificateIsRevoked}},
      {"unknown-critical-entry", "good", {csCRLIsNotValid}},
      {"some-reasons", "good", {csCRLIsNotValid}},
      {"some-reasons", "revoked", {csCertificateIsRevoked}},
      {"other-reasons", "good", {csCRLIsNotValid}},
      {"some-reasons", "two-points", {}, "other-reasons"},
      {"some-reasons", "two-points", {csCRLIsNotValid}, "some-reasons"},
      {"base", "reasons-point", {csCRLIsNotValid}},
      // A delta served where the complete list is named: the revocation before its base unseen.
      {"delta", "revoked", {csCRLIsNotValid}},
      // A point naming another authority as its lists' issuer: neither the certificate's issuer's
      // list (another scope) nor the indirect list (its issuer not vouched for) decides. openssl
      // takes the issuer's list when it has no issuing distribution point, for any point (RFC 5280
      // section 6.3.3 (b)(1) does not).
      {"idp-indirect-point", "via-indirect", {csCRLIsNotValid}},
      {"base", "via-indirect", {csCRLIsNotValid}, nullptr, false},
      {"indirect", "via-indirect", {csCRLIsNotValid}},
      // At the delta address: a delta of the base releases the certificate; a list that is no delta
      // of it (replayed or kept from an earlier base, of a later base, numbered as the base,
      // complete) decides nothing and counts as absent: the base alone decides, for a revoked and
      // for a good certificate.
      {"base", "held", {csCertificateIsRevoked}},
      {"base", "held", {}, nullptr, true, "delta"},
      {"base-128", "held", {}, nullptr, true, "delta-of-128"},
      {"base-128", "held", {csCertificateIsRevoked}, nullptr, true, "delta-replayed"},
      {"base-128", "held", {csCertificateIsRevoked}, nullptr, true, "delta-later-base"},
      {"base-128", "held", {csCertificateIsRevoked}, nullptr, true, "delta-base-number"},
      {"base-128", "held", {csCertificateIsRevoked}, nullptr, true, "complete-at-delta"},
      {"base-128", "good-with-delta", {}, nullptr, true, "delta-replayed"},
      {"base-128", "good-with-delta", {}, nullptr, true, "delta-later-base"},
      // A delta its issuer did not sign is the list's fault and decides nothing either.
      {"base", "held", {csCRLIsNotValid, csCertificateIsRevoked}, nullptr, true, "delta-forged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.crl) + " / " + c.certificate + (c.second ? std::string(" / ") + c.second : "") +
                 (c.delta ? std::string(", delta ") + c.delta : ""));
    auto crl = f.CRL(c.crl);
    auto second = f.CRL(c.second ? c.second : c.crl);
    auto certificate = f.Certificate(c.certificate);
    auto issuer = f.Certificate("ca");
    TestLists lists{{{kBase, crl.get()}, {kReasons, second.get()}, {kIndirect, crl.get()}},
                    {{kBase, crl.get()}, {kReasons, second.get()}, {kIndirect, crl.get()}}};
    std::unique_ptr<TScCRL> delta = c.delta ? f.CRL(c.delta) : nullptr;
    if (delta) lists.byUrl[kDelta] = lists.freshByUrl[kDelta] = delta.get();
    TScCertificateStatusSet status;
    TScCertificateChain::VerifyChain(lists.Event(), {certificate.get(), issuer.get()}, status);
    EXPECT_EQ(status.Bits(), c.expected.Bits());

    const std::string pem = folder / "list.pem";
    int rc = 0;
    std::vector<std::string> names = {c.crl};
    if (c.second != nullptr && names[0] != c.second) names.push_back(c.second);
    if (c.delta != nullptr) names.push_back(c.delta);
    std::string listsPem;
    for (const std::string& name : names) {
      listsPem += keys_test::RunCommand("openssl crl -inform DER -in " + Quote(f.File(name)), &rc);
      ASSERT_EQ(rc, 0);
    }
    std::ofstream(pem) << listsPem;
    // -extended_crl: without it openssl takes no list limited to some reasons; -use_deltas: nor a
    // delta list.
    const std::string out = keys_test::RunCommand("openssl verify -crl_check -extended_crl -use_deltas -CAfile " +
                                                      Quote(f.CertificateFile("ca")) +
                                                      " -CRLfile " + Quote(pem) + " " +
                                                      Quote(f.CertificateFile(c.certificate)) + " 2>&1",
                                                  &rc);
    EXPECT_EQ(rc == 0, status.Empty() == c.asOpenssl) << out;
  }
}

TEST(CRL, VectorLists) {
  struct Case {
    const char* file;
    int code;           // of the import; -1: read
    int entries;        // -1: not asked
    bool nextUpdate;
    const char* extension;  // a list extension class expected, or ""
  };
  const Case cases[] = {
      {"crl_empty.pem", -1, 0, true, ""},
      {"crl_all_reasons.pem", -1, 12, true, ""},
      {"crl_almost_10k.pem", -1, 9999, true, ""},
      {"crl_delta_crl_indicator.pem", -1, 0, true, "TScCRLDeltaIndicatorExtension"},
      {"crl_idp_fullname_only.pem", -1, -1, true, "TScCRLIssuingDistributionPointExtension"},
      {"crl_idp_only_ca.pem", -1, -1, true, "TScCRLIssuingDistributionPointExtension"},
      {"crl_no_next_update.pem", -1, -1, false, ""},
      {"crl_invalid_time.der", seWrongCRLContext, -1, false, ""},
      {"crl_md2_unknown_crit_entry_ext.pem", -1, 1, true, ""},
      {"crl_unsupported_reason.pem", -1, 1, true, ""},
      {"crl_empty_no_sequence.der", -1, 0, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::vector<uint8_t> bytes = keys_test::ReadFileBytes(VectorsPath(std::string("x509/custom/") + c.file));
    ASSERT_FALSE(bytes.empty());
    std::unique_ptr<TScCRL> crl;
    EXPECT_EQ(CodeOf([&] { crl = CRLFromBytes(bytes); }), c.code);
    if (c.code != -1) continue;
    if (c.entries >= 0) {
      EXPECT_EQ(crl->GetRevokedCount(), c.entries);
    }
    EXPECT_EQ(crl->GetNextUpdateUTC() != 0, c.nextUpdate);
    if (*c.extension) {
      TScExtensions* extensions = crl->GetCrlExtensions();
      bool found = false;
      for (int32_t i = 0; i < extensions->GetCount(); ++i)
        found = found || std::string(extensions->GetExtension(i)->ClassType().Name) == c.extension;
      EXPECT_TRUE(found);
    }
  }
}

// The issuing distribution points of the vector lists, as `cryptography` reads them.
TEST(CRL, VectorIssuingDistributionPoints) {
  struct Case {
    const char* file;
    bool indirect, userOnly, caOnly, attributeOnly;
    bool someReasons;
    int names;
  };
  const Case cases[] = {
      {"crl_idp_fullname_indirect_crl.pem", true, false, false, false, false, 1},
      {"crl_idp_fullname_only.pem", false, false, false, false, false, 1},
      {"crl_idp_fullname_only_aa.pem", false, false, false, true, false, 1},
      {"crl_idp_fullname_only_user.pem", false, true, false, false, false, 1},
      {"crl_idp_only_ca.pem", false, false, true, false, false, 1},
      {"crl_idp_reasons_only.pem", false, false, false, false, true, 0},
      {"crl_idp_relative_user_all_reasons.pem", false, true, false, false, true, 1},
      {"crl_idp_relativename_only.pem", false, false, false, false, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto crl = CRLFromFile(VectorsPath(std::string("x509/custom/") + c.file));
    auto* idp = crl->GetCrlExtensions()->FindByClass<TScCRLIssuingDistributionPointExtension>();
    ASSERT_NE(idp, nullptr);
    EXPECT_EQ(idp->IndirectCRL, c.indirect);
    EXPECT_EQ(idp->OnlyContainsUserCerts, c.userOnly);
    EXPECT_EQ(idp->OnlyContainsCACerts, c.caOnly);
    EXPECT_EQ(idp->OnlyContainsAttributeCerts, c.attributeOnly);
    EXPECT_EQ(idp->OnlySomeReasons != 0, c.someReasons);
    EXPECT_EQ(idp->DistributionPointName.GetCount(), c.names);
  }
}

TEST(CRL, PkitsRevokedCertificates) {
  const std::string certs = VectorsPath("x509/PKITS_data/certs/");
  const std::string crls = VectorsPath("x509/PKITS_data/crls/");
  struct Case {
    const char* certificate;
    const char* crl;
    bool revoked;
  };
  const Case cases[] = {
      {"InvalidRevokedEETest3EE", "GoodCACRL", true},
      {"ValidCertificatePathTest1EE", "GoodCACRL", false},
      {"InvalidRevokedCATest2EE", "RevokedsubCACRL", false},
      {"RevokedsubCACert", "GoodCACRL", true},
      {"InvalidBadCRLSignatureTest4EE", "BadCRLSignatureCACRL", false},
      {"InvalidBadCRLIssuerNameTest5EE", "BadCRLIssuerNameCACRL", false},
      {"InvalidWrongCRLTest6EE", "WrongCRLCACRL", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.certificate);
    auto certificate = CertificateFromFile(certs + c.certificate + ".crt");
    auto crl = CRLFromFile(crls + c.crl + ".crl");
    int8_t reason;
    EXPECT_EQ(crl->IsRevoked(certificate.get(), reason), c.revoked);
  }
  // The authority's list is signed by it; the bad-signature list is not.
  auto good = CertificateFromFile(certs + "GoodCACert.crt");
  EXPECT_TRUE(CRLFromFile(crls + "GoodCACRL.crl")->VerifySignature(good.get()));
  auto bad = CertificateFromFile(certs + "BadCRLSignatureCACert.crt");
  EXPECT_FALSE(CRLFromFile(crls + "BadCRLSignatureCACRL.crl")->VerifySignature(bad.get()));
}

// A list of 299 entries whose serials run from 1 to 20 octets in no order, one listed twice: every
// entry reads as `cryptography` reads it (serial and reason, in list order), and certificates of
// listed and unlisted serials are found revoked where `openssl verify -crl_check` finds them so,
// with the reason of the first entry of their serial.
TEST(CRL, EntriesOfManySerials) {
  Fixtures& f = Fixtures::Get();
  const nlohmann::json& made = f.Manifest()["crls"]["many-serials"];
  const std::vector<std::string> serials = made["serials"].get<std::vector<std::string>>();
  const std::vector<int> codes = made["reasons"].get<std::vector<int>>();
  const std::map<int, int8_t> reasonOfCode = {
      {-1, crUnspecified}, {1, crKeyCompromise}, {4, crSuperseded}, {6, crCertificateHold}};
  auto crl = f.CRL("many-serials");
  ASSERT_EQ(crl->GetRevokedCount(), static_cast<int32_t>(serials.size()));
  for (int32_t i = 0; i < crl->GetRevokedCount(); ++i) {
    TScRevokedCertificate* entry = crl->GetRevoked(i);
    EXPECT_EQ(entry->SerialNumber, serials[static_cast<size_t>(i)]) << i;
    auto* code = entry->GetCrlEntryExtensions().FindByClass<TScCRLReasonCodeExtension>();
    EXPECT_EQ(code != nullptr ? code->Reason : crUnspecified, reasonOfCode.at(codes[static_cast<size_t>(i)])) << i;
  }

  TempFolder folder;
  const std::string pem = folder / "list.pem";
  int rc = 0;
  std::ofstream(pem) << keys_test::RunCommand("openssl crl -inform DER -in " + Quote(f.File("many-serials")), &rc);
  ASSERT_EQ(rc, 0);
  const std::pair<const char*, bool> cases[] = {
      {"least", true},  {"greatest", true}, {"high-bit", true},
      {"twice", true},  {"between", false}, {"beyond", false},
  };
  for (const auto& [name, revoked] : cases) {
    SCOPED_TRACE(name);
    const std::string file = f.CertificateFile(std::string("serial-") + name);
    auto certificate = CertificateFromFile(file);
    int8_t reason = -1;
    EXPECT_EQ(crl->IsRevoked(certificate.get(), reason), revoked);
    const auto first = std::find(serials.begin(), serials.end(), certificate->GetSerialNumber());
    EXPECT_EQ(first != serials.end(), revoked);
    const int8_t expected = revoked ? reasonOfCode.at(codes[static_cast<size_t>(first - serials.begin())])
                                    : static_cast<int8_t>(crUnspecified);
    EXPECT_EQ(reason, expected);
    if (std::string(name) == "twice") {
      EXPECT_EQ(reason, crKeyCompromise);
    }
    const std::string out = keys_test::RunCommand("openssl verify -crl_check -CAfile " + Quote(f.CertificateFile("ca")) +
                                                      " -CRLfile " + Quote(pem) + " " + Quote(file) + " 2>&1",
                                                  &rc);
    EXPECT_EQ(rc != 0, revoked) << out;
  }
}

std::vector<uint8_t> Der(uint8_t tag, const std::vector<uint8_t>& content) {
  std::vector<uint8_t> out{tag};
  if (content.size() < 0x80) {
    out.push_back(static_cast<uint8_t>(content.size()));
  } else {
    std::vector<uint8_t> length;
    for (size_t n = content.size(); n != 0; n >>= 8) length.insert(length.begin(), static_cast<uint8_t>(n));
    out.push_back(static_cast<uint8_t>(0x80 | length.size()));
    out.insert(out.end(), length.begin(), length.end());
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

std::vector<uint8_t> Joined(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// A list under the fixtures' authority's name that the authority did not sign (its signature is
// 256 octets of another's choosing), of the given number of minimal entries and of extensions of an
// unknown kind beside its CRL number.
std::vector<uint8_t> ForgedList(int entries, int extensions) {
  const std::vector<uint8_t> algorithm = Der(0x30, keys_test::Hex("06 09 2A 86 48 86 F7 0D 01 01 0B 05 00"));
  const std::vector<uint8_t> thisUpdate = Der(0x17, {'2', '5', '0', '1', '0', '1', '0', '0', '0', '0', '0', '0', 'Z'});
  const std::vector<uint8_t> nextUpdate = Der(0x17, {'4', '9', '1', '2', '3', '1', '0', '0', '0', '0', '0', '0', 'Z'});
  std::vector<uint8_t> list;
  for (int n = 0; n < entries; ++n) {
    const auto entry = Der(0x30, Joined({Der(0x02, {0x01, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)}),
                                          thisUpdate}));
    list.insert(list.end(), entry.begin(), entry.end());
  }
  std::vector<uint8_t> all = Der(0x30, Joined({Der(0x06, {0x55, 0x1D, 0x14}), Der(0x04, {0x02, 0x01, 0x63})}));
  for (int n = 0; n < extensions; ++n) {
    const auto extension =
        Der(0x30, Joined({Der(0x06, {0x2A, 0x03, 0x04, static_cast<uint8_t>(0x81 + (n >> 14)),
                                     static_cast<uint8_t>(0x80 | ((n >> 7) & 0x7F)), static_cast<uint8_t>(n & 0x7F)}),
                          Der(0x04, {0x05, 0x00})}));
    all.insert(all.end(), extension.begin(), extension.end());
  }
  const std::vector<uint8_t> tbs =
      Der(0x30, Joined({Der(0x02, {0x01}), algorithm, Fixtures::Get().Certificate("ca")->GetSubjectName()->Encode(),
                        thisUpdate, nextUpdate, Der(0x30, list), Der(0xA0, Der(0x30, all))}));
  std::vector<uint8_t> signature(257, 0x5A);
  signature[0] = 0;
  return Der(0x30, Joined({tbs, algorithm, Der(0x03, signature)}));
}

// Lists under the authority's name that it did not sign, of 100,000 entries or 30,000 extensions
// (the forger's choice), at a certificate's base address or at its delta address: the chain check
// refuses each on its signature, checked on the list's bytes, and decodes neither its entries nor
// its extensions; nor does the issuer check alone.
TEST(CRL, ForgedListsRefusedBeforeTheirContentIsRead) {
  Fixtures& f = Fixtures::Get();
  auto base = f.CRL("base");
  struct Case {
    const char* name;
    const char* certificate;
    int entries, extensions;
    bool atDelta;
    TScCertificateStatusSet expected;
  };
  const Case cases[] = {
      {"many entries", "good", 100000, 0, false, {csCRLIsNotValid}},
      {"many extensions", "good", 0, 30000, false, {csCRLIsNotValid}},
      // The base list revokes the held certificate; the forged delta cannot release it.
      {"many entries at the delta address", "held", 100000, 0, true, {csCRLIsNotValid, csCertificateIsRevoked}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto forged = CRLFromBytes(ForgedList(c.entries, c.extensions));
    auto certificate = f.Certificate(c.certificate);
    auto issuer = f.Certificate("ca");
    TestLists lists;
    lists.byUrl[kBase] = c.atDelta ? base.get() : forged.get();
    if (c.atDelta) lists.byUrl[kDelta] = forged.get();
    TScCertificateStatusSet status;
    TScCertificateChain::VerifyChain(lists.Event(), {certificate.get(), issuer.get()}, status);
    EXPECT_EQ(status.Bits(), c.expected.Bits());
    EXPECT_FALSE(forged->EntriesOrExtensionsDecoded());
    TScCertificateStatusSet listStatus;
    forged->CheckIssuer(issuer.get(), listStatus);
    EXPECT_EQ(listStatus.Bits(), TScCertificateStatusSet({csInvalidSignature}).Bits());
    EXPECT_FALSE(forged->EntriesOrExtensionsDecoded());
    // Read on request all the same.
    EXPECT_EQ(forged->GetRevokedCount(), c.entries);
    EXPECT_EQ(forged->GetCrlExtensions()->GetCount(), c.extensions + 1);
  }
}

TEST(CRL, ArmourAndBadInput) {
  Fixtures& f = Fixtures::Get();
  TempFolder folder;
  auto base = f.CRL("base");
  std::ostringstream pem;
  base->ExportToStream(pem, true);
  EXPECT_EQ(pem.str(),
            keys_test::RunCommand("openssl crl -inform DER -in " + Quote(f.File("base")) + " -outform PEM"));
  // Both labels read.
  std::string text = pem.str();
  EXPECT_EQ(CRLFromBytes({text.begin(), text.end()})->GetRawData(), base->GetRawData());
  for (const char* from : {"BEGIN X509 CRL", "END X509 CRL"}) {
    const size_t at = text.find(from);
    text.replace(at, std::string(from).size(), std::string(from).substr(0, 4) == "BEGI" ? "BEGIN CRL" : "END CRL");
  }
  EXPECT_EQ(CRLFromBytes({text.begin(), text.end()})->GetRawData(), base->GetRawData());
  std::ostringstream der;
  base->ExportToStream(der, false);
  EXPECT_EQ(der.str(), std::string(base->GetRawData().begin(), base->GetRawData().end()));

  TScCRL empty(nullptr);
  std::ostringstream out;
  EXPECT_EQ(CodeOf([&] { empty.ExportToStream(out, true); }), seCRLNotReady);
  for (const std::string& bad : {std::string(), std::string("not a list"), std::string("\x30\x03\x02\x01\x01", 5)}) {
    TScCRL crl(nullptr);
    EXPECT_EQ(CodeOf([&] { crl.SetRawData(std::vector<uint8_t>(bad.begin(), bad.end())); }), seWrongCRLContext);
    EXPECT_FALSE(crl.GetReady());
  }
  // A certificate is no list.
  auto certificate = f.Certificate("ca");
  TScCRL crl(nullptr);
  EXPECT_EQ(CodeOf([&] { crl.SetRawData(certificate->GetRawData()); }), seWrongCRLContext);
}

}  // namespace
}  // namespace zbx::secure
