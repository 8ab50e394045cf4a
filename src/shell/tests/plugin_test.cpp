/*
 * Covers the plug-in registry, core-group ordering, command-name splitting, the Router and Reply.
 * The Router reads a cmd of the form plugin:<group>|<command>. It asks the access check and looks
 * the group up among the core groups and registered plug-ins. It then calls the group's handler
 * with only the command part. A missing prefix, an unknown group, a group without a handler, an
 * unknown command, an access refusal or a thrown exception each settle the Reply as a rejection
 * with a message.
 */
#include <gtest/gtest.h>

#include "fake_shell.h"
#include "shell/plugin.h"

namespace quillet::shell {
namespace {

// Sets only the name and page script; the parts given as {} stay empty, so such a plug-in has no
// handler.
Plugin named(std::string name, std::string script = {}) { return Plugin{std::move(name), {}, std::move(script), {}}; }

TEST(PluginRegistry, KeepsOrderAndReplacesByName) {
  PluginRegistry reg;
  // kPluginNames supplies the four default names in the order the list must keep.
  for (auto name : kPluginNames) reg.add(named(std::string(name)));
  EXPECT_EQ(reg.names(), (std::vector<std::string>{"single-instance", "deep-link", "notification", "opener"}));

  // A second plug-in under a taken name: the earlier one leaves the list.
  reg.add(named("deep-link", "second"));
  // The replaced plug-in leaves its place, and the new one goes to the end.
  EXPECT_EQ(reg.names(), (std::vector<std::string>{"single-instance", "notification", "opener", "deep-link"}));
  ASSERT_NE(reg.find("deep-link"), nullptr);
  EXPECT_EQ(reg.find("deep-link")->page_script, "second");
  EXPECT_EQ(reg.find("tray"), nullptr);
}

TEST(CoreGroups, OrderedAndCompleteWithoutTray) {
  // The output shows missing core groups filled in, tray dropped and a fixed order applied
  // whatever order is given.
  std::vector<CommandGroup> given{{"menu", {}, {}}, {"tray", {}, {}}, {"path", {}, {}}};
  auto groups = order_core_groups(given);
  std::vector<std::string> names;
  for (const auto& g : groups) names.push_back(g.name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"path", "event", "window", "webview", "app", "resources", "image", "menu"}));
}

TEST(SplitCommand, Names) {
  // The prefix must be exactly lowercase "plugin:" followed by a '|'. Empty group and command
  // parts still split.
  auto n = split_command("plugin:opener|open_url");
  ASSERT_TRUE(n);
  EXPECT_EQ(n->group, "opener");
  EXPECT_EQ(n->command, "open_url");
  auto empty = split_command("plugin:|");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->group, "");
  EXPECT_FALSE(split_command("opener|open_url"));
  EXPECT_FALSE(split_command("plugin:opener"));
  EXPECT_FALSE(split_command("Plugin:opener|open_url"));
}

struct Outcome {
  // settled stays false if the reply callback never runs, which is what the ASSERT in the cases
  // loop catches.
  bool settled = false, ok = false;
  nlohmann::json value;
};

class RouterTest : public ::testing::Test {
 protected:
  RouterTest() {
    plugins.add(named("single-instance"));
    Plugin opener = named("opener");
    // The handler gets the full cmd in call and only the part after '|' as command. "seen" records
    // each real call into it.
    opener.handler = [this](Shell&, const Invocation& call, std::string_view command, Reply reply) {
      seen.push_back(call.cmd + " as " + std::string(command));
      if (command == "open_url")
        reply.resolve(nullptr);
      else if (command == "throwing")
        throw std::runtime_error("handler failed");
      else
        reply.reject(command_not_found(command));
    };
    plugins.add(std::move(opener));
    std::vector<CommandGroup> groups;
    groups.push_back({"event", {}, [this](Shell&, const Invocation&, std::string_view command, Reply reply) {
                        seen.push_back("event " + std::string(command));
                        reply.resolve(42);
                      }});
    // The access check refuses only plugin:window|close. It wins over that group's lack of a
    // handler, since the ACL message comes back rather than "Command close not found".
    router = std::make_unique<Router>(shell, plugins, order_core_groups(std::move(groups)),
                                      [](const AppContext&, const Invocation& call) -> std::optional<std::string> {
                                        if (call.cmd == "plugin:window|close")
                                          return "Command plugin:window|close not allowed by ACL";
                                        return std::nullopt;
                                      });
  }

