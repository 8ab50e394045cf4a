/*
 * Turns one REST call (table, query parameters, Prefer header, JSON body) into a single
 * parameterised statement in a Built, or into an ApiError. parse_query, url_decode and valid_utf8
 * check the query string, and parse_body_json checks the body, before any SQL is built. Each
 * builder then chains select_list, where_clause and order_limit, returning at the first error.
 * Values only ever travel as text parameters numbered $1, $2… in the order they are pushed. Names
 * enter the SQL through quote_ident only after a check against the TableInfo's columns. Reads are
 * wrapped in answer_sql or row_sql so that the database itself reports each answer's JSON size
 * against max_answer_bytes, and writes go through finish.
 */
#include "query.h"

#include <cstdint>

#include <algorithm>
#include <charconv>
#include <set>

namespace quillet::gateway {

namespace {

// Every parse error shares this shape; only the "not found" of build_rpc passes a status other
// than 400.
ApiError bad(std::string code, std::string message, std::optional<std::string> details = std::nullopt,
             int status = 400) {
  return api_error(status, std::move(code), std::move(message), std::move(details));
}

ApiError no_column(const TableInfo& t, std::string_view c) {
  return bad("42703", "column " + t.name + "." + std::string(c) + " does not exist");
}

// Gives the value of one hex digit, or -1 for any other character, so url_decode can reject "%G1"
// and the like.
int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Strips spaces, tabs and newlines only; a carriage return or any other whitespace stays part of
// the text.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

bool is_reserved(std::string_view k) {
  return k == "select" || k == "order" || k == "limit" || k == "offset" || k == "on_conflict" || k == "columns";
}

// Scans every pair, so when a key is repeated the last value wins: "limit=5&limit=9" gives 9.
const std::string* find(const QueryParams& q, std::string_view key) {
  const std::string* hit = nullptr;
  for (const auto& [k, v] : q)
    if (k == key) hit = &v;
  return hit;
}

// Splits on commas outside double quotes.
std::vector<std::string_view> split_top(std::string_view s) {
  std::vector<std::string_view> out;
  bool quoted = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Inside quotes a backslash escapes the next character, so "a\",b" stays one item; outside
    // quotes a backslash is ordinary.
    if (s[i] == '\\' && quoted) {
      ++i;
      continue;
    }
    if (s[i] == '"')
      quoted = !quoted;
    else if (s[i] == ',' && !quoted) {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  // The tail is always pushed, so "" gives one empty item and "a," gives "a" and "".
  out.push_back(s.substr(start));
  return out;
}

// The select list: "*" or columns, each optionally "alias:column".
std::variant<std::string, ApiError> select_list(const TableInfo& t, const QueryParams& q) {
  const std::string* sel = find(q, "select");
  // An absent, blank or "*" select keeps every column; select=id,*,name mixes columns and stars in
  // the order given.
  if (!sel || trim(*sel) == "*" || trim(*sel).empty()) return std::string("*");
  std::string out;
  for (std::string_view item : split_top(*sel)) {
    item = trim(item);
    if (item == "*") {
      if (!out.empty()) out += ", ";
      out += "*";
      continue;
    }
    // Embedded resources, JSON paths and casts are refused before any column check, so none of
    // that text reaches the SQL.
    if (item.find('(') != std::string_view::npos || item.find("->") != std::string_view::npos ||
        item.find("::") != std::string_view::npos)
      return bad("PGRST100", "\"failed to parse select parameter (" + *sel + ")\"",
                 "only plain column names and aliases are supported");
    std::string_view alias, column = item;
    if (auto colon = item.find(':'); colon != std::string_view::npos) {
      alias = trim(item.substr(0, colon));
      column = trim(item.substr(colon + 1));
      // "nick:name" gives "name" AS "nick"; ":name" with an empty alias is refused, and "nick:"
      // fails below as a column named "".
      if (alias.empty()) return bad("PGRST100", "\"failed to parse select parameter (" + *sel + ")\"");
    }
    if (!t.has_column(column)) return no_column(t, column);
    if (!out.empty()) out += ", ";
    out += quote_ident(column);
    if (!alias.empty()) out += " AS " + quote_ident(alias);
  }
  if (out.empty()) return std::string("*");
  return out;
}

// "{a,"b,c"}" from the items of in.(...); each element quoted.
std::optional<std::string> pg_array_literal(std::string_view list) {
  // Example: "(a,\"b,c\")" gives {"a","b,c"}. A quoted item is unescaped first, then every element
  // is quoted again with '"' and '\' escaped for the array syntax. "()" gives {}.
  if (list.size() < 2 || list.front() != '(' || list.back() != ')') return std::nullopt;
  list = list.substr(1, list.size() - 2);
  std::string out = "{";
  bool first = true;
  if (!trim(list).empty()) {
    for (std::string_view item : split_top(list)) {
      std::string value;
      if (item.size() >= 2 && item.front() == '"' && item.back() == '"') {
        for (std::size_t i = 1; i + 1 < item.size(); ++i) {
          // A backslash takes the character after it only when that character is not the closing
          // quote.
          if (item[i] == '\\' && i + 2 < item.size()) ++i;
          value += item[i];
        }
      } else {
        value = std::string(item);
      }
      if (!first) out += ',';
      first = false;
      out += '"';
      for (char c : value) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
      }
      out += '"';
    }
  }
  out += '}';
  return out;
}

struct Where {
  std::string sql;
  PgParams params;
  // build_select uses this to choose row_sql, which skips the counting aggregate, over answer_sql.
  bool keyed = false;  // an equality filter on a unique column: one row at most
};

// Gives the number of the parameter just pushed, so it must run after the emplace_back: with one
// parameter in `p` it gives "$1".
std::string placeholder(const PgParams& p) {
  std::string s = "$";  // appended: see statement_name in pg.cpp
  s += std::to_string(p.size());
  return s;
}

// Filters: every non-reserved parameter is `column=[not.]op.value`.
std::variant<Where, ApiError> where_clause(const TableInfo& t, const QueryParams& q, PgParams params) {
  // Filters are numbered after the parameters passed in, so in build_update, where $1 is the body,
  // the first filter becomes $2.
  Where w;
  w.params = std::move(params);
  for (const auto& [key, raw] : q) {
    if (is_reserved(key)) continue;
    // These keys are refused before the column check, so the caller sees a logic-tree error
    // instead of "column does not exist".
    if (key == "or" || key == "and" || key == "not.or" || key == "not.and")
      return bad("PGRST100", "\"failed to parse logic tree (" + raw + ")\"", "logic trees are not supported");
    if (!t.has_column(key)) return no_column(t, key);
    std::string_view v = raw;
    bool negate = false;
    // Example: name=not.like.a* gives NOT ("name"::text LIKE $1) with the parameter "a%".
    if (v.substr(0, 4) == "not.") {
      negate = true;
      v.remove_prefix(4);
    }
    auto dot = v.find('.');
    if (dot == std::string_view::npos)
      return bad("PGRST100", "\"failed to parse filter (" + raw + ")\"", "expected operator.value");
    // Only the first dot splits operator from value, so "eq.1.5" compares with "1.5".
    std::string_view op = v.substr(0, dot), value = v.substr(dot + 1);
    std::string col = quote_ident(key), expr;
    static const std::pair<std::string_view, std::string_view> comparisons[] = {
        {"eq", "="}, {"neq", "<>"}, {"gt", ">"}, {"gte", ">="}, {"lt", "<"}, {"lte", "<="}};
    for (const auto& [name, sym] : comparisons) {
      if (op == name) {
        w.params.emplace_back(std::string(value));
        expr = col + " " + std::string(sym) + " " + placeholder(w.params);
        // A negated match or a non-unique column can match many rows, so either one leaves `keyed`
        // false.
        if (name == "eq" && !negate && t.is_unique(key)) w.keyed = true;
      }
    }
    if (expr.empty() && (op == "like" || op == "ilike")) {
      std::string pattern(value);
      // Star is the URL form of the SQL wildcard; a literal % in the value also counts toward the
      // wildcard limit below.
      std::replace(pattern.begin(), pattern.end(), '*', '%');
      // Matching time grows with the wildcards times the text's length, over
      // every row: a few thousand of them make one statement run for seconds.
      if (pattern.size() > kMaxPatternBytes || std::count(pattern.begin(), pattern.end(), '%') > kMaxPatternWildcards)
        return bad("PGRST100", "\"failed to parse filter (" + raw + ")\"",
                   "like and ilike patterns are limited to " + std::to_string(kMaxPatternBytes) + " bytes and " +
                       std::to_string(kMaxPatternWildcards) + " wildcards (* or %)");
      w.params.emplace_back(std::move(pattern));
      // The cast to text lets patterns match columns of any type.
      expr = col + "::text " + (op == "like" ? "LIKE " : "ILIKE ") + placeholder(w.params);
    } else if (expr.empty() && op == "in") {
      auto arr = pg_array_literal(value);
      if (!arr) return bad("PGRST100", "\"failed to parse filter (" + raw + ")\"", "expected in.(value,...)");
      w.params.emplace_back(std::move(*arr));
      expr = col + " = ANY(" + placeholder(w.params) + ")";
    } else if (expr.empty() && op == "is") {
      if (value == "null")
        expr = col + " IS NULL";
      else if (value == "not_null")
        expr = col + " IS NOT NULL";
      else if (value == "true")
        expr = col + " IS TRUE";
      else if (value == "false")
        expr = col + " IS FALSE";
      else if (value == "unknown")
        expr = col + " IS UNKNOWN";
      else
        return bad("PGRST100", "\"failed to parse filter (" + raw + ")\"",
                   "is. takes null, not_null, true, false or unknown");
    }
    // Reached for any operator none of the branches above set, such as "cs" or "fts".
    if (expr.empty())
      return bad("PGRST100", "\"failed to parse filter (" + raw + ")\"", "unknown operator " + std::string(op));
    // Filters on different keys are joined with AND in query-string order; a repeated key adds one
    // more condition.
    w.sql += w.sql.empty() ? " WHERE " : " AND ";
    w.sql += negate ? "NOT (" + expr + ")" : expr;
  }
  return w;
}

std::optional<long long> non_negative(const std::string& s) {
  long long n = 0;
  // from_chars takes no sign, space or trailing text, so "+5", " 5" and "5x" are all refused; a
  // value beyond long long overflows and is refused too.
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || p != s.data() + s.size() || n < 0) return std::nullopt;
  return n;
}

std::variant<std::string, ApiError> order_limit(const TableInfo& t, const QueryParams& q) {
  std::string out;
  if (const std::string* order = find(q, "order")) {
    std::string items;
    for (std::string_view item : split_top(*order)) {
      item = trim(item);
      std::string_view col = item, rest;
      // "name.desc.nullslast" splits into the column "name" and the modifiers "desc" and
      // "nullslast"; an item without a dot is a bare column.
      if (auto d = item.find('.'); d != std::string_view::npos) {
        col = item.substr(0, d);
        rest = item.substr(d + 1);
      }
      if (!t.has_column(col)) return no_column(t, col);
      std::string dir, nulls;
      while (!rest.empty()) {
        auto d = rest.find('.');
        std::string_view part = rest.substr(0, d);
        rest = d == std::string_view::npos ? std::string_view() : rest.substr(d + 1);
        // Each modifier overwrites earlier ones of its kind, so "name.asc.desc" sorts DESC.
        if (part == "asc")
          dir = " ASC";
        else if (part == "desc")
          dir = " DESC";
        else if (part == "nullsfirst")
          nulls = " NULLS FIRST";
        else if (part == "nullslast")
          nulls = " NULLS LAST";
        else
          return bad("PGRST100", "\"failed to parse order (" + *order + ")\"");
      }
      if (!items.empty()) items += ", ";
      items += quote_ident(col) + dir + nulls;
    }
    // Example: order=name.desc.nullslast,id gives ORDER BY "name" DESC NULLS LAST, "id".
    out += " ORDER BY " + items;
  }
  if (const std::string* limit = find(q, "limit")) {
    auto n = non_negative(*limit);
    if (!n) return bad("PGRST100", "\"failed to parse limit (" + *limit + ")\"");
    out += " LIMIT " + std::to_string(*n);
  }
  if (const std::string* offset = find(q, "offset")) {
    auto n = non_negative(*offset);
    if (!n) return bad("PGRST100", "\"failed to parse offset (" + *offset + ")\"");
    out += " OFFSET " + std::to_string(*n);
  }
  return out;
}

std::string qualified(const Catalogue& cat, const TableInfo& t) {
  return quote_ident(cat.schema) + "." + quote_ident(t.name);
}

// One row per row of `from_item` (a FROM item named pgrst_r): its JSON text,
// the number of rows and the bytes of all their JSON. The totals come with
// the first row, so the answer's size and count are known before its first
// byte is sent; past `limit` bytes only that first row comes, without JSON,
// so neither the database nor the gateway sends an oversized answer.
//
// The totals hold every row back until the last is counted. A row whose JSON
// takes the running sum past `limit` belongs to a refused answer, so it is
// held without its JSON: a refusal keeps at most `limit` bytes of rows rather
// than all of them. Each OFFSET 0 keeps what is below it computed once per
// row (each row's JSON built once; its running sum before the totals' store).
std::string answer_sql(const std::string& from_item, std::size_t limit) {
  std::string n = std::to_string(limit);
  // The answer has three columns: JSON (or NULL), the row count and the byte total. Example: with
  // limit 100 and three rows of 40 bytes, the running sums are 40, 80 and 120, so the third row's
  // JSON is dropped. The total of 120 is over 100, so only row 1 comes back, its JSON NULL, with
  // count 3 and total 120. A NULL row counts as 4 bytes, the length of "null".
  return "SELECT CASE WHEN pgrst_b <= " + n +
         " THEN pgrst_j END, pgrst_c, pgrst_b FROM (SELECT pgrst_j, count(*) OVER () AS pgrst_c,"
         " sum(pgrst_l) OVER () AS pgrst_b, row_number() OVER () AS pgrst_i"
         " FROM (SELECT CASE WHEN sum(pgrst_l) OVER (ROWS UNBOUNDED PRECEDING) <= " +
         n +
         " THEN pgrst_j END AS pgrst_j, pgrst_l"
         " FROM (SELECT pgrst_j, coalesce(octet_length(pgrst_j), 4) AS pgrst_l"
         " FROM (SELECT to_json(pgrst_r)::text AS pgrst_j FROM " +
         from_item + " OFFSET 0) pgrst_s) pgrst_l OFFSET 0) pgrst_v) pgrst_w WHERE pgrst_b <= " + n + " OR pgrst_i = 1";
}

// Each row of `from_item` (as answer_sql) as (json, its size), the JSON left
// out when it alone is past `limit`; for reads of at most one row, where the
// aggregate would cost more than the read. OFFSET 0 keeps the row's JSON
// built once rather than once per use.
std::string row_sql(const std::string& from_item, std::size_t limit) {
  // The second column is the length even when the JSON is left out, so the caller can tell an
  // oversized row from a NULL one.
  return "SELECT CASE WHEN octet_length(pgrst_t) <= " + std::to_string(limit) +
         " THEN pgrst_t END, octet_length(pgrst_t) FROM (SELECT to_json(pgrst_r)::text AS pgrst_t FROM " + from_item +
         " OFFSET 0) pgrst_s";
}

// Wraps a data-changing statement so it answers the chosen columns of the
// changed rows as answer_sql() does.
std::string representation(const std::string& modifying, const std::string& select, std::size_t limit) {
  // RETURNING * lets the chosen select list, aliases included, be applied to the changed rows as
  // to a table.
  return "WITH pgrst_mod AS (" + modifying + " RETURNING *) " +
         answer_sql("(SELECT " + select + " FROM pgrst_mod) pgrst_r", limit);
}

// A data-changing statement, answering the chosen columns of the changed
// rows when the caller asked for them.
BuildResult finish(const Catalogue& cat, Built b, const std::string& sql, const TableInfo& t, const QueryParams& q,
                   const Prefer& prefer) {
  // Without return=representation the bare statement is used and returns_json is left as the
  // builder set it.
  if (!prefer.representation) {
    b.sql = sql;
    return b;
  }
  auto sel = select_list(t, q);
  if (auto* e = std::get_if<ApiError>(&sel)) return *e;
  b.sql = representation(sql, std::get<std::string>(sel), cat.max_answer_bytes);
  b.returns_json = true;
  return b;
}

}  // namespace

