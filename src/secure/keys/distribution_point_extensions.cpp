// CRL distribution points and freshest-CRL points.
#include "secure/keys/distribution_point_extensions.h"

#include "secure/keys/ascii_text.h"

namespace zbx::secure {

const TClassInfo TScCRLDistributionPoint::ClassInfo{"TScCRLDistributionPoint", &TScPersistent::ClassInfo};
const TClassInfo TScCertCRLDistributionPointsExtension::ClassInfo{"TScCertCRLDistributionPointsExtension",
                                                                  &TScCertificateExtension::ClassInfo};
// The freshest-CRL extension names the distribution-points extension class as its parent.
const TClassInfo TScCertFreshestCRLExtension::ClassInfo{"TScCertFreshestCRLExtension",
                                                        &TScCertCRLDistributionPointsExtension::ClassInfo};

std::unique_ptr<TScPersistent> TScCRLDistributionPoint::Clone() const {
  auto copy = std::make_unique<TScCRLDistributionPoint>();
  copy->Assign(this);
  return copy;
}

void TScCRLDistributionPoint::Assign(const TScPersistent* source) {
  // Only this exact class passes: the ClassInfo addresses must match, so a null or derived source
  // goes to AssignError.
  if (source == nullptr || &source->ClassType() != &ClassInfo) AssignError(source);
  if (source == this) return;
  auto* other = static_cast<const TScCRLDistributionPoint*>(source);
  DistributionPointName.Assign(&other->DistributionPointName);
  CRLIssuer.Assign(&other->CRLIssuer);
  Reasons = other->Reasons;
}

void DecodeDistributionPointName(TScLexemInfo& choice, TScGeneralNames& names) {
  // An absent choice adds nothing to names.
  if (choice.GetIsNull()) return;
  TScLexemInfo* chosen = choice.GetChosen();
  if (SameTextIgnoreCase(chosen->Name, "FullName")) {
    // A full name is read as general names, straight into names.
    names.DecodeFromLexem(*chosen);
  } else if (SameTextIgnoreCase(chosen->Name, "NameRelativeToCRLIssuer")) {
    // A name relative to the CRL issuer is kept only as one general name of type "Relative Name"
    // holding the RDN's text, so its attributes are not kept one by one; any other choice adds
    // nothing.
    TScRelativeDistinguishedName relative;
    relative.DecodeFromLexem(chosen);
    auto name = std::make_unique<TScGeneralName>();
    name->NameType = "Relative Name";
    name->Value = relative.GetText();
    names.Add(std::move(name));
  }
}

void TScCertCRLDistributionPointsExtension::Decode(std::span<const uint8_t> value) {
  MarkDecoded();
  // Points from an earlier decode are dropped before parsing.
  DistributionPoints.Clear();
  TScASN1Compiler compiler;
  ParseValue(compiler, asn1_CRL_DISTRIBUTION_POINTS_EXTENSION_DESC, value);
  TScLexemInfo* points = compiler.GetLexem("CRLDistributionPoints");
  for (int32_t i = 0; i < points->GetCount(); ++i) {
    TScLexemInfo* element = points->GetItem(i);
    auto point = std::make_unique<TScCRLDistributionPoint>();
    // Each point's name, reasons and issuer are read from their own named nodes.
    DecodeDistributionPointName(*element->GetLexemByName("DistributionPoint"), point->DistributionPointName);
    point->Reasons = ReasonFlagsFromLexem(element->GetLexemByName("Reasons"));
    point->CRLIssuer.DecodeFromLexem(*element->GetLexemByName("CRLIssuer"));
    DistributionPoints.Add(std::move(point));
  }
}

std::string TScCertCRLDistributionPointsExtension::GetValueText() const {
  std::string out;
  for (int32_t i = 0; i < DistributionPoints.GetCount(); ++i) {
    const TScCRLDistributionPoint& point = *DistributionPoints.GetDistributionPoint(i);
    // Points are numbered from 1 and separated by "; " and CRLF.
    if (i) out += "; \r\n";
    out += "[" + std::to_string(i + 1) + "]CRL Distribution Point \r\n";
    const std::string name = point.DistributionPointName.GetText();
    // Each part is written only when its text is not empty.
    if (!name.empty()) out += "Distribution Point Name: \r\n" + name;
    const std::string reasons = ReasonFlagsToText(point.Reasons);
    if (!reasons.empty()) out += "; \r\nCRL Reasons=" + reasons;
    const std::string issuer = point.CRLIssuer.GetText();
    if (!issuer.empty()) out += "; \r\nCRL Issuer: \r\n" + issuer;
  }
  return out;
}

}  // namespace zbx::secure
