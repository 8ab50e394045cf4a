/*
 * Runs a fixed pool of worker threads that take pushes from a FairQueue under one mutex, post each
 * through the send callback with the mutex released, and collect the outcomes for take_finished.
 * add and the workers meet on wake_, and wait_idle waits on idle_, which a worker signals once
 * nothing is queued or running.
 */
#include "dispatcher.h"

#include "target.h"

namespace quillet::push {

std::string host_of(const std::string& endpoint) {
  std::string why;
  auto target = parse_endpoint(endpoint, true, why);
  return target ? target->origin : endpoint;
}

Dispatcher::Dispatcher(Send send, std::size_t workers, FairLimits limits) : send_(std::move(send)), queue_(limits) {
  // At least one worker starts even when zero is asked for.
  for (std::size_t i = 0; i < std::max<std::size_t>(1, workers); ++i) workers_.emplace_back([this] { work(); });
}

Dispatcher::~Dispatcher() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& w : workers_) w.join();
}

void Dispatcher::add(DuePush push) {
  {
    std::lock_guard lock(mu_);
    std::string account = push.user_id;
    std::string host = host_of(push.endpoint);
    if (!queue_.add(account, host, push)) {
      finished_.push_back({std::move(push), Outcome::Failed, "too many pushes waiting for one account"});
      return;
    }
  }
  wake_.notify_one();
}

std::vector<Finished> Dispatcher::take_finished() {
  std::lock_guard lock(mu_);
  return std::exchange(finished_, {});
}

void Dispatcher::wait_idle() {
  std::unique_lock lock(mu_);
  idle_.wait(lock, [this] { return queue_.waiting() == 0 && running_ == 0; });
}

void Dispatcher::work() {
  std::unique_lock lock(mu_);
  for (;;) {
    std::optional<FairQueue<DuePush>::Taken> next;
    // The predicate itself takes the push, so the stop check and the take happen under the lock in
    // one step.
    wake_.wait(lock, [&] { return stopping_ || (next = queue_.take()).has_value(); });
    if (stopping_) {
      if (next) queue_.finished(next->account, next->host);
      return;
    }
    // The queue no longer counts a taken push, so running_ is what keeps wait_idle from seeing
    // idle while a post is in flight.
    ++running_;
    lock.unlock();
    std::string detail;
    Outcome outcome = send_(next->item, detail);
    lock.lock();
    --running_;
    queue_.finished(next->account, next->host);
    finished_.push_back({std::move(next->item), outcome, std::move(detail)});
    // The cap this push held may let a waiting one start.
    wake_.notify_all();
    if (queue_.waiting() == 0 && running_ == 0) idle_.notify_all();
  }
}

}  // namespace quillet::push
