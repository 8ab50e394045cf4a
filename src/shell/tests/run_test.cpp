/*
 * Runs run_with against a FakeEnvironment and traced extensions, so every start-up and shut-down
 * step appends to one shared trace. The FakeShell the environment builds writes to that same
 * trace. The cases check the order of steps, the key and context handed to the shell, and the
 * order of page scripts. They also check how end requests behave at each phase, and the message
 * each failure aborts with.
 */
#include <gtest/gtest.h>

#include <csignal>

#include "assets/assets.h"
#include "fake_shell.h"
#include "shell/bridge.h"
#include "shell/invoke_key.h"
#include "shell/run.h"

namespace quillet::shell {
namespace {

class FakeEnvironment : public Environment {
 public:
  // Each override logs its step first, so a failure still shows where it happened, then throws or
  // fails when its flag is set.
  std::array<std::uint8_t, 16> random_bytes() override {
    log("random");
    if (fail_random) throw std::runtime_error("no entropy");
    return bytes;
  }
  // On success the body runs on the calling thread. On failure the error text is filled in and
  // false is returned, which run_with turns into the "unable to create thread" abort.
  bool run_context_thread(const std::function<void()>& body, std::string& error) override {
    log("context-thread");
    if (fail_thread) {
      error = "Resource temporarily unavailable";
      return false;
    }
    body();
    return true;
  }
  ContextSources context_sources() override { return {}; }
  const assets::AssetTable& assets() override { return table; }
  // The fail flags and while_running are copied onto the new FakeShell before it is returned. host
  // keeps a raw pointer so callbacks running inside run_with can reach the shell that run_with now
  // owns.
  std::unique_ptr<ShellHost> build_shell(std::shared_ptr<const AppContext> context, std::string key) override {
    log("shell");
    if (fail_shell) throw std::runtime_error("cannot open the display");
    built_context = context;
    given_key = key;
    auto shell = std::make_unique<testing::FakeShell>(&trace);
    shell->context_ = *context;
    shell->fail_window = fail_window;
    shell->fail_loop = fail_loop;
    shell->exit_code = 0;
    shell->while_running = while_running;
    host = shell.get();
    return shell;
  }

  void log(std::string step) { trace.push_back(std::move(step)); }

