/*
 * Answers a request from an asset table. The request path gives a key, and four candidates are
 * looked up in turn. The first one that decodes gives a 200, with HTML repaired to UTF-8; if none
 * decodes, a 500 plain-text body names the path.
 */
#include <array>

#include "assets.h"
#include "paths.h"

namespace quillet::assets {

Response answer(std::string_view request_uri, const AssetTable& table, std::string_view local_origin) {
  Response r;
  r.allow_origin = std::string(local_origin);

  const std::string path = request_path(request_uri, local_origin);
  const std::string key = key_of(path);
  const std::array<std::string, 4> candidates{key, key + ".html", key + "/index.html", "/index.html"};
  for (const std::string& candidate : candidates) {
    std::optional<std::vector<std::uint8_t>> body = table.lookup(candidate);
    if (!body) continue;
    if (candidate.ends_with(".html")) {
      const std::string text = utf8_lossy(*body);
      body->assign(text.begin(), text.end());
    }
    r.status = 200;
    // Typed by the request path, not by the candidate, so a missed "/app.js" answered with
    // index.html stays text/javascript.
    r.content_type = content_type(path, *body);
    r.body = std::move(*body);
    return r;
  }

  static constexpr std::string_view kNotFound = "asset not found: ";
  r.status = 500;
  r.content_type = "text/plain";
  r.body.reserve(kNotFound.size() + path.size());
  r.body.insert(r.body.end(), kNotFound.begin(), kNotFound.end());
  r.body.insert(r.body.end(), path.begin(), path.end());
  return r;
}

}  // namespace quillet::assets
