// The system proxy list: the input is split into proxy variables (up to four NUL-separated
// values for all_proxy, http_proxy, https_proxy and ftp_proxy), then the lookup runs for every
// proxy type, and the delimited-text splitting runs on the raw input. Host and port (1-65535) come
// out of the entry found, or the value is refused with an Exception; nothing may read past a value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "access/transport_options.h"
#include "platform/exception.h"
#include "startup/library_startup.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zbx::StartLibrary();
  for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "FTP_PROXY", "ALL_PROXY"}) unsetenv(name);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)zbx::SplitDelimitedText(input);
  const char* names[] = {"all_proxy", "http_proxy", "https_proxy", "ftp_proxy"};
  size_t start = 0;
  for (const char* name : names) {
    size_t end = input.find('\0', start);
    if (start > input.size()) {
      unsetenv(name);
      continue;
    }
    std::string value(input.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (value.empty()) unsetenv(name);
    else setenv(name, value.c_str(), 1);
    start = end == std::string_view::npos ? input.size() + 1 : end + 1;
  }
  for (zbx::TCRProxyType type : {zbx::ptAll, zbx::ptHttp, zbx::ptHttps, zbx::ptFtp, zbx::ptSocks}) {
    zbx::TProxyOptions options;
    options.OnGetProxyType = [type](zbx::TCRProxyType& chosen) { chosen = type; };
    std::string host;
    int32_t port = 0;
    bool found;
    try {
      found = options.GetSystemProxy(host, port);
    } catch (const zbx::Exception&) {
      // A value that cannot be used: refused, nothing found.
      if (options.SystemProxyFound) abort();
      continue;
    }
    if (found != !host.empty() || (found && (port < 1 || port > 65535))) abort();
    if (!found && (options.SystemSocksVersion != zbx::svNoSocks || options.SystemProxyResolvesNames)) abort();
  }
  return 0;
}
