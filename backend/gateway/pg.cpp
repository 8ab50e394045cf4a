#include "pg.h"

#include <poll.h>

#include <cstring>

namespace quillet::gateway {

namespace {

const char* field(const PGresult* r, int code) {
  const char* v = PQresultErrorField(r, code);
  return v ? v : "";
}

}  // namespace

PgError result_error(const PGresult* r) {
  PgError e;
  e.sqlstate = field(r, PG_DIAG_SQLSTATE);
  e.message = field(r, PG_DIAG_MESSAGE_PRIMARY);
  e.detail = field(r, PG_DIAG_MESSAGE_DETAIL);
  e.hint = field(r, PG_DIAG_MESSAGE_HINT);
  if (e.sqlstate.empty()) e.sqlstate = "XX000";
  if (e.message.empty()) e.message = "database error";
  return e;
}

void copy_rows(const PGresult* r, PgRows& out) {
  int nf = PQnfields(r), nt = PQntuples(r);
  out.columns.clear();
  out.rows.clear();
  out.columns.reserve(nf);
  for (int f = 0; f < nf; ++f) out.columns.emplace_back(PQfname(r, f));
  out.rows.resize(nt);
  for (int t = 0; t < nt; ++t) {
    auto& row = out.rows[t];
    row.reserve(nf);
    for (int f = 0; f < nf; ++f) {
      if (PQgetisnull(r, t, f))
        row.emplace_back(std::nullopt);
      else
        row.emplace_back(std::string(PQgetvalue(r, t, f), PQgetlength(r, t, f)));
    }
  }
  const char* n = PQcmdTuples(const_cast<PGresult*>(r));
  out.affected = n && *n ? std::atol(n) : 0;
}

std::string next_statement_name(unsigned long& counter) {
  // Appended rather than `"s" + to_string(...)`: GCC 12 at -O3 warns
  // falsely (-Wrestrict) on the latter.
  std::string name = "s";
  name += std::to_string(++counter);
  return name;
}

PgError connection_error(PGconn* conn) {
  PgError e;
  e.sqlstate = "08006";
  e.message = "the database cannot be reached";
  if (conn) {
    std::string m = PQerrorMessage(conn);
    while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
    e.detail = m;
  }
  return e;
}

PgConn::PgConn(std::string conninfo) : conninfo_(std::move(conninfo)) { connect(); }

void PgConn::connect() {
  conn_ = PQconnectdb(conninfo_.c_str());
  ended_notice_ = false;
  PQsetNoticeReceiver(conn_, &PgConn::on_notice, this);
}

// What the server sends an idle connection reaches libpq's notice receiver.
// A fatal error, or the warning that every session ends after a crash of
// another server process (57P02), means the connection is gone, even while
// its close has not arrived yet.
void PgConn::on_notice(void* self, const PGresult* r) {
  const char* severity = PQresultErrorField(r, PG_DIAG_SEVERITY_NONLOCALIZED);
  const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
  if ((severity && (std::strcmp(severity, "FATAL") == 0 || std::strcmp(severity, "PANIC") == 0)) ||
      (state && std::strncmp(state, "57P0", 4) == 0))
    static_cast<PgConn*>(self)->ended_notice_ = true;
}

PgConn::~PgConn() {
  if (conn_) PQfinish(conn_);
}

bool PgConn::ok() const { return conn_ && PQstatus(conn_) == CONNECTION_OK; }

namespace {

// An idle connection has nothing to read unless the server ended it (a
// restart sends its notice, then closes) or sent a notification. What was
// read is parsed at once (PQisBusy), so that a notice of the end reaches
// on_notice even while the close itself has not arrived.
bool ended_while_idle(PGconn* conn) {
  pollfd p{PQsocket(conn), POLLIN, 0};
  if (p.fd < 0) return true;
  if (poll(&p, 1, 0) <= 0) return false;
  if (!PQconsumeInput(conn)) return true;
  PQisBusy(conn);
  return PQstatus(conn) != CONNECTION_OK;
}

// The server ended the session before it did any of the work: nothing was
// committed, so the same statements may go again on a fresh connection.
bool ended_by_server(const PgError& e) { return e.sqlstate.rfind("57P0", 0) == 0; }

}  // namespace

bool PgConn::ensure() {
  if (ok() && !ended_while_idle(conn_) && !ended_notice_) return true;
  prepared_.clear();
  if (conn_) PQfinish(conn_);
  connect();
  return ok();
}

void PgConn::drop() {
  prepared_.clear();
  pending_prepares_.clear();
  if (conn_) PQfinish(conn_);
  conn_ = nullptr;
}

const std::string& PgConn::statement_name(const std::string& sql, bool& needs_prepare) {
  static const std::string unnamed;
  auto it = prepared_.find(sql);
  if (it != prepared_.end()) {
    needs_prepare = false;
    return it->second;
  }
  if (prepared_.size() >= kMaxPreparedStatements) {
    needs_prepare = false;
    return unnamed;
  }
  needs_prepare = true;
  return prepared_.emplace(sql, next_statement_name(statement_counter_)).first->second;
}

bool PgConn::send(const std::string& sql, const PgParams& params) {
  std::vector<const char*> values(params.size());
  for (std::size_t i = 0; i < params.size(); ++i) values[i] = params[i] ? params[i]->c_str() : nullptr;
  bool needs_prepare = false;
  const std::string& name = statement_name(sql, needs_prepare);
  if (name.empty())
    return PQsendQueryParams(conn_, sql.c_str(), int(params.size()), nullptr, values.data(), nullptr, nullptr, 0);
  if (needs_prepare) {
    if (!PQsendPrepare(conn_, name.c_str(), sql.c_str(), int(params.size()), nullptr)) return false;
    pending_prepares_.push_back(sql);
  }
  return PQsendQueryPrepared(conn_, name.c_str(), int(params.size()), values.data(), nullptr, nullptr, 0);
}

void PgConn::reset_after_failure() {
  // A statement prepared in a failed pipeline may not exist on the server.
  for (const auto& sql : pending_prepares_)
    if (!sql.empty()) prepared_.erase(sql);
  pending_prepares_.clear();
  if (PQpipelineStatus(conn_) != PQ_PIPELINE_OFF) PQexitPipelineMode(conn_);
  if (ok() && PQtransactionStatus(conn_) != PQTRANS_IDLE) {
    PGresult* r = PQexec(conn_, "ROLLBACK");
    PQclear(r);
  }
}

std::optional<PgError> PgConn::pipeline(const std::vector<const Statement*>& statements, std::vector<PgRows>& outs,
                                        std::size_t first_reported) {
  if (!ensure()) return connection_error(conn_);
  pending_prepares_.clear();
  if (!PQenterPipelineMode(conn_)) return connection_error(conn_);
  // Count the results to read: each prepare yields one too.
  std::vector<int> kinds;  // 0 = prepare, 1 = statement
  std::size_t prepare_index = 0;
  for (const Statement* s : statements) {
    std::size_t before = pending_prepares_.size();
    if (!send(s->sql, s->params)) {
      reset_after_failure();
      PQreset(conn_);
      ended_notice_ = false;
      prepared_.clear();
      return connection_error(conn_);
    }
    if (pending_prepares_.size() != before) kinds.push_back(0);
    kinds.push_back(1);
  }
  if (!PQpipelineSync(conn_)) {
    reset_after_failure();
    return connection_error(conn_);
  }
  std::optional<PgError> err;
  std::size_t statement_index = 0;
  bool lost = false;
  for (int kind : kinds) {
    PGresult* r = PQgetResult(conn_);
    if (!r) {
      lost = true;
      break;
    }
    ExecStatusType st = PQresultStatus(r);
    if (kind == 0) {
      // A prepare that went through stays known, even if a later statement fails.
      if (st == PGRES_COMMAND_OK) pending_prepares_[prepare_index].clear();
      ++prepare_index;
    }
    if (st == PGRES_FATAL_ERROR) {
      if (!err) err = result_error(r);
    } else if (kind == 1 && (st == PGRES_TUPLES_OK || st == PGRES_COMMAND_OK) && statement_index >= first_reported &&
               statement_index - first_reported < outs.size()) {
      copy_rows(r, outs[statement_index - first_reported]);
    }
    PQclear(r);
    // Each command's results end with a NULL.
    while ((r = PQgetResult(conn_)) != nullptr) PQclear(r);
    if (kind == 1) ++statement_index;
  }
  if (!lost) {
    PGresult* r = PQgetResult(conn_);  // the sync
    if (!r) lost = true;
    PQclear(r);
  }
  if (lost || !ok()) {
    reset_after_failure();
    return err ? err : connection_error(conn_);
  }
  if (err) {
    reset_after_failure();
    return err;
  }
  pending_prepares_.clear();
  PQexitPipelineMode(conn_);
  return std::nullopt;
}

std::optional<PgError> PgConn::transaction(const std::vector<Statement>& statements, std::vector<PgRows>& outs) {
  static const Statement begin{"BEGIN", {}}, commit{"COMMIT", {}};
  std::vector<const Statement*> all;
  all.push_back(&begin);
  for (const auto& s : statements) all.push_back(&s);
  all.push_back(&commit);
  outs.assign(statements.size() + 1, PgRows{});
  auto err = pipeline(all, outs, 1);
  if (err && ended_by_server(*err)) {
    drop();
    outs.assign(statements.size() + 1, PgRows{});
    err = pipeline(all, outs, 1);
  }
  outs.resize(statements.size());
  return err;
}

std::optional<PgError> PgConn::exec(const std::string& sql, const PgParams& params, PgRows& out) {
  Statement s{sql, params};
  std::vector<PgRows> outs(1);
  auto err = pipeline({&s}, outs, 0);
  if (err && ended_by_server(*err)) {
    drop();
    outs.assign(1, PgRows{});
    err = pipeline({&s}, outs, 0);
  }
  if (!err) out = std::move(outs[0]);
  return err;
}

PgPool::PgPool(std::string conninfo, std::size_t size) : conninfo_(std::move(conninfo)), size_(size ? size : 1) {}

PgPool::Lease PgPool::acquire() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (!idle_.empty()) {
      auto c = std::move(idle_.back());
      idle_.pop_back();
      return Lease(this, std::move(c));
    }
    if (opened_ < size_) {
      ++opened_;
      lock.unlock();
      return Lease(this, std::make_unique<PgConn>(conninfo_));
    }
    cv_.wait(lock);
  }
}

void PgPool::give_back(std::unique_ptr<PgConn> c) {
  {
    std::lock_guard lock(mu_);
    idle_.push_back(std::move(c));
  }
  cv_.notify_one();
}

}  // namespace quillet::gateway
