/*
 * Tests content_type on a path and body. Some extensions decide the type alone; otherwise the
 * body's leading bytes are sniffed, and when both fail the extension or text/html decides.
 */
#include <gtest/gtest.h>

#include "assets/assets.h"

namespace quillet::assets {
namespace {

// Views the string's characters as bytes without copying; each Case body outlives the call.
std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

struct Case {
  std::string path;
  std::string body;
  std::string type;
};

// Each mismatch is labelled with its path.
void expect_types(std::span<const Case> cases) {
  for (const Case& c : cases) EXPECT_EQ(content_type(c.path, bytes(c.body)), c.type) << c.path;
}

// The length is given because the signature holds NUL bytes, where a C-string constructor would
// stop.
const std::string kPng("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16);
const std::string kHtml = "<!doctype html><html></html>";

TEST(ContentType, DecisiveExtensionsIgnoreTheBody) {
  // Extensions match in any case. "a.css." uses "css", and "js" with no dot is its own extension.
  // In "assets.css/x" the piece "css/x" decides nothing, so the HTML body is sniffed.
  const Case cases[] = {
      {"assets/index.css", kPng, "text/css"},
      {"a.LESS", "", "text/css"},
      {"a.sass", "", "text/css"},
      {"a.styl", "", "text/css"},
      {"report.csv", "", "text/csv"},
      {"guide.html", kPng, "text/html"},
      {"assets/index-BZi1m3-z.js", kHtml, "text/javascript"},
      {"x.MJS", "", "text/javascript"},
      {"version.json", "{}", "application/json"},
      {"data.jsonld", "{}", "application/ld+json"},
      {"icon.svg", "<svg/>", "image/svg+xml"},
      {"notes.txt", kHtml, "text/plain"},
      {"ASSETS/INDEX-CQ-RTMQL.CSS", kHtml, "text/css"},
      // The last non-empty piece after a ".", the whole path without one.
      {"a.css.", kHtml, "text/css"},
      {"a..js", "", "text/javascript"},
      {"js", "", "text/javascript"},
      {"assets.css/x", kHtml, "text/html"},  // "css/x" decides nothing
  };
  expect_types(cases);
}

TEST(ContentType, SniffsTheBodyUnderOtherExtensions) {
  // White space before a tag is allowed, and a recognised signature overrides the .png and .ico
  // extensions.
  const Case cases[] = {
      {"icon-192.png", kPng, "image/png"},
      {"font.woff2", std::string("wOF2\0\x01\0\0", 8), "application/font-woff"},
      {"font.woff", std::string("wOFF\0\x01\0\0", 8), "application/font-woff"},
      {"lists/123", kHtml, "text/html"},
      {"route", "  \r\n\t<HTML lang=en>", "text/html"},
      {"route", "<head>", "text/html"},
      {"route", "<!-- c -->", "text/html"},
      {"route", "<p>x", "text/html"},
      {"photo.png", "\xFF\xD8\xFF\xE0", "image/jpeg"},  // the body wins over ".png"
      {"a.dat", "GIF89a....", "image/gif"},
      {"a.dat", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "image/webp"},
      {"a.dat", std::string("RIFF\x10\0\0\0WAVEfmt ", 16), "audio/wav"},
      {"a.dat",
       std::string("\0\0\0\x18"
                   "ftypmp42",
                   12),
       "video/mp4"},
      {"a.dat", "%PDF-1.7", "application/pdf"},
      {"a.dat", "PK\x03\x04zzzz", "application/zip"},
      {"a.dat",
       "\x7F"
       "ELF\x02",
       "application/x-executable"},
      {"a.dat", "<?xml version=\"1.0\"?>", "text/xml"},
      {"a.ico", "#!/bin/sh\n", "text/x-shellscript"},
  };
  expect_types(cases);
}

TEST(ContentType, FallsBackByExtension) {
  // A .webmanifest file and an unknown or empty path fall back to text/html, while .bin keeps
  // application/octet-stream.
  const Case cases[] = {
      {"manifest.webmanifest", "{\"name\":\"Quillet\"}", "text/html"},
      {"a.bin", "\x01\x02", "application/octet-stream"},
      {"favicon.ICO", "not an icon", "image/vnd.microsoft.icon"},
      {"clip.mp4", "", "video/mp4"},
      {"doc.rtf", "plain", "application/rtf"},
      {"anything.xyz", "", "text/html"},
      {"", "", "text/html"},
      // No tag-ending byte after the marker: not HTML.
      {"a.bin", "<htmlx>", "application/octet-stream"},
      {"a.bin", "<html", "application/octet-stream"},
      // A byte-order mark only says "text", which defers to the extension.
      {"a.bin", "\xEF\xBB\xBFhello", "application/octet-stream"},
      {"a.rtf", std::string("\xFF\xFEh\0i\0", 6), "application/rtf"},
  };
  expect_types(cases);
}

}  // namespace
}  // namespace quillet::assets
