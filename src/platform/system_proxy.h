#pragma once
// The system's proxy settings, taken from the environment: "http=host:port;https=...;ftp=...;
// socks=..." (or "all=..."), the text form the transports' proxy lookup splits. all_proxy with a
// SOCKS scheme is the socks entry; a value keeps its scheme in lower case ("socks5://host:port",
// "https://host:port") unless it is http. http_proxy is read only in lower case (a CGI
// environment fills HTTP_PROXY from a request header); no_proxy is not consulted.
#include <string>
#include <string_view>

namespace zbx::platform {

std::string ReadSystemProxySettings();

// The environment variable an entry of the settings ("http", "https", "ftp", "all", "socks") was
// read from, for messages.
std::string SystemProxyVariable(std::string_view entry);

// A proxy value without its "scheme://", user information and trailing "/".
std::string StripProxyValue(const std::string& value);

}  // namespace zbx::platform
