#include "rest.h"

#include <chrono>
#include <iostream>
#include <unordered_map>

#include <boost/asio/post.hpp>

#include "fair_share.h"
#include "jwt.h"

namespace quillet::gateway {

namespace net = boost::asio;

namespace {

constexpr const char* kTablesSql =
    "SELECT c.relname::text, a.attname::text FROM pg_catalog.pg_class c "
    "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
    "JOIN pg_catalog.pg_attribute a ON a.attrelid = c.oid "
    "WHERE n.nspname = $1 AND c.relkind IN ('r','v','m','p','f') AND a.attnum > 0 AND NOT a.attisdropped "
    "ORDER BY c.relname, a.attnum";

// Columns with a unique index of their own: an equality filter on one of
// them matches one row at most. Partial, expression and deferred indexes do
// not say that.
constexpr const char* kUniqueSql =
    "SELECT c.relname::text, a.attname::text FROM pg_catalog.pg_index i "
    "JOIN pg_catalog.pg_class c ON c.oid = i.indrelid "
    "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
    "JOIN pg_catalog.pg_attribute a ON a.attrelid = c.oid AND a.attnum = i.indkey[0] "
    "WHERE n.nspname = $1 AND i.indisunique AND i.indimmediate AND i.indisvalid AND i.indnkeyatts = 1 "
    "AND i.indpred IS NULL AND i.indexprs IS NULL";

// One row per input argument (or one row with a null ordinal for functions
// without arguments).
constexpr const char* kFunctionsSql =
    "SELECT p.oid::text, p.proname::text, p.proretset, p.prorettype = 'pg_catalog.void'::pg_catalog.regtype, "
    "       a.ord, a.name, pg_catalog.format_type(a.typ, NULL), a.ord > p.pronargs - p.pronargdefaults "
    "FROM pg_catalog.pg_proc p JOIN pg_catalog.pg_namespace n ON n.oid = p.pronamespace "
    "LEFT JOIN LATERAL ( "
    "  SELECT row_number() OVER (ORDER BY x.k) AS ord, x.name, x.typ FROM ( "
    "    SELECT k, coalesce(p.proargnames[k], '') AS name, "
    "           coalesce(p.proallargtypes[k], p.proargtypes[k - 1]) AS typ, "
    "           coalesce(p.proargmodes[k], 'i') AS mode "
    "    FROM generate_series(1, coalesce(array_length(p.proallargtypes, 1), p.pronargs)) k) x "
    "  WHERE x.mode IN ('i', 'b', 'v')) a ON true "
    "WHERE n.nspname = $1 AND p.prokind = 'f' "
    "ORDER BY p.oid, a.ord";

bool send_error(Response& res, const ApiError& e) {
  json_response(res, e);
  return false;
}

bool wants_object(const Request& req) {
  return header(req, "accept").find("application/vnd.pgrst.object+json") != std::string_view::npos;
}

enum class Kind { kRead, kInsert, kUpdate, kDelete, kCall };

// A verified token: who it is, and for a signed-in user the name of its
// share of the connections.
struct Verified {
  Identity id;
  std::string caller;
};

struct TokenHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

struct RestCall;
using CallShare = FairShare<std::unique_ptr<RestCall>>;

}  // namespace

// One worker thread's connections and the requests waiting for them.
struct Rest::Lanes {
  // `n` connections, a caller holding at most half of them (rounded up).
  Lanes(net::io_context& context, const std::string& conninfo, std::size_t n);
  void submit(const std::string& caller, std::unique_ptr<RestCall> call);
  // A request of `caller` sent on `connection` is answered, `took` after it
  // was sent. Called from inside that connection's reading, so what this
  // lets go is sent afterwards.
  void finished(std::size_t connection, const std::string& caller, std::chrono::steady_clock::duration took);
  void send(std::vector<CallShare::Dispatch>& out);

