// Plug-ins, the core command groups, and the router that hands a page call
// to the group that serves it.
//
// Where implementations slot in: the program (src/app) starts from
// default_extensions() and lets quillet::commands::install() replace what
// the commands library provides. Everything here is main-thread code unless a handler moves
// work to the worker pool itself.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dispatch.h"

namespace quillet::commands {
struct CapabilityTable;  // defined by the commands library
}

namespace quillet::shell {

// Serves the commands of one group. `command` is the bare command name (the
// text after "|"); a handler that does not know it answers
// reject(command_not_found(command)).
using CommandHandler = std::function<void(Shell& shell, const Invocation& call, std::string_view command, Reply reply)>;

// Set-up of a plug-in or core group, run once at start. Throwing fails the
// start: the process prints the error and aborts.
using SetupFn = std::function<void(Shell& shell)>;

struct Plugin {
  std::string name;         // as in command names: "plugin:<name>|..."
  SetupFn setup;            // may be empty
  std::string page_script;  // injected at document start after the bridge; may be empty
  CommandHandler handler;   // empty: calls of this group answer "plugin <name> not found"
  // Run once the event loop has ended, before the shell's teardown runs what
  // is still queued on it; may be empty.
  SetupFn loop_ended = {};
};

// The plug-ins in registration order. Registering a name again removes the
// earlier plug-in from the list and appends the new one.
class PluginRegistry {
 public:
  void add(Plugin plugin);
  const std::vector<Plugin>& plugins() const { return plugins_; }
  const Plugin* find(std::string_view name) const;
  std::vector<std::string> names() const;

 private:
  std::vector<Plugin> plugins_;
};

// A group of commands the shell itself serves.
struct CommandGroup {
  std::string name;  // "path", "event", ...
  SetupFn setup;     // run when the group is registered
  CommandHandler handler;
};

// The core groups, in the order the shell registers them. There is no tray.
inline constexpr std::string_view kCoreGroupNames[] = {"path", "event",     "window", "webview",
                                                       "app",  "resources", "image",  "menu"};

// The plug-ins `run` registers, in this order.
inline constexpr std::string_view kPluginNames[] = {"single-instance", "deep-link", "notification", "opener"};

// "Command <name> not found"
std::string command_not_found(std::string_view command);
// "plugin <group> not found"
std::string plugin_not_found(std::string_view group);

// Splits "plugin:<group>|<command>": nothing when `cmd` does not begin with
// "plugin:" or has no "|".
struct CommandName {
  std::string_view group;
  std::string_view command;
};
std::optional<CommandName> split_command(std::string_view cmd);

// The second-instance callback of the single-instance plug-in: the handed
// over arguments (program path first) and working directory.
using SecondInstanceCallback = std::function<void(Shell& shell, std::vector<std::string> args, std::string cwd)>;

// Access check after the key: nothing to let the call through, or the
// rejection message ("Command <name> not allowed by ACL").
using AccessCheck = std::function<std::optional<std::string>(const AppContext& context, const Invocation& call)>;

// Everything that `run` assembles the shell from, apart from the window
// shell itself. default_extensions() gives honest minimal parts: plug-ins
// with no set-up and no commands, core groups that serve no command, no
// access check beyond the key, no capability table.
struct ShellExtensions {
  // Each factory makes one of the four plug-ins; `run` registers them in the
  // order of kPluginNames. The single-instance factory receives the
  // second-instance callback.
  std::function<Plugin(SecondInstanceCallback)> single_instance;
  std::function<Plugin()> deep_link;
  std::function<Plugin()> notification;
  std::function<Plugin()> opener;
  SecondInstanceCallback on_second_instance;

  // The core groups, registered in the order of kCoreGroupNames (a group
  // missing here is registered without a handler).
  std::vector<CommandGroup> core_groups;

  // Built on the context thread as part of the AppContext.
  std::function<std::shared_ptr<const commands::CapabilityTable>()> capability_table;

  // Run before every call except the channel-data fetch command.
  AccessCheck access_check;
};

ShellExtensions default_extensions();

// The default Dispatcher: the access check, then the channel-data fetch
// command, then the group named in the call: a core group or a plug-in.
class Router final : public Dispatcher {
 public:
  Router(Shell& shell, const PluginRegistry& plugins, std::vector<CommandGroup> core_groups, AccessCheck access_check);
  void dispatch(Invocation call, Reply reply) override;

  const std::vector<CommandGroup>& core_groups() const { return core_groups_; }

 private:
  Shell& shell_;
  const PluginRegistry& plugins_;
  std::vector<CommandGroup> core_groups_;
  AccessCheck access_check_;
};

// Orders `groups` as kCoreGroupNames, filling in handler-less groups for the
// names missing. Groups with other names are dropped.
std::vector<CommandGroup> order_core_groups(std::vector<CommandGroup> groups);

}  // namespace quillet::shell
