/*
 * Exercises Hub, which routes each Change to subscriptions whose bindings match and whose viewer
 * may read the row, and hands each one postgres_changes payload per visible row through its Sink.
 * The hub first asks Visibility for candidate users, then checks rows once per distinct viewer,
 * and FakeVisibility records the viewer count of every check. Deletes skip the read and go to the
 * change's audience. Other tests cover token expiry against a fixed clock, ending sessions,
 * replacing a subscription's viewer, the dispatcher thread fed by publish, the feed_up/feed_down
 * cycle that gates joins, and coalesce merging queued changes.
 */
#include "hub.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>
#include <set>

namespace quillet::realtime {
namespace {

using nlohmann::json;

// The hub's clock always reads 1000, so a viewer exp of 2000 is live while 999 counts as expired.
std::int64_t fixed_now() { return 1000; }
// Binding id source; each call returns the next number, starting at 501.
std::int64_t next_id() {
  static std::int64_t n = 500;
  return ++n;
}

// Row-level security stand-in: which user may read which task id.
struct FakeVisibility : Visibility {
  // operator[] creates an empty set for an unknown sub, so such a viewer reads nothing.
  std::map<std::string, std::set<std::string>> readable;  // sub -> ids
  // One entry per check call, holding the number of viewers passed, so tests can see how often the
  // hub asked and for how many viewers.
  std::vector<std::size_t> viewers_per_call;
  // Answers a grid of viewers by keys. Cell v, k holds a small record when viewer v may read key
  // k's id, and null otherwise.
  std::vector<std::vector<json>> check(const std::string&, const std::vector<json>& keys,
                                       const std::vector<Viewer>& viewers) override {
    viewers_per_call.push_back(viewers.size());
    std::vector<std::vector<json>> out(viewers.size(), std::vector<json>(keys.size(), nullptr));
    for (std::size_t v = 0; v < viewers.size(); ++v)
      for (std::size_t k = 0; k < keys.size(); ++k)
        if (readable[viewers[v].sub].count(keys[k]["id"].get<std::string>()))
          out[v][k] = {{"id", keys[k]["id"]}, {"title", "t"}};
    return out;
  }
  // When it holds a list, only those subs are checked, and an empty list leads to no check at all.
  // Left unset, the hub checks without narrowing.
  std::optional<std::vector<std::string>> narrowed;  // what candidates() answers
  std::optional<std::vector<std::string>> candidates(const std::string&, const std::vector<json>&) override {
    return narrowed;
  }
  // Column list that shows up in each payload's columns field.
  std::vector<Column> columns(const std::string&) override { return {{"id", "uuid"}, {"title", "text"}}; }
};

// delivered is atomic because the dispatcher thread increments it while the test thread polls it.
struct FakeSink : Sink {
  std::vector<std::pair<std::string, json>> got;
  std::atomic<int> delivered{0};
  std::vector<std::string> expired_topics;
  std::vector<std::string> interrupted_topics;
  void deliver(const std::string& topic, const std::string&, std::string payload) override {
    got.emplace_back(topic, json::parse(payload));
    ++delivered;
  }
  // Each lifecycle callback records the topic, so tests can tell which channels were expired,
  // interrupted or ended.
  void expired(const std::string& topic, const std::string&) override { expired_topics.push_back(topic); }
  void interrupted(const std::string& topic, const std::string&) override { interrupted_topics.push_back(topic); }
  void session_ended(const std::string& topic, const std::string&) override { ended_topics.push_back(topic); }
  std::vector<std::string> ended_topics;
};

// Each test gets a fresh FakeVisibility and a Hub reading the fixed clock.
struct HubTest : ::testing::Test {
  std::shared_ptr<FakeVisibility> vis = std::make_shared<FakeVisibility>();
  Hub hub{vis, &fixed_now};

  // Subscribes a new sink acting as sub, with the given bindings, token expiry and session. An
  // empty sub joins as anon with exp 0. Dropping the returned sink is how the gone-sink test
  // releases it.
  std::shared_ptr<FakeSink> join(const std::string& sub,
                                 json bindings = json::array({{{"event", "*"}, {"schema", "public"}}}),
                                 std::int64_t exp = 2000, const std::string& session = "") {
    auto sink = std::make_shared<FakeSink>();
    auto s = std::make_shared<Subscription>();
    s->sink = sink;
    s->topic = "realtime:quillet";
    s->join_ref = "6";
    s->viewer = {sub.empty() ? "anon" : "authenticated", sub, "{}", sub.empty() ? 0 : exp, session};
    s->bindings = parse_bindings({{"config", {{"postgres_changes", bindings}}}}, &next_id).bindings;
    hub.subscribe(s);
    return sink;
  }

