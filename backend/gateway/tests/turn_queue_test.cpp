#include <gtest/gtest.h>

#include <sstream>

#include "turn_queue.h"

namespace quillet::gateway {
namespace {

// Steps are "<key><source><job>" (a job of key `key` from source `source`,
// e.g. "ax1") or "-<key>" (that key's running job is over); each expects
// the jobs started then, separated by spaces, or "refused".
struct Step {
  const char* event;
  const char* started;
};
struct Case {
  const char* name;
  std::size_t slots, per_source;
  std::vector<Step> steps;
};

std::string run_step(TurnQueue<int>& q, const std::string& event) {
  std::vector<int> start;
  if (event[0] == '-') {
    q.done(event.substr(1), start);
  } else if (!q.submit(event.substr(0, 1), event.substr(1, 1), std::stoi(event.substr(2)), start)) {
    return "refused";
  }
  std::ostringstream s;
  for (int j : start) s << (s.tellp() ? " " : "") << j;
  return s.str();
}

TEST(TurnQueue, TakesKeysInTurns) {
  const std::vector<Case> cases = {
      {"one job per key runs at a time",
       4,
       100,
       {{"ax1", "1"}, {"ax2", ""}, {"ax3", ""}, {"-a", "2"}, {"-a", "3"}, {"-a", ""}}},
      {"another key runs beside a busy one at once",
       2,
       100,
       {{"ax1", "1"}, {"ax2", ""}, {"ax3", ""}, {"by1", "1"}, {"-b", ""}, {"-a", "2"}}},
      {"a free slot goes to the key whose turn is next, not to the one that sent most",
       1,
       100,
       {{"ax1", "1"},
        {"ax2", ""},
        {"ax3", ""},
        {"by1", ""},
        {"-a", "1"},  // b got in line while a ran: its turn before a's second
        {"-b", "2"},
        {"-a", "3"},
        {"-a", ""}}},
      {"a source past its bound is refused until one of its jobs is over",
       1,
       2,
       {{"ax1", "1"}, {"bx1", ""}, {"cx1", "refused"}, {"cy1", ""}, {"-a", "1"}, {"cx2", ""}, {"-b", "1"}}},
      {"an end of a key with nothing running changes nothing", 1, 100, {{"-a", ""}, {"ax1", "1"}, {"-a", ""}}},
  };
  for (const Case& c : cases) {
    TurnQueue<int> q(c.slots, c.per_source);
    for (std::size_t i = 0; i < c.steps.size(); ++i)
      EXPECT_EQ(run_step(q, c.steps[i].event), c.steps[i].started)
          << c.name << ", step " << i << " (" << c.steps[i].event << ")";
  }
}

}  // namespace
}  // namespace quillet::gateway
