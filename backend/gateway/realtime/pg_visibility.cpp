#include "pg_visibility.h"

#include <unistd.h>

#include <future>
#include <set>
#include <stdexcept>

#include <libpq-fe.h>

#include "query.h"

namespace quillet::realtime {

using nlohmann::json;

namespace {

// Viewers per pipeline round: small enough that neither side's socket
// buffer fills while the other is still writing.
constexpr std::size_t kBatch = 64;
// Below this many viewers a single connection answers faster than a fan-out.
constexpr std::size_t kFanOutFrom = 16;

struct Result {
  PGresult* r;
  explicit Result(PGresult* p) : r(p) {}
  ~Result() {
    if (r) PQclear(r);
  }
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
};

// Signature of a key's values in the key's own column order.
std::string signature(const json& key, const std::vector<std::string>& cols) {
  std::string s;
  for (const auto& c : cols) {
    auto it = key.find(c);
    s += it == key.end() ? "null" : it->dump();
    s += '\x1f';
  }
  return s;
}

}  // namespace

PGconn* connect_as_realtime(const std::string& conninfo) {
  // The process id tells apart the connections of several gateways on one database.
  static const std::string name = "quillet-realtime " + std::to_string(::getpid());
  const char* keys[] = {"dbname", "application_name", nullptr};
  const char* vals[] = {conninfo.c_str(), name.c_str(), nullptr};
  return PQconnectdbParams(keys, vals, /*expand_dbname=*/1);
}

struct PgVisibility::Conn {
  std::string conninfo;
  PGconn* pg = nullptr;
  std::set<std::string> prepared;

  ~Conn() { reset(); }
  void reset() {
    if (pg) PQfinish(pg);
    pg = nullptr;
    prepared.clear();
  }

  void ensure() {
    if (pg && PQstatus(pg) == CONNECTION_OK) return;
    reset();
    pg = connect_as_realtime(conninfo);
    if (PQstatus(pg) != CONNECTION_OK) {
      std::string why = PQerrorMessage(pg);
      reset();
      throw std::runtime_error("realtime check connection: " + why);
    }
    prepare("rt_who", "select set_config('role', $1, true), set_config('request.jwt.claims', $2, true)");
  }

  // The login role may not even look into schema public; statements are
  // prepared as `authenticated` and run as whichever viewer is set.
  void prepare(const std::string& name, const std::string& sql) {
    if (prepared.count(name)) return;
    exec("set role authenticated");
    Result r(PQprepare(pg, name.c_str(), sql.c_str(), 0, nullptr));
    exec("reset role");
    if (PQresultStatus(r.r) != PGRES_COMMAND_OK)
      throw std::runtime_error("realtime prepare " + name + ": " + PQresultErrorMessage(r.r));
    prepared.insert(name);
  }

  void exec(const char* sql) {
    Result r(PQexec(pg, sql));
    if (PQresultStatus(r.r) != PGRES_COMMAND_OK)
      throw std::runtime_error(std::string("realtime: ") + sql + ": " + PQresultErrorMessage(r.r));
  }

  json query_json_rows(const std::string& sql, const std::vector<std::string>& params) {
    std::vector<const char*> p;
    for (const auto& s : params) p.push_back(s.c_str());
    Result r(PQexecParams(pg, sql.c_str(), int(p.size()), nullptr, p.data(), nullptr, nullptr, 0));
    if (PQresultStatus(r.r) != PGRES_TUPLES_OK) throw std::runtime_error(PQresultErrorMessage(r.r));
    json rows = json::array();
    for (int i = 0; i < PQntuples(r.r); ++i) {
      json row = json::array();
      for (int j = 0; j < PQnfields(r.r); ++j) row.push_back(std::string(PQgetvalue(r.r, i, j)));
      rows.push_back(std::move(row));
    }
    return rows;
  }

