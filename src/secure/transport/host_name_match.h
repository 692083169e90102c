#pragma once
// Host-name matching of a TLS peer's certificate names (RFC 6125): DNS names compare without
// regard to ASCII case with one trailing dot ignored; a wildcard counts only as the whole
// left-most label of a pattern of at least three labels and stands for exactly one label; an
// IP-literal host matches only iPAddress entries, byte for byte.
#include <cstdint>
#include <string_view>
#include <vector>

namespace zbx::secure {

// host against a DNS name (or common name) pattern of a certificate.
bool MatchHostName(std::string_view host, std::string_view pattern);
// The 4 or 16 bytes of an IPv4 or IPv6 literal (IPv6 may come in brackets); empty otherwise.
std::vector<uint8_t> IPAddressBytes(std::string_view host);
// host against an iPAddress entry (4 or 16 bytes).
bool MatchIPAddress(std::string_view host, const std::vector<uint8_t>& address);

}  // namespace zbx::secure
