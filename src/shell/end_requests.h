// Requests from outside to end the program: the signals a desktop session
// sends as it logs out or shuts down, `kill`, a closed terminal and Ctrl+C.
// The first ends the program the way closing its windows does, so the page's
// state is written and the instance lock handed over as on a normal close; a
// further one while that runs ends the process at once, since a close that
// hangs must not keep it alive against the user's wish.
#pragma once

#include <functional>

namespace quillet::shell {

class ShellHost;

class EndRequests {
 public:
  // Ends the process at once, as the request's own signal would have.
  using EndNow = std::function<void(int signal)>;
  explicit EndRequests(EndNow end_now) : end_now_(std::move(end_now)) {}

  // Main thread. While a shell's loop runs, the first request closes its
  // windows; before it, the loop ends as soon as it runs; after it (the
  // program already closing), the close goes on.
  void request(int signal);
  bool requested() const { return requests_ > 0; }

  // The shell whose loop is running, from its start to its end; nullptr
  // when none is.
  void set_running_shell(ShellHost* shell) { shell_ = shell; }

 private:
  EndNow end_now_;
  ShellHost* shell_ = nullptr;
  int requests_ = 0;
};

}  // namespace quillet::shell
