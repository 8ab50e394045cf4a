#include <gtest/gtest.h>

#include <cctype>
#include <sstream>

#include "fair_share.h"

namespace quillet::gateway {
namespace {

// Steps are "<caller><job>" (a request of caller `caller`, e.g. "a1"; an
// upper-case caller is the same one, slow: "A1") or "-<connection>" (one
// request on that connection answered); each expects
// what is sent at that point, as "<job>@<connection>" separated by spaces.
struct Step {
  const char* event;
  const char* sent;
};
struct Case {
  const char* name;
  std::size_t connections, per_caller;
  std::vector<Step> steps;
  std::size_t spread_at = 1;
  std::size_t reserve = 0;
};

std::string run_step(FairShare<int>& share, const std::string& event) {
  std::vector<FairShare<int>::Dispatch> out;
  if (event[0] == '-')
    share.done(std::stoul(event.substr(1)), out);
  else
    share.submit(std::string(1, char(std::tolower(event[0]))), std::stoi(event.substr(1)), out,
                 std::isupper(static_cast<unsigned char>(event[0])) != 0);
  std::ostringstream s;
  for (const auto& d : out) s << (s.tellp() ? " " : "") << d.job << "@" << d.connection;
  return s.str();
}

TEST(FairShare, SharesConnectionsAmongCallers) {
  const std::vector<Case> cases = {
      {"one caller pipelines on the connections within its cap",
       2,
       1,
       {{"a1", "1@0"}, {"a2", "2@0"}, {"a3", "3@0"}, {"-0", ""}, {"-0", ""}, {"-0", ""}, {"a4", "4@0"}}},
      {"within its cap a caller takes a free connection, at its cap it pipelines",
       3,
       2,
       {{"a1", "1@0"}, {"a2", "2@1"}, {"a3", "3@0"}}},
      {"another caller gets the connection the first one cannot take",
       2,
       1,
       {{"a1", "1@0"}, {"a2", "2@0"}, {"b1", "1@1"}, {"b2", "2@1"}, {"a3", "3@0"}}},
      {"a caller holding no connection waits for the next one free",
       2,
       1,
       {{"a1", "1@0"}, {"b1", "1@1"}, {"c1", ""}, {"c2", ""}, {"-1", "1@1 2@1"}}},
      {"while others wait a caller stops adding to its connection",
       2,
       1,
       {{"a1", "1@0"},
        {"b1", "1@1"},
        {"c1", ""},
        {"a2", ""},
        {"-0", "1@0"},  // c waited longest
        {"-1", "2@1"},  // then a, whose queue kept its order
        {"-0", ""},
        {"-1", ""}}},
      {"a free connection skips a caller at its cap",
       3,
       1,
       {{"a1", "1@0"},
        {"b1", "1@1"},
        {"c1", "1@2"},
        {"a2", "2@0"},
        {"d1", ""},
        {"a3", ""},
        {"-0", ""},     // a's first of two
        {"-1", "1@1"},  // d first in line
        {"-0", "3@0"},  // a again once its connection is free
        {"-2", ""}}},   // nobody left waiting
      {"a caller given a free connection sends all it has waiting there",
       1,
       1,
       {{"a1", "1@0"},
        {"b1", ""},
        {"b2", ""},
        {"b3", ""},
        {"-0", "1@0 2@0 3@0"},
        {"a2", ""},
        {"-0", ""},
        {"-0", ""},
        {"-0", "2@0"}}},
      {"one connection and one cap: callers take turns",
       1,
       1,
       {{"a1", "1@0"}, {"b1", ""}, {"a2", ""}, {"c1", ""}, {"-0", "1@0"}, {"-0", "2@0"}, {"-0", "1@0"}}},
      {"pipelining goes to the held connection with the fewest in flight",
       3,
       2,
       {{"a1", "1@0"}, {"a2", "2@1"}, {"a3", "3@0"}, {"a4", "4@1"}, {"-1", ""}, {"a5", "5@1"}}},
      {"an answer on a free connection changes nothing", 2, 1, {{"-1", ""}, {"a1", "1@0"}, {"b1", "1@1"}}},
      {"a caller fills a connection spread_at deep before it takes another",
       3,
       2,
       {{"a1", "1@0"},
        {"a2", "2@0"},
        {"a3", "3@1"},
        {"a4", "4@1"},
        {"a5", "5@0"},  // at its cap: behind the fewest in flight
        {"-1", ""},
        {"-1", ""},
        {"a6", "6@1"},  // a connection run empty is given up and taken again
        {"a7", "7@1"}},
       2},
      {"below spread_at a caller still stops adding to its connection while others wait",
       2,
       1,
       {{"a1", "1@0"}, {"b1", "1@1"}, {"c1", ""}, {"a2", ""}, {"-0", "1@0"}, {"-1", "2@1"}},
       4},
      {"a caller holding a connection leaves the last free one to the next caller",
       3,
       3,
       {{"a1", "1@0"}, {"a2", "2@1"}, {"a3", "3@0"}, {"b1", "1@2"}, {"b2", "2@2"}, {"-1", ""}, {"a4", "4@0"}}},
      {"slow callers leave the reserved connection to a quick one",
       2,
       1,
       {{"A1", "1@0"}, {"B1", ""}, {"c1", "1@1"}, {"-0", "1@0"}, {"-1", ""}, {"-0", ""}},
       1,
       1},
      {"a quick caller in line goes before slow ones waiting longer",
       3,
       1,
       {{"A1", "1@0"},
        {"B1", "1@1"},
        {"C1", ""},
        {"d1", "1@2"},
        {"e1", ""},
        {"-2", "1@2"},  // e, though c waited longer
        {"-0", "1@0"},  // c once a slow one's connection is free
        {"-1", ""},
        {"-0", ""},
        {"-2", ""}},
       1,
       1},
      {"a slow caller holding a connection pipelines on it",
       2,
       1,
       {{"A1", "1@0"}, {"A2", "2@0"}, {"b1", "1@1"}, {"-0", ""}, {"-0", ""}},
       1,
       1},
      {"without a reserve slow callers take every connection",
       2,
       1,
       {{"A1", "1@0"}, {"B1", "1@1"}, {"c1", ""}, {"-1", "1@1"}}},
  };
  for (const Case& c : cases) {
    FairShare<int> share(c.connections, c.per_caller, c.spread_at, c.reserve);
    for (std::size_t i = 0; i < c.steps.size(); ++i)
      EXPECT_EQ(run_step(share, c.steps[i].event), c.steps[i].sent)
          << c.name << ", step " << i << " (" << c.steps[i].event << ")";
    EXPECT_EQ(share.waiting(), 0u) << c.name;
  }
}

// Random requests and answers from several callers, two of them slow: every
// request is sent exactly once, no connection ever carries two callers'
// requests at once, no caller holds more than its cap, and the slow ones
// never hold the reserved connection.
class FairShareRandom : public testing::TestWithParam<std::size_t> {};

TEST_P(FairShareRandom, EveryRequestIsSentOnceAndConnectionsAreNeverShared) {
  constexpr std::size_t kConns = 3, kCap = 2;
  FairShare<int> share(kConns, kCap, GetParam(), 1);
  auto slow = [](char who) { return who >= 'c'; };
  std::vector<std::deque<std::pair<int, char>>> on(kConns);  // (job, caller) in flight per connection
  std::vector<int> sent_count(2000, 0);
  unsigned seed = 7;
  auto rnd = [&] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  char caller_of[2000];
  int next = 0;
  auto apply = [&](std::vector<FairShare<int>::Dispatch>& out) {
    for (auto& d : out) {
      ++sent_count[d.job];
      on[d.connection].push_back({d.job, caller_of[d.job]});
    }
    out.clear();
    std::size_t held[4] = {}, slow_held = 0;
    for (std::size_t i = 0; i < kConns; ++i) {
      for (auto& [job, who] : on[i]) ASSERT_EQ(who, on[i].front().second) << "connection " << i << " shared";
      if (!on[i].empty()) ++held[on[i].front().second - 'a'];
      if (!on[i].empty() && slow(on[i].front().second)) ++slow_held;
      ASSERT_EQ(share.in_flight(i), on[i].size());
    }
    for (std::size_t h : held) ASSERT_LE(h, kCap);
    ASSERT_LE(slow_held, kConns - 1);
  };
  std::vector<FairShare<int>::Dispatch> out;
  while (next < 2000) {
    if (rnd() % 3) {
      caller_of[next] = char('a' + rnd() % 4);
      share.submit(std::string(1, caller_of[next]), next, out, slow(caller_of[next]));
      ++next;
    } else {
      std::size_t i = rnd() % kConns;
      if (on[i].empty()) continue;
      on[i].pop_front();
      share.done(i, out);
    }
    apply(out);
  }
  for (bool busy = true; busy;) {
    busy = false;
    for (std::size_t i = 0; i < kConns; ++i) {
      if (on[i].empty()) continue;
      busy = true;
      on[i].pop_front();
      share.done(i, out);
      apply(out);
    }
  }
  EXPECT_EQ(share.waiting(), 0u);
  for (int j = 0; j < 2000; ++j) EXPECT_EQ(sent_count[j], 1) << "job " << j;
}

// Pipelining at once, or a few requests deep before spreading.
INSTANTIATE_TEST_SUITE_P(SpreadAt, FairShareRandom, testing::Values(1, 3));

}  // namespace
}  // namespace quillet::gateway
