#pragma once
// Name resolution of the socket transports: the address family follows the IP version wanted.
#include <string>
#include <vector>

#include "platform/socket.h"
#include "secure/transport/vio.h"

namespace zbx::secure {

// Every character a letter, a digit, "%", "/" or ":", and at least one ":".
bool IsIPv6Literal(const std::string& host);
// ivIPv4: IPv4 only; ivIPv6: IPv6 for an IPv6 literal, any family for a name; ivIPBoth: any.
// Answers 0 or the resolver's code (EAI_SYSTEM gives errno).
int ResolveHost(const std::string& host, TIPVersion ipVersion, std::vector<platform::TSocketAddress>& out);

}  // namespace zbx::secure
