// quillet-push-sender: sends due reminders to the browsers that subscribed to
// web push. Runs beside the gateway against the same database.
//
// Settings (environment):
//   QUILLET_DB_PUSH                   libpq connection string, role push_sender (required)
//   QUILLET_PUSH_KEY_FILE             the signing key, made at first start (default $QUILLET_DATA/push-key.pem)
//   QUILLET_PUSH_INTERVAL_MS          how often due reminders are looked for (default 2000)
//   QUILLET_PUSH_CONTACT              the operator's contact in the tokens (default mailto:quillet@localhost)
//   QUILLET_PUSH_ALLOW_LOOPBACK_HTTP  "on" lets tests use a push service on http://127.0.0.1 (default off)
//   QUILLET_PUSH_WORKERS              posts at once in all (default 64)
//   QUILLET_PUSH_PER_ACCOUNT          posts at once to one account's subscriptions (default 2)
//   QUILLET_PUSH_PER_HOST             posts at once to one push service host (default 16)
//   QUILLET_PUSH_CONNECT_MS           how long connecting to a push service may take (default 3000)
//   QUILLET_PUSH_ANSWER_MS            how long its answer may then take (default 5000)
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <thread>

#include "base64url.h"
#include "ec_key.h"
#include "pg.h"
#include "runner.h"
#include "sender.h"

namespace {

volatile std::sig_atomic_t stop_requested = 0;

std::string env(const char* name, std::string fallback = {}) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

// A whole number setting from `low` to `high`.
long env_number(const char* name, long fallback, long low, long high) {
  const std::string text = env(name, std::to_string(fallback));
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str() || *end || v < low || v > high)
    throw std::runtime_error(std::string(name) + " must be from " + std::to_string(low) + " to " +
                             std::to_string(high));
  return v;
}

}  // namespace

int main() {
  using namespace quillet::push;
  std::signal(SIGTERM, [](int) { stop_requested = 1; });
  std::signal(SIGINT, [](int) { stop_requested = 1; });
  std::signal(SIGPIPE, SIG_IGN);
  try {
    const std::string conninfo = env("QUILLET_DB_PUSH");
    if (conninfo.empty()) throw std::runtime_error("QUILLET_DB_PUSH is not set");
    std::string key_file = env("QUILLET_PUSH_KEY_FILE");
    if (key_file.empty()) {
      const std::string data = env("QUILLET_DATA");
      if (data.empty()) throw std::runtime_error("set QUILLET_PUSH_KEY_FILE or QUILLET_DATA");
      key_file = data + "/push-key.pem";
    }
    const std::string loopback = env("QUILLET_PUSH_ALLOW_LOOPBACK_HTTP", "off");
    if (loopback != "on" && loopback != "off")
      throw std::runtime_error("QUILLET_PUSH_ALLOW_LOOPBACK_HTTP must be on or off");
    const long interval_ms = env_number("QUILLET_PUSH_INTERVAL_MS", 2000, 50, 3'600'000);
    const long workers = env_number("QUILLET_PUSH_WORKERS", 64, 1, 1024);
    FairLimits fair;
    fair.per_account = std::size_t(env_number("QUILLET_PUSH_PER_ACCOUNT", long(fair.per_account), 1, 1024));
    fair.per_host = std::size_t(env_number("QUILLET_PUSH_PER_HOST", long(fair.per_host), 1, 1024));

    Pkey key = load_or_create_key(key_file);
    SenderSettings settings;
    settings.contact = env("QUILLET_PUSH_CONTACT", settings.contact);
    settings.allow_loopback_http = loopback == "on";
    settings.deadlines.connect = std::chrono::milliseconds(
        env_number("QUILLET_PUSH_CONNECT_MS", long(settings.deadlines.connect.count()), 100, 60'000));
    settings.deadlines.answer = std::chrono::milliseconds(
        env_number("QUILLET_PUSH_ANSWER_MS", long(settings.deadlines.answer.count()), 100, 60'000));
    Sender sender(key.get(), settings);
    Dispatcher dispatcher([&sender](const DuePush& push, std::string& detail) { return sender.send(push, detail); },
                          std::size_t(workers), fair);

    quillet::gateway::PgConn db(conninfo);
    std::mutex log_mu;
    Runner runner(db, dispatcher, [&log_mu](const std::string& line) {
      std::lock_guard lock(log_mu);
      std::cerr << line << std::endl;
    });
    runner.publish_key(base64url_encode(public_point(key.get())));
    std::cerr << "push: sending due reminders every " << interval_ms << " ms" << std::endl;

    while (!stop_requested) {
      const auto started = std::chrono::steady_clock::now();
      runner.run_once(std::chrono::system_clock::now());
      const auto next = started + std::chrono::milliseconds(interval_ms);
      while (!stop_requested && std::chrono::steady_clock::now() < next)
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long>(interval_ms, 50)));
    }
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "push sender: " << e.what() << std::endl;
    return 1;
  }
}
