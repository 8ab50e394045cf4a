// The command groups and plug-ins behind the shell's router, with a fake
// shell in place of the window shell.
#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <future>

#include "capability.h"
#include "shell/app_context.h"
#include "shell/plugin.h"
#include "shell_commands.h"
#include "single_instance.h"

using namespace quillet;
using namespace quillet::commands;
using nlohmann::json;

namespace {

// The geometry and labels are fixed, and the three flags are set per test. unminimize and focus
// are recorded in the order they arrive, so a test can check how the window was brought forward.
struct FakeWindow : shell::Window {
  bool visible = true, minimized = false, focused = false;
  std::vector<std::string> calls;
  std::string label() const override { return "main"; }
  std::string title() const override { return "Quillet"; }
  // With scale_factor 2.0, window|inner_size answers 2200 by 1440, each side doubled.
  shell::Size inner_size() const override { return {1100, 720}; }
  shell::Size outer_size() const override { return {1100, 750}; }
  shell::Position inner_position() const override { return {10, 40}; }
  shell::Position outer_position() const override { return {10, 10}; }
  double scale_factor() const override { return 2.0; }
  bool is_visible() const override { return visible; }
  bool is_minimized() const override { return minimized; }
  bool is_maximized() const override { return false; }
  bool is_fullscreen() const override { return false; }
  bool is_focused() const override { return focused; }
  bool is_resizable() const override { return true; }
  bool is_decorated() const override { return true; }
  void unminimize() override { calls.push_back("unminimize"); }
  void focus() override { calls.push_back("focus"); }
};

// run_on_main runs work at once, so most replies settle inside dispatch. run_on_worker only queues
// work, and nothing here runs it. Scripts sent to pages are recorded, and raising generation
// stands in for a new page in the web view.
struct FakeShell : shell::Shell {
  shell::AppContext ctx;
  FakeWindow main;
  bool has_window = true;
  std::uint64_t generation = 1;
  std::vector<std::pair<std::string, std::string>> scripts;
  std::vector<std::function<void()>> worker;

  const shell::AppContext& context() const override { return ctx; }
  void run_on_main(std::function<void()> work) override { work(); }
  void run_on_worker(std::function<void()> work) override { worker.push_back(std::move(work)); }
  // Only "main" exists, and not even that while has_window is false.
  shell::Window* window(std::string_view label) override { return has_window && label == "main" ? &main : nullptr; }
  std::vector<std::string> window_labels() const override { return {"main"}; }
  void eval_script(std::string_view label, const std::string& script) override {
    scripts.emplace_back(std::string(label), script);
  }
  void exit(int) override {}
  std::uint64_t page_generation(std::string_view) const override { return generation; }
};

// settled stays false when no reply has come by the time call returns.
struct Answer {
  bool settled = false, ok = false;
  json value;
};

class Commands : public testing::Test {
 protected:
  // The table, the plug-ins and the groups are read from ext after install has run on it without
  // an instance lock. The plug-ins are added in the order names() is expected to list.
  void SetUp() override {
    shell.ctx.identifier = "com.quillet.app";
    shell.ctx.version = "0.4.0";
    shell.ctx.product_name = "Quillet";
    // The desktop scheme "quillet" lets second-instance arguments carry a link.
    shell.ctx.plugins = json::parse(
        R"({"deep-link":{"desktop":{"schemes":["quillet"]},"mobile":[{"appLink":false,"scheme":["quillet"]}]}})");
    install(ext, nullptr);
    shell.ctx.capabilities = ext.capability_table();
    plugins.add(ext.single_instance(ext.on_second_instance));
    plugins.add(ext.deep_link());
    plugins.add(ext.notification());
    plugins.add(ext.opener());
    router =
        std::make_unique<shell::Router>(shell, plugins, shell::order_core_groups(ext.core_groups), ext.access_check);
  }

  Answer call(const std::string& cmd, json args = json::object(),
              const std::string& page = "quillet-app://localhost/index.html") {
    // The reply holds the shared Answer, so a reply that settles later still writes to live
    // memory. call returns a copy of the Answer as it stands at that moment.
    auto answer = std::make_shared<Answer>();
    // The request carries the labels "main" and the page address, which the access check also
    // weighs.
    router->dispatch({cmd, std::move(args), "main", "main", page}, shell::Reply([answer](bool ok, json v) {
                       *answer = {true, ok, std::move(v)};
                     }));
    return *answer;
  }

  // A page listener for `event`; answers the handler id the scripts call.
  std::uint32_t listen(const std::string& event, std::uint32_t handler) {
    // The listener is registered for any target, and the answer is the event id that unlisten
    // takes.
    auto a = call("plugin:event|listen", {{"event", event}, {"target", {{"kind", "Any"}}}, {"handler", handler}});
    EXPECT_TRUE(a.ok) << a.value;
    return a.value.get<std::uint32_t>();
  }

