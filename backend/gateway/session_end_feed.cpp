#include "session_end_feed.h"

#include <iostream>
#include <stdexcept>

#include "pg_listener.h"

namespace quillet::gateway {

SessionEndFeed::SessionEndFeed(const Config& cfg, PgPool& pool, EndedSessions& ended, OnEnd on_end)
    : cfg_(cfg), pool_(pool), ended_(ended), on_end_(std::move(on_end)) {}

SessionEndFeed::~SessionEndFeed() { stop(); }

void SessionEndFeed::load() {
  auto db = pool_.acquire();
  PgRows r;
  if (auto err = db->exec(
          "SELECT session_id::text, floor(extract(epoch FROM now() - ended_at))::bigint FROM auth.ended_sessions "
          "WHERE ended_at > now() - make_interval(secs => $1::int)",
          {std::to_string(cfg_.access_token_ttl_s)}, r))
    throw std::runtime_error("cannot read the ended sessions: " + err->message);
  std::vector<EndedSessions::Ended> sessions;
  sessions.reserve(r.rows.size());
  for (std::size_t i = 0; i < r.rows.size(); ++i)
    sessions.push_back({r.at(i, 0).value_or(""), std::chrono::seconds(std::stoll(r.at(i, 1).value_or("0")))});
  heard(sessions);
}

void SessionEndFeed::heard(const std::vector<EndedSessions::Ended>& sessions) {
  for (const auto& id : ended_.add(sessions))
    if (on_end_) on_end_(id);
}

void SessionEndFeed::start() {
  listener_ = std::make_unique<realtime::PgListener>(
      cfg_.db_auth, "quillet_session_ended",
      [this](std::string_view id) {
        heard({{std::string(id), std::chrono::seconds(0)}});
      },
      [this](bool listening) {
        if (!listening) return;
        // What ended while nobody listened is in the record.
        try {
          load();
        } catch (const std::exception& e) {
          std::cerr << "gateway: " << e.what() << "\n";
        }
      });
  listener_->start();
}

void SessionEndFeed::stop() {
  if (listener_) listener_->stop();
  listener_.reset();
}

}  // namespace quillet::gateway
