// Shares one I/O thread's database connections among callers, so that one
// caller's slow requests cannot hold up another's.
//
// A connection runs the requests it is given one after another (pipelined),
// so a request sent behind a slow one waits for it. Hence:
//  - a connection serves one caller at a time: it is held by that caller
//    while it has any of its requests in flight, and is free again once the
//    last one is answered;
//  - a caller holds at most `per_caller` connections at once;
//  - a request goes out behind the caller's own requests on a connection it
//    holds (the one with the fewest in flight) when no other caller is
//    waiting and that connection has fewer than `spread_at` in flight;
//    otherwise on a free connection (within that cap, and not the last free
//    one when the caller already holds one and nobody waits, so that a
//    caller who comes next is served at once); otherwise behind the caller's
//    own requests when no other caller is waiting; otherwise it waits in its
//    caller's queue;
//  - a connection that becomes free goes to the caller that has waited
//    longest and is within its cap, which sends everything it has waiting.
// A caller that keeps sending while others wait therefore stops adding to
// its connections, they run empty and pass on: nobody waits for more than
// what was already in flight when they arrived.
//
// Callers whose statements have lately been slow (the submitter says which)
// hold together at most all but `reserve` connections, so callers with
// short statements always find one that is not stuck behind a slow one,
// however many slow callers there are.
//
// Requests pipelined on one connection share its round trips (fewer wake-ups
// of the gateway and the database per request) but wait for each other; a
// busy caller spreads over more connections once its pipelines are
// `spread_at` deep, so a few requests at a time stay on one connection and a
// steady stream is worked on by several database backends at once.
//
// Pure bookkeeping: the caller of submit() and done() sends what they return.
#pragma once

#include <algorithm>
#include <cstddef>
#include <deque>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quillet::gateway {

template <class Job>
class FairShare {
 public:
  struct Dispatch {
    std::size_t connection;
    Job job;
  };

  // `connections`, `per_caller` and `spread_at` are at least 1; `reserve` is
  // less than `connections`.
  FairShare(std::size_t connections, std::size_t per_caller, std::size_t spread_at = 1, std::size_t reserve = 0)
      : conns_(connections ? connections : 1),
        per_caller_(per_caller ? per_caller : 1),
        spread_at_(spread_at ? spread_at : 1),
        slow_cap_(conns_.size() - std::min(reserve, conns_.size() - 1)) {}

  // A new request of `caller`, which is `slow` or not; appends to `out` what
  // to send now, in order.
  void submit(const std::string& caller, Job job, std::vector<Dispatch>& out, bool slow = false) {
    Caller& c = callers_[caller];
    c.slow = slow;
    if (c.waiting.empty()) {
      std::size_t best = conns_.size();
      if (c.held && line_.empty())
        for (std::size_t i = 0; i < conns_.size(); ++i)
          if (conns_[i].in_flight && conns_[i].holder == caller &&
              (best == conns_.size() || conns_[i].in_flight < conns_[best].in_flight))
            best = i;
      bool shallow = best < conns_.size() && conns_[best].in_flight < spread_at_;
      if (!shallow && c.held < per_caller_ && may_take(c)) {
        // A caller that already has a connection leaves the last free one
        // to whoever comes next.
        std::size_t free = conns_.size(), spare = c.held && line_.empty() ? 1 : 0;
        for (std::size_t i = 0; i < conns_.size(); ++i) {
          if (conns_[i].in_flight) continue;
          if (free == conns_.size()) {
            free = i;
          } else {
            spare = 0;
            break;
          }
        }
        if (free < conns_.size() && !spare) {
          take(free, caller, c);
          send(free, std::move(job), out);
          return;
        }
      }
      if (best < conns_.size()) {
        send(best, std::move(job), out);
        return;
      }
      line_.push_back(caller);
    }
    c.waiting.push_back(std::move(job));
  }

  // A request sent on `connection` was answered; appends to `out` what to
  // send now.
  void done(std::size_t connection, std::vector<Dispatch>& out) {
    Conn& conn = conns_[connection];
    if (!conn.in_flight || --conn.in_flight) return;
    auto it = callers_.find(conn.holder);
    if (--it->second.held == 0 && it->second.waiting.empty()) callers_.erase(it);
    conn.holder.clear();
    if (conn.slow) --slow_held_;
    conn.slow = false;
    hand_out(connection, out);
  }

  std::size_t in_flight(std::size_t connection) const { return conns_[connection].in_flight; }
  std::size_t waiting() const {
    std::size_t n = 0;
    for (const auto& [name, c] : callers_) n += c.waiting.size();
    return n;
  }

 private:
  struct Conn {
    std::string holder;  // empty while free
    std::size_t in_flight = 0;
    bool slow = false;  // taken by a slow caller
  };
  struct Caller {
    std::size_t held = 0;
    bool slow = false;
    std::deque<Job> waiting;
  };

  bool may_take(const Caller& c) const { return !c.slow || slow_held_ < slow_cap_; }

  void take(std::size_t i, const std::string& caller, Caller& c) {
    conns_[i].holder = caller;
    conns_[i].slow = c.slow;
    if (c.slow) ++slow_held_;
    ++c.held;
  }

  void send(std::size_t i, Job job, std::vector<Dispatch>& out) {
    ++conns_[i].in_flight;
    out.push_back(Dispatch{i, std::move(job)});
  }

  // Gives the free connection `i` to the first caller in line within its cap.
  void hand_out(std::size_t i, std::vector<Dispatch>& out) {
    for (auto name = line_.begin(); name != line_.end(); ++name) {
      Caller& c = callers_[*name];
      if (c.held >= per_caller_ || !may_take(c)) continue;
      take(i, *name, c);
      while (!c.waiting.empty()) {
        send(i, std::move(c.waiting.front()), out);
        c.waiting.pop_front();
      }
      line_.erase(name);
      return;
    }
  }

  std::vector<Conn> conns_;
  std::size_t per_caller_;
  std::size_t spread_at_;
  std::size_t slow_cap_;
  std::size_t slow_held_ = 0;
  std::unordered_map<std::string, Caller> callers_;
  // Callers with requests waiting, longest waiting first; each at most once.
  std::deque<std::string> line_;
};

}  // namespace quillet::gateway
