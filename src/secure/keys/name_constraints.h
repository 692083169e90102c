#pragma once
// Name constraints (2.5.29.30): the subtrees of names an authority permits or excludes for the
// certificates below it, and the test of one certificate's names against them. The chain check
// applies them whatever the extension's criticality.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "secure/keys/certificate_extension.h"
#include "secure/keys/distinguished_name.h"
#include "secure/keys/general_name.h"

namespace zbx::secure {

class TScCertificate;

class TScCertNameConstraintsExtension : public TScCertificateExtension {
public:
  static const TClassInfo ClassInfo;
  const TClassInfo& ClassType() const override { return ClassInfo; }
  std::unique_ptr<TScPersistent> Clone() const override { return CloneAs<TScCertNameConstraintsExtension>(); }
  // "Permitted: DNSName=a.example; Excluded: IPAddress=..." (the parts present).
  std::string GetValueText() const override;

  TScGeneralNames Permitted;
  TScGeneralNames Excluded;
  // Whether every subtree has the minimum 0 and no maximum, the only form defined for use.
  bool PlainSubtrees = true;

protected:
  void Decode(std::span<const uint8_t> value) override;
};

// The form of a name or a subtree base.
enum class TNameForm : uint8_t { DNS, Mailbox, IP, Directory, URI, Other };

// An IP address (4 or 16 bytes) or a subtree's address and mask (8 or 32 bytes); Size 0 for
// anything else.
struct TNameAddress {
  std::array<uint8_t, 32> Bytes{};
  uint8_t Size = 0;
};

// One name a certificate is known by, in the form of its value.
struct TBoundName {
  TNameForm Form;
  std::string Text;  // DNS name, mailbox or URI
  TNameAddress Address;
  TScPreparedName Directory;
};

// One subtree as comparisons read it (the extension it came from outlives it).
struct TSubtree {
  TNameForm Form;
  bool Excluded;
  std::string_view Text;
  TNameAddress Address;
  TScPreparedName Directory;
};

// The names of a certificate that name constraints bind, read once for every authority above it:
// its subject (as a directory name and its emailAddress attributes as mailboxes) and its
// alternative names; for a leaf without DNS names, also its common names that look like host
// names: every such name when the leaf has no alternative names at all, else only names of more
// than one label (a leaf known by an IP address may carry a common name such as "localhost").
class TScBoundNames {
public:
  TScBoundNames(TScCertificate& certificate, bool leaf);
  size_t Count() const { return names_.size(); }

private:
  friend class TScNameSubtrees;
  std::vector<TBoundName> names_;
};

// An authority's subtrees, read once for the certificates below it. DNS names, mailboxes, IP
// addresses, directory names and the hosts of URIs are compared, each comparison without
// allocating (an excluded DNS subtree holds a name also without one trailing dot, as the host
// check matches it; directory names compare prepared, TScPreparedName, and one that cannot be read
// is refused by any directory subtree); a name of another form fails when its form is constrained.
class TScNameSubtrees {
public:
  explicit TScNameSubtrees(const TScCertNameConstraintsExtension& constraints);
  // Permitted and excluded subtrees: the comparisons a name may take is at most this.
  size_t Count() const { return subtrees_.size(); }
  // Whether the subtrees have the minimum 0 and no maximum (the only form defined for use).
  bool Plain() const { return plain_; }
  // Whether every one of the names lies within the subtrees (the caller bounds names times
  // subtrees).
  bool Hold(const TScBoundNames& names) const;
  // Whether the host name (a DNS name) lies within them; false also when they are not Plain.
  bool HoldHost(std::string_view host) const;

private:
  // Whether the name lies within the subtrees; adds the comparisons made to compared.
  bool Allow(const TBoundName& name, uint64_t& compared) const;
  std::vector<TSubtree> subtrees_;
  bool plain_;
};

// Whether the host name (a DNS name) lies within constraints; false also for subtrees of a form
// not defined for use (a minimum or maximum).
bool HostNameWithinConstraints(std::string_view host, const TScCertNameConstraintsExtension& constraints);

// How many comparisons of a name with a subtree the process has made: the work the chains
// checked so far asked for.
uint64_t NameComparisonCount();

}  // namespace zbx::secure
