// The TLS check of a received chain: the way from the leaf to an anchor is built from the received
// certificates and the trust sources, then validated, then the host name and key usages are
// checked.
#include "secure/transport/tls_certificate_chain.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/time_zone.h"
#include "secure/base/sc_error.h"
#include "secure/keys/ascii_text.h"
#include "secure/keys/asn1_reader.h"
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
#include "secure/keys/trust_settings.h"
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
  return certificate.GetIssuerName()->IsEqual(certificate.GetSubjectName().get());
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

// The certificates a check found in the storages, held until it ends: a storage may let its lists
// go meanwhile (Invalidate, on any thread), which then frees none of them under the check.
using THeldCertificates = std::vector<Ref<TScCertificate>>;

// The certificates of storage whose subject is name, in the storage's order; each is held in held.
std::vector<TScCertificate*> AllBySubject(TScStorage* storage, const TScDistinguishedName& name,
                                          THeldCertificates& held) {
  std::vector<TScCertificate*> found;
  if (storage == nullptr) return found;
  for (const Ref<TScStorageItem>& item : storage->CertificateList()->FindCertificatesBySubject(name))
    if (Ref<TScCertificate> certificate = RefAs<TScCertificate>(item)) {
      found.push_back(certificate.Get());
      held.push_back(std::move(certificate));
    }
  return found;
}

// The purpose a peer's certificate is checked for: a server's check of a client's, else a client's
// of a server's.
std::string_view PurposeOf(const TScSecurityOptions& options) {
  return options.Entity == ceServer ? kClientAuth : kServerAuth;
}

// The trust sources' rejections for one check's purpose. A certificate is rejected when its own
// trust settings reject the purpose (or trust other purposes only), or when those of a copy of it
// do in a trust source the check reads: the caller's CA certificate, else the "Root" store, the
// trusted storage and the "CA" store. A copy is a certificate of the same subject name, compared
// prepared (TScPreparedName: string type, letter case and insignificant spaces do not count) or
// byte for byte, and the same public key, compared by value (TScCertificate::HasSamePublicKey: an
// encoding of the key info or of its point that differs counts no more). No chain goes through a rejected certificate, however it reaches it
// (sent by the peer, a cross-signed copy, a second plain copy in a store). Remembered per
// certificate.
class TRejections {
public:
  explicit TRejections(TScSecurityOptions& options) : options_(options), purpose_(PurposeOf(options)) {}

  bool Rejected(TScCertificate* certificate) {
    auto [it, added] = known_.try_emplace(certificate, false);
    if (added) it->second = Find(*certificate);
    return it->second;
  }
  bool AnyRejected(const std::vector<TScCertificate*>& certificates) {
    return std::any_of(certificates.begin(), certificates.end(), [this](TScCertificate* c) { return Rejected(c); });
  }

private:
  // A certificate of a trust source whose settings reject the purpose.
  struct TRejectingCopy {
    TScCertificate* certificate;
    TScPreparedName name;
  };

  bool RejectedBySettings(TScCertificate& certificate) {
    return certificate.GetTrustSettings().For(purpose_) == TScTrust::Rejected;
  }
  // The trust sources' rejecting certificates, gathered once per check; each is held.
  const std::vector<TRejectingCopy>& RejectingCopies() {
    if (gathered_) return rejecting_;
    gathered_ = true;
    auto consider = [&](TScCertificate* certificate) {
      if (!RejectedBySettings(*certificate)) return false;
      rejecting_.push_back({certificate, TScPreparedName(*certificate->GetSubjectName())});
      return true;
    };
    if (options_.CACertificate != nullptr) {
      consider(options_.CACertificate);
      return rejecting_;
    }
    for (TScStorage* source : {RootStorage(), options_.TrustedStorage, CAStorage()}) {
      if (source == nullptr) continue;
      Ref<TScCertificateList> list = source->CertificateList();
      std::lock_guard guard(list->GetLock());
      for (int32_t i = 0; i < list->GetCount(); ++i)
        if (Ref<TScCertificate> certificate = RefAs<TScCertificate>(list->GetItemRef(i)))
          if (consider(certificate.Get())) held_.push_back(std::move(certificate));
    }
    return rejecting_;
  }
  bool Find(TScCertificate& certificate) {
    if (RejectedBySettings(certificate)) return true;
    const std::shared_ptr<const TScDistinguishedName> subjectName = certificate.GetSubjectName();
    const TScDistinguishedName& subject = *subjectName;
    std::optional<TScPreparedName> prepared;
    for (const TRejectingCopy& copy : RejectingCopies()) {
      if (copy.certificate == &certificate) continue;
      if (!copy.certificate->GetSubjectName()->IsEqual(&subject)) {
        if (!prepared) prepared.emplace(subject);
        if (!prepared->IsEqual(copy.name)) continue;
      }
      if (certificate.HasSamePublicKey(*copy.certificate)) return true;
    }
    return false;
  }

