// The process's life outside the page: the start-up order of the shell.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "app_context.h"
#include "dispatch.h"
#include "end_requests.h"
#include "plugin.h"

namespace quillet::shell {

inline constexpr std::size_t kContextThreadStack = 8u * 1024u * 1024u;
// Thread names are limited to 15 characters on Linux.
inline constexpr std::string_view kContextThreadName = "quillet-context";

// The running shell as `run` drives it; it is also the Shell the plug-ins and
// handlers see.
class ShellHost : public Shell {
 public:
  // Scripts injected at document start into every page load, in order.
  virtual void set_page_scripts(std::vector<std::string> scripts) = 0;
  virtual void set_dispatcher(std::unique_ptr<Dispatcher> dispatcher) = 0;
  // Creates a window with its web view and starts loading its page. Throws
  // std::runtime_error when either cannot be made.
  virtual void create_window(const WindowDefinition& definition) = 0;
  // Asks every window to close, as its close button does; the loop ends
  // once the last has gone.
  virtual void close_windows() = 0;
  // Runs the event loop; `on_ready` runs once the loop is running. Returns
  // the exit code. Throws std::runtime_error when the loop cannot run.
  virtual int run_loop(std::function<void()> on_ready) = 0;
};

// The platform below `run`: the real one is GTK and WebKitGTK, tests use fakes.
class Environment {
 public:
  virtual ~Environment() = default;
  // 16 bytes from the system's cryptographic random source. Throws on failure.
  virtual std::array<std::uint8_t, 16> random_bytes() = 0;
  // Runs `body` on a new thread with a kContextThreadStack stack and waits
  // for it. False, with `error` set, when the thread cannot be started.
  virtual bool run_context_thread(const std::function<void()>& body, std::string& error) = 0;
  // The program's icon and the system icon size, for the AppContext.
  virtual ContextSources context_sources() = 0;
  virtual const assets::AssetTable& assets() = 0;
  // Creates the event loop and the shell on it. Throws std::runtime_error.
  virtual std::unique_ptr<ShellHost> build_shell(std::shared_ptr<const AppContext> context, std::string invoke_key) = 0;
};

// Prints "<file>:<line>: <message>" to stderr and aborts.
[[noreturn]] void fatal(std::string_view message, std::source_location where = std::source_location::current());

inline constexpr std::string_view kShellFailure = "the window shell: running the application failed: ";
inline constexpr std::string_view kThreadFailure = "unable to create thread with 8MiB stack";
inline constexpr std::string_view kSetupFailure = "Failed to setup app: ";

// Steps 1 to 9 of the start-up over `env`, then the plug-ins' end once the
// loop has ended; returns the event loop's exit code.
// `ends`, when given, hears of the running loop for requests from outside
// to end the program.
int run_with(Environment& env, ShellExtensions extensions, EndRequests* ends = nullptr);

}  // namespace quillet::shell
