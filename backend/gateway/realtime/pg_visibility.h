// Row visibility checked in PostgreSQL as each viewer.
//
// For every viewer one short transaction sets the role and the request's JWT
// claims (set_config(..., true), the same environment as a REST request) and
// selects the changed rows by key, so the tables' row-level security decides.
// Viewers are spread over a few connections and pipelined, so a change costs
// one round trip per batch rather than one per viewer.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "hub.h"

struct pg_conn;

namespace quillet::realtime {

// Opens a libpq connection named "quillet-realtime <process id>" (blocking).
pg_conn* connect_as_realtime(const std::string& conninfo);

class PgVisibility : public Visibility {
 public:
  // `connections` (>= 1) connections are opened lazily, as the login role of
  // `conninfo`, which must be allowed to switch to anon and authenticated.
  PgVisibility(std::string conninfo, std::size_t connections);
  ~PgVisibility() override;

  std::vector<std::vector<nlohmann::json>> check(const std::string& table, const std::vector<nlohmann::json>& keys,
                                                 const std::vector<Viewer>& viewers) override;
  std::optional<std::vector<std::string>> candidates(const std::string& table,
                                                     const std::vector<nlohmann::json>& keys) override;
  std::vector<Column> columns(const std::string& table) override;

  struct Conn;

 private:
  std::string conninfo_;
  std::vector<std::unique_ptr<Conn>> conns_;
  std::unordered_map<std::string, std::vector<Column>> columns_;
};

}  // namespace quillet::realtime
