#include <gtest/gtest.h>

#include "capability.h"
#include "glob.h"

using namespace quillet::commands;

namespace {
constexpr const char* kLocal = "quillet-app://localhost/index.html";
}

TEST(Glob, MatchesCaseSensitivelyWithStarsOnly) {
  struct Case {
    const char* pattern;
    const char* text;
    bool hit;
  };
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
  ASSERT_EQ(table->allowed.size(), 117u);
  std::string previous;
  for (const auto& [name, grants] : table->allowed) {
    EXPECT_LT(previous, name);
    previous = name;
    ASSERT_EQ(grants.size(), 1u) << name;
    EXPECT_EQ(grants[0].origin, CallOrigin::Kind::Local);
    ASSERT_EQ(grants[0].windows.size(), 1u);
    EXPECT_EQ(grants[0].windows[0].pattern(), "main");
    EXPECT_TRUE(grants[0].webviews.empty());
    EXPECT_FALSE(grants[0].scope_id);
  }
  EXPECT_TRUE(table->denied.empty());
  EXPECT_TRUE(table->command_scopes.empty());
  ASSERT_EQ(table->global_scopes.size(), 1u);
  const auto& opener = table->global_scopes.at("opener");
  EXPECT_EQ(nlohmann::json(opener.allow),
            nlohmann::json::parse(R"([{"url":"mailto:*"},{"url":"tel:*"},{"url":"http://*"},{"url":"https://*"}])"));
  EXPECT_TRUE(opener.deny.empty());

  // The shell-version query keeps its place between these two.
  auto it = table->allowed.find(std::string("plugin:app|") + std::string(kShellVersionCommand));
  ASSERT_NE(it, table->allowed.end());
  EXPECT_EQ(std::prev(it)->first, "plugin:app|supports_multiple_windows");
  EXPECT_EQ(std::next(it)->first, "plugin:app|version");
}

TEST(CapabilityTable, OriginOfPageAddress) {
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
  for (const auto& [url, local] : cases) {
    auto origin = origin_of(url);
    EXPECT_EQ(origin.kind == CallOrigin::Kind::Local, local) << url;
    if (!local) {
      EXPECT_EQ(origin.url, url);
    }
  }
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
    auto refusal = check_access(*table, c.cmd, c.window, c.window, c.page);
    if (c.allowed) {
      EXPECT_FALSE(refusal) << c.cmd << " " << c.window << " " << c.page;
    } else {
      ASSERT_TRUE(refusal) << c.cmd << " " << c.window << " " << c.page;
      EXPECT_EQ(*refusal, std::string("Command ") + c.cmd + " not allowed by ACL");
    }
  }
}

TEST(CapabilityTable, DenialsAndRemoteGrantsAreHonoured) {
  // The program's table has neither; the check must still apply them.
  CapabilityTable table;
  CommandGrant local;
  local.windows.emplace_back("*");
  CommandGrant remote;
  remote.origin = CallOrigin::Kind::Remote;
  remote.remote_url.emplace("https://trusted.example/*");
  remote.webviews.emplace_back("view-*");
  table.allowed["plugin:x|a"] = {local, remote};
  table.denied["plugin:x|a"] = {};
  CommandGrant deny_local;
  table.denied["plugin:x|b"] = {deny_local};
  table.allowed["plugin:x|b"] = {local};

  CallOrigin trusted{CallOrigin::Kind::Remote, "https://trusted.example/p"};
  CallOrigin other{CallOrigin::Kind::Remote, "https://other.example/"};
  CallOrigin here{CallOrigin::Kind::Local, ""};
  EXPECT_EQ(resolve_access(table, "plugin:x|a", "w", "view-1", trusted).size(), 1u);
  EXPECT_TRUE(resolve_access(table, "plugin:x|a", "w", "other", trusted).empty());
  EXPECT_TRUE(resolve_access(table, "plugin:x|a", "w", "view-1", other).empty());
  EXPECT_EQ(resolve_access(table, "plugin:x|a", "any", "any", here).size(), 1u);
  EXPECT_TRUE(resolve_access(table, "plugin:x|b", "any", "any", here).empty());
}

TEST(CapabilityTable, OpenerScope) {
  auto table = build_capability_table();
  const std::pair<const char*, bool> cases[] = {
      {"https://h/p?q=1", true},      {"http://h", true},   {"mailto:a@b.c", true},
      {"tel:+301234", true},          {"https://", true},   {"ftp://h/f", false},
      {"file:///etc/passwd", false},  {"HTTPS://x", false}, {"Mailto:a@b", false},
      {"javascript:alert(1)", false}, {"", false},          {" https://h", false},
  };
  for (const auto& [url, ok] : cases) EXPECT_EQ(url_allowed_by_scope(*table, "opener", url), ok) << url;
  EXPECT_FALSE(url_allowed_by_scope(*table, "nothing", "https://h"));
}
