// Keeps EndedSessions in step with the database: the record of ended
// sessions is read at start and whenever the notification channel is
// (re)joined, and each notification adds the session it names. Sessions not
// known before are handed to `on_end` (their realtime channels close).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "config.h"
#include "ended_sessions.h"
#include "pg.h"

namespace quillet::realtime {
class PgListener;
}

namespace quillet::gateway {

class SessionEndFeed {
 public:
  using OnEnd = std::function<void(const std::string& session_id)>;
  SessionEndFeed(const Config& cfg, PgPool& pool, EndedSessions& ended, OnEnd on_end);
  ~SessionEndFeed();

  // Reads the record once; throws when the database cannot be read.
  void load();
  // Listens from now on (on a connection of its own, reconnecting).
  void start();
  void stop();

 private:
  void heard(const std::vector<EndedSessions::Ended>& sessions);

  const Config& cfg_;
  PgPool& pool_;
  EndedSessions& ended_;
  OnEnd on_end_;
  std::unique_ptr<realtime::PgListener> listener_;
};

}  // namespace quillet::gateway
