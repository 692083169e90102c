// Name constraints: decoding the subtrees and matching DNS names, mailboxes, IP addresses,
// directory names and the hosts of URIs against them.
#include "secure/keys/name_constraints.h"

#include <algorithm>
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
constexpr size_t kMaxComparisons = size_t{1} << 20;

enum class TNameForm { DNS, Mailbox, IP, Directory, URI, Other };

TNameForm FormOf(const TScGeneralName& name) {
  if (SameTextIgnoreCase(name.NameType, "DNSName")) return TNameForm::DNS;
  if (SameTextIgnoreCase(name.NameType, "URL")) return TNameForm::URI;
  if (SameTextIgnoreCase(name.NameType, "Rfc822Name")) return TNameForm::Mailbox;
  if (SameTextIgnoreCase(name.NameType, "IPAddress")) return TNameForm::IP;
  if (SameTextIgnoreCase(name.NameType, "DirectoryName")) return TNameForm::Directory;
  return TNameForm::Other;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool EndsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

std::string_view WithoutTrailingDot(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  return name;
}

// A host name within a DNS subtree: the base itself or a name under it ("example.com" holds
// "a.example.com"); a base with a leading dot holds only the names under it; an empty base all.
bool HostWithin(std::string_view host, std::string_view base) {
  const std::string h = Lower(host), b = Lower(base);
  if (b.empty()) return true;
  if (b.front() == '.') return EndsWith(h, b);
  return h == b || EndsWith(h, "." + b);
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
    return local == base.substr(0, baseAt) && Lower(host) == Lower(base.substr(baseAt + 1));
  if (!base.empty() && base.front() == '.') return EndsWith(Lower(host), Lower(base));
  return Lower(host) == Lower(base);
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
  const std::string host = Lower(UriHost(uri)), b = Lower(base);
  if (host.empty()) return false;
  if (!b.empty() && b.front() == '.') return host.size() > b.size() && EndsWith(host, b);
  return host == b;
}

// An address (4 or 16 bytes) within a subtree of address and mask (8 or 32 bytes).
bool AddressWithin(const std::vector<uint8_t>& address, const std::vector<uint8_t>& base) {
  if (base.size() != 2 * address.size()) return false;
  const size_t n = address.size();
  for (size_t i = 0; i < n; ++i)
    if ((address[i] & base[n + i]) != (base[i] & base[n + i])) return false;
  return true;
}

// A name within a directory subtree: the base's RDNs begin it.
bool DirectoryWithin(const TScDistinguishedName& name, const TScDistinguishedName& base) {
  if (base.GetCount() > name.GetCount()) return false;
  for (int32_t i = 0; i < base.GetCount(); ++i)
    if (!name.GetRDN(i)->IsEqual(base.GetRDN(i))) return false;
  return true;
}

// One name of the certificate, in the form its value has.
struct TCertificateName {
  TNameForm Form;
  std::string Text;                          // DNS name, mailbox or URI
  std::vector<uint8_t> Address;              // IP address
  const TScDistinguishedName* Directory = nullptr;
};

// Whether a subtree base of the same form holds the name (excluded: the base is of an excluded
// subtree); a base that cannot be read (an IP subtree of the wrong length) holds nothing.
bool Within(const TCertificateName& name, const TScGeneralName& base, bool excluded) {
  switch (name.Form) {
    case TNameForm::DNS: return excluded ? HostWithinExcluded(name.Text, base.Value) : HostWithin(name.Text, base.Value);
    case TNameForm::Mailbox: return MailboxWithin(name.Text, base.Value);
    case TNameForm::IP: return AddressWithin(name.Address, IPAddressBytes(base));
    case TNameForm::Directory: return DirectoryWithin(*name.Directory, base.DirectoryName());
    case TNameForm::URI: return UriWithin(name.Text, base.Value);
    case TNameForm::Other: return false;
  }
  return false;
}

// A name a subtree of its form cannot be matched with exactly: an IP base of the wrong length, or
// a URI whose host cannot be read (a lenient reader may still find an excluded host in it).
bool Unreadable(const TCertificateName& name, const TScGeneralName& base) {
  if (name.Form == TNameForm::URI) return UriHost(name.Text).empty();
  if (name.Form != TNameForm::IP) return false;
  const size_t size = IPAddressBytes(base).size();
  return size != 8 && size != 32;
}

bool NameAllowed(const TCertificateName& name, const TScCertNameConstraintsExtension& constraints) {
  bool constrained = false, permitted = false;
  for (int32_t i = 0; i < constraints.Permitted.GetCount(); ++i) {
    const TScGeneralName& base = *constraints.Permitted.GetItem(i);
    if (FormOf(base) != name.Form) continue;
    constrained = true;
    permitted = permitted || Within(name, base, false);
  }
  if (constrained && !permitted) return false;
  for (int32_t i = 0; i < constraints.Excluded.GetCount(); ++i) {
    const TScGeneralName& base = *constraints.Excluded.GetItem(i);
    if (FormOf(base) != name.Form) continue;
    constrained = true;
    if (Within(name, base, true) || Unreadable(name, base)) return false;
  }
  // A constrained form the package cannot match is refused.
  return !(constrained && name.Form == TNameForm::Other);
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

bool NamesWithinConstraints(TScCertificate& certificate, const TScCertNameConstraintsExtension& constraints,
                            bool leaf) {
  std::vector<TCertificateName> names;
  const TScDistinguishedName* subject = certificate.GetSubjectName();
  if (subject->GetCount() > 0) names.push_back({TNameForm::Directory, {}, {}, subject});
  for (int32_t r = 0; r < subject->GetCount(); ++r) {
    const TScASN1Attributes& attributes = subject->GetRDN(r)->Attributes();
    for (int32_t a = 0; a < attributes.GetCount(); ++a)
      if (attributes.GetItem(a)->OID().GetValue() == kEmailAddress)
        names.push_back({TNameForm::Mailbox, attributes.GetItem(a)->GetValueAsString(), {}, nullptr});
  }
  bool dnsSeen = false, alternativeNames = false;
  if (auto* san = certificate.GetExtensions()->FindByClass<TScCertSubjectAlternativeNameExtension>()) {
    alternativeNames = san->GeneralNames.GetCount() > 0;
    for (int32_t i = 0; i < san->GeneralNames.GetCount(); ++i) {
      const TScGeneralName& name = *san->GeneralNames.GetItem(i);
      const TNameForm form = FormOf(name);
      dnsSeen = dnsSeen || form == TNameForm::DNS;
      switch (form) {
        case TNameForm::IP: names.push_back({form, {}, IPAddressBytes(name), nullptr}); break;
        case TNameForm::Directory: names.push_back({form, {}, {}, &name.DirectoryName()}); break;
        default: names.push_back({form, name.Value, {}, nullptr}); break;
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
        const std::string value = attributes.GetItem(a)->GetValueAsString();
        if (LooksLikeHostName(value) && (!alternativeNames || HasInnerDot(value)))
          names.push_back({TNameForm::DNS, value, {}, nullptr});
      }
    }
  }
  // Names times subtrees bounds the work a peer's chain may ask for; more fails.
  const size_t subtrees = static_cast<size_t>(constraints.Permitted.GetCount() + constraints.Excluded.GetCount());
  if (names.size() * subtrees > kMaxComparisons) return false;
  return std::all_of(names.begin(), names.end(),
                     [&](const TCertificateName& name) { return NameAllowed(name, constraints); });
}

bool HostNameWithinConstraints(std::string_view host, const TScCertNameConstraintsExtension& constraints) {
  return constraints.PlainSubtrees && NameAllowed({TNameForm::DNS, std::string(host), {}, nullptr}, constraints);
}

}  // namespace zbx::secure
