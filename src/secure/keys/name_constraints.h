#pragma once
// Name constraints (2.5.29.30): the subtrees of names an authority permits or excludes for the
// certificates below it, and the test of one certificate's names against them. The chain check
// applies them whatever the extension's criticality.
#include <string>
#include <string_view>

#include "secure/keys/certificate_extension.h"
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

// Whether the names of certificate lie within constraints: its subject (as a directory name and
// its emailAddress attributes as mailboxes) and its alternative names; for a leaf without DNS
// names, also its common names that look like host names: every such name when the leaf has no
// alternative names at all, else only names of more than one label (a leaf known by an IP address
// may carry a common name such as "localhost"). DNS names, mailboxes, IP addresses and directory
// names are compared (an excluded DNS subtree holds a name also without one trailing dot, as the
// host check matches it); a name of another form fails when its form is constrained, and so does
// a certificate whose names times the subtrees exceed 2^20.
bool NamesWithinConstraints(TScCertificate& certificate, const TScCertNameConstraintsExtension& constraints,
                            bool leaf);

// Whether the host name (a DNS name) lies within constraints; false also for subtrees of a form
// not defined for use (a minimum or maximum).
bool HostNameWithinConstraints(std::string_view host, const TScCertNameConstraintsExtension& constraints);

}  // namespace zbx::secure
