/*
 * Checks the page-side bridge script and the messages it exchanges with the shell. The template
 * carries each placeholder exactly once, and completing it replaces all three. Texts that could
 * break out of a quoted script literal are refused. Incoming JSON is parsed field by field, with a
 * problem string for every refusal. Callback scripts embed any JSON value as a string literal.
 */
#include <gtest/gtest.h>

#include "shell/bridge.h"
#include "shell/dispatch.h"

namespace quillet::shell {
namespace {

// Counts overlapping hits too, because each search restarts one byte past the previous hit: "aa"
// in "aaa" is found at 0, then at 1, then not again, giving 2.
std::size_t count(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The template must hold each placeholder once, so that a single substitution removes it
// completely. After completion the key, OS name and fetch command must each appear exactly once.
TEST(BridgeScript, CompletedOnce) {
  auto tpl = bridge_script_template();
  for (auto mark : {"__QUILLET_INVOKE_KEY__", "__QUILLET_OS_NAME__", "__QUILLET_FETCH_COMMAND__"})
    EXPECT_EQ(count(tpl, mark), 1u) << mark;

  // The key is full of punctuation, so any escaping or rewriting during substitution would make
  // the exact-count checks below fail.
  const std::string key = "aB3.-:+=^!/*?&<>()[]";
  std::string script = complete_bridge_script(key, "linux", kChannelFetchCommand);
  EXPECT_EQ(count(script, key), 1u);
  for (auto mark : {"__QUILLET_INVOKE_KEY__", "__QUILLET_OS_NAME__", "__QUILLET_FETCH_COMMAND__"})
    EXPECT_EQ(count(script, mark), 0u) << mark;
  EXPECT_EQ(count(script, "os: 'linux'"), 1u);
  EXPECT_EQ(count(script, kChannelFetchCommand), 1u);
  // The key lives in the closure, not on the bridge object.
  EXPECT_EQ(count(script, "var KEY = '" + key + "'"), 1u);
}

TEST(BridgeScript, RefusesTextsThatWouldBreakTheScript) {
  // A five-character key is refused. So are twenty-character keys ending in a double quote, single
  // quote, backslash or newline, since each could end or corrupt the quoted literal the key is
  // pasted into.
  for (std::string key :
       {"short", "aaaaaaaaaaaaaaaaaaa\"", "aaaaaaaaaaaaaaaaaaa'", "aaaaaaaaaaaaaaaaaaa\\", "aaaaaaaaaaaaaaaaaaa\n"})
    EXPECT_THROW(complete_bridge_script(key, "linux", "x"), std::invalid_argument) << key;
  // The OS name is checked as well: a double quote inside it is refused just as in the key.
  EXPECT_THROW(complete_bridge_script("00000000000000000000", "li\"nux", "x"), std::invalid_argument);
}

// Accepted messages need a string cmd and both callback and error as positive whole numbers. 0,
// -1, 1.5 and 4294967296 (one past the 32-bit unsigned maximum) are all refused. A payload, when
// present, must be an object. A missing payload still yields an object. A non-string key is
// dropped rather than refused.
TEST(BridgeMessage, Parses) {
  struct Case {
    const char* text;
    bool ok;
    const char* cmd = "";
    // nullptr means the parsed message must carry no key, which holds both when the key is absent
    // and when it is the number 7.
    const char* key = nullptr;
  } cases[] = {
      {R"({"cmd":"plugin:app|version","payload":{"a":1},"callback":1,"error":2,"key":"k"})", true, "plugin:app|version",
       "k"},
      {R"({"cmd":"plugin:app|version","callback":1,"error":2})", true, "plugin:app|version"},
      {R"({"cmd":"x","payload":{},"callback":1,"error":2,"key":7})", true, "x"},
      {R"({"cmd":"x","payload":[],"callback":1,"error":2})", false},
      {R"({"cmd":"x","payload":"s","callback":1,"error":2})", false},
      {R"({"cmd":1,"callback":1,"error":2})", false},
      {R"({"cmd":"x","callback":0,"error":2})", false},
      {R"({"cmd":"x","callback":-1,"error":2})", false},
      {R"({"cmd":"x","callback":1.5,"error":2})", false},
      {R"({"cmd":"x","callback":4294967296,"error":2})", false},
      {R"({"cmd":"x","callback":1})", false},
      {R"(["cmd"])", false},
      {"not json", false},
      {"", false},
  };
  for (const auto& c : cases) {
    std::string problem;
    auto m = parse_bridge_message(c.text, &problem);
    // ASSERT rather than EXPECT: the checks below dereference m, so a wrong outcome must stop this
    // iteration.
    ASSERT_EQ(m.has_value(), c.ok) << c.text;
    if (!m) {
      // Every refusal must explain itself through the out-parameter.
      EXPECT_FALSE(problem.empty());
      continue;
    }
    EXPECT_EQ(m->cmd, c.cmd);
    EXPECT_TRUE(m->payload.is_object());
    // Every accepted case uses callback 1 and error 2, so these fixed checks hold for each one.
    EXPECT_EQ(m->callback, 1u);
    EXPECT_EQ(m->error, 2u);
    EXPECT_EQ(m->key.has_value(), c.key != nullptr);
    if (c.key) {
      EXPECT_EQ(*m->key, c.key);
    }
  }
}

// Only identical texts match; a prefix, a one-character change or an empty text does not.
TEST(BridgeMessage, KeysEqual) {
  EXPECT_TRUE(keys_equal("abc", "abc"));
  EXPECT_FALSE(keys_equal("abc", "abd"));
  EXPECT_FALSE(keys_equal("abc", "ab"));
  EXPECT_FALSE(keys_equal("abc", ""));
}

// The value is written as JSON into runCallback(id,value);, so a string comes out quoted and
// nullptr comes out as null.
TEST(CallbackScript, CarriesAnyValue) {
  EXPECT_EQ(callback_script(7, nlohmann::json("Command x not found")),
            R"(window.__QUILLET_SHELL__.runCallback(7,"Command x not found");)");
  EXPECT_EQ(callback_script(1, nullptr), "window.__QUILLET_SHELL__.runCallback(1,null);");
  // Quotes, a closing script tag and invalid UTF-8 stay inside the string.
  std::string nasty = "\"); alert(1); (\"</script>\xff";
  std::string script = callback_script(3, nasty);
  // In the expected output, inner quotes become backslash escapes and the invalid byte 0xFF
  // becomes U+FFFD (EF BF BD). The result is valid UTF-8, and the closing tag needs no change
  // because it sits inside the quotes.
  EXPECT_EQ(script, "window.__QUILLET_SHELL__.runCallback(3,\"\\\"); alert(1); (\\\"</script>\xEF\xBF\xBD\");");
}

}  // namespace
}  // namespace quillet::shell
