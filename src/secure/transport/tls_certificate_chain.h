#pragma once
// TScTLSCertificateChain: orders a received TLS chain, anchors it in the system stores, a CA
// certificate or a trusted storage, validates it and adds the host-name and key-usage checks.
#include <cstdint>
#include <vector>

namespace zbx::secure {

class TScCertificate;
class TScSecurityOptions;

class TScTLSCertificateChain {
public:
  // The status set (TScCertificateStatus bits; empty means valid) of certificates in received
  // order, leaf first; the list is reordered in place.
  static uint16_t Verify(std::vector<TScCertificate*>& certificates, TScSecurityOptions& options);
};

}  // namespace zbx::secure
