// HS256 access tokens and the caller identity derived from a Bearer value.
//
// Shared with the realtime library: it resolves the channel's access_token
// with resolve_token() exactly as REST resolves the Authorization header, so
// both layers agree on who the caller is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "config.h"

namespace quillet::gateway {

std::string base64url_encode(std::string_view bytes);
// Unpadded base64url only; nullopt on any other character or a bad length.
std::optional<std::string> base64url_decode(std::string_view text);
std::string hmac_sha256(std::string_view key, std::string_view data);
std::string sha256(std::string_view data);

// Signs `claims` as an HS256 JWT (header {"alg":"HS256","typ":"JWT"}).
std::string jwt_sign(const nlohmann::json& claims, std::string_view secret);

enum class JwtError { none, malformed, bad_algorithm, bad_signature, expired };

struct JwtResult {
  JwtError error = JwtError::none;
  nlohmann::json claims;  // set when error == none
  std::string payload;    // the claims as the token carries them (JSON text)
  bool ok() const { return error == JwtError::none; }
};

// Checks structure, algorithm (HS256 only: "none" and others are refused),
// signature (constant time) and a numeric `exp` later than `now` (Unix s).
JwtResult jwt_verify(std::string_view token, std::string_view secret, std::int64_t now);

// Who is calling. `claims_json` is what goes into request.jwt.claims.
struct Identity {
  std::string role;  // "anon" or "authenticated"
  std::string sub;   // user id; empty for anon
  std::string email;
  std::string session_id;
  std::string claims_json;
  std::int64_t exp = 0;
  bool anonymous() const { return role == "anon"; }
};

struct IdentityResult {
  std::optional<Identity> identity;
  // PostgREST-style refusal when identity is empty: code "PGRST301"/"PGRST303",
  // message e.g. "JWT expired".
  std::string code;
  std::string message;
};

// `token` is the Bearer value (or a realtime access_token). Empty or equal to
// the publishable key: the anonymous role. Otherwise it must be a valid,
// unexpired token of ours whose role is anon or authenticated.
IdentityResult resolve_token(std::string_view token, const Config& cfg, std::int64_t now);

// Current Unix time in seconds.
std::int64_t unix_now();

}  // namespace quillet::gateway
