/*
 * Implements the command groups and plug-ins that install() puts into the shell's extensions. Each
 * handler is a lambda that chooses its work by command name and checks its JSON arguments through
 * small helpers. When an argument is bad, those helpers reject the Reply themselves, so the caller
 * only has to return. install creates one ShellState, which is captured by the event group, the
 * deep-link plug-in and the second-instance callback. Because of this, links found at start-up and
 * links handed over later by other starts reach the same page listeners through take_link and
 * emit_event.
 */
#include "shell_commands.h"

#include <cmath>
#include <fstream>
#include <iterator>

#include "capability.h"
#include "desktop.h"
#include "paths.h"
#include "single_instance.h"
#include "shell/app_context.h"

namespace quillet::commands {

using nlohmann::json;
using shell::CommandHandler;
using shell::Invocation;
using shell::Reply;
using shell::Shell;

namespace {

std::string bad_args(std::string_view command, std::string_view key, std::string_view expected) {
  // For example, a missing "path" for "dirname" gives: invalid args `path` for command `dirname`:
  // expected a string.
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: expected " +
         std::string(expected);
}

// A string argument; nothing (and the call rejected) when it is missing or not a string.
std::optional<std::string> string_arg(const Invocation& call, std::string_view command, const char* key,
                                      const Reply& reply) {
  // When this helper returns nothing, the Reply has already been rejected, and the caller must not
  // answer it again.
  auto it = call.payload.find(key);
  if (it == call.payload.end() || !it->is_string()) {
    reply.reject(bad_args(command, key, "a string"));
    return std::nullopt;
  }
  return it->get<std::string>();
}

std::optional<std::uint32_t> id_arg(const Invocation& call, std::string_view command, const char* key,
                                    const Reply& reply) {
  auto it = call.payload.find(key);
  // The range is checked on the 64-bit value first, so the later get<uint32_t> cannot cut the
  // number short. Negative and fractional numbers already fail is_number_unsigned.
  if (it == call.payload.end() || !it->is_number_unsigned() || it->get<std::uint64_t>() > UINT32_MAX) {
    reply.reject(bad_args(command, key, "an unsigned 32-bit number"));
    return std::nullopt;
  }
  return it->get<std::uint32_t>();
}

std::optional<std::string> event_arg(const Invocation& call, std::string_view command, const Reply& reply) {
  auto event = string_arg(call, command, "event", reply);
  // A name that is missing or not a string has already been rejected by string_arg. Only a string
  // that fails valid_event_name gets kInvalidEventName.
  if (event && !valid_event_name(*event)) {
    reply.reject(std::string(kInvalidEventName));
    return std::nullopt;
  }
  return event;
}

// The page is answered in physical pixels, as the window group's queries do.
json size_json(shell::Size s, double scale) {
  // The logical size is multiplied by the scale and rounded: 800x600 at scale 1.25 is answered as
  // 1000x750.
  return {{"width", std::lround(s.width * scale)}, {"height", std::lround(s.height * scale)}};
}
json position_json(shell::Position p, double scale) {
  return {{"x", std::lround(p.x * scale)}, {"y", std::lround(p.y * scale)}};
}

}  // namespace

std::string notification_page_script(bool granted_without_asking) {
  std::string script(notification_page_script_template());
  constexpr std::string_view mark = "__QUILLET_GRANTED_WITHOUT_ASKING__";
  // Every occurrence is replaced. The search starts again at the replaced spot, and "true" and
  // "false" cannot contain the mark, so the loop always moves forward.
  for (size_t at = script.find(mark); at != std::string::npos; at = script.find(mark, at))
    script.replace(at, mark.size(), granted_without_asking ? "true" : "false");
  return script;
}

void emit_event(Shell& shell, ShellState& state, const std::string& event, const json& payload,
                const std::optional<EventTarget>& target) {
  // Before each dispatch, listeners are dropped when they were registered by an earlier page
  // generation of their web view. This stops a reloaded page from being sent to handler ids that
  // it no longer has.
  state.events.drop_stale([&](const std::string& webview) { return shell.page_generation(webview); });
  // Each delivery becomes a script, run in the listener's web view, that calls the registered
  // handler id.
  for (const auto& d : state.events.emit(event, payload, target))
    shell.eval_script(d.webview, shell::callback_script(d.handler, d.event));
}

CommandHandler event_handler(std::shared_ptr<ShellState> state) {
  return [state](Shell& shell, const Invocation& call, std::string_view command, Reply reply) {
    if (command == "listen") {
      auto event = event_arg(call, command, reply);
      if (!event) return;
      // A missing "target" is passed on as JSON null, and any target that parse_event_target
      // refuses is rejected.
      auto target = parse_event_target(call.payload.value("target", json()));
      if (!target) return reply.reject(bad_args(command, "target", "an event target"));
      auto handler = id_arg(call, command, "handler", reply);
      if (!handler) return;
      // The page generation is stored with the listener so that drop_stale can discard it after a
      // reload. The page gets back the value that listen returns.
      reply.resolve(state->events.listen(call.webview_label, shell.page_generation(call.webview_label), *event, *target,
                                         *handler));
    } else if (command == "unlisten") {
      auto event = event_arg(call, command, reply);
      if (!event) return;
      auto id = id_arg(call, command, "eventId", reply);
      if (!id) return;
      state->events.unlisten(*event, *id);
      reply.resolve(nullptr);
    } else if (command == "emit" || command == "emit_to") {
      auto event = event_arg(call, command, reply);
      if (!event) return;
      std::optional<EventTarget> target;
      // "emit" sends with no target (nullopt). Only "emit_to" reads and checks a target.
      if (command == "emit_to") {
        target = parse_event_target(call.payload.value("target", json()));
        if (!target) return reply.reject(bad_args(command, "target", "an event target"));
      }
      emit_event(shell, *state, *event, call.payload.value("payload", json()), target);
      reply.resolve(nullptr);
    } else {
      reply.reject(shell::command_not_found(command));
    }
  };
}

CommandHandler path_handler() {
  return [](Shell&, const Invocation& call, std::string_view command, Reply reply) {
    if (command == "join" || command == "resolve") {
      auto list = call.payload.find("paths");
      std::vector<std::string> parts;
      if (list != call.payload.end() && list->is_array())
        for (const auto& p : *list)
          if (p.is_string()) parts.push_back(p.get<std::string>());
      // Elements that are not strings are skipped while collecting, so comparing the counts finds
      // them: ["a", 1] gives 1 part out of 2 and is rejected.
      if (list == call.payload.end() || !list->is_array() || parts.size() != list->size())
        return reply.reject(bad_args(command, "paths", "a list of strings"));
      // resolve reads the process's current directory on every call.
      return reply.resolve(command == "join" ? paths::join(parts) : paths::resolve(parts, current_directory()));
    }
    using One = std::string (*)(std::string_view);
    // These commands take only a path and answer a string. is_absolute and basename differ in what
    // they return or take, so they are handled below.
    const std::pair<std::string_view, One> single[] = {
        {"normalize", paths::normalize}, {"dirname", paths::dirname}, {"extname", paths::extname}};
    for (const auto& [name, fn] : single) {
      if (command != name) continue;
      auto path = string_arg(call, command, "path", reply);
      // When the path is bad, string_arg has already rejected the call, and the handler only
      // returns.
      if (path) reply.resolve(fn(*path));
      return;
    }
    if (command == "is_absolute" || command == "basename") {
      auto path = string_arg(call, command, "path", reply);
      if (!path) return;
      if (command == "is_absolute") return reply.resolve(paths::is_absolute(*path));
      auto ext = call.payload.find("ext");
      // An "ext" that is missing or not a string becomes empty, and basename ignores an empty ext.
      return reply.resolve(paths::basename(
          *path, ext != call.payload.end() && ext->is_string() ? ext->get<std::string>() : std::string()));
    }
    reply.reject(shell::command_not_found(command));
  };
}

CommandHandler app_handler() {
  return [](Shell& shell, const Invocation&, std::string_view command, Reply reply) {
    // name, version and identifier are answered from the shell's context, not from the invocation.
    const auto& ctx = shell.context();
    if (command == "name") return reply.resolve(ctx.product_name);
    if (command == "version") return reply.resolve(ctx.version);
    if (command == "identifier") return reply.resolve(ctx.identifier);
    if (command == kShellVersionCommand) return reply.resolve(std::string(shell::kVersion));
    if (command == "supports_multiple_windows") return reply.resolve(true);
    // Not installed from a package format the program could name.
    if (command == "bundle_type") return reply.resolve(nullptr);
    reply.reject(shell::command_not_found(command));
  };
}

CommandHandler window_handler() {
  return [](Shell& shell, const Invocation& call, std::string_view command, Reply reply) {
    if (command == "get_all_windows") return reply.resolve(shell.window_labels());
    auto label_it = call.payload.find("label");
    // When there is no "label" string, the window that made the call is queried.
    std::string label =
        label_it != call.payload.end() && label_it->is_string() ? label_it->get<std::string>() : call.window_label;
    shell::Window* w = shell.window(label);
    if (!w) return reply.reject("window not found");
    // The scale is read once and used for every size and position answer below.
    double scale = w->scale_factor();
    if (command == "title") return reply.resolve(w->title());
    if (command == "scale_factor") return reply.resolve(scale);
    if (command == "inner_size") return reply.resolve(size_json(w->inner_size(), scale));
    if (command == "outer_size") return reply.resolve(size_json(w->outer_size(), scale));
    if (command == "inner_position") return reply.resolve(position_json(w->inner_position(), scale));
    if (command == "outer_position") return reply.resolve(position_json(w->outer_position(), scale));
    if (command == "is_visible") return reply.resolve(w->is_visible());
    if (command == "is_minimized") return reply.resolve(w->is_minimized());
    if (command == "is_maximized") return reply.resolve(w->is_maximized());
    if (command == "is_fullscreen") return reply.resolve(w->is_fullscreen());
    if (command == "is_focused") return reply.resolve(w->is_focused());
    if (command == "is_resizable") return reply.resolve(w->is_resizable());
    if (command == "is_decorated") return reply.resolve(w->is_decorated());
    // What the window definition fixes for window "main".
    if (command == "is_closable" || command == "is_maximizable" || command == "is_minimizable" ||
        command == "is_enabled")
      return reply.resolve(true);
    if (command == "is_always_on_top") return reply.resolve(false);
    reply.reject(shell::command_not_found(command));
  };
}

CommandHandler webview_handler() {
  return [](Shell& shell, const Invocation&, std::string_view command, Reply reply) {
    if (command == "get_all_webviews") {
      json all = json::array();
      // Each window holds one web view of the same label.
      for (const auto& label : shell.window_labels()) all.push_back({{"label", label}, {"windowLabel", label}});
      return reply.resolve(std::move(all));
    }
    reply.reject(shell::command_not_found(command));
  };
}

CommandHandler deep_link_handler(std::shared_ptr<ShellState> state) {
  return [state](Shell&, const Invocation&, std::string_view command, Reply reply) {
    // The answer comes from the shared state, which take_link updates both at start-up and for
    // later starts.
    if (command == "get_current") return reply.resolve(state->deep_link.current());
    reply.reject(shell::command_not_found(command));
  };
}

CommandHandler notification_handler() {
  return [](Shell& shell, const Invocation& call, std::string_view command, Reply reply) {
    if (command == "is_permission_granted") return reply.resolve(true);
    // Permission is always reported as granted, which matches the script built with
    // granted_without_asking set to true.
    if (command == "request_permission" || command == "permission_state") return reply.resolve("granted");
    if (command == "notify") {
      auto options = call.payload.find("options");
      if (options == call.payload.end() || !options->is_object())
        return reply.reject(bad_args(command, "options", "an object"));
      auto text = [&](const char* key) {
        auto it = options->find(key);
        return it != options->end() && it->is_string() ? it->get<std::string>() : std::string();
      };
      // The identifier and texts are captured by value, so the worker task holds its own copies
      // and needs neither the invocation nor the context.
      std::string app_id = shell.context().identifier;
      shell.run_on_worker(
          [app_id, title = text("title"), body = text("body")] { show_notification(app_id, title, body); });
      // The reply is sent once the task is queued and does not wait for the notification to be
      // shown.
      return reply.resolve(nullptr);
    }
    // The desktop schedules nothing ahead: nothing pending, nothing to cancel.
    if (command == "get_pending" || command == "get_active") return reply.resolve(json::array());
    if (command == "cancel") {
      auto ids = call.payload.find("notifications");
      // The ids are only checked for shape. Nothing is cancelled, since nothing is kept.
      if (ids == call.payload.end() || !ids->is_array())
        return reply.reject(bad_args(command, "notifications", "a list of ids"));
      return reply.resolve(nullptr);
    }
    reply.reject(shell::command_not_found(command));
  };
}

CommandHandler opener_handler() {
  return [](Shell& shell, const Invocation& call, std::string_view command, Reply reply) {
    if (command != "open_url") return reply.reject(shell::command_not_found(command));
    auto url = string_arg(call, command, "url", reply);
    if (!url) return;
    auto with = call.payload.find("with");
    // A "with" that is null counts as missing.
    if (with != call.payload.end() && !with->is_null())
      return reply.reject("Opening an address with a named program is not supported");
    const auto& table = shell.context().capabilities;
    // When there is no capability table, every address is refused.
    if (!table || !opener_may_open(*table, *url)) return reply.reject("Not allowed to open url " + *url);
    // The Reply is captured by value in the worker task, which answers once opening has finished.
    // This handler itself returns without answering.
    shell.run_on_worker([url = *url, reply] {
      if (auto error = open_with_default_handler(url))
        reply.reject(*error);
      else
        reply.resolve(nullptr);
    });
  };
}

namespace {

// The link rule over `args`; a link becomes the current one and goes to the
// page's listeners. Bytes that are not UTF-8 are read as U+FFFD.
void take_link(Shell& shell, ShellState& state, const std::vector<std::string>& args) {
  // deep_link.take works from the schemes in the plug-in configuration. When it finds links, its
  // callback sends them to the page as kNewUrlEvent.
  state.deep_link.take(args, deep_link_schemes(shell.context().plugins),
                       [&](const json& urls) { emit_event(shell, state, std::string(kNewUrlEvent), urls); });
}

}  // namespace

shell::SecondInstanceCallback second_instance_callback(std::shared_ptr<ShellState> state) {
  // The hand-over's cwd is not used. Only the arguments are searched for links.
  return [state](Shell& shell, std::vector<std::string> args, std::string /*cwd*/) {
    take_link(shell, *state, args);
    if (shell::Window* main = shell.window("main")) {
      // A minimized window is restored first, so the visibility and focus checks that follow see
      // its restored state.
      if (main->is_minimized()) main->unminimize();
      // A hidden window stays hidden; focus() leaves it alone.
      if (main->is_visible() && !main->is_focused()) main->focus();
    }
  };
}

std::vector<std::string> process_arguments() {
  // The arguments are read as bytes from this Linux process file. If the file cannot be read, the
  // list is empty.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  // Each NUL ends an argument, so the final NUL does not add an empty one, but empty arguments
  // between two NULs are kept.
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

void install(shell::ShellExtensions& ext, InstanceLock* instance_lock) {
  // This is the only ShellState. The event group, the deep-link plug-in and the second-instance
  // callback below all share it.
  auto state = std::make_shared<ShellState>();

  ext.on_second_instance = second_instance_callback(state);
  // The lock is claimed before the shell exists; its set-up starts answering
  // further starts. The lock does not hold the state, so nothing keeps it
  // alive past its owner.
  ext.single_instance = [instance_lock](shell::SecondInstanceCallback on_second) {
    // The plug-in has no commands of its own. It works only through its set-up and loop_ended
    // steps.
    shell::Plugin plugin{"single-instance", {}, {}, {}};
    plugin.setup = [instance_lock, on_second](Shell& shell) {
      // With a null lock, the plug-in does nothing, and no later starts are answered.
      if (!instance_lock) return;
      // Each decoded hand-over is passed to on_second with its arguments and cwd moved. The shell
      // is captured by reference.
      instance_lock->listen([&shell, on_second](Handover h) { on_second(shell, std::move(h.args), std::move(h.cwd)); });
    };
    // The window is gone, but the shell's teardown still runs what is queued
    // on the loop: a start answered then would have its arguments dropped
    // with no window to show. Without the endpoint it waits to take over.
    plugin.loop_ended = [instance_lock](Shell&) {
      // close_endpoint removes the socket file only if it is still the one this lock bound. The
      // lock itself stays held until the InstanceLock is destroyed.
      if (instance_lock) instance_lock->close_endpoint();
    };
    return plugin;
  };
  ext.deep_link = [state] {
    shell::Plugin plugin{"deep-link", {}, {}, deep_link_handler(state)};
    // Links in this process's own command line are taken once, when the plug-in is set up.
    plugin.setup = [state](Shell& shell) { take_link(shell, *state, process_arguments()); };
    return plugin;
  };
  ext.notification = [] {
    shell::Plugin plugin{
        "notification", {}, notification_page_script(/*granted_without_asking=*/true), notification_handler()};
    plugin.setup = [](Shell& shell) { init_notifications(shell.context().identifier); };
    return plugin;
  };
  ext.opener = [] { return shell::Plugin{"opener", {}, std::string(link_click_page_script()), opener_handler()}; };

  // The event group is the only core group that shares the state. The others are stateless or read
  // from the shell.
  ext.core_groups = {
      {"path", {}, path_handler()},       {"event", {}, event_handler(state)}, {"window", {}, window_handler()},
      {"webview", {}, webview_handler()}, {"app", {}, app_handler()},
  };
  ext.capability_table = [] { return build_capability_table(); };
  ext.access_check = [](const shell::AppContext& ctx, const Invocation& call) -> std::optional<std::string> {
    // When there is no capability table, every command is refused.
    if (!ctx.capabilities) return not_allowed_by_acl(call.cmd);
    return check_access(*ctx.capabilities, call.cmd, call.window_label, call.webview_label, call.page_url);
  };
}

}  // namespace quillet::commands
