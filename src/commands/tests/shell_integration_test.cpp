// The real program under Xvfb: the single-instance hand-over, deep links,
// the page's commands, notifications and external links, looked at through
// WebKitWebDriver. Each test runs in its own dbus-run-session and xvfb-run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <sstream>
#include <thread>

#include "testing/harness.h"
#include "testing/test_util.h"
#include "url.h"

using namespace quillet::testing;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Path of the program under test, fixed at build time by QUILLET_APP_BINARY; every test starts
// this same binary.
const std::string kApp = QUILLET_APP_BINARY;

// Calls a command from the page; answers {"ok": value} or {"error": reason, "type": typeof reason}.
json page_invoke(WebDriver& d, const std::string& cmd, const json& args = json::object()) {
  // In the script, arguments[0] and arguments[1] are cmd and args, and the last argument is the
  // completion callback that WebDriver appends. An undefined result becomes null, so a command
  // with no value compares equal to {"ok": null}. The type field lets a test tell a plain-string
  // rejection apart from an Error object.
  return d.execute_async(R"JS(
    const [cmd, args, done] = arguments;
    window.__QUILLET_SHELL__.invoke(cmd, args).then(
      (v) => done({ ok: v === undefined ? null : v }),
      (e) => done({ error: e, type: typeof e }));
  )JS",
                         {cmd, args});
}

// Subscribes the page to the deep-link event; what arrives is kept in window.__links.
void listen_for_links(WebDriver& d) {
  // transformCallback turns the arrow function into a handler id that the listen command accepts,
  // and every event's payload is pushed onto window.__links. The array is reset here, so a call
  // after a refresh starts counting from empty. The async script resolves with true on success or
  // with the rejection as a string, so a failed assertion shows the reason.
  json r = d.execute_async(R"JS(
    const done = arguments[0];
    window.__links = [];
    const S = window.__QUILLET_SHELL__;
    const handler = S.transformCallback((e) => window.__links.push(e.payload));
    S.invoke('plugin:event|listen', { event: 'deep-link://new-url', target: { kind: 'Any' }, handler })
      .then(() => done(true), (e) => done(String(e)));
  )JS");
  // ASSERT_EQ returns only from this helper, so the calling test carries on after a failure here.
  ASSERT_EQ(r, true);
}

}  // namespace

// Each case gets its own Scratch and WebDriver, declared inside the loop, so no case sees the
// previous case's instance.
TEST(Shell, ColdStartLinkIsTheCurrentLink) {
  struct Case {
    std::vector<std::string> args;
    // Holds the expected get_current answer: an array with one link, or null when the start
    // carried no usable link.
    json current;
  };
  // Only a start with a single quillet argument reports a link, and the scheme comes back
  // lowercased, as the second row shows. No argument, a second argument, or a link with another
  // scheme each give null.
  const Case cases[] = {
      {{"quillet://auth-callback?code=cold"}, json::array({"quillet://auth-callback?code=cold"})},
      {{"QUILLET://auth-callback?code=1"}, json::array({"quillet://auth-callback?code=1"})},
      {{}, nullptr},
      {{"quillet://auth-callback?code=cold", "extra"}, nullptr},
      {{"https://example.com/"}, nullptr},
  };
  for (const auto& c : cases) {
    Scratch scratch;
    WebDriver d(kApp, c.args, scratch.environment());
    EXPECT_EQ(page_invoke(d, "plugin:deep-link|get_current"), json({{"ok", c.current}}))
        << testing::PrintToString(c.args);
  }
}

