// A stand-in for another program the user drags from: a window titled
// "quillet-drag-source" that offers the addresses given as arguments as a
// URI list (and as text), the way a file manager or a browser offers a file
// or a link. It prints "ended" when a drag from it is over.
#include <gtk/gtk.h>

#include <cstdio>
#include <vector>

namespace {

std::vector<gchar*> uris;

void on_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint info, guint, gpointer) {
  if (info == 0) {
    gtk_selection_data_set_uris(data, uris.data());
  } else {
    gtk_selection_data_set_text(data, uris.front(), -1);
  }
}

void on_end(GtkWidget*, GdkDragContext*, gpointer) {
  std::puts("ended");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s URI...\n", argv[0]);
    return 2;
  }
  for (int i = 1; i < argc; ++i) uris.push_back(argv[i]);
  uris.push_back(nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "quillet-drag-source");
  gtk_window_set_default_size(GTK_WINDOW(window), 160, 160);
  GtkWidget* area = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), area);
  static GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0},
                                     {const_cast<gchar*>("text/plain"), 0, 1}};
  gtk_drag_source_set(area, GDK_BUTTON1_MASK, targets, 2, GdkDragAction(GDK_ACTION_COPY | GDK_ACTION_LINK));
  g_signal_connect(area, "drag-data-get", G_CALLBACK(on_get), nullptr);
  g_signal_connect(area, "drag-end", G_CALLBACK(on_end), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
