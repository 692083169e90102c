#include "secure/transport/tls_certificate_chain.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "secure/base/sc_error.h"
#include "secure/keys/ascii_text.h"
#include "secure/keys/certificate.h"
#include "secure/keys/certificate_chain.h"
#include "secure/keys/certificate_extension_kinds.h"
#include "secure/keys/crl_sources.h"
#include "secure/keys/distinguished_name.h"
#include "secure/keys/extension_list.h"
#include "secure/keys/general_name.h"
#include "secure/keys/name_constraints.h"
#include "secure/keys/object_identifier.h"
#include "secure/keys/storage.h"
#include "secure/keys/storage_list.h"
#include "secure/keys/system_store_storages.h"
#include "secure/transport/host_name_match.h"
#include "secure/transport/security_options.h"

namespace zbx::secure {

namespace {

constexpr const char* kServerAuth = "1.3.6.1.5.5.7.3.1";
constexpr const char* kClientAuth = "1.3.6.1.5.5.7.3.2";
constexpr const char* kAnyExtendedKeyUsage = "2.5.29.37.0";
constexpr const char* kCommonName = "2.5.4.3";

// Received certificates put in order at most: as many as a chain check takes (a leaf, 100
// intermediates and a root). Those after them are left where they are.
constexpr size_t kMaxOrderedCertificates = 102;

bool SelfIssued(TScCertificate& certificate) {
  return certificate.GetIssuerName()->IsEqual(certificate.GetSubjectName());
}

void AppendField(std::string& out, const void* data, size_t size) {
  const uint32_t length = static_cast<uint32_t>(size);
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((length >> shift) & 0xFF));
  out.append(static_cast<const char*>(data), size);
}

// A name as one byte string: the same for two names whose RDNs hold the same attributes (type,
// data type, value), in any order within an RDN. Issuers are looked up by it.
std::string NameKey(const TScDistinguishedName& name) {
  std::string key;
  std::vector<std::string> attributes;
  for (int32_t i = 0; i < name.GetCount(); ++i) {
    const TScRelativeDistinguishedName* rdn = name.GetRDN(i);
    attributes.clear();
    for (int32_t j = 0; j < rdn->GetCount(); ++j) {
      const TScASN1Attribute* attribute = rdn->Attributes().GetItem(j);
      std::string item;
      const std::string& type = attribute->OID().GetValue();
      AppendField(item, type.data(), type.size());
      item.push_back(static_cast<char>(attribute->DataType));
      AppendField(item, attribute->Value.data(), attribute->Value.size());
      attributes.push_back(std::move(item));
    }
    std::sort(attributes.begin(), attributes.end());
    AppendField(key, nullptr, 0);  // an RDN starts
    for (const std::string& item : attributes) AppendField(key, item.data(), item.size());
  }
  return key;
}

// The certificate of storage whose subject is name, or null.
TScCertificate* FindBySubject(TScStorage* storage, const TScDistinguishedName& name) {
  if (storage == nullptr) return nullptr;
  return dynamic_cast<TScCertificate*>(storage->GetCertificates()->FindCertificateBySubject(name));
}

// Whether the leaf's names cover host: an IP literal only through iPAddress entries; a DNS name
// through the DNS entries, else (without any) through the common name, which is then put in
// commonName.
bool HostNameMatches(TScCertificate& leaf, const std::string& host, std::string& commonName) {
  const bool ipHost = !IPAddressBytes(host).empty();
  bool dnsSeen = false;
  if (auto* san = leaf.GetExtensions()->FindByClass<TScCertSubjectAlternativeNameExtension>()) {
    for (int32_t i = 0; i < san->GeneralNames.GetCount(); ++i) {
      const TScGeneralName* name = san->GeneralNames.GetItem(i);
      if (SameTextIgnoreCase(name->NameType, "IPAddress")) {
        if (ipHost && MatchIPAddress(host, IPAddressBytes(*name))) return true;
      } else if (SameTextIgnoreCase(name->NameType, "DNSName")) {
        dnsSeen = true;
        if (!ipHost && MatchHostName(host, name->Value)) return true;
      }
    }
  }
  if (ipHost || dnsSeen) return false;
  const TScDistinguishedName* subject = leaf.GetSubjectName();
  const int32_t index = subject->IndexOfName(kCommonName);
  if (index < 0 || !MatchHostName(host, subject->GetValue(index))) return false;
  commonName = subject->GetValue(index);
  return true;
}

// Whether a common name the host check matched lies within the name constraints of every
// authority above the leaf.
bool CommonNameWithinConstraints(const std::vector<TScCertificate*>& chain, const std::string& commonName) {
  for (size_t i = 1; i < chain.size(); ++i) {
    TScExtensions* extensions = TScCertificateChain::DecodedExtensions(*chain[i]);
    auto* constraints = extensions ? extensions->FindByClass<TScCertNameConstraintsExtension>() : nullptr;
    if (constraints != nullptr && !HostNameWithinConstraints(commonName, *constraints)) return false;
  }
  return true;
}

// Whether an extended key usage, when the certificate has one, names purpose or any purpose.
bool UsageAllows(TScCertificate& certificate, const char* purpose) {
  TScExtensions* extensions = TScCertificateChain::DecodedExtensions(certificate);
  auto* extended = extensions ? extensions->FindByClass<TScCertExtendedKeyUsageExtension>() : nullptr;
  if (extended == nullptr) return true;
  for (int32_t i = 0; i < extended->Usages.GetCount(); ++i) {
    const std::string usage = extended->Usages.GetItem(i)->GetValue();
    if (usage == purpose || usage == kAnyExtendedKeyUsage) return true;
  }
  return false;
}

}  // namespace

