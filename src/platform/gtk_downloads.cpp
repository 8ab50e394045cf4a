#include "gtk_downloads.h"

#include <fcntl.h>
#include <glib/gstdio.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "shell/download_name.h"

namespace quillet::platform {
namespace {

// Set on a download once its file is reserved, so a failure can remove it.
constexpr const char* kReservedKey = "quillet-reserved-path";
// Set on a download that failed, with why; "finished" follows "failed".
constexpr const char* kProblemKey = "quillet-problem";

// Reserves the file by creating it empty: two downloads of one name at the
// same moment then never pick the same file. Only a name in use moves on to
// the next number; any other error ends the download, said in `problem`.
shell::Claim reserve(const std::string& path, std::string& problem) {
  int fd = g_open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd >= 0) {
    close(fd);
    return shell::Claim::claimed;
  }
  if (errno == EEXIST) return shell::Claim::taken;
  problem = "cannot create " + path + ": " + std::strerror(errno);
  return shell::Claim::failed;
}

void fail(WebKitDownload* download, const std::string& problem) {
  g_object_set_data_full(G_OBJECT(download), kProblemKey, g_strdup(problem.c_str()), g_free);
  std::fprintf(stderr, "download: %s\n", problem.c_str());
  webkit_download_cancel(download);
}

gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested, gpointer) {
  const std::string dir = downloads_directory();
  if (g_mkdir_with_parents(dir.c_str(), 0755) != 0) {
    fail(download, "cannot create the folder " + dir + ": " + std::strerror(errno));
    return TRUE;
  }
  const std::string name = shell::download_file_name(suggested ? suggested : "");
  std::string path, problem;
  auto claimed = shell::claim_free_name(name, [&](const std::string& candidate) {
    gchar* p = g_build_filename(dir.c_str(), candidate.c_str(), nullptr);
    path = p;
    g_free(p);
    return reserve(path, problem);
  });
  if (!claimed) {
    fail(download, problem.empty() ? "no free file name for " + name + " in " + dir : problem);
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
  if (!g_object_get_data(G_OBJECT(download), kProblemKey)) {
    std::string problem = std::string("saving ") + (path ? path : "a download") +
                          " failed: " + (error ? error->message : "unknown error");
    g_object_set_data_full(G_OBJECT(download), kProblemKey, g_strdup(problem.c_str()), g_free);
    std::fprintf(stderr, "download: %s\n", problem.c_str());
  }
  // Only the empty file reserved for it; never a file the transfer completed.
  GStatBuf st;
  if (path && g_stat(path, &st) == 0 && st.st_size == 0) g_unlink(path);
}

void on_finished(WebKitDownload* download, gpointer data) {
  const auto& hooks = *static_cast<const DownloadHooks*>(data);
  if (!hooks.ended) return;
  WebKitWebView* view = webkit_download_get_web_view(download);
  if (!view) return;
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  const auto* problem = static_cast<const char*>(g_object_get_data(G_OBJECT(download), kProblemKey));
  const std::string why = problem ? problem : "";
  hooks.ended(view, uri ? uri : "", problem ? &why : nullptr);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  const auto& hooks = *static_cast<const DownloadHooks*>(data);
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  WebKitWebView* view = webkit_download_get_web_view(download);
  if (!view || !uri || (hooks.may_download && !hooks.may_download(view, uri))) {
    std::fprintf(stderr, "download: refused a download the app's page did not start\n");
    webkit_download_cancel(download);
    return;
  }
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), data);
}

}  // namespace

std::string downloads_directory() {
  if (const gchar* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) return dir;
  gchar* fallback = g_build_filename(g_get_home_dir(), "Downloads", nullptr);
  std::string out(fallback);
  g_free(fallback);
  return out;
}

void save_downloads(WebKitWebContext* context, DownloadHooks hooks) {
  // Lives as long as the context: freed with the signal's connection.
  g_signal_connect_data(
      context, "download-started", G_CALLBACK(on_download_started), new DownloadHooks(std::move(hooks)),
      [](gpointer data, GClosure*) { delete static_cast<DownloadHooks*>(data); }, GConnectFlags(0));
}

}  // namespace quillet::platform
