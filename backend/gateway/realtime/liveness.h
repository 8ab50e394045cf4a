// When a realtime connection has outlived its use: a client that has joined
// no channel (or left them all) for `idle`, whatever heartbeats it sends, or
// one that has sent nothing at all for `silence`. The client library sends a
// heartbeat every 25 s, so `silence` must stay well above that; a page with a
// joined channel is never idle, so it is never cut off while in use.
#pragma once

#include <chrono>
#include <optional>

namespace quillet::realtime {

class Liveness {
 public:
  using Clock = std::chrono::steady_clock;
  struct Limits {
    Clock::duration idle;
    Clock::duration silence;
  };
  enum class Verdict { keep, idle, silent };

  // A new connection has joined nothing yet.
  Liveness(Limits limits, Clock::time_point now) : limits_(limits), heard_(now), idle_since_(now) {}

  // Any frame from the client.
  void heard(Clock::time_point now) { heard_ = now; }
  // The number of channels joined (or waiting to be) changed.
  void channels(bool any, Clock::time_point now);

  // The earliest moment check() may answer other than keep.
  Clock::time_point deadline() const;
  Verdict check(Clock::time_point now) const;

 private:
  Limits limits_;
  Clock::time_point heard_;
  std::optional<Clock::time_point> idle_since_;
};

}  // namespace quillet::realtime
