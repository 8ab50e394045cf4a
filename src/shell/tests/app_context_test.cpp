/*
 * Tests the app context's fixed values and its icon handling: the main window's definition, the
 * plug-in configuration JSON, the BGRA-to-RGBA conversion with its mask fallback, the default icon
 * size, and a context built from stubbed sources. Each icon failure (nothing returned, a throw, or
 * no loader at all) leaves the context without an icon but still with its window.
 */
#include <gtest/gtest.h>

#include "assets/assets.h"
#include "shell/app_context.h"

namespace quillet::shell {
namespace {

TEST(WindowDefinition, MainWindow) {
  WindowDefinition w = main_window_definition();
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Quillet");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.width, 1100);
  EXPECT_EQ(w.height, 720);
  EXPECT_EQ(w.min_width, 720);
  EXPECT_EQ(w.min_height, 480);
}

TEST(PluginConfiguration, IsExactlyTheDeepLinkEntry) {
  EXPECT_EQ(plugin_configuration().dump(),
            R"({"deep-link":{"desktop":{"schemes":["quillet"]},"mobile":[{"appLink":false,"scheme":["quillet"]}]}})");
}

// Two pixels: BGRA bytes.
IconBitmaps two_pixels(std::vector<std::uint8_t> bgra, std::vector<std::uint8_t> mask = {}) {
  // Width 2 and height 1, so a full image takes 8 BGRA bytes.
  return {2, 1, std::move(bgra), std::move(mask)};
}

TEST(IconPixels, Rules) {
  struct Case {
    const char* name;
    IconBitmaps in;
    std::optional<std::vector<std::uint8_t>> rgba;
  } cases[] = {
      {"alpha kept, blue and red swapped", two_pixels({1, 2, 3, 4, 5, 6, 7, 0}, {0, 0, 0, 0, 9, 9, 9, 9}),
       std::vector<std::uint8_t>{3, 2, 1, 4, 7, 6, 5, 0}},
      {"all alpha 0: alpha from the mask", two_pixels({1, 2, 3, 0, 5, 6, 7, 0}, {0, 1, 1, 1, 1, 0, 0, 0}),
       std::vector<std::uint8_t>{3, 2, 1, 255, 7, 6, 5, 0}},
      {"all alpha 0 and no mask", two_pixels({1, 2, 3, 0, 5, 6, 7, 0}), std::nullopt},
      {"too few pixels", two_pixels({1, 2, 3, 4}), std::nullopt},
      {"no size", IconBitmaps{0, 0, {}, {}}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto image = icon_rgba(c.in);
    ASSERT_EQ(image.has_value(), c.rgba.has_value()) << c.name;
    if (image) {
      EXPECT_EQ(image->rgba, *c.rgba) << c.name;
      EXPECT_EQ(image->width, 2);
      EXPECT_EQ(image->height, 1);
    }
  }
}

TEST(IconPixels, SystemSizeBelowOneCountsAs32) {
  // A size below one falls back to 32; any positive size, even 1, is kept.
  EXPECT_EQ(icon_dimension(0), 32);
  EXPECT_EQ(icon_dimension(-5), 32);
  EXPECT_EQ(icon_dimension(1), 1);
  EXPECT_EQ(icon_dimension(48), 48);
}

TEST(BuildAppContext, Record) {
  assets::AssetTable table;
  int asked_w = 0, asked_h = 0, tables = 0;
  ContextSources sources;
  // Size 0 makes the loader ask for 32 by 32, which asked_w and asked_h check below.
  sources.system_icon_size = 0;
  sources.load_icon = [&](int w, int h) -> std::optional<IconBitmaps> {
    asked_w = w, asked_h = h;
    // Every byte is 0x80, so each alpha is nonzero and no mask is needed.
    return IconBitmaps{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4, 0x80), {}};
  };
  sources.capability_table = [&] {
    ++tables;
    // Returns a null table, because the test only counts that the factory runs once.
    return std::shared_ptr<const commands::CapabilityTable>();
  };
  AppContext ctx = build_app_context(table, sources);
  EXPECT_EQ(ctx.product_name, "Quillet");
  EXPECT_EQ(ctx.version, QUILLET_VERSION);
  EXPECT_EQ(ctx.identifier, "com.quillet.app");
  ASSERT_EQ(ctx.windows.size(), 1u);
  EXPECT_EQ(ctx.windows[0].label, "main");
  EXPECT_EQ(ctx.assets, &table);
  EXPECT_EQ(ctx.plugins, plugin_configuration());
  EXPECT_EQ(asked_w, 32);
  EXPECT_EQ(asked_h, 32);
  ASSERT_TRUE(ctx.default_window_icon);
  EXPECT_EQ(ctx.default_window_icon->width, 32);
  EXPECT_EQ(tables, 1);
}

TEST(BuildAppContext, IconFailureLeavesNoIcon) {
  assets::AssetTable table;
  // Three loaders: one returns nothing, one throws, and one is an empty function.
  for (const auto& loader : std::vector<std::function<std::optional<IconBitmaps>(int, int)>>{
           [](int, int) { return std::optional<IconBitmaps>(); },
           [](int, int) -> std::optional<IconBitmaps> { throw std::runtime_error("no resource"); },
           {}}) {
    ContextSources sources;
    sources.load_icon = loader;
    AppContext ctx = build_app_context(table, sources);
    EXPECT_FALSE(ctx.default_window_icon);
    EXPECT_EQ(ctx.windows.size(), 1u);
  }
}

}  // namespace
}  // namespace quillet::shell