  // Drains the scripts recorded so far as "label script" and clears them, so each call sees only
  // new deliveries.
  std::vector<std::string> delivered() {
    std::vector<std::string> out;
    for (auto& [label, script] : shell.scripts) out.push_back(label + " " + script);
    shell.scripts.clear();
    return out;
  }

  FakeShell shell;
  shell::ShellExtensions ext = shell::default_extensions();
  shell::PluginRegistry plugins;
  std::unique_ptr<shell::Router> router;
};

}  // namespace

TEST_F(Commands, AnswersAndRefusals) {
  struct Case {
    std::string cmd;
    json args;
    bool ok;
    json value;
  };
  // Refusals differ by layer. The access table answers "not allowed by ACL" with the full command
  // name and compares it with regard to case. An allowed command whose plug-in is absent names the
  // plug-in, while an unknown command otherwise says "Command ... not found". Argument errors name
  // the argument and the expected type. The opener's own check refuses ftp, file and upper-case
  // HTTPS addresses, and a named program.
  const Case cases[] = {
      {"plugin:deep-link|get_current", {}, true, nullptr},
      {"plugin:notification|is_permission_granted", {}, true, true},
      {"plugin:notification|request_permission", {}, true, "granted"},
      {"plugin:notification|get_pending", {}, true, json::array()},
      {"plugin:notification|cancel", {{"notifications", {1, 2}}}, true, nullptr},
      {"plugin:notification|cancel",
       {},
       false,
       "invalid args `notifications` for command `cancel`: expected a list of ids"},
      {"plugin:notification|notify",
       {{"options", 3}},
       false,
       "invalid args `options` for command `notify`: expected an object"},
      {"plugin:app|name", {}, true, "Quillet"},
      {"plugin:app|version", {}, true, "0.4.0"},
      {"plugin:app|identifier", {}, true, "com.quillet.app"},
      {"plugin:app|bundle_type", {}, true, nullptr},
      {"plugin:window|title", {}, true, "Quillet"},
      {"plugin:window|inner_size", {}, true, {{"width", 2200}, {"height", 1440}}},
      {"plugin:window|is_minimized", {}, true, false},
      {"plugin:window|is_visible", {{"label", "other"}}, false, "window not found"},
      {"plugin:path|join", {{"paths", {"/a", "../b", "c/"}}}, true, "/b/c/"},
      {"plugin:path|join",
       {{"paths", {"a", 3}}},
       false,
       "invalid args `paths` for command `join`: expected a list of strings"},
      {"plugin:path|basename", {{"path", "/x/y.txt"}, {"ext", ".txt"}}, true, "y"},
      {"plugin:path|extname", {{"path", "/x/y.txt"}}, true, ".txt"},
      {"plugin:path|is_absolute", {{"path", "x"}}, true, false},
      {"plugin:path|dirname", {}, false, "invalid args `path` for command `dirname`: expected a string"},
      {"plugin:path|resolve_directory", {{"directory", 1}}, false, "Command resolve_directory not found"},
      {"plugin:webview|get_all_webviews", {}, true, json::parse(R"([{"label":"main","windowLabel":"main"}])")},
      // Allowed, but nothing here serves them.
      {"plugin:tray|new", {}, false, "plugin tray not found"},
      {"plugin:image|new", {}, false, "Command new not found"},
      {"plugin:menu|append", {}, false, "Command append not found"},
      {"plugin:opener|reveal_item_in_dir", {}, false, "Command reveal_item_in_dir not found"},
      {"plugin:notification|batch", {}, false, "Command batch not found"},
      {"foo", {}, false, "Command foo not found"},
      // Refused by the table.
      {"plugin:window|close", {}, false, "Command plugin:window|close not allowed by ACL"},
      {"plugin:window|set_title", {{"value", "x"}}, false, "Command plugin:window|set_title not allowed by ACL"},
      {"plugin:deep-link|register", {}, false, "Command plugin:deep-link|register not allowed by ACL"},
      {"plugin:deep-link|is_registered", {}, false, "Command plugin:deep-link|is_registered not allowed by ACL"},
      {"plugin:opener|open_path", {}, false, "Command plugin:opener|open_path not allowed by ACL"},
      {"plugin:Window|title", {}, false, "Command plugin:Window|title not allowed by ACL"},
      // The opener's own check.
      {"plugin:opener|open_url",
       {{"url", "ftp://files.example/x"}},
       false,
       "Not allowed to open url ftp://files.example/x"},
      {"plugin:opener|open_url", {{"url", "file:///etc/passwd"}}, false, "Not allowed to open url file:///etc/passwd"},
      {"plugin:opener|open_url", {{"url", "HTTPS://x"}}, false, "Not allowed to open url HTTPS://x"},
      {"plugin:opener|open_url", {}, false, "invalid args `url` for command `open_url`: expected a string"},
      {"plugin:opener|open_url",
       {{"url", "https://x"}, {"with", "firefox"}},
       false,
       "Opening an address with a named program is not supported"},
  };
  for (const auto& c : cases) {
    // A case written with {} holds null and is sent as an empty object.
    Answer a = call(c.cmd, c.args.is_null() ? json::object() : c.args);
    ASSERT_TRUE(a.settled) << c.cmd;
    EXPECT_EQ(a.ok, c.ok) << c.cmd << " " << a.value;
    EXPECT_EQ(a.value, c.value) << c.cmd;
  }
  // None of these commands queued worker work.
  EXPECT_TRUE(shell.worker.empty());
}

