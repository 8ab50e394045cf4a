// The LISTEN side of the change feed: one dedicated connection that waits
// for the triggers' notifications and hands their payloads on.
//
// A dropped or refused connection is retried with a growing pause (up to
// 1 s, so the feed is back soon after the database). `on_state(true)` runs
// once LISTEN is issued on a connection, `on_state(false)` when that
// connection is lost. An idle connection is probed every few seconds so a
// silently dead link is noticed.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace quillet::realtime {

class PgListener {
 public:
  using OnNotify = std::function<void(std::string_view payload)>;
  using OnState = std::function<void(bool listening)>;
  PgListener(std::string conninfo, std::string channel, OnNotify on_notify, OnState on_state = {});
  ~PgListener();
  PgListener(const PgListener&) = delete;
  PgListener& operator=(const PgListener&) = delete;

  void start();
  void stop();
  // LISTEN has been issued on the current connection.
  bool listening() const { return listening_; }
  // How many times LISTEN has been issued (1 + reconnects).
  unsigned connections() const { return connections_; }

 private:
  void run();
  bool wait_or_stop(int fd, int timeout_ms);  // false when stopping

  std::string conninfo_;
  std::string channel_;
  OnNotify on_notify_;
  OnState on_state_;
  int wake_fd_ = -1;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> listening_{false};
  std::atomic<unsigned> connections_{0};
  std::thread thread_;
};

}  // namespace quillet::realtime
