// The database side of the feed against a real cluster (tests/with_cluster.sh):
// visibility read back as each viewer, failure isolation between viewers,
// recovery from dropped connections, and LISTEN.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <libpq-fe.h>

#include "change.h"
#include "pg_listener.h"
#include "pg_visibility.h"

namespace quillet::realtime {
namespace {

using nlohmann::json;

// Throws with a hint when the variable is missing or empty, so the suite fails at once outside its
// cluster script.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) throw std::runtime_error(std::string(name) + " is not set: run this through tests/with_cluster.sh");
  return v;
}

// Runs SQL as the superuser.
void su(const std::string& sql) {
  // Opens a new connection per statement and accepts both command and query results, so a select
  // such as the terminate call also passes.
  PGconn* c = PQconnectdb(env("QUILLET_TEST_DB_SUPERUSER").c_str());
  PGresult* r = PQexec(c, sql.c_str());
  std::string err =
      PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK ? "" : PQerrorMessage(c);
  PQclear(r);
  PQfinish(c);
  // The error text is copied before PQclear and PQfinish free the result and connection, then
  // thrown.
  if (!err.empty()) throw std::runtime_error(err);
}

// Fixed ids that the setup inserts; only the owner and the member are linked to the list.
const std::string kOwner = "11111111-1111-4111-8111-111111111111";
const std::string kMember = "22222222-2222-4222-8222-222222222222";
const std::string kStranger = "33333333-3333-4333-8333-333333333333";
const std::string kList = "aaaaaaaa-0000-4000-8000-000000000001";

// Authenticated viewer whose claims carry the same sub, with exp 0 and no session.
Viewer user(const std::string& id) {
  return {"authenticated", id, R"({"role":"authenticated","sub":")" + id + "\"}", 0, ""};
}
Viewer anon() { return {"anon", "", R"({"role":"anon"})", 0, ""}; }

class PgTest : public ::testing::Test {
 protected:
  // Runs once per suite. It inserts three users and one list owned by kOwner, and adds kMember
  // with the viewer role, so kStranger has no link to the list.
  static void SetUpTestSuite() {
    su("insert into auth.users (id, email, email_confirmed_at) values ('" + kOwner + "', 'o@example.com', now()), ('" +
       kMember + "', 'm@example.com', now()), ('" + kStranger + "', 's@example.com', now())");
    su("insert into public.lists (id, owner_id, name, position, updated_at) values ('" + kList + "', '" + kOwner +
       "', 'Groceries', 1, '2026-12-12T10:00:00.000Z')");
    su("insert into public.list_members (list_id, user_id, role) values ('" + kList + "', '" + kMember +
       "', 'viewer')");
  }
  // The real list id plus an id with no row, so each check answers both a hit and a miss.
  static std::vector<json> keys() {
    return {json{{"id", kList}}, json{{"id", "aaaaaaaa-0000-4000-8000-00000000ffff"}}};
  }
};

TEST_F(PgTest, ReadsTheRowAsEachViewer) {
  PgVisibility vis(env("QUILLET_TEST_DB"), 2);
  // The owner reads the list with its stored columns and the member reads it through membership.
  // The stranger and anon read nothing, and the missing id is null for everyone.
  auto seen = vis.check("lists", keys(), {user(kOwner), user(kStranger), user(kMember), anon()});
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0][0]["name"], "Groceries");
  EXPECT_EQ(seen[0][0]["updated_at"], "2026-12-12T10:00:00.000Z");
  EXPECT_TRUE(seen[0][1].is_null());  // no such row
  EXPECT_TRUE(seen[1][0].is_null());
  EXPECT_EQ(seen[2][0]["id"], kList);
  EXPECT_TRUE(seen[3][0].is_null());

  auto cols = vis.columns("lists");
  ASSERT_FALSE(cols.empty());
  EXPECT_EQ(cols[0].name, "id");
  EXPECT_EQ(cols[0].type, "uuid");
}

TEST_F(PgTest, NarrowsToWhoCouldSeeTheRows) {
  PgVisibility vis(env("QUILLET_TEST_DB"), 1);
  // candidates answers the users who could see the given rows. The result is sorted before
  // comparing, since the test does not rely on its order.
  auto users = vis.candidates("lists", {json{{"id", kList}}});
  ASSERT_TRUE(users);
  std::sort(users->begin(), users->end());
  EXPECT_EQ(*users, (std::vector<std::string>{kOwner, kMember}));
  // For the membership row, two users are expected.
  EXPECT_EQ(vis.candidates("list_members", {json{{"list_id", kList}, {"user_id", kMember}}})->size(), 2u);
}

