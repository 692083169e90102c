// The code of transport_options.h: the option sets that describe how a connection would reach a server (an HTTP
// tunnel, a proxy, TLS, an SSH tunnel). Used by the data-access framework and the secure package.
#include "access/transport_options.h"

#include <tuple>

#include "platform/exception.h"
#include "platform/system_proxy.h"

namespace zbx {
namespace {

// The destination as a set of exactly the source's class, or nullptr.
template <class T>
T* SameClass(const T& source, TPersistent& dest) {
  // dynamic_cast alone would also accept a subclass; comparing class names narrows the match to
  // exactly the source's class, so a subclass target goes to TPersistent::AssignTo.
  T* target = dynamic_cast<T*>(&dest);
  if (!target || std::string_view(target->ClassName()) != source.ClassName()) return nullptr;
  return target;
}

// std::tie yields references, so one list serves both comparison (==) and copying (tuple
// assignment). Enabled and ProxyOptions are left out: IsEqual ignores them, and AssignTo copies
// them on its own.
template <class T>
auto HttpCompared(T& o) {
  return std::tie(o.Url, o.Username, o.Password, o.Token, o.AuthenticationType, o.TrustServerCertificate);
}

template <class T>
auto ProxyCompared(T& o) {
  // ResolveDNS and OnGetProxyType are left out here, so IsEqual ignores them; ProxyFields adds
  // them so AssignTo copies them.
  return std::tie(o.Hostname, o.Port, o.Username, o.Password, o.SocksVersion, o.ExternalHttpConnect,
                  o.UseSystemSettings);
}

template <class T>
auto ProxyFields(T& o) {
  return std::tuple_cat(ProxyCompared(o), std::tie(o.ResolveDNS, o.OnGetProxyType));
}

// One list drives both copying and comparison, the Internal fields included.
template <class T>
auto SSLFields(T& o) {
  return std::tie(o.Enabled, o.CA, o.Cert, o.Key, o.KeyPassword, o.Cipher, o.IgnoreServerCertificateValidity,
                  o.IgnoreServerCertificateConstraints, o.IgnoreServerCertificateInsecurity,
                  o.TrustServerCertificate, o.InternalFlag, o.InternalText1, o.InternalText2, o.InternalText3,
                  o.InternalText4);
}

template <class T>
auto SSHFields(T& o) {
  return std::tie(o.Enabled, o.Hostname, o.Port, o.Username, o.Password, o.ClientKey, o.ClientKeyPassword,
                  o.ServerKey, o.Path);
}

constexpr TClassInfo kHttpOptionsInfo{"THttpOptions", nullptr};

}  // namespace

// ---- THttpOptions -------------------------------------------------------------------------

const TClassInfo& THttpOptions::ClassType() const { return kHttpOptionsInfo; }

// Unlike SameClass, a target of any class inheriting THttpOptions is accepted. Proxy options are
// copied only when both objects have them; otherwise the target's are left as they are.
void THttpOptions::AssignTo(TPersistent& dest) const {
  auto* target = dynamic_cast<THttpOptions*>(&dest);
  if (!target || !InheritsFromClassName(target, "THttpOptions")) {
    TPersistent::AssignTo(dest);
    return;
  }
  target->Enabled = Enabled;
  HttpCompared(*target) = HttpCompared(*this);
  if (ProxyOptions && target->ProxyOptions) target->ProxyOptions->Assign(*ProxyOptions);
}

bool THttpOptions::IsEqual(const THttpOptions* other) const {
  return other && HttpCompared(*this) == HttpCompared(*other);
}

// Keys match exactly, case included. A known key counts as read even without ProxyOptions, so its
// value is consumed and dropped.
bool THttpOptions::ReadStoredProperty(std::string_view key, const Variant& value) {
  static constexpr struct {
    std::string_view key;
    TPropId prop;
  } kKeys[] = {{"HttpOptions.ProxyOptions.Hostname", prProxyHostname},
               {"HttpOptions.ProxyOptions.Port", prProxyPort},
               {"HttpOptions.ProxyOptions.Username", prProxyUsername},
               {"HttpOptions.ProxyOptions.Password", prProxyPassword}};
  for (const auto& entry : kKeys) {
    if (entry.key != key) continue;
    if (ProxyOptions) ProxyOptions->SetProp(entry.prop, value);
    return true;
  }
  return false;
}

// A single switch serves both SetProp and GetProp; an unknown id returns false so the caller can
// try other option sets.
template <class F>
bool THttpOptions::WithField(TPropId prop, F&& f) {
  switch (prop) {
    case prHttpEnabled: f(Enabled); return true;
    case prHttpUrl: f(Url); return true;
    case prHttpUsername: f(Username); return true;
    case prHttpPassword: f(Password); return true;
    case prHttpToken: f(Token); return true;
    case prHttpAuthenticationType: f(AuthenticationType); return true;
    case prHttpTrustServerCertificate: f(TrustServerCertificate); return true;
    default: return false;
  }
}

bool THttpOptions::SetProp(TPropId prop, const Variant& value) {
  return WithField(prop, [&](auto& field) { SetPropField(field, value); });
}

bool THttpOptions::GetProp(TPropId prop, Variant& value) {
  return WithField(prop, [&](auto& field) { value = PropValue(field); });
}

// ---- system proxy ---------------------------------------------------------------------------

const char* const TProxyTypeArray[5] = {"all", "http", "https", "ftp", "socks"};

// Entries are separated by ";" or by runs of bytes below 33. A leading quote reads to the closing
// quote, with "" giving one quote, and an unclosed quote takes the rest. `a; "b;""c"" ";` gives a,
// `b;"c" ` and an empty last entry; "a b" gives a and b; blank text gives no entries.
std::vector<std::string> SplitDelimitedText(std::string_view text) {
  std::vector<std::string> out;
  auto blank = [&](size_t at) { return static_cast<unsigned char>(text[at]) < 33; };
  size_t i = 0;
  while (i < text.size() && blank(i)) ++i;
  if (i >= text.size()) return out;
  for (;;) {
    std::string entry;
    if (text[i] == '"') {
      ++i;
      while (i < text.size()) {
        if (text[i] == '"') {
          if (i + 1 < text.size() && text[i + 1] == '"') {
            entry += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        entry += text[i++];
      }
    }
    // Up to the next delimiter (text right after a closing quote belongs to the entry).
    while (i < text.size() && !blank(i) && text[i] != ';') entry += text[i++];
    out.push_back(std::move(entry));
    while (i < text.size() && blank(i)) ++i;
    if (i < text.size() && text[i] == ';') {
      ++i;
      while (i < text.size() && blank(i)) ++i;
      if (i >= text.size()) {
        out.emplace_back();  // a delimiter at the end leaves an empty last entry
        return out;
      }
      continue;
    }
    if (i >= text.size()) return out;
  }
}

// ---- TProxyOptions ------------------------------------------------------------------------

void TProxyOptions::ReadSystemProxyList(std::vector<std::string>& list) {
  // A single entry without "=" is one proxy for every type: "host:8080" becomes "all=host:8080".
  list = SplitDelimitedText(platform::ReadSystemProxySettings());
  if (list.size() == 1 && list[0].find('=') == std::string::npos) list[0] = "all=" + list[0];
}

namespace {

// The name is the text before the first "=", or the whole entry without one; it matches
// case-insensitively against `name`, which must be lower case: "HTTPS=x" matches "https".
bool EntryNamed(const std::string& entry, std::string_view name) {
  std::string_view entryName(entry);
  entryName = entryName.substr(0, entryName.find('='));
  if (entryName.size() != name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = entryName[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != name[i]) return false;
  }
  return true;
}

}  // namespace

namespace {

// The digits of a port from 1 to 65535 (leading zeros allowed), or 0 when they are none, not all
// digits or out of that range.
int32_t PortNumber(std::string_view digits) {
  // Overflow is impossible because the value is checked after each digit. "080" gives 80; "0" and
  // "00" give 0 and are refused like non-digits.
  int32_t number = 0;
  if (digits.empty()) return 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    number = number * 10 + (c - '0');
    if (number > 65535) return 0;
  }
  return number;
}

[[noreturn]] void RefuseSystemProxy(std::string_view entryName, std::string_view why) {
  throw Exception("The proxy setting " + platform::SystemProxyVariable(entryName) + " cannot be used: " +
                  std::string(why));
}

}  // namespace

// The outputs and System* flags are cleared first, so a false return or a refusal leaves them
// saying no proxy. The type defaults to SOCKS unless the handler changes it.
bool TProxyOptions::GetSystemProxy(std::string& host, int32_t& port) {
  host.clear();
  port = 0;
  SystemProxyFound = false;
  SystemSocksVersion = svNoSocks;
  SystemProxyResolvesNames = false;
  TCRProxyType proxyType = ptSocks;
  if (OnGetProxyType) OnGetProxyType(proxyType);
  std::vector<std::string> list;
  ReadSystemProxyList(list);
  // The entry of the type, then all_proxy's: the "all" entry, or the "socks" one a SOCKS scheme
  // makes of it.
  const std::string* found = nullptr;
  std::string_view foundName;
  // Names are tried in order and, for each, entries in list order; the first hit wins. With type
  // http and "all=a:1;http=b:2" the http entry b:2 is chosen.
  for (std::string_view name : {std::string_view(TProxyTypeArray[static_cast<int>(proxyType)]), std::string_view("all"),
                                std::string_view("socks")}) {
    for (const std::string& entry : list)
      if (EntryNamed(entry, name)) {
        found = &entry;
        foundName = name;
        break;
      }
    if (found) break;
  }
  if (!found) return false;
  // A value that is set but cannot be used fails: going around the proxy, or to another port, or
  // in clear to a proxy that asked for TLS, would do what the setting forbids.
  size_t equals = found->find('=');
  std::string_view value =
      equals == std::string::npos ? std::string_view(*found) : std::string_view(*found).substr(equals + 1);
  std::string scheme;
  // The scheme is lower-cased and cut off with its "://"; without one, the scheme stays empty.
  if (size_t end = value.find("://"); end != std::string_view::npos) {
    for (char c : value.substr(0, end)) scheme += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    value.remove_prefix(end + 3);
  }
  // How to speak to it: an entry's SOCKS scheme (socks and socks4 as SOCKS4, as curl reads them),
  // else SOCKS5 for the socks entry, else HTTP CONNECT over plain TCP.
  TCRSocksVersion socks = svNoSocks;
  if (scheme == "socks" || scheme == "socks4" || scheme == "socks4a") {
    socks = svSocks4;
  } else if (scheme == "socks5" || scheme == "socks5h" || foundName == "socks") {
    socks = svSocks5;
  } else if (scheme == "https") {
    RefuseSystemProxy(foundName, "TLS to a proxy (https://) is not supported");
  } else if (!scheme.empty() && scheme != "http") {
    RefuseSystemProxy(foundName, "the scheme '" + scheme + "' is not supported");
  }
  // A bracketed IPv6 address, else up to the first colon; then ":" and the port.
  std::string_view hostText, portText;
  bool hasPort = false;
  // "[::1]:8080" gives host ::1 and port 8080; "[::1]" has no port and is refused. Without
  // brackets the host ends at the first colon, so any text after the port digits fails the port
  // check.
  if (!value.empty() && value.front() == '[') {
    const size_t close = value.find(']');
    if (close == std::string_view::npos) RefuseSystemProxy(foundName, "its IPv6 address has no closing ']'");
    hostText = value.substr(1, close - 1);
    const std::string_view rest = value.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') RefuseSystemProxy(foundName, "text follows its IPv6 address");
    hasPort = !rest.empty();
    if (hasPort) portText = rest.substr(1);
  } else {
    const size_t separator = value.find(':');
    hostText = value.substr(0, separator);
    hasPort = separator != std::string_view::npos;
    if (hasPort) portText = value.substr(separator + 1);
  }
  if (hostText.empty()) RefuseSystemProxy(foundName, "it names no host");
  if (!hasPort) RefuseSystemProxy(foundName, "it names no port");
  const int32_t number = PortNumber(portText);
  if (number == 0) RefuseSystemProxy(foundName, "its port is not a number from 1 to 65535");
  // Only a fully parsed entry sets the outputs; names are resolved by the proxy only for socks5h.
  host = hostText;
  port = number;
  SystemProxyFound = true;
  SystemSocksVersion = socks;
  SystemProxyResolvesNames = scheme == "socks5h";
  return true;
}

// Copying needs exactly the same class and takes ResolveDNS and the type handler along.
void TProxyOptions::AssignTo(TPersistent& dest) const {
  if (TProxyOptions* target = SameClass(*this, dest)) {
    ProxyFields(*target) = ProxyFields(*this);
    return;
  }
  TPersistent::AssignTo(dest);
}

bool TProxyOptions::IsEqual(const TProxyOptions* other) const {
  return other && ProxyCompared(*this) == ProxyCompared(*other);
}

// ExternalHttpConnect and OnGetProxyType have no property id, so SetProp and GetProp never reach
// them.
template <class F>
bool TProxyOptions::WithField(TPropId prop, F&& f) {
  switch (prop) {
    case prProxyHostname: f(Hostname); return true;
    case prProxyPort: f(Port); return true;
    case prProxyUsername: f(Username); return true;
    case prProxyPassword: f(Password); return true;
    case prProxySocksVersion: f(SocksVersion); return true;
    case prProxyResolveDNS: f(ResolveDNS); return true;
    case prProxyUseSystemSettings: f(UseSystemSettings); return true;
    default: return false;
  }
}

bool TProxyOptions::SetProp(TPropId prop, const Variant& value) {
  return WithField(prop, [&](auto& field) { SetPropField(field, value); });
}

bool TProxyOptions::GetProp(TPropId prop, Variant& value) {
  return WithField(prop, [&](auto& field) { value = PropValue(field); });
}

// ---- TSSLOptions --------------------------------------------------------------------------

void TSSLOptions::AssignTo(TPersistent& dest) const {
  // Only a target of exactly TSSLOptions's class takes the copy; anything else goes to
  // TPersistent::AssignTo.
  if (TSSLOptions* target = SameClass(*this, dest)) {
    SSLFields(*target) = SSLFields(*this);
    return;
  }
  TPersistent::AssignTo(dest);
}

bool TSSLOptions::IsEqual(const TSSLOptions* other) const {
  return other && SSLFields(*this) == SSLFields(*other);
}

// The Internal fields have no property id; they travel only through AssignTo and count only in
// IsEqual.
template <class F>
bool TSSLOptions::WithField(TPropId prop, F&& f) {
  switch (prop) {
    case prSSLEnabled: f(Enabled); return true;
    case prSSLCA: f(CA); return true;
    case prSSLCert: f(Cert); return true;
    case prSSLKey: f(Key); return true;
    case prSSLCipher: f(Cipher); return true;
    case prSSLIgnoreServerCertificateValidity: f(IgnoreServerCertificateValidity); return true;
    case prSSLIgnoreServerCertificateConstraints: f(IgnoreServerCertificateConstraints); return true;
    case prSSLTrustServerCertificate: f(TrustServerCertificate); return true;
    case prSSLIgnoreServerCertificateInsecurity: f(IgnoreServerCertificateInsecurity); return true;
    case prSSLKeyPassword: f(KeyPassword); return true;
    default: return false;
  }
}

bool TSSLOptions::SetProp(TPropId prop, const Variant& value) {
  return WithField(prop, [&](auto& field) { SetPropField(field, value); });
}

bool TSSLOptions::GetProp(TPropId prop, Variant& value) {
  return WithField(prop, [&](auto& field) { value = PropValue(field); });
}

// ---- TSSHOptions --------------------------------------------------------------------------

void TSSHOptions::AssignTo(TPersistent& dest) const {
  // Only a target of exactly TSSHOptions's class takes all nine SSH fields.
  if (TSSHOptions* target = SameClass(*this, dest)) {
    SSHFields(*target) = SSHFields(*this);
    return;
  }
  TPersistent::AssignTo(dest);
}

// Each SSH field has a property id here; unknown ids return false.
template <class F>
bool TSSHOptions::WithField(TPropId prop, F&& f) {
  switch (prop) {
    case prSSHEnabled: f(Enabled); return true;
    case prSSHHostname: f(Hostname); return true;
    case prSSHPort: f(Port); return true;
    case prSSHUsername: f(Username); return true;
    case prSSHPassword: f(Password); return true;
    case prSSHClientKey: f(ClientKey); return true;
    case prSSHServerKey: f(ServerKey); return true;
    case prSSHPath: f(Path); return true;
    case prSSHClientKeyPassword: f(ClientKeyPassword); return true;
    default: return false;
  }
}

bool TSSHOptions::SetProp(TPropId prop, const Variant& value) {
  return WithField(prop, [&](auto& field) { SetPropField(field, value); });
}

bool TSSHOptions::GetProp(TPropId prop, Variant& value) {
  return WithField(prop, [&](auto& field) { value = PropValue(field); });
}

}  // namespace zbx
