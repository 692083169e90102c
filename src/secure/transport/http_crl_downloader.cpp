// THttpCRLDownloader: revocation lists fetched with TScHttpWebRequest.
#include "secure/transport/http_crl_downloader.h"

#include <algorithm>
#include <chrono>

#include "access/transport_options.h"
#include "secure/transport/deadline_watch.h"
#include "secure/transport/http_request.h"

namespace zbx::secure {
namespace {

THttpCRLDownloader g_downloader;

}  // namespace

std::vector<uint8_t> THttpCRLDownloader::Download(std::string_view url, const TProxyOptions* proxy, size_t maxBytes,
                                                  int32_t timeoutMs) {
  TScUrlParts parts;
  TScHttpParser::ParseURL(TScHttpParser::Trim(url), parts);
  if (!TScHttpParser::SameText(parts.Protocol, "http:") && !TScHttpParser::SameText(parts.Protocol, "https:"))
    throw HttpException("Only http and https addresses are downloaded: " + std::string(url));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 1));
  TScHttpWebRequest request(url);
  // Each wait of the exchange within the timeout; the whole exchange ends at the deadline.
  request.ReadWriteTimeout = std::max(1, (timeoutMs + 999) / 1000);
  // Redirects stay on the list's host (its port, or the default port of the scheme redirected
  // to), and each one is a download of the check's: a redirect loop costs no more than the
  // downloads a check may make.
  request.MaximumAutomaticRedirections = kMaxCRLDownloadsPerCheck - 1;
  request.OnRedirect = [&parts](const std::string& target) {
    TScUrlParts next;
    TScHttpParser::ParseURL(target, next);
    const bool http = TScHttpParser::SameText(next.Protocol, "http:");
    if (!http && !TScHttpParser::SameText(next.Protocol, "https:")) return false;
    if (!TScHttpParser::SameText(next.Host, parts.Host)) return false;
    if (next.Port != parts.Port && !(next.Port.empty() || next.Port == (http ? ":80" : ":443"))) return false;
    TScCRLLookupScope* scope = TScCRLLookupScope::Current();
    return scope == nullptr || scope->TakeDownload() > 0;
  };
  // A list is signed; the revocation of its server's certificate is not looked up in turn.
  request.SSLOptions.DisableCRLValidation = true;
  if (proxy) {
    request.Proxy.Address = proxy->Hostname;
    request.Proxy.Port = proxy->Port;
    request.Proxy.Credentials().UserName = proxy->Username;
    request.Proxy.Credentials().Password = proxy->Password;
    request.Proxy.SocksVersion = proxy->SocksVersion;
    request.Proxy.UseSystemSettings = proxy->UseSystemSettings;
  }
  TDeadlineWatch abortAtDeadline(deadline, [&request] { request.Abort(); });
  std::unique_ptr<TScHttpWebResponse> response = request.GetResponse();
  std::vector<uint8_t> body;
  std::vector<uint8_t> block(32768);
  for (;;) {
    const int32_t got = response->Read(block.data(), 0, static_cast<int32_t>(block.size()));
    if (got <= 0) break;
    if (body.size() + static_cast<size_t>(got) > maxBytes)
      throw HttpException("The download is larger than " + std::to_string(maxBytes) + " bytes");
    body.insert(body.end(), block.begin(), block.begin() + got);
  }
  if (std::chrono::steady_clock::now() >= deadline)
    throw HttpException("The download took longer than " + std::to_string(timeoutMs) + " ms");
  return body;
}

void InstallHttpCRLDownloader() { SetCRLDownloader(&g_downloader); }

void RemoveHttpCRLDownloader() {
  if (GetCRLDownloader() == &g_downloader) SetCRLDownloader(nullptr);
}

}  // namespace zbx::secure
