/*
 * Keeps, for each ended session id, the steady-clock time until which its tokens may still be
 * valid. ended() looks up under a shared lock; add() takes the exclusive lock, sweeps expired
 * entries at most once a minute, and merges new entries.
 */
#include "ended_sessions.h"

#include <mutex>

namespace quillet::gateway {

bool EndedSessions::ended(std::string_view session_id, Clock::time_point now) const {
  if (session_id.empty()) return false;
  std::shared_lock lock(mu_);
  auto it = until_.find(session_id);
  return it != until_.end() && it->second > now;
}

std::vector<std::string> EndedSessions::add(const std::vector<Ended>& sessions, Clock::time_point now) {
  std::vector<std::string> fresh;
  std::unique_lock lock(mu_);
  if (now - swept_ > std::chrono::minutes(1)) {
    std::erase_if(until_, [&](const auto& e) { return e.second <= now; });
    swept_ = now;
  }
  for (const auto& s : sessions) {
    // A session that ended keep_ or more ago can have no valid token left, so it is skipped.
    if (s.session_id.empty() || s.ago >= keep_) continue;
    // E.g. keep_ 3600 s, ended 600 s ago: kept until now + 3000 s.
    auto until = now + keep_ - s.ago;
    auto [it, inserted] = until_.try_emplace(s.session_id, until);
    if (inserted)
      fresh.push_back(s.session_id);
    else if (it->second < until)
      it->second = until;
  }
  return fresh;
}

std::size_t EndedSessions::size() const {
  std::shared_lock lock(mu_);
  return until_.size();
}

}  // namespace quillet::gateway
