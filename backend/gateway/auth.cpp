#include "auth.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>

#include <openssl/crypto.h>

#include "account_store.h"
#include "auth_links.h"
#include "auth_mail.h"
#include "auth_request.h"
#include "jwt.h"
#include "password.h"
#include "query.h"

namespace quillet::gateway {

using json = nlohmann::json;

namespace {

bool same_secret(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Now as the database writes times in JSON: 2026-12-12T10:00:00.123456+00:00.
std::string iso_now() {
  auto now = std::chrono::system_clock::now();
  std::time_t secs = std::chrono::system_clock::to_time_t(now);
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000;
  std::tm utc{};
  gmtime_r(&secs, &utc);
  char buf[64];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &utc);
  std::snprintf(buf + n, sizeof buf - n, ".%06lld+00:00", static_cast<long long>(micros));
  return buf;
}

// User metadata goes into every access token of the account, so it stays
// small enough for a token to fit the request header limit many times over.
constexpr std::size_t kMaxUserMetadataBytes = 4096;
const std::string kMetadataTooLarge =
    "User metadata may hold at most " + std::to_string(kMaxUserMetadataBytes) + " bytes of JSON";

}  // namespace

Auth::Auth(const Config& cfg, PgPool& pool, Mailbox& mailbox) : cfg_(cfg), pool_(pool), mailbox_(mailbox) {}

bool Auth::refused(Ctx& c, const std::string& key, unsigned limit, unsigned window_s, const std::string& code,
                   const std::string& message) {
  auto db = pool_.acquire();
  PgRows r;
  // Keys may hold an address as typed: in the database's lower case.
  if (db->exec("SELECT auth.rate_limit_hit(lower($1), $2, $3)", {key, std::to_string(limit), std::to_string(window_s)},
               r) ||
      r.empty()) {
    c.unavailable("The request could not be completed; try again");
    return true;
  }
  if (r.at(0, 0).value_or("f") == "t") return false;
  c.fail(429, code, message);
  return true;
}

bool Auth::mail_refused(Ctx& c, const std::string& email) {
  // Counted for every address, with an account or not, so the answer tells
  // nothing about which addresses have one.
  if (cfg_.mail_interval_s == 0) return false;
  return refused(c, "mail:" + email, 1, cfg_.mail_interval_s, "over_email_send_rate_limit",
                 "A mail went to this address less than " + std::to_string(cfg_.mail_interval_s) +
                     " seconds ago; wait a moment before asking for another");
}

void Auth::handle(const Request& req, const Peer& peer, std::string_view path, std::string_view query, Response& res) {
  auto q = parse_query(query);
  Ctx c{req, peer, q ? std::move(*q) : QueryParams{}, res, json::object()};
  if (!q) return c.fail(400, "validation_failed", "Malformed query string");
  std::string_view apikey = header(req, "apikey");
  if (!apikey.empty() && apikey != cfg_.publishable_key) return c.fail(401, "bad_api_key", "Invalid API key");
  http::verb m = req.method();
  bool json_body = m == http::verb::post || m == http::verb::put;
  bool form = path.substr(0, 9) == "stand-in/";  // the stand-in page posts an HTML form
  if (json_body && !form && !req.body().empty()) {
    c.body = parse_body_json(req.body());
    if (!c.body.is_object())
      return c.fail(400, "bad_json", "Could not parse request body as JSON; texts may not contain NUL characters");
  }
  try {
    if (path == "settings" && m == http::verb::get) return settings(c);
    if (path == "signup" && m == http::verb::post) return signup(c);
    if (path == "token" && m == http::verb::post) return token(c);
    if (path == "verify" && m == http::verb::post) return verify_post(c);
    if (path == "verify" && m == http::verb::get) return verify_get(c);
    if (path == "user" && m == http::verb::get) return get_user(c);
    if (path == "user" && m == http::verb::put) return put_user(c);
    if (path == "logout" && m == http::verb::post) return logout(c);
    if (path == "recover" && m == http::verb::post) return recover(c);
    if (path == "authorize" && m == http::verb::get) return authorize(c);
    for (std::string p : {"google", "azure"}) {
      if (path == "stand-in/" + p && m == http::verb::get) return stand_in_page(c, p);
      if (path == "stand-in/" + p && m == http::verb::post) return stand_in_submit(c, p);
    }
  } catch (const std::exception& e) {
    std::cerr << "gateway: auth request failed: " << e.what() << "\n";
    // A 5xx on sign-out would make the client keep the session it is dropping.
    if (path == "logout") return c.fail(400, "logout_failed", "Signing out failed; try again");
    return c.unavailable("The request could not be completed; try again");
  }
  c.fail(404, "not_found", "Unknown auth endpoint");
}

std::string Auth::turn_key(const Request& req, const Peer& peer, std::string_view path) const {
  // Sign-in, sign-up and reset by the address they name (with an account
  // or not); an account change by its signed-in user; the rest by client.
  if (req.method() == http::verb::post && (path == "token" || path == "signup" || path == "recover")) {
    json body = parse_body_json(req.body());
    // ASCII lower case only: addresses that differ in other capitals take
    // separate turns, which costs no one but their sender.
    std::string email = body.is_object() ? lower_trim(body_text(body, "email")) : std::string();
    if (!email.empty()) return "email " + email;
  }
  std::string_view auth = header(req, "authorization");
  if (auth.size() > 7 && (auth.substr(0, 7) == "Bearer " || auth.substr(0, 7) == "bearer ")) {
    JwtResult v = jwt_verify(auth.substr(7), cfg_.jwt_secret, unix_now());
    if (v.ok() && v.claims.value("role", "") == "authenticated") return "user " + v.claims.value("sub", "");
  }
  return "client " + peer.address.to_string();
}

void Auth::settings(Ctx& c) {
  bool on = cfg_.stand_in_providers;
  c.send(200, {{"external", {{"email", true}, {"google", on}, {"azure", on}, {"phone", false}}},
               {"disable_signup", false},
               {"mailer_autoconfirm", !cfg_.require_email_confirmation},
               {"phone_autoconfirm", false},
               {"sms_provider", ""},
               {"saml_enabled", false}});
}

void Auth::signup(Ctx& c) {
  std::string typed = trim_blanks(body_text(c.body, "email"));
  std::string password = body_text(c.body, "password");
  if (typed.empty()) return c.fail(400, "validation_failed", "Signup requires a valid email address");
  if (!valid_email(typed)) return c.fail(400, "validation_failed", "Unable to validate email address: invalid format");
  if (auto problem = password_problem(password); !problem.empty()) return c.weak_password(problem);
  if (refused(c, "signup:" + c.ip(), cfg_.signin_attempts_per_min, 60, "over_request_rate_limit",
              "Too many requests; try again in a minute"))
    return;
  if (cfg_.require_email_confirmation && mail_refused(c, typed)) return;
  json meta = c.body.contains("data") && c.body["data"].is_object() ? c.body["data"] : json::object();
  if (meta.dump().size() > kMaxUserMetadataBytes) return c.fail(400, "validation_failed", kMetadataTooLarge);
  auto hash = hash_password(password, cfg_.bcrypt_cost);
  if (!hash) return c.unavailable("The password could not be stored; try again");

  auto db = pool_.acquire();
  PgError err;
  auto key = email_key(*db, typed);
  if (!key) return c.unavailable("The account could not be created; try again");
  const std::string& email = *key;
  auto existing = find_user(*db, "lower(u.email) = $1", {email}, &err);
  if (!existing && !err.sqlstate.empty()) return c.unavailable("The account could not be created; try again");
  // With confirmation on, every sign-up gets the same answer, whether the
  // address is new, waits for its link or has a confirmed account: an id
  // derived from the address (stable, but not the account's), the time of
  // the answer, no confirmation. The account itself is only revealed by
  // following the mailed link.
  AccountRow answer;
  answer.id = uuid_of(hmac_sha256(cfg_.jwt_secret, "sign-up answer\n" + email));
  answer.email = email;
  answer.created_at = answer.updated_at = iso_now();
  answer.app_meta = {{"provider", "email"}, {"providers", json::array({"email"})}};
  answer.user_meta = meta;
  auto taken = [&] {
    if (!cfg_.require_email_confirmation) return c.fail(422, "user_already_exists", "User already registered");
    c.send(200, user_json(answer));
  };
  if (existing && (existing->confirmed() || !cfg_.require_email_confirmation)) return taken();
  AccountRow user;
  std::string link_password = *hash;
  if (existing) {
    // Still waiting: this sign-up gets a link of its own. The same password
    // typed again counts as the same sign-up, so a repeated sign-up of the
    // owner's does not make their link ask for a new password.
    user = *existing;
    auto pending = newest_pending_password(*db, user.id);
    if (pending && verify_password(password, *pending)) link_password = *pending;
  } else {
    PgRows r;
    json app = {{"provider", "email"}, {"providers", json::array({"email"})}};
    // A waiting account has no password: each sign-up's own is in its link.
    auto e2 = db->exec(std::string("INSERT INTO auth.users AS u (email, encrypted_password, raw_app_meta_data, "
                                   "raw_user_meta_data, email_confirmed_at) VALUES ($1, CASE WHEN NOT $5 THEN $2 END, "
                                   "$3::jsonb, $4::jsonb, CASE WHEN NOT $5 THEN now() END) RETURNING ") +
                           kUserCols,
                       {email, *hash, app.dump(), meta.dump(), cfg_.require_email_confirmation ? "true" : "false"}, r);
    if (e2 && e2->sqlstate == "23505") return taken();  // a sign-up for the same address at the same moment
    if (e2) {
      std::cerr << "gateway: sign-up failed: " << e2->message << "\n";
      return c.unavailable("The account could not be created; try again");
    }
    user = user_of(r);
  }
  if (!cfg_.require_email_confirmation) {
    auto session = issue_session(cfg_, *db, user, "password", c.ip(), std::string(header(c.req, "user-agent")), &err);
    if (!session) return c.unavailable("The session could not be created; try again");
    return c.send(200, *session);
  }
  auto link = new_link(*db, user.id, "signup", safe_redirect(cfg_, c.q("redirect_to")), link_password);
  if (!link) return c.unavailable("The confirmation mail could not be prepared; try again");
  mailbox_.send(confirmation_mail(email, *link));
  c.send(200, user_json(answer));
}

void Auth::token(Ctx& c) {
  const std::string* grant = c.q("grant_type");
  if (!grant) return c.fail(400, "validation_failed", "Missing grant_type");
  if (*grant == "password") return password_grant(c);
  if (*grant == "refresh_token") return refresh_grant(c);
  if (*grant == "pkce") return pkce_grant(c);
  c.fail(400, "validation_failed", "Unsupported grant_type");
}

void Auth::password_grant(Ctx& c) {
  std::string email = trim_blanks(body_text(c.body, "email"));
  std::string password = body_text(c.body, "password");
  auto db = pool_.acquire();
  // Per client address, then per account address (known or not, alike):
  // -1 over the first, else the seconds the account address is blocked for.
  PgRows limit;
  if (db->exec(
          "SELECT CASE WHEN auth.rate_limit_hit($1, $2, 60) THEN auth.sign_in_attempt(lower($3), $4, $5) ELSE -1 END",
          {"signin:" + c.ip(), std::to_string(cfg_.signin_attempts_per_min), email,
           std::to_string(cfg_.signin_free_failures), std::to_string(cfg_.signin_max_block_s)},
          limit) ||
      limit.empty())
    return c.unavailable("Signing in failed; try again");
  long wait = std::strtol(limit.at(0, 0).value_or("-1").c_str(), nullptr, 10);
  if (wait < 0) return c.fail(429, "over_request_rate_limit", "Too many sign-in attempts; try again in a minute");
  if (wait > 0)
    return c.fail(429, "over_request_rate_limit",
                  "Too many failed sign-ins for this address; try again in " + std::to_string(wait) +
                      (wait == 1 ? " second" : " seconds"));
  if (email.empty() || password.empty()) return c.fail(400, "validation_failed", "Enter your email and password");
  PgError err;
  auto user = find_user(*db, "lower(u.email) = lower($1)", {email}, &err);
  if (!user && !err.sqlstate.empty()) return c.unavailable("Signing in failed; try again");
  // Without an account to check against, still spend the time of one hash
  // check so the answer's timing does not reveal which addresses exist. A
  // waiting account has no password yet: it answers alike whatever is typed.
  static const std::string dummy = hash_password("not a real password", cfg_.bcrypt_cost).value_or("");
  bool waiting = user && !user->confirmed();
  bool ok = user && !waiting ? verify_password(password, user->hash) : (verify_password(password, dummy), false);
  if (waiting) return c.fail(400, "email_not_confirmed", "Email not confirmed");
  if (!ok) return c.fail(400, "invalid_credentials", "Invalid login credentials");
  PgRows cleared;
  db->exec("SELECT auth.sign_in_succeeded(lower($1))", {email}, cleared);
  auto session = issue_session(cfg_, *db, *user, "password", c.ip(), std::string(header(c.req, "user-agent")), &err);
  if (!session) return c.unavailable("The session could not be created; try again");
  c.send(200, *session);
}

namespace {

// The token that replaces `token` when it is refreshed: derived from it with
// the signing secret, so that the session's current token can be worked out
// again from an older one without keeping any token in the clear.
std::string successor(const std::string& secret, const std::string& token) {
  return base64url_encode(hmac_sha256(secret, "refresh token successor\n" + token));
}

// How far down a session's chain a reused token is followed.
constexpr int kMaxChainSteps = 16;

}  // namespace

void Auth::refresh_grant(Ctx& c) {
  std::string old = body_text(c.body, "refresh_token");
  if (old.empty()) return c.fail(400, "validation_failed", "Missing refresh_token");
  std::string fresh = successor(cfg_.jwt_secret, old);
  auto db = pool_.acquire();
  PgRows r;
  // Rotation in one statement: the old token is revoked and its successor
  // created atomically, so of concurrent refreshes one rotates.
  auto err = db->exec(
      "WITH old AS (UPDATE auth.refresh_tokens SET revoked = true, revoked_at = now() "
      "             WHERE token_hash = $1 AND NOT revoked RETURNING session_id, user_id), "
      "     fresh AS (INSERT INTO auth.refresh_tokens (token_hash, session_id, user_id) "
      "               SELECT $2, session_id, user_id FROM old RETURNING session_id, user_id) "
      "SELECT session_id::text, user_id::text FROM fresh",
      {token_hash(old), token_hash(fresh)}, r);
  if (err) return c.unavailable("The session could not be refreshed; try again");
  if (r.empty()) {
    // Revoked already: a second window refreshing at the same moment gets
    // the session's current token (one live token per session); later reuse
    // means the token leaked, so the whole session ends.
    PgRows s;
    err = db->exec(
        "SELECT session_id::text, user_id::text, now() - revoked_at < make_interval(secs => $2::int) "
        "FROM auth.refresh_tokens WHERE token_hash = $1 AND revoked",
        {token_hash(old), std::to_string(cfg_.refresh_reuse_interval_s)}, s);
    if (err) return c.unavailable("The session could not be refreshed; try again");
    if (s.empty()) return c.fail(400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
    if (s.at(0, 2).value_or("f") != "t") {
      PgRows gone;
      db->exec("DELETE FROM auth.sessions WHERE id = $1", {s.at(0, 0)}, gone);
      return c.fail(400, "refresh_token_already_used", "Invalid Refresh Token: Already Used");
    }
    std::vector<std::string> chain{fresh};
    std::string hashes = "{" + token_hash(fresh);
    while (chain.size() < kMaxChainSteps) {
      chain.push_back(successor(cfg_.jwt_secret, chain.back()));
      hashes += "," + token_hash(chain.back());
    }
    hashes += "}";
    err = db->exec(
        "SELECT token_hash, session_id::text, user_id::text FROM auth.refresh_tokens "
        "WHERE token_hash = ANY($1::text[]) AND session_id = $2 AND NOT revoked",
        {hashes, s.at(0, 0)}, r);
    if (err) return c.unavailable("The session could not be refreshed; try again");
    auto current = r.empty() ? chain.end() : std::find_if(chain.begin(), chain.end(), [&](const std::string& t) {
      return token_hash(t) == r.at(0, 0);
    });
    if (current == chain.end())
      return c.fail(400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
    fresh = *current;
    r.rows[0].erase(r.rows[0].begin());  // as the rotation answers: session, user
  }
  std::string session_id = *r.at(0, 0);
  // Revoked tokens are kept for a day to recognise a stolen one being
  // replayed; older ones only take room.
  std::vector<PgRows> touched;
  db->transaction({{"UPDATE auth.sessions SET refreshed_at = now() WHERE id = $1", {session_id}},
                   {"DELETE FROM auth.refresh_tokens WHERE session_id = $1 AND revoked AND revoked_at < now() - "
                    "interval '1 day'",
                    {session_id}}},
                  touched);
  PgError ferr;
  auto user = find_user(*db, "u.id = $1", {*r.at(0, 1)}, &ferr);
  if (!user) return c.fail(400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
  c.send(200, session_body(cfg_, *user, session_id, fresh, "token_refresh"));
}

void Auth::pkce_grant(Ctx& c) {
  std::string code = body_text(c.body, "auth_code"), verifier = body_text(c.body, "code_verifier");
  if (code.empty() || verifier.empty())
    return c.fail(400, "validation_failed", "auth_code and code_verifier are required");
  auto db = pool_.acquire();
  PgRows r;
  // The code is used up by this attempt whatever the verifier says.
  auto err = db->exec(
      "DELETE FROM auth.flow_state WHERE auth_code_hash = $1 AND user_id IS NOT NULL AND expires_at > now() "
      "RETURNING user_id::text, code_challenge, code_challenge_method, provider",
      {token_hash(code)}, r);
  if (err) return c.unavailable("The code could not be exchanged; try again");
  if (r.empty()) return c.fail(404, "flow_state_not_found", "invalid flow state, no valid flow state found");
  std::string challenge = *r.at(0, 1), method = *r.at(0, 2);
  std::string computed = method == "plain" ? verifier : base64url_encode(sha256(verifier));
  if (!same_secret(computed, challenge))
    return c.fail(400, "bad_code_verifier", "code challenge does not match previously saved code verifier");
  PgError ferr;
  auto user = find_user(*db, "u.id = $1", {*r.at(0, 0)}, &ferr);
  if (!user) return c.fail(404, "user_not_found", "User not found");
  auto session = issue_session(cfg_, *db, *user, "pkce", c.ip(), std::string(header(c.req, "user-agent")), &ferr);
  if (!session) return c.unavailable("The session could not be created; try again");
  c.send(200, *session);
}

namespace {

// The caller's verified identity for /user and /logout, or an error sent.
struct Caller {
  std::string user_id, session_id;
};

}  // namespace

void Auth::verify_post(Ctx& c) {
  std::string type = body_text(c.body, "type");
  std::string token = body_text(c.body, "token_hash");
  if (token.empty()) token = body_text(c.body, "token");
  auto db = pool_.acquire();
  auto used = consume_link(*db, token, type);
  if (!used) return c.fail(403, "otp_expired", "Email link is invalid or has expired");
  PgError err;
  // A session that must choose its password says so in its method, which
  // the page reads to open the password form.
  auto session = issue_session(cfg_, *db, used->user, used->choose_password ? "recovery" : "otp", c.ip(),
                               std::string(header(c.req, "user-agent")), &err);
  if (!session) return c.unavailable("The session could not be created; try again");
  c.send(200, *session);
}

void Auth::verify_get(Ctx& c) {
  const std::string* token = c.q("token");
  if (!token) token = c.q("token_hash");
  const std::string* type = c.q("type");
  std::string target = safe_redirect(cfg_, c.q("redirect_to"));
  target = target.substr(0, target.find('#'));
  auto db = pool_.acquire();
  auto used = token && type ? consume_link(*db, *token, *type) : std::nullopt;
  if (!used)
    return c.redirect(target + "#error=access_denied&error_code=otp_expired&error_description=" +
                      url_encode("Email link is invalid or has expired"));
  PgError err;
  auto session = issue_session(cfg_, *db, used->user, used->choose_password ? "recovery" : "otp", c.ip(),
                               std::string(header(c.req, "user-agent")), &err);
  if (!session)
    return c.redirect(target + "#error=server_error&error_code=unexpected_failure&error_description=" +
                      url_encode("The session could not be created; try again"));
  c.redirect(target + "#" + fragment(*session, used->choose_password ? "recovery" : "signup"));
}

namespace {

// Reads the Bearer of a user call. Sends the refusal and answers nullopt.
template <class Fail>
std::optional<Caller> bearer_user(const Request& req, const Config& cfg, Fail fail) {
  std::string_view auth = header(req, "authorization");
  if (auth.size() < 8 || !(auth.substr(0, 7) == "Bearer " || auth.substr(0, 7) == "bearer ")) {
    fail(401, "no_authorization", "This endpoint requires a Bearer token");
    return std::nullopt;
  }
  JwtResult v = jwt_verify(auth.substr(7), cfg.jwt_secret, unix_now());
  if (!v.ok()) {
    fail(403, "bad_jwt",
         v.error == JwtError::expired ? "invalid JWT: token is expired"
                                      : "invalid JWT: unable to parse or verify signature");
    return std::nullopt;
  }
  Caller who;
  who.user_id = v.claims.value("sub", "");
  who.session_id = v.claims.value("session_id", "");
  if (v.claims.value("role", "") != "authenticated" || who.user_id.empty()) {
    fail(403, "bad_jwt", "invalid JWT: not a user's token");
    return std::nullopt;
  }
  return who;
}

}  // namespace

// The caller of a /user call: a valid user token whose session still exists.
// Sends the refusal and answers nullopt otherwise.
std::optional<AccountRow> Auth::current_user(Ctx& c, PgConn& db, std::string* session_id) {
  auto who =
      bearer_user(c.req, cfg_, [&](unsigned s, const std::string& code, const std::string& m) { c.fail(s, code, m); });
  if (!who) return std::nullopt;
  PgError err;
  auto user =
      find_user(db, "u.id = $1 AND EXISTS (SELECT 1 FROM auth.sessions s WHERE s.id::text = $2 AND s.user_id = u.id)",
                {who->user_id, who->session_id}, &err);
  if (session_id) *session_id = who->session_id;
  if (!user) {
    if (!err.sqlstate.empty())
      c.unavailable("The user could not be read; try again");
    else
      c.fail(403, "session_not_found", "Session from session_id claim in JWT does not exist");
  }
  return user;
}

void Auth::get_user(Ctx& c) {
  auto db = pool_.acquire();
  if (auto user = current_user(c, *db)) c.send(200, user_json(*user));
}

void Auth::put_user(Ctx& c) {
  auto db = pool_.acquire();
  std::string session_id;
  auto user = current_user(c, *db, &session_id);
  if (!user) return;
  if (c.body.contains("email") && c.body["email"].is_string() &&
      email_key(*db, trim_blanks(c.body["email"])).value_or("") != user->email)
    return c.fail(422, "email_change_not_supported", "Changing the email address is not supported");
  json meta = user->user_meta;
  if (c.body.contains("data") && c.body["data"].is_object()) meta.update(c.body["data"]);
  if (meta.dump().size() > kMaxUserMetadataBytes) return c.fail(400, "validation_failed", kMetadataTooLarge);
  std::optional<std::string> new_hash;
  if (c.body.contains("password") && !c.body["password"].is_null()) {
    std::string pw = body_text(c.body, "password");
    if (auto problem = password_problem(pw); !problem.empty()) return c.weak_password(problem);
    if (verify_password(pw, user->hash))
      return c.fail(422, "same_password", "New password should be different from the old password.");
    new_hash = hash_password(pw, cfg_.bcrypt_cost);
    if (!new_hash) return c.unavailable("The password could not be stored; try again");
  }
  // A new password ends every other session of the account: whoever held
  // the old one is signed out. The session making the change stays.
  std::vector<PgRows> r;
  auto e = db->transaction(
      {{std::string("UPDATE auth.users u SET encrypted_password = coalesce($2, u.encrypted_password), "
                    "raw_user_meta_data = $3::jsonb, updated_at = now() WHERE u.id = $1 RETURNING ") +
            kUserCols,
        {user->id, new_hash, meta.dump()}},
       {"DELETE FROM auth.sessions WHERE user_id = $1::uuid AND $2::text IS NOT NULL AND id::text <> $3",
        {user->id, new_hash, session_id}}},
      r);
  if (e || r[0].empty()) return c.unavailable("The account could not be updated; try again");
  c.send(200, user_json(user_of(r[0])));
}

void Auth::logout(Ctx& c) {
  auto who = bearer_user(c.req, cfg_, [&](unsigned s, const std::string& code, const std::string& m) {
    // The client drops its session on 401/403/404, which is what a dead
    // token should lead to.
    c.fail(s == 403 ? 401 : s, code, m);
  });
  if (!who) return;
  const std::string* scope = c.q("scope");
  std::string s = scope ? *scope : "global";
  std::string sql;
  if (s == "global")
    sql = "DELETE FROM auth.sessions WHERE user_id = $1::uuid AND $2::text IS NOT NULL";
  else if (s == "local")
    sql = "DELETE FROM auth.sessions WHERE user_id = $1::uuid AND id::text = $2";
  else if (s == "others")
    sql = "DELETE FROM auth.sessions WHERE user_id = $1::uuid AND id::text <> $2";
  else
    return c.fail(400, "validation_failed", "scope must be global, local or others");
  auto db = pool_.acquire();
  PgRows r;
  if (db->exec(sql, {who->user_id, who->session_id}, r))
    return c.fail(400, "logout_failed", "Signing out failed; try again");
  c.res.result(http::status::no_content);
  c.res.set("X-Supabase-Api-Version", kApiVersion);
}

void Auth::recover(Ctx& c) {
  std::string email = trim_blanks(body_text(c.body, "email"));
  if (!valid_email(email)) return c.fail(400, "validation_failed", "Unable to validate email address: invalid format");
  if (refused(c, "recover:" + c.ip(), cfg_.signin_attempts_per_min, 60, "over_email_send_rate_limit",
              "Too many password reset requests; try again in a minute") ||
      mail_refused(c, email))
    return;
  // The answer is the same, and as quick, whether or not the address has an
  // account: looking it up and mailing happen after it.
  std::string redirect = safe_redirect(cfg_, c.q("redirect_to"));
  if (!mail_work_.post([this, email, redirect] { send_reset(email, redirect); }))
    std::cerr << "gateway: too many reset mails waiting; one was dropped\n";
  c.send(200, json::object());
}

void Auth::send_reset(const std::string& email, const std::string& redirect) {
  auto db = pool_.acquire();
  PgError err;
  auto user = find_user(*db, "lower(u.email) = lower($1)", {email}, &err);
  if (!user) {
    if (!err.sqlstate.empty()) std::cerr << "gateway: a reset mail could not be prepared: " << err.message << "\n";
    return;
  }
  auto link = new_link(*db, user->id, "recovery", redirect);
  if (!link) {
    std::cerr << "gateway: a reset mail could not be prepared\n";
    return;
  }
  mailbox_.send(reset_mail(user->email, *link));
}

}  // namespace quillet::gateway
