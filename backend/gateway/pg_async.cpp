#include "pg_async.h"

#include <poll.h>

#include <cstdio>
#include <cstdlib>

#include <boost/asio/post.hpp>

namespace quillet::gateway {

namespace net = boost::asio;

namespace {

// Answers booleans rather than the values set, which would send the token's
// claims back over the socket with every request. A switch of role does not
// bring the role's own settings with it: its statement timeout is set here.
const std::string kSetRole =
    "SELECT set_config('role', $1, true) IS NULL, set_config('request.jwt.claims', $2, true) IS NULL, "
    "set_config('statement_timeout', $3, true) IS NULL";
// The same, in a read-only transaction.
const std::string& set_role_sql(bool read_only) {
  static const std::string texts[2] = {kSetRole,
                                       kSetRole + ", set_config('transaction_read_only', 'on', true) IS NULL"};
  return texts[read_only ? 1 : 0];
}

// The statement timeouts roles set for themselves (ALTER ROLE ... SET), in
// milliseconds; a bare number is milliseconds to the database too.
std::unordered_map<std::string, long long> role_timeouts_ms(PGconn* conn) {
  PGresult* r = PQexec(conn,
                       "SELECT r.rolname, CASE WHEN o.option_value ~ '^[0-9]+$' THEN o.option_value::bigint "
                       "ELSE (extract(epoch FROM o.option_value::interval) * 1000)::bigint END "
                       "FROM pg_catalog.pg_roles r "
                       "CROSS JOIN LATERAL pg_catalog.pg_options_to_table(r.rolconfig) o "
                       "WHERE o.option_name = 'statement_timeout'");
  std::unordered_map<std::string, long long> out;
  if (PQresultStatus(r) == PGRES_TUPLES_OK)
    for (int i = 0; i < PQntuples(r); ++i) out[PQgetvalue(r, i, 0)] = std::strtoll(PQgetvalue(r, i, 1), nullptr, 10);
  PQclear(r);
  return out;
}

// The session's statement timeout in milliseconds; 0 when none or unknown.
long long statement_timeout_ms(PGconn* conn) {
  PGresult* r = PQexec(conn, "SELECT setting FROM pg_catalog.pg_settings WHERE name = 'statement_timeout'");
  long long ms = 0;
  if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1) ms = std::strtoll(PQgetvalue(r, 0, 0), nullptr, 10);
  PQclear(r);
  return ms;
}

}  // namespace

PgAsync::PgAsync(net::io_context& ioc, std::string conninfo)
    : ioc_(ioc), conninfo_(std::move(conninfo)), first_row_deadline_(ioc) {}

PgAsync::~PgAsync() {
  // libpq owns the descriptor; the reactor only lets go of it.
  if (socket_) socket_->release();
  if (cancel_) PQfreeCancel(cancel_);
  if (conn_) PQfinish(conn_);
}

std::optional<PgError> PgAsync::connect() {
  conn_ = PQconnectdb(conninfo_.c_str());
  if (PQstatus(conn_) == CONNECTION_OK) {
    statement_timeout_ms_ = statement_timeout_ms(conn_);
    role_timeout_ms_ = role_timeouts_ms(conn_);
    cancel_ = PQgetCancel(conn_);
  }
  if (PQstatus(conn_) != CONNECTION_OK || PQsetnonblocking(conn_, 1) != 0 || !PQenterPipelineMode(conn_)) {
    PgError e = connection_error(conn_);
    PQfinish(conn_);
    conn_ = nullptr;
    return e;
  }
  socket_.emplace(ioc_, PQsocket(conn_));
  ++generation_;
  return std::nullopt;
}

bool PgAsync::send_statement(PgJob& job, const std::string& sql, int n, const char* const* values, PgJob::Step step) {
  auto it = prepared_.find(sql);
  if (it == prepared_.end() && prepared_.size() < kMaxPreparedStatements) {
    it = prepared_.emplace(sql, Prepared{next_statement_name(statement_counter_), false}).first;
    if (!PQsendPrepare(conn_, it->second.name.c_str(), sql.c_str(), n, nullptr)) return false;
    job.prepares_[job.nprepares_++] = &it->first;
    job.steps_[job.nsteps_++] = PgJob::Step::kPrepare;
    job.steps_[job.nsteps_++] = step;
    return PQsendQueryPrepared(conn_, it->second.name.c_str(), n, values, nullptr, nullptr, 0);
  }
  job.steps_[job.nsteps_++] = step;
  // Not prepared yet (or still being prepared by an earlier job whose
  // outcome is unknown): one-off.
  if (it == prepared_.end() || !it->second.confirmed)
    return PQsendQueryParams(conn_, sql.c_str(), n, nullptr, values, nullptr, nullptr, 0);
  return PQsendQueryPrepared(conn_, it->second.name.c_str(), n, values, nullptr, nullptr, 0);
}

