// The program's profile on disk: its data folder, private to the user. No
// GTK or WebKit here: a further start uses it before (and instead of) them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::platform {

// The user's data folder by the XDG rules: XDG_DATA_HOME when it is set to
// an absolute path (a relative one is invalid and ignored), else
// ~/.local/share.
std::string user_data_folder(const char* xdg_data_home, std::string_view home);

// The per-user data folder of the program: the XDG data folder joined with
// the identifier. The web view's profile lives here, its cache inside it.
std::string data_directory();

// Makes the data folder private to the user (0700, also when it exists with
// wider rights: the sign-in tokens are kept there) and answers its path.
// Throws std::runtime_error when it cannot be made or is not a folder of
// this user.
std::string prepare_data_directory();

// Whether a database file of the web view's local storage can be one: a
// file whose first bytes (`head`) are not a database's, or an empty one with
// no write-ahead log (`wal_size`) to rebuild it from. The web view would
// delete such a file without a word and start over.
bool could_be_database(std::string_view head, std::uintmax_t size, std::uintmax_t wal_size);

// The folder of the data folder where unreadable local storage is kept.
inline constexpr std::string_view kUnreadableFolder = "unreadable";

// Moves each local-storage database of the profile that cannot be one,
// with its journal files, into the data folder's "unreadable" folder, named
// with `stamp`, before the web view opens them. Answers the new paths of the
// databases moved. Nothing is removed: a file that cannot be moved is left.
std::vector<std::string> set_aside_unreadable_storage(const std::string& data_dir, std::string_view stamp);

// Points the GL drivers' shader caches into the data folder's cache, so the
// process tree writes nothing outside it. Before any GL or GTK start.
void keep_driver_caches_in(const std::string& data_dir);

}  // namespace quillet::platform
