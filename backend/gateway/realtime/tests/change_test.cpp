/*
 * Tests how change notifications and channel subscriptions are parsed and matched. parse_change
 * turns a trigger's JSON text into a Change, or leaves change empty and sets a non-empty error.
 * parse_bindings reads the config.postgres_changes list of a join payload and numbers each binding
 * from the id source it is given. matches then decides whether one binding wants a given table,
 * event type and row. The helpers join_with and binding wrap a raw list, or a single request, into
 * that payload shape.
 */
#include "change.h"

#include <gtest/gtest.h>

namespace quillet::realtime {
namespace {

using nlohmann::json;

// Id source handed to parse_bindings. The static count starts at 100, so the first id is 101,
// never zero. Each call gives a new value, which the distinct-id check relies on.
std::int64_t counter() {
  static std::int64_t n = 100;
  return ++n;
}

TEST(ChangePayload, ParsesWhatTheTriggersSend) {
  // Table goes in t, the operation in op and the key objects in k. The second case adds an
  // audience list a of user ids to a DELETE.
  auto r = parse_change(R"({"t":"tasks","op":"UPDATE","k":[{"id":"a"},{"id":"b"}]})");
  ASSERT_TRUE(r.change) << r.error;
  EXPECT_EQ(r.change->table, "tasks");
  EXPECT_EQ(r.change->type, ChangeType::update);
  ASSERT_EQ(r.change->keys.size(), 2u);
  EXPECT_EQ(r.change->keys[1]["id"], "b");

  r = parse_change(R"({"t":"list_members","op":"DELETE","k":[{"list_id":"l","user_id":"u"}],"a":["u","o"]})");
  ASSERT_TRUE(r.change) << r.error;
  EXPECT_EQ(r.change->type, ChangeType::del);
  EXPECT_EQ(r.change->audience, (std::vector<std::string>{"u", "o"}));

  // Numeric key values are accepted as well as strings.
  r = parse_change(R"({"t":"audit_log","op":"INSERT","k":[{"id":42}]})");
  ASSERT_TRUE(r.change) << r.error;
}

// Every entry must be refused. They cover empty text, a non-object, an unknown table or operation,
// and an empty, missing or non-object key list. They also cover an empty key object, unknown or
// wrongly cased column names, a nested key value, and an audience that is not an array of strings.
TEST(ChangePayload, RefusesAnythingElse) {
  for (const char* bad : {
           "",
           "[]",
           R"({"t":"secrets","op":"INSERT","k":[{"id":"a"}]})",
           R"({"t":"tasks","op":"TRUNCATE","k":[{"id":"a"}]})",
           R"({"t":"tasks","op":"INSERT","k":[]})",
           R"({"t":"tasks","op":"INSERT"})",
           R"({"t":"tasks","op":"INSERT","k":[{}]})",
           R"({"t":"tasks","op":"INSERT","k":["a"]})",
           R"({"t":"tasks","op":"INSERT","k":[{"id\"; drop table x; --":"a"}]})",
           R"({"t":"tasks","op":"INSERT","k":[{"Id":"a"}]})",
           R"({"t":"tasks","op":"INSERT","k":[{"id":{"x":1}}]})",
           R"({"t":"tasks","op":"DELETE","k":[{"id":"a"}],"a":"u"})",
           R"({"t":"tasks","op":"DELETE","k":[{"id":"a"}],"a":[1]})",
       }) {
    auto r = parse_change(bad);
    EXPECT_FALSE(r.change) << bad;
    EXPECT_FALSE(r.error.empty()) << bad;
  }
}

// Wraps a postgres_changes value in the {config: {postgres_changes: ...}} shape that
// parse_bindings reads.
json join_with(json bindings) { return {{"config", {{"postgres_changes", std::move(bindings)}}}}; }

// Each binding's echo is its request plus the assigned id, and a null filter stays in the echo
// rather than being dropped.
TEST(Bindings, EchoesEachBindingWithANonZeroNumericId) {
  auto r =
      parse_bindings(join_with({{{"event", "*"}, {"schema", "public"}},
                                {{"event", "INSERT"}, {"schema", "public"}, {"table", "tasks"}, {"filter", nullptr}}}),
                     &counter);
  ASSERT_TRUE(r.error.empty()) << r.error;
  ASSERT_EQ(r.bindings.size(), 2u);
  EXPECT_NE(r.bindings[0].id, r.bindings[1].id);
  EXPECT_EQ(r.bindings[0].echo, (json{{"event", "*"}, {"schema", "public"}, {"id", r.bindings[0].id}}));
  EXPECT_TRUE(r.bindings[1].echo["filter"].is_null());
  EXPECT_EQ(r.bindings[1].echo["table"], "tasks");
  EXPECT_TRUE(r.bindings[0].echo["id"].is_number_integer());
}

// A missing config, a config without postgres_changes, or a null list each give no bindings and no
// error.
TEST(Bindings, NoPostgresChangesIsAnEmptyList) {
  for (const json& payload :
       {json::object(), json{{"config", json::object()}}, json{{"config", {{"postgres_changes", nullptr}}}}}) {
    auto r = parse_bindings(payload, &counter);
    EXPECT_TRUE(r.error.empty());
    EXPECT_TRUE(r.bindings.empty());
  }
}

