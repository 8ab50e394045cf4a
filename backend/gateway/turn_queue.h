// Takes work in turns by key, so one key's pile of requests delays only that
// key: each key has at most one job running, at most `slots` jobs run at once,
// and a free slot goes to the key that has waited longest for its turn. A
// key that sends more only lengthens its own queue.
//
// Each job also names its source (the client address): a source has at most
// `per_source` jobs queued or running, past which submit() refuses.
//
// Pure bookkeeping: the caller runs what submit() and done() return, and
// calls done() once per job run.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quillet::gateway {

template <class Job>
class TurnQueue {
 public:
  // `slots` and `per_source` are at least 1.
  TurnQueue(std::size_t slots, std::size_t per_source)
      : slots_(slots ? slots : 1), per_source_(per_source ? per_source : 1) {}

  // A job of `key` from `source`; appends to `start` what to run now. False
  // (and nothing appended) when the source has too many jobs already.
  bool submit(const std::string& key, const std::string& source, Job job, std::vector<Job>& start) {
    std::size_t& mine = sources_[source];
    if (mine >= per_source_) {
      if (mine == 0) sources_.erase(source);
      return false;
    }
    ++mine;
    Key& k = keys_[key];
    k.waiting.push_back({source, std::move(job)});
    if (!k.running && k.waiting.size() == 1) turns_.push_back(key);
    fill(start);
    return true;
  }

  // The job of `key` that was running is over; appends to `start` what to
  // run now.
  void done(const std::string& key, std::vector<Job>& start) {
    auto it = keys_.find(key);
    if (it == keys_.end() || !it->second.running) return;
    Key& k = it->second;
    k.running = false;
    --running_;
    auto src = sources_.find(k.running_source);
    if (src != sources_.end() && --src->second == 0) sources_.erase(src);
    if (k.waiting.empty())
      keys_.erase(it);
    else
      turns_.push_back(key);
    fill(start);
  }

  std::size_t running() const { return running_; }
  std::size_t waiting() const {
    std::size_t n = 0;
    for (const auto& [name, k] : keys_) n += k.waiting.size();
    return n;
  }

 private:
  struct Entry {
    std::string source;
    Job job;
  };
  struct Key {
    bool running = false;
    std::string running_source;
    std::deque<Entry> waiting;
  };

  void fill(std::vector<Job>& start) {
    while (running_ < slots_ && !turns_.empty()) {
      Key& k = keys_[turns_.front()];
      turns_.pop_front();
      k.running = true;
      k.running_source = std::move(k.waiting.front().source);
      start.push_back(std::move(k.waiting.front().job));
      k.waiting.pop_front();
      ++running_;
    }
  }

  std::size_t slots_, per_source_;
  std::size_t running_ = 0;
  std::unordered_map<std::string, Key> keys_;
  // Keys with a job waiting and none running, in the order they got in line.
  std::deque<std::string> turns_;
  std::unordered_map<std::string, std::size_t> sources_;
};

}  // namespace quillet::gateway
