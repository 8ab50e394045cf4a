// Pooled connections against a throwaway cluster (run by with_cluster.sh).
#include <gtest/gtest.h>

#include <poll.h>

#include <csignal>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "pg.h"

namespace quillet::gateway {
namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Ends the backend serving `pid` the way a restart does, and waits until it is gone.
void terminate_backend(PgConn& admin, const std::string& pid) {
  PgRows r;
  ASSERT_FALSE(admin.exec("SELECT pg_terminate_backend($1::int)", {pid}, r));
  for (int i = 0; i < 500; ++i) {
    PgRows left;
    ASSERT_FALSE(admin.exec("SELECT count(*) FROM pg_stat_activity WHERE pid = $1::int", {pid}, left));
    if (left.at(0, 0) == "0") return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  FAIL() << "backend " << pid << " did not end";
}

TEST(PgConn, AConnectionTheServerEndedWhileIdleIsReplacedBeforeUse) {
  ASSERT_FALSE(env("QUILLET_TEST_DB").empty());
  PgConn admin(env("QUILLET_TEST_DB_SUPERUSER"));
  PgPool pool(env("QUILLET_TEST_DB"), 1);
  std::string pid;
  {
    auto conn = pool.acquire();
    PgRows r;
    ASSERT_FALSE(conn->exec("SELECT pg_backend_pid()::text", {}, r));
    pid = *r.at(0, 0);
  }
  terminate_backend(admin, pid);

  // Reads and a transaction both go through on the pooled connection.
  auto conn = pool.acquire();
  PgRows r;
  auto err = conn->exec("SELECT $1::text", {std::string("after")}, r);
  ASSERT_FALSE(err) << err->sqlstate << " " << err->message;
  EXPECT_EQ(r.at(0, 0), "after");

  PgRows again;
  ASSERT_FALSE(conn->exec("SELECT pg_backend_pid()::text", {}, again));
  terminate_backend(admin, *again.at(0, 0));
  std::vector<PgRows> outs;
  err = conn->transaction({{"SELECT 1", {}}, {"SELECT 2", {}}}, outs);
  ASSERT_FALSE(err) << err->sqlstate << " " << err->message;
  ASSERT_EQ(outs.size(), 2u);
  EXPECT_EQ(outs[1].at(0, 0), "2");
}

TEST(PgConn, TheFirstStatementAfterAServerProcessCrashGoesThrough) {
  ASSERT_FALSE(env("QUILLET_TEST_DB").empty());
  PgPool pool(env("QUILLET_TEST_DB"), 1);
  {
    auto conn = pool.acquire();
    PgRows r;
    ASSERT_FALSE(conn->exec("SELECT 1", {}, r));
  }
  // Another session's process dies: the server ends every session, each
  // hearing why before its connection closes, and starts afresh. An idle
  // witness connection tells when the sessions have heard it.
  PGconn* witness = PQconnectdb(env("QUILLET_TEST_DB").c_str());
  ASSERT_EQ(PQstatus(witness), CONNECTION_OK);
  {
    PgConn other(env("QUILLET_TEST_DB_SUPERUSER"));
    PgRows r;
    ASSERT_FALSE(other.exec("SELECT pg_backend_pid()::text", {}, r));
    ASSERT_EQ(::kill(std::stoi(*r.at(0, 0)), SIGKILL), 0);
  }
  pollfd heard{PQsocket(witness), POLLIN, 0};
  ASSERT_EQ(poll(&heard, 1, 20000), 1) << "the sessions were not ended after the crash";
  PQfinish(witness);
  bool back = false;
  for (int i = 0; i < 1000 && !back; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    PgConn probe(env("QUILLET_TEST_DB"));
    PgRows r;
    back = probe.ok() && !probe.exec("SELECT 1", {}, r);
  }
  ASSERT_TRUE(back) << "the server did not come back after the crash";

  auto conn = pool.acquire();
  PgRows r;
  auto err = conn->exec("SELECT $1::text", {std::string("after the crash")}, r);
  ASSERT_FALSE(err) << err->sqlstate << " " << err->message << " " << err->detail;
  EXPECT_EQ(r.at(0, 0), "after the crash");
}

}  // namespace
}  // namespace quillet::gateway
