/*
 * Table-driven tests for Glob matching and for the table that build_capability_table returns. They
 * cover the table's size and ordering, its opener patterns, local-origin detection, access
 * decisions with their exact refusal text, and the opener's URL scope. Each failing case is
 * reported together with its inputs.
 */
#include <gtest/gtest.h>

#include "capability.h"
#include "glob.h"

using namespace quillet::commands;

namespace {
// The page address that the cases treat as the local origin.
constexpr const char* kLocal = "quillet-app://localhost/index.html";
}

TEST(Glob, MatchesCaseSensitivelyWithStarsOnly) {
  struct Case {
    const char* pattern;
    const char* text;
    bool hit;
  };
  // These cases show that only * is special (? matches itself), that a pattern must cover the
  // whole text, and that case matters. "a*a" needs two a's, so "a" fails, and "**" behaves like
  // "*".
  const Case cases[] = {
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "main2", false},
      {"main", "", false},
      {"*", "", true},
      {"*", "anything/at?all", true},
      {"https://*", "https://h/p?q", true},
      {"https://*", "HTTPS://x", false},
      {"https://*", "https:/", false},
      {"a*b*c", "abc", true},
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "acb", false},
      {"a*a", "a", false},
      {"a*a", "aa", true},
      {"m?in", "main", false},
      {"m?in", "m?in", true},
      {"**", "x", true},
  };
  for (const auto& c : cases) EXPECT_EQ(Glob(c.pattern).matches(c.text), c.hit) << c.pattern << " " << c.text;
}

TEST(CapabilityTable, HoldsTheResolvedGrant) {
  auto table = build_capability_table();
  // An exact count, so any grant that is added or dropped fails here.
  ASSERT_EQ(table->allowed.size(), 117u);
  std::vector<std::string> opener;
  for (const auto& g : table->opener_urls) opener.push_back(g.pattern());
  EXPECT_EQ(opener, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));

  // The shell-version query keeps its place between these two.
  auto it = table->allowed.find(std::string("plugin:app|") + std::string(kShellVersionCommand));
  ASSERT_NE(it, table->allowed.end());
  // std::prev and std::next check the neighbouring entries in the container's own order.
  EXPECT_EQ(*std::prev(it), "plugin:app|supports_multiple_windows");
  EXPECT_EQ(*std::next(it), "plugin:app|version");
}

TEST(CapabilityTable, OriginOfPageAddress) {
  // The scheme may be in any case, but the host must be exactly lowercase localhost, with no port
  // and no user part.
  const std::pair<const char*, bool> cases[] = {
      {"quillet-app://localhost/index.html", true},
      {"quillet-app://localhost", true},
      {"QUILLET-APP://localhost/x?y#z", true},
      {"quillet-app://LOCALHOST/", false},  // hosts of our scheme keep their case
      {"quillet-app://localhost:1/", false},
      {"quillet-app://u@localhost/", false},
      {"quillet-app://localhost.evil/", false},
      {"http://localhost/", false},
      {"http://quillet-app.localhost/", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& [url, local] : cases) EXPECT_EQ(is_local_origin(url), local) << url;
}

TEST(CapabilityTable, AccessDecisions) {
  auto table = build_capability_table();
  struct Case {
    const char* cmd;
    const char* window;
    const char* page;
    bool allowed;
  };
  const Case cases[] = {
      {"plugin:deep-link|get_current", "main", kLocal, true},
      {"plugin:event|listen", "main", kLocal, true},
      {"plugin:event|unlisten", "main", kLocal, true},
      {"plugin:notification|notify", "main", kLocal, true},
      {"plugin:opener|open_url", "main", kLocal, true},
      {"plugin:opener|reveal_item_in_dir", "main", kLocal, true},
      {"plugin:tray|new", "main", kLocal, true},  // allowed, then nothing serves it
      {"plugin:window|title", "main", kLocal, true},
      // Known but not allowed.
      {"plugin:window|close", "main", kLocal, false},
      {"plugin:window|minimize", "main", kLocal, false},
      {"plugin:window|set_title", "main", kLocal, false},
      {"plugin:window|create", "main", kLocal, false},
      {"plugin:webview|set_webview_zoom", "main", kLocal, false},
      {"plugin:app|exit", "main", kLocal, false},
      {"plugin:deep-link|register", "main", kLocal, false},
      {"plugin:deep-link|unregister", "main", kLocal, false},
      {"plugin:deep-link|is_registered", "main", kLocal, false},
      {"plugin:opener|open_path", "main", kLocal, false},
      // Names are compared byte for byte.
      {"plugin:Window|title", "main", kLocal, false},
      {"plugin:window|Title", "main", kLocal, false},
      {"plugin:window|title ", "main", kLocal, false},
      // Only window "main", only the local origin.
      {"plugin:deep-link|get_current", "Main", kLocal, false},
      {"plugin:deep-link|get_current", "main2", kLocal, false},
      {"plugin:deep-link|get_current", "main", "https://evil.example/", false},
      {"plugin:deep-link|get_current", "main", "quillet-app://other/", false},
      // The program's own commands bypass the table from the local origin only.
      {"foo", "main", kLocal, true},
      {"foo", "main", "https://evil.example/", false},
  };
  for (const auto& c : cases) {
    // The same window name is passed for both window arguments; an empty result means access is
    // allowed.
    auto refusal = check_access(*table, c.cmd, c.window, c.window, c.page);
    if (c.allowed) {
      EXPECT_FALSE(refusal) << c.cmd << " " << c.window << " " << c.page;
    } else {
      ASSERT_TRUE(refusal) << c.cmd << " " << c.window << " " << c.page;
      // Every refusal uses the same text: "Command <cmd> not allowed by ACL".
      EXPECT_EQ(*refusal, std::string("Command ") + c.cmd + " not allowed by ACL");
    }
  }
}

TEST(CapabilityTable, OpenerScope) {
  auto table = build_capability_table();
  const std::pair<const char*, bool> cases[] = {
      {"https://h/p?q=1", true},      {"http://h", true},   {"mailto:a@b.c", true},
      {"tel:+301234", true},          {"https://", true},   {"ftp://h/f", false},
      {"file:///etc/passwd", false},  {"HTTPS://x", false}, {"Mailto:a@b", false},
      {"javascript:alert(1)", false}, {"", false},          {" https://h", false},
  };
  for (const auto& [url, ok] : cases) EXPECT_EQ(opener_may_open(*table, url), ok) << url;
}
