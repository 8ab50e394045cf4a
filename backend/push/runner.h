// One round of the sender against the database: claim what came due and hand
// it to the dispatcher, then record what the posts since the last round
// found: drop the subscriptions the push services say are gone.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "dispatcher.h"
#include "pg.h"

namespace quillet::push {

struct RoundStats {
  int claimed = 0, sent = 0, gone = 0, failed = 0, refused = 0;
};

using Log = std::function<void(const std::string&)>;

class Runner {
 public:
  Runner(gateway::PgConn& db, Dispatcher& dispatcher, Log log, int batch = 500);

  // Publishes the sender's public key for push_public_key.
  void publish_key(const std::string& public_key_b64url);

  // Claims every push due at `now`, a batch at a time, for the dispatcher to
  // send; records the outcomes of the posts that ended since the last round.
  RoundStats run_once(std::chrono::system_clock::time_point now);

 private:
  gateway::PgConn& db_;
  Dispatcher& dispatcher_;
  Log log_;
  int batch_;
};

// The time in the form the database and the clients write, e.g. 2026-12-05T10:00:00.000Z.
std::string iso_utc(std::chrono::system_clock::time_point t);

}  // namespace quillet::push
