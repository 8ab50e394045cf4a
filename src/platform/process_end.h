// Ending the process as a signal would have ended it, for a parent to see.
#pragma once

namespace quillet::platform {

// Ends the process at once by `signal`, as if nothing had caught it.
[[noreturn]] void end_with_signal(int signal);

}  // namespace quillet::platform