bool PgAsync::send(PgJob& job) {
  if (!job.role.empty()) {
    // The role's own limit, or the connection's where that is tighter.
    auto own = role_timeout_ms_.find(job.role);
    job.timeout_ms_ = statement_timeout_ms_;
    if (own != role_timeout_ms_.end() && own->second > 0 &&
        (statement_timeout_ms_ == 0 || own->second < statement_timeout_ms_))
      job.timeout_ms_ = own->second;
    job.untimed_ = job.stream && job.timeout_ms_ > 0 && cancel_;
    std::string timeout = job.untimed_ ? "0" : std::to_string(job.timeout_ms_);
    const char* values[3] = {job.role.c_str(), job.claims.c_str(), timeout.c_str()};
    if (!send_statement(job, set_role_sql(job.read_only), 3, values, PgJob::Step::kSetRole)) return false;
  }
  constexpr std::size_t kInline = 16;
  const char* inline_values[kInline];
  std::unique_ptr<const char*[]> heap_values;
  const char** values = inline_values;
  if (job.params.size() > kInline) {
    heap_values.reset(new const char*[job.params.size()]);
    values = heap_values.get();
  }
  for (std::size_t i = 0; i < job.params.size(); ++i) values[i] = job.params[i] ? job.params[i]->c_str() : nullptr;
  if (!send_statement(job, job.sql, int(job.params.size()), values, PgJob::Step::kMain)) return false;
  // The Sync ends this job's implicit transaction: the role and claims set
  // above end with it, whatever the next job on this connection is.
  return PQpipelineSync(conn_) == 1;
}

void PgJob::take_result(const PGresult* r) { copy_rows(r, rows); }

void PgJob::resume() {
  if (connection_) connection_->resume();
}

void PgAsync::submit(std::unique_ptr<PgJob> job) {
  job->connection_ = this;
  if (!conn_) {
    if (auto err = connect()) {
      job->error = std::move(*err);
      return job->done();
    }
  }
  bool sent = send(*job);
  sent_.push_back(std::move(job));
  if (sent_.size() == 1 && sent_.front()->untimed_) expect_first_row(*sent_.front());
  if (!sent || !flush()) return fail(connection_error(conn_));
  wait_read();
}

bool PgAsync::flush() {
  int r = PQflush(conn_);
  if (r < 0) return false;
  if (r > 0) wait_write();
  return true;
}

void PgAsync::wait_write() {
  if (writing_) return;
  writing_ = true;
  socket_->async_wait(net::posix::stream_descriptor::wait_write,
                      [this, gen = generation_](const boost::system::error_code& ec) {
                        if (gen != generation_) return;
                        writing_ = false;
                        if (ec) return fail(connection_error(conn_));
                        if (!flush()) fail(connection_error(conn_));
                      });
}

void PgAsync::wait_read() {
  if (reading_) return;
  reading_ = true;
  socket_->async_wait(net::posix::stream_descriptor::wait_read,
                      [this, gen = generation_](const boost::system::error_code& ec) {
                        if (gen != generation_) return;
                        reading_ = false;
                        if (ec) return fail(connection_error(conn_));
                        on_readable();
                      });
}

void PgAsync::on_readable() {
  // Paused: what the database sends waits in the socket, not in memory.
  if (paused_) return;
  if (!PQconsumeInput(conn_)) return fail(connection_error(conn_));
  if (writing_ && !flush()) return fail(connection_error(conn_));
  process();
}

void PgAsync::resume() {
  if (!paused_) return;
  paused_ = false;
  // Not from inside the job's own call: it may be in the middle of a row.
  net::post(ioc_, [this, gen = generation_] {
    if (gen != generation_ || paused_) return;
    process();
  });
}

void PgAsync::process() {
  if (!read_results() || paused_) return;
  // The reactor reports edges: data libpq left in the socket (a large
  // answer) raises no new one until the wait is armed again. Look first, so
  // what is there is read on after the thread's other work without a round
  // through epoll, and one large answer does not hold the thread. (Leaving
  // the look to the re-armed wait gained nothing measurable.)
  pollfd p{PQsocket(conn_), POLLIN, 0};
  if (!sent_.empty() && ::poll(&p, 1, 0) > 0) {
    reading_ = true;
    net::post(ioc_, [this, gen = generation_] {
      if (gen != generation_) return;
      reading_ = false;
      on_readable();
    });
    return;
  }
  // Kept armed while idle too, so a connection the server ends is noticed
  // before the next request is sent into it.
  wait_read();
}

