// The program's profile on disk: its data folder, private to the user. No
// GTK or WebKit here: a further start uses it before (and instead of) them.
#pragma once

#include <string>

namespace quillet::platform {

// The per-user data folder of the program: the XDG data folder joined with
// the identifier. The web view's profile lives here, its cache inside it.
std::string data_directory();

// Makes the data folder private to the user (0700, also when it exists with
// wider rights: the sign-in tokens are kept there) and answers its path.
// Throws std::runtime_error when it cannot be made or is not a folder of
// this user.
std::string prepare_data_directory();

// Points the GL drivers' shader caches into the data folder's cache, so the
// process tree writes nothing outside it. Before any GL or GTK start.
void keep_driver_caches_in(const std::string& data_dir);

}  // namespace quillet::platform
