/*
 * Turns change notifications (a JSON object with table "t", operation "op", key objects "k" and,
 * for deletes, an audience "a") into Change values, and reads clients' postgres_changes
 * subscription bindings from a join payload. parse_bindings checks each binding and gives it an id
 * from the caller's counter. Later, matches decides per binding whether a change to a given table,
 * type and row is delivered: wants checks schema, table and event, and filter_passes checks the
 * optional one-column filter. One bad binding clears the whole list, so a join gets all its
 * bindings or none.
 */
#include "change.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace quillet::realtime {

using nlohmann::json;

// A linear search over kPublishedTables, used both to reject notifications for other tables and to
// refuse subscriptions to them.
bool is_published(std::string_view table) {
  return std::find(kPublishedTables.begin(), kPublishedTables.end(), table) != kPublishedTables.end();
}

std::string_view type_name(ChangeType t) {
  switch (t) {
    case ChangeType::insert:
      return "INSERT";
    case ChangeType::update:
      return "UPDATE";
    case ChangeType::del:
      return "DELETE";
  }
  // Reached only for a value outside the three enumerators; the empty name then matches no named
  // event in wants.
  return "";
}

// Accepts 1 to 63 bytes of lower-case letters, digits and underscores that do not start with a
// digit: "user_id" passes, "User" and "1a" fail.
bool is_identifier(std::string_view s) {
  if (s.empty() || s.size() > 63) return false;
  if (!(std::islower(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) || c == '_';
  });
}