  // Builds a tasks change with one {id} key per id and an optional audience of subs.
  static Change change(ChangeType type, std::vector<std::string> ids, std::vector<std::string> audience = {}) {
    Change c;
    c.table = "tasks";
    c.type = type;
    for (auto& id : ids) c.keys.push_back({{"id", id}});
    c.audience = std::move(audience);
    return c;
  }
};

// Only ann may read t1, so bob and anon get nothing. Ann's payload carries integer binding ids, a
// record from the visibility check, the key as old_record for an update, the fake's columns, null
// errors and a 24-character commit timestamp.
TEST_F(HubTest, AnEventReachesOnlyViewersWhoMayReadTheRow) {
  vis->readable["ann"] = {"t1"};
  auto ann = join("ann");
  auto bob = join("bob");
  auto anon = join("");
  hub.route(change(ChangeType::update, {"t1"}));
  ASSERT_EQ(ann->got.size(), 1u);
  EXPECT_TRUE(bob->got.empty());
  EXPECT_TRUE(anon->got.empty());

  const json& p = ann->got[0].second;
  ASSERT_EQ(p["ids"].size(), 1u);
  EXPECT_TRUE(p["ids"][0].is_number_integer());
  const json& d = p["data"];
  EXPECT_EQ(d["schema"], "public");
  EXPECT_EQ(d["table"], "tasks");
  EXPECT_EQ(d["type"], "UPDATE");
  EXPECT_EQ(d["record"]["title"], "t");
  EXPECT_EQ(d["old_record"], (json{{"id", "t1"}}));
  EXPECT_EQ(d["columns"][0], (json{{"name", "id"}, {"type", "uuid"}}));
  EXPECT_TRUE(d["errors"].is_null());
  EXPECT_EQ(d["commit_timestamp"].get<std::string>().size(), 24u);
}

// Two subscriptions as ann plus one as bob make two distinct viewers, hence one check of 2
// viewers. The unreadable t2 is skipped, and each of ann's channels gets t1 then t3 in key order,
// with an empty old_record for inserts.
TEST_F(HubTest, OneEventPerVisibleRowAndOneCheckPerDistinctViewer) {
  vis->readable["ann"] = {"t1", "t3"};
  auto a1 = join("ann");
  auto a2 = join("ann");
  join("bob");
  hub.route(change(ChangeType::insert, {"t1", "t2", "t3"}));
  ASSERT_EQ(vis->viewers_per_call, (std::vector<std::size_t>{2}));
  for (auto& s : {a1, a2}) {
    ASSERT_EQ(s->got.size(), 2u);
    EXPECT_EQ(s->got[0].second["data"]["record"]["id"], "t1");
    EXPECT_EQ(s->got[1].second["data"]["record"]["id"], "t3");
    EXPECT_EQ(s->got[0].second["data"]["old_record"], json::object());
  }
}

// Narrowing to ann and cat leaves only ann among the joined viewers. So the check sees one viewer,
// and bob gets nothing even though he could read the row; cat has no subscription.
TEST_F(HubTest, OnlyCandidatesAreCheckedAndAnonymousViewersAreNoCandidates) {
  vis->readable["ann"] = {"t1"};
  vis->readable["bob"] = {"t1"};                           // the policies would let bob read it ...
  vis->narrowed = std::vector<std::string>{"ann", "cat"};  // ... but he is no candidate
  auto ann = join("ann");
  auto bob = join("bob");
  auto anon = join("");
  hub.route(change(ChangeType::update, {"t1"}));
  EXPECT_EQ(vis->viewers_per_call, (std::vector<std::size_t>{1}));
  EXPECT_EQ(ann->got.size(), 1u);
  EXPECT_TRUE(bob->got.empty());
  EXPECT_TRUE(anon->got.empty());

  // An empty candidate list skips the check, and nothing new is delivered.
  vis->narrowed = std::vector<std::string>{};  // nobody could: no check at all
  vis->viewers_per_call.clear();
  hub.route(change(ChangeType::update, {"t1"}));
  EXPECT_TRUE(vis->viewers_per_call.empty());
  EXPECT_EQ(ann->got.size(), 1u);
}

// A delete goes to the subs named in its audience without calling check. Its old_record carries
// the key and its record is empty.
TEST_F(HubTest, DeletesGoToTheAudienceFromBeforeWithoutARead) {
  auto ann = join("ann");
  auto bob = join("bob");
  auto anon = join("");
  hub.route(change(ChangeType::del, {"t9"}, {"ann"}));
  EXPECT_TRUE(vis->viewers_per_call.empty());
  ASSERT_EQ(ann->got.size(), 1u);
  EXPECT_EQ(ann->got[0].second["data"]["type"], "DELETE");
  EXPECT_EQ(ann->got[0].second["data"]["old_record"], (json{{"id", "t9"}}));
  EXPECT_EQ(ann->got[0].second["data"]["record"], json::object());
  EXPECT_TRUE(bob->got.empty());
  EXPECT_TRUE(anon->got.empty());
}

// A subscription with several bindings still gets one event per row. Its ids list only the
// bindings that matched, here just the tasks UPDATE one, and a binding on another table gets
// nothing.
TEST_F(HubTest, BindingsSelectByEventAndOnlyMatchingIdsAreListed) {
  vis->readable["ann"] = {"t1"};
  auto both = join("ann", json::array({{{"event", "INSERT"}, {"schema", "public"}},
                                       {{"event", "UPDATE"}, {"schema", "public"}, {"table", "tasks"}}}));
  auto lists_only = join("ann", json::array({{{"event", "*"}, {"schema", "public"}, {"table", "lists"}}}));
  hub.route(change(ChangeType::update, {"t1"}));
  ASSERT_EQ(both->got.size(), 1u);
  EXPECT_EQ(both->got[0].second["ids"].size(), 1u);
  EXPECT_TRUE(lists_only->got.empty());
  // Nobody interested: no check at all.
  vis->viewers_per_call.clear();
  // With no binding on profiles, route makes no visibility check.
  Change c = change(ChangeType::update, {"t1"});
  c.table = "profiles";
  hub.route(c);
  EXPECT_TRUE(vis->viewers_per_call.empty());
}

// exp 999 is below the fixed clock's 1000, so the stale channel gets expired instead of the event
// and is removed, leaving one subscription.
TEST_F(HubTest, ExpiredTokensStopDeliveryAndErrorTheChannel) {
  vis->readable["ann"] = {"t1"};
  auto stale = join("ann", json::array({{{"event", "*"}, {"schema", "public"}}}), /*exp=*/999);
  auto fresh = join("ann");
  hub.route(change(ChangeType::update, {"t1"}));
  EXPECT_TRUE(stale->got.empty());
  EXPECT_EQ(stale->expired_topics, (std::vector<std::string>{"realtime:quillet"}));
  EXPECT_EQ(fresh->got.size(), 1u);
  EXPECT_EQ(hub.subscriptions(), 1u);
}

// end_session closes only channels carrying that session id. An empty id matches none, anonymous
// ones included. Ended channels are removed, so the later insert reaches only the other channel.
TEST_F(HubTest, AnEndedSessionClosesItsChannelsOnly) {
  vis->readable["u1"] = {"t1"};
  auto ended = join("u1", json::array({{{"event", "*"}, {"schema", "public"}}}), 2000, "s1");
  auto other = join("u1", json::array({{{"event", "*"}, {"schema", "public"}}}), 2000, "s2");
  auto anon = join("");
  hub.end_session("s1");
  hub.end_session("");  // anonymous channels have no session to end
  EXPECT_EQ(ended->ended_topics, std::vector<std::string>{"realtime:quillet"});
  EXPECT_TRUE(other->ended_topics.empty());
  EXPECT_TRUE(anon->ended_topics.empty());
  EXPECT_EQ(hub.subscriptions(), 2u);
  hub.route(change(ChangeType::insert, {"t1"}));
  EXPECT_EQ(ended->delivered, 0);
  EXPECT_EQ(other->delivered, 1);
}

// replace swaps the Subscription behind a handle, here turning an anonymous viewer into bob, so
// the same sink starts receiving. After unsubscribe the handle no longer resolves and replace
// returns false.
TEST_F(HubTest, TokenUpdateChangesWhoTheChannelActsAs) {
  vis->readable["bob"] = {"t1"};
  auto sink = std::make_shared<FakeSink>();
  auto s = std::make_shared<Subscription>();
  s->sink = sink;
  s->topic = "realtime:quillet";
  s->viewer = {"anon", "", "{}", 0, ""};
  s->bindings =
      parse_bindings({{"config", {{"postgres_changes", {{{"event", "*"}, {"schema", "public"}}}}}}}, &next_id).bindings;
  auto h = hub.subscribe(s);
  hub.route(change(ChangeType::update, {"t1"}));
  EXPECT_TRUE(sink->got.empty());
  auto as_bob = std::make_shared<Subscription>(*s);
  as_bob->viewer = {"authenticated", "bob", "{}", 2000, "s-bob"};
  EXPECT_TRUE(hub.replace(h, as_bob));
  hub.route(change(ChangeType::update, {"t1"}));
  EXPECT_EQ(sink->got.size(), 1u);
  hub.unsubscribe(h);
  EXPECT_FALSE(hub.replace(h, as_bob));
}

// A subscription whose sink was released must not stop delivery to the others. publish queues the
// change for the thread begun by start, so the test polls delivered for up to about five seconds
// before stop.
TEST_F(HubTest, GoneSinksAndTheDispatcherThread) {
  vis->readable["ann"] = {"t1"};
  { join("ann"); }  // the sink is released right away
  auto kept = join("ann");
  hub.start();
  hub.publish(change(ChangeType::update, {"t1"}));
  for (int i = 0; i < 500 && kept->delivered == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  hub.stop();
  EXPECT_EQ(kept->delivered, 1);
}

// when_live runs its callback at once while the feed is up, and holds it until feed_up otherwise.
// feed_down alone interrupts nothing. The following feed_up interrupts every joined channel and
// removes it, so the later route delivers nothing.
TEST_F(HubTest, JoinsWaitForTheFeedAndEveryReconnectInterruptsTheJoinedChannels) {
  int answered = 0;
  hub.when_live([&] { ++answered; });
  EXPECT_EQ(answered, 0);  // no LISTEN yet: a change now would reach no one

  hub.feed_up();
  EXPECT_EQ(answered, 1);
  hub.when_live([&] { ++answered; });
  EXPECT_EQ(answered, 2);

  vis->readable["ann"] = {"t1"};
  auto before = join("ann");
  hub.feed_down();
  hub.when_live([&] { ++answered; });
  EXPECT_EQ(answered, 2);
  EXPECT_TRUE(before->interrupted_topics.empty());

  hub.feed_up();
  EXPECT_EQ(answered, 3);
  EXPECT_EQ(before->interrupted_topics, (std::vector<std::string>{"realtime:quillet"}));
  EXPECT_EQ(hub.subscriptions(), 0u);
  hub.route(change(ChangeType::update, {"t1"}));
  EXPECT_TRUE(before->got.empty());
}

// coalesce merges adjacent changes with the same table and type into one, taking the union of
// their keys in first-seen order, here a then b. Deletes stay one per change. The last tasks
// update stays separate because other kinds lie between it and the first run, so seven changes
// become six.
TEST(Coalesce, MergesRunsOfTheSameKindAndKeepsDeletesApart) {
  auto mk = [](const char* table, ChangeType type, std::vector<std::string> ids) {
    Change c;
    c.table = table;
    c.type = type;
    for (auto& id : ids) c.keys.push_back({{"id", id}});
    return c;
  };
  std::deque<Change> q = {mk("tasks", ChangeType::update, {"a"}), mk("tasks", ChangeType::update, {"b", "a"}),
                          mk("tasks", ChangeType::insert, {"c"}), mk("lists", ChangeType::insert, {"d"}),
                          mk("lists", ChangeType::del, {"d"}),    mk("lists", ChangeType::del, {"e"}),
                          mk("tasks", ChangeType::update, {"a"})};
  auto out = coalesce(q);
  ASSERT_EQ(out.size(), 6u);
  EXPECT_EQ(out[0].keys, (std::vector<json>{{{"id", "a"}}, {{"id", "b"}}}));
  EXPECT_EQ(out[1].type, ChangeType::insert);
  EXPECT_EQ(out[2].table, "lists");
  EXPECT_EQ(out[3].keys, (std::vector<json>{{{"id", "d"}}}));
  EXPECT_EQ(out[4].keys, (std::vector<json>{{{"id", "e"}}}));
  EXPECT_EQ(out[5].type, ChangeType::update);
}

}  // namespace
}  // namespace quillet::realtime
