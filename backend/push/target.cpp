/*
 * Decides where a push may be posted. parse_endpoint splits an endpoint URL into a PushTarget,
 * including the origin used as the token's audience, and refuses anything malformed with a reason
 * in `why`. address_allowed judges each resolved address and runs IPv4-mapped IPv6 through the
 * same IPv4 prefix checks. The sender applies both checks: first to the URL, then to every address
 * it resolves.
 */
#include "target.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace quillet::push {

namespace {

bool v4_allowed(const boost::asio::ip::address_v4& a, bool loopback_allowed) {
  const std::uint32_t v = a.to_uint();
  auto in = [v](std::uint32_t net, int bits) { return (v >> (32 - bits)) == (net >> (32 - bits)); };
  // Loopback is tested first, so the test setting alone decides it and no later prefix can refuse
  // it.
  if (in(0x7f000000, 8)) return loopback_allowed;
  return !(in(0x00000000, 8) ||   // "this" network
           in(0x0a000000, 8) ||   // private
           in(0x64400000, 10) ||  // carrier-grade NAT
           in(0xa9fe0000, 16) ||  // link-local
           in(0xac100000, 12) ||  // private
           in(0xc0000000, 24) ||  // protocol assignments
           in(0xc0a80000, 16) ||  // private
           in(0xc6120000, 15) ||  // benchmarking
           in(0xe0000000, 4) ||   // multicast
           in(0xf0000000, 4));    // reserved, broadcast
}

}  // namespace

bool address_allowed(const boost::asio::ip::address& address, bool loopback_allowed) {
  if (address.is_v4()) return v4_allowed(address.to_v4(), loopback_allowed);
  const auto a = address.to_v6();
  // Mapped addresses are unwrapped before the ::/80 check below, which would otherwise refuse
  // every one of them, public or not.
  if (a.is_v4_mapped())
    return v4_allowed(boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, a), loopback_allowed);
  // This also comes before the ::/80 check, so ::1 is allowed under the test setting.
  if (a.is_loopback()) return loopback_allowed;
  const auto b = a.to_bytes();
  if (a.is_unspecified() || a.is_multicast() || a.is_link_local() || a.is_site_local()) return false;
  if ((b[0] & 0xfe) == 0xfc) return false;  // unique local
  // NAT64 and other translation prefixes would reach IPv4 networks unchecked.
  if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xff && b[3] == 0x9b) return false;
  if (b[0] == 0x20 && b[1] == 0x02) return false;                                  // 6to4
  if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x00 && b[3] == 0x00) return false;  // Teredo
  // IPv4-compatible and the rest of ::/80.
  if (std::all_of(b.begin(), b.begin() + 10, [](unsigned char c) { return c == 0; })) return false;
  return true;
}

std::optional<PushTarget> parse_endpoint(std::string_view url, bool allow_loopback_http, std::string& why) {
  auto refuse = [&why](const char* reason) -> std::optional<PushTarget> {
    why = reason;
    return std::nullopt;
  };
  if (url.size() > kMaxEndpointLength) return refuse("endpoint too long");
  // Refusing every byte at or below space and every non-ASCII byte rules out CR/LF header
  // injection and keeps host names ASCII.
  if (std::any_of(url.begin(), url.end(), [](unsigned char c) { return c <= 0x20 || c >= 0x7f; }))
    return refuse("endpoint has spaces or control characters");
  PushTarget t;
  // The scheme match is case sensitive. Plain http passes only with the test setting, and send
  // then demands loopback addresses for it.
  if (url.rfind("https://", 0) == 0) {
    url.remove_prefix(8);
  } else if (url.rfind("http://", 0) == 0 && allow_loopback_http) {
    t.tls = false;
    url.remove_prefix(7);
  } else {
    return refuse("endpoint is not an https address");
  }
  std::size_t end = url.find_first_of("/?#");
  std::string_view authority = url.substr(0, end);
  std::string_view rest = end == std::string_view::npos ? std::string_view() : url.substr(end);
  if (authority.find('@') != std::string_view::npos) return refuse("endpoint carries credentials");
  std::string_view host = authority, port;
  if (!authority.empty() && authority.front() == '[') {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return refuse("endpoint host is malformed");
    // The brackets are dropped from the host; after ']' only nothing or ':port' is accepted.
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return refuse("endpoint host is malformed");
      port = after.substr(1);
    }
  } else if (std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return refuse("endpoint has no host");
  if (!port.empty()) {
    // Allowing at most five digits keeps stoi within int before the range check.
    if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); }))
      return refuse("endpoint port is malformed");
    int n = std::stoi(std::string(port));
    if (n < 1 || n > 65535) return refuse("endpoint port is out of range");
  }
  // The fragment never goes on the wire.
  rest = rest.substr(0, rest.find('#'));
  t.host = std::string(host);
  t.port = port.empty() ? (t.tls ? "443" : "80") : std::string(port);
  t.path = rest.empty() || rest.front() != '/' ? "/" + std::string(rest) : std::string(rest);
  std::string shown_host = t.host.find(':') != std::string::npos ? "[" + t.host + "]" : t.host;
  bool default_port = port.empty() || (t.tls && port == "443") || (!t.tls && port == "80");
  t.origin = (t.tls ? "https://" : "http://") + shown_host + (default_port ? "" : ":" + std::string(port));
  return t;
}

}  // namespace quillet::push
