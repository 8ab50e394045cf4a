// The fair order of posts and the dispatcher that follows it: endpoints that
// never answer hold back only their own account's and host's pushes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "dispatcher.h"
#include "fair_queue.h"

namespace quillet::push {
namespace {

struct Add {
  std::string account, host, item;
};

// Adds everything, then takes until nothing may start: what started, in order.
std::vector<std::string> started(FairLimits limits, const std::vector<Add>& adds) {
  FairQueue<std::string> q(limits);
  for (const auto& a : adds) q.add(a.account, a.host, a.item);
  std::vector<std::string> out;
  while (auto t = q.take()) out.push_back(t->item);
  return out;
}

TEST(FairQueue, TakesAccountsInTurnWithinTheirCapsAndTheirHosts) {
  struct Case {
    const char* what;
    FairLimits limits;
    std::vector<Add> adds;
    std::vector<std::string> want;
  } cases[] = {
      {"accounts take turns, whoever queued more",
       {2, 16, 200},
       {{"a", "h", "a1"}, {"a", "h", "a2"}, {"a", "h", "a3"}, {"b", "h", "b1"}},
       {"a1", "b1", "a2"}},
      {"an account's cap holds back its own pushes only",
       {1, 16, 200},
       {{"a", "h", "a1"}, {"a", "h", "a2"}, {"b", "h", "b1"}, {"c", "g", "c1"}},
       {"a1", "b1", "c1"}},
      {"a host's cap holds back pushes to it, not to other hosts",
       {2, 2, 200},
       {{"a", "slow", "a1"}, {"b", "slow", "b1"}, {"c", "slow", "c1"}, {"c", "fast", "c2"}, {"d", "fast", "d1"}},
       {"a1", "b1", "c2", "d1"}},
      {"an account's next push on a free host goes ahead of one on a full host",
       {2, 1, 200},
       {{"a", "slow", "a1"}, {"a", "slow", "a2"}, {"a", "fast", "a3"}},
       {"a1", "a3"}},
  };
  for (const auto& c : cases) EXPECT_EQ(started(c.limits, c.adds), c.want) << c.what;
}

TEST(FairQueue, FreesCapsAsPostsEndAndTurnsAwayAnAccountsOverflow) {
  FairQueue<int> q({1, 16, 2});
  EXPECT_TRUE(q.add("a", "h", 1));
  EXPECT_TRUE(q.add("a", "h", 2));
  EXPECT_FALSE(q.add("a", "h", 3)) << "two may wait per account";
  EXPECT_TRUE(q.add("b", "h", 4)) << "another account still queues";
  auto first = q.take();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->item, 1);
  EXPECT_EQ(q.take()->item, 4);
  EXPECT_FALSE(q.take()) << "a's cap of one is taken";
  EXPECT_TRUE(q.add("a", "h", 5)) << "a has room to wait again";
  q.finished("a", "h");
  EXPECT_EQ(q.take()->item, 2);
  EXPECT_EQ(q.waiting(), 1u);
}

// 96 endpoints of ten accounts on a host that never answers until released,
// then one reminder of another account: it is posted while they all hang.
TEST(Dispatcher, PostsOtherAccountsWhileEndpointsOfOneHostHang) {
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  int hanging = 0;
  std::promise<void> victim_posted;
  auto send = [&](const DuePush& p, std::string&) {
    if (p.user_id == "victim") {
      victim_posted.set_value();
      return Outcome::Sent;
    }
    std::unique_lock lock(mu);
    ++hanging;
    cv.notify_all();
    cv.wait(lock, [&] { return released; });
    return Outcome::Failed;
  };
  // Ten accounts may run 20 posts, the host's cap allows 16, and 32 posters leave room.
  Dispatcher dispatcher(send, 32, {2, 16, 200});
  for (int i = 0; i < 96; ++i) {
    DuePush p;
    p.endpoint = "https://stall.example/" + std::to_string(i);
    p.user_id = "attacker" + std::to_string(i % 10);
    dispatcher.add(p);
  }
  {
    // Every poster the host's cap allows is hanging before the victim's push comes.
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return hanging == 16; }));
  }
  DuePush victim;
  victim.endpoint = "https://push.example/v";
  victim.user_id = "victim";
  auto posted = victim_posted.get_future();
  dispatcher.add(victim);
  EXPECT_EQ(posted.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(hanging, 16) << "no further post to the hanging host started";
    released = true;
  }
  cv.notify_all();
  dispatcher.wait_idle();
  auto finished = dispatcher.take_finished();
  EXPECT_EQ(finished.size(), 97u);
  EXPECT_EQ(
      std::count_if(finished.begin(), finished.end(), [](const Finished& f) { return f.outcome == Outcome::Sent; }), 1);
}

}  // namespace
}  // namespace quillet::push
