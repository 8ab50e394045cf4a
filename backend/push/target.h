// Where a push may go. Endpoints come from users' browsers, so the sender
// only posts to public https addresses it has checked itself: no other
// scheme, no credentials in the address, no private, loopback or link-local
// networks (loopback http only behind a test setting).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ip/address.hpp>

namespace quillet::push {

inline constexpr std::size_t kMaxEndpointLength = 2048;

struct PushTarget {
  bool tls = true;
  std::string host;    // as written, without brackets
  std::string port;    // digits
  std::string path;    // path and query, at least "/"
  std::string origin;  // scheme://host[:port], the token's audience
};

// The endpoint as a target, or nullopt with `why` set.
std::optional<PushTarget> parse_endpoint(std::string_view url, bool allow_loopback_http, std::string& why);

// Whether the sender may connect to this address. `loopback_allowed` is the
// test setting; plain http further needs every address to be loopback.
bool address_allowed(const boost::asio::ip::address& address, bool loopback_allowed);

}  // namespace quillet::push
