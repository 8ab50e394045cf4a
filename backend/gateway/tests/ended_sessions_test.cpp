/*
 * Checks EndedSessions, which keeps ended session ids for a fixed lifetime. add takes ids, each
 * with an offset, plus the current time, and returns only the ids it did not already hold. ended
 * answers whether an id is still refused at a time, and size counts the ids kept.
 */
#include "ended_sessions.h"

#include <gtest/gtest.h>

namespace quillet::gateway {
namespace {

using namespace std::chrono_literals;
using Clock = EndedSessions::Clock;

TEST(EndedSessions, RefusesASessionForAsLongAsItsTokensLive) {
  EndedSessions ended(3600s);
  Clock::time_point t0{};
  // With a 3600s lifetime an id is refused until t0 plus 3600s minus its offset, so b is refused
  // until t0+600s. old, at the full 3600s, has no time left and is neither kept nor returned.
  auto fresh = ended.add({{"a", 0s}, {"b", 3000s}, {"old", 3600s}}, t0);
  EXPECT_EQ(fresh, (std::vector<std::string>{"a", "b"}));

  struct Case {
    const char* id;
    Clock::duration at;
    bool refused;
  };
  for (auto c : std::vector<Case>{{"a", 0s, true},
                                  {"a", 3599s, true},
                                  {"a", 3600s, false},
                                  {"b", 599s, true},
                                  {"b", 600s, false},
                                  {"old", 0s, false},
                                  {"never", 0s, false},
                                  {"", 0s, false}})
    EXPECT_EQ(ended.ended(c.id, t0 + c.at), c.refused) << c.id << " at " << c.at.count();
}

TEST(EndedSessions, AnswersOnlyNewSessionsAndKeepsTheLaterEnd) {
  EndedSessions ended(100s);
  Clock::time_point t0{};
  ended.add({{"a", 90s}}, t0);
  // Heard again (a reload after a reconnect): not new, but kept longer.
  EXPECT_TRUE(ended.add({{"a", 0s}, {"c", 0s}}, t0) == std::vector<std::string>{"c"});
  EXPECT_TRUE(ended.ended("a", t0 + 50s));
}

TEST(EndedSessions, ForgetsWhatNoTokenCanNameAnyMore) {
  EndedSessions ended(100s);
  Clock::time_point t0{};
  ended.add({{"a", 0s}, {"b", 0s}}, t0);
  // At t0+200s both earlier ids are past their t0+100s end, so adding c drops them, and a counts
  // as new again.
  ended.add({{"c", 0s}}, t0 + 200s);
  EXPECT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended.add({{"a", 0s}}, t0 + 200s), std::vector<std::string>{"a"});
}

}  // namespace
}  // namespace quillet::gateway