ApiError api_error(int status, std::string code, std::string message, std::optional<std::string> details) {
  ApiError e;
  e.status = status;
  e.code = std::move(code);
  e.message = std::move(message);
  e.details = std::move(details);
  return e;
}

nlohmann::json parse_body_json(std::string_view text, int max_depth) {
  bool too_deep = false;
  bool nul = false;
  // Returning false from the callback stops parsing, so an over-deep or NUL-bearing document is
  // not read further.
  auto cb = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& j) {
    if (depth > max_depth) too_deep = true;
    // libpq ends a text at its first NUL: "a@b.c\u0000d" would reach the
    // database as "a@b.c".
    using E = nlohmann::json::parse_event_t;
    if ((event == E::key || event == E::value) && j.is_string() &&
        j.get_ref<const std::string&>().find('\0') != std::string::npos)
      nul = true;
    return !too_deep && !nul;
  };
  // With exceptions off, malformed JSON comes back as a discarded value, the same as the two
  // checks below, so callers test one thing.
  auto j = nlohmann::json::parse(text.begin(), text.end(), cb, false);
  if (too_deep || nul) return nlohmann::json(nlohmann::json::value_t::discarded);
  return j;
}

bool TableInfo::has_column(std::string_view c) const {
  return std::find(columns.begin(), columns.end(), c) != columns.end();
}

