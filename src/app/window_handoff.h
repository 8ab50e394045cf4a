// How the launcher hands a first instance's lock to the window program.
#pragma once

#include <chrono>
#include <string_view>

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

}  // namespace quillet::app
