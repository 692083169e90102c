// Host names against certificate name patterns and iPAddress entries, one table.
#include "secure/transport/host_name_match.h"

#include <gtest/gtest.h>

namespace zbx::secure {
namespace {

// Each row checks MatchHostName, ignoring case: one trailing dot on either side is ignored but two
// are not, and "*." stands for exactly one whole leftmost label. So "*.example.com" takes
// "a.example.com" but neither "example.com" nor "a.b.example.com", and "*.com" takes nothing.
// Partial or inner wildcards, "?", a wildcard host, empty names, empty labels and IP literals
// never match.
TEST(HostNameMatch, DnsPatterns) {
  struct Case {
    const char* host;
    const char* pattern;
    bool match;
  };
  const Case cases[] = {
      {"www.example.com", "www.example.com", true},
      {"WWW.Example.COM", "www.example.com", true},
      {"www.example.com.", "www.example.com", true},
      {"www.example.com", "www.example.com.", true},
      {"www.example.com..", "www.example.com", false},
      {"www.example.com", "www.example.org", false},
      {"www.example.com", "example.com", false},
      {"a.example.com", "*.example.com", true},
      {"A.EXAMPLE.com", "*.Example.com", true},
      {"example.com", "*.example.com", false},
      {"a.b.example.com", "*.example.com", false},
      {"example.com", "*.com", false},
      {"a.com", "*.com", false},
      {"com", "*", false},
      {"foo.example.com", "f*.example.com", false},
      {"a.example.com", "a.*.com", false},
      {"a.example.com", "?.example.com", false},
      {"*.example.com", "*.example.com", false},
      {"", "", false},
      {"a..com", "a..com", false},
      {"127.0.0.1", "127.0.0.1", false},  // an IP literal never matches a DNS name
      {"::1", "::1", false},
  };
  // The host and pattern are streamed so that a failing row names itself among the expectations.
  for (const Case& c : cases) EXPECT_EQ(MatchHostName(c.host, c.pattern), c.match) << c.host << " ~ " << c.pattern;
}

TEST(HostNameMatch, IPAddresses) {
  EXPECT_TRUE(MatchIPAddress("127.0.0.1", {127, 0, 0, 1}));
  EXPECT_FALSE(MatchIPAddress("127.0.0.2", {127, 0, 0, 1}));
  // Sixteen zero bytes with the last set to 1 are ::1 as an iPAddress entry; both the bare and the
  // bracketed host match it, and a four-byte entry never matches it.
  std::vector<uint8_t> loop6(16, 0);
  loop6[15] = 1;
  EXPECT_TRUE(MatchIPAddress("::1", loop6));
  EXPECT_TRUE(MatchIPAddress("[::1]", loop6));
  EXPECT_FALSE(MatchIPAddress("::1", {0, 0, 0, 1}));
  // Names are not resolved: "localhost" is not an address literal, so it matches no iPAddress
  // entry.
  EXPECT_FALSE(MatchIPAddress("localhost", {127, 0, 0, 1}));
  EXPECT_TRUE(IPAddressBytes("example.com").empty());
  EXPECT_EQ(IPAddressBytes("10.1.2.3"), (std::vector<uint8_t>{10, 1, 2, 3}));
}

}  // namespace
}  // namespace zbx::secure
