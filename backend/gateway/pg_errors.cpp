#include "pg_errors.h"

#include <cstdio>

#include "query.h"

namespace quillet::gateway {

unsigned status_for_sqlstate(const std::string& s, bool anonymous) {
  if (s == "23505" || s == "23503" || s == "40001" || s == "40P01") return 409;
  if (s == "42501") return anonymous ? 401 : 403;
  if (s == "25006") return 405;  // a write in a GET or HEAD call's read-only transaction
  if (s == "42P01" || s == "42883") return 404;
  if (s == "57014") return 504;  // statement timeout
  if (s.rfind("08", 0) == 0 || s == "53300" || s == "57P01" || s == "57P03") return 503;
  if (s.rfind("XX", 0) == 0 || s.rfind("58", 0) == 0 || s.rfind("53", 0) == 0) return 500;
  return 400;
}

nlohmann::json pg_error_body(const PgError& e) {
  if (status_for_sqlstate(e.sqlstate, false) == 503) {
    // The detail names the database's socket and the like: logged, not shown.
    std::fprintf(stderr, "gateway: database unavailable (%s): %s %s\n", e.sqlstate.c_str(), e.message.c_str(),
                 e.detail.c_str());
    return ApiError{0, e.sqlstate, kDatabaseUnavailable, std::nullopt, std::nullopt}.body();
  }
  ApiError a{0, e.sqlstate, e.message, std::nullopt, std::nullopt};
  if (!e.detail.empty()) a.details = e.detail;
  if (!e.hint.empty()) a.hint = e.hint;
  return a.body();
}

}  // namespace quillet::gateway
