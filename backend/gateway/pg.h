// libpq connections for blocking work (the auth server, catalogue reads): a
// pool, and pipelined transactions in one round trip. REST requests use
// PgAsync (pg_async.h).
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <libpq-fe.h>

namespace quillet::gateway {

// A database error as PostgREST reports it.
struct PgError {
  std::string sqlstate;  // e.g. "23505"; "08006" for a lost connection
  std::string message;
  std::string detail;  // empty when absent
  std::string hint;
};

// Parameters are text (or SQL NULL when nullopt).
using PgParams = std::vector<std::optional<std::string>>;

// One result set in text format, copied out of libpq.
struct PgRows {
  std::vector<std::string> columns;
  std::vector<std::vector<std::optional<std::string>>> rows;
  long affected = 0;  // PQcmdTuples of the statement
  const std::optional<std::string>& at(std::size_t r, std::size_t c) const { return rows[r][c]; }
  bool empty() const { return rows.empty(); }
};

class PgConn {
 public:
  explicit PgConn(std::string conninfo);
  ~PgConn();
  PgConn(const PgConn&) = delete;
  PgConn& operator=(const PgConn&) = delete;

  bool ok() const;
  // Reconnects when the connection was lost; false when that fails.
  bool ensure();

  // Several statements in one transaction (auth server work); stops at the
  // first error and rolls back. `outs` gets one entry per statement.
  struct Statement {
    std::string sql;
    PgParams params;
  };
  std::optional<PgError> transaction(const std::vector<Statement>& statements, std::vector<PgRows>& outs);

  // Single statement outside an explicit transaction.
  std::optional<PgError> exec(const std::string& sql, const PgParams& params, PgRows& out);

 private:
  const std::string& statement_name(const std::string& sql, bool& needs_prepare);
  bool send(const std::string& sql, const PgParams& params);
  std::optional<PgError> pipeline(const std::vector<const Statement*>& statements, std::vector<PgRows>& outs,
                                  std::size_t first_reported);
  void reset_after_failure();
  void drop();  // the next use connects afresh
  void connect();
  static void on_notice(void* self, const PGresult* r);

  std::string conninfo_;
  PGconn* conn_ = nullptr;
  bool ended_notice_ = false;  // the server said it ends this connection
  std::unordered_map<std::string, std::string> prepared_;
  std::vector<std::string> pending_prepares_;  // this pipeline's; cleared once confirmed
  unsigned long statement_counter_ = 0;
};

class PgPool {
 public:
  PgPool(std::string conninfo, std::size_t size);

  class Lease {
   public:
    Lease(PgPool* pool, std::unique_ptr<PgConn> c) : pool_(pool), conn_(std::move(c)) {}
    Lease(Lease&&) = default;
    ~Lease() {
      if (conn_) pool_->give_back(std::move(conn_));
    }
    PgConn* operator->() { return conn_.get(); }
    PgConn& operator*() { return *conn_; }

   private:
    PgPool* pool_;
    std::unique_ptr<PgConn> conn_;
  };

  // Waits for a free connection (connections are opened lazily up to `size`).
  Lease acquire();

 private:
  void give_back(std::unique_ptr<PgConn> c);

  std::string conninfo_;
  std::size_t size_;
  std::size_t opened_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::unique_ptr<PgConn>> idle_;
};

// Error for a connection that could not be made or was lost.
PgError connection_error(PGconn* conn);

// Shared by the blocking and the pipelined connections.
// Past this many distinct texts on one connection, further statements run
// unprepared: hostile clients could otherwise grow the cache without bound.
inline constexpr std::size_t kMaxPreparedStatements = 2000;
// The next statement name of a connection: "s1", "s2", ...
std::string next_statement_name(unsigned long& counter);
PgError result_error(const PGresult* r);
void copy_rows(const PGresult* r, PgRows& out);

}  // namespace quillet::gateway
