// A database connection owned by one I/O thread and driven without blocking:
// requests queue up on it and go out pipelined, each one its own implicit
// transaction ending at its own Sync, so the thread serves its other HTTP
// connections while the database works and several requests share one
// round trip.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <libpq-fe.h>

#include "pg.h"

namespace quillet::gateway {

class PgAsync;

// One request for PgAsync. The caller fills the inputs and overrides done(),
// which runs on the connection's thread with `rows` or `error` set.
//
// A job that sets `stream` gets the main statement's rows one at a time in
// take_row() instead (libpq's single-row mode), so a large result is never
// held whole; `rows` then stays empty. Such a statement lasts until its
// reader has taken the last row, so the database's statement timeout would
// cut a large answer to a slow reader: it is lifted for that statement, and
// the connection cancels the statement itself when its first row has not
// come within the timeout (the rows' work is done by then, see answer_sql).
class PgJob {
 public:
  virtual ~PgJob() = default;

  // With an empty role only `sql` runs; otherwise
  //   SELECT set_config('role',$role,true) IS NULL, set_config('request.jwt.claims',$claims,true) IS NULL,
  //          set_config('statement_timeout',<the role's own>,true) IS NULL
  // runs first in the same transaction.
  std::string role;
  std::string claims;
  std::string sql;
  PgParams params;

  bool stream = false;
  // The job's transaction is read-only: what GET and HEAD run may not write.
  bool read_only = false;

  PgRows rows;
  std::optional<PgError> error;

 protected:
  virtual void done() = 0;
  // Row `i` of `r`, of the main statement. Returning false stops the
  // connection's reading (the database then waits on its socket) until
  // resume() is called.
  virtual bool take_row(const PGresult* /*r*/, int /*i*/) { return true; }
  // The main statement's rows when not streamed, all at once; `r` is valid
  // only during the call. By default they are copied into `rows`.
  virtual void take_result(const PGresult* r);
  // Reading goes on after take_row() returned false; on this connection's
  // thread, before done().
  void resume();

 private:
  friend class PgAsync;
  PgAsync* connection_ = nullptr;
  bool single_row_tried_ = false;
  // The statement timeout is lifted for the main statement; the connection
  // cancelled it for taking too long before its first row.
  bool untimed_ = false, timed_out_ = false;
  // The statement timeout of the job's role.
  long long timeout_ms_ = 0;
  enum class Step : unsigned char { kPrepare, kSetRole, kMain };
  Step steps_[4] = {};
  // The texts this job prepares, forgotten again if a prepare fails.
  const std::string* prepares_[2] = {nullptr, nullptr};
  unsigned char nsteps_ = 0, next_ = 0, nprepares_ = 0, prepares_seen_ = 0;
};

class PgAsync {
 public:
  PgAsync(boost::asio::io_context& ioc, std::string conninfo);
  ~PgAsync();
  PgAsync(const PgAsync&) = delete;
  PgAsync& operator=(const PgAsync&) = delete;

  // Sends the job. Must be called on the thread running `ioc`; done() runs
  // on that thread, later or (when the database cannot be reached) at once.
  void submit(std::unique_ptr<PgJob> job);

 private:
  friend class PgJob;
  void resume();
  // Hands the results that are in to their jobs, then waits for more.
  void process();
  std::optional<PgError> connect();
  bool send(PgJob& job);
  bool send_statement(PgJob& job, const std::string& sql, int n, const char* const* values, PgJob::Step step);
  bool flush();
  void wait_read();
  void wait_write();
  void on_readable();
  bool read_results();
  void fail(PgError why);
  // The front job's statements have begun: the first row of its untimed
  // statement is due within the statement timeout, else it is cancelled.
  // (The database sends the results before it only with that row.)
  void expect_first_row(PgJob& job);
  void first_row_came();

  boost::asio::io_context& ioc_;
  std::string conninfo_;
  PGconn* conn_ = nullptr;
  std::optional<boost::asio::posix::stream_descriptor> socket_;
  bool reading_ = false, writing_ = false;
  // A streaming job asked to stop reading until it catches up.
  bool paused_ = false;
  // Jobs whose results are still to come, in the order they were sent.
  std::deque<std::unique_ptr<PgJob>> sent_;
  // SQL text -> statement name; a name is used by later jobs only once its
  // prepare has succeeded (until then they run the text unnamed).
  struct Prepared {
    std::string name;
    bool confirmed = false;
  };
  std::unordered_map<std::string, Prepared> prepared_;
  unsigned long statement_counter_ = 0;
  // The session's statement timeout (0: none), read once connected, and what
  // cancels a statement on it.
  long long statement_timeout_ms_ = 0;
  std::unordered_map<std::string, long long> role_timeout_ms_;
  PGcancel* cancel_ = nullptr;
  boost::asio::steady_timer first_row_deadline_;
  PgJob* awaiting_first_row_ = nullptr;
  unsigned long deadlines_ = 0;
  // Bumped on every reset so that waits of an old socket are ignored.
  unsigned long generation_ = 0;
};

}  // namespace quillet::gateway
