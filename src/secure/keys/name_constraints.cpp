// Name constraints: decoding the subtrees and matching DNS names, mailboxes, IP addresses,
// directory names and the hosts of URIs against them.
#include "secure/keys/name_constraints.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <string_view>
#include <vector>

#include "secure/keys/ascii_text.h"
#include "secure/keys/asn1_compiler.h"
#include "secure/keys/certificate.h"
#include "secure/keys/certificate_extension_kinds.h"
#include "secure/keys/distinguished_name.h"
#include "secure/keys/extension_list.h"

namespace zbx::secure {
namespace {

constexpr const char* kCommonName = "2.5.4.3";
constexpr const char* kEmailAddress = "1.2.840.113549.1.9.1";

// Added up per certificate (TScNameSubtrees::Hold), not per comparison: the count stays off the
// comparison loop.
std::atomic<uint64_t> comparisons{0};

TNameForm FormOf(const TScGeneralName& name) {
  if (SameTextIgnoreCase(name.NameType, "DNSName")) return TNameForm::DNS;
  if (SameTextIgnoreCase(name.NameType, "URL")) return TNameForm::URI;
  if (SameTextIgnoreCase(name.NameType, "Rfc822Name")) return TNameForm::Mailbox;
  if (SameTextIgnoreCase(name.NameType, "IPAddress")) return TNameForm::IP;
  if (SameTextIgnoreCase(name.NameType, "DirectoryName")) return TNameForm::Directory;
  return TNameForm::Other;
}

// Whether text ends with tail, ignoring ASCII case.
bool EndsWithIgnoreCase(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && SameTextIgnoreCase(text.substr(text.size() - tail.size()), tail);
}

std::string_view WithoutTrailingDot(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  return name;
}

// A host name within a DNS subtree: the base itself or a name under it ("example.com" holds
// "a.example.com"); a base with a leading dot holds only the names under it; an empty base all.
// Letters compare ignoring case.
bool HostWithin(std::string_view host, std::string_view base) {
  if (base.empty()) return true;
  if (base.front() == '.') return EndsWithIgnoreCase(host, base);
  if (host.size() == base.size()) return SameTextIgnoreCase(host, base);
  return host.size() > base.size() && host[host.size() - base.size() - 1] == '.' && EndsWithIgnoreCase(host, base);
}

// The host check matches names without one trailing dot, so an excluded subtree holds a name that
// is within it either as written or with one trailing dot dropped from the name and the base
// ("www.example.com." and "*.example.com." lie in "example.com"). A permitted subtree holds names
// as written: "www.example.com." is outside "example.com", as openssl finds.
bool HostWithinExcluded(std::string_view host, std::string_view base) {
  return HostWithin(host, base) || HostWithin(WithoutTrailingDot(host), WithoutTrailingDot(base));
}

// A mailbox within a mailbox subtree: "user@host" is that mailbox, "host" every mailbox at
// host, ".domain" every mailbox at a host under domain. Hosts compare ignoring case.
bool MailboxWithin(std::string_view mailbox, std::string_view base) {
  const size_t at = mailbox.rfind('@');
  if (at == std::string_view::npos) return false;
  const std::string_view local = mailbox.substr(0, at), host = mailbox.substr(at + 1);
  const size_t baseAt = base.rfind('@');
  if (baseAt != std::string_view::npos)
    return local == base.substr(0, baseAt) && SameTextIgnoreCase(host, base.substr(baseAt + 1));
  if (!base.empty() && base.front() == '.') return EndsWithIgnoreCase(host, base);
  return SameTextIgnoreCase(host, base);
}

// The host of a URI "scheme://[userinfo@]host[:port][/path...]"; empty when it names none.
std::string_view UriHost(std::string_view uri) {
  const size_t colon = uri.find(':');
  if (colon == std::string_view::npos || uri.substr(colon + 1, 2) != "//") return {};
  std::string_view authority = uri.substr(colon + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  // An IP literal is no host name and stays whole; otherwise the port goes.
  if (!authority.empty() && authority.front() == '[') return authority;
  return authority.substr(0, authority.find(':'));
}

// A URI within a URI subtree, by its host (RFC 5280 section 4.2.1.10): a base with a leading dot
// holds the hosts under that domain, one without it that host alone. A URI without a host is in
// no subtree.
bool UriWithin(std::string_view uri, std::string_view base) {
  const std::string_view host = UriHost(uri);
  if (host.empty()) return false;
  if (!base.empty() && base.front() == '.') return host.size() > base.size() && EndsWithIgnoreCase(host, base);
  return SameTextIgnoreCase(host, base);
}

// An address (4 or 16 bytes) or a subtree's address and mask (8 or 32 bytes) as bytes; size 0
// for anything else.
TNameAddress AddressOf(const TScGeneralName& name) {
  TNameAddress out;
  const std::vector<uint8_t> bytes = IPAddressBytes(name);
  if (bytes.size() == 4 || bytes.size() == 8 || bytes.size() == 16 || bytes.size() == 32) {
    std::copy(bytes.begin(), bytes.end(), out.Bytes.begin());
    out.Size = static_cast<uint8_t>(bytes.size());
  }
  return out;
}

// An address within a subtree of address and mask (twice its size).
bool AddressWithin(const TNameAddress& address, const TNameAddress& base) {
  const size_t n = address.Size;
  if (n == 0 || base.Size != 2 * n) return false;
  for (size_t i = 0; i < n; ++i)
    if ((address.Bytes[i] & base.Bytes[n + i]) != (base.Bytes[i] & base.Bytes[n + i])) return false;
  return true;
}

// Whether a subtree base of the same form holds the name.
bool Within(const TBoundName& name, const TSubtree& base) {
  switch (name.Form) {
    case TNameForm::DNS: return base.Excluded ? HostWithinExcluded(name.Text, base.Text) : HostWithin(name.Text, base.Text);
    case TNameForm::Mailbox: return MailboxWithin(name.Text, base.Text);
    case TNameForm::IP: return AddressWithin(name.Address, base.Address);
    // The base's RDNs begin the name, compared prepared.
    case TNameForm::Directory: return name.Directory.Within(base.Directory);
    case TNameForm::URI: return UriWithin(name.Text, base.Text);
    case TNameForm::Other: return false;
  }
  return false;
}

// A name a subtree of its form cannot be matched with exactly: an IP base of the wrong length, a
// URI whose host cannot be read, or a directory name (the name or the base) with a string value its
// type does not allow (a lenient reader may still find an excluded host or name in it).
bool Unreadable(const TBoundName& name, const TSubtree& base) {
  if (name.Form == TNameForm::URI) return UriHost(name.Text).empty();
  if (name.Form == TNameForm::Directory) return !name.Directory.Readable() || !base.Directory.Readable();
  return name.Form == TNameForm::IP && base.Address.Size != 8 && base.Address.Size != 32;
}

// A common name taken as a DNS name: letters, digits and "-._*" only.
bool LooksLikeHostName(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == '*';
  });
}

// A name of more than one label: a dot inside it, not only at its ends.
bool HasInnerDot(std::string_view text) {
  return text.size() > 2 && text.substr(1, text.size() - 2).find('.') != std::string_view::npos;
}

}  // namespace

