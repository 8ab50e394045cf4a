// Fixed-window counters per (purpose, client address), for sign-in attempts
// and anonymous error reports.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

namespace quillet::gateway {

class RateLimiter {
 public:
  explicit RateLimiter(unsigned per_minute) : limit_(per_minute) {}

  // Counts one attempt for `key`; false when the key is over its limit for
  // the current minute.
  bool allow(const std::string& key) {
    auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mu_);
    if (now - swept_ > std::chrono::minutes(2)) {
      for (auto it = windows_.begin(); it != windows_.end();)
        it = now - it->second.start > std::chrono::minutes(1) ? windows_.erase(it) : std::next(it);
      swept_ = now;
    }
    auto& w = windows_[key];
    if (now - w.start > std::chrono::minutes(1)) {
      w.start = now;
      w.count = 0;
    }
    return ++w.count <= limit_;
  }

 private:
  struct Window {
    std::chrono::steady_clock::time_point start{};
    unsigned count = 0;
  };
  unsigned limit_;
  std::mutex mu_;
  std::chrono::steady_clock::time_point swept_ = std::chrono::steady_clock::now();
  std::unordered_map<std::string, Window> windows_;
};

}  // namespace quillet::gateway
