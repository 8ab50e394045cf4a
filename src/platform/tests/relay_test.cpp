#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "platform/relay.h"

namespace quillet::platform {
namespace {

volatile sig_atomic_t g_heard = 0;

// Signals sent to `pid` but not yet taken, as /proc shows them; all of them
// when it cannot be read.
std::uint64_t pending(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  if (!status) return ~std::uint64_t{0};
  std::uint64_t all = 0;
  for (std::string line; std::getline(status, line);)
    if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0)
      all |= std::stoull(line.substr(line.find_first_not_of(" \t", 7)), nullptr, 16);
  return all;
}

bool read_all(int fd, void* data, size_t size) {
  auto* at = static_cast<char*>(data);
  while (size > 0) {
    ssize_t n = read(fd, at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

struct Case {
  const char* name;
  int signal;            // sent to the job's process group
  bool program_handles;  // else the program ends by it
  bool hangup_ignored;   // the job was started with SIGHUP ignored (nohup)
  bool relay_killed;     // the relay is killed outright instead
  int program_heard;     // the first signal the program heard, 0 none
  int relay_code;        // how the relay ended: an exit code, or
  int relay_signal;      // the signal that ended it
};

// A job as a shell starts one, in a process group of its own; in it, the
// relay and the program it continues in, with a helper the program started
// that holds the signals back, so a signal sent to its group shows pending.
TEST(Relay, PassesTheJobsSignalsOnToTheProgramAlone) {
  const Case cases[] = {
      {"Ctrl+C", SIGINT, true, false, false, SIGINT, 3, 0},
      {"hang-up", SIGHUP, true, false, false, SIGHUP, 3, 0},
      {"kill", SIGTERM, true, false, false, SIGTERM, 3, 0},
      {"program ends by it", SIGINT, false, false, false, 0, 0, SIGINT},
      {"nohup", SIGHUP, true, true, false, SIGTERM, 3, 0},
      {"relay killed", SIGKILL, true, false, true, SIGTERM, 0, SIGKILL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int ready[2], report[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(report), 0);
    const pid_t job = fork();
    ASSERT_GE(job, 0);
    if (job == 0) {
      setpgid(0, 0);
      if (c.hangup_ignored) signal(SIGHUP, SIG_IGN);
      continue_in_own_process_group();
      // The program.
      sigset_t ends, before;
      sigemptyset(&ends);
      for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&ends, s);
      sigprocmask(SIG_BLOCK, &ends, &before);
      const pid_t helper = fork();
      if (helper == 0) {
        close(ready[1]);
        close(report[1]);
        for (;;) pause();
      }
      if (c.program_handles) {
        struct sigaction action {};
        action.sa_handler = [](int s) { g_heard = s; };
        sigemptyset(&action.sa_mask);
        for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaction(s, &action, nullptr);
      }
      const pid_t said[2] = {getpgid(0), helper};
      if (write(ready[1], said, sizeof said) != sizeof said) _exit(90);
      while (!g_heard) sigsuspend(&before);
      const int heard = g_heard;
      if (write(report[1], &heard, sizeof heard) != sizeof heard) _exit(91);
      // The helper outlives it, to be looked at.
      _exit(3);
    }
    setpgid(job, job);
    close(ready[1]);
    close(report[1]);
    pid_t said[2] = {0, 0};
    ASSERT_TRUE(read_all(ready[0], said, sizeof said));
    const pid_t helper = said[1];
    EXPECT_NE(said[0], job);
    EXPECT_NE(said[0], getpgrp());
    if (c.relay_killed) {
      kill(job, SIGKILL);
    } else {
      kill(-job, c.signal);
      if (c.hangup_ignored) kill(-job, SIGTERM);
    }
    // kill() leaves a signal pending with every member of the group before
    // it returns: the helper's group must not have been sent one.
    const std::uint64_t ends = (1u << (SIGINT - 1)) | (1u << (SIGHUP - 1)) | (1u << (SIGTERM - 1));
    EXPECT_EQ(pending(helper) & ends, 0u);
    int heard = 0;
    if (!read_all(report[0], &heard, sizeof heard)) heard = 0;
    EXPECT_EQ(heard, c.program_heard);
    int status = 0;
    ASSERT_EQ(waitpid(job, &status, 0), job);
    if (c.relay_signal) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.relay_signal) << status;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.relay_code) << status;
    }
    kill(helper, SIGKILL);
    close(ready[0]);
    close(report[0]);
  }
}

}  // namespace
}  // namespace quillet::platform
