#pragma once
// Where revocation lists come from besides the caller: the HTTP downloader that the transport
// layer installs, and the module's global revocation-list storage (created at start-up by the
// system-store module). Both may be absent; the lookups then skip them.
#include <cstdint>
#include <string_view>
#include <vector>

namespace zbx {
class TProxyOptions;
}

namespace zbx::secure {

class TScStorage;

// A download reads at most this much; a larger answer is a failed download.
inline constexpr size_t kMaxCRLDownloadBytes = size_t{64} << 20;

class IScCRLDownloader {
public:
  // The body of an HTTP GET of url through proxy (may be null); at most maxBytes are read and a
  // longer answer raises. Failures raise.
  virtual std::vector<uint8_t> Download(std::string_view url, const TProxyOptions* proxy, size_t maxBytes) = 0;

protected:
  ~IScCRLDownloader() = default;
};

// Installs the downloader (not owned); answers the previous one. Null: downloads raise.
IScCRLDownloader* SetCRLDownloader(IScCRLDownloader* downloader);
IScCRLDownloader* GetCRLDownloader();

// The global revocation-list storage (not owned); null while it does not exist.
TScStorage* SetGlobalCRLStorage(TScStorage* storage);
TScStorage* GetGlobalCRLStorage();

}  // namespace zbx::secure
