#include "route.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

namespace quillet::site {

namespace {

// Content-hashed build output: a new build gets new names, so these never change.
constexpr std::string_view kHashedDir = "assets/";
constexpr std::string_view kDownloadsDir = "downloads/";
constexpr std::string_view kIndex = "index.html";
constexpr std::string_view kForever = "public, max-age=31536000, immutable";
// Files whose name stays while their content changes between builds: a stale
// copy would keep an old page, build stamp or service worker alive.
constexpr std::array<std::string_view, 3> kNeverCached = {"index.html", "version.json", "sw.js"};
constexpr std::string_view kNoStore = "no-store";
// The remaining root files (manifest, icons) keep their names too, but a stale
// copy is harmless; the browser asks again before using it.
constexpr std::string_view kRevalidate = "no-cache";

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes %XX; nullopt on a broken escape or a decoded NUL or backslash.
std::optional<std::string> decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size()) return std::nullopt;
      const int hi = hex(s[i + 1]), lo = hex(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    if (c == '\0' || c == '\\') return std::nullopt;
    out.push_back(c);
  }
  return out;
}

// Drops empty segments; nullopt when a segment is "." or "..".
std::optional<std::string> normalise(std::string_view path) {
  std::string out;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view seg = path.substr(start, end - start);
    if (seg == "." || seg == "..") return std::nullopt;
    if (!seg.empty()) {
      if (!out.empty()) out.push_back('/');
      out.append(seg);
    }
    start = end + 1;
  }
  return out;
}

bool has_extension(std::string_view file) {
  const std::size_t slash = file.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? file : file.substr(slash + 1);
  return last.find('.') != std::string_view::npos;
}

std::string cache_for(std::string_view file) {
  if (file.starts_with(kHashedDir)) return std::string(kForever);
  for (std::string_view name : kNeverCached)
    if (file == name) return std::string(kNoStore);
  return std::string(kRevalidate);
}

Route found(std::string file) {
  Route r;
  r.content_type = content_type_for(file);
  r.cache_control = cache_for(file);
  r.file = std::move(file);
  return r;
}

Route failed(int status) {
  Route r;
  r.status = status;
  return r;
}

}  // namespace

std::string content_type_for(std::string_view file) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kTypes = {{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  for (const auto& [ext, type] : kTypes)
    if (file.ends_with(ext)) return std::string(type);
  return "application/octet-stream";
}

bool is_origin(std::string_view url) {
  std::string_view rest;
  if (url.starts_with("http://"))
    rest = url.substr(7);
  else if (url.starts_with("https://"))
    rest = url.substr(8);
  else
    return false;
  std::string_view host = rest, port;
  if (rest.starts_with('[')) {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos) return false;
    host = rest.substr(1, close - 1);
    if (host.empty() || host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos) return false;
    rest = rest.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return false;
    port = rest.empty() ? rest : rest.substr(1);
  } else {
    const std::size_t colon = rest.find(':');
    host = rest.substr(0, colon);
    port = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (host.empty() || host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-") !=
                            std::string_view::npos)
      return false;
  }
  if (rest.find(':') != std::string_view::npos && port.empty()) return false;
  return port.size() <= 5 && port.find_first_not_of("0123456789") == std::string_view::npos;
}

std::string content_security_policy(std::string_view backend_url) {
  std::string connect = "'self'";
  while (backend_url.ends_with('/')) backend_url.remove_suffix(1);
  if (is_origin(backend_url)) {
    const bool tls = backend_url[4] == 's';
    connect += " ";
    connect += backend_url;
    connect += tls ? " wss://" : " ws://";
    connect += backend_url.substr(tls ? 8 : 7);
  }
  return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
         "connect-src " +
         connect +
         "; worker-src 'self'; manifest-src 'self'; object-src 'none'; base-uri 'self'; form-action 'self'; "
         "frame-ancestors 'none'";
}

Route route(std::string_view method, std::string_view target, const IsFile& is_file) {
  if (method != "GET" && method != "HEAD") return failed(405);
  const std::size_t q = target.find_first_of("?#");
  const std::string_view raw = target.substr(0, q);
  if (!raw.starts_with('/')) return failed(400);
  const std::optional<std::string> decoded = decode(raw);
  if (!decoded) return failed(400);
  const std::optional<std::string> file = normalise(*decoded);
  if (!file) return failed(400);

  if (file->empty()) return found(std::string(kIndex));
  if (file->starts_with(kDownloadsDir) || *file + "/" == kDownloadsDir) {
    // The manifest changes in place when a release is published: never cached.
    const std::string rest = file->substr(std::min(file->size(), kDownloadsDir.size()));
    if (rest.empty() || !is_file(Folder::kDownloads, rest)) return failed(404);
    Route r = found(rest);
    r.folder = Folder::kDownloads;
    r.cache_control = std::string(kNoStore);
    r.any_origin = true;
    return r;
  }
  if (is_file(Folder::kSite, *file)) return found(*file);
  // A missing build file must not turn into the page: the browser would run
  // HTML as a script and the fault would hide behind a blank screen.
  if (file->starts_with(kHashedDir) || *file + "/" == kHashedDir || has_extension(*file)) return failed(404);
  // Anything else is an address inside the app; the page reads it itself.
  return found(std::string(kIndex));
}

}  // namespace quillet::site
