// Which address a request comes from. Behind a load balancer every
// connection comes from the balancer; only proxies named in the settings are
// believed about the address they forward (X-Forwarded-For), so no client
// can claim another's address by sending the header itself.
#pragma once

#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/network_v4.hpp>
#include <boost/asio/ip/network_v6.hpp>

namespace quillet::gateway {

class TrustedProxies {
 public:
  // A comma-separated list of addresses and networks ("10.0.0.0/8",
  // "192.0.2.7", "::1"); empty trusts none. Throws std::runtime_error with a
  // readable message on an entry that is neither.
  static TrustedProxies parse(std::string_view list);
  bool contains(const boost::asio::ip::address& a) const;
  bool empty() const { return v4_.empty() && v6_.empty(); }

 private:
  std::vector<boost::asio::ip::network_v4> v4_;
  std::vector<boost::asio::ip::network_v6> v6_;
};

// The client's address: the connection's peer, unless that is a trusted
// proxy; then the right-most address of `forwarded_for` (the X-Forwarded-For
// values in order, joined by commas) that is not itself a trusted proxy, each
// proxy having appended the address it saw. An entry that is no address ends
// the walk at the last one believed.
boost::asio::ip::address client_address(const boost::asio::ip::address& peer, std::string_view forwarded_for,
                                        const TrustedProxies& trusted);

}  // namespace quillet::gateway