  // Runs the check for viewers [from, to) and stores each viewer's rows (as
  // record JSON) in out[v]. A batch of viewers shares one transaction, each
  // setting its own role and claims; a viewer whose read fails (a policy
  // raising, say) sees nothing, and the viewers after it are read again.
  void run(const std::string& stmt, const std::string& keys_json, const std::vector<Viewer>& viewers, std::size_t from,
           std::size_t to, std::vector<std::vector<json>>& out) {
    std::size_t next = from;
    while (next < to) {
      std::size_t end = std::min(to, next + kBatch);
      next = run_batch(stmt, keys_json, viewers, next, end, out);
    }
  }

  // Answers where to go on: `end`, or the viewer after the first failure.
  std::size_t run_batch(const std::string& stmt, const std::string& keys_json, const std::vector<Viewer>& viewers,
                        std::size_t start, std::size_t end, std::vector<std::vector<json>>& out) {
    auto fail = [&] { return std::runtime_error(std::string("realtime check: ") + PQerrorMessage(pg)); };
    if (!PQenterPipelineMode(pg)) throw fail();
    const char* arg[] = {keys_json.c_str()};
    for (std::size_t v = start; v < end; ++v) {
      const char* who[] = {viewers[v].role.c_str(), viewers[v].claims_json.c_str()};
      if (!PQsendQueryPrepared(pg, "rt_who", 2, who, nullptr, nullptr, 0) ||
          !PQsendQueryPrepared(pg, stmt.c_str(), 1, arg, nullptr, nullptr, 0))
        throw fail();
    }
    if (!PQpipelineSync(pg)) throw fail();

    std::size_t resume = end;
    // Two results per viewer, each followed by a null, then the sync.
    for (std::size_t i = 0; i < 2 * (end - start); ++i) {
      PGresult* raw = PQgetResult(pg);
      if (!raw) throw fail();
      Result r(raw);
      std::size_t v = start + i / 2;
      auto st = PQresultStatus(raw);
      if (st == PGRES_FATAL_ERROR && resume == end) resume = v + 1;
      if (i % 2 == 1 && st == PGRES_TUPLES_OK)
        for (int row = 0; row < PQntuples(raw); ++row) {
          json rec = json::parse(PQgetvalue(raw, row, 0), nullptr, false);
          if (rec.is_object()) out[v].push_back(std::move(rec));
        }
      if (PGresult* extra = PQgetResult(pg)) {
        PQclear(extra);
        throw std::runtime_error("realtime check: unexpected extra result");
      }
    }
    Result sync(PQgetResult(pg));
    if (!sync.r || PQresultStatus(sync.r) != PGRES_PIPELINE_SYNC) throw fail();
    if (!PQexitPipelineMode(pg)) throw fail();
    // Rows read after a failure came from an aborted transaction: none, but
    // drop them to be sure before reading those viewers again.
    for (std::size_t v = resume; v < end; ++v) out[v].clear();
    return resume;
  }
};

PgVisibility::PgVisibility(std::string conninfo, std::size_t connections) : conninfo_(std::move(conninfo)) {
  for (std::size_t i = 0; i < std::max<std::size_t>(1, connections); ++i) {
    conns_.push_back(std::make_unique<Conn>());
    conns_.back()->conninfo = conninfo_;
  }
}

PgVisibility::~PgVisibility() = default;

std::vector<Column> PgVisibility::columns(const std::string& table) {
  auto it = columns_.find(table);
  if (it != columns_.end()) return it->second;
  Conn& c = *conns_[0];
  c.ensure();
  json rows = c.query_json_rows(
      "select a.attname::text, t.typname::text from pg_attribute a join pg_type t on t.oid = a.atttypid "
      "join pg_class c on c.oid = a.attrelid join pg_namespace n on n.oid = c.relnamespace "
      "where n.nspname = 'public' and c.relname = $1 and a.attnum > 0 and not a.attisdropped "
      "order by a.attnum",
      {table});
  std::vector<Column> cols;
  for (const auto& r : rows) cols.push_back({r[0].get<std::string>(), r[1].get<std::string>()});
  if (!cols.empty()) columns_[table] = cols;
  return cols;
}

std::optional<std::vector<std::string>> PgVisibility::candidates(const std::string& table,
                                                                 const std::vector<json>& keys) {
  auto ask = [&] {
    Conn& c = *conns_[0];
    c.ensure();
    return c.query_json_rows("select array_to_json(realtime.candidates($1, $2::jsonb))::text",
                             {table, json(keys).dump()});
  };
  json rows;
  try {
    rows = ask();
  } catch (const std::exception&) {
    conns_[0]->reset();
    rows = ask();
  }
  // A NULL comes back as an empty text: no narrowing.
  json users = json::parse(rows.at(0).at(0).get<std::string>(), nullptr, false);
  if (!users.is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& u : users)
    if (u.is_string()) out.push_back(u.get<std::string>());
  return out;
}

std::vector<std::vector<json>> PgVisibility::check(const std::string& table, const std::vector<json>& keys,
                                                   const std::vector<Viewer>& viewers) {
  std::vector<std::vector<json>> seen(viewers.size(), std::vector<json>(keys.size(), nullptr));
  if (keys.empty() || viewers.empty()) return seen;

  // Key columns come from the database's own trigger, but are still checked
  // against the table before they go into SQL text.
  std::vector<std::string> key_cols;
  for (const auto& [col, v] : keys[0].items()) key_cols.push_back(col);
  auto known = columns(table);
  for (const auto& k : key_cols) {
    bool found = false;
    for (const auto& c : known) found = found || c.name == k;
    if (!found) throw std::runtime_error("table " + table + " has no column " + k);
  }
  std::string qt = "public." + gateway::quote_ident(table), lhs, rhs, stmt = "rt_" + table;
  for (const auto& k : key_cols) {
    lhs += (lhs.empty() ? "" : ", ") + std::string("t.") + gateway::quote_ident(k);
    rhs += (rhs.empty() ? "" : ", ") + std::string("k.") + gateway::quote_ident(k);
    stmt += "." + k;
  }
  std::string sql = "select to_jsonb(t)::text from " + qt + " t where (" + lhs + ") in (select " + rhs +
                    " from jsonb_populate_recordset(null::" + qt + ", $1::jsonb) k)";
  const std::string keys_json = json(keys).dump();

  std::vector<std::vector<json>> rows(viewers.size());
  auto attempt = [&] {
    for (auto& r : rows) r.clear();
    std::size_t n = viewers.size() < kFanOutFrom ? 1 : std::min(conns_.size(), viewers.size());
    std::size_t per = (viewers.size() + n - 1) / n;
    std::vector<std::future<void>> parts;
    for (std::size_t i = 0; i < n; ++i) {
      std::size_t from = i * per, to = std::min(viewers.size(), from + per);
      if (from >= to) break;
      Conn* c = conns_[i].get();
      auto work = [&, c, from, to] {
        try {
          c->ensure();
          c->prepare(stmt, sql);
          c->run(stmt, keys_json, viewers, from, to, rows);
        } catch (...) {
          c->reset();
          throw;
        }
      };
      if (i + 1 == n)
        work();
      else
        parts.push_back(std::async(std::launch::async, work));
    }
    for (auto& p : parts) p.get();
  };
  try {
    attempt();
  } catch (const std::exception&) {
    // One retry on fresh connections: a restarted database must not cost
    // subscribers the change that revealed the broken link.
    attempt();
  }

  std::unordered_map<std::string, std::size_t> by_key;
  for (std::size_t k = 0; k < keys.size(); ++k) by_key.emplace(signature(keys[k], key_cols), k);
  for (std::size_t v = 0; v < viewers.size(); ++v)
    for (auto& rec : rows[v]) {
      auto it = by_key.find(signature(rec, key_cols));
      if (it != by_key.end()) seen[v][it->second] = std::move(rec);
    }
  return seen;
}

}  // namespace quillet::realtime
