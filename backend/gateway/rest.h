// /rest/v1: tables and procedures of the exposed schema, PostgREST-style.
#pragma once

#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "config.h"
#include "ended_sessions.h"
#include "pg.h"
#include "pg_async.h"
#include "pg_errors.h"
#include "query.h"
#include "ratelimit.h"
#include "server.h"

namespace quillet::gateway {

class Rest {
 public:
  // `pool` serves catalogue reads; requests run on connections owned by the
  // worker thread that handles them (cfg.db_pool_size spread over the
  // io_threads, at least one each), shared out among callers (fair_share.h).
  // Tokens of the sessions in `ended` are refused.
  Rest(const Config& cfg, PgPool& pool, const EndedSessions& ended);
  ~Rest();
  // Reads tables, columns and functions of the exposed schema; throws when
  // the database cannot be read.
  void load_catalogue();
  // `path` is what follows "/rest/v1/" and `query` the raw query string.
  // Returns false when `res` holds the answer already; true when the request
  // went to the database and `finish` will be called once `res` is filled.
  bool handle(const Request& req, const Peer& peer, std::string_view path, std::string_view query, Response& res,
              const Finish& finish);
  // Closes the worker threads' connections; call after those threads ended.
  void close();

  // One worker thread's connections and the requests waiting for them.
  struct Lanes;

 private:
  std::shared_ptr<const Catalogue> catalogue();
  // Reloads when a name was not found (a migration may have added it); at
  // most once a second.
  bool reload_after_miss();
  // The connections of the calling thread, which runs `context`.
  Lanes& lanes_for(boost::asio::io_context& context);

  const Config& cfg_;
  PgPool& pool_;
  const EndedSessions& ended_;
  std::mutex mu_;
  std::shared_ptr<const Catalogue> catalogue_;
  std::chrono::steady_clock::time_point loaded_at_{};
  RateLimiter anon_reports_;
  std::unordered_map<boost::asio::io_context*, std::unique_ptr<Lanes>> lanes_;
};

}  // namespace quillet::gateway
