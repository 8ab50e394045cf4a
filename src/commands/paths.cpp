/*
 * Works on POSIX paths as text only and never touches the file system. normalize folds runs of
 * slashes and removes "." and ".." segments. join and resolve first build a single string and then
 * pass it through normalize. dirname, basename and extname all work on the last segment, which the
 * two helpers find after removing trailing slashes.
 */
#include "paths.h"

namespace quillet::commands::paths {

namespace {

// The path without its trailing slashes ("/" stays "/").
std::string_view trim_trailing(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  return p;
}

// The last segment, trailing slashes ignored.
std::string_view last_segment(std::string_view p) {
  p = trim_trailing(p);
  if (p == "/") return {};
  auto slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

}  // namespace

bool is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

std::string normalize(std::string_view path) {
  if (path.empty()) return ".";
  const bool absolute = is_absolute(path);
  const bool trailing = path.back() == '/';
  std::vector<std::string_view> out;
  size_t start = 0;
  // The test is "<=" so the loop also reads the segment after the last slash, even when that
  // segment is empty. start only passes size() after that final pass.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view seg = path.substr(start, end - start);
    // ".." removes the real segment before it. In a relative path, leading ".." segments are kept,
    // so "a/../../b" becomes "../b". In an absolute path they are dropped, so "/../b" becomes
    // "/b".
    if (seg == "..") {
      if (!out.empty() && out.back() != "..")
        out.pop_back();
      else if (!absolute)
        out.push_back(seg);  // above the root is the root
    } else if (!seg.empty() && seg != ".") {
      out.push_back(seg);
    }
    start = end + 1;
  }
  std::string joined;
  for (size_t i = 0; i < out.size(); ++i) {
    if (i) joined += '/';
    joined += out[i];
  }
  // An empty relative result becomes ".", so "a/.." gives ".". A trailing slash is then put back,
  // so "./" stays "./".
  if (joined.empty() && !absolute) joined.push_back('.');
  if (!joined.empty() && trailing) joined += '/';
  // For "/" the joined text is empty, so no trailing slash is added and the result is just "/".
  return absolute ? "/" + joined : joined;
}

std::string join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const auto& p : parts) {
    if (p.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += p;
  }
  return normalize(joined);
}

std::string resolve(const std::vector<std::string>& parts, std::string_view cwd) {
  std::string path;
  // The parts are walked from right to left, each one put in front, and the walk stops once the
  // path is absolute. For example, {"/a","b","/c","d"} stops at "/c" and gives "/c/d".
  for (auto it = parts.rbegin(); it != parts.rend() && !is_absolute(path); ++it) {
    if (it->empty()) continue;
    path = path.empty() ? *it : *it + "/" + path;
  }
  // cwd is used only when no part is absolute. When every part is empty, the result is cwd itself.
  if (!is_absolute(path)) path = std::string(cwd) + (path.empty() ? "" : "/" + path);
  std::string out = normalize(path);
  std::string_view trimmed = trim_trailing(out);
  // Unlike normalize, the result never keeps a trailing slash, except when it is "/".
  return std::string(trimmed);
}

std::string dirname(std::string_view path) {
  if (path.empty()) return ".";
  std::string_view p = trim_trailing(path);
  if (p == "/") return "/";
  auto slash = p.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // "/a" has its slash at 0, so the answer is "/". For "a//b" the text before the last slash is
  // "a/", which is trimmed to "a".
  return std::string(trim_trailing(slash == 0 ? p.substr(0, 1) : p.substr(0, slash)));
}

std::string basename(std::string_view path, std::string_view ext) {
  std::string_view base = last_segment(path);
  // The suffix is removed only when it is shorter than the name: basename("a.txt", ".txt") is "a",
  // but basename(".txt", ".txt") stays ".txt".
  if (!ext.empty() && ext != base && base.size() >= ext.size() && base.substr(base.size() - ext.size()) == ext)
    base.remove_suffix(ext.size());
  return std::string(base);
}

std::string extname(std::string_view path) {
  std::string_view base = last_segment(path);
  auto dot = base.rfind('.');
  // A leading dot names a hidden file, not an extension.
  if (dot == std::string_view::npos || dot == 0 || base == "..") return {};
  return std::string(base.substr(dot));
}

}  // namespace quillet::commands::paths
