#pragma once
// TScTLSCertificateChain: orders a received TLS chain, anchors it in the system stores, a CA
// certificate or a trusted storage, validates it and adds the host-name and key-usage checks.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "secure/base/error_codes.h"
#include "secure/keys/certificate_status.h"
#include "secure/transport/security_options.h"

namespace zbx::secure {

class TScCertificate;

class TScTLSCertificateChain {
public:
  TScTLSCertificateChain() = delete;

  // The status set (TScCertificateStatus bits; empty means valid) of certificates in received
  // order, leaf first; the list is reordered in place. A client's options name the host to
  // check (ExpectedHostName) and an extended key usage, critical or not, must allow serverAuth
  // (or any purpose); on a server no name is checked and it must allow clientAuth (or any
  // purpose). Revocation lists (OnObtainCRL) are looked up last, for an anchored chain that passed
  // every other check but those the ignore switches excuse; with OnServerCertificateValidation set
  // (it may accept a failed chain), for one the chain check found issued by authorities. A chain
  // that reaches no anchor has no signature checked; with OnServerCertificateValidation set, only
  // its leaf's link is (the leaf and the certificate above it), and csOtherError marks the links
  // above as unverified. An empty list raises seCertificateNotExists.
  static uint16_t Verify(std::vector<TScCertificate*>& certificates, TScSecurityOptions& options);
  // The chain of the received certificates (leaf first): the leaf, then each one's issuer found by
  // subject name among the first 102 received, until none is found or a self-issued one (a
  // received root, left out of the chain). The list is put in that order in place, the received
  // root included, the rest after it in received order. The work is about n log n name
  // comparisons; nameComparisons, when given, receives their number.
  static std::vector<TScCertificate*> OrderChain(std::vector<TScCertificate*>& certificates,
                                                 size_t* nameComparisons = nullptr);
  // Calls handler (an OnServerCertificateValidation), when set, with copies of the chain in a
  // certificate list; it may change status.
  static void NotifyValidation(const TScRemoteCertificateValidationEvent& handler, void* sender, TScCertificate* leaf,
                               const std::vector<TScCertificate*>& chain, TScCertificateStatusSet& status);
  // The status bits the ignore switches excuse.
  static uint16_t ExcusedBits(bool ignoreValidity, bool ignoreConstraints, bool ignoreInsecurity);
  // The error a client raises for a status set (after the excused bits went): that of its highest
  // flag; seSuccess when no flag but csValid is set.
  static TScErrorCode StatusError(uint16_t bits);
};

}  // namespace zbx::secure
