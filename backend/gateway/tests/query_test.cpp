/*
 * Checks how query strings, Prefer headers and JSON bodies are parsed, and how select, insert,
 * update, delete and RPC statements are built against a small hand-made catalogue. Each builder
 * yields either a Built, with SQL text and positional parameters, or an ApiError with a status and
 * code. Filter values and body fields must reach the database only as $n parameters. Names must
 * match the catalogue and are quoted. Limit and offset are checked numbers, written into the SQL.
 */
#include <gtest/gtest.h>

#include "query.h"

using namespace quillet::gateway;

namespace {

Catalogue catalogue() {
  Catalogue c;
  // The last list is the unique columns. The row-by-row test relies on "id" being unique and
  // "title" not.
  c.tables["tasks"] = {"tasks", {"id", "list_id", "title", "position", "updated_at", "deleted_at"}, {"id"}};
  // Each argument's third field says whether it may be left out. p_role may be omitted, but
  // leaving out p_email is refused.
  FunctionInfo share{
      "share_list", {{"p_list", "uuid", false}, {"p_email", "text", false}, {"p_role", "text", true}}, false, false};
  FunctionInfo nothing{"delete_my_account", {}, false, true};
  // The true first flag here makes the call build as a row set (scalar is false).
  // delete_my_account's true second flag makes it build with no JSON result.
  FunctionInfo rows{"list_invites_for", {{"p_list", "uuid", false}, {"p_org", "uuid", false}}, true, false};
  FunctionInfo tags{"tag", {{"p_tags", "text[]", false}}, false, false};
  c.functions["share_list"] = {share};
  c.functions["delete_my_account"] = {nothing};
  c.functions["list_invites_for"] = {rows};
  c.functions["tag"] = {tags};
  return c;
}

// Dereferences without checking, so it is only for query strings that parse.
QueryParams qp(const std::string& qs) { return *parse_query(qs); }

Built ok(const BuildResult& r) {
  // Reports an unexpected error but hands back an empty Built, so the case's remaining checks
  // still run instead of the test aborting.
  if (auto* e = std::get_if<ApiError>(&r)) ADD_FAILURE() << e->code << " " << e->message;
  return std::holds_alternative<Built>(r) ? std::get<Built>(r) : Built{};
}

}  // namespace

TEST(QueryString, DecodesFormEncoding) {
  // Checks that %2C becomes a comma, "+" a space and %3A/%2B their characters, that pairs keep
  // their order, and that a bare "flag" gets an empty value.
  auto q = parse_query("select=id%2Ctitle&title=eq.Buy+milk&updated_at=gt.2026-12-12T10%3A00%3A00%2B00%3A00&flag");
  ASSERT_TRUE(q);
  ASSERT_EQ(q->size(), 4u);
  EXPECT_EQ((*q)[0], std::make_pair(std::string("select"), std::string("id,title")));
  EXPECT_EQ((*q)[1].second, "eq.Buy milk");
  EXPECT_EQ((*q)[2].second, "gt.2026-12-12T10:00:00+00:00");
  EXPECT_EQ((*q)[3], std::make_pair(std::string("flag"), std::string()));
  // A truncated escape, a non-hex escape or an escaped NUL makes the whole string fail.
  for (std::string bad : {"a=%", "a=%4", "a=%zz", "a=%00"}) EXPECT_FALSE(parse_query(bad)) << bad;
}

TEST(QueryString, NamesAndValuesMustBeUtf8) {
  // Column, order and select texts are echoed in error answers, which must be JSON.
  for (const std::string& bad :
       std::initializer_list<std::string>{"select=%FF", "%C3=eq.1", "order=title%ED%A0%80", "title=eq.%C0%AF",
                                          "a=%F4%90%80%80", std::string("select=id\xFE")})
    EXPECT_FALSE(parse_query(bad)) << bad;
  // The bad cases are a lone 0xFF, a lead byte with no continuation, an encoded surrogate, an
  // overlong "/", a code point past U+10FFFF and a raw 0xFE. A four-byte emoji and DEL pass.
  for (std::string good : {"title=eq.%C3%A9t%C3%A9", "select=%E2%82%AC", "a=%F0%9F%98%80", "a=%7F"})
    EXPECT_TRUE(parse_query(good)) << good;
}

