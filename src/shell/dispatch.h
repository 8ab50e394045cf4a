// What a command call from the page is on the native side, how it is
// answered, and what a handler may ask of the running window shell.
//
// Threading: the bridge receives the page's calls on the main thread and
// hands them to the Dispatcher there, one at a time in arrival order. A
// handler may answer at once or keep the Reply, move work to the worker pool
// with Shell::run_on_worker and answer from there: a Reply may be settled
// from any thread, the answer always reaches the page on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "origin.h"

namespace quillet::shell {

struct AppContext;

// The shell's own command that hands the page data buffered for a channel.
// It is exempt from the access check.
inline constexpr std::string_view kChannelFetchCommand = "plugin:__channel__|fetch";

// One call as the bridge received it. The bridge has already done the first
// step of the access check: a call whose invoke key is missing or wrong is
// dropped there (one line on stderr, no answer) and never becomes an
// Invocation, so the key itself never leaves the bridge.
struct Invocation {
  std::string cmd;            // full name, e.g. "plugin:opener|open_url"
  nlohmann::json payload;     // the arguments: always a JSON object ({} for none)
  std::string window_label;   // the calling window, "main"
  std::string webview_label;  // the calling web view, "main"
  std::string page_url;       // the calling page's address at the time of the call
};

// Settles one call: the first resolve() or reject() wins, later ones are
// ignored. Copies share the call. A reply dropped unsettled leaves the page's
// promise pending (that is what a dropped call should look like).
class Reply {
 public:
  using Deliver = std::function<void(bool ok, nlohmann::json value)>;
  explicit Reply(Deliver deliver);

  void resolve(nlohmann::json value) const;
  // The page's promise rejects with exactly this plain string.
  void reject(std::string message) const;
  bool settled() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

struct Size {
  int width = 0;
  int height = 0;
};
struct Position {
  int x = 0;
  int y = 0;
};

// A window of the running shell. Main thread only. Sizes are logical pixels.
class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  virtual std::string title() const = 0;
  virtual Size inner_size() const = 0;
  virtual Size outer_size() const = 0;
  virtual Position inner_position() const = 0;
  virtual Position outer_position() const = 0;
  virtual double scale_factor() const = 0;
  virtual bool is_visible() const = 0;
  virtual bool is_minimized() const = 0;
  virtual bool is_maximized() const = 0;
  virtual bool is_fullscreen() const = 0;
  virtual bool is_focused() const = 0;
  virtual bool is_resizable() const = 0;
  virtual bool is_decorated() const = 0;
  // Restores a minimized window; does nothing otherwise.
  virtual void unminimize() = 0;
  // Brings a visible window to the front and gives it the focus; a hidden
  // window stays hidden.
  virtual void focus() = 0;
};

// The running window shell as plug-ins and handlers see it.
class Shell {
 public:
  virtual ~Shell() = default;

  virtual const AppContext& context() const = 0;

  // Any thread: run `work` on the main thread, in posting order.
  virtual void run_on_main(std::function<void()> work) = 0;
  // Any thread: run `work` on the worker pool (one worker per processor).
  virtual void run_on_worker(std::function<void()> work) = 0;

  // Main thread: the window with this label, or nullptr (also before the
  // windows exist, i.e. during plug-in set-up).
  virtual Window* window(std::string_view label) = 0;
  virtual std::vector<std::string> window_labels() const = 0;

  // Main thread: evaluate a script in the top frame of a web view's current
  // page; nothing happens when no such web view exists. Errors are ignored.
  virtual void eval_script(std::string_view webview_label, const std::string& script) = 0;

  // Main thread: ends the process with this exit code. Before the event loop
  // runs (plug-in set-up) it exits at once; afterwards the loop ends first.
  virtual void exit(int code) = 0;

  // Main thread: how many pages the web view has shown so far (0 when there
  // is no such web view). Page callbacks die with their page, so whatever
  // holds callback ids remembers the generation they were made in.
  virtual std::uint64_t page_generation(std::string_view webview_label) const {
    (void)webview_label;
    return 0;
  }
};

// The script that runs a page callback made with the bridge's
// transformCallback(fn, once): evaluate it in the web view to deliver an
// event or any other value to that callback.
std::string callback_script(std::uint32_t callback_id, const nlohmann::json& payload);

// Handles the page's calls. The bridge calls dispatch() on the main thread in
// arrival order, after the invoke key was checked.
class Dispatcher {
 public:
  virtual ~Dispatcher() = default;
  virtual void dispatch(Invocation call, Reply reply) = 0;
};

}  // namespace quillet::shell
