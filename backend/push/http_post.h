// One HTTP POST to a checked address, with a deadline for the whole exchange
// and a cap on what is read back (only the status line and headers are).
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "target.h"

namespace quillet::push {

struct PostRequest {
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct PostResult {
  int status = 0;     // 0 when no answer came
  std::string error;  // why, when status is 0
};

// Connects to `address` (already checked) and speaks to `target.host`:
// TLS with the system's trust store and host-name verification, or plain
// HTTP when the target is http. Never follows redirects.
PostResult post_once(const PushTarget& target, const boost::asio::ip::tcp::endpoint& address,
                     const PostRequest& request, std::chrono::milliseconds deadline);

}  // namespace quillet::push