  TScSecurityOptions& options_;
  std::string_view purpose_;
  std::map<TScCertificate*, bool> known_;
  bool gathered_ = false;
  std::vector<TRejectingCopy> rejecting_;
  THeldCertificates held_;
};

// How well candidate fits as the issuer of child, best first: its subject key identifier is the
// one child's authority key identifier names (0), there is nothing to compare (1), it is another
// one (2); then valid now before not.
std::pair<int, int> IssuerFit(TScCertificate& child, TScCertificate& candidate, double now) {
  int keyFit = 1;
  const std::shared_ptr<const TScExtensions> childExtensions = TScCertificateChain::DecodedExtensions(child);
  const std::shared_ptr<const TScExtensions> candidateExtensions = TScCertificateChain::DecodedExtensions(candidate);
  auto* authority = childExtensions ? childExtensions->FindByClass<TScCertAuthorityKeyIdExtension>() : nullptr;
  auto* subject = candidateExtensions ? candidateExtensions->FindByClass<TScCertSubjectKeyIdExtension>() : nullptr;
  if (authority != nullptr && subject != nullptr && !authority->KeyIdentifier.empty() &&
      !subject->KeyIdentifier.empty())
    keyFit = authority->KeyIdentifier == subject->KeyIdentifier ? 0 : 2;
  bool current = false;
  try {
    current = candidate.GetNotBeforeUTC() <= now && now <= candidate.GetNotAfterUTC();
  } catch (const EScError&) {
  }
  return {keyFit, current ? 0 : 1};
}

// Puts candidates for child's issuer in order of fit, equal ones as they came.
void RankIssuers(TScCertificate& child, std::vector<TScCertificate*>& candidates, double now) {
  if (candidates.size() < 2) return;
  std::vector<std::pair<std::pair<int, int>, TScCertificate*>> ranked;
  for (TScCertificate* candidate : candidates) ranked.push_back({IssuerFit(child, *candidate, now), candidate});
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t i = 0; i < ranked.size(); ++i) candidates[i] = ranked[i].second;
}

// The received certificates after the leaf (the first 102) by subject name: sorted by the name's
// key, equal keys in received order, so that a binary search finds those of a name. Counts its
// name comparisons.
class TReceivedBySubject {
public:
  explicit TReceivedBySubject(const std::vector<TScCertificate*>& certificates) : certificates_(certificates) {
    const size_t count = std::min(certificates.size(), kMaxOrderedCertificates);
    for (size_t i = 1; i < count; ++i) bySubject_.push_back({NameKey(*certificates[i]->GetSubjectName()), i});
    std::sort(bySubject_.begin(), bySubject_.end(), [this](const TEntry& a, const TEntry& b) {
      ++comparisons_;
      const int order = a.key.compare(b.key);
      return order != 0 ? order < 0 : a.index < b.index;
    });
  }
  // The indexes of the received certificates whose subject is name, in received order.
  std::vector<size_t> Find(const TScDistinguishedName& name) {
    struct TKeyLess {
      size_t* comparisons;
      bool operator()(const TEntry& a, const std::string& key) const {
        ++*comparisons;
        return a.key < key;
      }
      bool operator()(const std::string& key, const TEntry& a) const {
        ++*comparisons;
        return key < a.key;
      }
    };
    const auto [first, last] = std::equal_range(bySubject_.begin(), bySubject_.end(), NameKey(name),
                                                TKeyLess{&comparisons_});
    std::vector<size_t> found;
    for (auto it = first; it != last; ++it) {
      ++comparisons_;
      if (certificates_[it->index]->GetSubjectName()->IsEqual(&name)) found.push_back(it->index);
    }
    return found;
  }
  size_t Comparisons() const { return comparisons_; }

private:
  struct TEntry {
    std::string key;
    size_t index;
  };
  const std::vector<TScCertificate*>& certificates_;
  std::vector<TEntry> bySubject_;
  size_t comparisons_ = 0;
};

