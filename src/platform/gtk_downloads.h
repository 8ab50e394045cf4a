// Downloads of the web views: saved without a dialog into the user's
// Downloads folder under the offered name, never over an existing file.
#pragma once

#include <string>

typedef struct _WebKitWebContext WebKitWebContext;

namespace quillet::platform {

// The folder downloads land in: the XDG download folder (user-dirs.dirs),
// else ~/Downloads. Not created here.
std::string downloads_directory();

// Saves every download of the context's web views as above.
void save_downloads(WebKitWebContext* context);

}  // namespace quillet::platform
