/*
 * Reads and writes accounts, sessions and e-mail link tokens in the auth schema through PgConn.
 * user_of turns a row selected with kUserCols into an AccountRow, and user_json and session_body
 * shape it into JSON answers. issue_session stores a session and refresh token and returns
 * session_body's result. new_link stores only a hash of a fresh token and returns the URL holding
 * the plain one, which consume_link later redeems in one statement. Work spanning several
 * statements goes through db.transaction, whose set result counts as failure.
 */
#include "account_store.h"

#include "auth_links.h"
#include "jwt.h"
#include "password.h"

namespace quillet::gateway {

using json = nlohmann::json;

// Columns 0 to 8 follow kUserCols. Metadata that is absent, unparsable (parsing with exceptions
// off) or not an object becomes an empty object, so callers can always treat it as one. id, email
// and hash default to empty text.
AccountRow user_of(const PgRows& r, std::size_t i) {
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

namespace {
// An absent time becomes JSON null rather than a missing key.
json opt(const std::optional<std::string>& s) { return s ? json(*s) : json(nullptr); }
}  // namespace

// aud, role, the empty phone and identities are constants. email_confirmed_at and confirmed_at
// both come from confirmed_at.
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

// The table keeps only token_hash of the token; the plain token appears only in the returned link.
std::optional<std::string> new_link(PgConn& db, const std::string& user_id, const std::string& kind,
                                    const std::string& base, const std::optional<std::string>& password_hash) {
  bool signup = kind == "signup";
  std::string token = random_token();
  std::vector<PgConn::Statement> st;
  if (signup) {
    // Each sign-up keeps its own link; only the newest few of an address
    // stay, the older ones expire early.
    st.push_back(
        {"INSERT INTO auth.one_time_tokens (user_id, token_type, token_hash, password_hash, expires_at) "
         "VALUES ($1, 'signup', $2, $3, now() + interval '24 hours')",
         {user_id, token_hash(token), password_hash}});
    // It keeps the ten newest sign-up tokens of the user by created_at, with id breaking ties, and
    // deletes the rest.
    st.push_back(
        {"DELETE FROM auth.one_time_tokens WHERE user_id = $1 AND token_type = 'signup' AND id NOT IN "
         "(SELECT id FROM auth.one_time_tokens WHERE user_id = $1 AND token_type = 'signup' "
         " ORDER BY created_at DESC, id LIMIT 10)",
         {user_id}});
  } else {
    // A user has one recovery row: the conflict on user_id for recovery rows replaces the hash and
    // restarts the one-hour expiry, so an earlier reset link stops matching.
    st.push_back(
        {"INSERT INTO auth.one_time_tokens (user_id, token_type, token_hash, expires_at) "
         "VALUES ($1, 'recovery', $2, now() + interval '1 hour') "
         "ON CONFLICT (user_id) WHERE token_type = 'recovery' DO UPDATE SET token_hash = EXCLUDED.token_hash, "
         "created_at = now(), expires_at = EXCLUDED.expires_at",
         {user_id, token_hash(token)}});
  }
  // The sent time is recorded in the same transaction as the token, so neither is stored without
  // the other.
  st.push_back({std::string("UPDATE auth.users SET ") + (signup ? "confirmation_sent_at" : "recovery_sent_at") +
                    " = now() WHERE id = $1",
                {user_id}});
  std::vector<PgRows> out;
  // A set result means the transaction failed, and then no link is returned.
  if (db.transaction(st, out)) return std::nullopt;
  return with_query(base, "token_hash=" + token + "&type=" + kind);
}

std::optional<std::string> newest_pending_password(PgConn& db, const std::string& user_id) {
  PgRows r;
  // Only unexpired sign-up tokens count. The newest one's password_hash is returned as read, which
  // may itself be absent.
  if (db.exec("SELECT password_hash FROM auth.one_time_tokens WHERE user_id = $1 AND token_type = 'signup' "
              "AND expires_at > now() ORDER BY created_at DESC LIMIT 1",
              {user_id}, r) ||
      r.empty())
    return std::nullopt;
  return r.at(0, 0);
}

json session_body(const Config& cfg, const AccountRow& user, const std::string& session_id, const std::string& refresh,
                  const std::string& method) {
  // exp is now plus the configured lifetime: a ttl of 3600 at now 1000 gives exp 4600, sent both
  // in the claims and as expires_at.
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

std::optional<json> issue_session(const Config& cfg, PgConn& db, const AccountRow& user, const std::string& method,
                                  const std::string& ip, const std::string& user_agent, PgError* error) {
  std::string session_id = random_uuid(), refresh = random_token();
  // The user agent is cut to 512 characters. The third statement's RETURNING row builds the
  // answer, so it carries the new last_sign_in_at.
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
  // No row from the update means the user no longer exists, which is reported through `error` like
  // a database failure.
  if (out[2].empty()) {
    if (error) *error = PgError{"P0002", "user not found", "", ""};
    return std::nullopt;
  }
  return session_body(cfg, user_of(out[2]), session_id, refresh, method);
}

// `where` is spliced into the SQL text, so values must come through `params`. Only the first row
// is read when several match.
std::optional<AccountRow> find_user(PgConn& db, const std::string& where, const PgParams& params, PgError* error) {
  PgRows r;
  if (auto err = db.exec(std::string("SELECT ") + kUserCols + " FROM auth.users u WHERE " + where, params, r)) {
    if (error) *error = *err;
    return std::nullopt;
  }
  // Not found leaves `error` untouched, so callers tell it from a failure by whether the error's
  // sqlstate was set.
  if (r.empty()) return std::nullopt;
  return user_of(r);
}

std::optional<std::string> email_key(PgConn& db, const std::string& typed) {
  PgRows r;
  // The database applies lower and btrim, so the key compares equal to lower(u.email) in queries.
  if (db.exec("SELECT lower(btrim($1))", {typed}, r) || r.empty()) return std::nullopt;
  return r.at(0, 0);
}

std::optional<UsedLink> consume_link(PgConn& db, const std::string& token, const std::string& type) {
  // "email" is taken as "signup". Any other type, or an empty token, is rejected without touching
  // the database.
  std::string kind = type == "signup" || type == "email" ? "signup" : type == "recovery" ? "recovery" : "";
  if (kind.empty() || token.empty()) return std::nullopt;
  std::vector<PgRows> out;
  // All parts see the account as it was before the link: whether it was
  // confirmed, and which sign-ups wait, decide what the link changes.
  auto err = db.transaction(
      {{"WITH used AS (DELETE FROM auth.one_time_tokens WHERE token_hash = $1 AND token_type = $2 "
        "                AND expires_at > now() RETURNING user_id, password_hash), "
        "     was AS (SELECT u.id, u.email_confirmed_at IS NULL AS pending, "
        // The password of the link's sign-up is taken only when no sign-up
        // of another password waits for the same address.
        "                    (SELECT count(DISTINCT t.password_hash) FROM auth.one_time_tokens t "
        "                      WHERE t.user_id = u.id AND t.token_type = 'signup' AND t.expires_at > now()) <= 1 "
        "                    AS sole "
        "             FROM auth.users u JOIN used ON u.id = used.user_id), "
        // Whoever signed in before the owner of the mailbox proved it, is out.
        "     ended AS (DELETE FROM auth.sessions s USING was WHERE s.user_id = was.id AND was.pending), "
        // Once the address is confirmed, no other sign-up link may set a password.
        "     dropped AS (DELETE FROM auth.one_time_tokens t USING was WHERE t.user_id = was.id "
        "                 AND t.token_type = 'signup' AND (was.pending OR $2 = 'recovery')) "
        "UPDATE auth.users u SET email_confirmed_at = coalesce(u.email_confirmed_at, now()), updated_at = now(), "
        "       encrypted_password = CASE WHEN NOT was.pending THEN u.encrypted_password "
        "                                 WHEN $2 = 'signup' AND was.sole THEN used.password_hash "
        "                                 ELSE NULL END "
        "FROM used JOIN was ON was.id = used.user_id WHERE u.id = used.user_id RETURNING " +
            std::string(kUserCols) + ", was.pending AND $2 = 'signup' AND NOT was.sole",
        {token_hash(token), kind}}},
      out);
  // No returned row means the token was unknown, already used, expired or of another type.
  if (err || out[0].empty()) return std::nullopt;
  // Column 9 is the flag after kUserCols: true when a pending sign-up link set no password because
  // several different ones waited. A recovery link always asks for a password.
  return UsedLink{user_of(out[0]), out[0].at(0, 9).value_or("f") == "t" || kind == "recovery"};
}

}  // namespace quillet::gateway
