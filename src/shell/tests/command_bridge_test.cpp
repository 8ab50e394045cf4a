/*
 * Drives CommandBridge with a FakeShell and a recording dispatcher. receive() takes a window
 * label, a page URL and optional message text. It drops anything that is not a JSON call carrying
 * the configured key, writing one escaped log line. Otherwise it builds an Invocation with the
 * labels and URL and hands it to the dispatcher. Replies become runCallback scripts evaluated in
 * the calling window. They are delivered only if that window's page generation is unchanged, and a
 * throwing handler turns into a rejection.
 */
#include "shell/command_bridge.h"

#include <gtest/gtest.h>

#include "fake_shell.h"

namespace quillet::shell {
namespace {

// The mismatch cases below are built by cutting or changing characters of this key.
constexpr std::string_view kKey = "aB3.-:+=^!/*?&<>()[]";

// Keeps every call with its Reply; throws for the command "boom".
class RecordingDispatcher : public Dispatcher {
 public:
  // The throw happens before anything is recorded. A "boom" call therefore leaves calls and
  // replies empty, and the bridge alone must turn the exception into a rejection.
  void dispatch(Invocation call, Reply reply) override {
    if (call.cmd == "boom") throw std::runtime_error("handler failed");
    calls.push_back(std::move(call));
    replies.push_back(std::move(reply));
  }
  std::vector<Invocation> calls;
  std::vector<Reply> replies;
};

struct Fixture {
  testing::FakeShell shell;
  std::vector<std::string> log;
  // Members initialise in declaration order, so shell and log exist before the bridge's
  // constructor runs. The logger appends each line the bridge writes.
  CommandBridge bridge{shell, std::string(kKey), [this](std::string_view line) { log.emplace_back(line); }};
  RecordingDispatcher* dispatcher = nullptr;

  Fixture() {
    // The raw pointer is taken before ownership moves into the bridge, so tests can still read the
    // recorded calls and replies.
    auto d = std::make_unique<RecordingDispatcher>();
    dispatcher = d.get();
    bridge.set_dispatcher(std::move(d));
    // Generation 1 is the page the calls come from; tests raise it to stand for a newly loaded
    // page.
    shell.generations["main"] = 1;
  }
  void post(const std::string& text) { bridge.receive("main", "quillet-app://localhost/index.html", &text); }
};

// Builds a call with callback 11 and error 12, so a resolve answers through 11 and a reject
// through 12. cmd and key are pasted in unescaped, which lets a case pass JSON escape sequences
// through.
std::string message(std::string_view key, std::string_view cmd = "plugin:app|version") {
  return R"({"cmd":")" + std::string(cmd) + R"(","payload":{"a":1},"callback":11,"error":12,"key":")" +
         std::string(key) + "\"}";
}

// In the last case the parsed text holds a newline, an escape byte and é. Control and non-ASCII
// bytes are logged as \xNN, and quotes and backslashes get a backslash, so each drop stays one
// printable log line.
TEST(CommandBridge, DropsWhatIsNotACallWithTheKey) {
  struct Case {
    std::optional<std::string> text;
    std::string logged;
  } cases[] = {
      {std::nullopt, "command bridge: dropped a message that is not a command"},
      {"[1]", "command bridge: dropped a message: not a JSON object"},
      {R"({"cmd":"x","payload":{},"callback":1,"error":2})",
       R"t(command bridge: dropped "x": invoke key mismatch (received ""))t"},
      {message("aB3.-:+=^!/*?&<>()[)"),
       R"t(command bridge: dropped "plugin:app|version": invoke key mismatch (received "aB3.-:+=^!/*?&<>()[)"))t"},
      {message(kKey.substr(1)), R"t(command bridge: dropped "plugin:app|version": invoke key mismatch (received ")t" +
                                    std::string(kKey.substr(1)) + "\")"},
      // Page text cannot end the line, forge another or reach the terminal raw.
      {message(R"t(k\nforged\"\\)t", R"t(a\u001b[2Jb\u00e9)t"),
       R"t(command bridge: dropped "a\x1b[2Jb\xc3\xa9": invoke key mismatch (received "k\x0aforged\"\\"))t"},
  };
  for (const auto& c : cases) {
    // A fresh Fixture per case keeps logs and calls from carrying over. Each case must log exactly
    // one line, dispatch nothing and send no script.
    Fixture f;
    f.bridge.receive("main", "quillet-app://localhost/", c.text ? &*c.text : nullptr);
    EXPECT_TRUE(f.dispatcher->calls.empty()) << c.logged;
    EXPECT_EQ(f.log, std::vector<std::string>{c.logged});
    EXPECT_TRUE(f.shell.scripts.empty());
  }
}

// Two calls are dispatched before either is answered. The resolve goes to callback 11 and the
// reject to error 12, each script prefixed with the calling window's label by FakeShell.
TEST(CommandBridge, HandsTheCallOnAndAnswersTheCallingPage) {
  Fixture f;
  f.post(message(kKey));
  f.post(message(kKey, "plugin:app|name"));
  ASSERT_EQ(f.dispatcher->calls.size(), 2u);
  const Invocation& call = f.dispatcher->calls[0];
  EXPECT_EQ(call.cmd, "plugin:app|version");
  EXPECT_EQ(call.payload, nlohmann::json({{"a", 1}}));
  EXPECT_EQ(call.window_label, "main");
  EXPECT_EQ(call.webview_label, "main");
  EXPECT_EQ(call.page_url, "quillet-app://localhost/index.html");
  EXPECT_TRUE(f.log.empty());

  f.dispatcher->replies[0].resolve("0.4.0");
  f.dispatcher->replies[1].reject("Command name not allowed by ACL");
  EXPECT_EQ(f.shell.scripts, (std::vector<std::string>{
                                 R"(main:window.__QUILLET_SHELL__.runCallback(11,"0.4.0");)",
                                 R"(main:window.__QUILLET_SHELL__.runCallback(12,"Command name not allowed by ACL");)",
                             }));
}

// defer_main holds the delivery in main_queue, so the generation can move from 1 to 2 between the
// reply and the run of the queued work.
TEST(CommandBridge, DropsAnswersMeantForAnEarlierPage) {
  // Settled after the page changed, or settled before but delivered after.
  for (bool settle_first : {false, true}) {
    Fixture f;
    f.shell.defer_main = true;
    f.post(message(kKey));
    ASSERT_EQ(f.dispatcher->replies.size(), 1u);
    if (settle_first) f.dispatcher->replies[0].resolve(true);
    f.shell.generations["main"] = 2;
    if (!settle_first) f.dispatcher->replies[0].resolve(true);
    // Only now does queued delivery run; in both orders it sees generation 2 and drops the answer.
    for (auto& work : f.shell.main_queue) work();
    EXPECT_TRUE(f.shell.scripts.empty()) << settle_first;
  }
}

// The exception's message becomes the rejection value sent through error 12.
TEST(CommandBridge, AThrowingHandlerRejectsItsCall) {
  Fixture f;
  f.post(message(kKey, "boom"));
  EXPECT_EQ(f.shell.scripts,
            std::vector<std::string>{R"(main:window.__QUILLET_SHELL__.runCallback(12,"handler failed");)"});
}

}  // namespace
}  // namespace quillet::shell
