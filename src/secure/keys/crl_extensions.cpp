// Revocation-list and entry extensions.
#include "secure/keys/crl_extensions.h"

#include "secure/keys/asn1_reader.h"
#include "secure/keys/distribution_point_extensions.h"

namespace zbx::secure {
namespace {

// Gives the capitalized words that GetValueText prints for each flag.
const char* TrueFalse(bool value) { return value ? "True" : "False"; }

// An absent field (a null lexem) reads as false without its value being read, so an omitted
// DEFAULT FALSE flag ends false; otherwise the decoded BOOLEAN is returned.
bool OptionalBoolean(TScASN1Compiler& compiler, std::string_view name) {
  TScLexemInfo* node = compiler.GetLexem(name);
  return !node->GetIsNull() && node->GetAsBoolean();
}

}  // namespace

// Each ClassInfo names its class and points to TScCertificateExtension's ClassInfo as its parent;
// ClassType returns it.
const TClassInfo TScCRLNumberExtension::ClassInfo{"TScCRLNumberExtension", &TScCertificateExtension::ClassInfo};
const TClassInfo TScCRLDeltaIndicatorExtension::ClassInfo{"TScCRLDeltaIndicatorExtension",
                                                          &TScCertificateExtension::ClassInfo};
const TClassInfo TScCRLIssuingDistributionPointExtension::ClassInfo{"TScCRLIssuingDistributionPointExtension",
                                                                    &TScCertificateExtension::ClassInfo};
const TClassInfo TScCRLReasonCodeExtension::ClassInfo{"TScCRLReasonCodeExtension", &TScCertificateExtension::ClassInfo};
const TClassInfo TScCRLInvalidityDateExtension::ClassInfo{"TScCRLInvalidityDateExtension",
                                                          &TScCertificateExtension::ClassInfo};
const TClassInfo TScCRLCertificateIssuerExtension::ClassInfo{"TScCRLCertificateIssuerExtension",
                                                             &TScCertificateExtension::ClassInfo};

// The number is cleared before parsing, so if ParseValue raises, CRLNumber is left empty rather
// than holding the previous value.
void TScCRLNumberExtension::Decode(std::span<const uint8_t> value) {
  MarkDecoded();
  CRLNumber.clear();
  TScASN1Compiler compiler;
  ParseValue(compiler, asn1_CRL_NUMBER_EXTENSION_DESC, value);
  CRLNumber = compiler.GetLexem("CRLNumber")->GetAsString();
}

void TScCRLDeltaIndicatorExtension::Decode(std::span<const uint8_t> value) {
  MarkDecoded();
  BaseCRLNumber.clear();
  TScASN1Compiler compiler;
  // The delta indicator has the same encoding as the list number (one INTEGER), so it reuses that
  // descriptor and its "CRLNumber" lexem.
  ParseValue(compiler, asn1_CRL_NUMBER_EXTENSION_DESC, value);
  BaseCRLNumber = compiler.GetLexem("CRLNumber")->GetAsString();
}

void TScCRLIssuingDistributionPointExtension::Decode(std::span<const uint8_t> value) {
  MarkDecoded();
  DistributionPointName.Clear();
  OnlySomeReasons = 0;
  // Every field goes back to its default first, so fields missing from this value cannot keep what
  // an earlier decode set.
  IndirectCRL = OnlyContainsUserCerts = OnlyContainsCACerts = OnlyContainsAttributeCerts = false;
  TScASN1Compiler compiler;
  ParseValue(compiler, asn1_CRL_ISSUING_DISTRIBUTION_POINT_EXTENSION_DESC, value);
  DecodeDistributionPointName(*compiler.GetLexem("DistributionPoint"), DistributionPointName);
  // An absent OnlySomeReasons lexem gives 0, the empty set.
  OnlySomeReasons = ReasonFlagsFromLexem(compiler.GetLexem("OnlySomeReasons"));
  IndirectCRL = OptionalBoolean(compiler, "IndirectCRL");
  OnlyContainsUserCerts = OptionalBoolean(compiler, "OnlyContainsUserCerts");
  OnlyContainsCACerts = OptionalBoolean(compiler, "OnlyContainsCACerts");
  OnlyContainsAttributeCerts = OptionalBoolean(compiler, "OnlyContainsAttributeCerts");
}

// An undecoded extension gives empty text. The name line and the reasons line appear only when
// they have text. With no name, no reasons and every flag false, the output is the header, then
// user certs, CA certs, indirect CRL and attribute certs, each "=False", with the last line having
// no "; \r\n".
std::string TScCRLIssuingDistributionPointExtension::GetValueText() const {
  if (!Decoded()) return {};
  std::string out = "Issuing CRL Distribution Point \r\n";
  const std::string name = DistributionPointName.GetText();
  if (!name.empty()) out += "Distribution Point Name: \r\n" + name + "\r\n";
  out += std::string("Only Contains User Certs=") + TrueFalse(OnlyContainsUserCerts) + "; \r\n";
  out += std::string("Only Contains CA Certs=") + TrueFalse(OnlyContainsCACerts) + "; \r\n";
  const std::string reasons = ReasonFlagsToText(OnlySomeReasons);
  if (!reasons.empty()) out += "Only Some Reasons=" + reasons + "; \r\n";
  out += std::string("Indirect CRL=") + TrueFalse(IndirectCRL) + "; \r\n";
  out += std::string("Only Contains Attribute Certs=") + TrueFalse(OnlyContainsAttributeCerts);
  return out;
}

void TScCRLReasonCodeExtension::Decode(std::span<const uint8_t> value) {
  MarkDecoded();
  Reason = crUnspecified;
  TScASN1Compiler compiler;
  ParseValue(compiler, asn1_CRL_REASON_EXTENSION_DESC, value);
  // The reasonCode on the wire is not the enum ordinal. CRLReasonOfCode maps it, for example 1 to
  // crKeyCompromise and 7 to crUnspecified.
  Reason = CRLReasonOfCode(compiler.GetLexem("CRLReason")->GetAsInteger());
}

void TScCRLInvalidityDateExtension::Decode(std::span<const uint8_t> value) {
  MarkDecoded();
  InvalidityDate = 0;
  TScASN1Compiler compiler;
  ParseValue(compiler, asn1_CRL_INVALIDITY_DATE_EXTENSION_DESC, value);
  InvalidityDate = compiler.GetLexem("InvalidityDate")->GetAsDateTime();
}

// This method has no Decoded check, so an undecoded extension shows the display text of date 0.
std::string TScCRLInvalidityDateExtension::GetValueText() const {
  return "Invalidity Date: " + TScASN1Reader::DateTimeToDisplayText(InvalidityDate);
}

void TScCRLCertificateIssuerExtension::Decode(std::span<const uint8_t> value) {
  MarkDecoded();
  CertificateIssuer.Clear();
  TScASN1Compiler compiler;
  ParseValue(compiler, asn1_CRL_CERTIFICATE_ISSUER_EXTENSION_DESC, value);
  // The issuer is read as GeneralNames from the lexem into the cleared member.
  CertificateIssuer.DecodeFromLexem(*compiler.GetLexem("CertificateIssuer"));
}

std::string TScCRLCertificateIssuerExtension::GetValueText() const {
  // An undecoded extension gives empty text; otherwise a header line followed by the names' text.
  if (!Decoded()) return {};
  return "Certificate Issuer: \r\n" + CertificateIssuer.GetText();
}

}  // namespace zbx::secure
