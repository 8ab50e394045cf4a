// How the launcher hands a first instance's lock to the window program, and
// the first steps of a start they share.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "commands/single_instance.h"
#include "platform/profile.h"
#include "shell/app_context.h"
#include "shell/run.h"

namespace quillet::app {

// Beside the launcher, in the same folder.
inline constexpr std::string_view kWindowProgram = "quillet-window";
// The environment variable that names the lock's and endpoint's descriptors.
inline constexpr std::string_view kHandoffVariable = "QUILLET_INSTANCE_HANDOFF";
// How long the window program, its window gone, waits for WebKit's helper
// processes to end before it lets go of the lock; a start meanwhile waits a
// little longer to take over from it.
inline constexpr std::chrono::seconds kHelpersLimit{10};
inline constexpr std::chrono::seconds kTakeOverLimit = kHelpersLimit + std::chrono::seconds(2);

// A start's first steps, in the launcher and in a window program started
// directly alike: the profile made private, then its single-instance lock
// taken, or `args` handed to the instance that holds it (nullptr: the start
// then ends with 0). A failure ends the process with its message.
inline std::unique_ptr<commands::InstanceLock> claim_first_instance(const std::vector<std::string>& args) {
  std::string profile;
  try {
    profile = platform::prepare_data_directory();
  } catch (const std::exception& e) {
    // The user's to mend, not the program's fault: said plainly.
    std::fprintf(stderr, "Quillet cannot start: %s\n", e.what());
    std::exit(1);
  }
  try {
    platform::keep_driver_caches_in(profile);
    const std::string id(shell::kIdentifier);
    return commands::claim_or_hand_over(profile, commands::instance_dir(id), id, commands::current_directory(), args,
                                        kTakeOverLimit);
  } catch (const std::exception& e) {
    shell::fatal(std::string(shell::kShellFailure) + "single-instance: " + e.what());
  }
}

}  // namespace quillet::app
