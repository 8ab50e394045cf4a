// The shell's command groups and plug-ins: the event group, the path, app
// and window groups' read-only queries, and the single-instance, deep-link,
// notification and opener plug-ins, and `install`, which puts them into the
// shell's extensions.
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "deep_link.h"
#include "events.h"
#include "shell/plugin.h"

namespace quillet::commands {

std::string_view notification_page_script_template();
std::string_view link_click_page_script();
// The notification script with its one setting filled in wherever it occurs:
// whether the system shows the app's notifications without a permission
// prompt (as this shell's notification glue does), so the page starts granted.
std::string notification_page_script(bool granted_without_asking);

// What the plug-ins and groups share for the life of the process.
struct ShellState {
  DeepLinkState deep_link;
  EventRegistry events;  // main thread only
};

class InstanceLock;

// Sends an event to the page listeners (main thread).
void emit_event(shell::Shell& shell, ShellState& state, const std::string& event, const nlohmann::json& payload,
                const std::optional<EventTarget>& target = std::nullopt);

// The groups and plug-ins, sharing `state`; exposed for tests.
shell::CommandHandler event_handler(std::shared_ptr<ShellState> state);
shell::CommandHandler path_handler();
shell::CommandHandler app_handler();
shell::CommandHandler window_handler();
shell::CommandHandler webview_handler();
shell::CommandHandler deep_link_handler(std::shared_ptr<ShellState> state);
shell::CommandHandler notification_handler();
shell::CommandHandler opener_handler();
shell::SecondInstanceCallback second_instance_callback(std::shared_ptr<ShellState> state);

// Fills `extensions` with this library's plug-ins, groups and access check.
// The single-instance plug-in listens on `instance_lock`, which the caller
// keeps (and releases) itself.
void install(shell::ShellExtensions& extensions, InstanceLock* instance_lock);

// The process's own arguments as bytes, program path first.
std::vector<std::string> process_arguments();

}  // namespace quillet::commands
