// The window shell on Linux: GTK 3 windows hosting WebKitGTK web views, the
// embedded files on the shell's own scheme, the command bridge, a worker
// pool and the GLib main loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/run.h"

namespace quillet::platform {

class GtkEnvironment final : public shell::Environment {
 public:
  std::array<std::uint8_t, 16> random_bytes() override;
  bool run_context_thread(const std::function<void()>& body, std::string& error) override;
  shell::ContextSources context_sources() override;
  const assets::AssetTable& assets() override;
  std::unique_ptr<shell::ShellHost> build_shell(std::shared_ptr<const shell::AppContext> context,
                                                std::string invoke_key) override;

  // Where a link the user follows out of the app goes: whether the desktop
  // may open the address, and opening it (blocking; nothing or the error).
  // Without them such a link is refused like any other address.
  std::function<bool(const shell::AppContext& context, std::string_view url)> may_hand_out;
  std::function<std::optional<std::string>(const std::string& url)> hand_out;

  // What the start-up probe listens to; nothing else sets these. Set them
  // before build_shell.
  // Main thread: runs each time a web view's page has finished loading.
  std::function<void(const std::string& webview_label)> on_page_loaded;

  // One request on the local origin, its moments in microseconds since the
  // epoch: asked (the web view's request reached the shell), decoded (the
  // worker has the answer), answered (handed back to the web view).
  struct Answer {
    std::string uri;
    int status = 0;
    std::size_t bytes = 0;
    std::int64_t asked_us = 0, decoded_us = 0, answered_us = 0;
  };
  // Main thread: runs after each answer on the local origin.
  std::function<void(const Answer&)> on_answer;

  // Main thread: once a page has finished loading, `page_report_script`, the
  // body of an async function, is called in it and what it returns, as
  // JSON on one line ("null" when the script failed), handed to
  // `on_page_report`.
  std::string page_report_script;
  std::function<void(const std::string& webview_label, const std::string& report)> on_page_report;
};

}  // namespace quillet::platform
