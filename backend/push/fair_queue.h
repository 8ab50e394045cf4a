// The order in which waiting pushes are posted. Each account and each push
// service host has a cap on posts at once, and accounts take turns, so
// endpoints that never answer hold only their own account's and host's
// share of the posters and never the next account's reminder.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <string>

namespace quillet::push {

struct FairLimits {
  std::size_t per_account = 2;            // posts at once to one account's subscriptions
  std::size_t per_host = 16;              // posts at once to one push service host
  std::size_t queued_per_account = 1000;  // waiting pushes of one account; more are turned away
};

template <class Item>
class FairQueue {
 public:
  explicit FairQueue(FairLimits limits) : limits_(limits) {}

  // Queues `item`, or answers false when its account already has its fill waiting.
  bool add(const std::string& account, const std::string& host, Item item) {
    auto& a = accounts_[account];
    if (a.waiting.size() >= limits_.queued_per_account) return false;
    if (a.waiting.empty()) turns_.push_back(account);
    a.waiting.push_back({host, std::move(item)});
    ++waiting_;
    return true;
  }

  struct Taken {
    std::string account, host;
    Item item;
  };

  // The next push that may start now, taken in the accounts' turn; none when
  // every waiting push is held back by its account's or host's cap.
  std::optional<Taken> take() {
    for (std::size_t n = turns_.size(); n > 0; --n) {
      std::string account = std::move(turns_.front());
      turns_.pop_front();
      auto& a = accounts_[account];
      if (a.running < limits_.per_account) {
        for (auto it = a.waiting.begin(); it != a.waiting.end(); ++it) {
          if (hosts_[it->host] >= limits_.per_host) continue;
          Taken t{account, it->host, std::move(it->item)};
          a.waiting.erase(it);
          --waiting_;
          ++a.running;
          ++hosts_[t.host];
          if (!a.waiting.empty()) turns_.push_back(account);
          return t;
        }
      }
      turns_.push_back(std::move(account));
    }
    return std::nullopt;
  }

  // A push taken earlier has ended.
  void finished(const std::string& account, const std::string& host) {
    auto a = accounts_.find(account);
    if (a != accounts_.end() && --a->second.running == 0 && a->second.waiting.empty()) accounts_.erase(a);
    auto h = hosts_.find(host);
    if (h != hosts_.end() && --h->second == 0) hosts_.erase(h);
  }

  std::size_t waiting() const { return waiting_; }

 private:
  struct Waiting {
    std::string host;
    Item item;
  };
  struct Account {
    std::deque<Waiting> waiting;
    std::size_t running = 0;
  };
  FairLimits limits_;
  std::map<std::string, Account> accounts_;
  std::map<std::string, std::size_t> hosts_;  // posts running per host
  std::deque<std::string> turns_;             // accounts with waiting pushes, next first
  std::size_t waiting_ = 0;
};

}  // namespace quillet::push
