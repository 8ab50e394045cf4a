// The operating-system services the shell needs outside the window itself.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "profile.h"
#include "shell/app_context.h"

namespace quillet::platform {

// 16 bytes from the kernel's random source. Throws std::runtime_error.
std::array<std::uint8_t, 16> random_key_bytes();

// Runs `body` on a new thread with the given stack size and name and waits
// for it. False, with the system's error text in `error`, when the thread
// cannot be made. Names longer than 15 bytes are cut.
bool run_on_thread(std::size_t stack_size, std::string_view name, const std::function<void()>& body,
                   std::string& error);

// The program's icon (PNG), embedded at build time.
std::span<const std::uint8_t> program_icon_png();

// The program's icon at the given size, as the window icon rules read it
// (32-bit BGRA, no mask: the PNG carries its own alpha). Nothing when it
// cannot be decoded.
std::optional<shell::IconBitmaps> load_program_icon(std::span<const std::uint8_t> png, int width, int height);

// Waits until every child process of this one has ended, at most `limit`;
// true when none is left. WebKit's network process writes the web view's
// local storage when it goes, after the window program has let go of the
// web context: a next start that came before would read the old state.
// Meanwhile the default main context runs, so EndSignals still hears.
bool wait_for_child_processes(std::chrono::milliseconds limit);

// The size window icons are made at. Linux has no system-wide icon metric;
// window managers scale what they get, so the size of a large dialog icon.
inline constexpr int kSystemIconSize = 48;

}  // namespace quillet::platform
