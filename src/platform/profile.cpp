#include "profile.h"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "shell/app_context.h"

namespace quillet::platform {

std::string data_directory() {
  gchar* path = g_build_filename(g_get_user_data_dir(), std::string(shell::kIdentifier).c_str(), nullptr);
  std::string out(path);
  g_free(path);
  return out;
}

std::string prepare_data_directory() {
  std::string dir = data_directory();
  gchar* parent = g_path_get_dirname(dir.c_str());
  int made = g_mkdir_with_parents(parent, 0700);
  g_free(parent);
  if (made != 0 || (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST))
    throw std::runtime_error("cannot create the data folder " + dir + ": " + std::strerror(errno));
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid())
    throw std::runtime_error(dir + " is not a folder of this user");
  if ((st.st_mode & 077) != 0 && chmod(dir.c_str(), 0700) != 0)
    throw std::runtime_error("cannot make the data folder " + dir + " private: " + std::strerror(errno));
  return dir;
}

void keep_driver_caches_in(const std::string& data_dir) {
  const std::string cache = data_dir + "/cache/gl";
  // The drivers make only the last folder of the path, or none: without it
  // Mesa falls back to no cache, which is safe too.
  g_mkdir_with_parents(cache.c_str(), 0700);
  // Mesa's, and the proprietary NVIDIA driver's.
  setenv("MESA_SHADER_CACHE_DIR", cache.c_str(), 1);
  setenv("__GL_SHADER_DISK_CACHE_PATH", cache.c_str(), 1);
}

}  // namespace quillet::platform
