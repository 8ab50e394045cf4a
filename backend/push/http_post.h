// One HTTP POST to a checked address, with deadlines for connecting and for
// the answer and a cap on what is read back (only the status line and
// headers are).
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

// Push services answer at once; one that does not is given up on soon.
struct Deadlines {
  std::chrono::milliseconds connect{3'000};  // connected, TLS included
  std::chrono::milliseconds answer{5'000};   // from then to the answer's status and headers
};

struct PostResult {
  int status = 0;     // 0 when no answer came
  std::string error;  // why, when status is 0
};

// Connects to `address` (already checked) and speaks to `target.host`:
// TLS with the system's trust store and host-name verification, or plain
// HTTP when the target is http. Never follows redirects.
PostResult post_once(const PushTarget& target, const boost::asio::ip::tcp::endpoint& address,
                     const PostRequest& request, Deadlines deadlines);

}  // namespace quillet::push
