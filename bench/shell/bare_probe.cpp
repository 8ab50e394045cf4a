// The floor of the shell's start-up: a bare WebKitGTK page. Initialises GTK,
// opens a window with a web view of its own web context (data in the scratch
// home) and loads a one-line page; prints "loaded main <epoch ms>" when the
// load has finished, as the load probe does, and keeps running until killed.
#include <chrono>
#include <cstdio>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  std::printf("loaded main %lld\n", static_cast<long long>(now.count()));
  std::fflush(stdout);
}

}  // namespace

int main() {
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "bare probe: cannot open the display\n");
    return 1;
  }
  WebKitWebContext* context = webkit_web_context_new();
  GtkWidget* view = webkit_web_view_new_with_context(context);
  g_object_unref(context);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 720);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><title>bare</title><p>bare</p>", nullptr);
  gtk_main();
  return 0;
}
