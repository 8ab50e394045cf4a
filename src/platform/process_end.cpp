#include "process_end.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace quillet::platform {

void end_with_signal(int signal) {
  // A handler in place (GLib's, or the relay's) would only take note of it.
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal);
  _exit(128 + signal);
}

}  // namespace quillet::platform
