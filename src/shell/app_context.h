// Everything the shell was built with: identity, the window definition, the
// plug-in configuration, the package description, the default window icon,
// the embedded front-end files and the command table. Built once per
// process on the context thread, read-only afterwards.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugin.h"

namespace quillet::assets {
class AssetTable;
}

namespace quillet::shell {

inline constexpr std::string_view kProductName = "Quillet";
inline constexpr std::string_view kVersion = "0.4.0";
inline constexpr std::string_view kIdentifier = "com.quillet.app";
inline constexpr std::string_view kFrontendDist = "../dist";
inline constexpr std::string_view kDevUrl = "http://localhost:1420/";

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // after "-", empty when none
  std::string build;  // after "+", empty when none
  bool operator==(const SemVer&) const = default;
};
// "MAJOR.MINOR.PATCH[-PRE][+BUILD]": numbers without leading zeros, PRE and
// BUILD dot-separated non-empty runs of [0-9A-Za-z-] (numeric PRE parts
// without leading zeros). Nothing for anything else.
std::optional<SemVer> parse_semver(std::string_view text);

struct PackageDescription {
  std::string name;  // display name
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// The window-definition keys this program sets or relies on; every other
// key of the shell's definition is unset.
struct WindowDefinition {
  std::string label = "main";
  std::string title;
  std::string url;
  double width = 800, height = 600;
  std::optional<double> min_width, min_height, max_width, max_height;
  std::optional<double> x, y;
  bool create = true, resizable = true, maximizable = true, minimizable = true, closable = true, decorations = true,
       visible = true, focus = true, focusable = true, shadow = true, drag_drop_enabled = true,
       browser_accelerator_keys = true, allow_link_preview = true, general_autofill_enabled = true;
  bool center = false, fullscreen = false, maximized = false, transparent = false, always_on_top = false,
       always_on_bottom = false, skip_taskbar = false, content_protected = false, visible_on_all_workspaces = false,
       no_redirection_bitmap = false, hidden_title = false, accept_first_mouse = false, incognito = false,
       zoom_hotkeys_enabled = false, browser_extensions_enabled = false, use_https_scheme = false,
       javascript_disabled = false, disable_input_accessory_view = false,
       limit_navigations_to_app_bound_domains = false;
  std::optional<bool> devtools;
  std::optional<std::string> theme, background_color, user_agent, data_directory;
};

WindowDefinition main_window_definition();

// The plug-in configuration: {"deep-link": {"desktop": ..., "mobile": ...}}.
nlohmann::json plugin_configuration();

// An image as 8-bit RGBA rows from the top.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

// The pixels of an icon as the platform reads them: 32-bit BGRA top-down,
// and the mask bitmap in the same layout (may be empty).
struct IconBitmaps {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> bgra;
  std::vector<std::uint8_t> mask;
};

// The system's icon size: a value below 1 counts as 32.
int icon_dimension(int system_metric);

// The window icon from the platform's bitmaps: alpha from the mask when no
// pixel has alpha (mask byte 0 -> opaque, else transparent), then blue and
// red swapped. Nothing when the bitmaps do not hold width x height pixels.
std::optional<Image> icon_rgba(const IconBitmaps& bitmaps);

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowDefinition> windows;
  std::string dev_url;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
  nlohmann::json plugins;  // the plug-in configuration
  const assets::AssetTable* assets = nullptr;
  std::optional<Image> default_window_icon;
  PackageDescription package;
  std::shared_ptr<const commands::CapabilityTable> capabilities;
};

// What building the record needs from outside: the program's icon (empty
// when it has none) and the command table's builder.
struct ContextSources {
  std::function<std::optional<IconBitmaps>(int width, int height)> load_icon;
  int system_icon_size = 0;
  std::function<std::shared_ptr<const commands::CapabilityTable>()> capability_table;
};

// Builds the record in its fixed order. Throws std::runtime_error when a
// constant does not parse (which ends the process).
AppContext build_app_context(const assets::AssetTable& assets, const ContextSources& sources);

// The context thread's body.
std::shared_ptr<const AppContext> create_app_context(const assets::AssetTable& assets, const ContextSources& sources);

}  // namespace quillet::shell
