// Accounts, sessions and one-time e-mail links as the auth schema keeps them.
// Every read of a user goes through kUserCols and user_of.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "config.h"
#include "pg.h"

namespace quillet::gateway {

struct AccountRow {
  std::string id, email, hash;
  std::optional<std::string> confirmed_at, created_at, updated_at, last_sign_in_at;
  nlohmann::json app_meta = nlohmann::json::object(), user_meta = nlohmann::json::object();
  bool confirmed() const { return confirmed_at.has_value(); }
};

// The columns user_of reads, for statements on auth.users aliased `u`.
inline constexpr const char* kUserCols =
    "u.id::text, u.email, to_json(u.email_confirmed_at)#>>'{}', u.raw_app_meta_data::text, "
    "u.raw_user_meta_data::text, to_json(u.created_at)#>>'{}', to_json(u.updated_at)#>>'{}', "
    "to_json(u.last_sign_in_at)#>>'{}', u.encrypted_password";

AccountRow user_of(const PgRows& r, std::size_t i = 0);

// The user object of the auth server's answers.
nlohmann::json user_json(const AccountRow& u);

// A fresh one-time e-mail link of `kind` ("signup" or "recovery") for
// `user_id`, in the form the page takes: <base>/?token_hash=...&type=<kind>.
// A new reset link replaces the older one; each sign-up link stays and
// carries the password of its own sign-up. nullopt when it could not be
// stored.
std::optional<std::string> new_link(PgConn& db, const std::string& user_id, const std::string& kind,
                                    const std::string& base, const std::optional<std::string>& password_hash = {});

// The password hash of the newest live sign-up link of `user_id`, if any.
std::optional<std::string> newest_pending_password(PgConn& db, const std::string& user_id);

// The session answer: a signed access token for `user` in `session_id` and
// the refresh token that continues it.
nlohmann::json session_body(const Config& cfg, const AccountRow& user, const std::string& session_id,
                            const std::string& refresh, const std::string& method);

// A new session for `user`: rows in auth.sessions and auth.refresh_tokens,
// and the JSON body the client stores.
std::optional<nlohmann::json> issue_session(const Config& cfg, PgConn& db, const AccountRow& user,
                                            const std::string& method, const std::string& ip,
                                            const std::string& user_agent, PgError* error);

// The one user matching `where` (a condition on `u`), nullopt when none or on
// a database error (then set in `error`).
std::optional<AccountRow> find_user(PgConn& db, const std::string& where, const PgParams& params, PgError* error);

// What a followed e-mail link did: the account, and whether the follower
// must now choose the password (a reset link, or a sign-up link of an
// address that sign-ups of several passwords waited for).
struct UsedLink {
  AccountRow user;
  bool choose_password = false;
};

// An address as every account, invitation and comparison keeps it: the
// database's lower case of the trimmed text (one rule for every letter).
// nullopt on a database error.
std::optional<std::string> email_key(PgConn& db, const std::string& typed);

// Uses up an e-mail link token and confirms the address it was sent to (the
// link proves the mailbox is the user's). Confirming a pending address ends
// its sessions and sets the password: the one of the sign-up whose link it
// was when no sign-up of another password waits, else none (the follower
// sets one on the recovery form), and none after a reset link (the reset then
// sets one). nullopt when the link is unknown, used or expired.
std::optional<UsedLink> consume_link(PgConn& db, const std::string& token, const std::string& type);

}  // namespace quillet::gateway