// A way up from the leaf: the certificates, leaf first, and how many of them lie below the anchor
// (all of them when there is no anchor).
struct TPath {
  std::vector<TScCertificate*> chain;
  size_t belowAnchor = 0;
};

// The ways from the leaf to an anchor, found by names, key identifiers and validity alone (no
// signature is checked here). At each certificate the anchors for its issuer come first (the
// store's root before a received cross-signed copy of it), then the received issuers (a received
// self-issued certificate is never one), then those of the "CA" store, each group best fit first.
// The search stops after kMaxAnchoredPaths ways or kMaxSearchSteps steps; the first way it walked
// to its end is the preferred one without an anchor.
class TPathSearch {
public:
  static constexpr size_t kMaxAnchoredPaths = 8;
  static constexpr size_t kMaxSearchSteps = 4 * kMaxOrderedCertificates;

  // With rejections the ways to anchors are searched too, none through a certificate they reject;
  // the certificates taken from the storages are held in held.
  TPathSearch(const std::vector<TScCertificate*>& received, TScSecurityOptions& options,
              TRejections* rejections = nullptr, THeldCertificates* held = nullptr)
      : received_(received), bySubject_(received), options_(options), withAnchors_(rejections != nullptr),
        rejections_(rejections), held_(held),
        now_(TScASN1Reader::UnixSecondsToDayCount(platform::CurrentUnixSeconds())) {}

  // From the given start (the leaf, or the received list as it came). A start that holds a
  // rejected certificate reaches no anchor.
  void Run(std::vector<TScCertificate*> start) {
    std::vector<TScCertificate*> path = std::move(start);
    if (withAnchors_ && rejections_->AnyRejected(path)) {
      unanchored = {path, path.size()};
      unanchoredSet_ = true;
      return;
    }
    Step(path);
  }
  std::vector<TPath> anchored;
  TPath unanchored;
  TReceivedBySubject& Index() { return bySubject_; }

private:
  void Step(std::vector<TScCertificate*>& path) {
    if (++steps_ > kMaxSearchSteps || anchored.size() >= kMaxAnchoredPaths) return;
    TScCertificate& current = *path.back();
    bool extended = false;
    if (!SelfIssued(current)) {
      const std::shared_ptr<const TScDistinguishedName> issuerName = current.GetIssuerName();
      const TScDistinguishedName& issuer = *issuerName;
      if (withAnchors_) {
        for (std::vector<TScCertificate*>& anchor : Anchors(current, issuer)) {
          if (anchored.size() >= kMaxAnchoredPaths) return;
          TPath way{path, path.size()};
          way.chain.insert(way.chain.end(), anchor.begin(), anchor.end());
          anchored.push_back(std::move(way));
        }
      }
      if (path.size() < kMaxOrderedCertificates) {
        for (TScCertificate* next : Intermediates(current, issuer, path)) {
          extended = true;
          path.push_back(next);
          Step(path);
          path.pop_back();
          if (steps_ > kMaxSearchSteps || anchored.size() >= kMaxAnchoredPaths) break;
        }
      }
    }
    if (!extended && !unanchoredSet_) {
      unanchored = {path, path.size()};
      unanchoredSet_ = true;
    }
  }

  // The anchors for issuer, best fit first: with a CA certificate in the options that one alone,
  // else the "Root" store's, then the trusted storage's (each, the "Root" store's too, with the root
  // above it when it is not self-signed and the "Root" store has one); those holding a certificate
  // the trust sources reject for the purpose the peer's certificate is checked for are left out.
  std::vector<std::vector<TScCertificate*>> Anchors(TScCertificate& child, const TScDistinguishedName& issuer) {
    std::vector<std::vector<TScCertificate*>> anchors;
    auto add = [&](std::vector<TScCertificate*> anchor) {
      if (!rejections_->AnyRejected(anchor)) anchors.push_back(std::move(anchor));
    };
    if (options_.CACertificate != nullptr) {
      if (options_.CACertificate->GetSubjectName()->IsEqual(&issuer)) add({options_.CACertificate});
      return anchors;
    }
    // A trusted certificate that is no self-signed root anchors with the root above it.
    auto withRootAbove = [&](TScCertificate* certificate) {
      std::vector<TScCertificate*> anchor = {certificate};
      if (!certificate->GetSelfSigned()) {
        std::vector<TScCertificate*> above = AllBySubject(RootStorage(), *certificate->GetIssuerName(), *held_);
        RankIssuers(*certificate, above, now_);
        if (!above.empty() && above.front() != certificate) anchor.push_back(above.front());
      }
      return anchor;
    };
    std::vector<TScCertificate*> roots = AllBySubject(RootStorage(), issuer, *held_);
    RankIssuers(child, roots, now_);
    for (TScCertificate* root : roots) add(withRootAbove(root));
    std::vector<TScCertificate*> trusted = AllBySubject(options_.TrustedStorage, issuer, *held_);
    RankIssuers(child, trusted, now_);
    for (TScCertificate* certificate : trusted) add(withRootAbove(certificate));
    return anchors;
  }