bool TableInfo::is_unique(std::string_view c) const {
  return std::find(unique_columns.begin(), unique_columns.end(), c) != unique_columns.end();
}

nlohmann::json ApiError::body() const {
  nlohmann::json j;
  j["code"] = code;
  // The "details" and "hint" keys are always present, as JSON null when unset.
  j["details"] = details ? nlohmann::json(*details) : nlohmann::json(nullptr);
  j["hint"] = hint ? nlohmann::json(*hint) : nlohmann::json(nullptr);
  j["message"] = message;
  return j;
}

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The length comes from the lead byte: 0xxxxxxx gives 1, 110xxxxx gives 2, 1110xxxx gives 3,
    // 11110xxx gives 4. A stray continuation byte or 0xF8 and above gives 0 and fails.
    const int n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    // The lead byte keeps its low 7-n bits; example: C3 A9 gives 0x03, then (0x03<<6)|0x29 = 0xE9.
    std::uint32_t cp = n == 1 ? b : b & (0x7F >> n);
    for (int k = 1; k < n; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms (C0 80 decodes to 0, below the minimum 0x80 for two bytes), values
    // past U+10FFFF and UTF-16 surrogates.
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

std::optional<std::string> url_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '+')
      out += ' ';
    else if (c == '%') {
      // A '%' needs two more characters; "%4" at the end of the text is refused.
      if (i + 2 >= in.size()) return std::nullopt;
      int h = hexval(in[i + 1]), l = hexval(in[i + 2]);
      if (h < 0 || l < 0) return std::nullopt;
      char d = char(h * 16 + l);
      // %00 is refused, since libpq would cut the value at that byte.
      if (d == '\0') return std::nullopt;
      out += d;
      i += 2;
    } else
      out += c;
  }
  return out;
}