TEST(Prefer, ReadsTheValuesThatMatter) {
  // Preference values are separated by commas with optional spaces. Anything other than
  // return=representation leaves representation false.
  auto p = parse_prefer("return=representation, resolution=merge-duplicates");
  EXPECT_TRUE(p.representation);
  EXPECT_TRUE(p.merge_duplicates);
  EXPECT_FALSE(p.ignore_duplicates);
  EXPECT_FALSE(parse_prefer("return=minimal").representation);
}

// Each case needs only a fragment of the SQL, which always ends its inner query with the alias
// pgrst_r. Parameters are numbered in filter order. An in-list becomes one quoted array literal
// compared with ANY. In like and ilike, "*" turns into "%". "is.null" and order, limit and offset
// add no parameter.
TEST(Select, FiltersOrderAndLimitBecomeParameters) {
  auto cat = catalogue();
  struct Case {
    std::string qs, where;
    std::vector<std::string> params;
  } cases[] = {
      {"select=*", "SELECT * FROM \"public\".\"tasks\") pgrst_r", {}},
      {"select=id,title&id=eq.a1",
       "SELECT \"id\", \"title\" FROM \"public\".\"tasks\" WHERE \"id\" = $1) pgrst_r",
       {"a1"}},
      {"select=name:title", "SELECT \"title\" AS \"name\" FROM", {}},
      {"updated_at=gt.2026-12-10T07:50:00.000Z", "WHERE \"updated_at\" > $1)", {"2026-12-10T07:50:00.000Z"}},
      {"position=lte.3&title=neq.x", "WHERE \"position\" <= $1 AND \"title\" <> $2", {"3", "x"}},
      {"id=in.(a,\"b,c\",d\"e)", "WHERE \"id\" = ANY($1)", {"{\"a\",\"b,c\",\"d\\\"e\"}"}},
      {"deleted_at=is.null", "WHERE \"deleted_at\" IS NULL)", {}},
      {"title=not.eq.x", "WHERE NOT (\"title\" = $1)", {"x"}},
      {"title=like.*milk*", "WHERE \"title\"::text LIKE $1", {"%milk%"}},
      // At the bounds: eight wildcards, 256 bytes.
      {"title=ilike.*a*b*c*d*e*f*g*", "WHERE \"title\"::text ILIKE $1", {"%a%b%c%d%e%f%g%"}},
      {"title=like." + std::string(256, 'x'), "WHERE \"title\"::text LIKE $1", {std::string(256, 'x')}},
      {"order=id.desc&limit=200", "ORDER BY \"id\" DESC LIMIT 200)", {}},
      {"order=position.asc.nullslast,id&offset=5", "ORDER BY \"position\" ASC NULLS LAST, \"id\" OFFSET 5", {}},
      // Hostile text stays a value.
      {"title=eq.x'; DROP TABLE tasks; --", "WHERE \"title\" = $1)", {"x'; DROP TABLE tasks; --"}},
  };
  // The parameter list must match exactly, and every select returns JSON.
  for (const auto& c : cases) {
    const Built b = ok(build_select(cat, cat.tables["tasks"], qp(c.qs)));
    EXPECT_NE(b.sql.find(c.where), std::string::npos) << c.qs << "\n" << b.sql;
    ASSERT_EQ(b.params.size(), c.params.size()) << c.qs;
    for (std::size_t i = 0; i < c.params.size(); ++i) EXPECT_EQ(b.params[i], c.params[i]) << c.qs;
    EXPECT_TRUE(b.returns_json);
  }
}

