#include "auth.h"

#include <iostream>
#include <regex>

#include <openssl/crypto.h>

#include "jwt.h"
#include "password.h"
#include "query.h"

namespace quillet::gateway {

using json = nlohmann::json;

struct AccountRow {
  std::string id, email, hash;
  std::optional<std::string> confirmed_at, created_at, updated_at, last_sign_in_at;
  json app_meta = json::object(), user_meta = json::object();
  bool confirmed() const { return confirmed_at.has_value(); }
};

namespace {

constexpr const char* kApiVersion = "2024-01-01";

// Every user read goes through this column list (see user_json).
constexpr const char* kUserCols =
    "u.id::text, u.email, to_json(u.email_confirmed_at)#>>'{}', u.raw_app_meta_data::text, "
    "u.raw_user_meta_data::text, to_json(u.created_at)#>>'{}', to_json(u.updated_at)#>>'{}', "
    "to_json(u.last_sign_in_at)#>>'{}', u.encrypted_password";

AccountRow user_of(const PgRows& r, std::size_t i = 0) {
  AccountRow u;
  u.id = r.at(i, 0).value_or("");
  u.email = r.at(i, 1).value_or("");
  u.confirmed_at = r.at(i, 2);
  u.app_meta = json::parse(r.at(i, 3).value_or("{}"), nullptr, false);
  u.user_meta = json::parse(r.at(i, 4).value_or("{}"), nullptr, false);
  u.created_at = r.at(i, 5);
  u.updated_at = r.at(i, 6);
  u.last_sign_in_at = r.at(i, 7);
  u.hash = r.at(i, 8).value_or("");
  if (!u.app_meta.is_object()) u.app_meta = json::object();
  if (!u.user_meta.is_object()) u.user_meta = json::object();
  return u;
}

json opt(const std::optional<std::string>& s) { return s ? json(*s) : json(nullptr); }

json user_json(const AccountRow& u) {
  return {{"id", u.id},
          {"aud", "authenticated"},
          {"role", "authenticated"},
          {"email", u.email},
          {"email_confirmed_at", opt(u.confirmed_at)},
          {"phone", ""},
          {"confirmed_at", opt(u.confirmed_at)},
          {"last_sign_in_at", opt(u.last_sign_in_at)},
          {"app_metadata", u.app_meta},
          {"user_metadata", u.user_meta},
          {"identities", json::array()},
          {"created_at", opt(u.created_at)},
          {"updated_at", opt(u.updated_at)},
          {"is_anonymous", false}};
}

std::string lower_trim(std::string s) {
  auto b = s.find_first_not_of(" \t\r\n");
  auto e = s.find_last_not_of(" \t\r\n");
  s = b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
  for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool valid_email(const std::string& e) {
  static const std::regex re(R"(^[^@\s]+@[^@\s]+\.[^@\s]+$)");
  return e.size() <= 254 && std::regex_match(e, re);
}

std::string url_encode(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~')
      out += char(c);
    else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string html_escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

bool same_secret(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

const std::string* param(const QueryParams& q, std::string_view key) {
  for (const auto& [k, v] : q)
    if (k == key) return &v;
  return nullptr;
}

std::string body_text(const json& b, const char* key) {
  auto it = b.find(key);
  return it != b.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

struct Auth::Ctx {
  const Request& req;
  const Peer& peer;
  QueryParams query;
  Response& res;
  json body;

  void send(unsigned status, const json& j) {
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
               {"weak_password", {{"reasons", json::array({"length"})}, {"message", problem}}}});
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

Auth::Auth(const Config& cfg, PgPool& pool, Mailbox& mailbox)
    : cfg_(cfg),
      pool_(pool),
      mailbox_(mailbox),
      signin_limit_(cfg.signin_attempts_per_min),
      mail_limit_(cfg.signin_attempts_per_min) {}

namespace {

// The address links and redirects may lead to: the site itself, the desktop
// return link, or an origin configured as allowed. Anything else falls back to
// the site, so a crafted link cannot send tokens to a stranger's page.
std::string safe_redirect(const Config& cfg, const std::string* requested) {
  if (!requested || requested->empty()) return cfg.site_url;
  const std::string& r = *requested;
  auto under = [&](const std::string& base) {
    if (r.compare(0, base.size(), base) != 0) return false;
    if (r.size() == base.size()) return true;
    char next = r[base.size()];
    return base.back() == '/' || next == '/' || next == '?' || next == '#';
  };
  if (under("quillet://auth-callback") || under(cfg.site_url)) return r;
  for (const auto& a : cfg.allowed_redirects)
    if (under(a)) return r;
  return cfg.site_url;
}

std::string with_query(const std::string& base, const std::string& query) {
  std::string head = base.substr(0, base.find('#'));
  // "http://host" becomes "http://host/" so the query sits on the root path.
  auto scheme = head.find("://");
  if (scheme != std::string::npos && head.rfind("quillet:", 0) != 0 &&
      head.find_first_of("/?", scheme + 3) == std::string::npos)
    head += '/';
  return head + (head.find('?') == std::string::npos ? "?" : "&") + query;
}

// A fresh one-time e-mail link of `kind` ("signup" or "recovery") for
// `user_id`, replacing any older one, in the form the page takes:
// <base>/?token_hash=...&type=<kind>. nullopt when it could not be stored.
std::optional<std::string> new_link(PgConn& db, const std::string& user_id, const std::string& kind,
                                    const std::string& base) {
  bool signup = kind == "signup";
  std::string token = random_token();
  std::vector<PgRows> out;
  auto err = db.transaction(
      {{std::string(
            "INSERT INTO auth.one_time_tokens (user_id, token_type, token_hash, expires_at) VALUES ($1, $2, $3, "
            "now() + interval '") +
            (signup ? "24 hours" : "1 hour") +
            "') ON CONFLICT (user_id, token_type) DO UPDATE SET token_hash = EXCLUDED.token_hash, "
            "created_at = now(), expires_at = EXCLUDED.expires_at",
        {user_id, kind, token_hash(token)}},
       {std::string("UPDATE auth.users SET ") + (signup ? "confirmation_sent_at" : "recovery_sent_at") +
            " = now() WHERE id = $1",
        {user_id}}},
      out);
  if (err) return std::nullopt;
  return with_query(base, "token_hash=" + token + "&type=" + kind);
}

// The session answer: a signed access token for `user` in `session_id` and
// the refresh token that continues it.
json session_body(const Config& cfg, const AccountRow& user, const std::string& session_id, const std::string& refresh,
                  const std::string& method) {
  std::int64_t now = unix_now(), exp = now + cfg.access_token_ttl_s;
  json claims = {{"aud", "authenticated"},
                 {"exp", exp},
                 {"iat", now},
                 {"iss", cfg.public_url + "/auth/v1"},
                 {"sub", user.id},
                 {"email", user.email},
                 {"phone", ""},
                 {"app_metadata", user.app_meta},
                 {"user_metadata", user.user_meta},
                 {"role", "authenticated"},
                 {"aal", "aal1"},
                 {"amr", json::array({{{"method", method}, {"timestamp", now}}})},
                 {"session_id", session_id},
                 {"is_anonymous", false}};
  return json{{"access_token", jwt_sign(claims, cfg.jwt_secret)},
              {"token_type", "bearer"},
              {"expires_in", cfg.access_token_ttl_s},
              {"expires_at", exp},
              {"refresh_token", refresh},
              {"user", user_json(user)}};
}

// A new session for `user`: rows in auth.sessions and auth.refresh_tokens,
// and the JSON body the client stores.
std::optional<json> issue_session(const Config& cfg, PgConn& db, const AccountRow& user, const std::string& method,
                                  const std::string& ip, const std::string& user_agent, PgError* error) {
  std::string session_id = random_uuid(), refresh = random_token();
  std::vector<PgConn::Statement> st = {
      {"INSERT INTO auth.sessions (id, user_id, method, ip, user_agent) VALUES ($1, $2, $3, $4, $5)",
       {session_id, user.id, method, ip, user_agent.substr(0, 512)}},
      {"INSERT INTO auth.refresh_tokens (token_hash, session_id, user_id) VALUES ($1, $2, $3)",
       {token_hash(refresh), session_id, user.id}},
      {std::string("UPDATE auth.users u SET last_sign_in_at = now() WHERE u.id = $1 RETURNING ") + kUserCols,
       {user.id}}};
  std::vector<PgRows> out;
  if (auto err = db.transaction(st, out)) {
    if (error) *error = *err;
    return std::nullopt;
  }
  if (out[2].empty()) {
    if (error) *error = PgError{"P0002", "user not found", "", ""};
    return std::nullopt;
  }
  return session_body(cfg, user_of(out[2]), session_id, refresh, method);
}

std::optional<AccountRow> find_user(PgConn& db, const std::string& where, const PgParams& params, PgError* error) {
  PgRows r;
  if (auto err = db.exec(std::string("SELECT ") + kUserCols + " FROM auth.users u WHERE " + where, params, r)) {
    if (error) *error = *err;
    return std::nullopt;
  }
  if (r.empty()) return std::nullopt;
  return user_of(r);
}

}  // namespace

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
    if (!c.body.is_object()) return c.fail(400, "bad_json", "Could not parse request body as JSON");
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
  std::string email = lower_trim(body_text(c.body, "email"));
  std::string password = body_text(c.body, "password");
  if (email.empty()) return c.fail(400, "validation_failed", "Signup requires a valid email address");
  if (!valid_email(email)) return c.fail(400, "validation_failed", "Unable to validate email address: invalid format");
  if (auto problem = password_problem(password); !problem.empty()) return c.weak_password(problem);
  if (!signin_limit_.allow("signup:" + c.ip()))
    return c.fail(429, "over_request_rate_limit", "Too many requests; try again in a minute");
  json meta = c.body.contains("data") && c.body["data"].is_object() ? c.body["data"] : json::object();
  auto hash = hash_password(password, cfg_.bcrypt_cost);
  if (!hash) return c.unavailable("The password could not be stored; try again");

  auto db = pool_.acquire();
  PgError err;
  auto existing = find_user(*db, "lower(u.email) = $1", {email}, &err);
  if (!existing && !err.sqlstate.empty()) return c.unavailable("The account could not be created; try again");
  if (existing && (existing->confirmed() || !cfg_.require_email_confirmation)) {
    if (!cfg_.require_email_confirmation) return c.fail(422, "user_already_exists", "User already registered");
    // Confirmation on: answer like a fresh sign-up so the answer does not
    // reveal which addresses have accounts.
    AccountRow fake;
    fake.id = random_uuid();
    fake.email = email;
    fake.app_meta = {{"provider", "email"}, {"providers", json::array({"email"})}};
    return c.send(200, user_json(fake));
  }
  AccountRow user;
  if (existing) {
    user = *existing;  // not confirmed yet: send the link again
  } else {
    PgRows r;
    json app = {{"provider", "email"}, {"providers", json::array({"email"})}};
    auto e2 = db->exec(std::string("INSERT INTO auth.users AS u (email, encrypted_password, raw_app_meta_data, "
                                   "raw_user_meta_data, email_confirmed_at) VALUES ($1, $2, $3::jsonb, $4::jsonb, "
                                   "CASE WHEN $5 THEN now() END) RETURNING ") +
                           kUserCols,
                       {email, *hash, app.dump(), meta.dump(), cfg_.require_email_confirmation ? "false" : "true"}, r);
    if (e2 && e2->sqlstate == "23505") return c.fail(422, "user_already_exists", "User already registered");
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
  auto link = new_link(*db, user.id, "signup", safe_redirect(cfg_, c.q("redirect_to")));
  if (!link) return c.unavailable("The confirmation mail could not be prepared; try again");
  mailbox_.send({email, "Confirm your Quillet account",
                 "Welcome to Quillet. Open this link to confirm your e-mail address:\n\n" + *link +
                     "\n\nThe link works once and expires in 24 hours.",
                 *link, "signup"});
  c.send(200, user_json(user));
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
  if (!signin_limit_.allow("signin:" + c.ip()))
    return c.fail(429, "over_request_rate_limit", "Too many sign-in attempts; try again in a minute");
  std::string email = lower_trim(body_text(c.body, "email"));
  std::string password = body_text(c.body, "password");
  if (email.empty() || password.empty()) return c.fail(400, "validation_failed", "Enter your email and password");
  auto db = pool_.acquire();
  PgError err;
  auto user = find_user(*db, "lower(u.email) = $1", {email}, &err);
  if (!user && !err.sqlstate.empty()) return c.unavailable("Signing in failed; try again");
  // Without an account, still spend the time of one hash check so the
  // answer's timing does not reveal which addresses exist.
  static const std::string dummy = hash_password("not a real password", cfg_.bcrypt_cost).value_or("");
  bool ok = user ? verify_password(password, user->hash) : (verify_password(password, dummy), false);
  if (!ok) return c.fail(400, "invalid_credentials", "Invalid login credentials");
  if (!user->confirmed()) return c.fail(400, "email_not_confirmed", "Email not confirmed");
  auto session = issue_session(cfg_, *db, *user, "password", c.ip(), std::string(header(c.req, "user-agent")), &err);
  if (!session) return c.unavailable("The session could not be created; try again");
  c.send(200, *session);
}

void Auth::refresh_grant(Ctx& c) {
  std::string old = body_text(c.body, "refresh_token");
  if (old.empty()) return c.fail(400, "validation_failed", "Missing refresh_token");
  std::string fresh = random_token();
  auto db = pool_.acquire();
  PgRows r;
  // Rotation in one statement: the old token is revoked and its successor
  // created atomically, so two concurrent refreshes cannot both succeed.
  auto err = db->exec(
      "WITH old AS (UPDATE auth.refresh_tokens SET revoked = true, revoked_at = now() "
      "             WHERE token_hash = $1 AND NOT revoked RETURNING session_id, user_id), "
      "     fresh AS (INSERT INTO auth.refresh_tokens (token_hash, session_id, user_id) "
      "               SELECT $2, session_id, user_id FROM old RETURNING session_id, user_id) "
      "SELECT session_id::text, user_id::text FROM fresh",
      {token_hash(old), token_hash(fresh)}, r);
  if (err) return c.unavailable("The session could not be refreshed; try again");
  if (r.empty()) {
    // Revoked already: a second window refreshing at the same moment gets a
    // sibling token for a short while; later reuse means the token leaked,
    // so the whole session ends.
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
    err = db->exec(
        "INSERT INTO auth.refresh_tokens (token_hash, session_id, user_id) SELECT $1, id, user_id "
        "FROM auth.sessions WHERE id = $2 RETURNING session_id::text, user_id::text",
        {token_hash(fresh), s.at(0, 0)}, r);
    if (err || r.empty())
      return c.fail(400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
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

// Uses up an e-mail link token and confirms the address it was sent to (the
// link proves the mailbox is the user's). The user, or nullopt when the link
// is unknown, used or expired.
std::optional<AccountRow> consume_link(PgConn& db, const std::string& token, const std::string& type) {
  std::string kind = type == "signup" || type == "email" ? "signup" : type == "recovery" ? "recovery" : "";
  if (kind.empty() || token.empty()) return std::nullopt;
  std::vector<PgRows> out;
  auto err = db.transaction(
      {{"WITH used AS (DELETE FROM auth.one_time_tokens WHERE token_hash = $1 AND token_type = $2 "
        "                AND expires_at > now() RETURNING user_id) "
        "UPDATE auth.users u SET email_confirmed_at = coalesce(u.email_confirmed_at, now()), updated_at = now() "
        "FROM used WHERE u.id = used.user_id RETURNING " +
            std::string(kUserCols),
        {token_hash(token), kind}}},
      out);
  if (err || out[0].empty()) return std::nullopt;
  return user_of(out[0]);
}

std::string fragment(const json& session, const std::string& type) {
  return "access_token=" + session["access_token"].get<std::string>() +
         "&expires_at=" + std::to_string(session["expires_at"].get<std::int64_t>()) +
         "&expires_in=" + std::to_string(session["expires_in"].get<std::int64_t>()) +
         "&refresh_token=" + session["refresh_token"].get<std::string>() +
         "&token_type=bearer&type=" + url_encode(type);
}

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
  auto user = consume_link(*db, token, type);
  if (!user) return c.fail(403, "otp_expired", "Email link is invalid or has expired");
  PgError err;
  auto session = issue_session(cfg_, *db, *user, type == "recovery" ? "recovery" : "otp", c.ip(),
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
  auto user = token && type ? consume_link(*db, *token, *type) : std::nullopt;
  if (!user)
    return c.redirect(target + "#error=access_denied&error_code=otp_expired&error_description=" +
                      url_encode("Email link is invalid or has expired"));
  PgError err;
  auto session = issue_session(cfg_, *db, *user, *type == "recovery" ? "recovery" : "otp", c.ip(),
                               std::string(header(c.req, "user-agent")), &err);
  if (!session)
    return c.redirect(target + "#error=server_error&error_code=unexpected_failure&error_description=" +
                      url_encode("The session could not be created; try again"));
  c.redirect(target + "#" + fragment(*session, *type == "email" ? "signup" : *type));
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
std::optional<AccountRow> Auth::current_user(Ctx& c, PgConn& db) {
  auto who =
      bearer_user(c.req, cfg_, [&](unsigned s, const std::string& code, const std::string& m) { c.fail(s, code, m); });
  if (!who) return std::nullopt;
  PgError err;
  auto user =
      find_user(db, "u.id = $1 AND EXISTS (SELECT 1 FROM auth.sessions s WHERE s.id::text = $2 AND s.user_id = u.id)",
                {who->user_id, who->session_id}, &err);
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
  auto user = current_user(c, *db);
  if (!user) return;
  if (c.body.contains("email") && c.body["email"].is_string() && lower_trim(c.body["email"]) != user->email)
    return c.fail(422, "email_change_not_supported", "Changing the email address is not supported");
  std::optional<std::string> new_hash;
  if (c.body.contains("password") && !c.body["password"].is_null()) {
    std::string pw = body_text(c.body, "password");
    if (auto problem = password_problem(pw); !problem.empty()) return c.weak_password(problem);
    if (verify_password(pw, user->hash))
      return c.fail(422, "same_password", "New password should be different from the old password.");
    new_hash = hash_password(pw, cfg_.bcrypt_cost);
    if (!new_hash) return c.unavailable("The password could not be stored; try again");
  }
  json meta = user->user_meta;
  if (c.body.contains("data") && c.body["data"].is_object()) meta.update(c.body["data"]);
  PgRows r;
  auto e = db->exec(std::string("UPDATE auth.users u SET encrypted_password = coalesce($2, u.encrypted_password), "
                                "raw_user_meta_data = $3::jsonb, updated_at = now() WHERE u.id = $1 RETURNING ") +
                        kUserCols,
                    {user->id, new_hash, meta.dump()}, r);
  if (e || r.empty()) return c.unavailable("The account could not be updated; try again");
  c.send(200, user_json(user_of(r)));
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
  std::string email = lower_trim(body_text(c.body, "email"));
  if (!valid_email(email)) return c.fail(400, "validation_failed", "Unable to validate email address: invalid format");
  if (!mail_limit_.allow("recover:" + c.ip()))
    return c.fail(429, "over_email_send_rate_limit", "Too many password reset requests; try again in a minute");
  auto db = pool_.acquire();
  PgError err;
  auto user = find_user(*db, "lower(u.email) = $1", {email}, &err);
  // The answer is the same whether or not the address has an account.
  if (!user) return c.send(200, json::object());
  auto link = new_link(*db, user->id, "recovery", safe_redirect(cfg_, c.q("redirect_to")));
  if (!link) return c.unavailable("The reset mail could not be prepared; try again");
  mailbox_.send({user->email, "Reset your Quillet password",
                 "Someone asked to reset the password of your Quillet account. If it was you, open this link to "
                 "choose a new password:\n\n" +
                     *link +
                     "\n\nThe link works once and expires in an hour. If it was not "
                     "you, ignore this message.",
                 *link, "recovery"});
  c.send(200, json::object());
}

void Auth::authorize(Ctx& c) {
  const std::string* provider = c.q("provider");
  if (!provider || (*provider != "google" && *provider != "azure"))
    return c.fail(400, "validation_failed", "Unsupported provider: provider is not enabled");
  if (!cfg_.stand_in_providers)
    return c.fail(400, "validation_failed", "Unsupported provider: provider is not enabled");
  const std::string* challenge = c.q("code_challenge");
  std::string method = c.q("code_challenge_method") ? lower_trim(*c.q("code_challenge_method")) : "s256";
  if (!challenge || challenge->empty())
    return c.fail(400, "validation_failed", "PKCE is required: send code_challenge and code_challenge_method");
  if (method != "s256" && method != "plain")
    return c.fail(400, "validation_failed", "code_challenge_method must be s256 or plain");
  if (challenge->size() < 43 || challenge->size() > 128)
    return c.fail(400, "validation_failed", "code_challenge must be 43 to 128 characters long");
  if (!signin_limit_.allow("authorize:" + c.ip()))
    return c.fail(429, "over_request_rate_limit", "Too many sign-in attempts; try again in a minute");
  std::string redirect = safe_redirect(cfg_, c.q("redirect_to"));
  std::string state = random_uuid();
  auto db = pool_.acquire();
  std::vector<PgRows> r;
  // Abandoned sign-ins are dropped as new ones begin.
  if (db->transaction(
          {{"DELETE FROM auth.flow_state WHERE expires_at < now()", {}},
           {"INSERT INTO auth.flow_state (id, provider, code_challenge, code_challenge_method, redirect_to) "
            "VALUES ($1, $2, $3, $4, $5)",
            {state, *provider, *challenge, method, redirect}}},
          r))
    return c.unavailable("Signing in could not start; try again");
  c.res.result(http::status::found);
  c.res.set(http::field::location, cfg_.public_url + "/auth/v1/stand-in/" + *provider + "?state=" + state);
  c.res.set(http::field::cache_control, "no-store");
}

namespace {
const char* provider_title(const std::string& p) { return p == "google" ? "Google" : "Microsoft"; }
}  // namespace

void Auth::stand_in_page(Ctx& c, const std::string& provider) {
  if (!cfg_.stand_in_providers) return c.fail(404, "not_found", "Unknown auth endpoint");
  const std::string* state = c.q("state");
  std::string s = state ? html_escape(*state) : "";
  std::string title = provider_title(provider);
  c.res.result(http::status::ok);
  c.res.set(http::field::content_type, "text/html; charset=utf-8");
  c.res.set(http::field::cache_control, "no-store");
  c.res.set("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'");
  c.res.body() =
      "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Sign in with " + title +
      " (local stand-in)</title><style>body{font:16px system-ui,sans-serif;max-width:28rem;margin:4rem auto;padding:0 "
      "1rem}input,button{font:inherit;padding:.5rem;width:100%;box-sizing:border-box;margin:.25rem 0}</style></head>"
      "<body><h1>Sign in with " +
      title + "</h1><p>This local development service cannot reach " + title +
      ". Enter the e-mail address to sign in as.</p><form method=\"post\" action=\"/auth/v1/stand-in/" + provider +
      "\"><input type=\"hidden\" name=\"state\" value=\"" + s +
      "\"><label for=\"email\">E-mail address</label><input id=\"email\" name=\"email\" type=\"email\" required "
      "autofocus><button type=\"submit\" name=\"action\" value=\"continue\">Continue</button><button type=\"submit\" "
      "name=\"action\" value=\"cancel\" formnovalidate>Cancel</button></form></body></html>";
}

void Auth::stand_in_submit(Ctx& c, const std::string& provider) {
  if (!cfg_.stand_in_providers) return c.fail(404, "not_found", "Unknown auth endpoint");
  auto form = parse_query(c.req.body());
  if (!form) return c.fail(400, "validation_failed", "Malformed form");
  const std::string* state = param(*form, "state");
  const std::string* action = param(*form, "action");
  std::string email = param(*form, "email") ? lower_trim(*param(*form, "email")) : "";
  auto db = pool_.acquire();
  PgRows flow;
  if (!state ||
      db->exec("SELECT redirect_to FROM auth.flow_state WHERE id::text = $1 AND provider = $2 "
               "AND auth_code_hash IS NULL AND expires_at > now()",
               {*state, provider}, flow) ||
      flow.empty())
    return c.fail(400, "flow_state_not_found", "This sign-in has expired; start again from Quillet");
  std::string redirect = *flow.at(0, 0);
  if (action && *action == "cancel") {
    PgRows gone;
    db->exec("DELETE FROM auth.flow_state WHERE id::text = $1", {*state}, gone);
    return c.redirect(with_query(redirect, "error=access_denied&error_code=access_denied&error_description=" +
                                               url_encode("The sign-in was cancelled")));
  }
  if (!valid_email(email)) return stand_in_page(c, provider);
  json app = {{"provider", provider}, {"providers", json::array({provider})}};
  PgRows u;
  // A provider vouches for the address, so the account counts as confirmed.
  auto err = db->exec(
      "WITH found AS (SELECT id FROM auth.users WHERE lower(email) = $1), "
      "     made AS (INSERT INTO auth.users (email, raw_app_meta_data, email_confirmed_at) "
      "              SELECT $1, $2::jsonb, now() WHERE NOT EXISTS (SELECT 1 FROM found) RETURNING id) "
      "SELECT id::text FROM found UNION ALL SELECT id::text FROM made",
      {email, app.dump()}, u);
  if (err || u.empty()) return c.unavailable("Signing in failed; try again");
  PgRows confirm;
  db->exec("UPDATE auth.users SET email_confirmed_at = coalesce(email_confirmed_at, now()) WHERE id::text = $1",
           {*u.at(0, 0)}, confirm);
  std::string code = random_token();
  PgRows set;
  if (db->exec("UPDATE auth.flow_state SET user_id = $2::uuid, auth_code_hash = $3, expires_at = now() + interval "
               "'5 minutes' WHERE id::text = $1 AND auth_code_hash IS NULL",
               {*state, *u.at(0, 0), token_hash(code)}, set) ||
      set.affected != 1)
    return c.fail(400, "flow_state_not_found", "This sign-in has expired; start again from Quillet");
  c.redirect(with_query(redirect, "code=" + code));
}

}  // namespace quillet::gateway
