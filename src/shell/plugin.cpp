/*
 * Carries a page call from the router to the group that serves it, and the answer back through a
 * Reply. dispatch first refuses the channel-data fetch, then runs the access check, then splits
 * "plugin:<group>|<command>". It looks the group up among the core groups before the plug-ins. The
 * Reply's shared state lets only the first resolve or reject reach the page. The registry decides
 * which plug-in holds a name, and order_core_groups fixes the core groups' order.
 */
#include "plugin.h"

#include <algorithm>
#include <atomic>

namespace quillet::shell {

// ---- Reply -------------------------------------------------------------

struct Reply::State {
  Deliver deliver;
  // Set by the first resolve or reject. exchange tests and sets in one atomic step, so two threads
  // settling the same reply deliver only once.
  std::atomic<bool> settled{false};
};

// Copies of a Reply share this State, so settling one copy settles all of them.
Reply::Reply(Deliver deliver) : state_(std::make_shared<State>()) { state_->deliver = std::move(deliver); }

void Reply::resolve(nlohmann::json value) const {
  // Any resolve or reject after the first is dropped without a word.
  if (!state_->settled.exchange(true)) state_->deliver(true, std::move(value));
}

void Reply::reject(std::string message) const {
  // The message goes out as a JSON string, with the failure flag.
  if (!state_->settled.exchange(true)) state_->deliver(false, nlohmann::json(std::move(message)));
}

bool Reply::settled() const { return state_->settled.load(); }

// ---- names ---------------------------------------------------------------

std::string command_not_found(std::string_view command) { return "Command " + std::string(command) + " not found"; }

std::string plugin_not_found(std::string_view group) { return "plugin " + std::string(group) + " not found"; }

std::optional<CommandName> split_command(std::string_view cmd) {
  constexpr std::string_view prefix = "plugin:";
  if (!cmd.starts_with(prefix)) return std::nullopt;
  auto rest = cmd.substr(prefix.size());
  // Splits at the first "|": "plugin:a|b|c" gives group "a" and command "b|c". The views point
  // into cmd, so cmd must outlive them.
  auto bar = rest.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  return CommandName{rest.substr(0, bar), rest.substr(bar + 1)};
}

// ---- registries -----------------------------------------------------------

void PluginRegistry::add(Plugin plugin) {
  // Drops any earlier plug-in of the same name first, so each name appears once and the newest
  // comes last.
  std::erase_if(plugins_, [&](const Plugin& p) { return p.name == plugin.name; });
  plugins_.push_back(std::move(plugin));
}

const Plugin* PluginRegistry::find(std::string_view name) const {
  auto it = std::find_if(plugins_.begin(), plugins_.end(), [&](const Plugin& p) { return p.name == name; });
  // Points into plugins_, so a later add can leave the pointer dangling.
  return it == plugins_.end() ? nullptr : &*it;
}

std::vector<std::string> PluginRegistry::names() const {
  std::vector<std::string> out;
  for (const auto& p : plugins_) out.push_back(p.name);
  return out;
}

std::vector<CommandGroup> order_core_groups(std::vector<CommandGroup> groups) {
  std::vector<CommandGroup> ordered;
  for (auto name : kCoreGroupNames) {
    auto it = std::find_if(groups.begin(), groups.end(), [&](const CommandGroup& g) { return g.name == name; });
    // Moves the first group of each name. A missing name gets a group with no set-up and no
    // handler.
    ordered.push_back(it != groups.end() ? std::move(*it) : CommandGroup{std::string(name), {}, {}});
  }
  return ordered;
}

ShellExtensions default_extensions() {
  // Plug-ins that exist under their names and do nothing yet.
  auto bare = [](std::string_view name) { return [name] { return Plugin{std::string(name), {}, {}, {}}; }; };
  ShellExtensions ext;
  ext.single_instance = [](SecondInstanceCallback) { return Plugin{"single-instance", {}, {}, {}}; };
  ext.deep_link = bare("deep-link");
  ext.notification = bare("notification");
  ext.opener = bare("opener");
  ext.on_second_instance = [](Shell&, std::vector<std::string>, std::string) {};
  return ext;
}

// ---- router ----------------------------------------------------------------

Router::Router(Shell& shell, const PluginRegistry& plugins, std::vector<CommandGroup> core_groups,
               AccessCheck access_check)
    : shell_(shell), plugins_(plugins), core_groups_(std::move(core_groups)), access_check_(std::move(access_check)) {}

void Router::dispatch(Invocation call, Reply reply) {
  if (call.cmd == kChannelFetchCommand) {
    // No channel ever buffers data in this program.
    auto id = call.payload.find("id");
    // The id is dumped as JSON, so a text id shows in quotes; with no id the message says "?".
    reply.reject("channel " + (id != call.payload.end() ? id->dump() : std::string("?")) + " not found");
    return;
  }
  if (access_check_) {
    if (auto refusal = access_check_(shell_.context(), call)) {
      reply.reject(std::move(*refusal));
      return;
    }
  }
  auto name = split_command(call.cmd);
  if (!name) {
    // A command of the program itself; it defines none.
    reply.reject(command_not_found(call.cmd));
    return;
  }
  const CommandHandler* handler = nullptr;
  bool known = false;
  // Core groups are searched first, so a plug-in named like a core group is never reached.
  for (const auto& group : core_groups_) {
    if (group.name == name->group) {
      known = true;
      // A core group with no handler still counts as known. Its calls fail as "command not found"
      // and never fall through to a plug-in.
      handler = group.handler ? &group.handler : nullptr;
      break;
    }
  }
  if (!known) {
    // A plug-in with no handler counts as unknown, so its calls fail as "plugin not found".
    if (const Plugin* plugin = plugins_.find(name->group); plugin && plugin->handler) {
      known = true;
      handler = &plugin->handler;
    }
  }
  if (!known) {
    reply.reject(plugin_not_found(name->group));
    return;
  }
  if (!handler) {
    reply.reject(command_not_found(name->command));
    return;
  }
  std::string command(name->command);
  // A handler that throws fails its call, not the process.
  try {
    (*handler)(shell_, call, command, reply);
  } catch (const std::exception& e) {
    // Only std::exception is caught. If the handler already settled the reply, this reject does
    // nothing.
    reply.reject(e.what());
  }
}

}  // namespace quillet::shell