// per_row is chosen only when some filter is a plain eq on a unique column. Other filters, an
// order or a limit beside it don't matter. A one-element in-list, neq, not.eq or gte don't count.
TEST(Select, AnEqualityOnAUniqueColumnReadsRowByRow) {
  auto cat = catalogue();
  struct Case {
    std::string qs;
    bool per_row;
  } cases[] = {
      {"select=*&id=eq.a1", true},
      {"select=title&title=eq.x&id=eq.a1&order=title&limit=3", true},
      {"select=*", false},
      {"select=*&title=eq.x", false},  // not unique
      {"select=*&id=not.eq.a1", false},
      {"select=*&id=neq.a1", false},
      {"select=*&id=in.(a1)", false},
      {"select=*&id=gte.a1", false},
  };
  for (const auto& c : cases) {
    const Built b = ok(build_select(cat, cat.tables["tasks"], qp(c.qs)));
    EXPECT_EQ(b.per_row, c.per_row) << c.qs;
    // Row-by-row reads leave out the windowed total count, and every other read carries it.
    EXPECT_EQ(b.sql.find("count(*) OVER ()") == std::string::npos, c.per_row) << c.qs << "\n" << b.sql;
    EXPECT_NE(b.sql.find(" pgrst_r"), std::string::npos) << c.qs;
  }
  // Writes answer through the aggregate whatever their filter.
  Prefer rep;
  rep.representation = true;
  // A delete asking for its rows back is never per_row, even when filtered by eq on id.
  EXPECT_FALSE(ok(build_delete(cat, cat.tables["tasks"], qp("id=eq.a1"), rep)).per_row);
}

// Names that aren't in the table give 42703, including quoted names and names with trailing text
// in select or order. Anything the grammar rejects gives PGRST100: embeddings, casts, a missing
// dot, an unknown operator, an unparenthesized in, an or-group, a bad direction, and a negative or
// non-numeric limit or offset. All of them answer 400.
TEST(Select, RefusesUnknownNamesAndBadSyntax) {
  auto cat = catalogue();
  struct Case {
    std::string qs, code;
  } cases[] = {
      {"select=secret", "42703"},
      {"select=id,\"title\";drop", "42703"},
      {"select=lists(*)", "PGRST100"},
      {"select=title::int", "PGRST100"},
      {"nope=eq.1", "42703"},
      {"\"id\"=eq.1", "42703"},
      {"id=eq1", "PGRST100"},
      {"id=regex.x", "PGRST100"},
      {"id=in.a,b", "PGRST100"},
      {"deleted_at=is.maybe", "PGRST100"},
      {"order=id;drop", "42703"},
      {"order=id.sideways", "PGRST100"},
      {"order=id.desc--", "PGRST100"},
      {"limit=-1", "PGRST100"},
      {"limit=1;drop", "PGRST100"},
      {"offset=x", "PGRST100"},
      {"or=(id.eq.1,id.eq.2)", "PGRST100"},
      // Patterns past their bounds: nine wildcards, 257 bytes.
      {"title=ilike.*a*b*c*d*e*f*g*h*", "PGRST100"},
      {"title=like.%25a%25b%25c%25d*e*f*g*h%25", "PGRST100"},
      {"title=like." + std::string(257, 'x'), "PGRST100"},
  };
  // The second pattern case shows that an escaped "%" counts toward the wildcard bound just as "*"
  // does.
  for (const auto& c : cases) {
    auto r = build_select(cat, cat.tables["tasks"], qp(c.qs));
    ASSERT_TRUE(std::holds_alternative<ApiError>(r)) << c.qs;
    EXPECT_EQ(std::get<ApiError>(r).code, c.code) << c.qs;
    EXPECT_EQ(std::get<ApiError>(r).status, 400) << c.qs;
  }
}

