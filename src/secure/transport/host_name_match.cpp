/*
 * Decides whether a peer's host matches a certificate name. MatchHostName splits the host and the
 * pattern into dot-separated labels and compares them pairwise. IP literals are turned into raw
 * bytes by IPAddressBytes and compared whole by MatchIPAddress. MatchHostName refuses any host
 * that parses as an address, so the two paths never overlap.
 */
#include "secure/transport/host_name_match.h"

#include <arpa/inet.h>

#include <string>

namespace zbx::secure {

namespace {

std::string_view WithoutTrailingDot(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  return name;
}

std::vector<std::string_view> Labels(std::string_view name) {
  std::vector<std::string_view> labels;
  size_t start = 0;
  while (true) {
    const size_t dot = name.find('.', start);
    // Empty parts are kept: "a..b" gives three labels with an empty middle one, and an empty name
    // gives one empty label, which MatchHostName then refuses.
    labels.push_back(name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return labels;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

bool SameLabel(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

}  // namespace

std::vector<uint8_t> IPAddressBytes(std::string_view host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty() || host.size() > 45) return {};
  const std::string text(host);
  uint8_t buffer[16];
  // IPv4 is tried first, so a dotted quad answers 4 bytes and only text that fails it is parsed as
  // IPv6.
  if (inet_pton(AF_INET, text.c_str(), buffer) == 1) return std::vector<uint8_t>(buffer, buffer + 4);
  if (inet_pton(AF_INET6, text.c_str(), buffer) == 1) return std::vector<uint8_t>(buffer, buffer + 16);
  return {};
}

bool MatchIPAddress(std::string_view host, const std::vector<uint8_t>& address) {
  const std::vector<uint8_t> bytes = IPAddressBytes(host);
  return !bytes.empty() && bytes == address;
}

bool MatchHostName(std::string_view host, std::string_view pattern) {
  if (!IPAddressBytes(host).empty()) return false;
  host = WithoutTrailingDot(host);
  pattern = WithoutTrailingDot(pattern);
  const std::vector<std::string_view> hostLabels = Labels(host);
  const std::vector<std::string_view> patternLabels = Labels(pattern);
  if (hostLabels.size() != patternLabels.size()) return false;
  for (size_t i = 0; i < hostLabels.size(); ++i) {
    const std::string_view h = hostLabels[i];
    const std::string_view p = patternLabels[i];
    if (h.empty() || p.empty() || h.find_first_of("*?") != std::string_view::npos) return false;
    // A bare "*" as the first label matches any one host label only when there are at least three
    // labels: "*.a.b" matches "x.a.b", while "*.b" falls through to the next check and fails.
    if (i == 0 && p == "*" && patternLabels.size() >= 3) continue;
    if (p.find_first_of("*?") != std::string_view::npos || !SameLabel(h, p)) return false;
  }
  return true;
}

}  // namespace zbx::secure
