// One round of the sender against the database: claim what came due, send it
// in parallel, drop the subscriptions the push services say are gone.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "pg.h"
#include "sender.h"

namespace quillet::push {

struct RoundStats {
  int claimed = 0, sent = 0, gone = 0, failed = 0, refused = 0;
};

using Log = std::function<void(const std::string&)>;

class Runner {
 public:
  Runner(gateway::PgConn& db, const Sender& sender, Log log, int batch = 500, int parallel = 16);

  // Publishes the sender's public key for push_public_key.
  void publish_key(const std::string& public_key_b64url);

  // Claims and sends every push due at `now`, a batch at a time.
  RoundStats run_once(std::chrono::system_clock::time_point now);

 private:
  gateway::PgConn& db_;
  const Sender& sender_;
  Log log_;
  int batch_;
  int parallel_;
};

// The time in the form the database and the clients write, e.g. 2026-12-05T10:00:00.000Z.
std::string iso_utc(std::chrono::system_clock::time_point t);

}  // namespace quillet::push
