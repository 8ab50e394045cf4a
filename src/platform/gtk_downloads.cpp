#include "gtk_downloads.h"

#include <fcntl.h>
#include <glib/gstdio.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "shell/download_name.h"

namespace quillet::platform {
namespace {

// Set on a download once its file is reserved, so a failure can remove it.
constexpr const char* kReservedKey = "quillet-reserved-path";

// Reserves the file by creating it empty: two downloads of one name at the
// same moment then never pick the same file.
bool reserve(const std::string& path) {
  int fd = g_open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno != EEXIST) std::fprintf(stderr, "download: cannot create %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  close(fd);
  return true;
}

gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested, gpointer) {
  const std::string dir = downloads_directory();
  if (g_mkdir_with_parents(dir.c_str(), 0755) != 0) {
    std::fprintf(stderr, "download: cannot create the folder %s: %s\n", dir.c_str(), std::strerror(errno));
    webkit_download_cancel(download);
    return TRUE;
  }
  const std::string name = shell::download_file_name(suggested ? suggested : "");
  std::string path;
  auto claimed = shell::claim_free_name(name, [&](const std::string& candidate) {
    gchar* p = g_build_filename(dir.c_str(), candidate.c_str(), nullptr);
    path = p;
    g_free(p);
    return reserve(path);
  });
  if (!claimed) {
    std::fprintf(stderr, "download: no free file name for %s in %s\n", name.c_str(), dir.c_str());
    webkit_download_cancel(download);
    return TRUE;
  }
  g_object_set_data_full(G_OBJECT(download), kReservedKey, g_strdup(path.c_str()), g_free);
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  // The reserved empty file is ours to replace.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

void on_failed(WebKitDownload* download, GError* error, gpointer) {
  const auto* path = static_cast<const char*>(g_object_get_data(G_OBJECT(download), kReservedKey));
  std::fprintf(stderr, "download: %s failed: %s\n", path ? path : "a download", error ? error->message : "unknown");
  // Only the empty file reserved for it; never a file the transfer completed.
  GStatBuf st;
  if (path && g_stat(path, &st) == 0 && st.st_size == 0) g_unlink(path);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
}

}  // namespace

std::string downloads_directory() {
  if (const gchar* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) return dir;
  gchar* fallback = g_build_filename(g_get_home_dir(), "Downloads", nullptr);
  std::string out(fallback);
  g_free(fallback);
  return out;
}

void save_downloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

}  // namespace quillet::platform