  Outcome call(std::string cmd) {
    Outcome out;
    // The callback writes into out by reference, and the returned Outcome is read right away, so
    // dispatch must settle before returning for settled to be true.
    router->dispatch(
        Invocation{std::move(cmd), nlohmann::json::object(), "main", "main", "quillet-app://localhost/index.html"},
        Reply([&](bool ok, nlohmann::json v) {
          out.settled = true;
          out.ok = ok;
          out.value = std::move(v);
        }));
    return out;
  }

  testing::FakeShell shell;
  PluginRegistry plugins;
  std::unique_ptr<Router> router;
  std::vector<std::string> seen;
};

// single-instance is registered but has no handler and counts as not found. Group names are
// case-sensitive. A cmd without the prefix is reported as a whole command. The __channel__ group
// gets its own message.
TEST_F(RouterTest, RoutesAndRefuses) {
  struct Case {
    const char* cmd;
    bool ok;
    nlohmann::json value;
  } cases[] = {
      {"plugin:opener|open_url", true, nullptr},
      {"plugin:opener|open_path", false, "Command open_path not found"},
      {"plugin:opener|throwing", false, "handler failed"},
      {"plugin:event|listen", true, 42},
      {"plugin:window|title", false, "Command title not found"},  // a core group without a handler yet
      {"plugin:window|close", false, "Command plugin:window|close not allowed by ACL"},
      {"plugin:tray|new", false, "plugin tray not found"},
      {"plugin:single-instance|x", false, "plugin single-instance not found"},  // no commands
      {"plugin:Opener|open_url", false, "plugin Opener not found"},
      {"greet", false, "Command greet not found"},
      {"plugin:__channel__|fetch", false, "channel ? not found"},
  };
  for (const auto& c : cases) {
    Outcome out = call(c.cmd);
    ASSERT_TRUE(out.settled) << c.cmd;
    EXPECT_EQ(out.ok, c.ok) << c.cmd;
    EXPECT_EQ(out.value, c.value) << c.cmd;
  }
  // Only four handler calls happen. Refused, unknown and handler-less commands never reach a
  // handler, and the event group sees only its command part.
  EXPECT_EQ(seen,
            (std::vector<std::string>{"plugin:opener|open_url as open_url", "plugin:opener|open_path as open_path",
                                      "plugin:opener|throwing as throwing", "event listen"}));
}

// Copies share one settle state: the first answer through either copy is delivered, the later one
// is ignored, and settled() reads true from both.
TEST(Reply, FirstAnswerWins) {
  int calls = 0;
  bool last_ok = false;
  Reply reply([&](bool ok, nlohmann::json) {
    ++calls;
    last_ok = ok;
  });
  // A copy, not a reference: copies share the call.
  Reply copy = reply;  // NOLINT(performance-unnecessary-copy-initialization)
  EXPECT_FALSE(reply.settled());
  copy.resolve(1);
  reply.reject("late");
  EXPECT_TRUE(reply.settled());
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(last_ok);
}

TEST(DefaultExtensions, FourHonestPlugins) {
  // The factories build default plug-ins in the registry's name order; deep-link has no handler,
  // and no access check is set.
  ShellExtensions ext = default_extensions();
  std::vector<std::string> names{ext.single_instance(ext.on_second_instance).name, ext.deep_link().name,
                                 ext.notification().name, ext.opener().name};
  EXPECT_EQ(names, (std::vector<std::string>{"single-instance", "deep-link", "notification", "opener"}));
  EXPECT_FALSE(ext.deep_link().handler);
  EXPECT_FALSE(ext.access_check);
}

}  // namespace
}  // namespace quillet::shell
