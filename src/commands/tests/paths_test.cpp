/*
 * Tests the path helpers. normalize folds repeated slashes and the "." and ".." segments, keeping
 * a trailing slash and any leading ".." of a relative path. join normalizes the parts once joined,
 * and resolve makes them absolute against a given base. The part functions split a path into
 * directory, base name and extension.
 */
#include <gtest/gtest.h>

#include "paths.h"

using namespace quillet::commands;

TEST(Paths, Normalize) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},
      {"/", "/"},
      {"//", "/"},
      {"a", "a"},
      {"a/", "a/"},
      {"/a/b/../c/", "/a/c/"},
      {"a/../..", ".."},
      {"/../x", "/x"},
      {"./a/./b", "a/b"},
      {"a//b///c", "a/b/c"},
      {"../../a/b", "../../a/b"},
      {"/a/b/.", "/a/b"},
      {"a/..", "."},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(paths::normalize(in), out) << in;
}

TEST(Paths, JoinAndResolve) {
  using V = std::vector<std::string>;
  // A later absolute part is appended, not started over from: "a" and "/b" join to "a/b".
  const std::pair<V, const char*> joins[] = {
      {{"a", "b"}, "a/b"}, {{"/a", "../b"}, "/b"}, {{"", ""}, "."}, {{"a", "", "b/"}, "a/b/"},
      {{"/", "x"}, "/x"},  {{"a", "/b"}, "a/b"},   {{}, "."},
  };
  for (const auto& [in, out] : joins) EXPECT_EQ(paths::join(in), out) << testing::PrintToString(in);
  // resolve restarts at the last absolute part and falls back to "/tmp" when no part is absolute.
  // It also drops a trailing slash.
  const std::pair<V, const char*> resolves[] = {
      {{"a", "b"}, "/tmp/a/b"}, {{"/x", "y", "../z"}, "/x/z"}, {{"/a", "/b", "c"}, "/b/c"}, {{}, "/tmp"},
      {{"a/"}, "/tmp/a"},       {{"/a/b/"}, "/a/b"},
  };
  for (const auto& [in, out] : resolves) EXPECT_EQ(paths::resolve(in, "/tmp"), out) << testing::PrintToString(in);
  EXPECT_TRUE(paths::is_absolute("/a"));
  EXPECT_FALSE(paths::is_absolute("a/b"));
  EXPECT_FALSE(paths::is_absolute(""));
}

TEST(Paths, Parts) {
  const std::pair<const char*, const char*> dirs[] = {
      {"", "."},    {"/", "/"},   {"a", "."},        {"/a", "/"}, {"/a/b/", "/a"},
      {"a/b", "a"}, {"//a", "/"}, {"/a//b//", "/a"}, {"a/", "."},
  };
  for (const auto& [in, out] : dirs) EXPECT_EQ(paths::dirname(in), out) << in;
  struct Base {
    const char *path, *ext, *out;
  };
  // The extension is stripped only when it is not the whole name, and it need not start with a
  // dot, so "txt" leaves "a.".
  const Base bases[] = {
      {"/a/b.txt", "", "b.txt"},
      {"/a/b.txt", ".txt", "b"},
      {"b.txt", "b.txt", "b.txt"},
      {"/a/b/", "", "b"},
      {"/", "", ""},
      {"a.txt", "txt", "a."},
      {"", "", ""},
  };
  for (const auto& b : bases) EXPECT_EQ(paths::basename(b.path, b.ext), b.out) << b.path << " " << b.ext;
  // A leading dot does not start an extension, and a trailing slash is ignored before the last dot
  // is found.
  const std::pair<const char*, const char*> exts[] = {
      {"a.txt", ".txt"}, {"a", ""},  {"/a.b/c", ""},    {".bashrc", ""}, {"a.tar.gz", ".gz"},
      {"a.", "."},       {"..", ""}, {"/x/y.z/", ".z"}, {".", ""},
  };
  for (const auto& [in, out] : exts) EXPECT_EQ(paths::extname(in), out) << in;
}
