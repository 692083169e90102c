#pragma once
// The revocation-list downloader installed at start-up: an HTTP GET with the package's request,
// through the given proxy, reading at most the caller's byte limit. Only http: and https:
// addresses are fetched.
#include <cstdint>
#include <string_view>
#include <vector>

#include "secure/keys/crl_sources.h"

namespace zbx::secure {

class THttpCRLDownloader final : public IScCRLDownloader {
public:
  std::vector<uint8_t> Download(std::string_view url, const TProxyOptions* proxy, size_t maxBytes) override;
};

void InstallHttpCRLDownloader();
void RemoveHttpCRLDownloader();

}  // namespace zbx::secure