TEST(Write, InsertUpdateDeleteShapes) {
  auto cat = catalogue();
  const auto& t = cat.tables["tasks"];
  nlohmann::json row = {{"id", "a1"}, {"title", "x"}};

  // The insert sends the whole body as one JSON array parameter and lets json_populate_recordset
  // type the columns. The column list comes from the object's keys, sorted as nlohmann::json
  // stores them. Without Prefer representation no JSON comes back.
  const Built ins = ok(build_insert(cat, t, {}, row, {}));
  EXPECT_EQ(ins.sql,
            "INSERT INTO \"public\".\"tasks\" (\"id\", \"title\") SELECT \"id\", \"title\" FROM "
            "json_populate_recordset(NULL::\"public\".\"tasks\", $1::json)");
  EXPECT_EQ(ins.params[0], nlohmann::json::array({row}).dump());
  EXPECT_FALSE(ins.returns_json);

  Prefer upsert;
  upsert.merge_duplicates = true;
  const Built up = ok(build_insert(cat, t, qp("on_conflict=id"), row, upsert));
  // on_conflict names the key, and every other body column is updated from EXCLUDED.
  EXPECT_NE(up.sql.find("ON CONFLICT (\"id\") DO UPDATE SET \"title\" = EXCLUDED.\"title\""), std::string::npos);

  Prefer rep;
  rep.representation = true;
  const Built upd = ok(build_update(cat, t, qp("id=eq.a1&select=id"), {{"title", "y"}, {"position", 2}}, rep));
  // The update's rows come back through size guards. Each row's JSON text length is pgrst_l, with
  // NULL counted as 4. A row keeps its JSON only while the running sum stays within 67108864 bytes
  // (64 MiB). If the total pgrst_b passes that, only row 1 is kept, with null JSON, so the caller
  // still gets the count and the byte total.
  EXPECT_EQ(
      upd.sql,
      "WITH pgrst_mod AS (UPDATE \"public\".\"tasks\" SET (\"position\", \"title\") = (SELECT \"position\", \"title\" "
      "FROM json_populate_record(NULL::\"public\".\"tasks\", $1::json)) WHERE \"id\" = $2 RETURNING *) SELECT "
      "CASE WHEN pgrst_b <= 67108864 THEN pgrst_j END, pgrst_c, pgrst_b FROM (SELECT pgrst_j, count(*) OVER () AS "
      "pgrst_c, sum(pgrst_l) OVER () AS pgrst_b, row_number() OVER () AS pgrst_i FROM (SELECT CASE WHEN "
      "sum(pgrst_l) OVER (ROWS UNBOUNDED PRECEDING) <= 67108864 THEN pgrst_j END AS pgrst_j, pgrst_l FROM (SELECT "
      "pgrst_j, coalesce(octet_length(pgrst_j), 4) AS pgrst_l FROM (SELECT to_json(pgrst_r)::text AS pgrst_j FROM "
      "(SELECT \"id\" FROM pgrst_mod) pgrst_r OFFSET 0) pgrst_s) pgrst_l OFFSET 0) pgrst_v) pgrst_w "
      "WHERE pgrst_b <= 67108864 OR pgrst_i = 1");
  // $1 is the body, so the filter value for id is the second parameter.
  EXPECT_EQ(upd.params[1], "a1");
  EXPECT_TRUE(upd.returns_json);

  const Built del = ok(build_delete(cat, t, qp("id=eq.a1&list_id=eq.l1"), {}));
  // Without Prefer the delete is a bare statement, with its filters joined by AND in query order.
  EXPECT_EQ(del.sql, "DELETE FROM \"public\".\"tasks\" WHERE \"id\" = $1 AND \"list_id\" = $2");
}

TEST(Write, RefusesUnknownColumnsAndNonObjects) {
  auto cat = catalogue();
  const auto& t = cat.tables["tasks"];
  auto code = [](const BuildResult& r) {
    return std::holds_alternative<ApiError>(r) ? std::get<ApiError>(r).code : "";
  };
  // An unknown body key gives PGRST204 even when its name looks like SQL. Insert refuses an array
  // of non-objects, update refuses any array, and an unknown on_conflict column is 42703.
  EXPECT_EQ(code(build_insert(cat, t, {}, {{"id", "a"}, {"owner; drop", 1}}, {})), "PGRST204");
  EXPECT_EQ(code(build_insert(cat, t, {}, nlohmann::json::array({1, 2}), {})), "PGRST102");
  EXPECT_EQ(code(build_update(cat, t, {}, nlohmann::json::array(), {})), "PGRST102");
  EXPECT_EQ(code(build_update(cat, t, {}, {{"nope", 1}}, {})), "PGRST204");
  Prefer upsert;
  upsert.merge_duplicates = true;
  EXPECT_EQ(code(build_insert(cat, t, qp("on_conflict=nope"), {{"id", "a"}}, upsert)), "42703");
}

