// The shell's side of the command bridge, the same for every platform: a
// message the page posted is read, its invoke key checked, and the call handed
// to the dispatcher; the answer goes back only to the page that asked. A
// platform backend passes each posted message to receive() and nothing else.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "dispatch.h"

namespace quillet::shell {

class CommandBridge {
 public:
  // Takes one line of the shell's diagnostics (no newline).
  using Log = std::function<void(std::string_view line)>;
  static void log_to_stderr(std::string_view line);

  // `shell` must outlive every Reply handed out.
  CommandBridge(Shell& shell, std::string invoke_key, Log log = log_to_stderr);

  void set_dispatcher(std::unique_ptr<Dispatcher> dispatcher) { dispatcher_ = std::move(dispatcher); }

  // Main thread: one message posted by the page of web view `webview_label`
  // (its window has the same label), whose address is `page_url`. `text` is
  // null when the page posted something other than a string.
  void receive(const std::string& webview_label, std::string page_url, const std::string* text);

 private:
  Shell& shell_;
  std::string key_;
  Log log_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

}  // namespace quillet::shell
