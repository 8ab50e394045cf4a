// Which file of the built front end answers a request to the web edition, and
// with which headers. Pure: the file system is asked through `is_file` only.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace quillet::site {

struct Route {
  int status = 200;           // 200, 400 (malformed path), 404 or 405
  std::string file;           // path below the served folder, without a leading '/'
  std::string content_type;   // empty unless status is 200
  std::string cache_control;  // empty unless status is 200
};

// `is_file(p)` tells whether p (relative, '/'-separated, already decoded and
// free of "." and ".." segments) names a regular file of the served folder.
using IsFile = std::function<bool(const std::string&)>;

// `method` is the request's method, `target` its request target (path with an
// optional query, percent-encoded as sent).
Route route(std::string_view method, std::string_view target, const IsFile& is_file);

// Content type by file name extension; unknown ones are application/octet-stream.
std::string content_type_for(std::string_view file);

}  // namespace quillet::site
