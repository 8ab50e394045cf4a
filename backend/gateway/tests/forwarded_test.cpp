/*
 * Checks how the client address is taken from a forwarded header. TrustedProxies::parse reads a
 * comma-separated list of addresses and prefixes. client_address starts from the connecting peer
 * and walks the header from the right past each entry the list trusts. It stops at the first
 * address that is untrusted or does not parse. A peer outside the list means the header is
 * ignored.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "forwarded.h"

namespace quillet::gateway {
namespace {

TEST(Forwarded, BelievesOnlyTrustedProxies) {
  struct Case {
    const char* name;
    const char* trusted;
    const char* peer;
    const char* forwarded;
    const char* client;
  } cases[] = {
      {"no proxies trusted: the header is ignored", "", "203.0.113.9", "198.51.100.1", "203.0.113.9"},
      {"from a trusted proxy: the address it saw", "10.0.0.0/8", "10.1.2.3", "198.51.100.1", "198.51.100.1"},
      {"what the client claimed before the proxy is ignored", "10.0.0.5", "10.0.0.5", "1.2.3.4, 198.51.100.1",
       "198.51.100.1"},
      {"a chain of trusted proxies is walked back", "10.0.0.0/8", "10.0.0.1", "198.51.100.1,10.0.0.2, 10.0.0.3",
       "198.51.100.1"},
      {"an untrusted peer sending the header is taken as it is", "10.0.0.0/8", "192.0.2.1", "10.0.0.7", "192.0.2.1"},
      {"a trusted proxy with no header is the client", "10.0.0.0/8", "10.0.0.1", "", "10.0.0.1"},
      {"a malformed entry stops at the last believed address", "10.0.0.0/8", "10.0.0.1", "198.51.100.1, junk",
       "10.0.0.1"},
      {"IPv6 in brackets", "::1", "::1", "[2001:db8::7]", "2001:db8::7"},
      {"an IPv4-mapped peer matches an IPv4 network", "127.0.0.1", "::ffff:127.0.0.1", "198.51.100.1", "198.51.100.1"},
      {"all trusted: the left-most", "10.0.0.0/8", "10.0.0.1", "10.0.0.9", "10.0.0.9"},
  };
  for (const auto& c : cases) {
    auto trusted = TrustedProxies::parse(c.trusted);
    auto got = client_address(boost::asio::ip::make_address(c.peer), c.forwarded, trusted);
    EXPECT_EQ(got.to_string(), c.client) << c.name;
  }
}

TEST(Forwarded, RefusesSettingsThatAreNoAddresses) {
  // Each bad setting throws std::runtime_error: a prefix length too long for its family, a missing
  // or non-numeric length, or an entry that is not an address.
  for (const char* bad : {"10.0.0.0/33", "nope", "10.0.0.0/", "::1/129", "10.0.0.1/x", "10.0.0.0/8,,junk"})
    EXPECT_THROW(TrustedProxies::parse(bad), std::runtime_error) << bad;
  // Blank entries alone give an empty list rather than an error.
  EXPECT_TRUE(TrustedProxies::parse(" , ").empty());
  auto t = TrustedProxies::parse("10.0.0.0/8, 2001:db8::/32");
  EXPECT_TRUE(t.contains(boost::asio::ip::make_address("10.255.0.1")));
  EXPECT_FALSE(t.contains(boost::asio::ip::make_address("11.0.0.1")));
  EXPECT_TRUE(t.contains(boost::asio::ip::make_address("2001:db8:1::1")));
  EXPECT_FALSE(t.contains(boost::asio::ip::make_address("2001:db9::1")));
}

}  // namespace
}  // namespace quillet::gateway