const TClassInfo TScCertNameConstraintsExtension::ClassInfo{"TScCertNameConstraintsExtension",
                                                            &TScCertificateExtension::ClassInfo};

std::string TScCertNameConstraintsExtension::GetValueText() const {
  std::string out;
  if (Permitted.GetCount() > 0) out = "Permitted: " + Permitted.GetText();
  if (Excluded.GetCount() > 0) out += (out.empty() ? "" : "; ") + ("Excluded: " + Excluded.GetText());
  return out;
}

void TScCertNameConstraintsExtension::Decode(std::span<const uint8_t> value) {
  MarkDecoded();
  Permitted.Clear();
  Excluded.Clear();
  PlainSubtrees = true;
  TScASN1Compiler compiler;
  ParseValue(compiler, asn1_NAME_CONSTRAINTS_EXTENSION_DESC, value);
  for (auto [name, list] : {std::pair{"Permitted", &Permitted}, std::pair{"Excluded", &Excluded}}) {
    TScLexemInfo* subtrees = Present(compiler, name);
    if (subtrees == nullptr) continue;
    list->DecodeFromLexem(*subtrees);
    for (int32_t i = 0; i < subtrees->GetCount(); ++i) {
      TScLexemInfo* subtree = subtrees->GetItem(i);
      TScLexemInfo* minimum = subtree->GetLexem("Minimum");
      if (!subtree->GetLexem("Maximum")->GetIsNull() || (!minimum->GetIsNull() && ReadExtensionCount(*minimum) != 0))
        PlainSubtrees = false;
    }
  }
}