  net::io_context& context;
  std::vector<std::unique_ptr<PgAsync>> connections;
  CallShare share;
  // Callers with a slow request lately, and until when they count as slow.
  std::unordered_map<std::string, std::chrono::steady_clock::time_point> slow_until;
};

namespace {

// How deep a caller's requests pipeline on one connection before it takes
// another (within its cap): a database backend woken for each request spends
// about a fifth more CPU per one-row read than one kept busy by a pipeline
// (bench/gateway/README.md).
constexpr std::size_t kSpreadAt = 4;

// A caller with a request that took this long counts as slow for a while
// after it, and slow callers share half of a thread's connections: callers
// whose statements are short keep the other half.
constexpr auto kSlowRequest = std::chrono::milliseconds(500);
constexpr auto kSlowFor = std::chrono::seconds(30);

// Answers of at least this many bytes are sent while their rows arrive;
// smaller ones are sent whole once complete.
constexpr std::size_t kStreamAbove = 256 * 1024;

// One request on its way through the database; answers when it is back.
// Rows of a JSON answer come one at a time (take_row); the first one brings
// the answer's row count and size, so the status and headers are known
// before any row is sent.
struct RestCall final : PgJob {
  Rest::Lanes* lanes = nullptr;
  std::size_t connection = 0;
  std::string caller;
  std::chrono::steady_clock::time_point sent;
  Response* res = nullptr;
  std::optional<Finish> finish;
  Kind kind = Kind::kRead;
  bool returns_json = false;
  bool scalar = false;   // one JSON value rather than rows
  bool per_row = false;  // see Built::per_row: at most one row, taken by take_result
  bool anonymous = false;
  bool object = false;  // one JSON object rather than an array
  bool head = false;
  std::size_t max_answer_bytes = 0;

  // From the first row.
  bool counted = false, too_large = false;
  long long count = 0;
  // The answer so far (an array's without its closing bracket) while it is
  // small, or the way it is being sent.
  std::string body;
  std::unique_ptr<Outflow> out;
  bool keep = false;  // rows go into body or out (not for HEAD or refusals)
  bool gone = false;  // the client is gone: the rows left are read and dropped
  long long taken = 0;

  bool take_row(const PGresult* r, int i) override {
    if (!counted) start(r, i);
    if (!keep || gone) return true;
    std::string_view json =
        PQgetisnull(r, i, 0) ? std::string_view("null") : std::string_view(PQgetvalue(r, i, 0), PQgetlength(r, i, 0));
    std::string_view separator = taken++ && !scalar && !object ? ", " : "";
    if (!out) {
      body += separator;
      body += json;
      return true;
    }
    bool more = out->write(separator);
    // The last byte of a single value waits for done(), as an array's
    // closing bracket does: nothing complete goes out before the statement
    // has succeeded.
    if ((scalar || object) && !json.empty()) {
      body = json.back();
      json.remove_suffix(1);
    }
    return out->write(json) && more;
  }

  void start(const PGresult* r, int i) {
    counted = true;
    count = std::strtoll(PQgetvalue(r, i, 1), nullptr, 10);
    std::size_t bytes = std::strtoull(PQgetvalue(r, i, 2), nullptr, 10);
    too_large = bytes > max_answer_bytes;
    keep = !too_large && !head && (!object || count == 1);
    if (!keep) return;
    if (!scalar && !object) body = "[";
    std::size_t length = scalar || object ? bytes : 2 + bytes + 2 * std::size_t(count - 1);
    if (length < kStreamAbove) return;
    headers(kind == Kind::kInsert ? 201 : 200);
    res->content_length(length);
    out = finish->stream([this] { resume(); },
                         [this] {
                           gone = true;
                           resume();
                         });
    finish.reset();
    out->write(body);
    body.clear();
  }