  // The certificates that may have issued child and may have issuers of their own.
  std::vector<TScCertificate*> Intermediates(TScCertificate& child, const TScDistinguishedName& issuer,
                                             const std::vector<TScCertificate*>& path) {
    auto unused = [&](TScCertificate* certificate) {
      return std::find(path.begin(), path.end(), certificate) == path.end() &&
             (!withAnchors_ || !rejections_->Rejected(certificate));
    };
    std::vector<TScCertificate*> received;
    for (size_t index : bySubject_.Find(issuer))
      if (!SelfIssued(*received_[index]) && unused(received_[index])) received.push_back(received_[index]);
    RankIssuers(child, received, now_);
    if (withAnchors_ && options_.CACertificate == nullptr) {
      std::vector<TScCertificate*> stored;
      for (TScCertificate* certificate : AllBySubject(CAStorage(), issuer, *held_))
        if (!SelfIssued(*certificate) && unused(certificate)) stored.push_back(certificate);
      RankIssuers(child, stored, now_);
      received.insert(received.end(), stored.begin(), stored.end());
    }
    return received;
  }

  const std::vector<TScCertificate*>& received_;
  TReceivedBySubject bySubject_;
  TScSecurityOptions& options_;
  bool withAnchors_;
  TRejections* rejections_;
  THeldCertificates* held_;
  double now_;
  size_t steps_ = 0;
  bool unanchoredSet_ = false;
};

// Signature checks spent at most on telling apart the ways to anchors.
constexpr size_t kMaxLinkChecks = 2 * kMaxOrderedCertificates;

// Whether every certificate of way is signed by the next one, checked from the anchor down and
// remembered per pair; checks counts the signatures checked.
bool LinksHold(const TPath& way, std::map<std::pair<TScCertificate*, TScCertificate*>, bool>& known, size_t& checks) {
  const std::vector<TScCertificate*>& chain = way.chain;
  for (size_t i = chain.size() - 1; i-- > 0;) {
    auto [it, added] = known.try_emplace({chain[i], chain[i + 1]}, false);
    if (added) {
      if (++checks > kMaxLinkChecks) return false;
      try {
        it->second = chain[i]->VerifySignature(chain[i + 1]);
      } catch (const EScError&) {
        it->second = false;
      }
    }
    if (!it->second) return false;
  }
  return true;
}

// Puts certificates in chain order in place: the received ones of chain first, then the others as
// received.
void PutInChainOrder(std::vector<TScCertificate*>& certificates, const std::vector<TScCertificate*>& chain) {
  std::vector<TScCertificate*> ordered;
  std::vector<bool> placed(certificates.size(), false);
  for (TScCertificate* certificate : chain)
    for (size_t i = 0; i < certificates.size(); ++i)
      if (!placed[i] && certificates[i] == certificate) {
        placed[i] = true;
        ordered.push_back(certificate);
        break;
      }
  for (size_t i = 0; i < certificates.size(); ++i)
    if (!placed[i]) ordered.push_back(certificates[i]);
  certificates = std::move(ordered);
}

