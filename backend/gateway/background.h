// One thread that runs work the answer of a request must not wait for (mail
// to send), in the order it was handed in.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace quillet::gateway {

class Background {
 public:
  // At most `capacity` jobs wait; past that, post() refuses.
  explicit Background(std::size_t capacity);
  // Runs what is queued, then ends the thread.
  ~Background();
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  // False when the queue is full (the job is dropped).
  bool post(std::function<void()> job);

 private:
  void run();

  std::size_t capacity_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace quillet::gateway
