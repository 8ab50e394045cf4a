// What the window does when its page's process has died: load the page again,
// unless it died just as often a moment ago, which a reload would only repeat.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace quillet::shell {

// A page that dies again within this long of its last reload is not reloaded.
inline constexpr std::chrono::seconds kCrashLoopWindow{60};

// The query the page is loaded again with, so that it can say the last
// changes may not have been saved.
inline constexpr std::string_view kRecoveredQuery = "recovered";
// The query the page is first loaded with when the shell found the page's
// local storage unreadable and kept it aside.
inline constexpr std::string_view kUnreadableStorageQuery = "storage-unreadable";

// What the window says instead of reloading once more.
inline constexpr std::string_view kCrashLoopTitle = "Quillet stopped working";
inline constexpr std::string_view kCrashLoopText = "Quillet stopped working again right after it was restarted.";
inline constexpr std::string_view kCrashLoopDetail =
    "What was saved on this device is kept. Quit and start Quillet again later; if this keeps happening, the device "
    "may be short of memory or disk space.";

enum class AfterCrash { reload, give_up };

// `previous`: when the page last died and was reloaded, if ever.
AfterCrash after_crash(std::optional<std::chrono::steady_clock::time_point> previous,
                       std::chrono::steady_clock::time_point now);

}  // namespace quillet::shell