// Whether the leaf's names cover host: an IP literal only through iPAddress entries; a DNS name
// through the DNS entries, else (without any) through the common name, which is then put in
// commonName.
bool HostNameMatches(TScCertificate& leaf, const std::string& host, std::string& commonName) {
  const bool ipHost = !IPAddressBytes(host).empty();
  bool dnsSeen = false;
  const std::shared_ptr<const TScExtensions> leafExtensions = leaf.GetExtensions();
  if (auto* san = leafExtensions->FindByClass<TScCertSubjectAlternativeNameExtension>()) {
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
  const std::shared_ptr<const TScDistinguishedName> subject = leaf.GetSubjectName();
  const int32_t index = subject->IndexOfName(kCommonName);
  if (index < 0 || !MatchHostName(host, subject->GetValue(index))) return false;
  commonName = subject->GetValue(index);
  return true;
}

// Whether a common name the host check matched lies within the name constraints of every
// authority above the leaf.
bool CommonNameWithinConstraints(const std::vector<TScCertificate*>& chain, const std::string& commonName) {
  for (size_t i = 1; i < chain.size(); ++i) {
    const std::shared_ptr<const TScExtensions> extensions = TScCertificateChain::DecodedExtensions(*chain[i]);
    auto* constraints = extensions ? extensions->FindByClass<TScCertNameConstraintsExtension>() : nullptr;
    if (constraints != nullptr && !HostNameWithinConstraints(commonName, *constraints)) return false;
  }
  return true;
}

// Whether an extended key usage, when the certificate has one, names purpose or any purpose.
bool UsageAllows(TScCertificate& certificate, const char* purpose) {
  const std::shared_ptr<const TScExtensions> extensions = TScCertificateChain::DecodedExtensions(certificate);
  auto* extended = extensions ? extensions->FindByClass<TScCertExtendedKeyUsageExtension>() : nullptr;
  if (extended == nullptr) return true;
  for (int32_t i = 0; i < extended->Usages.GetCount(); ++i) {
    const std::string usage = extended->Usages.GetItem(i)->GetValue();
    if (usage == purpose || usage == kAnyExtendedKeyUsage) return true;
  }
  return false;
}

// Whether the revocation of an anchored chain may still decide the verdict, so that its lists are
// worth looking up. Without a handler: when every other check passed, the flags the caller's ignore
// switches excuse counting as passed. A handler has the last word and may accept a chain that
// failed a check; it sees the lookup's outcome then, unless the chain check found a certificate
// not issued by the authority above it (chainStatus holds IssuanceFlags the switches do not excuse),
// whose distribution points the peer chose.
bool RevocationDecides(TScCertificateStatusSet chainStatus, TScCertificateStatusSet status,
                       const TScSecurityOptions& options) {
  const uint16_t excused =
      TScTLSCertificateChain::ExcusedBits(options.IgnoreServerCertificateValidity,
                                          options.IgnoreServerCertificateConstraints,
                                          options.IgnoreServerCertificateInsecurity);
  const uint16_t failed = options.OnServerCertificateValidation
                              ? chainStatus.Bits() & TScCertificateChain::IssuanceFlags.Bits()
                              : status.Bits();
  return (failed & ~excused) == 0;
}

}  // namespace

std::vector<TScCertificate*> TScTLSCertificateChain::OrderChain(std::vector<TScCertificate*>& certificates,
                                                                size_t* nameComparisons) {
  if (nameComparisons != nullptr) *nameComparisons = 0;
  if (certificates.empty()) return {};
  TScSecurityOptions noAnchors;
  TPathSearch search(certificates, noAnchors);
  search.Run({certificates[0]});
  std::vector<TScCertificate*> chain = search.unanchored.chain;
  // A received root above the chain goes right after it.
  std::vector<TScCertificate*> placed = chain;
  if (!SelfIssued(*chain.back()))
    for (size_t index : search.Index().Find(*chain.back()->GetIssuerName()))
      if (SelfIssued(*certificates[index])) {
        placed.push_back(certificates[index]);
        break;
      }
  if (nameComparisons != nullptr) *nameComparisons = search.Index().Comparisons();
  PutInChainOrder(certificates, placed);
  return chain;
}

