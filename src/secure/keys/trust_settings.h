#pragma once
// The trust settings OpenSSL keeps after a certificate in its trusted form (a "TRUSTED
// CERTIFICATE" PEM block: the certificate's DER, then its X509_CERT_AUX): the purposes the
// certificate is trusted for and those it is rejected for, and an alias and key identifier that
// nothing here reads. The TLS chain check reads them for its anchors, and a rejection wherever a
// chain meets the certificate.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zbx::secure {

enum class TScTrust : uint8_t { Neutral, Trusted, Rejected };

struct TScTrustSettings {
  // Extended-key-usage OIDs, dotted, as stored.
  std::vector<std::string> Trusted;
  std::vector<std::string> Rejected;
  // The settings hold a trust list, an empty one too.
  bool HasTrustList = false;

  bool Empty() const { return !HasTrustList && Rejected.empty(); }
  // The verdict for an anchor of purpose (an extended-key-usage OID), as OpenSSL gives it:
  // rejected when the reject list names the purpose or anyExtendedKeyUsage, else trusted when the
  // trust list names one of them, else rejected when there is a trust list (naming other purposes
  // only, or none: an empty list trusts for nothing); neutral without a trust list.
  TScTrust For(std::string_view purpose) const;
};

// Reads the settings that follow a certificate's DER (SEQUENCE {trust SEQUENCE OF OID OPTIONAL,
// reject [0] SEQUENCE OF OID OPTIONAL, alias UTF8String OPTIONAL, keyid OCTET STRING OPTIONAL,
// other [1] SEQUENCE OF AlgorithmIdentifier OPTIONAL}, nothing after it); false for bytes that are
// no such structure.
bool ReadTrustSettings(std::span<const uint8_t> data, TScTrustSettings& settings);

// The size of the certificate at the front of data (one DER element), or 0 when data does not
// start with one; the bytes after it are the trust settings of a trusted form.
size_t CertificateSizeOf(std::span<const uint8_t> data);

}  // namespace zbx::secure