std::vector<TScCertificate*> TScTLSCertificateChain::OrderChain(std::vector<TScCertificate*>& certificates,
                                                                size_t* nameComparisons) {
  size_t comparisons = 0;
  if (nameComparisons != nullptr) *nameComparisons = 0;
  if (certificates.empty()) return {};
  std::vector<TScCertificate*> chain = {certificates[0]};
  if (SelfIssued(*chain[0])) return chain;
  // The candidates sorted by subject key, equal keys in received order: a binary search finds the
  // issuer's, and the first of them not yet placed whose name equals the issuer's is taken.
  const size_t count = std::min(certificates.size(), kMaxOrderedCertificates);
  struct TCandidate {
    std::string key;
    size_t index;
  };
  std::vector<TCandidate> bySubject;
  bySubject.reserve(count - 1);
  for (size_t i = 1; i < count; ++i) bySubject.push_back({NameKey(*certificates[i]->GetSubjectName()), i});
  std::sort(bySubject.begin(), bySubject.end(), [&](const TCandidate& a, const TCandidate& b) {
    ++comparisons;
    const int order = a.key.compare(b.key);
    return order != 0 ? order < 0 : a.index < b.index;
  });
  struct TKeyLess {
    size_t* comparisons;
    bool operator()(const TCandidate& a, const std::string& key) const {
      ++*comparisons;
      return a.key < key;
    }
    bool operator()(const std::string& key, const TCandidate& a) const {
      ++*comparisons;
      return key < a.key;
    }
  };

  std::vector<bool> placed(count, false);
  std::vector<TScCertificate*> ordered = chain;
  // Issuers follow their subjects; a received root ends the search and is never part of the chain.
  for (TScCertificate* current = chain[0];;) {
    const TScDistinguishedName* issuer = current->GetIssuerName();
    const auto [first, last] = std::equal_range(bySubject.begin(), bySubject.end(), NameKey(*issuer),
                                                TKeyLess{&comparisons});
    TScCertificate* next = nullptr;
    for (auto it = first; it != last && next == nullptr; ++it) {
      if (placed[it->index]) continue;
      ++comparisons;
      if (!certificates[it->index]->GetSubjectName()->IsEqual(issuer)) continue;
      placed[it->index] = true;
      next = certificates[it->index];
    }
    if (next == nullptr) break;
    ordered.push_back(next);
    if (SelfIssued(*next)) break;
    chain.push_back(next);
    current = next;
  }
  // The rest follow in received order.
  for (size_t i = 1; i < certificates.size(); ++i)
    if (i >= count || !placed[i]) ordered.push_back(certificates[i]);
  certificates = std::move(ordered);
  if (nameComparisons != nullptr) *nameComparisons = comparisons;
  return chain;
}