// Viewers 1, 63, 64, 100 and 149 get an unknown role, and 99 gets unparsable claims. Each must see
// null for the list, while every other owner viewer, at the multiples of three, still sees it.
TEST_F(PgTest, AFailingViewerSeesNothingAndSpoilsNoOtherInAnyBatch) {
  // Enough viewers for several connections and several pipeline batches.
  std::vector<Viewer> viewers;
  for (int i = 0; i < 150; ++i) viewers.push_back(i % 3 == 0 ? user(kOwner) : user(kStranger));
  for (int bad : {1, 63, 64, 100, 149}) viewers[bad] = {"no_such_role", kOwner, "{}", 0, ""};
  viewers[99] = {"authenticated", kOwner, "not json", 0, ""};
  PgVisibility vis(env("QUILLET_TEST_DB"), 3);
  auto seen = vis.check("lists", keys(), viewers);
  for (std::size_t v = 0; v < viewers.size(); ++v) {
    bool should =
        viewers[v].role == "authenticated" && viewers[v].sub == kOwner && viewers[v].claims_json != "not json";
    EXPECT_EQ(!seen[v][0].is_null(), should) << "viewer " << v;
  }
}

TEST_F(PgTest, RecoversWhenItsConnectionsAreDropped) {
  PgVisibility vis(env("QUILLET_TEST_DB"), 2);
  std::vector<Viewer> viewers(40, user(kOwner));
  // A first check over 40 owner viewers opens connections, and then every backend whose
  // application name starts with quillet-realtime is terminated. The next check and candidates
  // must still succeed.
  ASSERT_FALSE(vis.check("lists", keys(), viewers)[39][0].is_null());
  su("select pg_terminate_backend(pid) from pg_stat_activity where application_name like 'quillet-realtime %'");
  auto seen = vis.check("lists", keys(), viewers);
  for (const auto& s : seen) EXPECT_FALSE(s[0].is_null());
  EXPECT_TRUE(vis.candidates("lists", {json{{"id", kList}}}));
}

TEST_F(PgTest, ListensAndListensAgainAfterADrop) {
  std::mutex mu;
  std::vector<std::string> got;
  // The callback and the test thread both touch got, so each holds mu while doing so.
  PgListener listener(env("QUILLET_TEST_DB"), kNotifyChannel, [&](std::string_view p) {
    std::lock_guard lock(mu);
    got.emplace_back(p);
  });
  listener.start();
  // Polls pred every 10 ms for up to about five seconds and returns its final value.
  auto wait_for = [&](auto pred) {
    for (int i = 0; i < 500 && !pred(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return pred();
  };
  auto count = [&] {
    std::lock_guard lock(mu);
    return got.size();
  };
  ASSERT_TRUE(wait_for([&] { return listener.listening(); }));

  // The triggers' own notification for a change.
  su("update public.lists set name = 'Renamed' where id = '" + kList + "'");
  ASSERT_TRUE(wait_for([&] { return count() == 1; }));
  {
    std::lock_guard lock(mu);
    auto change = parse_change(got[0]);
    ASSERT_TRUE(change.change) << change.error;
    EXPECT_EQ(change.change->table, "lists");
    EXPECT_EQ(change.change->type, ChangeType::update);
    EXPECT_EQ(change.change->keys, (std::vector<json>{{{"id", kList}}}));
  }

  // After its backend is killed, the listener must reconnect, seen as connections reaching 2, and
  // listen again before a hand-sent notify on quillet_realtime can arrive.
  su("select pg_terminate_backend(pid) from pg_stat_activity where application_name like 'quillet-realtime %'");
  ASSERT_TRUE(wait_for([&] { return listener.connections() >= 2 && listener.listening(); }));
  su("notify quillet_realtime, 'after the drop'");
  ASSERT_TRUE(wait_for([&] { return count() == 2; }));
  std::lock_guard lock(mu);
  EXPECT_EQ(got[1], "after the drop");
  listener.stop();
}

}  // namespace
}  // namespace quillet::realtime
