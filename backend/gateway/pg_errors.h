// How database errors are answered over HTTP.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "pg.h"

namespace quillet::gateway {

// What a caller sees when the database cannot be reached.
inline constexpr const char* kDatabaseUnavailable = "The service is temporarily unavailable; try again shortly";

// PostgREST's status for a database error.
unsigned status_for_sqlstate(const std::string& sqlstate, bool anonymous);
// The error body for a database error; unavailable-class (503) errors answer
// kDatabaseUnavailable only, their detail goes to the log.
nlohmann::json pg_error_body(const PgError& e);

}  // namespace quillet::gateway