TEST(Shell, SecondStartsHandOverTheirLinks) {
  Scratch scratch;
  auto env = scratch.environment();
  // The first instance starts with no link, so every event the listener records comes from a later
  // start.
  WebDriver d(kApp, {}, env);
  listen_for_links(d);

  // A further start without a link, then with one: both end at once with 0.
  EXPECT_EQ(run_second_instance(kApp, {}, env), 0);
  // Of the two further starts, only the one with a link produces an event. Each event payload is
  // an array of links, so the expected value below is an array of arrays.
  EXPECT_EQ(run_second_instance(kApp, {"quillet://auth-callback?code=warm"}, env), 0);
  // Because of the &&, the script returns false until exactly one event has arrived and then
  // returns the array itself, which is what gets compared.
  EXPECT_EQ(d.wait_for("return window.__links.length === 1 && window.__links;"),
            json::parse(R"([["quillet://auth-callback?code=warm"]])"));
  // get_current now answers with the handed-over link rather than the cold start's null.
  EXPECT_EQ(page_invoke(d, "plugin:deep-link|get_current"), json({{"ok", {"quillet://auth-callback?code=warm"}}}));

  // After a reload the new page's listener gets the same callback id the old
  // page's had; the old subscription must not deliver to it as well.
  d.refresh();
  listen_for_links(d);
  // And the reloaded page asks again and gets the newer link.
  EXPECT_EQ(page_invoke(d, "plugin:deep-link|get_current"), json({{"ok", {"quillet://auth-callback?code=warm"}}}));

  // The five starts share env, so they all find the same first instance. They run on their own
  // threads and so reach it concurrently.
  std::vector<std::future<int>> starts;
  for (int i = 0; i < 5; ++i)
    starts.push_back(std::async(std::launch::async, [&, i] {
      return run_second_instance(kApp, {"quillet://auth-callback?code=" + std::to_string(i)}, env);
    }));
  // Every start has to end with 0, whatever order its hand-over is served in.
  for (auto& s : starts) EXPECT_EQ(s.get(), 0);
  json links = d.wait_for("return window.__links.length >= 5 && window.__links;");
  ASSERT_TRUE(links.is_array());
  std::vector<std::string> got;
  // Each entry is a one-link array, so its first element is taken. The list is sorted because
  // concurrent hand-overs arrive in no fixed order.
  for (const auto& l : links) got.push_back(l.at(0));
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"quillet://auth-callback?code=0", "quillet://auth-callback?code=1",
                                           "quillet://auth-callback?code=2", "quillet://auth-callback?code=3",
                                           "quillet://auth-callback?code=4"}));
  // The pause gives any duplicate delivery time to show up, such as one through the subscription
  // made before the reload. The count must then be exactly 5, where the wait above only required
  // at least 5.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(d.execute("return window.__links.length;"), 5);
}

TEST(Shell, RefusalsReachThePageAsPlainText) {
  Scratch scratch;
  WebDriver d(kApp, {}, scratch.environment());
  // Each refusal has to come back as exactly this string. The table separates ACL refusals, an
  // unknown plugin, an unknown command inside a known plugin, and a wholly unknown command, since
  // each has its own message.
  const std::pair<std::string, std::string> refused[] = {
      {"plugin:window|close", "Command plugin:window|close not allowed by ACL"},
      {"plugin:deep-link|register", "Command plugin:deep-link|register not allowed by ACL"},
      {"plugin:tray|new", "plugin tray not found"},
      {"plugin:image|new", "Command new not found"},
      {"foo", "Command foo not found"},
  };
  for (const auto& [cmd, message] : refused)
    EXPECT_EQ(page_invoke(d, cmd), json({{"error", message}, {"type", "string"}})) << cmd;
  // open_url itself is allowed, yet an ftp address is refused with a message that names the url.
  EXPECT_EQ(page_invoke(d, "plugin:opener|open_url", {{"url", "ftp://files.example/a"}}),
            json({{"error", "Not allowed to open url ftp://files.example/a"}, {"type", "string"}}));
  // The window is still there after the refused close.
  EXPECT_EQ(page_invoke(d, "plugin:window|title"), json({{"ok", "Quillet"}}));

  // The page's notification interface is the shell's.
  EXPECT_EQ(d.execute("return Notification.permission;"), "granted");
  // Assigning inside try must throw with the message Readonly property. Reaching return 'assigned'
  // would mean the assignment went through without an error.
  EXPECT_EQ(d.execute(R"JS(try { Notification.permission = 'denied'; return 'assigned'; }
                           catch (e) { return e.message; })JS"),
            "Readonly property");
  // Asking for permission resolves straight away with granted.
  EXPECT_EQ(d.execute_async("Notification.requestPermission().then(arguments[0]);"), "granted");
  d.refresh();
  // The same permission holds in the freshly loaded page.
  EXPECT_EQ(d.wait_for("return Notification.permission === 'granted';"), true);

  // A page from anywhere else is refused every command, allowed ones included.
  d.navigate("data:text/html,<p>elsewhere</p>");
  // get_current was allowed on the app's own page earlier in this test, yet here it gets the same
  // ACL refusal as the other two commands.
  for (const char* cmd : {"plugin:deep-link|get_current", "plugin:opener|open_url", "foo"})
    EXPECT_EQ(page_invoke(d, cmd),
              json({{"error", std::string("Command ") + cmd + " not allowed by ACL"}, {"type", "string"}}))
        << cmd;
}