uint16_t TScTLSCertificateChain::Verify(std::vector<TScCertificate*>& certificates, TScSecurityOptions& options) {
  if (certificates.empty()) throw EScError(seCertificateNotExists);
  // The anchors and intermediates taken from the storages, whole until the check ends.
  THeldCertificates held;
  TScCertificateStatusSet status;
  // The revocation lookups of this check share the connection's time.
  TScCRLLookupScope lookups(options.Timeout);
  std::vector<TScCertificate*> chain;
  // The certificates below the anchor: the leaf and the intermediates.
  size_t belowAnchor = 0;
  // A chain that reached an anchor, the caller's CA certificate included, and the status its check
  // gave: its revocation lists are looked up once the other checks are made.
  std::vector<TScCertificate*> anchoredChain;
  TScCertificateStatusSet chainStatus;
  TRejections rejections(options);
  // A self-signed leaf alone (put in order, nothing received after it counts); one the trust
  // sources reject is not trusted, whatever TrustSelfSignedCertificate says.
  if ((options.OrderCertificateChain || certificates.size() == 1) && certificates[0]->GetSelfSigned()) {
    chain = {certificates[0]};
    belowAnchor = 1;
    if (!options.TrustSelfSignedCertificate)
      status = {csOtherError, csUntrustedRoot};
    else if (rejections.Rejected(certificates[0]))
      status = {csUntrustedRoot};
  } else {
    // Received in order, the list is the chain as it came; else the way up is searched among the
    // received certificates (the first 102).
    TPathSearch search(certificates, options, &rejections, &held);
    search.Run(options.OrderCertificateChain ? std::vector<TScCertificate*>{certificates[0]} : certificates);
    if (search.anchored.empty()) {
      chain = search.unanchored.chain;
      belowAnchor = chain.size();
      // A chain that reaches no anchor cannot pass, so unless a handler may still accept it none
      // of its signatures is checked: a peer's chain costs no work then. Its revocation lists are
      // never fetched. (A chain kept in received order may end in a self-signed certificate of its
      // own.) For a handler only the leaf's link is checked, however long the chain: the leaf with
      // the certificate above it, whose signature on it is the one check made. The links above are
      // handed over unverified, which csOtherError marks.
      if (SelfIssued(*chain.back())) {
        TScCertificateChain::VerifyChain(TScObtainCRLEvent(), chain, status);
      } else if (options.OnServerCertificateValidation) {
        const std::vector<TScCertificate*> link(chain.begin(), chain.begin() + std::min<size_t>(chain.size(), 2));
        TScCertificateChain::VerifyChain(TScObtainCRLEvent(), link, status);
        if (chain.size() > link.size()) status.Include(csOtherError);
      } else {
        status = {csUntrustedRoot};
      }
    } else {
      // Of several ways to anchors the first whose signatures all hold is taken (the first one
      // when none does); a single way is validated as it is.
      size_t chosen = 0;
      if (search.anchored.size() > 1) {
        std::map<std::pair<TScCertificate*, TScCertificate*>, bool> known;
        size_t checks = 0;
        for (size_t i = 0; i < search.anchored.size(); ++i)
          if (LinksHold(search.anchored[i], known, checks)) {
            chosen = i;
            break;
          }
      }
      chain = search.anchored[chosen].chain;
      belowAnchor = search.anchored[chosen].belowAnchor;
      TScCertificateChain::VerifyChain(TScObtainCRLEvent(), chain, status);
      anchoredChain = chain;
      chainStatus = status;
      // The caller's CA certificate is not part of the chain reported.
      if (options.CACertificate != nullptr) chain.resize(belowAnchor);
    }
    if (options.OrderCertificateChain) PutInChainOrder(certificates, chain);
  }

  TScCertificate* leaf = chain[0];
  const bool server = options.Entity == ceServer;
  if (!server && !options.ExpectedHostName.empty()) {
    // A common name the host matched is a DNS name the authorities' name constraints bind, the
    // anchor's too (the caller's CA certificate, which the chain reported leaves out, included).
    std::string commonName;
    if (!HostNameMatches(*leaf, options.ExpectedHostName, commonName) ||
        (!commonName.empty() && !CommonNameWithinConstraints(anchoredChain.empty() ? chain : anchoredChain, commonName)))
      status.Include(csInvalidSubjectName);
  }

  const std::shared_ptr<const TScExtensions> leafExtensions = leaf->GetExtensions();
  if (auto* keyUsage = leafExtensions->FindByClass<TScCertKeyUsageExtension>())
    if (!keyUsage->Has(kuDigitalSignature)) status.Include(csInvalidKeyUsage);
  // An extended key usage, critical or not, must name the peer's role or any purpose, in the leaf
  // and in every intermediate above it (an authority limited to other purposes cannot lend this
  // one); the anchor's own is not read.
  const char* wanted = server ? kClientAuth : kServerAuth;
  for (size_t i = 0; i < belowAnchor && i < chain.size(); ++i)
    if (!UsageAllows(*chain[i], wanted)) status.Include(csInvalidKeyUsage);

  // Revocation last, and only where its outcome may still decide: a chain refused for another
  // reason makes the check visit none of the addresses it names.
  if (options.OnObtainCRL && !anchoredChain.empty() && RevocationDecides(chainStatus, status, options))
    TScCertificateChain::CheckRevocations(options.OnObtainCRL, anchoredChain, status);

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
