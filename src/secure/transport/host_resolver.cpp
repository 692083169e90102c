// The code of host_resolver.h: name resolution of the socket transports: the address family follows the IP version
// wanted. Used by proxy_handshake.cpp and vio_tcp.cpp.
#include "secure/transport/host_resolver.h"

#include <netdb.h>

#include <cerrno>

namespace zbx::secure {

bool IsIPv6Literal(const std::string& host) {
  bool colon = false;
  for (char c : host) {
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (c == ':') colon = true;
    else if (!letter && c != '%' && c != '/') return false;
  }
  return colon;
}

int ResolveHost(const std::string& host, TIPVersion ipVersion, std::vector<platform::TSocketAddress>& out) {
  int family = AF_UNSPEC;
  // An IPv6 literal can only be reached over IPv6, whatever the version asked for.
  if (IsIPv6Literal(host)) family = AF_INET6;
  else if (ipVersion == ivIPv4) family = AF_INET;
  int rc = platform::ResolveAddresses(host, family, out);
  if (rc == EAI_SYSTEM) return errno ? errno : rc;
  if (rc == 0 && out.empty()) return EAI_NONAME;
  return rc;
}

}  // namespace zbx::secure