std::optional<std::vector<std::pair<std::string, std::string>>> parse_query(std::string_view qs) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!qs.empty()) {
    auto amp = qs.find('&');
    std::string_view part = qs.substr(0, amp);
    qs = amp == std::string_view::npos ? std::string_view() : qs.substr(amp + 1);
    // Empty pieces from "a=1&&b=2" or a trailing '&' are skipped.
    if (part.empty()) continue;
    auto eq = part.find('=');
    auto k = url_decode(part.substr(0, eq));
    // A piece without '=' gets an empty value: "a" gives ("a", "").
    auto v = url_decode(eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1));
    // Names and values end up in SQL parameters and error texts: text only.
    if (!k || !v || !valid_utf8(*k) || !valid_utf8(*v)) return std::nullopt;
    // Pairs keep their order and repeats, which where_clause relies on to apply each filter.
    out.emplace_back(std::move(*k), std::move(*v));
  }
  return out;
}

Prefer parse_prefer(std::string_view header) {
  Prefer p;
  for (std::string_view item : split_top(header)) {
    item = trim(item);
    // Items must match exactly after trimming; unknown or misspelt preferences are ignored, not
    // refused.
    if (item == "return=representation")
      p.representation = true;
    else if (item == "resolution=merge-duplicates")
      p.merge_duplicates = true;
    else if (item == "resolution=ignore-duplicates")
      p.ignore_duplicates = true;
    else if (item == "missing=default")
      p.missing_default = true;
  }
  return p;
}

