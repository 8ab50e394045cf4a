// The sessions that ended while access tokens issued in them may still be
// valid: requests and realtime joins with such a token are refused. Filled
// from the database's record of ended sessions and its notifications (see
// session_end_feed.h); read on every signed-in request, so a lookup takes a
// shared lock only.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quillet::gateway {

class EndedSessions {
 public:
  using Clock = std::chrono::steady_clock;
  // `keep`: how long after its end a session's tokens may still be valid
  // (the access-token lifetime).
  explicit EndedSessions(std::chrono::seconds keep) : keep_(keep) {}

  bool ended(std::string_view session_id, Clock::time_point now = Clock::now()) const;

  struct Ended {
    std::string session_id;
    std::chrono::seconds ago{0};  // how long before `now` it ended
  };
  // Records sessions; answers the ids not recorded before (whose channels
  // are still to be closed). Entries past `keep` are dropped now and then.
  std::vector<std::string> add(const std::vector<Ended>& sessions, Clock::time_point now = Clock::now());

  std::size_t size() const;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };

  std::chrono::seconds keep_;
  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, Clock::time_point, Hash, std::equal_to<>> until_;
  Clock::time_point swept_{};
};

}  // namespace quillet::gateway
