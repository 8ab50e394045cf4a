/*
 * Builds the gateway's Config from QUILLET_* environment variables, then command-line flags, which
 * override them. Every setting is first gathered as text, then parsed and range-checked: some zero
 * or low values are lifted to a floor and others are refused. Derived defaults (I/O threads, pool
 * size, public URL, auth database, secret path) are filled in after parsing, and the JWT secret is
 * read from its file last. Any bad or missing setting throws std::runtime_error naming the
 * setting.
 */
#include "config.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "listener.h"

namespace quillet::gateway {

namespace {

// A variable that is unset and one set to the empty string both give the fallback.
std::string env(const char* name, std::string fallback = {}) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : fallback;
}

// Accepts exactly these eight lowercase spellings; anything else, the empty string included,
// throws.
bool parse_bool(const std::string& name, const std::string& v) {
  if (v == "1" || v == "true" || v == "on" || v == "yes") return true;
  if (v == "0" || v == "false" || v == "off" || v == "no") return false;
  throw std::runtime_error(name + ": expected on or off, got \"" + v + "\"");
}

// A conversion failure sets used to 0, which fails the check below. Trailing text also fails: with
// "80x" and max 65535, stoul stops at 2 characters of 3, so it throws. "70000" parses fully but is
// above max, so it throws too.
unsigned long parse_number(const std::string& name, const std::string& v, unsigned long max) {
  std::size_t used = 0;
  unsigned long n = 0;
  try {
    n = std::stoul(v, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used != v.size() || v.empty() || n > max)
    throw std::runtime_error(name + ": expected a number up to " + std::to_string(max) + ", got \"" + v + "\"");
  return n;
}

// The file is read as raw bytes.
std::string read_secret(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read the JWT secret file " + path);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string s = ss.str();
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  // The 32-character minimum applies after trimming.
  if (s.size() < 32) throw std::runtime_error("the JWT secret in " + path + " is shorter than 32 characters");
  return s;
}

}  // namespace

Config load_config(int argc, char** argv) {
  Config c;
  // Environment first, then the command line overrides it.
  c.host = env("QUILLET_HOST", c.host);
  // Kept as text so a --port flag can replace it before the one parse below.
  std::string port = env("QUILLET_PORT", std::to_string(c.port));
  c.data_dir = env("QUILLET_DATA");
  c.db_rest = env("QUILLET_DB_REST");
  c.db_auth = env("QUILLET_DB_AUTH");
  std::string secret_file = env("QUILLET_JWT_SECRET_FILE");
  // Public by nature (the front end compiles it in); deployments set their own.
  c.publishable_key = env("QUILLET_PUBLISHABLE_KEY", local_service::kPublishableKey);
  c.site_url = env("QUILLET_SITE_URL", c.site_url);
  c.public_url = env("QUILLET_PUBLIC_URL");
  std::string redirects = env("QUILLET_ALLOWED_REDIRECTS");
  // Defaults for numeric and switch settings are given as text (often Config's own default
  // printed), so every value goes through the same parse and range check whatever its source.
  std::string confirm = env("QUILLET_EMAIL_CONFIRMATION", "on");
  std::string providers = env("QUILLET_STAND_IN_PROVIDERS", "off");
  std::string mailbox = env("QUILLET_DEV_MAILBOX", "off");
  std::string threads = env("QUILLET_IO_THREADS", "0");
  std::string pool = env("QUILLET_DB_POOL", "0");
  std::string signin = env("QUILLET_SIGNIN_PER_MIN", std::to_string(c.signin_attempts_per_min));
  std::string reports = env("QUILLET_ANON_REPORTS_PER_MIN", std::to_string(c.anon_reports_per_min));
  std::string free_failures = env("QUILLET_SIGNIN_FREE_FAILURES", std::to_string(c.signin_free_failures));
  std::string max_block = env("QUILLET_SIGNIN_MAX_BLOCK_SECONDS", std::to_string(c.signin_max_block_s));
  std::string mail_interval = env("QUILLET_MAIL_INTERVAL_SECONDS", std::to_string(c.mail_interval_s));
  std::string proxies = env("QUILLET_TRUSTED_PROXIES");
  std::string auth_queue = env("QUILLET_AUTH_QUEUE_PER_ADDRESS", std::to_string(c.auth_queue_per_address));
  std::string cost = env("QUILLET_BCRYPT_COST", std::to_string(c.bcrypt_cost));
  std::string reuse = env("QUILLET_REFRESH_REUSE_SECONDS", std::to_string(c.refresh_reuse_interval_s));
  std::string ttl = env("QUILLET_ACCESS_TOKEN_SECONDS", std::to_string(c.access_token_ttl_s));
  std::string body = env("QUILLET_MAX_BODY_BYTES", std::to_string(c.max_body_bytes));
  std::string answer = env("QUILLET_MAX_ANSWER_BYTES", std::to_string(c.max_answer_bytes));
  std::string idle = env("QUILLET_REALTIME_IDLE_SECONDS", std::to_string(c.realtime_idle_s));
  std::string silence = env("QUILLET_REALTIME_SILENCE_SECONDS", std::to_string(c.realtime_silence_s));

  // Only these settings have flags; the others come from the environment alone. An unrecognised
  // argument throws rather than being ignored.
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Consumes the following argument by advancing i, so the loop skips it; a flag given as the
    // last argument throws.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::runtime_error(a + " needs a value");
      return argv[++i];
    };
    if (a == "--host")
      c.host = value();
    else if (a == "--port")
      port = value();
    else if (a == "--data")
      c.data_dir = value();
    else if (a == "--db-rest")
      c.db_rest = value();
    else if (a == "--db-auth")
      c.db_auth = value();
    else if (a == "--jwt-secret-file")
      secret_file = value();
    else if (a == "--site-url")
      c.site_url = value();
    else if (a == "--public-url")
      c.public_url = value();
    else if (a == "--email-confirmation")
      confirm = value();
    else if (a == "--stand-in-providers")
      providers = value();
    else if (a == "--io-threads")
      threads = value();
    else if (a == "--db-pool")
      pool = value();
    else
      throw std::runtime_error("unknown option " + a);
  }

  // The 65535 bound keeps the cast to uint16_t from truncating.
  c.port = static_cast<std::uint16_t>(parse_number("port", port, 65535));
  c.require_email_confirmation = parse_bool("email confirmation", confirm);
  c.stand_in_providers = parse_bool("stand-in providers", providers);
  c.dev_mailbox_endpoint = parse_bool("dev mailbox", mailbox);
  c.io_threads = parse_number("io threads", threads, 1024);
  c.db_pool_size = parse_number("db pool", pool, 1024);
  c.signin_attempts_per_min = unsigned(parse_number("sign-in limit", signin, 1000000));
  c.anon_reports_per_min = unsigned(parse_number("report limit", reports, 1000000));
  c.signin_free_failures = unsigned(parse_number("free sign-in failures", free_failures, 1000000));
  // Zero is raised to 1.
  if (c.signin_free_failures == 0) c.signin_free_failures = 1;
  c.signin_max_block_s = unsigned(parse_number("sign-in block limit", max_block, 86400));
  c.mail_interval_s = unsigned(parse_number("mail interval", mail_interval, 86400));
  c.trusted_proxies = TrustedProxies::parse(proxies);
  c.auth_queue_per_address = parse_number("auth queue per address", auth_queue, 1ul << 20);
  if (c.auth_queue_per_address == 0) c.auth_queue_per_address = 1;
  // parse_number caps the cost at 31; values below 4 are raised to 4.
  c.bcrypt_cost = int(parse_number("bcrypt cost", cost, 31));
  if (c.bcrypt_cost < 4) c.bcrypt_cost = 4;
  c.refresh_reuse_interval_s = unsigned(parse_number("refresh reuse interval", reuse, 3600));
  c.access_token_ttl_s = unsigned(parse_number("access token lifetime", ttl, 7 * 86400));
  // Lifetimes under a minute are raised to 60 seconds.
  if (c.access_token_ttl_s < 60) c.access_token_ttl_s = 60;
  c.max_body_bytes = parse_number("body limit", body, 1ul << 30);
  c.max_answer_bytes = parse_number("answer limit", answer, 1ul << 30);
  if (c.max_answer_bytes == 0) throw std::runtime_error("the answer limit must be at least 1 byte");
  // The connection caps go to connections::limits_from_environment with Config's defaults as the
  // starting values, and come back as the total and per-address limits.
  const auto caps = connections::limits_from_environment({c.max_connections, c.max_connections_per_address});
  c.max_connections = caps.total;
  c.max_connections_per_address = caps.per_address;
  c.realtime_idle_s = unsigned(parse_number("realtime idle limit", idle, 7 * 86400));
  c.realtime_silence_s = unsigned(parse_number("realtime silence limit", silence, 7 * 86400));
  // Zero for either realtime limit is refused, not lifted.
  if (c.realtime_idle_s == 0 || c.realtime_silence_s == 0)
    throw std::runtime_error("the realtime idle and silence limits must be at least 1 second");
  // No I/O thread waits for the database, so more threads than half the cores
  // only take CPU from the database and add thread switches.
  if (c.io_threads == 0) c.io_threads = std::max(2u, std::thread::hardware_concurrency() / 2);
  // Two per thread: one caller holds at most half of a thread's connections,
  // so another caller always finds one that is not busy with its work. More
  // let one busy caller spread further, but each backend is then woken more
  // often for less work: measured, more database CPU per read and no more
  // reads per second (bench/gateway/README.md).
  if (c.db_pool_size == 0) c.db_pool_size = 2 * c.io_threads;
  if (c.public_url.empty()) c.public_url = "http://" + c.host + ":" + std::to_string(c.port);
  // Splits on commas and skips empty items, so "a,,b," yields "a" and "b".
  for (std::size_t p = 0; !redirects.empty();) {
    std::size_t comma = redirects.find(',', p);
    std::string item = redirects.substr(p, comma == std::string::npos ? std::string::npos : comma - p);
    if (!item.empty()) c.allowed_redirects.push_back(item);
    if (comma == std::string::npos) break;
    p = comma + 1;
  }

  if (c.db_rest.empty()) throw std::runtime_error("no database connection string (--db-rest or QUILLET_DB_REST)");
  // Without its own string, the auth side uses the REST connection string.
  if (c.db_auth.empty()) c.db_auth = c.db_rest;
  if (c.data_dir.empty()) throw std::runtime_error("no data folder (--data or QUILLET_DATA)");
  // Depends on data_dir, which is checked just above.
  if (secret_file.empty()) secret_file = c.data_dir + "/jwt-secret";
  c.jwt_secret = read_secret(secret_file);
  return c;
}

}  // namespace quillet::gateway
