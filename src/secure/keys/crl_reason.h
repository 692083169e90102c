#pragma once
// Revocation reasons: the package's own reason ordinals, their set, display names, and the
// ReasonFlags BIT STRING of distribution points and issuing distribution points.
#include <cstdint>
#include <string>

#include "secure/keys/lexem_info.h"

namespace zbx::secure {

enum TScCRLReason : uint8_t {
  crKeyCompromise,
  crCACompromise,
  crAffiliationChanged,
  crSuperseded,
  crCessationOfOperation,
  crCertificateHold,
  crPrivilegeWithdrawn,
  crAACompromise,
  crRemoveFromCRL,
  crUnspecified,
};
// Bit n holds reason n.
using TScCRLReasons = uint16_t;
constexpr TScCRLReasons CRLReasonBit(TScCRLReason reason) { return static_cast<TScCRLReasons>(1u << reason); }

extern const char* const CRLReasonNames[10];

// The reason of a reasonCode value (RFC 5280, 5.3.1): codes 1 to 6 and 8 to 10 map to their
// reasons, every other to crUnspecified.
TScCRLReason CRLReasonOfCode(int64_t code);

// Empty for no node (or an absent one); else ReasonFlags bits 1 to 7 of the first content octet
// give crKeyCompromise to crPrivilegeWithdrawn and bit 8 (first bit of a second octet)
// crAACompromise. The unused bit 0 is ignored.
TScCRLReasons ReasonFlagsFromLexem(const TScLexemInfo* node);
// The names of the reasons present, in enumeration order, joined by ", ".
std::string ReasonFlagsToText(TScCRLReasons reasons);

}  // namespace zbx::secure
