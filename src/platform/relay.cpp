#include "relay.h"

#include "process_end.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace quillet::platform {
namespace {

constexpr int kPassedOn[] = {SIGTERM, SIGINT, SIGHUP};

volatile sig_atomic_t g_child = 0;

void pass_on(int signal) {
  const int saved = errno;
  if (g_child > 0) kill(g_child, signal);
  errno = saved;
}

[[noreturn]] void end_as(int status) {
  if (WIFEXITED(status)) _exit(WEXITSTATUS(status));
  end_with_signal(WTERMSIG(status));
}

}  // namespace

void continue_in_own_process_group() {
  // Held back until the handlers are in place: one that arrives meanwhile is
  // passed on then, not lost, and does not end this process by default.
  sigset_t ends, before;
  sigemptyset(&ends);
  for (int signal : kPassedOn) sigaddset(&ends, signal);
  sigprocmask(SIG_BLOCK, &ends, &before);
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child < 0) {
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return;
  }
  if (child == 0) {
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The parent died before the request above: as if it had come.
    if (getppid() != parent) raise(SIGTERM);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return;
  }
  // Either may run first; the group must exist before a signal is passed on.
  setpgid(child, child);
  g_child = child;
  struct sigaction action {};
  action.sa_handler = pass_on;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : kPassedOn) {
    // One ignored from the start (nohup) stays ignored and is not passed on.
    struct sigaction current {};
    sigaction(signal, nullptr, &current);
    if (current.sa_handler != SIG_IGN) sigaction(signal, &action, nullptr);
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
  int status = 0;
  while (waitpid(child, &status, 0) < 0)
    if (errno != EINTR) _exit(127);
  end_as(status);
}

}  // namespace quillet::platform
