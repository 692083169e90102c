#pragma once
// The flags of a certificate or chain check, and the callback through which a check asks for a
// revocation list.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>

#include "foundation/class_info.h"

namespace zbx::secure {

class TScCertificate;
class TScCRL;
class TScGeneralNames;

enum TScCertificateStatus : uint8_t {
  csValid = 0,
  csOtherError = 1,
  csExpired = 2,
  csInsecureSignature = 3,
  csForbiddenSignature = 4,
  csInvalidPolicies = 5,
  csUnknownCriticalExtension = 6,
  csCRLNotFound = 7,
  csCRLIsNotValid = 8,
  csCertificateIsRevoked = 9,
  csInvalidBasicConstraints = 10,
  csInvalidKeyUsage = 11,
  csIssuerNotEqualSubject = 12,
  csInvalidSubjectName = 13,
  csUntrustedRoot = 14,
  csInvalidSignature = 15,
};

// Flag n in bit n; an empty set is a valid result.
class TScCertificateStatusSet {
public:
  constexpr TScCertificateStatusSet() = default;
  constexpr TScCertificateStatusSet(std::initializer_list<TScCertificateStatus> flags) {
    for (TScCertificateStatus f : flags) Include(f);
  }
  static constexpr TScCertificateStatusSet FromBits(uint16_t bits) {
    TScCertificateStatusSet s;
    s.bits_ = bits;
    return s;
  }

  constexpr void Include(TScCertificateStatus flag) { bits_ = static_cast<uint16_t>(bits_ | (1u << flag)); }
  constexpr void Exclude(TScCertificateStatus flag) { bits_ = static_cast<uint16_t>(bits_ & ~(1u << flag)); }
  constexpr bool Contains(TScCertificateStatus flag) const { return (bits_ >> flag) & 1u; }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr uint16_t Bits() const { return bits_; }
  constexpr bool operator==(const TScCertificateStatusSet&) const = default;

private:
  uint16_t bits_ = 0;
};

// A revocation list as lookups hand it out: shared, so that it stays alive for as long as a check
// holds it, whatever the store it came from does meanwhile.
using TScCRLRef = std::shared_ptr<TScCRL>;

// A list its provider keeps alive itself for as long as checks may use it, handed out without
// ownership.
inline TScCRLRef BorrowCRL(TScCRL* crl) { return TScCRLRef(TScCRLRef(), crl); }

// Sender: the certificate being checked (or the component that asks); names: one distribution
// point's general names; update: a fresh list is wanted instead of a cached one. The callee sets
// crl to a list (shared, or borrowed with BorrowCRL) or leaves it empty.
using TScObtainCRLEvent =
    std::function<void(IClassTyped* sender, const TScGeneralNames& names, bool update, TScCRLRef& crl)>;

}  // namespace zbx::secure
