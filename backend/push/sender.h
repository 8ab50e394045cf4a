// The push sender: claims the reminders that came due and sends each, once,
// to the subscriptions of its task's creator and assignee.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <openssl/evp.h>

#include "http_post.h"
#include "target.h"

namespace quillet::push {

// One claimed push, as the database hands it out.
struct DuePush {
  std::string task_id;
  std::string remind_at;
  std::string endpoint;
  std::string p256dh;  // base64url
  std::string auth;    // base64url
  std::string title;
  std::string body;
  std::string user_id;  // whose subscription it is
};

// The decrypted message: {"title", "body", "tag"}, the tag being the title so
// that a newer reminder of the same title replaces an older one on screen.
// Titles too long for one push are cut at a character boundary.
std::string payload_json(const std::string& title, const std::string& body);

enum class Outcome {
  Sent,     // the push service took it
  Gone,     // 404 or 410: the subscription no longer exists
  Failed,   // no answer, or another status; the reminder is not retried
  Refused,  // the endpoint or the subscription's keys are not acceptable
};

struct SenderSettings {
  std::string contact = "mailto:quillet@localhost";  // the token's subject
  bool allow_loopback_http = false;                  // tests only
  Deadlines deadlines;                               // per push
  std::chrono::seconds ttl{43'200};                  // how long the push service may hold it
};

using Resolve = std::function<std::vector<boost::asio::ip::tcp::endpoint>(const PushTarget&)>;
using Post =
    std::function<PostResult(const PushTarget&, const boost::asio::ip::tcp::endpoint&, const PostRequest&, Deadlines)>;
using Clock = std::function<std::chrono::system_clock::time_point()>;

// The system resolver (host names to addresses, the port applied).
std::vector<boost::asio::ip::tcp::endpoint> resolve_system(const PushTarget& target);

class Sender {
 public:
  Sender(EVP_PKEY* key, SenderSettings settings, Resolve resolve = resolve_system, Post post = post_once,
         Clock clock = std::chrono::system_clock::now);

  // Sends one push; `detail` says why when it was not sent (never a key).
  Outcome send(const DuePush& push, std::string& detail) const;

 private:
  EVP_PKEY* key_;
  SenderSettings settings_;
  Resolve resolve_;
  Post post_;
  Clock clock_;
};

}  // namespace quillet::push
