// The signals that ask the program to end: SIGTERM (a desktop session
// logging out or shutting down, `kill`), SIGINT (Ctrl+C) and SIGHUP (a
// closed terminal).
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/process_end.h"

namespace quillet::platform {

// Hears those signals on the default main context, so while the main loop
// runs or wait_for_child_processes waits, instead of letting them end the
// process at once. Main thread.
class EndSignals {
 public:
  explicit EndSignals(std::function<void(int signal)> on_signal);
  ~EndSignals();
  EndSignals(const EndSignals&) = delete;
  EndSignals& operator=(const EndSignals&) = delete;

 private:
  struct Watch;
  std::function<void(int)> on_signal_;
  std::vector<unsigned> sources_;
};

}  // namespace quillet::platform
