/*
 * Chooses between reloading a crashed page and giving up, from the time since its last reload.
 */
#include "recovery.h"

namespace quillet::shell {

AfterCrash after_crash(std::optional<std::chrono::steady_clock::time_point> previous,
                       std::chrono::steady_clock::time_point now) {
  return previous && now - *previous < kCrashLoopWindow ? AfterCrash::give_up : AfterCrash::reload;
}

}  // namespace quillet::shell
