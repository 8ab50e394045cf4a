// Which file of the built front end answers a request to the web edition, and
// with which headers. Pure: the file system is asked through `is_file` only.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace quillet::site {

// The two folders the site serves: the built front end at the root, and
// the stand-in download server's files below "/downloads/".
enum class Folder { kSite, kDownloads };

struct Route {
  int status = 200;  // 200, 400 (malformed path), 404 or 405
  Folder folder = Folder::kSite;
  std::string file;           // path below that folder, without a leading '/'
  std::string content_type;   // empty unless status is 200
  std::string cache_control;  // empty unless status is 200
  // Download files are read by the app's own page on another origin.
  bool any_origin = false;
};

// `is_file(folder, p)` tells whether p (relative, '/'-separated, already
// decoded and free of "." and ".." segments) names a regular file of folder.
using IsFile = std::function<bool(Folder, const std::string&)>;

// `method` is the request's method, `target` its request target (path with an
// optional query, percent-encoded as sent).
Route route(std::string_view method, std::string_view target, const IsFile& is_file);

// The page's content security policy: its own scripts, styles (and the
// style elements it makes), images and workers, the backend at
// `backend_url` (HTTP and its websocket) besides its own origin, and never
// inside a frame. An empty `backend_url` allows the own origin only.
std::string content_security_policy(std::string_view backend_url);

// Whether `url` is an http or https origin (scheme, host, optional port and
// nothing else), safe to name in a header.
bool is_origin(std::string_view url);

// Content type by file name extension; unknown ones are application/octet-stream.
std::string content_type_for(std::string_view file);

}  // namespace quillet::site
