// How the launcher hands a first instance's lock to the window program.
#pragma once

#include <string_view>

namespace quillet::app {

// Beside the launcher, in the same folder.
inline constexpr std::string_view kWindowProgram = "quillet-window";
// The environment variable that names the lock's and endpoint's descriptors.
inline constexpr std::string_view kHandoffVariable = "QUILLET_INSTANCE_HANDOFF";

}  // namespace quillet::app
