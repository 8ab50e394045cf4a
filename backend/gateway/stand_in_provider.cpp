#include <string>

#include "account_store.h"
#include "auth.h"
#include "auth_links.h"
#include "auth_request.h"
#include "password.h"

namespace quillet::gateway {

using json = nlohmann::json;

namespace {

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

const char* provider_title(const std::string& p) { return p == "google" ? "Google" : "Microsoft"; }

}  // namespace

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
  if (refused(c, "authorize:" + c.ip(), cfg_.signin_attempts_per_min, 60, "over_request_rate_limit",
              "Too many sign-in attempts; try again in a minute"))
    return;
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

void Auth::stand_in_page(Ctx& c, const std::string& provider) {
  if (!cfg_.stand_in_providers) return c.fail(404, "not_found", "Unknown auth endpoint");
  const std::string* state = c.q("state");
  stand_in_form(c, provider, state ? *state : "", "");
}

// The page itself; `notice`, when given, says why the last address was not
// taken. The form posts `state` back, so a second try continues the same flow.
void Auth::stand_in_form(Ctx& c, const std::string& provider, const std::string& state, const std::string& notice) {
  std::string title = provider_title(provider);
  c.res.result(http::status::ok);
  c.res.set(http::field::content_type, "text/html; charset=utf-8");
  c.res.set(http::field::cache_control, "no-store");
  c.res.set("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'");
  c.res.body() =
      "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Sign in with " + title +
      " (local stand-in)</title><style>body{font:16px system-ui,sans-serif;max-width:28rem;margin:4rem auto;padding:0 "
      "1rem}input,button{font:inherit;padding:.5rem;width:100%;box-sizing:border-box;margin:.25rem 0}"
      ".notice{color:#b00020}</style></head>"
      "<body><h1>Sign in with " +
      title + "</h1><p>This local development service cannot reach " + title +
      ". Enter the e-mail address to sign in as.</p>" +
      (notice.empty() ? "" : "<p class=\"notice\" role=\"alert\">" + html_escape(notice) + "</p>") +
      "<form method=\"post\" action=\"/auth/v1/stand-in/" + provider +
      "\"><input type=\"hidden\" name=\"state\" value=\"" + html_escape(state) +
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
  std::string email = param(*form, "email") ? trim_blanks(*param(*form, "email")) : "";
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
  if (!valid_email(email)) return stand_in_form(c, provider, *state, "Enter a valid e-mail address.");
  json app = {{"provider", provider}, {"providers", json::array({provider})}};
  PgRows u;
  // A provider vouches for the address, so an account it makes counts as
  // confirmed. It signs in to accounts made this way only: a password
  // account, confirmed or not, is never entered or confirmed without its
  // password.
  auto err = db->exec(
      "WITH found AS (SELECT id, raw_app_meta_data->>'provider' AS kind FROM auth.users "
      "               WHERE lower(email) = lower($1)), "
      "     made AS (INSERT INTO auth.users (email, raw_app_meta_data, email_confirmed_at) "
      "              SELECT lower($1), $2::jsonb, now() WHERE NOT EXISTS (SELECT 1 FROM found) RETURNING id) "
      "SELECT id::text, kind FROM found UNION ALL SELECT id::text, $3 FROM made",
      {email, app.dump(), provider}, u);
  if (err || u.empty()) return c.unavailable("Signing in failed; try again");
  if (u.at(0, 1).value_or("email") == "email")
    return stand_in_form(c, provider, *state,
                         "This address belongs to an account that signs in with a password. Sign in with the "
                         "address and its password in Quillet instead.");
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
