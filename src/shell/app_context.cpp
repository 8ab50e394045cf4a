/*
 * Builds the shell's read-only AppContext from fixed identity strings, one main window definition,
 * the deep-link plug-in configuration, a pointer to the embedded asset table, an optional window
 * icon and the command table. build_app_context fills these in a fixed order and takes the icon
 * and the table from callbacks in ContextSources, skipping either when its callback is empty. The
 * icon goes through icon_dimension, then load_icon, then icon_rgba, which turns the platform's
 * BGRA bitmaps and mask into RGBA. create_app_context wraps the finished record in a shared
 * pointer to const.
 */
#include "app_context.h"

namespace quillet::shell {

WindowDefinition main_window_definition() {
  WindowDefinition w;
  w.label = "main";
  w.title = std::string(kProductName);
  w.url = "index.html";
  w.width = 1100;
  w.height = 720;
  w.min_width = 720;
  w.min_height = 480;
  return w;
}

nlohmann::json plugin_configuration() {
  return {{"deep-link",
           {{"desktop", {{"schemes", {"quillet"}}}},
            {"mobile", nlohmann::json::array({{{"appLink", false}, {"scheme", {"quillet"}}}})}}}};
}

// A metric of 0 or -5 gives 32; 48 stays 48.
int icon_dimension(int system_metric) { return system_metric < 1 ? 32 : system_metric; }

std::optional<Image> icon_rgba(const IconBitmaps& bitmaps) {
  if (bitmaps.width < 1 || bitmaps.height < 1) return std::nullopt;
  const std::size_t bytes = std::size_t(bitmaps.width) * std::size_t(bitmaps.height) * 4;
  if (bitmaps.bgra.size() != bytes) return std::nullopt;
  Image image{bitmaps.width, bitmaps.height, bitmaps.bgra};
  auto& px = image.rgba;
  bool any_alpha = false;
  // The scan stops at the first nonzero alpha byte; an all-zero alpha plane means the bitmap
  // carries no alpha, so the mask must supply it.
  for (std::size_t i = 3; i < bytes && !any_alpha; i += 4) any_alpha = px[i] != 0;
  if (!any_alpha) {
    if (bitmaps.mask.size() != bytes) return std::nullopt;
    // Only the first mask byte of each pixel is read.
    for (std::size_t i = 0; i < bytes; i += 4) px[i + 3] = bitmaps.mask[i] == 0 ? 255 : 0;
  }
  // Swapping bytes 0 and 2 of each pixel turns BGRA into RGBA, so 10,20,30,255 becomes
  // 30,20,10,255.
  for (std::size_t i = 0; i < bytes; i += 4) std::swap(px[i], px[i + 2]);
  return image;
}

AppContext build_app_context(const assets::AssetTable& assets, const ContextSources& sources) {
  AppContext ctx;
  // 1. identity, then the window definition
  ctx.product_name = kProductName;
  ctx.version = kVersion;
  ctx.identifier = kIdentifier;
  ctx.windows = {main_window_definition()};
  // 2. plug-in configuration
  ctx.plugins = plugin_configuration();
  // 3. the embedded files
  ctx.assets = &assets;
  // 4. default window icon; any failure just leaves the window without one
  if (sources.load_icon) {
    int size = icon_dimension(sources.system_icon_size);
    try {
      // A loader that returns nothing, or bitmaps that icon_rgba rejects, leaves the icon empty.
      if (auto bitmaps = sources.load_icon(size, size)) ctx.default_window_icon = icon_rgba(*bitmaps);
    } catch (const std::exception&) {
      // A throwing loader counts as no icon instead of failing the whole record.
      ctx.default_window_icon.reset();
    }
  }
  // 5. command table
  if (sources.capability_table) ctx.capabilities = sources.capability_table();
  // 6. the record
  return ctx;
}

std::shared_ptr<const AppContext> create_app_context(const assets::AssetTable& assets, const ContextSources& sources) {
  // The built record is moved into a shared const object, so every holder reads the same copy.
  return std::make_shared<const AppContext>(build_app_context(assets, sources));
}

}  // namespace quillet::shell