// Our parser against the web view's own `new URL()`.
TEST(Shell, UrlParserAgreesWithWebKit) {
  // Hand-picked inputs covering case folding, dot segments, percent escapes, characters that need
  // escaping in each component, user info, ports out of range or malformed, bracketed hosts,
  // opaque paths, surrounding whitespace, and strings that are not URLs at all.
  std::vector<std::string> corpus = {
      "quillet://auth-callback?code=abc",
      "QUILLET://Auth-Callback?Code=1#F",
      "quillet:",
      "quillet:foo",
      "quillet:/",
      "quillet://",
      "quillet://h/a b?c d#e f",
      "quillet://h/a/./b/../c",
      "quillet://h/a/%2e%2E/b",
      "quillet://h/..",
      "quillet:/.//p",
      "quillet:/a/..//p",
      "quillet://h/{x}^`|\"<>",
      "quillet://h?q='\"<>`{}",
      "quillet://h#f'\"<>`{}",
      "quillet://h/\xC3\xA9?\xC3\xA9#\xC3\xA9",
      "quillet://h\xC3\xA9",
      "quillet://u:p@h:8080/",
      "quillet://a@b@h",
      "quillet://@h",
      "quillet://h:65536",
      "quillet://h:1a",
      "quillet://h:",
      "quillet://u@",
      "quillet://:80",
      "quillet://h^x",
      "quillet://h<x",
      "quillet://h|x",
      "quillet://h\\x",
      "quillet://h%41",
      "quillet://[::1]/",
      "quillet://[0:0:0:0:0:0:0:1]",
      "quillet://[1:0:0:2:0:0:0:3]",
      "quillet://[::ffff:1.2.3.4]",
      "quillet://[::1",
      "quillet:foo bar",
      "quillet:foo ?x",
      "quillet:a b#c",
      "quillet:foo\x7f",
      "  \tquillet://x/y\n ",
      "not a url",
      "1q://x",
      "quillet://h/p?a=%zz&b=%41",
      "quillet://h/%",
      "quillet://h/a%2fb",
      "quillet://h/~!$&'()*+,;=:@",
      "quillet-app://localhost/index.html",
      "a+b-c.d:x",
      "quillet:?q",
      "quillet:#f",
      "quillet://h?",
      "quillet://h#",
  };
  // And a seeded random corpus of URL-ish pieces (valid UTF-8: a page's
  // strings cannot hold anything else).
  const std::vector<std::string> pieces = {"quillet",
                                           "Q",
                                           ":",
                                           "/",
                                           "//",
                                           "?",
                                           "#",
                                           "@",
                                           "[",
                                           "]",
                                           "::",
                                           "1",
                                           ".",
                                           "..",
                                           "%2e",
                                           "%",
                                           "a",
                                           "Z",
                                           " ",
                                           "\t",
                                           "\\",
                                           "|",
                                           "^",
                                           "\xC3\xA9",
                                           "\xF0\x9F\x98\x80",
                                           std::string(1, '\0'),
                                           "\x7f",
                                           "<",
                                           "\"",
                                           "`",
                                           "{",
                                           "65536",
                                           "80",
                                           "ffff",
                                           "1.2.3.4",
                                           "'",
                                           "=",
                                           "&",
                                           "+",
                                           "~"};
  // A fixed seed gives the same random corpus on every run, so an input that fails can be
  // reproduced.
  std::mt19937 rng(2024);
  for (int i = 0; i < 400; ++i) {
    // Two inputs in three start with quillet:, those where i % 3 is nonzero. For example i = 0, 3
    // and 6 get no prefix and are built from pieces alone.
    std::string input = i % 3 ? "quillet:" : "";
    // n runs from 0 to 9. With n = 0 the input is just quillet: or the empty string.
    for (int k = 0, n = static_cast<int>(rng() % 10); k < n; ++k) input += pieces[rng() % pieces.size()];
    corpus.push_back(input);
  }

  Scratch scratch;
  WebDriver d(kApp, {}, scratch.environment());
  // The whole corpus goes to the page in one call, wrapped in an outer array so that it arrives as
  // arguments[0]. An input that makes new URL throw maps to null.
  json hrefs = d.execute(
      R"JS(return arguments[0].map((s) => { try { return new URL(s).href; } catch (e) { return null; } });)JS",
      json::array({corpus}));
  // Equal lengths guarantee that hrefs[i] is the page's answer for corpus[i].
  ASSERT_EQ(hrefs.size(), corpus.size());
  for (size_t i = 0; i < corpus.size(); ++i) {
    auto ours = quillet::commands::parse_url(corpus[i]);
    // An input our parser rejects is expected as null, which is the value the page gives for a
    // thrown error.
    json expected = ours ? json(ours->href()) : json(nullptr);
    EXPECT_EQ(expected, hrefs[i]) << "input: " << corpus[i];
  }
}

