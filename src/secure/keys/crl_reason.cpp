// Revocation reason names and flags.
#include "secure/keys/crl_reason.h"

namespace zbx::secure {

// The array is indexed by TScCRLReason ordinal, not by reasonCode, so crUnspecified (9) comes
// last.
const char* const CRLReasonNames[10] = {"Key Compromise",      "CA Compromise",    "Affiliation Changed",
                                        "Superseded",          "Cessation Of Operation", "Certificate Hold",
                                        "Privilege Withdrawn", "AA Compromise",    "Remove From CRL",
                                        "Unspecified"};

TScCRLReason CRLReasonOfCode(int64_t code) {
  // The index is the reasonCode. Code 7 is unassigned and maps to crUnspecified. For example, code
  // 9 gives crPrivilegeWithdrawn.
  static constexpr TScCRLReason kByCode[11] = {
      crUnspecified,          crKeyCompromise,   crCACompromise, crAffiliationChanged, crSuperseded,
      crCessationOfOperation, crCertificateHold, crUnspecified,  crRemoveFromCRL,      crPrivilegeWithdrawn,
      crAACompromise};
  // Negative codes and codes of 11 or more map to crUnspecified.
  return code >= 0 && code < 11 ? kByCode[code] : crUnspecified;
}

TScCRLReasons ReasonFlagsFromLexem(const TScLexemInfo* node) {
  if (node == nullptr || node->GetIsNull()) return 0;
  const std::vector<uint8_t> bits = node->GetAsBytes();
  TScCRLReasons reasons = 0;
  if (bits.empty()) return reasons;
  // The enum ordinals 0 to 6 line up with ReasonFlags bits 1 to 7, so reason r tests 0x40 >> r.
  // crKeyCompromise tests 0x40 and crPrivilegeWithdrawn tests 0x01.
  for (int reason = crKeyCompromise; reason <= crPrivilegeWithdrawn; ++reason)
    if (bits[0] & (0x40 >> reason)) reasons |= CRLReasonBit(static_cast<TScCRLReason>(reason));
  // Only a second octet can hold bit 8, so a one-octet string never sets crAACompromise.
  if (bits.size() > 1 && (bits[1] & 0x80)) reasons |= CRLReasonBit(crAACompromise);
  return reasons;
}

std::string ReasonFlagsToText(TScCRLReasons reasons) {
  std::string out;
  // The loop runs through crUnspecified, so all ten bits are checked. For example, 0x0003 gives
  // "Key Compromise, CA Compromise".
  for (int reason = crKeyCompromise; reason <= crUnspecified; ++reason) {
    if (!(reasons & CRLReasonBit(static_cast<TScCRLReason>(reason)))) continue;
    if (!out.empty()) out += ", ";
    out += CRLReasonNames[reason];
  }
  return out;
}

}  // namespace zbx::secure
