#pragma once
// Name resolution of the socket transports: the address family follows the IP version wanted.
#include <string>
#include <vector>

#include "platform/socket.h"
#include "secure/transport/vio.h"

namespace zbx::secure {

// Every character a letter, a digit, "%", "/" or ":", and at least one ":".
bool IsIPv6Literal(const std::string& host);
// An IPv6 literal: IPv6. A name or an IPv4 literal: IPv4 only for ivIPv4, any family otherwise.
// Answers 0 or the resolver's code (EAI_SYSTEM gives errno).
int ResolveHost(const std::string& host, TIPVersion ipVersion, std::vector<platform::TSocketAddress>& out);

}  // namespace zbx::secure