uint16_t TScTLSCertificateChain::Verify(std::vector<TScCertificate*>& certificates, TScSecurityOptions& options) {
  if (certificates.empty()) throw EScError(seCertificateNotExists);
  std::vector<TScCertificate*> chain = options.OrderCertificateChain ? OrderChain(certificates) : certificates;

  // A cross-signed "ISRG Root X1" leaves the chain; the store's self-signed one anchors it.
  if (chain.size() > 1 &&
      SameTextIgnoreCase(TScCertificate::GetNameText(*chain.back()->GetIssuerName()), "DST Root CA X3") &&
      SameTextIgnoreCase(TScCertificate::GetNameText(*chain.back()->GetSubjectName()), "ISRG Root X1"))
    chain.pop_back();
  TScCertificate* last = chain.back();

  TScCertificateStatusSet status;
  // The revocation lookups of this check share the connection's time.
  TScCRLLookupScope lookups(options.Timeout);
  // The certificates below the anchor: the leaf and the intermediates.
  size_t belowAnchor = chain.size();
  if (chain.size() == 1 && last->GetSelfSigned()) {
    if (!options.TrustSelfSignedCertificate) status = {csOtherError, csUntrustedRoot};
  } else if (options.CACertificate == nullptr) {
    TScCertificate* anchor = FindBySubject(RootStorage(), *last->GetIssuerName());
    if (anchor == nullptr) {
      if (TScCertificate* intermediate = FindBySubject(CAStorage(), *last->GetIssuerName())) {
        chain.push_back(intermediate);
        anchor = FindBySubject(RootStorage(), *intermediate->GetIssuerName());
      }
    }
    belowAnchor = chain.size();
    if (anchor != nullptr) {
      chain.push_back(anchor);
    } else if (TScCertificate* trusted = FindBySubject(options.TrustedStorage, *last->GetIssuerName())) {
      anchor = trusted;
      chain.push_back(trusted);
      if (!trusted->GetSelfSigned())
        if (TScCertificate* root = FindBySubject(RootStorage(), *trusted->GetIssuerName())) chain.push_back(root);
    }
    // A chain that reaches no anchor cannot pass, so unless a handler may still accept it none of
    // its signatures is checked: a peer's chain costs no work then. Its revocation lists are never
    // fetched. (A chain kept in received order may end in a self-signed certificate of its own.)
    if (anchor != nullptr)
      TScCertificateChain::VerifyChain(options.OnObtainCRL, chain, status);
    else if (SelfIssued(*chain.back()) || options.OnServerCertificateValidation)
      TScCertificateChain::VerifyChain(TScObtainCRLEvent(), chain, status);
    else
      status = {csUntrustedRoot};
  } else {
    chain.push_back(options.CACertificate);
    TScCertificateChain::VerifyChain(options.OnObtainCRL, chain, status);
    chain.pop_back();
  }

  TScCertificate* leaf = chain[0];
  const bool server = options.Entity == ceServer;
  if (!server && !options.ExpectedHostName.empty()) {
    // A common name the host matched is a DNS name the authorities' name constraints bind.
    std::string commonName;
    if (!HostNameMatches(*leaf, options.ExpectedHostName, commonName) ||
        (!commonName.empty() && !CommonNameWithinConstraints(chain, commonName)))
      status.Include(csInvalidSubjectName);
  }

  if (auto* keyUsage = leaf->GetExtensions()->FindByClass<TScCertKeyUsageExtension>())
    if (!keyUsage->Has(kuDigitalSignature)) status.Include(csInvalidKeyUsage);
  // An extended key usage, critical or not, must name the peer's role or any purpose, in the leaf
  // and in every intermediate above it (an authority limited to other purposes cannot lend this
  // one); the anchor's own is not read.
  const char* wanted = server ? kClientAuth : kServerAuth;
  for (size_t i = 0; i < belowAnchor && i < chain.size(); ++i)
    if (!UsageAllows(*chain[i], wanted)) status.Include(csInvalidKeyUsage);

  if (options.OnCertificateChecked) options.OnCertificateChecked(chain, status.Bits());
  NotifyValidation(options.OnServerCertificateValidation, nullptr, leaf, chain, status);
  return status.Bits();
}

uint16_t TScTLSCertificateChain::ExcusedBits(bool ignoreValidity, bool ignoreConstraints, bool ignoreInsecurity) {
  TScCertificateStatusSet excused;
  if (ignoreValidity) {
    excused.Include(csOtherError);
    excused.Include(csExpired);
  }
  if (ignoreConstraints) {
    excused.Include(csInvalidBasicConstraints);
    excused.Include(csInvalidKeyUsage);
  }
  if (ignoreInsecurity) excused.Include(csInsecureSignature);
  return excused.Bits();
}

TScErrorCode TScTLSCertificateChain::StatusError(uint16_t bits) {
  // The error code of each status flag (index: the flag).
  static constexpr TScErrorCode kStatusErrors[16] = {
      seCertificateNotValid,       // csValid (never reported)
      seCertificateNotValid,       // csOtherError
      seCertNotValidityPeriod,     // csExpired
      seInsecureSignature,         // csInsecureSignature
      seForbiddenSignature,        // csForbiddenSignature
      seInvalidPolicies,           // csInvalidPolicies
      seUnknownCriticalExtension,  // csUnknownCriticalExtension
      seCRLNotFound,               // csCRLNotFound
      seCRLIsNotValid,             // csCRLIsNotValid
      seCertificateIsRevoked,      // csCertificateIsRevoked
      seCertCANotValid,            // csInvalidBasicConstraints
      seCertKeyUsageNotValid,      // csInvalidKeyUsage
      seIssuerNotEqualSubject,     // csIssuerNotEqualSubject
      seInvalidSubjectName,        // csInvalidSubjectName
      seCertNotTrusted,            // csUntrustedRoot
      seCertSignatureNotValid,     // csInvalidSignature
  };
  for (int bit = csInvalidSignature; bit >= csOtherError; --bit)
    if ((bits >> bit) & 1u) return kStatusErrors[bit];
  return seSuccess;
}

void TScTLSCertificateChain::NotifyValidation(const TScRemoteCertificateValidationEvent& handler, void* sender,
                                              TScCertificate* leaf, const std::vector<TScCertificate*>& chain,
                                              TScCertificateStatusSet& status) {
  if (!handler) return;
  // The list owns its items, so it gets copies; the chain's certificates stay with their owners.
  TScCertificateList list(nullptr);
  for (size_t i = 0; i < chain.size(); ++i) {
    auto copy = std::make_unique<TScCertificate>(nullptr);
    copy->Assign(*chain[i]);
    copy->SetItemName(std::to_string(i));
    list.Add(copy.get(), false);
    copy.release();
  }
  handler(sender, leaf, &list, status);
}

}  // namespace zbx::secure
