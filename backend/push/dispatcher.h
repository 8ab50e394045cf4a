// Posts claimed pushes on a pool of threads, in the fair order of FairQueue,
// and keeps their outcomes until the runner records them. Claiming never
// waits for posting: a slow push service delays only its own pushes.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fair_queue.h"
#include "sender.h"

namespace quillet::push {

struct Finished {
  DuePush push;
  Outcome outcome;
  std::string detail;
};

class Dispatcher {
 public:
  using Send = std::function<Outcome(const DuePush&, std::string&)>;

  Dispatcher(Send send, std::size_t workers, FairLimits limits);
  // Lets the running posts end (each within its deadlines); waiting ones are dropped.
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Queues a push for its account; one turned away finishes at once as failed.
  void add(DuePush push);
  // The outcomes since the last call.
  std::vector<Finished> take_finished();
  // Blocks until nothing waits or runs (for tests and benches).
  void wait_idle();

 private:
  void work();

  Send send_;
  std::mutex mu_;
  std::condition_variable wake_, idle_;
  FairQueue<DuePush> queue_;
  std::size_t running_ = 0;
  bool stopping_ = false;
  std::vector<Finished> finished_;
  std::vector<std::thread> workers_;
};

// The push service of an endpoint (its origin), which the fair order caps;
// the endpoint itself when it does not parse (the sender refuses it at once).
std::string host_of(const std::string& endpoint);

}  // namespace quillet::push
