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
  // asked of onObtainCRL (through CheckRevocations) only for a chain without IssuanceFlags.
  static void VerifyChain(const TScObtainCRLEvent& onObtainCRL, const std::vector<TScCertificate*>& certificates,
                          TScCertificateStatusSet& status);
  // The revocation of every certificate of a chain VerifyChain checked, each against the next one
  // (the last, its root, is not looked up), within the bounds of one TScCRLLookupScope; flags are
  // added to status. For a caller that checked the chain without lookups and asks for them only
  // once nothing else refuses it.
  static void CheckRevocations(const TScObtainCRLEvent& onObtainCRL, const std::vector<TScCertificate*>& certificates,
                               TScCertificateStatusSet& status);
  // The flags that show a certificate of a chain was not issued by the authority above it: a
  // signature that fails or rests on a broken hash, no self-signed root, an issuer that is no
  // authority (basic constraints, path length, keyCertSign) or of another name, a name outside an
  // authority's constraints. The distribution points of such a chain were chosen by whoever made
  // it: no list is looked up for it.
  static constexpr TScCertificateStatusSet IssuanceFlags = {csInvalidSignature, csForbiddenSignature, csUntrustedRoot,
                                                            csInvalidBasicConstraints, csInvalidKeyUsage,
                                                            csIssuerNotEqualSubject, csInvalidSubjectName};
  // The certificate's extensions, or null when one of them does not decode (a chain check
  // reports that with the flag of the extension's check).
  static std::shared_ptr<const TScExtensions> DecodedExtensions(TScCertificate& certificate);
};

}  // namespace zbx::secure
