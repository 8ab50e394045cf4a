/*
 * Parses the trusted-proxy list into IPv4 and IPv6 networks, tests addresses against them, and
 * works out a request's client address from the connection's peer and the X-Forwarded-For text.
 * Addresses pass through plain() first, so an IPv4-mapped IPv6 peer matches IPv4 entries.
 * client_address walks the header from the right, believing each entry only while the current
 * address is a trusted proxy.
 */
#include "forwarded.h"

#include <stdexcept>
#include <string>

namespace quillet::gateway {

namespace net = boost::asio;

namespace {

// Strips spaces and tabs only.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// An IPv4-mapped IPv6 address is the IPv4 one, however the socket reports it.
net::ip::address plain(const net::ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) return net::ip::make_address_v4(net::ip::v4_mapped, a.to_v6());
  return a;
}

}  // namespace

TrustedProxies TrustedProxies::parse(std::string_view list) {
  TrustedProxies t;
  while (!list.empty()) {
    std::size_t comma = list.find(',');
    std::string item(trim(list.substr(0, comma)));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    // Empty items are skipped, so "a,,b" and a trailing comma are accepted.
    if (item.empty()) continue;
    boost::system::error_code ec;
    std::size_t slash = item.find('/');
    auto a = net::ip::make_address(item.substr(0, slash), ec);
    unsigned long bits = 0;
    if (!ec && slash != std::string::npos) {
      std::string len = item.substr(slash + 1);
      // The prefix must be one to three digits, so stoul below can neither throw nor overflow.
      if (len.empty() || len.size() > 3 || len.find_first_not_of("0123456789") != std::string::npos)
        ec = make_error_code(boost::system::errc::invalid_argument);
      else
        bits = std::stoul(len);
    }
    if (!ec && a.is_v4()) {
      if (slash == std::string::npos) bits = 32;
      if (bits <= 32)
        t.v4_.push_back(net::ip::make_network_v4(a.to_v4(), static_cast<unsigned short>(bits)).canonical());
      else
        ec = make_error_code(boost::system::errc::invalid_argument);
    } else if (!ec) {
      if (slash == std::string::npos) bits = 128;
      if (bits <= 128)
        t.v6_.push_back(net::ip::make_network_v6(a.to_v6(), static_cast<unsigned short>(bits)).canonical());
      else
        ec = make_error_code(boost::system::errc::invalid_argument);
    }
    // A bad address or a bad or oversized prefix throws here.
    if (ec)
      throw std::runtime_error("trusted proxies: \"" + item + "\" is neither an address nor a network (address/bits)");
  }
  return t;
}

bool TrustedProxies::contains(const net::ip::address& address) const {
  net::ip::address a = plain(address);
  if (a.is_v4()) {
    for (const auto& n : v4_)
      if (net::ip::make_network_v4(a.to_v4(), n.prefix_length()).canonical() == n) return true;
    return false;
  }
  for (const auto& n : v6_)
    if (net::ip::make_network_v6(a.to_v6(), n.prefix_length()).canonical() == n) return true;
  return false;
}

net::ip::address client_address(const net::ip::address& peer, std::string_view forwarded_for,
                                const TrustedProxies& trusted) {
  net::ip::address who = plain(peer);
  while (trusted.contains(who) && !forwarded_for.empty()) {
    std::size_t comma = forwarded_for.rfind(',');
    std::string_view item = trim(comma == std::string_view::npos ? forwarded_for : forwarded_for.substr(comma + 1));
    forwarded_for = comma == std::string_view::npos ? std::string_view() : forwarded_for.substr(0, comma);
    // Drops the brackets around an IPv6 entry such as "[2001:db8::1]".
    if (item.size() > 2 && item.front() == '[' && item.back() == ']') item = item.substr(1, item.size() - 2);
    // A zone ("fe80::1%eth0") means nothing off the proxy's own host.
    if (item.find('%') != std::string_view::npos) break;
    boost::system::error_code ec;
    auto next = net::ip::make_address(std::string(item), ec);
    // An entry that is no address stops the walk at the last one believed.
    if (ec) break;
    who = plain(next);
  }
  return who;
}

}  // namespace quillet::gateway
