#pragma once
// The proxy handshakes of the TCP client, over any transport: SOCKS4, SOCKS5 (RFC 1928, user and
// password per RFC 1929) and HTTP CONNECT. Each request goes out in one WriteNoWait and each reply
// comes in through ReadNoWait; an HTTP reply is read so that no byte past its header is taken.
// Failures raise SocketException; a short reply carries the transport's last error.
// Credentials are never part of a message.
#include <cstdint>
#include <string>

#include "access/transport_options.h"
#include "secure/transport/vio.h"

namespace zbx::secure {

void Socks4Handshake(TCRVio& vio, const TProxyOptions& options, const std::string& host, int32_t port);
void Socks5Handshake(TCRVio& vio, const TProxyOptions& options, const std::string& host, int32_t port,
                     TIPVersion ipVersion);
void HttpConnectHandshake(TCRVio& vio, const TProxyOptions& options, const std::string& host, int32_t port,
                          const std::string& userAgent);
// The handshake SocksVersion chooses (svNoSocks: HTTP CONNECT).
void ProxyHandshake(TCRVio& vio, const TProxyOptions& options, const std::string& host, int32_t port,
                    TIPVersion ipVersion, const std::string& userAgent);

// The HTTP proxy's response head without the empty line that ends it (lines end with LF or CR
// LF); "HTTP response is too large" past 256 KiB.
std::string ReadProxyResponse(TCRVio& vio);
// Raises unless the status line is "HTTP/1.x 2xx", its status three digits followed by a space or
// the end.
void CheckProxyResponse(const std::string& response);

}  // namespace zbx::secure
