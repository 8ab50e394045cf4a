// The table generated from dist/ against dist/ itself as it lies on disk.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "assets/assets.h"
#include "paths.h"

namespace quillet::assets {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kOrigin = "quillet-app://localhost";

// Reads every regular file under the build folder. Each is keyed "/" plus its path relative to
// that folder with forward slashes, the same key form the generator gives.
std::map<std::string, std::string> dist_files() {
  std::map<std::string, std::string> files;
  const fs::path root = QUILLET_DIST_DIR;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::string key = "/";
    key += e.path().lexically_relative(root).generic_string();
    files[key] = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return files;
}

std::string string_of(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

TEST(EmbeddedAssets, HoldsEveryFileOfTheBuildByteForByte) {
  const auto files = dist_files();
  const AssetTable& t = embedded_assets();
  ASSERT_TRUE(files.contains("/index.html"));
  // Equal counts mean the table holds no entries beyond the files on disk.
  ASSERT_EQ(t.size(), files.size());
  for (const auto& [key, bytes] : files) {
    const Entry* e = t.find(key);
    ASSERT_NE(e, nullptr) << key;
    // The entry must sit at the slot the hash gives, not merely be found.
    EXPECT_EQ(e, &t.entries()[t.slot_of(key)]) << key;
    auto unpacked = t.lookup(key);
    ASSERT_TRUE(unpacked) << key;
    EXPECT_TRUE(string_of(*unpacked) == bytes) << key << " differs from dist/";
  }
}

TEST(EmbeddedAssets, CaseVariantsOfKeysMiss) {
  const auto files = dist_files();
  const AssetTable& t = embedded_assets();
  const auto with_case = [](std::string s, int (*change)(int)) {
    // The cast to unsigned char keeps toupper and tolower defined for bytes above 0x7F.
    for (char& c : s) c = static_cast<char>(change(static_cast<unsigned char>(c)));
    return s;
  };
  for (const auto& [key, bytes] : files) {
    for (const std::string& variant : {with_case(key, ::toupper), with_case(key, ::tolower)}) {
      // Skipped when changing case leaves the key as it was or names another file that really
      // exists.
      if (variant != key && !files.contains(variant)) {
        EXPECT_EQ(t.find(variant), nullptr) << variant;
      }
    }
    // Keys keep their leading slash, so the bare relative path must miss.
    EXPECT_EQ(t.find(key.substr(1)), nullptr) << "without its leading /: " << key;
  }
}

TEST(EmbeddedAssets, ServesEachFileWithTheTypeOfItsKind) {
  // Only these extensions get a type check; other files are checked for status and body alone.
  const std::map<std::string, std::string> by_extension{
      {"html", "text/html"},
      {"js", "text/javascript"},
      {"css", "text/css"},
      {"json", "application/json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"woff2", "application/font-woff"},
      {"webmanifest", "text/html"},
  };
  for (const auto& [key, bytes] : dist_files()) {
    const Response r = answer(std::string(kOrigin) + key, embedded_assets(), kOrigin);
    ASSERT_EQ(r.status, 200) << key;
    EXPECT_EQ(r.allow_origin, kOrigin);
    // HTML is compared after the same UTF-8 repair that answer applies.
    const std::string body = key.ends_with(".html") ? utf8_lossy(bytes) : bytes;
    EXPECT_TRUE(string_of(r.body) == body) << key;
    const auto dot = key.rfind('.');
    // Keys without a dot skip the type check.
    if (dot == std::string::npos) continue;
    const auto expected = by_extension.find(key.substr(dot + 1));
    if (expected != by_extension.end()) {
      EXPECT_EQ(r.content_type, expected->second) << key;
    }
  }
  // The bare origin is answered with index.html.
  const Response root = answer(kOrigin, embedded_assets(), kOrigin);
  EXPECT_EQ(root.content_type, "text/html");
}

}  // namespace
}  // namespace quillet::assets
