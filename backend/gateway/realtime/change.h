// A row change announced by the database, and the subscriptions it may match.
//
// The database triggers send only keys (NOTIFY payloads are capped at 8000
// bytes); the gateway re-reads each row as every subscriber, so row-level
// security decides who hears about it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillet::realtime {

// The NOTIFY channel the triggers of the 0900 migrations write to.
inline constexpr const char* kNotifyChannel = "quillet_realtime";

// Tables of schema public that announce their changes.
inline constexpr std::array<std::string_view, 8> kPublishedTables = {
    "lists", "tasks", "subtasks", "list_members", "profiles", "organizations", "org_members", "audit_log"};
bool is_published(std::string_view table);

enum class ChangeType { insert, update, del };
std::string_view type_name(ChangeType t);  // "INSERT", "UPDATE", "DELETE"

struct Change {
  std::string table;
  ChangeType type = ChangeType::insert;
  // One object per changed row, holding its key columns.
  std::vector<nlohmann::json> keys;
  // For deletes only: the users who could see the row before it went.
  // Empty means nobody (anonymous subscribers never see deleted rows).
  std::vector<std::string> audience;
};

struct ParseResult {
  std::optional<Change> change;
  std::string error;
};

// Parses and checks a NOTIFY payload:
//   {"t":"tasks","op":"UPDATE","k":[{"id":"…"},…]}
//   {"t":"list_members","op":"DELETE","k":[{…}],"a":["<user id>",…]}
// Key column names must be plain identifiers; the caller still checks them
// against the table's columns before building SQL.
ParseResult parse_change(std::string_view payload);

bool is_identifier(std::string_view s);

// One postgres_changes binding of a joined channel.
struct Filter {
  std::string column;
  std::string op;                   // eq, neq, lt, lte, gt, gte, in
  std::vector<std::string> values;  // one value, or the members of in.(…)
};

struct Binding {
  std::int64_t id = 0;
  std::string event;   // "*", "INSERT", "UPDATE" or "DELETE" as the client sent it
  std::string schema;  // "public" or "*"
  std::string table;   // empty: every table
  std::optional<Filter> filter;
  nlohmann::json echo;  // the client's binding with "id" added, for the join reply
};

struct BindingsResult {
  std::vector<Binding> bindings;
  std::string error;  // set when the join must be refused
};

// Reads config.postgres_changes of a phx_join payload. `next_id` hands out
// the binding ids (non-zero numbers; the client compares them with ===).
BindingsResult parse_bindings(const nlohmann::json& join_payload, std::int64_t (*next_id)());

// Whether `b` wants changes of this kind on `table`, filters aside.
bool wants(const Binding& b, std::string_view table, ChangeType type);
// Whether `b` wants this change of `table`, given the row as the subscriber
// sees it (the record for inserts and updates, the key for deletes).
bool matches(const Binding& b, std::string_view table, ChangeType type, const nlohmann::json& row);

}  // namespace quillet::realtime
