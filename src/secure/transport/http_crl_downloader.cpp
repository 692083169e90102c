// THttpCRLDownloader: revocation lists fetched with TScHttpWebRequest.
#include "secure/transport/http_crl_downloader.h"

#include "access/transport_options.h"
#include "secure/transport/http_request.h"

namespace zbx::secure {
namespace {

THttpCRLDownloader g_downloader;

}  // namespace

std::vector<uint8_t> THttpCRLDownloader::Download(std::string_view url, const TProxyOptions* proxy, size_t maxBytes) {
  TScUrlParts parts;
  TScHttpParser::ParseURL(TScHttpParser::Trim(url), parts);
  if (!TScHttpParser::SameText(parts.Protocol, "http:") && !TScHttpParser::SameText(parts.Protocol, "https:"))
    throw HttpException("Only http and https addresses are downloaded: " + std::string(url));
  TScHttpWebRequest request(url);
  if (proxy) {
    request.Proxy.Address = proxy->Hostname;
    request.Proxy.Port = proxy->Port;
    request.Proxy.Credentials().UserName = proxy->Username;
    request.Proxy.Credentials().Password = proxy->Password;
    request.Proxy.SocksVersion = proxy->SocksVersion;
    request.Proxy.UseSystemSettings = proxy->UseSystemSettings;
  }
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
  return body;
}

void InstallHttpCRLDownloader() { SetCRLDownloader(&g_downloader); }

void RemoveHttpCRLDownloader() {
  if (GetCRLDownloader() == &g_downloader) SetCRLDownloader(nullptr);
}

}  // namespace zbx::secure
