#pragma once
// The revocation-list downloader installed at start-up: an HTTP GET with the package's request,
// through the given proxy, reading at most the caller's byte limit within the caller's time (the
// request is aborted at its end). Only http: and https: addresses are fetched.
#include <cstdint>
#include <string_view>
#include <vector>

#include "secure/keys/crl_sources.h"

namespace zbx::secure {

class THttpCRLDownloader final : public IScCRLDownloader {
public:
  std::vector<uint8_t> Download(std::string_view url, const TProxyOptions* proxy, size_t maxBytes,
                                int32_t timeoutMs) override;
};

void InstallHttpCRLDownloader();
void RemoveHttpCRLDownloader();

}  // namespace zbx::secure
