// Notifications and the opener against stand-ins for the desktop: a fake
// notification service on a private session bus and a default URL handler
// of our own under scratch XDG folders. Run under dbus-run-session.
#include <gtest/gtest.h>

#include <glib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "desktop.h"
#include "testing/test_util.h"

using namespace quillet::commands;
using quillet::testing::eventually;
using quillet::testing::read_file;
namespace fs = std::filesystem;

namespace {

class Desktop : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/quillet-desktop-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    scratch_ = tmpl;
    // A default handler for the four schemes: it appends what it is given
    // to a log. GIO reads these folders once, so they are set up first.
    fs::create_directories(scratch_ / "data/applications");
    fs::create_directories(scratch_ / "config");
    fs::path handler = scratch_ / "handler.sh";
    std::ofstream(handler) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << (scratch_ / "opened.log").string() << "'\n";
    fs::permissions(handler, fs::perms::owner_all);
    std::ofstream(scratch_ / "data/applications/quillet-test-handler.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test handler\nExec=" << handler.string()
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;"
           "x-scheme-handler/tel;\nNoDisplay=true\n";
    std::ofstream(scratch_ / "config/mimeapps.list") << "[Default Applications]\n"
                                                     << "x-scheme-handler/http=quillet-test-handler.desktop\n"
                                                     << "x-scheme-handler/https=quillet-test-handler.desktop\n"
                                                     << "x-scheme-handler/mailto=quillet-test-handler.desktop\n"
                                                     << "x-scheme-handler/tel=quillet-test-handler.desktop\n";
    setenv("XDG_DATA_HOME", (scratch_ / "data").c_str(), 1);
    setenv("XDG_DATA_DIRS", (scratch_ / "none").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (scratch_ / "config").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (scratch_ / "none").c_str(), 1);
  }
  static void TearDownTestSuite() { fs::remove_all(scratch_); }

  static fs::path scratch_;
};
fs::path Desktop::scratch_;

}  // namespace

TEST_F(Desktop, NotificationsReachTheService) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs a session bus (dbus-run-session)";
  init_notifications("com.quillet.app");
  // Nobody serves notifications yet: nothing shows, nothing breaks.
  EXPECT_FALSE(show_notification("com.quillet.app", "lost", "nobody listens"));

  fs::path log = scratch_ / "notifications.log";
  gchar* argv[] = {const_cast<gchar*>(QUILLET_FAKE_NOTIFICATION_SERVER), const_cast<gchar*>(log.c_str()), nullptr};
  GPid pid;
  gint out_fd;
  ASSERT_TRUE(g_spawn_async_with_pipes(nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid,
                                       nullptr, &out_fd, nullptr, nullptr));
  char ready[6] = {};
  ASSERT_EQ(read(out_fd, ready, 5), 5);
  EXPECT_STREQ(ready, "ready");

  // Several at once, from workers, as the shell shows them.
  std::vector<std::thread> workers;
  for (int i = 0; i < 3; ++i)
    workers.emplace_back(
        [i] { EXPECT_TRUE(show_notification("com.quillet.app", "Reminder " + std::to_string(i), "Buy milk ✓")); });
  for (auto& w : workers) w.join();
  EXPECT_TRUE(show_notification("com.quillet.app", "Title only", ""));

  std::vector<nlohmann::json> lines;
  std::istringstream in(read_file(log));
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(lines.size(), 4u);
  std::vector<std::string> summaries;
  for (const auto& l : lines) {
    EXPECT_EQ(l["app"], "com.quillet.app");
    EXPECT_EQ(l["desktop_entry"], "com.quillet.app");
    summaries.push_back(l["summary"]);
  }
  std::sort(summaries.begin(), summaries.end());
  EXPECT_EQ(summaries, (std::vector<std::string>{"Reminder 0", "Reminder 1", "Reminder 2", "Title only"}));
  EXPECT_EQ(lines[0]["body"], "Buy milk ✓");
  EXPECT_EQ(lines[3]["body"], "");

  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  close(out_fd);
}

TEST(EscapeBodyMarkup, ShowsTheTextTyped) {
  struct Case {
    std::string_view typed, sent;
  } cases[] = {
      {"R&D <i>team</i>", "R&amp;D &lt;i&gt;team&lt;/i&gt;"},
      {"<a href=\"https://example.invalid/\">link</a>", "&lt;a href=\"https://example.invalid/\"&gt;link&lt;/a&gt;"},
      {"&amp; stays as typed", "&amp;amp; stays as typed"},
      {"Buy milk ✓", "Buy milk ✓"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_body_markup(c.typed), c.sent) << c.typed;
}

TEST_F(Desktop, BodiesAreShownAsTypedWhetherTheServiceReadsMarkupOrNot) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs a session bus (dbus-run-session)";
  const std::string typed = "R&D <i>team</i> <a href=\"https://example.invalid/\">link</a>";
  struct Case {
    const char* markup;
    std::string received;
  } cases[] = {
      {"0", typed},
      {"1", "R&amp;D &lt;i&gt;team&lt;/i&gt; &lt;a href=\"https://example.invalid/\"&gt;link&lt;/a&gt;"},
  };
  for (const auto& c : cases) {
    fs::path log = scratch_ / (std::string("markup-") + c.markup + ".log");
    gchar* argv[] = {const_cast<gchar*>(QUILLET_FAKE_NOTIFICATION_SERVER), const_cast<gchar*>(log.c_str()), nullptr};
    gchar** envp = g_environ_setenv(g_get_environ(), "FAKE_NOTIFICATION_MARKUP", c.markup, TRUE);
    GPid pid;
    gint out_fd;
    ASSERT_TRUE(g_spawn_async_with_pipes(nullptr, argv, envp, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid,
                                         nullptr, &out_fd, nullptr, nullptr));
    g_strfreev(envp);
    char ready[6] = {};
    ASSERT_EQ(read(out_fd, ready, 5), 5);
    // The service before this one has gone: the shown one follows once the
    // name's new owner is seen, which takes the main context's turn.
    EXPECT_TRUE(eventually([&] {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      return show_notification("com.quillet.app", "Due", typed);
    }));
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    close(out_fd);
    // A try the old name owner took may have reached the new one as well.
    std::istringstream in(read_file(log));
    int seen = 0;
    for (std::string line; std::getline(in, line); ++seen)
      EXPECT_EQ(nlohmann::json::parse(line)["body"], c.received) << "markup=" << c.markup;
    EXPECT_GE(seen, 1);
  }
}

TEST_F(Desktop, OpenerHandsAddressesToTheDefaultHandler) {
  const char* urls[] = {"https://example.com/p?q=1&r=2", "mailto:someone@example.com", "tel:+302101234567",
                        "http://example.com/"};
  for (const char* url : urls) EXPECT_EQ(open_with_default_handler(url), std::nullopt) << url;
  fs::path log = scratch_ / "opened.log";
  // The handler runs as its own process; wait for all four lines.
  ASSERT_TRUE(eventually([&] {
    std::string text = read_file(log);
    return std::count(text.begin(), text.end(), '\n') == 4;
  }));
  std::string opened = read_file(log);
  for (const char* url : urls) EXPECT_NE(opened.find(std::string(url) + "\n"), std::string::npos) << opened;

  // No handler for the scheme: the system's own error text comes back.
  auto error = open_with_default_handler("quillet-nothing://x");
  ASSERT_TRUE(error);
  EXPECT_FALSE(error->empty());
}
