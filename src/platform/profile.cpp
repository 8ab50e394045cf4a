/*
 * Finds the per-user data folder by the XDG rules and makes it private. Before the web view
 * starts, it moves local-storage databases that cannot be databases out of the way and points the
 * GL shader caches into the folder. The later steps take the path that prepare_data_directory
 * answers.
 */
#include "profile.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "shell/app_context.h"

namespace quillet::platform {

// A null or relative value falls back to the home folder: with home /home/u, an unset or relative
// XDG_DATA_HOME gives /home/u/.local/share, while /data gives /data.
std::string user_data_folder(const char* xdg_data_home, std::string_view home) {
  if (xdg_data_home && g_path_is_absolute(xdg_data_home)) return xdg_data_home;
  return std::string(home) + "/.local/share";
}

std::string data_directory() {
  // Not GLib's, which takes a relative XDG_DATA_HOME as it stands: the
  // profile would then depend on the folder the program was started in.
  const std::string base = user_data_folder(std::getenv("XDG_DATA_HOME"), g_get_home_dir());
  gchar* path = g_build_filename(base.c_str(), std::string(shell::kIdentifier).c_str(), nullptr);
  std::string out(path);
  g_free(path);
  return out;
}

std::string prepare_data_directory() {
  std::string dir = data_directory();
  gchar* parent = g_path_get_dirname(dir.c_str());
  // Only the parents are made here; the last folder is made by mkdir on its own, so an existing
  // one (EEXIST) passes while any other failure throws.
  int made = g_mkdir_with_parents(parent, 0700);
  g_free(parent);
  if (made != 0 || (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST))
    throw std::runtime_error("cannot create the data folder " + dir + ": " + std::strerror(errno));
  struct stat st {};
  // lstat, not stat: a symbolic link in the folder's place is not a directory here and is refused,
  // as is a folder owned by another user.
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid())
    throw std::runtime_error(dir + " is not a folder of this user");
  // Only group or other bits lead to chmod: a folder at 0755 keeps 055 after the mask and is set
  // to 0700.
  if ((st.st_mode & 077) != 0 && chmod(dir.c_str(), 0700) != 0)
    throw std::runtime_error("cannot make the data folder " + dir + " private: " + std::strerror(errno));
  return dir;
}

bool could_be_database(std::string_view head, std::uintmax_t size, std::uintmax_t wal_size) {
  // The 16 bytes include the final NUL, so a head shorter than that never matches; an empty file
  // passes only beside a non-empty write-ahead log.
  static constexpr std::string_view kMagic{"SQLite format 3\0", 16};
  if (size == 0) return wal_size > 0;
  return head.starts_with(kMagic);
}

namespace {

// A missing file counts as size 0, so an absent -wal reads as an empty log.
std::uintmax_t size_of(const std::string& path) {
  GStatBuf st;
  return g_stat(path.c_str(), &st) == 0 ? std::uintmax_t(st.st_size) : 0;
}

}  // namespace

std::vector<std::string> set_aside_unreadable_storage(const std::string& data_dir, std::string_view stamp) {
  std::vector<std::string> moved;
  const std::string storage = data_dir + "/localstorage";
  GDir* dir = g_dir_open(storage.c_str(), 0, nullptr);
  if (!dir) return moved;
  std::vector<std::string> databases;
  // Names are collected and the listing closed before any rename, so the folder is not changed
  // while it is read.
  while (const gchar* name = g_dir_read_name(dir))
    if (g_str_has_suffix(name, ".localstorage")) databases.emplace_back(name);
  g_dir_close(dir);
  for (const auto& name : databases) {
    const std::string path = storage + "/" + name;
    std::string head(16, '\0');
    std::ifstream in(path, std::ios::binary);
    in.read(head.data(), std::streamsize(head.size()));
    head.resize(std::size_t(in.gcount()));
    if (could_be_database(head, size_of(path), size_of(path + "-wal"))) continue;
    const std::string aside = data_dir + "/" + std::string(kUnreadableFolder);
    g_mkdir_with_parents(aside.c_str(), 0700);
    // Never over a copy kept earlier.
    std::string target = aside + "/" + name + "." + std::string(stamp);
    // With stamp S, if a.localstorage.S is taken the name becomes a.localstorage.S-1, then S-2,
    // until one is free.
    for (int n = 1; g_file_test(target.c_str(), G_FILE_TEST_EXISTS); ++n)
      target = aside + "/" + name + "." + std::string(stamp) + "-" + std::to_string(n);
    if (g_rename(path.c_str(), target.c_str()) != 0) {
      std::fprintf(stderr, "shell: cannot keep the unreadable %s aside: %s\n", path.c_str(), std::strerror(errno));
      continue;
    }
    // Its journal belongs to it, not to the database made in its place.
    for (const char* journal : {"-wal", "-shm"}) g_rename((path + journal).c_str(), (target + journal).c_str());
    std::fprintf(stderr, "shell: the local storage %s could not be read; kept as %s\n", path.c_str(), target.c_str());
    moved.push_back(target);
  }
  return moved;
}

void keep_driver_caches_in(const std::string& data_dir) {
  const std::string cache = data_dir + "/cache/gl";
  // The drivers make only the last folder of the path, or none: without it
  // Mesa falls back to no cache, which is safe too.
  g_mkdir_with_parents(cache.c_str(), 0700);
  // Mesa's, and the proprietary NVIDIA driver's.
  setenv("MESA_SHADER_CACHE_DIR", cache.c_str(), 1);
  // The third argument 1 overwrites values already set in the environment.
  setenv("__GL_SHADER_DISK_CACHE_PATH", cache.c_str(), 1);
}

}  // namespace quillet::platform
