#pragma once
// TScCertificateChain: validation of a whole chain, leaf first, each certificate checked against
// the next one and the last one as a possible self-signed root.
#include <vector>

#include "secure/keys/certificate_status.h"

namespace zbx::secure {

class TScCertificate;
class TScExtensions;

class TScCertificateChain {
public:
  TScCertificateChain() = delete;

  // Status is set, not added to: [csUntrustedRoot] for an empty list; the flag goes when the
  // chain ends in a self-signed certificate. Whether that root is trusted is the caller's
  // decision: a peer's chain must end in a root of the caller's own. More than 102 certificates
  // (100 intermediates) give [csUntrustedRoot, csInvalidBasicConstraints] without further checks;
  // name constraints bind the certificates below them (csInvalidSubjectName). Revocation lists are
  // asked of onObtainCRL only once every signature checked out up to a self-signed root, within the
  // bounds of one TScCRLLookupScope.
  static void VerifyChain(const TScObtainCRLEvent& onObtainCRL, const std::vector<TScCertificate*>& certificates,
                          TScCertificateStatusSet& status);
  // The certificate's extensions, or null when one of them does not decode (a chain check
  // reports that with the flag of the extension's check).
  static TScExtensions* DecodedExtensions(TScCertificate& certificate);
};

}  // namespace zbx::secure
