#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "shell/run.h"
#include "platform/end_signals.h"
#include "platform/platform.h"

namespace quillet::platform {
namespace {

TEST(ContextThread, HasItsStackAndName) {
  std::size_t stack = 0;
  char name[32] = {};
  bool same_thread = true;
  pthread_t caller = pthread_self();
  std::string error;
  ASSERT_TRUE(run_on_thread(
      shell::kContextThreadStack, shell::kContextThreadName,
      [&] {
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        pthread_getname_np(pthread_self(), name, sizeof name);
        same_thread = pthread_equal(caller, pthread_self());
      },
      error))
      << error;
  EXPECT_GE(stack, 8u * 1024 * 1024);
  EXPECT_STREQ(name, "quillet-context");
  EXPECT_FALSE(same_thread);
}

TEST(ContextThread, ReportsTheSystemError) {
  std::string error;
  bool ran = false;
  // A stack larger than the address space cannot be had.
  EXPECT_FALSE(run_on_thread(
      std::size_t(1) << 62, "x", [&] { ran = true; }, error));
  EXPECT_FALSE(ran);
  EXPECT_FALSE(error.empty());
}

TEST(RandomKeyBytes, DifferEachTime) { EXPECT_NE(random_key_bytes(), random_key_bytes()); }

TEST(DataDirectory, IsTheXdgDataFolderAndIdentifier) {
  // GLib reads XDG_DATA_HOME once; this process was started with it set by ctest.
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (!xdg) GTEST_SKIP() << "XDG_DATA_HOME not set";
  EXPECT_EQ(data_directory(), std::string(xdg) + "/com.quillet.app");
}

TEST(ProgramIcon, DecodesAtTheAskedSize) {
  for (int size : {32, 48, 256}) {
    auto bitmaps = load_program_icon(program_icon_png(), size, size);
    ASSERT_TRUE(bitmaps) << size;
    EXPECT_EQ(bitmaps->width, size);
    auto image = shell::icon_rgba(*bitmaps);
    ASSERT_TRUE(image);
    // The corner is transparent, the middle opaque.
    EXPECT_EQ(image->rgba[3], 0);
    std::size_t mid = (std::size_t(size / 2) * size + size / 2) * 4;
    EXPECT_EQ(image->rgba[mid + 3], 255);
  }
  const std::uint8_t junk[] = {1, 2, 3};
  EXPECT_FALSE(load_program_icon(junk, 32, 32));
  EXPECT_FALSE(load_program_icon({}, 32, 32));
}

// The program waits for WebKit's helpers after its loop has ended; a signal
// to end it must still be heard then. The child ends only once all three
// have been, so a wait that did not hear them runs out instead.
TEST(EndSignals, AreHeardWhileWaitingForChildren) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipe_fds[1]);
    char c;
    _exit(read(pipe_fds[0], &c, 1) == 0 ? 0 : 1);
  }
  close(pipe_fds[0]);
  std::vector<int> heard;
  EndSignals signals([&](int signal) {
    heard.push_back(signal);
    if (heard.size() == 3) close(pipe_fds[1]);
  });
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) raise(signal);
  EXPECT_TRUE(wait_for_child_processes(std::chrono::seconds(30)));
  std::sort(heard.begin(), heard.end());
  EXPECT_EQ(heard, (std::vector<int>{SIGHUP, SIGINT, SIGTERM}));
}

TEST(EndSignalsDeathTest, EndingWithASignalIsNotHeard) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP})
    EXPECT_EXIT(
        {
          EndSignals signals([](int) {});
          end_with_signal(signal);
        },
        ::testing::KilledBySignal(signal), "")
        << signal;
}

TEST(UserDataFolder, TakesOnlyAnAbsoluteXdgDataHome) {
  struct Case {
    const char* xdg;
    std::string expected;
  } cases[] = {
      {"/data/u", "/data/u"},
      {nullptr, "/home/u/.local/share"},
      {"", "/home/u/.local/share"},
      {"relative/data", "/home/u/.local/share"},
      {"./data", "/home/u/.local/share"},
      {"~/data", "/home/u/.local/share"},
  };
  for (const auto& c : cases) EXPECT_EQ(user_data_folder(c.xdg, "/home/u"), c.expected) << (c.xdg ? c.xdg : "unset");
}

TEST(CouldBeDatabase, OnlyWhatTheWebViewCouldOpen) {
  using namespace std::string_view_literals;
  const auto magic = "SQLite format 3\0"sv;
  struct Case {
    std::string_view head;
    std::uintmax_t size, wal_size;
    bool expected;
  } cases[] = {
      {magic, 4096, 0, true},
      {magic, 4096, 8272, true},
      // Empty: only a write-ahead log can still make it a database.
      {"", 0, 0, false},
      {"", 0, 28872, true},
      // Random bytes, a cut header, another file's header.
      {"garbage garbage "sv, 4800, 0, false},
      {"SQLite for"sv, 10, 0, false},
      {"SQLite format 2\0"sv, 4096, 0, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(could_be_database(c.head, c.size, c.wal_size), c.expected) << c.head << " " << c.size;
}

}  // namespace
}  // namespace quillet::platform