// Each list must fail with a reason and keep no bindings. The lists cover a non-array, a
// non-object entry, unknown or non-string events, a missing schema and a disallowed table. They
// also cover a filter with no operator, an unsupported operator, a space in the column name, and
// an in list without parentheses.
TEST(Bindings, RefusesBadBindingsWithAReason) {
  for (const json& list : {
           json("*"),
           json::array({"*"}),
           json::array({{{"event", "UPSERT"}, {"schema", "public"}}}),
           json::array({{{"event", "*"}}}),
           json::array({{{"event", 1}, {"schema", "public"}}}),
           json::array({{{"event", "*"}, {"schema", "public"}, {"table", "secrets"}}}),
           json::array({{{"event", "*"}, {"schema", "public"}, {"filter", "id"}}}),
           json::array({{{"event", "*"}, {"schema", "public"}, {"filter", "id=like.x"}}}),
           json::array({{{"event", "*"}, {"schema", "public"}, {"filter", "i d=eq.x"}}}),
           json::array({{{"event", "*"}, {"schema", "public"}, {"filter", "id=in.a,b"}}}),
       }) {
    auto r = parse_bindings(join_with(list), &counter);
    EXPECT_FALSE(r.error.empty()) << list.dump();
    EXPECT_TRUE(r.bindings.empty()) << list.dump();
  }
}

// Parses a single request into its Binding and fails the test on a parse error. at(0) throws if
// nothing came back.
Binding binding(json request) {
  auto r = parse_bindings(join_with(json::array({std::move(request)})), &counter);
  EXPECT_TRUE(r.error.empty()) << r.error;
  return r.bindings.at(0);
}

// The row mixes string, negative integer and boolean columns, so filters are tried for text
// equality, in lists with quoted members, numeric comparisons across the sign, and boolean
// equality.
TEST(Bindings, MatchByTableEventAndFilter) {
  const json task = {{"id", "t1"}, {"list_id", "l1"}, {"position", -5}, {"important", true}};
  struct Case {
    json request;
    std::string table;
    ChangeType type;
    bool want;
  };
  // Event names match without regard to case, and schema public or * match while other schemas do
  // not. For example, position=lt.-4 holds because the row's position is -5, and gte.-5 holds at
  // equality.
  std::vector<Case> cases = {
      {{{"event", "*"}, {"schema", "public"}}, "tasks", ChangeType::update, true},
      {{{"event", "*"}, {"schema", "*"}}, "lists", ChangeType::del, true},
      {{{"event", "*"}, {"schema", "auth"}}, "tasks", ChangeType::insert, false},
      {{{"event", "insert"}, {"schema", "public"}}, "tasks", ChangeType::insert, true},
      {{{"event", "INSERT"}, {"schema", "public"}}, "tasks", ChangeType::update, false},
      {{{"event", "*"}, {"schema", "public"}, {"table", "lists"}}, "tasks", ChangeType::insert, false},
      {{{"event", "*"}, {"schema", "public"}, {"table", "tasks"}}, "tasks", ChangeType::insert, true},
      {{{"event", "*"}, {"schema", "public"}, {"filter", "list_id=eq.l1"}}, "tasks", ChangeType::update, true},
      {{{"event", "*"}, {"schema", "public"}, {"filter", "list_id=eq.l2"}}, "tasks", ChangeType::update, false},
      {{{"event", "*"}, {"schema", "public"}, {"filter", "list_id=neq.l2"}}, "tasks", ChangeType::update, true},
      {{{"event", "*"}, {"schema", "public"}, {"filter", "list_id=in.(l2,\"l1\")"}}, "tasks", ChangeType::update, true},
      {{{"event", "*"}, {"schema", "public"}, {"filter", "list_id=in.(l2,l3)"}}, "tasks", ChangeType::update, false},
      {{{"event", "*"}, {"schema", "public"}, {"filter", "position=lt.-4"}}, "tasks", ChangeType::update, true},
      {{{"event", "*"}, {"schema", "public"}, {"filter", "position=gt.10"}}, "tasks", ChangeType::update, false},
      {{{"event", "*"}, {"schema", "public"}, {"filter", "position=gte.-5"}}, "tasks", ChangeType::update, true},
      {{{"event", "*"}, {"schema", "public"}, {"filter", "important=eq.true"}}, "tasks", ChangeType::update, true},
      // A filter on a column the row does not carry (a delete's key) lets it through.
      {{{"event", "*"}, {"schema", "public"}, {"filter", "title=eq.x"}}, "tasks", ChangeType::del, true},
  };
  // Each case builds a fresh binding from the shared counter and prints the request and table on a
  // mismatch.
  for (const auto& c : cases)
    EXPECT_EQ(matches(binding(c.request), c.table, c.type, task), c.want) << c.request.dump() << " " << c.table;
}

}  // namespace
}  // namespace quillet::realtime
