#include <cstdio>
#include <cstdlib>
#include <exception>

#include "bridge.h"
#include "invoke_key.h"
#include "run.h"

namespace quillet::shell {

void fatal(std::string_view message, std::source_location where) {
  std::fprintf(stderr, "%s:%u: %.*s\n", where.file_name(), unsigned(where.line()), int(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

int run_with(Environment& env, ShellExtensions ext, EndRequests* ends) {
  // 1. the invoke key: first, never stored outside this frame and the shell
  std::string key;
  try {
    key = make_invoke_key(env.random_bytes());
  } catch (const std::exception& e) {
    fatal(std::string(kShellFailure) + e.what());
  }

  // 2. the bridge script
  std::string bridge = complete_bridge_script(key, "linux", kChannelFetchCommand);

  // 3. the plug-ins, in order
  PluginRegistry plugins;
  plugins.add(ext.single_instance(ext.on_second_instance));
  plugins.add(ext.deep_link());
  plugins.add(ext.notification());
  plugins.add(ext.opener());

  // 4. the AppContext on its own thread
  std::shared_ptr<const AppContext> context;
  std::string context_error;
  ContextSources sources = env.context_sources();
  sources.capability_table = ext.capability_table;
  const assets::AssetTable& assets = env.assets();
  std::string thread_error;
  bool started = env.run_context_thread(
      [&] {
        try {
          context = create_app_context(assets, sources);
        } catch (const std::exception& e) {
          context_error = e.what();
        }
      },
      thread_error);
  if (!started) fatal(std::string(kThreadFailure) + ": " + thread_error);
  if (!context) fatal("building the application context failed: " + context_error);

  // 5. the shell: event loop, core groups in order, the channel-data fetch command
  std::unique_ptr<ShellHost> shell;
  try {
    shell = env.build_shell(context, std::move(key));
    auto groups = order_core_groups(std::move(ext.core_groups));
    for (auto& group : groups)
      if (group.setup) group.setup(*shell);
    shell->set_dispatcher(std::make_unique<Router>(*shell, plugins, std::move(groups), ext.access_check));
    std::vector<std::string> scripts{std::move(bridge)};
    for (const auto& plugin : plugins.plugins())
      if (!plugin.page_script.empty()) scripts.push_back(plugin.page_script);
    shell->set_page_scripts(std::move(scripts));
  } catch (const std::exception& e) {
    fatal(std::string(kShellFailure) + e.what());
  }

  // 6. the plug-ins' set-up, in registration order
  for (const auto& plugin : plugins.plugins()) {
    try {
      if (plugin.setup) plugin.setup(*shell);
    } catch (const std::exception& e) {
      fatal(std::string(kShellFailure) + plugin.name + ": " + e.what());
    }
  }

  // 7-9. the event loop; the windows marked for creation once it is ready
  struct Running {
    EndRequests* ends;
    ~Running() {
      if (ends) ends->set_running_shell(nullptr);
    }
  } running{ends};
  int code = 0;
  try {
    code = shell->run_loop([&] {
      if (ends) {
        ends->set_running_shell(shell.get());
        // Asked to end before the loop ran: no window to make and close again.
        if (ends->requested()) {
          shell->exit(0);
          return;
        }
      }
      for (const auto& definition : context->windows) {
        try {
          shell->create_window(definition);
        } catch (const std::exception& e) {
          fatal(std::string(kSetupFailure) + e.what());
        }
      }
      // The application's own set-up step has nothing to do.
    });
  } catch (const std::exception& e) {
    fatal(std::string(kShellFailure) + e.what());
  }

  // 10. the plug-ins' end, in registration order
  for (const auto& plugin : plugins.plugins())
    if (plugin.loop_ended) plugin.loop_ended(*shell);
  return code;
}

}  // namespace quillet::shell