TScBoundNames::TScBoundNames(TScCertificate& certificate, bool leaf) {
  const std::shared_ptr<const TScDistinguishedName> subject = certificate.GetSubjectName();
  if (subject->GetCount() > 0) names_.push_back({TNameForm::Directory, {}, {}, TScPreparedName(*subject)});
  for (int32_t r = 0; r < subject->GetCount(); ++r) {
    const TScASN1Attributes& attributes = subject->GetRDN(r)->Attributes();
    for (int32_t a = 0; a < attributes.GetCount(); ++a)
      if (attributes.GetItem(a)->OID().GetValue() == kEmailAddress)
        names_.push_back({TNameForm::Mailbox, attributes.GetItem(a)->GetValueAsString(), {}, {}});
  }
  bool dnsSeen = false, alternativeNames = false;
  const std::shared_ptr<const TScExtensions> extensions = certificate.GetExtensions();
  if (auto* san = extensions->FindByClass<TScCertSubjectAlternativeNameExtension>()) {
    alternativeNames = san->GeneralNames.GetCount() > 0;
    for (int32_t i = 0; i < san->GeneralNames.GetCount(); ++i) {
      const TScGeneralName& name = *san->GeneralNames.GetItem(i);
      const TNameForm form = FormOf(name);
      dnsSeen = dnsSeen || form == TNameForm::DNS;
      switch (form) {
        case TNameForm::IP: {
          // An address of another length than 4 or 16 bytes is no address: within no subtree.
          TNameAddress address = AddressOf(name);
          if (address.Size != 4 && address.Size != 16) address.Size = 0;
          names_.push_back({form, {}, address, {}});
          break;
        }
        case TNameForm::Directory: names_.push_back({form, {}, {}, TScPreparedName(name.DirectoryName())}); break;
        default: names_.push_back({form, name.Value, {}, {}}); break;
      }
    }
  }
  // The host-name check falls back to the common name, so a leaf's common name is a DNS name here;
  // beside other alternative names only a name of several labels is (the host check binds the
  // common name it matches to the constraints itself).
  if (leaf && !dnsSeen) {
    for (int32_t r = 0; r < subject->GetCount(); ++r) {
      const TScASN1Attributes& attributes = subject->GetRDN(r)->Attributes();
      for (int32_t a = 0; a < attributes.GetCount(); ++a) {
        if (attributes.GetItem(a)->OID().GetValue() != kCommonName) continue;
        std::string value = attributes.GetItem(a)->GetValueAsString();
        if (LooksLikeHostName(value) && (!alternativeNames || HasInnerDot(value)))
          names_.push_back({TNameForm::DNS, std::move(value), {}, {}});
      }
    }
  }
}

TScNameSubtrees::TScNameSubtrees(const TScCertNameConstraintsExtension& constraints)
    : plain_(constraints.PlainSubtrees) {
  for (auto [list, excluded] : {std::pair{&constraints.Permitted, false}, std::pair{&constraints.Excluded, true}})
    for (int32_t i = 0; i < list->GetCount(); ++i) {
      const TScGeneralName& base = *list->GetItem(i);
      const TNameForm form = FormOf(base);
      subtrees_.push_back({form, excluded, base.Value, form == TNameForm::IP ? AddressOf(base) : TNameAddress{},
                           form == TNameForm::Directory ? TScPreparedName(base.DirectoryName()) : TScPreparedName()});
    }
}

bool TScNameSubtrees::Allow(const TBoundName& name, uint64_t& compared) const {
  bool constrained = false, permitted = false;
  for (const TSubtree& base : subtrees_) {
    if (base.Excluded || base.Form != name.Form) continue;
    constrained = true;
    if (!permitted) {
      ++compared;
      permitted = Within(name, base);
    }
  }
  if (constrained && !permitted) return false;
  for (const TSubtree& base : subtrees_) {
    if (!base.Excluded || base.Form != name.Form) continue;
    constrained = true;
    ++compared;
    if (Within(name, base) || Unreadable(name, base)) return false;
  }
  // A constrained form the package cannot match is refused.
  return !(constrained && name.Form == TNameForm::Other);
}

bool TScNameSubtrees::Hold(const TScBoundNames& names) const {
  uint64_t compared = 0;
  const bool held = std::all_of(names.names_.begin(), names.names_.end(),
                                [&](const TBoundName& name) { return Allow(name, compared); });
  comparisons.fetch_add(compared, std::memory_order_relaxed);
  return held;
}

bool TScNameSubtrees::HoldHost(std::string_view host) const {
  if (!plain_) return false;
  uint64_t compared = 0;
  const bool held = Allow({TNameForm::DNS, std::string(host), {}, {}}, compared);
  comparisons.fetch_add(compared, std::memory_order_relaxed);
  return held;
}

bool HostNameWithinConstraints(std::string_view host, const TScCertNameConstraintsExtension& constraints) {
  return TScNameSubtrees(constraints).HoldHost(host);
}

uint64_t NameComparisonCount() { return comparisons.load(std::memory_order_relaxed); }

}  // namespace zbx::secure
