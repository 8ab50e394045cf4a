// quillet-push-sender: sends due reminders to the browsers that subscribed to
// web push. Runs beside the gateway against the same database.
//
// Settings (environment):
//   QUILLET_DB_PUSH                   libpq connection string, role push_sender (required)
//   QUILLET_PUSH_KEY_FILE             the signing key, made at first start (default $QUILLET_DATA/push-key.pem)
//   QUILLET_PUSH_INTERVAL_MS          how often due reminders are looked for (default 2000)
//   QUILLET_PUSH_CONTACT              the operator's contact in the tokens (default mailto:quillet@localhost)
//   QUILLET_PUSH_ALLOW_LOOPBACK_HTTP  "on" lets tests use a push service on http://127.0.0.1 (default off)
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
    const long interval_ms = std::strtol(env("QUILLET_PUSH_INTERVAL_MS", "2000").c_str(), nullptr, 10);
    if (interval_ms < 50 || interval_ms > 3'600'000)
      throw std::runtime_error("QUILLET_PUSH_INTERVAL_MS must be from 50 to 3600000");

    Pkey key = load_or_create_key(key_file);
    SenderSettings settings;
    settings.contact = env("QUILLET_PUSH_CONTACT", settings.contact);
    settings.allow_loopback_http = loopback == "on";
    Sender sender(key.get(), settings);

    quillet::gateway::PgConn db(conninfo);
    std::mutex log_mu;
    Runner runner(db, sender, [&log_mu](const std::string& line) {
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
