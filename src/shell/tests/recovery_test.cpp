/*
 * after_crash reloads when there was no earlier crash, or when the earlier one was at least
 * kCrashLoopWindow ago. It gives up when the earlier crash is more recent. The bound is exclusive:
 * one millisecond short of the window gives up, while exactly the window reloads.
 */
#include "shell/recovery.h"

#include <gtest/gtest.h>

namespace quillet::shell {
namespace {

TEST(AfterCrash, ReloadsUnlessThePageDiedAMomentAgo) {
  using namespace std::chrono_literals;
  const auto now = std::chrono::steady_clock::now();
  struct Case {
    std::optional<std::chrono::steady_clock::duration> since_previous;
    AfterCrash expected;
  } cases[] = {
      {std::nullopt, AfterCrash::reload},
      {0s, AfterCrash::give_up},
      {kCrashLoopWindow - 1ms, AfterCrash::give_up},
      {kCrashLoopWindow, AfterCrash::reload},
      {10min, AfterCrash::reload},
  };
  for (const auto& c : cases) {
    std::optional<std::chrono::steady_clock::time_point> previous;
    if (c.since_previous) previous = now - *c.since_previous;
    EXPECT_EQ(after_crash(previous, now), c.expected);
  }
}

}  // namespace
}  // namespace quillet::shell
