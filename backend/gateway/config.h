// Settings of the gateway process. Filled once at start-up (command line and
// environment, see load_config) and read-only afterwards, so any thread may
// hold a const reference to it for the life of the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "forwarded.h"
#include "local_service.h"

namespace quillet::gateway {

struct Config {
  // Where the HTTP server listens. Loopback only by default: this is a local
  // development / self-hosting service and the dev mailbox endpoint relies on it.
  std::string host = "127.0.0.1";
  std::uint16_t port = local_service::kBackendPort;

  // libpq connection strings. `db_rest` logs in as the role that switches to
  // anon/authenticated per request; `db_auth` as the auth server's own role.
  std::string db_rest;
  std::string db_auth;

  // HS256 signing secret for access tokens (raw bytes). Never logged.
  std::string jwt_secret;
  // The public client key the front end compiles in; a Bearer equal to it is
  // the anonymous role.
  std::string publishable_key;

  // Data folder of this instance (the mailbox lives under it).
  std::string data_dir;
  // Public address of the gateway itself, used in links it hands out
  // (e.g. http://127.0.0.1:54321).
  std::string public_url;
  // Where e-mail links point: the web edition's address.
  std::string site_url = local_service::kWebEditionUrl;
  // redirect_to values that are accepted besides site_url (prefix match on
  // the origin; "quillet://auth-callback" is always allowed).
  std::vector<std::string> allowed_redirects;

  // Feature flags.
  bool require_email_confirmation = true;  // off: sign-up answers a session
  bool stand_in_providers = false;         // local "google"/"azure" pages; tests and development turn them on
  bool dev_mailbox_endpoint = false;       // GET /_dev/mailbox (loopback peers only); tests turn it on

  // Limits and sizing.
  std::size_t io_threads = 0;    // 0: half the hardware threads (at least 2)
  std::size_t db_pool_size = 0;  // REST connections over all I/O threads; 0: two per thread
  std::size_t max_body_bytes = 1 << 20;
  // Largest JSON answer of a REST read, write or call; past it the request is
  // refused before any row is sent, so one caller's large reads cannot take
  // the bandwidth and database time others need.
  std::size_t max_answer_bytes = std::size_t(64) << 20;
  unsigned request_timeout_s = 30;
  unsigned access_token_ttl_s = 3600;
  unsigned refresh_reuse_interval_s = 10;
  // Sign-in attempts per client address and minute (sign-ups and reset
  // requests each count alike); anonymous report_error calls per address and
  // minute. The sign-in counters live in the database, shared by every
  // gateway.
  unsigned signin_attempts_per_min = 30;
  unsigned anon_reports_per_min = 20;
  // Failed password sign-ins for one address before it is blocked for a
  // while: 1 s after the last free one, doubling with each further failure
  // up to `signin_max_block_s`. A right password clears the count.
  unsigned signin_free_failures = 5;
  unsigned signin_max_block_s = 60;
  // At most one confirmation or reset mail per address in this many seconds;
  // 0: no limit.
  unsigned mail_interval_s = 60;
  // Proxies (addresses and networks) whose X-Forwarded-For is believed as
  // the client's address; none by default. Connections from them are not
  // held to the per-address connection cap.
  TrustedProxies trusted_proxies;
  int bcrypt_cost = 10;
  // Auth requests (each may hash a password) queued or running per client
  // address; past it, a 429.
  std::size_t auth_queue_per_address = 32;
  // Open connections (HTTP and realtime alike, for their whole life), in all
  // and from one address; past either, a connection gets a 503 and is
  // closed. 0 for the total: three quarters of the descriptor limit, so a
  // refusal comes before the process runs out of descriptors.
  std::size_t max_connections = 0;
  std::size_t max_connections_per_address = 512;
  // A realtime connection with no channel joined by a signed-in user (none,
  // or only ones joined with the publishable key) is closed after this long,
  // whatever heartbeats it sends; one that sends nothing at all, after
  // `realtime_silence_s` (the client library heartbeats every 25 s, and a
  // hidden page's timers may run once a minute).
  unsigned realtime_idle_s = 600;
  unsigned realtime_silence_s = 120;
};

// Reads settings from argv (--port N --data DIR ...) and QUILLET_* environment
// variables; argv wins. Throws std::runtime_error with a readable message on
// bad or missing settings.
Config load_config(int argc, char** argv);

}  // namespace quillet::gateway
