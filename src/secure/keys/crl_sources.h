#pragma once
// Where revocation lists come from besides the caller: the HTTP downloader that the transport
// layer installs, and the module's global revocation-list storage (created at start-up by the
// system-store module). Both may be absent; the lookups then skip them. Also the bounds of the
// lookups one chain check makes.
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "secure/keys/certificate_status.h"

namespace zbx {
class TProxyOptions;
}

namespace zbx::secure {

class TScStorage;

// A download reads at most this much; a larger answer is a failed download.
inline constexpr size_t kMaxCRLDownloadBytes = size_t{10} << 20;
// The lists the process keeps in memory between checks, in bytes of their encoding in all.
inline constexpr size_t kMaxKeptCRLBytes = size_t{32} << 20;
// Downloads one chain check makes at most, and the time all of them may take together (and each
// one) when the check names none.
inline constexpr int32_t kMaxCRLDownloadsPerCheck = 8;
// The http(s) addresses of one distribution point tried at most; those after them are not.
inline constexpr int32_t kMaxCRLAddressesPerPoint = 4;
inline constexpr int32_t kDefaultCRLLookupTimeoutMs = 30000;

class IScCRLDownloader {
public:
  // The body of an HTTP GET of url through proxy (may be null); at most maxBytes are read and a
  // longer answer raises; a download that has not ended after timeoutMs is abandoned and raises.
  // A redirect is followed only on url's host, each one taking a download of the thread's lookup
  // scope (none left: the download fails). Failures raise.
  virtual std::vector<uint8_t> Download(std::string_view url, const TProxyOptions* proxy, size_t maxBytes,
                                        int32_t timeoutMs) = 0;

protected:
  ~IScCRLDownloader() = default;
};

// Installs the downloader (not owned); answers the previous one. Null: downloads raise. The lists
// kept in memory are forgotten when the downloader changes.
IScCRLDownloader* SetCRLDownloader(IScCRLDownloader* downloader);
IScCRLDownloader* GetCRLDownloader();

// The global revocation-list storage (not owned); null while it does not exist.
TScStorage* SetGlobalCRLStorage(TScStorage* storage);
TScStorage* GetGlobalCRLStorage();

// The bounds of the revocation-list lookups one chain check makes on the thread that opens it:
// at most kMaxCRLDownloadsPerCheck downloads, each within the timeout and all of them together
// within it, and no address fetched twice (an update request for an address already fetched in
// the check gets what that fetch gave). Waiting for another check's download of the same address
// counts as a download. The scope also names the certificate that must have signed
// the lists looked up (the issuer of the certificate being checked): a storage keeps only lists it
// signed. The first scope a thread opens is its current one until it ends; scopes opened inside it
// change nothing. A lookup outside any scope has a scope of its own, without an issuer.
class TScCRLLookupScope {
public:
  // timeoutMs of 0 or less: kDefaultCRLLookupTimeoutMs.
  explicit TScCRLLookupScope(int32_t timeoutMs);
  ~TScCRLLookupScope();
  TScCRLLookupScope(const TScCRLLookupScope&) = delete;
  TScCRLLookupScope& operator=(const TScCRLLookupScope&) = delete;

  // The thread's current scope, or null.
  static TScCRLLookupScope* Current();

  // Whether url was fetched in this scope; crl then receives what the fetch gave (empty for a
  // failed one).
  bool Fetched(const std::string& url, TScCRLRef& crl) const;
  // Takes one download of the budget: its timeout in milliseconds, or 0 when no download is left
  // (the count or the time is spent).
  int32_t TakeDownload();
  void RememberFetch(const std::string& url, const TScCRLRef& crl);
  // The certificate the lists must be signed by (null: unknown, and nothing is stored); answers
  // the previous one.
  TScCertificate* SetIssuer(TScCertificate* issuer);
  TScCertificate* GetIssuer() const { return issuer_; }

private:
  bool current_ = false;
  TScCertificate* issuer_ = nullptr;
  int32_t timeoutMs_;
  std::chrono::steady_clock::time_point deadline_;
  int32_t downloads_ = 0;
  std::map<std::string, TScCRLRef> fetched_;
};

}  // namespace zbx::secure
