// The window shell on Linux: GTK 3 windows hosting WebKitGTK web views, the
// embedded files on the shell's own scheme, the command bridge, a worker
// pool and the GLib main loop.
#pragma once

#include <functional>
#include <memory>
#include <string>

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

  // Main thread: runs each time a web view's page has finished loading. Only
  // the start-up probe listens; set it before build_shell.
  std::function<void(const std::string& webview_label)> on_page_loaded;
};

}  // namespace quillet::platform