// A remote page is refused even for an unknown command, so the access check comes before the
// lookup.
TEST_F(Commands, RemotePagesAreRefusedEverything) {
  for (const char* cmd : {"plugin:deep-link|get_current", "plugin:event|listen", "foo"}) {
    Answer a = call(cmd, json::object(), "https://evil.example/");
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, std::string("Command ") + cmd + " not allowed by ACL");
  }
}

TEST_F(Commands, SlowWorkGoesToTheWorkers) {
  // notify answers once the display is handed over; open_url answers from the worker.
  Answer n = call("plugin:notification|notify", {{"options", {{"title", "T"}, {"body", "B"}}}});
  EXPECT_TRUE(n.ok);
  EXPECT_EQ(shell.worker.size(), 1u);
  Answer o = call("plugin:opener|open_url", {{"url", "https://example.com/p?q=1"}});
  // The reply stays pending because the fake only queues worker jobs.
  EXPECT_FALSE(o.settled);
  EXPECT_EQ(shell.worker.size(), 2u);
}

TEST_F(Commands, EventsReachTheirListeners) {
  // Two listeners on one event get distinct ids and both receive each emission, while the third,
  // on another event, does not.
  std::uint32_t a = listen("deep-link://new-url", 7);
  std::uint32_t b = listen("deep-link://new-url", 8);
  listen("other", 9);
  EXPECT_NE(a, b);

  EXPECT_TRUE(call("plugin:event|emit", {{"event", "deep-link://new-url"}, {"payload", {"x"}}}).ok);
  auto got = delivered();
  ASSERT_EQ(got.size(), 2u);
  // The first delivery calls handler 7 with the event name, its listener id and the payload.
  EXPECT_EQ(got[0],
            "main " + shell::callback_script(7, {{"event", "deep-link://new-url"}, {"id", a}, {"payload", {"x"}}}));

  // After unlisten, only listener b receives an emission targeted at window main. An emission to
  // an unknown window reaches nobody.
  EXPECT_TRUE(call("plugin:event|unlisten", {{"event", "deep-link://new-url"}, {"eventId", a}}).ok);
  call("plugin:event|emit_to", {{"target", {{"kind", "Window"}, {"label", "main"}}}, {"event", "deep-link://new-url"}});
  EXPECT_EQ(delivered().size(), 1u);
  call("plugin:event|emit_to",
       {{"target", {{"kind", "Window"}, {"label", "elsewhere"}}}, {"event", "deep-link://new-url"}});
  EXPECT_TRUE(delivered().empty());

  // A new page in the web view: the old page's callbacks are gone.
  shell.generation++;
  // The listener on "other" was registered under the old page generation, so this emission reaches
  // nothing.
  call("plugin:event|emit", {{"event", "other"}});
  EXPECT_TRUE(delivered().empty());

  // Event names with spaces or quote characters get kInvalidEventName. A negative handler and an
  // unknown target kind are refused as argument errors.
  const std::pair<json, std::string> bad[] = {
      {{{"event", "bad name"}, {"handler", 1}}, std::string(kInvalidEventName)},
      {{{"event", "x'); alert(1); ('"}, {"handler", 1}}, std::string(kInvalidEventName)},
      {{{"handler", 1}}, "invalid args `event` for command `listen`: expected a string"},
      {{{"event", "x"}, {"handler", -1}},
       "invalid args `handler` for command `listen`: expected an unsigned 32-bit number"},
      {{{"event", "x"}, {"handler", 1}, {"target", {{"kind", "Nowhere"}}}},
       "invalid args `target` for command `listen`: expected an event target"},
  };
  for (const auto& [args, message] : bad) {
    Answer r = call("plugin:event|listen", args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, message);
  }
}