bool PgAsync::read_results() {
  while (!sent_.empty() && !paused_) {
    PgJob& job = *sent_.front();
    // Single-row mode is set per statement, once it is the one whose results
    // come next and before any of them is read.
    if (job.stream && !job.single_row_tried_ && job.next_ < job.nsteps_ &&
        job.steps_[job.next_] == PgJob::Step::kMain) {
      job.single_row_tried_ = true;
      PQsetSingleRowMode(conn_);
    }
    if (PQisBusy(conn_)) break;
    PGresult* r = PQgetResult(conn_);
    if (job.next_ < job.nsteps_) {
      if (!r) {
        ++job.next_;  // this statement's results are complete
        continue;
      }
      ExecStatusType st = PQresultStatus(r);
      PgJob::Step step = job.steps_[job.next_];
      if (step == PgJob::Step::kMain && awaiting_first_row_ == &job) first_row_came();
      if (step == PgJob::Step::kPrepare) {
        const std::string* sql = job.prepares_[job.prepares_seen_++];
        auto it = prepared_.find(*sql);
        if (it != prepared_.end()) {
          if (st == PGRES_COMMAND_OK)
            it->second.confirmed = true;
          else
            prepared_.erase(it);  // may not exist on the server
        }
      }
      if (st == PGRES_FATAL_ERROR) {
        if (!job.error) job.error = result_error(r);
        // Cancelled here in place of the database's own timeout: said as it would.
        if (job.timed_out_ && job.error->sqlstate == "57014")
          job.error->message = "canceling statement due to statement timeout";
      } else if (step == PgJob::Step::kMain && job.stream && (st == PGRES_SINGLE_TUPLE || st == PGRES_TUPLES_OK)) {
        // Without single-row mode (it could not be set) all rows come at once.
        for (int i = 0, n = PQntuples(r); i < n; ++i)
          if (!job.take_row(r, i)) paused_ = true;
      } else if (step == PgJob::Step::kMain && (st == PGRES_TUPLES_OK || st == PGRES_COMMAND_OK)) {
        job.take_result(r);
      }
      PQclear(r);
      continue;
    }
    ExecStatusType st = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    PQclear(r);
    if (st != PGRES_PIPELINE_SYNC) {
      // Out of step with the server: nothing on this connection can be trusted.
      fail(connection_error(conn_));
      return false;
    }
    std::unique_ptr<PgJob> done = std::move(sent_.front());
    sent_.pop_front();
    if (awaiting_first_row_ == done.get()) first_row_came();
    // The database goes on with the next job now (or already did).
    if (!sent_.empty() && sent_.front()->untimed_) expect_first_row(*sent_.front());
    done->done();
  }
  if (PQstatus(conn_) != CONNECTION_OK) {
    fail(connection_error(conn_));
    return false;
  }
  return true;
}

void PgAsync::expect_first_row(PgJob& job) {
  awaiting_first_row_ = &job;
  first_row_deadline_.expires_after(std::chrono::milliseconds(job.timeout_ms_));
  // A wait that ran out just as its row came may still be queued: it is for
  // an earlier statement then.
  first_row_deadline_.async_wait([this, gen = generation_, seq = ++deadlines_](const boost::system::error_code& ec) {
    if (ec || gen != generation_ || seq != deadlines_ || !awaiting_first_row_) return;
    awaiting_first_row_->timed_out_ = true;
    awaiting_first_row_ = nullptr;
    // Blocks for the moment the server takes to accept the request; the
    // statement then ends with an error as on the database's own timeout.
    char why[256];
    if (!PQcancel(cancel_, why, sizeof why)) std::fprintf(stderr, "gateway: cannot cancel a statement: %s\n", why);
  });
}

void PgAsync::first_row_came() {
  awaiting_first_row_ = nullptr;
  ++deadlines_;
  first_row_deadline_.cancel();
}

void PgAsync::fail(PgError why) {
  std::deque<std::unique_ptr<PgJob>> jobs;
  jobs.swap(sent_);
  ++generation_;
  reading_ = writing_ = paused_ = false;
  first_row_came();
  if (cancel_) {
    PQfreeCancel(cancel_);
    cancel_ = nullptr;
  }
  if (socket_) {
    socket_->release();
    socket_.reset();
  }
  if (conn_) {
    PQfinish(conn_);
    conn_ = nullptr;
  }
  prepared_.clear();
  for (auto& job : jobs) {
    if (!job->error) job->error = why;
    job->done();
  }
}

}  // namespace quillet::gateway
