// A small site shaped like the front-end build, for handler tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "builder.h"

namespace quillet::assets::testing {

inline constexpr std::string_view kOrigin = "quillet-app://localhost";
// The page the handler falls back to in the answer tests.
inline constexpr std::string_view kIndexHtml =
    "<!doctype html>\n<html lang=\"en\"><head><title>Quillet</title></head><body></body></html>\n";
inline constexpr std::string_view kStylesheet = ":root{--accent:#2563eb}body{margin:0}";
inline constexpr std::string_view kManifest = "{\"name\":\"Quillet\",\"display\":\"standalone\"}";
inline constexpr std::string_view kGuideHtml = "<html><body>Guide</body></html>";
// Only the signatures matter to the handler.
inline const std::string kPng = std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16);
// An 8-byte signature given with its length because of the NULs, padded with 64 filler bytes.
inline const std::string kWoff2 = std::string("wOF2\0\x01\0\0", 8) + std::string(64, 'f');

// Copies bytes into a string so that expectations can compare bodies with text.
inline std::string string_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Passing false leaves out /index.html, so tests can see every fallback miss or add a broken one.
// guide.html and docs/index.html answer the ".html" and "/index.html" candidates.
inline TableBuilder site_builder(bool with_index = true) {
  TableBuilder b;
  if (with_index) b.add("/index.html", kIndexHtml);
  b.add("/assets/index-cq-RTmQL.css", kStylesheet)
      .add("/manifest.webmanifest", kManifest)
      .add("/assets/inter-latin-wght-normal-Dx4kXJAl.woff2", kWoff2)
      .add("/icon-192.png", kPng)
      .add("/guide.html", kGuideHtml)
      .add("/docs/index.html", "<html><body>Docs</body></html>");
  return b;
}

}  // namespace quillet::assets::testing