std::string quote_ident(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    // Embedded quotes are doubled: a"b becomes "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

BuildResult build_select(const Catalogue& cat, const TableInfo& t, const QueryParams& q) {
  auto sel = select_list(t, q);
  if (auto* e = std::get_if<ApiError>(&sel)) return *e;
  auto where = where_clause(t, q, {});
  if (auto* e = std::get_if<ApiError>(&where)) return *e;
  auto tail = order_limit(t, q);
  if (auto* e = std::get_if<ApiError>(&tail)) return *e;
  auto& w = std::get<Where>(where);
  Built b;
  std::string from = "(SELECT " + std::get<std::string>(sel) + " FROM " + qualified(cat, t) + w.sql +
                     std::get<std::string>(tail) + ") pgrst_r";
  // A keyed read matches at most one row, so the per-row form is used and per_row tells the caller
  // there is no count column.
  b.sql = w.keyed ? row_sql(from, cat.max_answer_bytes) : answer_sql(from, cat.max_answer_bytes);
  b.params = std::move(w.params);
  b.returns_json = true;
  b.per_row = w.keyed;
  return b;
}

BuildResult build_insert(const Catalogue& cat, const TableInfo& t, const QueryParams& q, const nlohmann::json& body,
                         const Prefer& prefer) {
  // A single object is treated as a one-row array, so the same recordset SQL serves both forms.
  nlohmann::json rows = body.is_array() ? body : nlohmann::json::array({body});
  std::vector<std::string> cols;
  if (const std::string* columns = find(q, "columns")) {
    for (std::string_view c : split_top(*columns)) {
      c = trim(c);
      if (c.size() >= 2 && c.front() == '"' && c.back() == '"') c = c.substr(1, c.size() - 2);
      if (!t.has_column(c)) return no_column(t, c);
      // With columns= given, only those columns are inserted, each once, and keys of the body
      // outside them are ignored.
      if (std::find(cols.begin(), cols.end(), c) == cols.end()) cols.emplace_back(c);
    }
  } else {
    for (const auto& row : rows) {
      if (!row.is_object()) return bad("PGRST102", "All object keys must match");
      for (const auto& [k, v] : row.items()) {
        if (!t.has_column(k))
          return bad("PGRST204", "Could not find the '" + k + "' column of '" + t.name + "' in the schema cache");
        // Without columns= the column list is the union of every row's keys, in first-seen order;
        // json_populate_recordset gives NULL where a row lacks one.
        if (std::find(cols.begin(), cols.end(), k) == cols.end()) cols.push_back(k);
      }
    }
  }
  // Checked again because the columns= branch above never looks at the rows.
  for (const auto& row : rows)
    if (!row.is_object()) return bad("PGRST102", "All object keys must match");
  std::string target = qualified(cat, t), names;
  for (const auto& c : cols) names += (names.empty() ? "" : ", ") + quote_ident(c);
  Built b;
  // The whole array goes as the single parameter $1 and is unpacked into rows by the database.
  b.params.emplace_back(rows.dump());
  std::string sql;
  if (cols.empty()) {
    sql = "INSERT INTO " + target + " DEFAULT VALUES";
    // `{}` or `[{}]` yields no columns, so default values are inserted and $1 is dropped to match
    // the SQL.
    b.params.clear();
  } else {
    sql = "INSERT INTO " + target + " (" + names + ") SELECT " + names +
          " FROM json_populate_recordset(NULL::" + target + ", $1::json)";
  }
  if (prefer.merge_duplicates || prefer.ignore_duplicates) {
    std::vector<std::string> keys;
    if (const std::string* oc = find(q, "on_conflict")) {
      for (std::string_view c : split_top(*oc)) {
        c = trim(c);
        if (!t.has_column(c)) return no_column(t, c);
        keys.emplace_back(c);
      }
    } else {
      return bad("PGRST100", "on_conflict is required for an upsert here");
    }
    std::string key_list;
    for (const auto& k : keys) key_list += (key_list.empty() ? "" : ", ") + quote_ident(k);
    if (prefer.ignore_duplicates) {
      sql += " ON CONFLICT (" + key_list + ") DO NOTHING";
    } else {
      std::string sets;
      for (const auto& c : cols) {
        // Conflict keys are left out of the SET list; if every column is a key there is nothing to
        // update and the upsert does nothing.
        if (std::find(keys.begin(), keys.end(), c) != keys.end()) continue;
        sets += (sets.empty() ? "" : ", ") + quote_ident(c) + " = EXCLUDED." + quote_ident(c);
      }
      sql += sets.empty() ? " ON CONFLICT (" + key_list + ") DO NOTHING"
                          : " ON CONFLICT (" + key_list + ") DO UPDATE SET " + sets;
    }
  }
  return finish(cat, std::move(b), sql, t, q, prefer);
}

BuildResult build_update(const Catalogue& cat, const TableInfo& t, const QueryParams& q, const nlohmann::json& body,
                         const Prefer& prefer) {
  if (!body.is_object()) return bad("PGRST102", "Expected a JSON object for an update");
  std::vector<std::string> cols;
  for (const auto& [k, v] : body.items()) {
    if (!t.has_column(k))
      return bad("PGRST204", "Could not find the '" + k + "' column of '" + t.name + "' in the schema cache");
    cols.push_back(k);
  }
  PgParams params;
  // The body is pushed first so that it is $1, the number the rhs below refers to.
  params.emplace_back(body.dump());
  auto where = where_clause(t, q, std::move(params));
  if (auto* e = std::get_if<ApiError>(&where)) return *e;
  auto& w = std::get<Where>(where);
  // The filters are parsed first so an empty body with a bad filter still errors; build_select
  // then builds them again with its own numbering.
  if (cols.empty()) return build_select(cat, t, q);  // nothing to set: the rows as they are
  std::string target = qualified(cat, t);
  Built b;
  std::string names;
  for (const auto& c : cols) names += (names.empty() ? "" : ", ") + quote_ident(c);
  // One column is a plain assignment; several take a row sub-select.
  std::string lhs = cols.size() == 1 ? names : "(" + names + ")";
  std::string rhs = "(SELECT " + names + " FROM json_populate_record(NULL::" + target + ", $1::json))";
  // Only the body's keys are set; other columns keep their values. With no filters w.sql is empty
  // and the update covers every row.
  std::string sql = "UPDATE " + target + " SET " + lhs + " = " + rhs + w.sql;
  b.params = std::move(w.params);
  return finish(cat, std::move(b), sql, t, q, prefer);
}

BuildResult build_delete(const Catalogue& cat, const TableInfo& t, const QueryParams& q, const Prefer& prefer) {
  auto where = where_clause(t, q, {});
  if (auto* e = std::get_if<ApiError>(&where)) return *e;
  auto& w = std::get<Where>(where);
  // With no filters w.sql is empty and the statement covers every row of the table.
  std::string sql = "DELETE FROM " + qualified(cat, t) + w.sql;
  Built b;
  b.params = std::move(w.params);
  return finish(cat, std::move(b), sql, t, q, prefer);
}

BuildResult build_rpc(const Catalogue& cat, const std::string& name, const nlohmann::json& args) {
  if (!args.is_object()) return bad("PGRST102", "Expected a JSON object of named arguments");
  // A set removes duplicate names and sorts them, so signature() lists the given names
  // alphabetically.
  std::set<std::string> given;
  for (const auto& [k, v] : args.items()) given.insert(k);
  auto signature = [&] {
    std::string s = cat.schema + "." + name + "(";
    bool first = true;
    for (const auto& g : given) {
      s += (first ? "" : ", ") + g;
      first = false;
    }
    return s + ")";
  };
  auto it = cat.functions.find(name);
  const FunctionInfo* chosen = nullptr;
  if (it != cat.functions.end()) {
    for (const auto& f : it->second) {
      bool fits = true;
      std::size_t matched = 0;
      for (const auto& a : f.args) {
        if (given.count(a.name))
          ++matched;
        else if (!a.has_default)
          fits = false;
      }
      // An overload fits when every given name is one of its arguments and every argument it lacks
      // has a default. Example: f(a, b DEFAULT 1) fits {a} but not {a, c}; the first fitting
      // overload is taken.
      if (fits && matched == given.size()) {
        chosen = &f;
        break;
      }
    }
  }
  if (!chosen)
    return bad("PGRST202", "Could not find the function " + signature() + " in the schema cache",
               "Searched for the function " + signature() + " with the given named arguments", 404);
  Built b;
  std::string call = quote_ident(cat.schema) + "." + quote_ident(name) + "(";
  bool first = true;
  for (const auto& a : chosen->args) {
    auto v = args.find(a.name);
    // Parameters follow the function's argument order, not the body's, and arguments left out are
    // not passed, so their defaults apply.
    if (v == args.end()) continue;
    if (v->is_null())
      b.params.emplace_back(std::nullopt);
    else if (v->is_string())
      b.params.emplace_back(v->get<std::string>());
    else if (v->is_array() && a.type.size() > 2 && a.type.substr(a.type.size() - 2) == "[]") {
      std::string lit = "{";
      bool f2 = true;
      for (const auto& e : *v) {
        if (!f2) lit += ',';
        f2 = false;
        if (e.is_null()) {
          // NULL is left unquoted so the element is SQL NULL rather than the string "NULL".
          lit += "NULL";
          continue;
        }
        std::string s = e.is_string() ? e.get<std::string>() : e.dump();
        lit += '"';
        for (char c : s) {
          if (c == '"' || c == '\\') lit += '\\';
          lit += c;
        }
        lit += '"';
      }
      b.params.emplace_back(lit + "}");
    } else
      b.params.emplace_back(v->dump());
    // Each value is cast to the declared type and passed by name, so the chosen overload is
    // called; the number is that of the parameter just pushed.
    call += (first ? "" : ", ") + quote_ident(a.name) + " => $" + std::to_string(b.params.size()) + "::" + a.type;
    first = false;
  }
  call += ")";
  if (chosen->returns_void)
    b.sql = "SELECT " + call;
  else if (chosen->returns_set)
    b.sql = answer_sql(call + " pgrst_r", cat.max_answer_bytes);
  else {
    std::string n = std::to_string(cat.max_answer_bytes);
    // A scalar result has the same three columns as answer_sql, with the count fixed at 1 and a
    // NULL result counted as 4 bytes.
    b.sql = "SELECT CASE WHEN pgrst_b <= " + n + " THEN pgrst_j END, 1, pgrst_b FROM (SELECT pgrst_j," +
            " coalesce(octet_length(pgrst_j), 4) AS pgrst_b FROM (SELECT to_json(" + call +
            ")::text AS pgrst_j) pgrst_s) pgrst_w";
    b.scalar = true;
  }
  b.returns_json = !chosen->returns_void;
  return b;
}

}  // namespace quillet::gateway
