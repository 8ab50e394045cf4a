// The floor of the shell's start-up: a bare WebKitGTK page. Initialises GTK,
// opens a window with a web view of its own web context (data in the scratch
// home) and loads a one-line page; prints its milestones, "loaded main
// <epoch ms>" when the load has finished, as the load probe does, and keeps
// running until killed.
//
// Given a folder (`quillet_shell_bare_probe dist`), it loads that folder's
// index.html instead, every file read from disk as it is asked for and
// answered at once on the main thread through a custom scheme of its own:
// the same files as the program's page with none of the program's code (no
// compressed table, no worker, no page scripts), so what is left between
// this and the one-line page is WebKit's own cost of such a page. Each
// answer is printed as the load probe prints its own.
#include <chrono>
#include <cstdio>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

constexpr const char* kScheme = "bare-files";
constexpr const char* kOrigin = "bare-files://localhost";
std::string folder;

void mark(const char* what) {
  auto now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  std::printf("%s %lld\n", what, static_cast<long long>(now.count()));
  std::fflush(stdout);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED) mark("loaded main");
}

const char* type_of(const std::string& path) {
  auto ends = [&](const char* ext) { return path.ends_with(ext); };
  if (ends(".html")) return "text/html";
  if (ends(".js")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".woff2")) return "font/woff2";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  if (ends(".json")) return "application/json";
  return "application/octet-stream";
}

long long now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void on_request(WebKitURISchemeRequest* request, gpointer) {
  const long long asked = now_us();
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/" || path.find("..") != std::string::npos) path = "/index.html";
  gchar* bytes = nullptr;
  gsize size = 0;
  if (!g_file_get_contents((folder + path).c_str(), &bytes, &size, nullptr)) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no file %s", path.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(bytes, gssize(size), g_free);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(size));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_content_type(response, type_of(path));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", kOrigin);
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  // As the load probe's answer lines: read and answered at once.
  const long long answered = now_us();
  std::printf("answer %s 200 %zu %lld %lld %lld\n", webkit_uri_scheme_request_get_uri(request), size_t(size), asked,
              answered, answered);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  mark("run");
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "bare probe: cannot open the display\n");
    return 1;
  }
  if (argc > 1) folder = argv[1];
  mark("gtk-ready");
  WebKitWebContext* context = webkit_web_context_new();
  if (!folder.empty()) {
    webkit_web_context_register_uri_scheme(context, kScheme, on_request, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  }
  mark("context-built");
  GtkWidget* view = webkit_web_view_new_with_context(context);
  g_object_unref(context);
  mark("view-created");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 720);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  mark("window-created");
  if (folder.empty())
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><title>bare</title><p>bare</p>", nullptr);
  else
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), (std::string(kOrigin) + "/index.html").c_str());
  gtk_main();
  return 0;
}