namespace {

ParseResult bad(std::string why) {
  ParseResult r;
  r.error = std::move(why);
  return r;
}

// Sizes are compared first, so "insert" equals "INSERT" but "INSERTS" does not.
bool equals_ci(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

}  // namespace

ParseResult parse_change(std::string_view payload) {
  // Exceptions are off, so malformed JSON comes back discarded instead of throwing.
  json doc = json::parse(payload, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return bad("not a JSON object");
  auto t = doc.find("t");
  auto op = doc.find("op");
  auto k = doc.find("k");
  if (t == doc.end() || !t->is_string() || !is_published(t->get_ref<const std::string&>())) return bad("unknown table");
  if (op == doc.end() || !op->is_string()) return bad("no operation");
  Change c;
  c.table = t->get<std::string>();
  const auto& ops = op->get_ref<const std::string&>();
  if (ops == "INSERT")
    c.type = ChangeType::insert;
  else if (ops == "UPDATE")
    c.type = ChangeType::update;
  else if (ops == "DELETE")
    c.type = ChangeType::del;
  else
    return bad("unknown operation " + ops);
  // Each key must be a non-empty object of identifier columns mapped to strings or integers; the
  // first bad key rejects the whole payload.
  if (k == doc.end() || !k->is_array() || k->empty()) return bad("no keys");
  for (const auto& key : *k) {
    if (!key.is_object() || key.empty()) return bad("a key is not an object");
    for (const auto& [col, v] : key.items()) {
      if (!is_identifier(col)) return bad("bad key column");
      if (!v.is_string() && !v.is_number_integer()) return bad("bad key value");
    }
    c.keys.push_back(key);
  }
  // The audience is read only for deletes; a missing or null "a" leaves it empty.
  if (c.type == ChangeType::del) {
    auto a = doc.find("a");
    if (a != doc.end() && !a->is_null()) {
      if (!a->is_array()) return bad("audience is not an array");
      for (const auto& u : *a) {
        if (!u.is_string()) return bad("audience entry is not a user id");
        c.audience.push_back(u.get<std::string>());
      }
    }
  }
  return ParseResult{std::move(c), {}};
}

namespace {

// Splits "column=op.value" at the first '=' and the first '.' after it, so "id=eq.4.5" gives
// column "id", op "eq" and value "4.5".
std::optional<Filter> parse_filter(std::string_view text) {
  auto eq = text.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  auto dot = text.find('.', eq + 1);
  if (dot == std::string_view::npos) return std::nullopt;
  Filter f;
  f.column = std::string(text.substr(0, eq));
  f.op = std::string(text.substr(eq + 1, dot - eq - 1));
  std::string_view value = text.substr(dot + 1);
  if (!is_identifier(f.column)) return std::nullopt;
  static constexpr std::array<std::string_view, 7> ops = {"eq", "neq", "lt", "lte", "gt", "gte", "in"};
  if (std::find(ops.begin(), ops.end(), f.op) == ops.end()) return std::nullopt;
  if (f.op != "in") {
    f.values.emplace_back(value);
    return f;
  }
  // "in" needs "(a,b)"; items split at every comma, so a quoted item cannot hold one, and "()"
  // yields a single empty value.
  if (value.size() < 2 || value.front() != '(' || value.back() != ')') return std::nullopt;
  value = value.substr(1, value.size() - 2);
  while (true) {
    auto comma = value.find(',');
    std::string_view item = value.substr(0, comma);
    if (item.size() >= 2 && item.front() == '"' && item.back() == '"') item = item.substr(1, item.size() - 2);
    f.values.emplace_back(item);
    if (comma == std::string_view::npos) break;
    value = value.substr(comma + 1);
  }
  return f;
}

// Text form of a JSON value as PostgREST-style filters compare it.
std::optional<std::string> as_text(const json& v) {
  // Null, arrays and objects have no text form and give nullopt.
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  if (v.is_number()) return v.dump();
  return std::nullopt;
}

// -1, 0, 1; numbers compare as numbers when both sides are numeric.
int compare(const json& field, const std::string& text, const std::string& value) {
  // The numeric path applies only when the whole value parses as a double: field 9 against "10"
  // gives -1, but against "10abc" the text "9" is compared bytewise and gives 1.
  if (field.is_number()) {
    double want = 0;
    auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), want);
    if (ec == std::errc() && p == value.data() + value.size()) {
      double have = field.get<double>();
      return have < want ? -1 : have > want ? 1 : 0;
    }
  }
  int c = text.compare(value);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

bool filter_passes(const Filter& f, const json& row) {
  auto it = row.find(f.column);
  // A delete carries only the key; a filter on another column cannot be
  // judged, so the event goes out rather than being lost.
  if (it == row.end()) return true;
  auto text = as_text(*it);
  // For a field with no text form, only eq.null and any neq other than neq.null pass.
  if (!text) return f.op == "neq" ? f.values[0] != "null" : f.values[0] == "null" && f.op == "eq";
  if (f.op == "in")
    return std::any_of(f.values.begin(), f.values.end(),
                       [&](const std::string& v) { return compare(*it, *text, v) == 0; });
  int c = compare(*it, *text, f.values[0]);
  if (f.op == "eq") return c == 0;
  if (f.op == "neq") return c != 0;
  if (f.op == "lt") return c < 0;
  if (f.op == "lte") return c <= 0;
  if (f.op == "gt") return c > 0;
  // parse_filter admits only seven operators, so anything left here is gte.
  return c >= 0;  // gte
}

}  // namespace

// A missing or null config.postgres_changes yields no bindings and no error; anything other than a
// list is an error.
BindingsResult parse_bindings(const json& join_payload, std::int64_t (*next_id)()) {
  BindingsResult out;
  const json* list = nullptr;
  if (join_payload.is_object()) {
    auto cfg = join_payload.find("config");
    if (cfg != join_payload.end() && cfg->is_object()) {
      auto pc = cfg->find("postgres_changes");
      if (pc != cfg->end() && !pc->is_null()) list = &*pc;
    }
  }
  if (!list) return out;
  if (!list->is_array()) {
    out.error = "postgres_changes must be a list of bindings";
    return out;
  }
  // A missing or null field reads as empty text; a non-string gives nullopt, which is refused
  // below.
  auto text = [](const json& o, const char* k) -> std::optional<std::string> {
    auto it = o.find(k);
    if (it == o.end() || it->is_null()) return std::string();
    if (!it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  for (const auto& item : *list) {
    if (!item.is_object()) {
      out.error = "each postgres_changes binding must be an object";
      out.bindings.clear();
      return out;
    }
    Binding b;
    auto event = text(item, "event"), schema = text(item, "schema"), table = text(item, "table"),
         filter = text(item, "filter");
    // Ids already taken from next_id for earlier bindings stay used even though those bindings are
    // dropped.
    auto refuse = [&](const std::string& why) {
      out.error = "Unable to subscribe to changes with given parameters: " + why;
      out.bindings.clear();
      return out;
    };
    if (!event || !schema || !table || !filter) return refuse("event, schema, table and filter must be text");
    b.event = *event;
    if (b.event != "*" && !equals_ci(b.event, "INSERT") && !equals_ci(b.event, "UPDATE") &&
        !equals_ci(b.event, "DELETE"))
      return refuse("unknown event \"" + b.event + "\"");
    b.schema = *schema;
    if (b.schema.empty()) return refuse("a schema is required");
    b.table = *table;
    // Table names are checked only for schema "public"; an empty table means every table.
    if (b.schema == "public" && !b.table.empty() && !is_published(b.table))
      return refuse("table \"" + b.table + "\" does not publish changes");
    if (!filter->empty()) {
      b.filter = parse_filter(*filter);
      if (!b.filter) return refuse("unsupported filter \"" + *filter + "\"");
    }
    // The echo is the client's own binding object with the assigned id added.
    b.id = next_id();
    b.echo = item;
    b.echo["id"] = b.id;
    out.bindings.push_back(std::move(b));
  }
  return out;
}

bool wants(const Binding& b, std::string_view table, ChangeType type) {
  // A binding for any schema other than "public" or "*" is accepted at subscription but never
  // matches.
  if (b.schema != "public" && b.schema != "*") return false;
  if (!b.table.empty() && b.table != table) return false;
  return b.event == "*" || equals_ci(b.event, type_name(type));
}

// Without a filter, wants alone decides.
bool matches(const Binding& b, std::string_view table, ChangeType type, const json& row) {
  return wants(b, table, type) && (!b.filter || filter_passes(*b.filter, row));
}

}  // namespace quillet::realtime