TEST(Rpc, NamedArgumentsAreCastAndResultShaped) {
  auto cat = catalogue();
  // Arguments are passed by name and cast to their declared types, and a JSON null becomes a null
  // parameter. A scalar result is shaped with a fixed count of 1 and its byte length, under the
  // same 64 MiB guard.
  const Built share = ok(build_rpc(cat, "share_list", {{"p_list", "l1"}, {"p_email", "a@b.c"}, {"p_role", nullptr}}));
  EXPECT_EQ(share.sql,
            "SELECT CASE WHEN pgrst_b <= 67108864 THEN pgrst_j END, 1, pgrst_b FROM (SELECT pgrst_j, "
            "coalesce(octet_length(pgrst_j), 4) AS pgrst_b FROM (SELECT to_json(\"public\".\"share_list\"(\"p_list\" "
            "=> $1::uuid, \"p_email\" => $2::text, \"p_role\" => $3::text))::text AS pgrst_j) pgrst_s) pgrst_w");
  EXPECT_TRUE(share.scalar);
  EXPECT_EQ(share.params[2], std::nullopt);

  // An omitted argument that may be left out adds no parameter.
  const Built defaulted = ok(build_rpc(cat, "share_list", {{"p_list", "l1"}, {"p_email", "a@b.c"}}));
  EXPECT_EQ(defaulted.params.size(), 2u);

  const Built v = ok(build_rpc(cat, "delete_my_account", nlohmann::json::object()));
  EXPECT_EQ(v.sql, "SELECT \"public\".\"delete_my_account\"()");
  EXPECT_FALSE(v.returns_json);

  // A set-returning function has each of its rows turned into JSON, the same way a table read
  // does.
  const Built set = ok(build_rpc(cat, "list_invites_for", {{"p_list", "l1"}, {"p_org", nullptr}}));
  EXPECT_NE(set.sql.find("FROM (SELECT to_json(pgrst_r)::text AS pgrst_j FROM \"public\".\"list_invites_for\"("),
            std::string::npos);
  EXPECT_FALSE(set.scalar);

  // A text[] argument given as a JSON array becomes a quoted array literal, with the embedded
  // quote escaped.
  const Built arr = ok(build_rpc(cat, "tag", {{"p_tags", {"a", "b\"c"}}}));
  EXPECT_EQ(arr.params[0], "{\"a\",\"b\\\"c\"}");
}

TEST(Rpc, UnknownFunctionsAndArgumentsAre404) {
  auto cat = catalogue();
  for (auto [name, args] : std::vector<std::pair<std::string, nlohmann::json>>{
           {"nope", nlohmann::json::object()},
           {"share_list", {{"p_list", "l1"}}},                                     // required p_email missing
           {"share_list", {{"p_list", "l1"}, {"p_email", "x"}, {"p_evil", "1"}}},  // unknown argument
           {"delete_my_account\"; drop", nlohmann::json::object()}}) {
    // Each case is refused with 404 PGRST202: an unknown name, a missing required argument, an
    // extra argument, or a name carrying SQL. A non-object body instead gives PGRST102.
    auto r = build_rpc(cat, name, args);
    ASSERT_TRUE(std::holds_alternative<ApiError>(r)) << name;
    EXPECT_EQ(std::get<ApiError>(r).status, 404);
    EXPECT_EQ(std::get<ApiError>(r).code, "PGRST202");
  }
  EXPECT_EQ(std::get<ApiError>(build_rpc(cat, "share_list", nlohmann::json::array())).code, "PGRST102");
}

TEST(Body, RefusesDeepNestingButKeepsOrdinaryValues) {
  EXPECT_EQ(parse_body_json(R"({"a":[1,{"b":null}]})"), nlohmann::json::parse(R"({"a":[1,{"b":null}]})"));
  std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // Nesting 100000 deep is refused, while depth 60 passes. The outcome is signalled by a discarded
  // value, as it is for truncated text.
  EXPECT_TRUE(parse_body_json(deep).is_discarded());
  EXPECT_TRUE(parse_body_json("{\"a\":").is_discarded());
  EXPECT_FALSE(parse_body_json(std::string(60, '[') + std::string(60, ']')).is_discarded());
}

TEST(Body, RefusesTextWithNul) {
  // An escaped NUL is refused wherever it sits: in a value, a key, a nested array or a top-level
  // string.
  for (const char* text : {R"({"email":"a@b.c\u0000d"})", R"({"a\u0000b":1})", R"(["x",["\u0000"]])", R"("\u0000")"})
    EXPECT_TRUE(parse_body_json(text).is_discarded()) << text;
  // Other control characters are kept, and escapes are decoded to UTF-8 bytes.
  EXPECT_EQ(parse_body_json(R"({"a":"\u0001 \u00e9"})")["a"], "\x01 \xc3\xa9");
}
