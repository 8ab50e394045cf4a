// /auth/v1: accounts, sessions and e-mail links in the auth server's wire
// format (JSON bodies, {code, msg} errors, X-Supabase-Api-Version).
#pragma once

#include <optional>
#include <string_view>

#include "background.h"
#include "config.h"
#include "mailbox.h"
#include "pg.h"
#include "server.h"

namespace quillet::gateway {

struct AccountRow;

class Auth {
 public:
  Auth(const Config& cfg, PgPool& pool, Mailbox& mailbox);
  // `path` is what follows "/auth/v1/", `query` the raw query string.
  void handle(const Request& req, const Peer& peer, std::string_view path, std::string_view query, Response& res);
  // Whose turn a request waits for (see TurnQueue): the account its password
  // work is for, so that one account's requests delay only that account.
  std::string turn_key(const Request& req, const Peer& peer, std::string_view path) const;

 private:
  struct Ctx;
  std::optional<AccountRow> current_user(Ctx& c, PgConn& db, std::string* session_id = nullptr);
  void settings(Ctx& c);
  void signup(Ctx& c);
  void token(Ctx& c);
  void password_grant(Ctx& c);
  void refresh_grant(Ctx& c);
  void pkce_grant(Ctx& c);
  void verify_post(Ctx& c);
  void verify_get(Ctx& c);
  void get_user(Ctx& c);
  void put_user(Ctx& c);
  void logout(Ctx& c);
  void recover(Ctx& c);
  void send_reset(const std::string& email, const std::string& redirect);
  void authorize(Ctx& c);
  void stand_in_page(Ctx& c, const std::string& provider);
  void stand_in_form(Ctx& c, const std::string& provider, const std::string& state, const std::string& notice);
  void stand_in_submit(Ctx& c, const std::string& provider);
  // Counts one hit of `key` on the counters every gateway shares; past
  // `limit` in `window_s` seconds sends a 429 with `code` and `message` and
  // answers true (also when the database could not count: then a 503).
  bool refused(Ctx& c, const std::string& key, unsigned limit, unsigned window_s, const std::string& code,
               const std::string& message);
  // The one mail per address and interval; sends the refusal.
  bool mail_refused(Ctx& c, const std::string& email);

  const Config& cfg_;
  PgPool& pool_;
  Mailbox& mailbox_;
  // Declared last: ends (after finishing its queue) before what it uses.
  Background mail_work_{1024};
};

}  // namespace quillet::gateway