TEST(Shell, NotificationsAndExternalLinksLeaveTheWebView) {
  Scratch scratch;
  // The desktop's notification service, played by our fake.
  fs::path notes = scratch.root() / "notifications.log";
  // The fake service prints ready once it can take notifications. Waiting for that line ensures
  // the app does not send a notification before anything is listening.
  Process server({QUILLET_FAKE_NOTIFICATION_SERVER, notes.string()}, scratch.environment(), true);
  ASSERT_EQ(server.read_line(), "ready");
  // The default handler for web, mail and telephone addresses, played by a script.
  fs::path opened = scratch.root() / "opened.log";
  fs::path handler = scratch.root() / "handler.sh";
  // The script appends its first argument and a newline to opened.log, so each address opened adds
  // exactly one line for the count below.
  std::ofstream(handler) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened.string() << "'\n";
  // owner_all includes the execute bit; without it the entry's Exec could not run the script.
  fs::permissions(handler, fs::perms::owner_all);
  fs::create_directories(scratch.root() / "data/applications");
  // The desktop entry maps https, http and mailto to the script, and mimeapps.list makes it the
  // default handler for those three schemes.
  std::ofstream(scratch.root() / "data/applications/test-handler.desktop")
      << "[Desktop Entry]\nType=Application\nName=Test handler\nExec=" << handler.string()
      << " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;x-scheme-handler/mailto;\n";
  std::ofstream(scratch.root() / "config/mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/https=test-handler.desktop\n"
      << "x-scheme-handler/http=test-handler.desktop\nx-scheme-handler/mailto=test-handler.desktop\n";

  WebDriver d(kApp, {}, scratch.environment());
  d.execute("new Notification('Due now', { body: 'Water the plants' });");
  // The notification reaches the fake asynchronously, so the test polls until the log holds
  // something.
  ASSERT_TRUE(eventually([&] { return !read_file(notes).empty(); }));
  // The log holds one JSON object, in which both the app name and the desktop entry are
  // com.quillet.app.
  EXPECT_EQ(json::parse(read_file(notes)), json({{"app", "com.quillet.app"},
                                                 {"summary", "Due now"},
                                                 {"body", "Water the plants"},
                                                 {"desktop_entry", "com.quillet.app"}}));

  // An allowed https address resolves with no value, which page_invoke maps to null.
  EXPECT_EQ(page_invoke(d, "plugin:opener|open_url", {{"url", "https://example.com/asked?x=1"}}),
            json({{"ok", nullptr}}));
  // The page URL from before the opens is kept, to show afterwards that neither the command nor
  // the clicks navigated the web view.
  std::string before = d.url();
  d.execute(R"JS(
    document.body.insertAdjacentHTML('beforeend',
      '<a id="out" target="_blank" href="https://example.com/clicked">out</a>' +
      '<a id="mail" target="_blank" href="mailto:someone@example.com">mail</a>');
  )JS");
  d.click(d.find("#out"));
  d.click(d.find("#mail"));
  // Three lines means all three addresses reached the handler: the one opened by command and the
  // two clicked links.
  ASSERT_TRUE(eventually([&] {
    std::string text = read_file(opened);
    return std::count(text.begin(), text.end(), '\n') == 3;
  }));
  std::string text = read_file(opened);
  // Only the presence of each line is checked, not the order they arrived in.
  for (const char* url :
       {"https://example.com/asked?x=1\n", "https://example.com/clicked\n", "mailto:someone@example.com\n"})
    EXPECT_NE(text.find(url), std::string::npos) << text;
  // Both links have target _blank, and the web view must still show the same page.
  EXPECT_EQ(d.url(), before);
}

namespace {

// Runs a helper (xdotool, xprop) and answers what it printed.
std::string output_of(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  // Lines are collected until read_line returns empty, which is taken as the end of output. Each
  // line gets its newline back, so callers can compare against id plus a newline or count the
  // lines.
  Process p(argv, env, true);
  std::string all, line;
  while (!(line = p.read_line()).empty()) all += line + "\n";
  // Waits for the helper to end before its output is returned.
  p.wait(10);
  return all;
}

}  // namespace

TEST(Shell, SecondStartBringsTheWindowForward) {
  Scratch scratch;
  auto env = scratch.environment();
  // openbox provides the window manager that minimising, _NET_WM_STATE and the active-window query
  // all depend on.
  Process wm({"openbox"}, env);
  // The window manager sets _NET_WM_SUPPORTING_WM_CHECK on the root window once it is running.
  // Until xprop reports a window id there, the window commands below would have no manager to act
  // on them.
  ASSERT_TRUE(eventually([&] {
    return output_of({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, env).find("window id") != std::string::npos;
  }));
  Process app({kApp}, env);
  std::string id;
  ASSERT_TRUE(eventually(
      [&] {
        // The name pattern is anchored, so only a window titled exactly Quillet matches, and only
        // the first id found is kept.
        std::string found = output_of({"xdotool", "search", "--onlyvisible", "--name", "^Quillet$"}, env);
        id = found.substr(0, found.find('\n'));
        return !id.empty();
      },
      20));
  auto hidden = [&] {
    return output_of({"xprop", "-id", id, "_NET_WM_STATE"}, env).find("_NET_WM_STATE_HIDDEN") != std::string::npos;
  };
  // xdotool prints the active window id followed by a newline, hence the comparison with id plus a
  // newline.
  auto active = [&] { return output_of({"xdotool", "getactivewindow"}, env) == id + "\n"; };

  // Minimised: a further start restores it and gives it the focus.
  output_of({"xdotool", "windowminimize", id}, env);
  // Minimising is asynchronous, so the test waits for the hidden state before starting again.
  ASSERT_TRUE(eventually(hidden));
  EXPECT_EQ(run_second_instance(kApp, {}, env), 0);
  EXPECT_TRUE(eventually([&] { return !hidden() && active(); }));

  // Another program in front: the window comes to the front again.
  Process other({"xlogo"}, env);
  std::string other_id;
  ASSERT_TRUE(eventually([&] {
    std::string found = output_of({"xdotool", "search", "--onlyvisible", "--class", "xlogo"}, env);
    other_id = found.substr(0, found.find('\n'));
    return !other_id.empty();
  }));
  // --sync waits until xlogo really is active, so the check that follows starts with the app not
  // in front.
  output_of({"xdotool", "windowactivate", "--sync", other_id}, env);
  ASSERT_TRUE(eventually([&] { return !active(); }));
  // This start carries a link, showing that the window also comes forward when the hand-over has a
  // link in it.
  EXPECT_EQ(run_second_instance(kApp, {"quillet://auth-callback?code=front"}, env), 0);
  EXPECT_TRUE(eventually(active));

  // The further starts made no window of their own.
  std::string all = output_of({"xdotool", "search", "--onlyvisible", "--name", "^Quillet$"}, env);
  // After three starts there is exactly one visible Quillet window.
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 1) << all;

  // After the first one ends normally (its window closed), a new start is the first again.
  output_of({"xdotool", "windowactivate", "--sync", id, "key", "alt+F4"}, env);
  // Closing the window ends the first instance with exit status 0.
  EXPECT_EQ(app.wait(10), 0);
  Process again({kApp}, env);
  // wait(2) returning false means the process was still running when the wait ran out.
  EXPECT_FALSE(again.wait(2));  // still running: it became the first instance
}

TEST(Shell, LockHolderWithoutEndpointAndStaleEndpoints) {
  Scratch scratch;
  auto env = scratch.environment();
  // These names follow instance_names: the suffix -sim for the lock and -siw for the endpoint,
  // inside the scratch run folder.
  fs::path lock = scratch.root() / "run/com.quillet.app-sim";
  fs::path endpoint = scratch.root() / "run/com.quillet.app-siw";
  auto windows = [&] {
    std::string all = output_of({"xdotool", "search", "--onlyvisible", "--name", "^Quillet$"}, env);
    return std::count(all.begin(), all.end(), '\n');
  };

  {
    // Someone holds the lock but never answers: the start searches, gives up
    // and ends with 0, having made no window.
    int fd = open(lock.c_str(), O_RDWR | O_CREAT, 0600);
    // The test process takes the lock itself, so a start sees the lock as held while no endpoint
    // exists.
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    EXPECT_EQ(run_second_instance(kApp, {"quillet://auth-callback?code=lost"}, env), 0);
    EXPECT_EQ(windows(), 0);
    // Closing the descriptor drops the flock, so the later starts in this test can claim the lock.
    close(fd);
  }

  // A first instance killed outright leaves its endpoint; the next start
  // takes over as the first instance all the same. Arguments that are not
  // UTF-8 end neither side.
  auto first = std::make_unique<Process>(std::vector<std::string>{kApp}, env);
  // The endpoint file appears once the first instance has started listening.
  ASSERT_TRUE(eventually([&] { return fs::exists(endpoint); }));
  // SIGKILL gives the process no chance to clean up, so the endpoint file is left behind, as the
  // next assertion confirms.
  kill(first->pid(), SIGKILL);
  first->wait(5);
  ASSERT_TRUE(fs::exists(endpoint));
  Process next({kApp, "quillet://auth-callback?code=\xFF\xFE"}, env);
  // One visible window shows that next became the first instance in spite of the stale endpoint.
  ASSERT_TRUE(eventually([&] { return windows() == 1; }, 20));
  // Both starts reach next as further starts and end with 0.
  EXPECT_EQ(run_second_instance(kApp, {"\xC3(", "quillet://\xED\xA0\x80"}, env), 0);
  EXPECT_EQ(run_second_instance(kApp, {"quillet://\xED\xA0\x80"}, env), 0);

  // Another user session (another runtime folder) does not see this one.
  Scratch elsewhere;
  Process other({kApp}, elsewhere.environment());
  // A second visible window means the start in the other scratch became a first instance of its
  // own instead of handing over.
  ASSERT_TRUE(eventually([&] { return windows() == 2; }, 20));
  // wait(0) returning false for both processes shows that neither has exited.
  EXPECT_FALSE(other.wait(0));
  EXPECT_FALSE(next.wait(0));
}
