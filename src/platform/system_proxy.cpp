// The code of system_proxy.h: the system's proxy settings, taken from the environment. Used by the data-access
// framework.
#include "platform/system_proxy.h"

#include <cstdlib>
#include <string_view>


namespace zbx::platform {
namespace {

const char* FirstSet(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const char* value = std::getenv(name);
    if (value && *value) return value;
  }
  return nullptr;
}

std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// One entry of the list, quoted when it holds a delimiter, a blank or a quote.
void AddEntry(std::string& list, std::string_view name, const std::string& value) {
  std::string entry = std::string(name) + "=" + value;
  bool quote = false;
  for (unsigned char c : entry)
    if (c <= ' ' || c == ';' || c == '"') quote = true;
  if (!list.empty()) list += ';';
  if (!quote) {
    list += entry;
    return;
  }
  list += '"';
  for (char c : entry) {
    if (c == '"') list += '"';
    list += c;
  }
  list += '"';
}

// The SOCKS scheme of a proxy value in lower case ("socks", "socks4", "socks4a", "socks5",
// "socks5h"), or "".
std::string SocksScheme(std::string_view value) {
  size_t scheme = value.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string kind = LowerAscii(value.substr(0, scheme));
  for (const char* socks : {"socks", "socks4", "socks4a", "socks5", "socks5h"})
    if (kind == socks) return kind;
  return {};
}

// A value as its entry holds it: stripped, any scheme but http kept in lower case (it says how to
// speak to the proxy, or that the proxy cannot be used).
std::string EntryValue(const std::string& value) {
  const size_t end = value.find("://");
  const std::string kind = end == std::string::npos ? std::string() : LowerAscii(std::string_view(value).substr(0, end));
  return kind.empty() || kind == "http" ? StripProxyValue(value) : kind + "://" + StripProxyValue(value);
}

constexpr std::initializer_list<const char*> kHttpNames = {"http_proxy"};
constexpr std::initializer_list<const char*> kHttpsNames = {"https_proxy", "HTTPS_PROXY"};
constexpr std::initializer_list<const char*> kFtpNames = {"ftp_proxy", "FTP_PROXY"};
constexpr std::initializer_list<const char*> kAllNames = {"all_proxy", "ALL_PROXY"};

}  // namespace

std::string StripProxyValue(const std::string& value) {
  std::string rest = value;
  size_t scheme = rest.find("://");
  if (scheme != std::string::npos) rest.erase(0, scheme + 3);
  size_t slash = rest.find('/');
  size_t at = rest.rfind('@', slash == std::string::npos ? std::string::npos : slash);
  if (at != std::string::npos && (slash == std::string::npos || at < slash)) rest.erase(0, at + 1);
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  return rest;
}

std::string ReadSystemProxySettings() {
  std::string list;
  if (const char* http = FirstSet(kHttpNames)) AddEntry(list, "http", EntryValue(http));
  if (const char* https = FirstSet(kHttpsNames)) AddEntry(list, "https", EntryValue(https));
  if (const char* ftp = FirstSet(kFtpNames)) AddEntry(list, "ftp", EntryValue(ftp));
  if (const char* all = FirstSet(kAllNames)) AddEntry(list, SocksScheme(all).empty() ? "all" : "socks", EntryValue(all));
  return list;
}

std::string SystemProxyVariable(std::string_view entry) {
  const std::string name = LowerAscii(entry);
  const std::initializer_list<const char*>& names = name == "http"    ? kHttpNames
                                                    : name == "https" ? kHttpsNames
                                                    : name == "ftp"   ? kFtpNames
                                                                      : kAllNames;
  const char* set = nullptr;
  for (const char* candidate : names)
    if (const char* value = std::getenv(candidate); value && *value) {
      set = candidate;
      break;
    }
  return set ? set : *names.begin();
}

}  // namespace zbx::platform