  void done() override {
    if (out) {
      if (error || gone) {
        out->abort();
      } else {
        if (!scalar && !object) body = "]";
        out->write(body);
        out->end();
      }
      out.reset();
    } else {
      answer();
      (*finish)();
    }
    lanes->finished(connection, caller, std::chrono::steady_clock::now() - sent);
  }

  // The rows of a per-row statement, (JSON or null past the limit alone,
  // its size), taken as the streamed ones are, straight from the result.
  void take_result(const PGresult* r) override {
    if (!per_row) return PgJob::take_result(r);
    std::size_t bytes = 0;
    int n = PQntuples(r);
    count = n;
    for (int i = 0; i < n; ++i) {
      too_large = too_large || PQgetisnull(r, i, 0);
      if (!PQgetisnull(r, i, 1)) bytes += std::strtoull(PQgetvalue(r, i, 1), nullptr, 10);
    }
    too_large = too_large || bytes > max_answer_bytes;
    keep = !too_large && !head && (!object || count == 1);
    counted = n > 0;
    if (!keep) return;
    if (!object && n) body = "[";
    for (int i = 0; i < n; ++i) {
      if (i) body += ", ";
      body.append(PQgetvalue(r, i, 0), PQgetlength(r, i, 0));
    }
  }

  void headers(unsigned status) {
    res->result(status);
    if (kind == Kind::kRead) {
      if (count) {
        std::string range = "0-";
        range += std::to_string(count - 1);
        range += "/*";
        res->set(http::field::content_range, range);
      } else {
        res->set(http::field::content_range, "*/*");
      }
    }
    res->set(http::field::content_type, "application/json; charset=utf-8");
  }

