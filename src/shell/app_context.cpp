#include "app_context.h"

#include <charconv>
#include <stdexcept>

namespace quillet::shell {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }

std::optional<std::uint64_t> parse_number(std::string_view s) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Dot-separated identifiers; numeric ones without leading zeros when asked.
bool valid_identifiers(std::string_view s, bool numeric_no_leading_zero) {
  if (s.empty()) return false;
  std::size_t start = 0;
  while (true) {
    auto dot = s.find('.', start);
    auto part = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty()) return false;
    bool numeric = true;
    for (char c : part) {
      if (!is_ident_char(c)) return false;
      numeric = numeric && is_digit(c);
    }
    if (numeric && numeric_no_leading_zero && part.size() > 1 && part[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// Enough of a URL parse for the development address: scheme, host, port, path.
void check_dev_url(std::string_view url) {
  auto sep = url.find("://");
  bool ok = sep != std::string_view::npos && sep > 0;
  if (ok) {
    auto rest = url.substr(sep + 3);
    auto slash = rest.find('/');
    auto authority = rest.substr(0, slash);
    auto colon = authority.rfind(':');
    ok = !authority.empty() && colon != 0;
    if (ok && colon != std::string_view::npos) {
      auto port = parse_number(authority.substr(colon + 1));
      ok = port && *port <= 65535;
    }
  }
  if (!ok) throw std::runtime_error("invalid development address: " + std::string(url));
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  auto plus = text.find('+');
  if (plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    if (!valid_identifiers(v.build, false)) return std::nullopt;
    text = text.substr(0, plus);
  }
  auto dash = text.find('-');
  if (dash != std::string_view::npos) {
    v.pre = std::string(text.substr(dash + 1));
    if (!valid_identifiers(v.pre, true)) return std::nullopt;
    text = text.substr(0, dash);
  }
  std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    auto n = parse_number(text.substr(0, dot));
    if (!n) return std::nullopt;
    *fields[i] = *n;
    text = i < 2 ? text.substr(dot + 1) : std::string_view{};
  }
  return v;
}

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

int icon_dimension(int system_metric) { return system_metric < 1 ? 32 : system_metric; }

std::optional<Image> icon_rgba(const IconBitmaps& bitmaps) {
  if (bitmaps.width < 1 || bitmaps.height < 1) return std::nullopt;
  const std::size_t bytes = std::size_t(bitmaps.width) * std::size_t(bitmaps.height) * 4;
  if (bitmaps.bgra.size() != bytes) return std::nullopt;
  Image image{bitmaps.width, bitmaps.height, bitmaps.bgra};
  auto& px = image.rgba;
  bool any_alpha = false;
  for (std::size_t i = 3; i < bytes && !any_alpha; i += 4) any_alpha = px[i] != 0;
  if (!any_alpha) {
    if (bitmaps.mask.size() != bytes) return std::nullopt;
    for (std::size_t i = 0; i < bytes; i += 4) px[i + 3] = bitmaps.mask[i] == 0 ? 255 : 0;
  }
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
  // 2. the development address, parsed though this build never loads it
  check_dev_url(kDevUrl);
  ctx.dev_url = kDevUrl;
  // 3. front-end folder and bundle icons (packaging only)
  ctx.frontend_dist = kFrontendDist;
  ctx.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                      "icons/icon.ico"};
  // 4. plug-in configuration
  ctx.plugins = plugin_configuration();
  // 5. the embedded files
  ctx.assets = &assets;
  // 6. default window icon; any failure just leaves the window without one
  if (sources.load_icon) {
    int size = icon_dimension(sources.system_icon_size);
    try {
      if (auto bitmaps = sources.load_icon(size, size)) ctx.default_window_icon = icon_rgba(*bitmaps);
    } catch (const std::exception&) {
      ctx.default_window_icon.reset();
    }
  }
  // 7. package description
  auto version = parse_semver(kVersion);
  if (!version) throw std::runtime_error("invalid version: " + std::string(kVersion));
  ctx.package = {std::string(kProductName), *version, "Quillet", "Quillet desktop app", "quillet"};
  // 8. command table
  if (sources.capability_table) ctx.capabilities = sources.capability_table();
  // 9. the record
  return ctx;
}

std::shared_ptr<const AppContext> create_app_context(const assets::AssetTable& assets, const ContextSources& sources) {
  return std::make_shared<const AppContext>(build_app_context(assets, sources));
}

}  // namespace quillet::shell
