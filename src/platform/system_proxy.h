#pragma once
// The system's proxy settings, taken from the environment: "http=host:port;https=...;ftp=...;
// socks=..." (or "all=..."), the text form the transports' proxy lookup splits. all_proxy with a
// SOCKS scheme is the socks entry; a value with a SOCKS scheme keeps it ("socks5://host:port"),
// any other loses its scheme. http_proxy is read only in lower case (a CGI environment fills
// HTTP_PROXY from a request header); no_proxy is not consulted.
#include <string>

namespace zbx::platform {

std::string ReadSystemProxySettings();

// A proxy value without its "scheme://", user information and trailing "/".
std::string StripProxyValue(const std::string& value);

}  // namespace zbx::platform