  void answer() {
    if (error) return json_response(*res, status_for_sqlstate(error->sqlstate, anonymous), pg_error_body(*error));
    if (returns_json && too_large) {
      // A write is done by now; say so, so the caller does not send it again.
      std::string limit = std::to_string(max_answer_bytes) + " bytes";
      std::string message = kind == Kind::kRead
                                ? "The answer is larger than " + limit + "; ask for fewer rows (limit) or columns."
                                : "The change was made, but its answer is larger than " + limit +
                                      "; ask for fewer rows or columns, or for no answer (return=minimal).";
      send_error(*res, api_error(413, "PGRST413", std::move(message), std::to_string(count) + " rows matched"));
      return;
    }
    if (kind == Kind::kCall) {
      if (!returns_json) {
        res->result(http::status::no_content);
        return;
      }
      if (scalar && !counted) body = "null";
      if (!scalar) body += counted ? "]" : "[]";
      headers(200);
      res->body() = std::move(body);
      return;
    }
    if (kind != Kind::kRead && !returns_json) {
      res->result(kind == Kind::kInsert ? http::status::created : http::status::no_content);
      return;
    }
    if (object && count != 1) {
      send_error(*res, api_error(406, "PGRST116", "JSON object requested, multiple (or no) rows returned",
                                 "The result contains " + std::to_string(count) + " rows"));
      return;
    }
    if (!object) body += counted ? "]" : "[]";
    headers(kind == Kind::kInsert ? 201 : 200);
    if (!head) res->body() = std::move(body);
  }
};

}  // namespace

Rest::Lanes::Lanes(net::io_context& context, const std::string& conninfo, std::size_t n)
    : context(context), share(n, (n + 1) / 2, kSpreadAt, n / 2) {
  for (std::size_t i = 0; i < n; ++i) connections.push_back(std::make_unique<PgAsync>(context, conninfo));
}

void Rest::Lanes::submit(const std::string& caller, std::unique_ptr<RestCall> call) {
  std::vector<CallShare::Dispatch> out;
  auto mark = slow_until.find(caller);
  bool slow = mark != slow_until.end() && mark->second > std::chrono::steady_clock::now();
  if (mark != slow_until.end() && !slow) slow_until.erase(mark);
  call->caller = caller;
  share.submit(caller, std::move(call), out, slow);
  send(out);
}

void Rest::Lanes::finished(std::size_t connection, const std::string& caller,
                           std::chrono::steady_clock::duration took) {
  if (took >= kSlowRequest) {
    auto now = std::chrono::steady_clock::now();
    if (slow_until.size() >= 4096) std::erase_if(slow_until, [now](const auto& entry) { return entry.second <= now; });
    if (slow_until.size() < 4096) slow_until[caller] = now + kSlowFor;
  }
  std::vector<CallShare::Dispatch> out;
  share.done(connection, out);
  if (out.empty()) return;
  net::post(context, [this, out = std::move(out)]() mutable { send(out); });
}

void Rest::Lanes::send(std::vector<CallShare::Dispatch>& out) {
  auto now = std::chrono::steady_clock::now();
  for (auto& d : out) {
    d.job->sent = now;
    d.job->lanes = this;
    d.job->connection = d.connection;
    connections[d.connection]->submit(std::move(d.job));
  }
}

Rest::Rest(const Config& cfg, PgPool& pool, const EndedSessions& ended)
    : cfg_(cfg), pool_(pool), ended_(ended), anon_reports_(cfg.anon_reports_per_min) {}

Rest::~Rest() = default;

void Rest::load_catalogue() {
  auto cat = std::make_shared<Catalogue>();
  cat->max_answer_bytes = cfg_.max_answer_bytes;
  PgRows tables, unique, functions;
  {
    auto conn = pool_.acquire();
    if (auto err = conn->exec(kTablesSql, {cat->schema}, tables))
      throw std::runtime_error("cannot read the table catalogue: " + err->message + " " + err->detail);
    if (auto err = conn->exec(kUniqueSql, {cat->schema}, unique))
      throw std::runtime_error("cannot read the index catalogue: " + err->message + " " + err->detail);
    if (auto err = conn->exec(kFunctionsSql, {cat->schema}, functions))
      throw std::runtime_error("cannot read the function catalogue: " + err->message + " " + err->detail);
  }
  for (const auto& row : tables.rows) {
    auto& t = cat->tables[*row[0]];
    t.name = *row[0];
    t.columns.push_back(*row[1]);
  }
  for (const auto& row : unique.rows) {
    auto t = cat->tables.find(*row[0]);
    if (t != cat->tables.end()) t->second.unique_columns.push_back(*row[1]);
  }
  std::string current_oid;
  for (const auto& row : functions.rows) {
    if (*row[0] != current_oid) {
      current_oid = *row[0];
      FunctionInfo f;
      f.name = *row[1];
      f.returns_set = *row[2] == "t";
      f.returns_void = *row[3] == "t";
      cat->functions[f.name].push_back(std::move(f));
    }
    if (!row[4]) continue;  // no arguments
    FunctionArg a;
    a.name = row[5].value_or("");
    a.type = row[6].value_or("text");
    a.has_default = row[7] && *row[7] == "t";
    cat->functions[*row[1]].back().args.push_back(std::move(a));
  }
  std::lock_guard lock(mu_);
  catalogue_ = std::move(cat);
  loaded_at_ = std::chrono::steady_clock::now();
}

std::shared_ptr<const Catalogue> Rest::catalogue() {
  std::lock_guard lock(mu_);
  return catalogue_;
}

bool Rest::reload_after_miss() {
  {
    std::lock_guard lock(mu_);
    if (std::chrono::steady_clock::now() - loaded_at_ < std::chrono::seconds(1)) return false;
    loaded_at_ = std::chrono::steady_clock::now();
  }
  try {
    load_catalogue();
    return true;
  } catch (const std::exception& e) {
    std::cerr << "gateway: " << e.what() << "\n";
    return false;
  }
}

bool Rest::handle(const Request& req, const Peer& peer, std::string_view path, std::string_view query_text,
                  Response& res, const Finish& finish) {
  // Who is calling.
  // The client library always sends the key; a request without it did not
  // come from the app.
  std::string_view apikey = header(req, "apikey");
  if (apikey.empty())
    return send_error(res, api_error(401, "PGRST301", "No API key found in request",
                                     std::string("No apikey request header was found.")));
  if (apikey != cfg_.publishable_key)
    return send_error(res, api_error(401, "PGRST301", "Invalid API key",
                                     std::string("The apikey header does not name this project's publishable key")));
  std::string_view auth = header(req, "authorization");
  std::string_view token;
  if (!auth.empty()) {
    if (auth.size() < 7 || !(auth.substr(0, 7) == "Bearer " || auth.substr(0, 7) == "bearer "))
      return send_error(res, api_error(401, "PGRST301", "Expected a Bearer token in the Authorization header"));
    token = auth.substr(7);
  }
  // Clients send the same token for its whole hour: keep what was verified,
  // per worker thread, and only check the expiry again. Looked up by the
  // header's bytes, without a copy of the token per request.
  thread_local std::unordered_map<std::string, Verified, TokenHash, std::equal_to<>> verified;
  std::int64_t now = unix_now();
  auto hit = verified.find(token);
  if (hit == verified.end() || (!hit->second.id.anonymous() && hit->second.id.exp <= now)) {
    IdentityResult who = resolve_token(token, cfg_, now);
    if (!who.identity) {
      if (hit != verified.end()) verified.erase(hit);
      res.set(http::field::www_authenticate, "Bearer error=\"invalid_token\"");
      return send_error(res, api_error(401, who.code, who.message));
    }
    if (verified.size() >= 4096) verified.clear();
    Verified v{std::move(*who.identity), {}};
    if (!v.id.anonymous()) v.caller = "user " + v.id.sub;
    hit = verified.insert_or_assign(std::string(token), std::move(v)).first;
  }
  const Identity& id = hit->second.id;
  // A session that ended (signed out, a new password, a deleted account)
  // takes its tokens with it: 401, as for any token that is no longer good.
  if (!id.anonymous() && ended_.ended(id.session_id)) {
    res.set(http::field::www_authenticate, "Bearer error=\"invalid_token\"");
    return send_error(res, api_error(401, "PGRST301", "JWT session has ended; sign in again",
                                     std::string("The session this token was issued in was ended.")));
  }

  for (const char* h : {"accept-profile", "content-profile"}) {
    std::string_view p = header(req, h);
    if (!valid_utf8(p))
      return send_error(
          res, api_error(400, "PGRST106", std::string("Invalid schema: the ") + h + " header is not valid UTF-8"));
    if (!p.empty() && p != "public")
      return send_error(res, api_error(406, "PGRST106", "Invalid schema: " + std::string(p),
                                       std::string("Only the following schemas are exposed: public")));
  }

  auto params = parse_query(query_text);
  if (!params)
    return send_error(
        res, api_error(400, "PGRST100", "Malformed query string: a broken %-escape or text that is not valid UTF-8"));

  auto cat = catalogue();
  bool is_rpc = path.substr(0, 4) == "rpc/";
  std::string name(is_rpc ? path.substr(4) : path);
  if (name.empty() || name.find('/') != std::string::npos || !valid_utf8(name))
    return send_error(res, api_error(404, "PGRST125", "Invalid path specified in request URL"));

  http::verb method = req.method();
  BuildResult built;
  nlohmann::json body;
  auto parse_body = [&](bool empty_is_object) -> bool {
    if (req.body().empty() && empty_is_object) {
      body = nlohmann::json::object();
      return true;
    }
    body = parse_body_json(req.body());
    if (body.is_discarded()) {
      send_error(res, api_error(400, "PGRST102", "Empty or invalid json",
                                "The body must be JSON nested at most 64 deep, with no NUL character in its texts."));
      return false;
    }
    return true;
  };
  Kind kind;

  if (is_rpc) {
    if (method == http::verb::post) {
      if (!parse_body(true)) return false;
    } else if (method == http::verb::get || method == http::verb::head) {
      body = nlohmann::json::object();
      for (const auto& [k, v] : *params) body[k] = v;
    } else {
      return send_error(res, api_error(405, "PGRST101", "Only GET and POST are allowed for functions"));
    }
    if (name == "report_error" && id.anonymous() && !anon_reports_.allow(peer.address.to_string()))
      return send_error(res, api_error(429, "PGRST429", "Too many error reports; try again in a minute"));
    built = build_rpc(*cat, name, body);
    if (auto* e = std::get_if<ApiError>(&built); e && e->status == 404 && reload_after_miss()) {
      cat = catalogue();
      built = build_rpc(*cat, name, body);
    }
    kind = Kind::kCall;
  } else {
    auto t = cat->tables.find(name);
    if (t == cat->tables.end() && reload_after_miss()) {
      cat = catalogue();
      t = cat->tables.find(name);
    }
    if (t == cat->tables.end())
      return send_error(
          res, api_error(404, "PGRST205", "Could not find the table 'public." + name + "' in the schema cache"));
    Prefer prefer = parse_prefer(header(req, "prefer"));
    switch (method) {
      case http::verb::get:
      case http::verb::head:
        built = build_select(*cat, t->second, *params);
        kind = Kind::kRead;
        break;
      case http::verb::post:
        if (!parse_body(false)) return false;
        built = build_insert(*cat, t->second, *params, body, prefer);
        kind = Kind::kInsert;
        break;
      case http::verb::patch:
        if (!parse_body(false)) return false;
        built = build_update(*cat, t->second, *params, body, prefer);
        kind = Kind::kUpdate;
        break;
      case http::verb::delete_:
        built = build_delete(*cat, t->second, *params, prefer);
        kind = Kind::kDelete;
        break;
      default:
        return send_error(res, api_error(405, "PGRST101", "Unsupported HTTP method"));
    }
  }
  if (auto* e = std::get_if<ApiError>(&built)) return send_error(res, *e);
  Built& b = std::get<Built>(built);

  auto call = std::make_unique<RestCall>();
  call->role = id.role;
  call->claims = id.claims_json;
  call->sql = std::move(b.sql);
  call->params = std::move(b.params);
  call->res = &res;
  call->finish.emplace(finish);
  call->kind = kind;
  call->returns_json = b.returns_json;
  call->per_row = b.per_row;
  call->stream = b.returns_json && !b.per_row;
  call->scalar = b.scalar;
  call->anonymous = id.anonymous();
  call->object = wants_object(req);
  call->max_answer_bytes = cfg_.max_answer_bytes;
  call->head = method == http::verb::head;
  call->read_only = method == http::verb::get || method == http::verb::head;
  // Whose share of the connections this request takes: the signed-in user,
  // or for the anonymous role the address it comes from.
  Lanes& lanes = lanes_for(finish.context());
  if (id.anonymous())
    lanes.submit("address " + peer.address.to_string(), std::move(call));
  else
    lanes.submit(hit->second.caller, std::move(call));
  return true;
}

Rest::Lanes& Rest::lanes_for(net::io_context& context) {
  // Each worker context is run by one thread, so its lanes are only touched
  // by that thread once found.
  thread_local const Rest* owner = nullptr;
  thread_local Lanes* mine = nullptr;
  if (owner != this) {
    std::lock_guard lock(mu_);
    auto& lanes = lanes_[&context];
    if (!lanes) {
      std::size_t threads = std::max<std::size_t>(1, cfg_.io_threads);
      std::size_t n = std::max<std::size_t>(1, cfg_.db_pool_size / threads);
      lanes = std::make_unique<Lanes>(context, cfg_.db_rest, n);
    }
    owner = this;
    mine = lanes.get();
  }
  return *mine;
}

void Rest::close() {
  std::lock_guard lock(mu_);
  lanes_.clear();
}

}  // namespace quillet::gateway
