/*
 * Drives Liveness through scripted connection timelines and checks both its verdict at a given
 * second and the deadline it reports. Every event counts as hearing from the client, and joins and
 * leave_all reports also set whether any channel is open. 120 seconds without hearing anything
 * makes a connection silent. 600 seconds with no channel open makes it idle, counted from the
 * start or from the first report of no channel, not from later repeats.
 */
#include "liveness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillet::realtime {
namespace {

using std::chrono::seconds;
using Verdict = Liveness::Verdict;

// What happens on a connection, second by second from its start.
struct Event {
  int at;
  enum { heartbeat, join, leave_all } what;
};

struct Case {
  std::string name;
  std::vector<Event> events;
  int asked_at;
  Verdict expected;
  int deadline;  // seconds from the start, as deadline() answers after the events
};

// Limits handed to Liveness. Idle applies only while no channel is joined; silence applies
// whenever the client says nothing.
constexpr seconds kIdle{600};
constexpr seconds kSilence{120};

TEST(Liveness, ClosesIdleAndSilentConnectionsOnly) {
  const std::vector<Case> cases = {
      {"fresh connection", {}, 119, Verdict::keep, 120},
      {"never says anything", {}, 120, Verdict::silent, 120},
      {"heartbeats without a channel",
       {{100, Event::heartbeat},
        {200, Event::heartbeat},
        {300, Event::heartbeat},
        {400, Event::heartbeat},
        {500, Event::heartbeat},
        {590, Event::heartbeat}},
       599,
       Verdict::keep,
       600},
      {"heartbeats do not hold off the idle limit",
       {{100, Event::heartbeat},
        {200, Event::heartbeat},
        {300, Event::heartbeat},
        {400, Event::heartbeat},
        {500, Event::heartbeat},
        {590, Event::heartbeat}},
       600,
       Verdict::idle,
       600},
      {"a joined channel is never idle",
       {{5, Event::join},
        {100, Event::heartbeat},
        {200, Event::heartbeat},
        {300, Event::heartbeat},
        {400, Event::heartbeat},
        {500, Event::heartbeat},
        {600, Event::heartbeat},
        {700, Event::heartbeat}},
       780,
       Verdict::keep,
       820},
      {"a joined channel still needs the client to speak", {{5, Event::join}}, 125, Verdict::silent, 125},
      {"leaving the last channel starts the idle clock",
       {{5, Event::join},
        {100, Event::leave_all},
        {200, Event::heartbeat},
        {300, Event::heartbeat},
        {400, Event::heartbeat},
        {500, Event::heartbeat},
        {650, Event::heartbeat}},
       700,
       Verdict::idle,
       700},
      {"a later join stops it",
       {{100, Event::heartbeat},
        {200, Event::join},
        {300, Event::heartbeat},
        {400, Event::heartbeat},
        {500, Event::heartbeat},
        {600, Event::heartbeat}},
       650,
       Verdict::keep,
       720},
      {"another report of no channel does not restart it",
       {{50, Event::join},
        {100, Event::leave_all},
        {200, Event::heartbeat},
        {300, Event::leave_all},
        {400, Event::heartbeat},
        {500, Event::heartbeat},
        {650, Event::heartbeat}},
       700,
       Verdict::idle,
       700},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A default time_point is the start, so every instant is an offset in seconds from it.
    const Liveness::Clock::time_point start{};
    Liveness l({kIdle, kSilence}, start);
    for (const Event& e : c.events) {
      auto t = start + seconds(e.at);
      // Joins and leaves also count as hearing the client, so the silence clock restarts at each.
      l.heard(t);
      if (e.what == Event::join) l.channels(true, t);
      if (e.what == Event::leave_all) l.channels(false, t);
    }
    // The deadline is the earlier of the limits still in force. For example, after a join at 200
    // and a heartbeat at 600 only silence applies, giving 720. For a fresh connection silence at
    // 120 comes before idle at 600.
    EXPECT_EQ(l.check(start + seconds(c.asked_at)), c.expected);
    EXPECT_EQ(l.deadline(), start + seconds(c.deadline));
  }
}

}  // namespace
}  // namespace quillet::realtime
