/*
 * Tracks when the client was last heard and when the connection last had no channels, and judges
 * both against the idle and silence limits.
 */
#include "liveness.h"

#include <algorithm>

namespace quillet::realtime {

void Liveness::channels(bool any, Clock::time_point now) {
  if (any)
    idle_since_.reset();
  else if (!idle_since_)
    idle_since_ = now;  // still none: the clock keeps running
}

Liveness::Clock::time_point Liveness::deadline() const {
  Clock::time_point silent = heard_ + limits_.silence;
  return idle_since_ ? std::min(silent, *idle_since_ + limits_.idle) : silent;
}

Liveness::Verdict Liveness::check(Clock::time_point now) const {
  // Silence is tested first, so it wins when both limits are reached.
  if (now >= heard_ + limits_.silence) return Verdict::silent;
  if (idle_since_ && now >= *idle_since_ + limits_.idle) return Verdict::idle;
  return Verdict::keep;
}

}  // namespace quillet::realtime
