/*
 * Builds the program's fixed permission table and answers per-call access questions against it.
 * Each group's commands become full names "plugin:<group>|<command>" in one ordered set, and four
 * URL globs bound what the opener may open. check_access combines the page address, the window and
 * web view labels, and that set. opener_may_open consults only the globs.
 */
#include "capability.h"

#include <algorithm>

#include "url.h"

namespace quillet::commands {

namespace {

// One group's grants: its name as it appears between "plugin:" and "|", and its command names.
struct GroupGrant {
  std::string_view group;  // as in command names
  std::vector<std::string_view> commands;
};

// The resolved default sets of core (its nine groups), deep-link,
// notification and opener, each group's commands in ascending order.
const std::vector<GroupGrant>& granted_commands() {
  // Built on the first call and kept for the program's life; a function-local static is
  // initialised once even with concurrent callers. The groups are in ascending order too, so the
  // full names come out sorted overall. An entry out of order would still land in the right place,
  // only without the constant-time hint.
  static const std::vector<GroupGrant> groups = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
        kShellVersionCommand, "version"}},
      {"deep-link", {"get_current"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"notification",
       {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
        "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
        "register_listener", "remove_active", "remove_listener", "request_permission", "show"}},
      {"opener", {"open_url", "reveal_item_in_dir"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory",
        "resolve_external_bin"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_templated",
        "set_icon_with_as_template", "set_menu", "set_native_icon", "set_show_menu_on_left_click",
        "set_show_menu_on_right_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible", "show_menu"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window", {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
                  "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
                  "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
                  "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
                  "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
                  "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
                  "scale_factor",       "scene_identifier",   "theme",           "title"}},
  };
  return groups;
}

// substr clamps to the string's length, so names shorter than seven bytes simply compare unequal.
bool starts_with_plugin(std::string_view cmd) { return cmd.substr(0, 7) == "plugin:"; }

}  // namespace

// A missing host, any explicit port, or any user name or password disqualifies the address. An
// address that does not parse is never local.
bool is_local_origin(std::string_view page_url) {
  auto url = parse_url(page_url);
  return url && url->scheme == shell::kLocalScheme && url->host && *url->host == shell::kLocalHost && !url->port &&
         url->username.empty() && url->password.empty();
}

std::shared_ptr<const CapabilityTable> build_capability_table() {
  auto table = std::make_shared<CapabilityTable>();
  for (const auto& group : granted_commands()) {
    for (std::string_view command : group.commands) {
      // For example, group "event" and command "emit" give "plugin:event|emit".
      std::string name = "plugin:";
      name.append(group.group).append("|").append(command);
      // The lists above are in ascending order, so this appends at the end.
      table->allowed.emplace_hint(table->allowed.end(), std::move(name));
    }
  }
  // "*" matches any remainder, so each pattern admits every address that begins with its prefix.
  for (const char* url : {"mailto:*", "tel:*", "http://*", "https://*"}) table->opener_urls.emplace_back(url);
  return table;
}

std::string not_allowed_by_acl(std::string_view cmd) { return "Command " + std::string(cmd) + " not allowed by ACL"; }

std::optional<std::string> check_access(const CapabilityTable& table, std::string_view cmd,
                                        std::string_view window_label, std::string_view webview_label,
                                        std::string_view page_url) {
  // Order matters. A command without the "plugin:" prefix from the local origin passes before the
  // table is consulted, and from any other origin every command is refused.
  const bool local = is_local_origin(page_url);
  // The program's own commands (none exist) need no grant from the local origin.
  if (!starts_with_plugin(cmd) && local) return std::nullopt;
  // Either label being "main" is enough. Example: "plugin:event|emit" from the local page in
  // window "main" passes; from a window and web view both labelled "prefs" it yields "Command
  // plugin:event|emit not allowed by ACL".
  const bool main = window_label == "main" || webview_label == "main";
  if (!local || !main || !table.allowed.contains(cmd)) return not_allowed_by_acl(cmd);
  return std::nullopt;
}

bool opener_may_open(const CapabilityTable& table, std::string_view url) {
  // An address is allowed when any glob matches it; with no globs, nothing would be allowed.
  return std::any_of(table.opener_urls.begin(), table.opener_urls.end(), [&](const Glob& g) { return g.matches(url); });
}

}  // namespace quillet::commands