TEST_F(Commands, SecondInstanceForwardsTheLinkAndRaisesTheWindow) {
  listen("deep-link://new-url", 5);
  // The scheme arrives in upper case and is lowered before the link is emitted to listener 5 and
  // stored. The visible, unminimized, unfocused window only gets focus.
  ext.on_second_instance(shell, {"/usr/bin/quillet", "QUILLET://auth-callback?code=9"}, "/home");
  auto got = delivered();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0].find(R"("payload":["quillet://auth-callback?code=9"])"), std::string::npos) << got[0];
  EXPECT_EQ(call("plugin:deep-link|get_current").value, json::parse(R"(["quillet://auth-callback?code=9"])"));
  EXPECT_EQ(shell.main.calls, std::vector<std::string>{"focus"});

  // No link: nothing emitted, the current link stays, the window still comes forward.
  struct Case {
    bool visible, minimized, focused;
    std::vector<std::string> calls;
  };
  // A minimized window is unminimized before it is focused, an already focused one is left alone,
  // and a hidden one is not shown.
  const Case windows[] = {
      {true, true, false, {"unminimize", "focus"}},
      {true, false, true, {}},
      {false, false, false, {}},  // a hidden window stays hidden
  };
  for (const auto& w : windows) {
    // Each case starts from a fresh window, so calls holds only that case's actions.
    shell.main = FakeWindow{};
    shell.main.visible = w.visible;
    shell.main.minimized = w.minimized;
    shell.main.focused = w.focused;
    ext.on_second_instance(shell, {"/usr/bin/quillet"}, "");
    EXPECT_EQ(shell.main.calls, w.calls);
  }
  EXPECT_TRUE(delivered().empty());
  EXPECT_EQ(call("plugin:deep-link|get_current").value, json::parse(R"(["quillet://auth-callback?code=9"])"));

  // Before the window exists only the link is taken.
  shell.has_window = false;
  ext.on_second_instance(shell, {"q", "quillet://later"}, "");
  EXPECT_EQ(call("plugin:deep-link|get_current").value, json::parse(R"(["quillet://later"])"));
}

// A start while the window program is on its way out: its window is gone,
// but the shell's teardown still runs what is queued on the main loop. A
// hand-over answered then would end the start with its link dropped and no
// window; finding no endpoint, it waits to take over instead.
TEST(SingleInstancePlugin, TakesNoHandOverOnceTheLoopHasEnded) {
  char tmpl[] = "/tmp/quillet-plugin-XXXXXX";
  ASSERT_TRUE(mkdtemp(tmpl));
  const std::string dir = tmpl, id = "com.quillet.test";
  // The same scratch folder serves both folder arguments, and holding the lock makes this the
  // first instance.
  auto lock = claim_instance(dir, dir, id);
  ASSERT_TRUE(lock);
  shell::ShellExtensions ext = shell::default_extensions();
  // Unlike the fixture, the plug-in is given the lock to answer hand-overs on.
  install(ext, lock.get());
  int handed = 0;
  // Counts the hand-overs delivered to the running instance.
  shell::Plugin plugin = ext.single_instance([&](shell::Shell&, std::vector<std::string>, std::string) { ++handed; });
  FakeShell shell;
  // Runs the main loop's queue, as the shell's teardown does, until the start has its answer.
  auto start = [&] {
    // hand_over runs on another thread while this one turns the default GLib main context, where
    // the running instance answers.
    auto sent = std::async(std::launch::async, [&] { return hand_over(dir, id, "", {"q"}, {3, 5, 2000}); });
    while (sent.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
      g_main_context_iteration(nullptr, FALSE);
    return sent.get();
  };

  plugin.setup(shell);
  // After setup, a start is answered and the callback runs once.
  EXPECT_TRUE(start());
  EXPECT_EQ(handed, 1);

  // After loop_ended, a start gets false and the callback is not run again.
  plugin.loop_ended(shell);
  EXPECT_FALSE(start());
  EXPECT_EQ(handed, 1);
  // Still the first instance until it ends.
  EXPECT_FALSE(claim_instance(dir, dir, id));
  // The lock is released before its folder is removed.
  lock.reset();
  std::filesystem::remove_all(dir);
}

TEST_F(Commands, PageScripts) {
  // Plug-ins keep the order they were added in.
  ASSERT_EQ(plugins.names(), (std::vector<std::string>{"single-instance", "deep-link", "notification", "opener"}));
  const auto& notification = plugins.find("notification")->page_script;
  // The placeholder is replaced, and the plug-in as built here says permission is granted without
  // asking, matching is_permission_granted answering true.
  EXPECT_EQ(notification.find("__QUILLET_GRANTED_WITHOUT_ASKING__"), std::string::npos);
  EXPECT_NE(notification.find("var grantedWithoutAsking = true;"), std::string::npos);
  EXPECT_NE(notification_page_script(false).find("var grantedWithoutAsking = false;"), std::string::npos);
  // The opener's script calls open_url through the router, while the single-instance plug-in has
  // no script at all.
  EXPECT_NE(plugins.find("opener")->page_script.find("plugin:opener|open_url"), std::string::npos);
  EXPECT_TRUE(plugins.find("single-instance")->page_script.empty());
}