  std::vector<std::string> trace;
  // The key is compared with z85_encode(bytes) rather than a fixed text, so only the count of
  // sixteen matters here.
  std::array<std::uint8_t, 16> bytes{0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  assets::AssetTable table;
  bool fail_random = false, fail_thread = false, fail_shell = false, fail_window = false, fail_loop = false;
  std::shared_ptr<const AppContext> built_context;
  std::string given_key;
  testing::FakeShell* host = nullptr;
  std::function<void()> while_running;
};

// Extensions whose every part writes to the environment's trace.
ShellExtensions traced(FakeEnvironment& env, std::string failing_setup = {}) {
  ShellExtensions ext;
  auto plugin = [&env, failing_setup](std::string name) {
    env.log("register:" + name);
    return Plugin{name,
                  [&env, name, failing_setup](Shell&) {
                    env.log("setup:" + name);
                    if (name == failing_setup) throw std::runtime_error("lock is broken");
                  },
                  "/* " + name + " */",
                  {},
                  [&env, name](Shell&) { env.log("ended:" + name); }};
  };
  // The single-instance factory must be handed a callback; run_with takes it from
  // on_second_instance.
  ext.single_instance = [plugin](SecondInstanceCallback cb) {
    EXPECT_TRUE(cb);
    return plugin("single-instance");
  };
  ext.deep_link = [plugin] { return plugin("deep-link"); };
  ext.notification = [plugin] { return plugin("notification"); };
  ext.opener = [plugin] { return plugin("opener"); };
  ext.on_second_instance = [](Shell&, std::vector<std::string>, std::string) {};
  // Given as menu, event, path; the trace shows them set up as path, event, menu, the core-group
  // order.
  for (std::string name : {"menu", "event", "path"})
    ext.core_groups.push_back({name,
                               [&env, name, failing_setup](Shell&) {
                                 env.log("group:" + name);
                                 if (name == failing_setup) throw std::runtime_error("no " + name);
                               },
                               {}});
  // Returns an empty pointer; only the fact that it was asked for is logged.
  ext.capability_table = [&env] {
    env.log("capabilities");
    return std::shared_ptr<const commands::CapabilityTable>();
  };
  return ext;
}

// The trace proves the order of start-up. The key's random bytes come before any plug-in factory.
// The capabilities are built on the context thread before the shell. Core groups are set up, then
// the dispatcher and page scripts are installed, before any plug-in setup. The main window is made
// inside the loop. Plug-ins end in registration order, and the shell is destroyed last.
TEST(Run, StartsInOrder) {
  FakeEnvironment env;
  int code = run_with(env, traced(env));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(env.trace, (std::vector<std::string>{"random",
                                                 "register:single-instance",
                                                 "register:deep-link",
                                                 "register:notification",
                                                 "register:opener",
                                                 "context-thread",
                                                 "capabilities",
                                                 "shell",
                                                 "group:path",
                                                 "group:event",
                                                 "group:menu",
                                                 "dispatcher",
                                                 "page-scripts",
                                                 "setup:single-instance",
                                                 "setup:deep-link",
                                                 "setup:notification",
                                                 "setup:opener",
                                                 "loop",
                                                 "window:main",
                                                 "loop-ended",
                                                 "ended:single-instance",
                                                 "ended:deep-link",
                                                 "ended:notification",
                                                 "ended:opener",
                                                 "shell-gone"}));
  // The key is the Z85 of the random bytes; the bridge carries it, then the
  // plug-ins' scripts follow in registration order.
  std::string key = z85_encode(env.bytes);
  EXPECT_EQ(env.given_key, key);
  ASSERT_TRUE(env.built_context);
  // The context handed to the shell points at the environment's own asset table, not a copy.
  EXPECT_EQ(env.built_context->assets, &env.table);
}

TEST(Run, PageScriptsBridgeFirst) {
  FakeEnvironment env;
  std::vector<std::string> scripts;
  // Capture the scripts before the shell is gone.
  ShellExtensions ext = traced(env);
  // This opener records the page scripts during its setup, the last one to run, while env.host is
  // still alive.
  ext.opener = [&env] {
    return Plugin{"opener",
                  [&env](Shell&) {
                    env.trace.push_back("scripts:" + std::to_string(env.host->page_scripts.size()));
                    for (const auto& s : env.host->page_scripts) env.trace.push_back(s.substr(0, 12));
                  },
                  "/* opener */",
                  {}};
  };
  run_with(env, std::move(ext));
  // Five scripts means the bridge plus four plug-ins, installed before the last setup. Only the
  // first twelve characters are compared.
  auto at = std::find(env.trace.begin(), env.trace.end(), "scripts:5");
  ASSERT_NE(at, env.trace.end());
  EXPECT_EQ(*(at + 1), std::string(bridge_script_template().substr(0, 12)));
  EXPECT_EQ(*(at + 2), "/* single-in");
  EXPECT_EQ(*(at + 3), "/* deep-link");
  EXPECT_EQ(*(at + 4), "/* notificat");
  EXPECT_EQ(*(at + 5), "/* opener */");
}

// Requests from outside to end the program, at each point of its life: the
// trace from the loop on, the process's end at once being "end-now:<signal>".
TEST(Run, EndRequests) {
  struct Case {
    const char* name;
    std::vector<int> before, during, after;
    bool windows_gone;  // before the requests during the loop
    std::vector<std::string> trace;
  } cases[] = {
      {"the first closes the windows",
       {},
       {SIGTERM},
       {},
       false,
       {"loop", "window:main", "close-windows", "loop-ended"}},
      {"a second ends at once with its own signal",
       {},
       {SIGTERM, SIGINT},
       {},
       false,
       {"loop", "window:main", "close-windows", "end-now:2", "loop-ended"}},
      {"with no window left the loop ends", {}, {SIGHUP}, {}, true, {"loop", "window:main", "exit:0", "loop-ended"}},
      {"before the loop no window is made", {SIGTERM}, {}, {}, false, {"loop", "exit:0", "loop-ended"}},
      {"after the loop the close goes on, until a second",
       {},
       {},
       {SIGTERM, SIGHUP},
       false,
       {"loop", "window:main", "loop-ended", "end-now:1"}},
      {"one in the loop and one after it",
       {},
       {SIGINT},
       {SIGTERM},
       false,
       {"loop", "window:main", "close-windows", "loop-ended", "end-now:15"}},
  };
  for (const auto& c : cases) {
    FakeEnvironment env;
    // The callback stands in for ending the process at once, logging the signal number instead.
    EndRequests ends([&env](int signal) { env.log("end-now:" + std::to_string(signal)); });
    for (int s : c.before) ends.request(s);
    // while_running runs inside the loop after on_ready, so after "window:main". Clearing labels
    // first is how the no-window case is set up.
    env.while_running = [&] {
      if (c.windows_gone) env.host->labels.clear();
      for (int s : c.during) ends.request(s);
    };
    EXPECT_EQ(run_with(env, traced(env), &ends), 0) << c.name;
    // Requests after run_with returns stand for signals that arrive during shutdown.
    for (int s : c.after) ends.request(s);
    // The plug-ins' end and the shell's, as in StartsInOrder, left out.
    std::vector<std::string> seen;
    // Everything from "loop" on is kept except plug-in and shell teardown, so post-loop "end-now"
    // entries follow "loop-ended".
    for (auto it = std::find(env.trace.begin(), env.trace.end(), "loop"); it != env.trace.end(); ++it)
      if (!it->starts_with("ended:") && *it != "shell-gone") seen.push_back(*it);
    EXPECT_EQ(seen, c.trace) << c.name;
  }
}

using RunDeathTest = ::testing::Test;

TEST(RunDeathTest, FailuresAbortWithTheirMessage) {
  // The threadsafe style re-executes the test binary for each death check, so the child starts
  // fresh.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    std::function<void(FakeEnvironment&)> arrange;
    std::string failing_setup;
    const char* message;
  } cases[] = {
      {"thread", [](FakeEnvironment& e) { e.fail_thread = true; }, "",
       "unable to create thread with 8MiB stack: Resource temporarily unavailable"},
      {"shell", [](FakeEnvironment& e) { e.fail_shell = true; }, "",
       "the window shell: running the application failed: cannot open the display"},
      {"set-up", [](FakeEnvironment&) {}, "single-instance",
       "the window shell: running the application failed: single-instance: lock is broken"},
      {"core group", [](FakeEnvironment&) {}, "event", "the window shell: running the application failed: no event"},
      {"loop", [](FakeEnvironment& e) { e.fail_loop = true; }, "",
       "the window shell: running the application failed: no loop"},
      {"window", [](FakeEnvironment& e) { e.fail_window = true; }, "", "Failed to setup app: no web view"},
      {"random", [](FakeEnvironment& e) { e.fail_random = true; }, "",
       "the window shell: running the application failed: no entropy"},
  };
  for (const auto& c : cases) {
    EXPECT_DEATH(
        {
          FakeEnvironment env;
          c.arrange(env);
          run_with(env, traced(env, c.failing_setup));
        },
        std::string("run_with.cpp:[0-9]+: ") + c.message)
        << c.name;
  }
}

// An exception while building the capability table aborts with the context-building message
// instead of the shell's.
TEST(RunDeathTest, ContextFailureAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        FakeEnvironment env;
        ShellExtensions ext = traced(env);
        ext.capability_table = []() -> std::shared_ptr<const commands::CapabilityTable> {
          throw std::runtime_error("out of memory");
        };
        run_with(env, std::move(ext));
      },
      "building the application context failed: out of memory");
}

}  // namespace
}  // namespace quillet::shell
