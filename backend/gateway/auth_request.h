// What the auth endpoints share about one request: its parts, its reading
// helpers and the answers in the auth server's wire format.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "auth.h"
#include "query.h"
#include "server.h"

namespace quillet::gateway {

inline constexpr const char* kApiVersion = "2024-01-01";

std::string trim_blanks(const std::string& s);
// Without surrounding blanks, ASCII letters in lower case: for keywords.
// Addresses are lower-cased by the database alone (email_key), whose rule
// covers every letter.
std::string lower_trim(const std::string& s);
bool valid_email(const std::string& e);
// The first value of `key`, nullptr when absent.
const std::string* param(const QueryParams& q, std::string_view key);
// The string under `key` of a JSON body, empty when absent or not a string.
std::string body_text(const nlohmann::json& b, const char* key);

struct Auth::Ctx {
  const Request& req;
  const Peer& peer;
  QueryParams query;
  Response& res;
  nlohmann::json body;

  void send(unsigned status, const nlohmann::json& j) {
    json_response(res, status, j);
    res.set("X-Supabase-Api-Version", kApiVersion);
  }
  // Both error shapes at once, so the message and code survive whichever the
  // client reads.
  void fail(unsigned status, const std::string& code, const std::string& message) {
    send(status, {{"code", code}, {"error_code", code}, {"msg", message}, {"message", message}});
  }
  // A failure of ours, not of the request (the database is unreachable, ...):
  // 503 makes the client retry, and keep its session while it does.
  void unavailable(const std::string& message) { fail(503, "unexpected_failure", message); }
  void weak_password(const std::string& problem) {
    send(422, {{"code", "weak_password"},
               {"error_code", "weak_password"},
               {"msg", problem},
               {"message", problem},
               {"weak_password", {{"reasons", nlohmann::json::array({"length"})}, {"message", problem}}}});
  }
  void redirect(const std::string& location) {
    res.result(http::status::see_other);
    res.set(http::field::location, location);
    res.set(http::field::cache_control, "no-store");
    res.body().clear();
  }
  const std::string* q(std::string_view k) const { return param(query, k); }
  std::string ip() const { return peer.address.to_string(); }
};

}  // namespace quillet::gateway
