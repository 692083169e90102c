// Reading and writing certificate store files.
#include "secure/keys/cert_store_file.h"

#include <string_view>

#include "foundation/base64.h"
#include "platform/exception.h"
#include "secure/keys/trust_settings.h"

namespace zbx::secure {
namespace {

constexpr std::string_view kFriendlyName = "friendlyName: ";
constexpr std::string_view kLabels[] = {"CERTIFICATE", "X509 CERTIFICATE", "TRUSTED CERTIFICATE"};

// The label of a "-----BEGIN <label>-----" or "-----END <label>-----" line, or empty.
std::string_view Label(std::string_view line, std::string_view kind) {
  if (line.size() < kind.size() + 10 || line.substr(0, 5) != "-----" || line.substr(line.size() - 5) != "-----")
    return {};
  line = line.substr(5, line.size() - 10);
  if (line.substr(0, kind.size()) != kind) return {};
  return line.substr(kind.size());
}

bool IsCertificateLabel(std::string_view label) {
  for (std::string_view known : kLabels)
    if (label == known) return true;
  return false;
}

}  // namespace

std::vector<TCertStoreFileItem> ReadCertStoreFile(std::span<const uint8_t> content) {
  const std::string_view text(reinterpret_cast<const char*>(content.data()), content.size());
  std::vector<TCertStoreFileItem> items;
  std::string pendingName;
  std::string body;
  std::string_view openLabel;
  bool sawBlock = false;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!openLabel.empty()) {
      if (Label(line, "END ") == openLabel) {
        openLabel = {};
        try {
          auto der = TBase64::Decode({reinterpret_cast<const uint8_t*>(body.data()), body.size()});
          if (!der.empty()) items.push_back({std::move(pendingName), std::move(der)});
        } catch (const std::exception&) {
          // a broken block is no certificate
        }
        pendingName.clear();
      } else if (line.find(':') == std::string_view::npos) {
        for (char c : line)
          if (c != ' ' && c != '\t') body += c;
      }
      continue;
    }
    if (line.substr(0, kFriendlyName.size()) == kFriendlyName) {
      pendingName = std::string(line.substr(kFriendlyName.size()));
      continue;
    }
    const std::string_view label = Label(line, "BEGIN ");
    if (!label.empty()) {
      sawBlock = true;
      if (IsCertificateLabel(label)) {
        openLabel = label;
        body.clear();
      }
    }
  }
  if (!sawBlock && !content.empty() && content[0] == 0x30) items.push_back({{}, {content.begin(), content.end()}});
  return items;
}

std::vector<uint8_t> WriteCertStoreFile(std::span<const TCertStoreFileItem> items) {
  std::string text;
  for (const TCertStoreFileItem& item : items) {
    // A name is one line: a line feed in it, or a carriage return at its end, would not read back
    // (a name holding a PEM block would read as another certificate).
    const std::string& name = item.friendlyName;
    if (name.find('\n') != std::string::npos || (!name.empty() && name.back() == '\r'))
      throw EOSError(kErrorInvalidName, "A certificate's friendly name must be one line");
    if (!name.empty()) text.append(kFriendlyName).append(name).append("\n");
    // A certificate followed by its trust settings is written in the trusted form's block.
    const size_t size = CertificateSizeOf(item.der);
    const std::string_view label = size != 0 && size < item.der.size() ? "TRUSTED CERTIFICATE" : "CERTIFICATE";
    text.append("-----BEGIN ").append(label).append("-----\n");
    const std::vector<uint8_t> base64 = TBase64::Encode(item.der);
    for (size_t i = 0; i < base64.size(); i += 64) {
      text.append(reinterpret_cast<const char*>(base64.data()) + i, std::min<size_t>(64, base64.size() - i));
      text.append("\n");
    }
    text.append("-----END ").append(label).append("-----\n");
  }
  return {text.begin(), text.end()};
}

}  // namespace zbx::secure
