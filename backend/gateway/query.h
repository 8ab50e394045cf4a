// The PostgREST query grammar the client library speaks, turned into
// parameterised SQL. Pure: no I/O, so the unit tests cover it directly.
//
// Every identifier that reaches SQL text was first found in the Catalogue
// (loaded from pg_catalog of the exposed schema); every value is a parameter.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <cstddef>

#include <nlohmann/json.hpp>

#include "pg.h"

namespace quillet::gateway {

struct TableInfo {
  std::string name;
  std::vector<std::string> columns;  // in table order
  // Columns that hold no value twice (a unique index on the column alone).
  std::vector<std::string> unique_columns;
  bool has_column(std::string_view c) const;
  bool is_unique(std::string_view c) const;
};

struct FunctionArg {
  std::string name;
  std::string type;  // format_type() of the argument, used as a cast
  bool has_default = false;
};

struct FunctionInfo {
  std::string name;
  std::vector<FunctionArg> args;  // input arguments in declared order
  bool returns_set = false;
  bool returns_void = false;
};

struct Catalogue {
  std::string schema = "public";
  std::unordered_map<std::string, TableInfo> tables;
  std::unordered_map<std::string, std::vector<FunctionInfo>> functions;  // overloads
  // Answers larger than this many bytes of JSON are refused (see Built).
  std::size_t max_answer_bytes = std::size_t(64) << 20;
};

// A refusal in PostgREST's shape.
// Bounds of a like/ilike filter's pattern.
inline constexpr std::size_t kMaxPatternBytes = 256;
inline constexpr std::ptrdiff_t kMaxPatternWildcards = 8;

struct ApiError {
  int status = 400;
  std::string code;
  std::string message;
  std::optional<std::string> details;
  std::optional<std::string> hint;
  nlohmann::json body() const;
};

struct Built {
  std::string sql;
  PgParams params;
  // The statement answers in rows of (JSON text, row count, bytes of all
  // the JSON), the totals the same in every row; the JSON is null past the
  // answer limit, and then only one row comes.
  bool returns_json = false;
  // A read of at most one row (an equality filter on a unique column): the
  // statement returns a row per match, (its JSON text, or null when that is
  // larger than the answer limit; its size in bytes), without the
  // aggregate's work. The answer is the same as json_agg's.
  bool per_row = false;
  // That JSON is one value (a function's), not the rows of an array.
  bool scalar = false;
};

using BuildResult = std::variant<Built, ApiError>;

ApiError api_error(int status, std::string code, std::string message,
                   std::optional<std::string> details = std::nullopt);

// Parses a request body. Values nested deeper than `max_depth` make it
// invalid (discarded): deep nesting would otherwise exhaust the stack when the
// value is written out again. So does a NUL character in any text (key or
// value), which the database connection would silently cut off.
nlohmann::json parse_body_json(std::string_view text, int max_depth = 64);

// application/x-www-form-urlencoded decoding ("+" is a space); nullopt on a
// broken escape or a decoded NUL.
std::optional<std::string> url_decode(std::string_view in);
// Well-formed UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool valid_utf8(std::string_view s);
// Splits and decodes a query string; nullopt for a broken escape or a name
// or value that is not UTF-8.
std::optional<std::vector<std::pair<std::string, std::string>>> parse_query(std::string_view qs);

// The parts of the Prefer header that matter here.
struct Prefer {
  bool representation = false;
  bool merge_duplicates = false;
  bool ignore_duplicates = false;
  bool missing_default = false;
};
Prefer parse_prefer(std::string_view header);

// Quotes an identifier for SQL ("a""b").
std::string quote_ident(std::string_view name);

using QueryParams = std::vector<std::pair<std::string, std::string>>;

BuildResult build_select(const Catalogue& cat, const TableInfo& t, const QueryParams& q);
BuildResult build_insert(const Catalogue& cat, const TableInfo& t, const QueryParams& q, const nlohmann::json& body,
                         const Prefer& prefer);
BuildResult build_update(const Catalogue& cat, const TableInfo& t, const QueryParams& q, const nlohmann::json& body,
                         const Prefer& prefer);
BuildResult build_delete(const Catalogue& cat, const TableInfo& t, const QueryParams& q, const Prefer& prefer);
// `args` must be a JSON object of named arguments.
BuildResult build_rpc(const Catalogue& cat, const std::string& name, const nlohmann::json& args);

}  // namespace quillet::gateway
