// Downloads of the web views: saved without a dialog into the user's
// Downloads folder under the offered name, never over an existing file.
#pragma once

#include <functional>
#include <string>

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace quillet::platform {

// The folder downloads land in: the XDG download folder (user-dirs.dirs),
// else ~/Downloads. Not created here.
std::string downloads_directory();

struct DownloadHooks {
  // Whether the view may download the address; a refused download is
  // cancelled before anything is written.
  std::function<bool(WebKitWebView* view, const std::string& uri)> may_download;
  // Once a download of the view has ended: `problem` is null when the file
  // was saved, else says in plain words why it was not.
  std::function<void(WebKitWebView* view, const std::string& uri, const std::string* problem)> ended;
};

// Saves every download of the context's web views as above.
void save_downloads(WebKitWebContext* context, DownloadHooks hooks);

}  // namespace quillet::platform
