/*
 * Checks how a database error becomes an HTTP status and a JSON body. Errors that mean the
 * database is out of reach become 503, with a fixed message and no detail or hint, so socket paths
 * and server hints never reach the client. Other errors keep their own text.
 */
#include <gtest/gtest.h>

#include "pg_errors.h"

namespace quillet::gateway {
namespace {

TEST(PgErrorBody, UnavailableAnswersSayNothingOfTheInternals) {
  struct Case {
    const char* sqlstate;
    unsigned status;
  };
  // These cover a broken connection, an administrator shutdown, a server that is still starting,
  // and too many connections. All four answer 503.
  for (const Case& c : {Case{"08006", 503u}, Case{"57P01", 503u}, Case{"57P03", 503u}, Case{"53300", 503u}}) {
    PgError e{c.sqlstate, "the database cannot be reached",
              "connection to server on socket \"/home/u/.local/share/quillet-backend/.s.PGSQL.5432\" failed",
              "is the server running locally?"};
    EXPECT_EQ(status_for_sqlstate(e.sqlstate, false), c.status) << c.sqlstate;
    nlohmann::json body = pg_error_body(e);
    EXPECT_EQ(body["message"], kDatabaseUnavailable) << c.sqlstate;
    EXPECT_EQ(body["code"], c.sqlstate);
    // The detail names a local socket path, and that text must appear nowhere in the serialized
    // body.
    EXPECT_EQ(body.dump().find("socket"), std::string::npos) << body.dump();
    EXPECT_TRUE(body["details"].is_null()) << body.dump();
    EXPECT_TRUE(body["hint"].is_null()) << body.dump();
  }
}

TEST(PgErrorBody, OtherErrorsKeepTheirMessageDetailAndHint) {
  // 23505 is a unique violation. The detail comes out under the key "details", not "detail".
  PgError e{"23505", "duplicate key value violates unique constraint", "Key (id)=(1) already exists.", "Use another"};
  EXPECT_EQ(status_for_sqlstate(e.sqlstate, false), 409u);
  nlohmann::json body = pg_error_body(e);
  EXPECT_EQ(body["message"], e.message);
  EXPECT_EQ(body["details"], e.detail);
  EXPECT_EQ(body["hint"], e.hint);
}

}  // namespace
}  // namespace quillet::gateway
