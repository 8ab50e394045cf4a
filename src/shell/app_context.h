// Everything the shell was built with: identity, the window definition, the
// plug-in configuration, the default window icon,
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
inline constexpr std::string_view kVersion = QUILLET_VERSION;  // from package.json, through CMake
inline constexpr std::string_view kIdentifier = "com.quillet.app";

// The window the shell opens at start: its page (a path on the local origin)
// and its sizes in logical pixels. Everything else about it is the
// platform's default.
struct WindowDefinition {
  std::string label;
  std::string title;
  std::string url;
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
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
  std::vector<WindowDefinition> windows;  // all made when the event loop is ready
  nlohmann::json plugins;                 // the plug-in configuration
  const assets::AssetTable* assets = nullptr;
  std::optional<Image> default_window_icon;
  std::shared_ptr<const commands::CapabilityTable> capabilities;
};

// What building the record needs from outside: the program's icon (empty
// when it has none) and the command table's builder.
struct ContextSources {
  std::function<std::optional<IconBitmaps>(int width, int height)> load_icon;
  int system_icon_size = 0;
  std::function<std::shared_ptr<const commands::CapabilityTable>()> capability_table;
};

// Builds the record in its fixed order.
AppContext build_app_context(const assets::AssetTable& assets, const ContextSources& sources);

// The context thread's body.
std::shared_ptr<const AppContext> create_app_context(const assets::AssetTable& assets, const ContextSources& sources);

}  // namespace quillet::shell
