/*
 * Runs posted jobs one at a time on a single worker thread, in the order they were posted, through
 * a bounded deque guarded by a mutex and condition variable. The destructor sets stopping_ and
 * joins, and the worker drains whatever is still queued before it returns.
 */
#include "background.h"

#include <exception>
#include <iostream>

namespace quillet::gateway {

// thread_ is declared last, so it starts only after the mutex, condition variable and deque it
// reads are built.
Background::Background(std::size_t capacity) : capacity_(capacity), thread_([this] { run(); }) {}

Background::~Background() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_one();
  thread_.join();
}

bool Background::post(std::function<void()> job) {
  {
    std::lock_guard lock(mu_);
    if (jobs_.size() >= capacity_) return false;
    jobs_.push_back(std::move(job));
  }
  cv_.notify_one();
  return true;
}

void Background::run() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      // Reached empty only when stopping, so jobs posted before destruction still run.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    try {
      job();
    } catch (const std::exception& e) {
      std::cerr << "gateway: background work failed: " << e.what() << "\n";
    }
  }
}

}  // namespace quillet::gateway
