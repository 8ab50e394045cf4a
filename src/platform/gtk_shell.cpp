#include "gtk_shell.h"

#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gsettingsbackend.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string_view>

#include "assets/assets.h"
#include "shell/bridge.h"
#include "shell/command_bridge.h"
#include "shell/navigation.h"
#include "shell/recovery.h"
#include "gtk_downloads.h"
#include "platform.h"

namespace quillet::platform {
namespace {

using shell::AppContext;
using shell::Dispatcher;

// A request to the page's storage that is answered only after the network
// process has handled every storage write the page sent before it: both go on
// the web process's one connection to it and are handled by one queue there.
constexpr std::string_view kStorageRoundTrip = "await indexedDB.databases(); return true;";
constexpr std::chrono::milliseconds kStorageRoundTripLimit{5000};

// Moves a std::function through a C callback's user data. An exception
// escaping a task must not unwind through GLib: it is reported and dropped.
using Task = std::function<void()>;
void run_task(Task& task) {
  try {
    task();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "shell: a task failed: %s\n", e.what());
  }
}
gboolean run_task_once(gpointer data) {
  run_task(*static_cast<Task*>(data));
  return G_SOURCE_REMOVE;
}
void delete_task(gpointer data) { delete static_cast<Task*>(data); }

class GtkShell;

class GtkShellWindow final : public shell::Window {
 public:
  GtkShellWindow(std::string label, GtkWidget* window, WebKitWebView* view)
      : label_(std::move(label)), window_(window), view_(view) {}

  std::string label() const override { return label_; }
  std::string title() const override {
    const char* t = gtk_window_get_title(GTK_WINDOW(window_));
    return t ? t : "";
  }
  shell::Size inner_size() const override {
    return {gtk_widget_get_allocated_width(GTK_WIDGET(view_)), gtk_widget_get_allocated_height(GTK_WIDGET(view_))};
  }
  shell::Size outer_size() const override {
    GdkRectangle r = frame();
    return {r.width, r.height};
  }
  shell::Position inner_position() const override {
    shell::Position p;
    if (GdkWindow* w = gtk_widget_get_window(window_)) gdk_window_get_origin(w, &p.x, &p.y);
    return p;
  }
  shell::Position outer_position() const override {
    GdkRectangle r = frame();
    return {r.x, r.y};
  }
  double scale_factor() const override { return gtk_widget_get_scale_factor(window_); }
  bool is_visible() const override { return gtk_widget_get_visible(window_); }
  bool is_minimized() const override { return has_state(GDK_WINDOW_STATE_ICONIFIED); }
  bool is_maximized() const override { return has_state(GDK_WINDOW_STATE_MAXIMIZED); }
  bool is_fullscreen() const override { return has_state(GDK_WINDOW_STATE_FULLSCREEN); }
  bool is_focused() const override { return gtk_window_is_active(GTK_WINDOW(window_)); }
  bool is_resizable() const override { return gtk_window_get_resizable(GTK_WINDOW(window_)); }
  bool is_decorated() const override { return gtk_window_get_decorated(GTK_WINDOW(window_)); }
  void unminimize() override {
    if (is_minimized()) gtk_window_deiconify(GTK_WINDOW(window_));
  }
  void focus() override {
    if (is_visible() && !is_minimized() && !is_focused())
      gtk_window_present_with_time(GTK_WINDOW(window_), GDK_CURRENT_TIME);
  }

  WebKitWebView* view() const { return view_; }
  GtkWidget* widget() const { return window_; }
  // Counts page loads, so an answer meant for an earlier page is dropped.
  std::uint64_t generation = 0;
  // The address of the page the view shows, as of its last load commit. The
  // view's own address changes as soon as a load starts, while the page that
  // calls is still the one before.
  std::string committed_uri;
  // The app's page address, loaded again when its process has died.
  std::string page_uri;
  // When the page's process last died and the page was loaded again.
  std::optional<std::chrono::steady_clock::time_point> last_crash;

 private:
  // The window with its decorations; empty before it is realized.
  GdkRectangle frame() const {
    GdkRectangle r{};
    if (GdkWindow* w = gtk_widget_get_window(window_)) gdk_window_get_frame_extents(w, &r);
    return r;
  }
  bool has_state(GdkWindowState state) const {
    GdkWindow* w = gtk_widget_get_window(window_);
    return w && (gdk_window_get_state(w) & state);
  }
  std::string label_;
  GtkWidget* window_;
  WebKitWebView* view_;
};

class GtkShell final : public shell::ShellHost {
 public:
  GtkShell(std::shared_ptr<const AppContext> context, std::string key, const GtkEnvironment& probes)
      : context_(std::move(context)),
        bridge_(*this, std::move(key)),
        on_page_loaded_(probes.on_page_loaded),
        on_answer_(probes.on_answer),
        page_report_script_(probes.page_report_script),
        on_page_report_(probes.on_page_report),
        may_hand_out_(probes.may_hand_out),
        hand_out_(probes.hand_out) {
    keep_settings_in_memory();
    if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("cannot open the display");
    // GTK would otherwise keep a recently-used list in the user's data folder.
    g_object_set(gtk_settings_get_default(), "gtk-recent-files-enabled", FALSE, nullptr);
    loop_ = g_main_loop_new(nullptr, FALSE);
    pool_ = g_thread_pool_new(
        [](gpointer data, gpointer) {
          std::unique_ptr<Task> task(static_cast<Task*>(data));
          run_task(*task);
        },
        nullptr, gint(g_get_num_processors()), FALSE, nullptr);
    if (!pool_) throw std::runtime_error("cannot start the worker pool");

    std::string data_dir = data_directory();
    // Before the web view opens its storage, which would drop an unreadable
    // database without a word.
    {
      GDateTime* now = g_date_time_new_now_utc();
      gchar* stamp = g_date_time_format(now, "%Y%m%dT%H%M%SZ");
      storage_set_aside_ = !set_aside_unreadable_storage(data_dir, stamp).empty();
      g_free(stamp);
      g_date_time_unref(now);
    }
    std::string cache_dir = data_dir + "/cache";
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    web_context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    // The document viewer's model keeps no resource that nothing uses yet,
    // so each module the page preloads was fetched and decoded a second time
    // when the page imported it, sometimes before the load had finished.
    webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
    save_downloads(web_context_, download_hooks());

    std::string scheme(shell::kLocalScheme);
    webkit_web_context_register_uri_scheme(web_context_, scheme.c_str(), &GtkShell::on_scheme_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

#ifdef QUILLET_AUTOMATION
    // Test builds only: let WebKitWebDriver drive the main view.
    if (std::getenv("WEBKIT_INSPECTOR_SERVER")) {
      automation_ = true;
      webkit_web_context_set_automation_allowed(web_context_, TRUE);
      g_signal_connect(web_context_, "automation-started", G_CALLBACK(&GtkShell::on_automation_started), this);
    }
#endif
  }

  ~GtkShell() override {
    // Windows closed as the loop ended are still passing their page's last
    // writes on, their pages still asking for files meanwhile; each is done
    // by its own limit at the latest.
    while (!closing_.empty()) g_main_context_iteration(nullptr, TRUE);
    // Answers still in flight hold the shell; let them finish first.
    g_thread_pool_free(pool_, FALSE, TRUE);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    // The widgets, web views and web context may outlive this object (GTK and
    // WebKit hold their own references): nothing of theirs may call back here.
    for (auto& [_, w] : windows_) {
      g_signal_handlers_disconnect_by_data(w->widget(), this);
      g_signal_handlers_disconnect_by_data(w->widget(), w->view());
      g_signal_handlers_disconnect_by_data(w->view(), w.get());
      g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(w->view()), this);
      g_object_set_data(G_OBJECT(w->view()), "quillet-shell", nullptr);
    }
    g_signal_handlers_disconnect_by_data(web_context_, this);
    windows_.clear();
    g_object_unref(web_context_);
    g_main_loop_unref(loop_);
  }

  // ---- shell::Shell ----
  const AppContext& context() const override { return *context_; }

  void run_on_main(std::function<void()> work) override {
    g_idle_add_full(G_PRIORITY_DEFAULT, run_task_once, new Task(std::move(work)), delete_task);
  }

  void run_on_worker(std::function<void()> work) override {
    g_thread_pool_push(pool_, new Task(std::move(work)), nullptr);
  }

  shell::Window* window(std::string_view label) override {
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second.get();
  }

  std::vector<std::string> window_labels() const override {
    std::vector<std::string> out;
    for (const auto& [label, _] : windows_) out.push_back(label);
    return out;
  }

  void eval_script(std::string_view webview_label, const std::string& script) override {
    auto it = windows_.find(std::string(webview_label));
    if (it == windows_.end()) return;
    webkit_web_view_evaluate_javascript(it->second->view(), script.c_str(), gssize(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }

  std::uint64_t page_generation(std::string_view webview_label) const override {
    auto it = windows_.find(std::string(webview_label));
    return it == windows_.end() ? 0 : it->second->generation;
  }

  void exit(int code) override {
    if (!running_) std::exit(code);
    exit_code_ = code;
    exiting_ = true;
    close_windows();
    end_loop_if_closed();
  }

  // ---- shell::ShellHost ----
  void set_page_scripts(std::vector<std::string> scripts) override { scripts_ = std::move(scripts); }

  void set_dispatcher(std::unique_ptr<Dispatcher> dispatcher) override {
    bridge_.set_dispatcher(std::move(dispatcher));
  }

  void create_window(const shell::WindowDefinition& def) override {
    if (windows_.count(def.label)) return;  // made early for an automation session
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The bridge and its key, and the other page scripts, go into the app's
    // own page only.
    const std::string app_pages = std::string(shell::kLocalOrigin) + "/*";
    const char* const allow[] = {app_pages.c_str(), nullptr};
    for (const auto& source : scripts_) {
      WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
      webkit_user_content_manager_add_script(content, script);
      webkit_user_script_unref(script);
    }
    std::string handler(shell::kBridgeHandlerName);
    g_signal_connect(content, ("script-message-received::" + handler).c_str(), G_CALLBACK(&GtkShell::on_script_message),
                     this);
    if (!webkit_user_content_manager_register_script_message_handler(content, handler.c_str())) {
      g_object_unref(content);
      throw std::runtime_error("cannot register the command bridge");
    }

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);

    GtkWidget* view_widget = GTK_WIDGET(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager", content, "settings",
                     settings, "is-controlled-by-automation", automation_ ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    if (!view_widget) throw std::runtime_error("cannot create the web view");
    WebKitWebView* view = WEBKIT_WEB_VIEW(view_widget);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (!window) throw std::runtime_error("cannot create the window");
    GtkWindow* w = GTK_WINDOW(window);
    gtk_window_set_title(w, def.title.c_str());
    gtk_window_set_default_size(w, def.width, def.height);
    if (def.min_width || def.min_height) {
      GdkGeometry geometry{};
      geometry.min_width = def.min_width;
      geometry.min_height = def.min_height;
      gtk_window_set_geometry_hints(w, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    if (const auto& icon = context_->default_window_icon) set_icon(w, *icon);
    gtk_container_add(GTK_CONTAINER(window), view_widget);

    auto entry = std::make_unique<GtkShellWindow>(def.label, window, view);
    GtkShellWindow* raw = entry.get();
    windows_.emplace(def.label, std::move(entry));
    g_object_set_data_full(G_OBJECT(window), "quillet-label", g_strdup(def.label.c_str()), g_free);
    g_signal_connect(window, "destroy", G_CALLBACK(&GtkShell::on_window_destroyed), this);
    g_signal_connect(window, "delete-event", G_CALLBACK(&GtkShell::on_window_delete), this);
    g_signal_connect(window, "key-press-event", G_CALLBACK(&GtkShell::on_navigation_key), view);
    g_signal_connect_after(window, "key-press-event", G_CALLBACK(&GtkShell::on_unhandled_key), view);
    g_object_set_data(G_OBJECT(view), "quillet-shell", this);
    g_signal_connect(view, "load-changed", G_CALLBACK(&GtkShell::on_load_changed), raw);
    g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkShell::on_decide_policy), raw);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(&GtkShell::on_page_process_ended), raw);
    g_signal_connect(view, "run-file-chooser", G_CALLBACK(&GtkShell::on_file_chooser), raw);
    // A close request of the web view (an automation session ending) closes its window.
    g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);

    raw->page_uri = std::string(shell::kLocalOrigin) + "/" + def.url;
    // The page says what was set aside, once.
    const std::string first_uri =
        storage_set_aside_ ? raw->page_uri + "?" + std::string(shell::kUnreadableStorageQuery) : raw->page_uri;
    storage_set_aside_ = false;
    webkit_web_view_load_uri(view, first_uri.c_str());
    gtk_widget_show_all(window);
    gtk_window_present(w);
  }

  void close_windows() override {
    // A window's close takes it out of the map.
    std::vector<GtkWidget*> open;
    for (const auto& [_, w] : windows_) open.push_back(w->widget());
    for (GtkWidget* w : open) close_keeping_storage(w);
  }

  int run_loop(std::function<void()> on_ready) override {
    on_ready_ = std::move(on_ready);
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer self) -> gboolean {
          static_cast<GtkShell*>(self)->on_ready_();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    running_ = true;
    g_main_loop_run(loop_);
    running_ = false;
    return exit_code_;
  }

 private:
  static void set_icon(GtkWindow* window, const shell::Image& icon) {
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4);
    g_bytes_unref(bytes);
    gtk_window_set_icon(window, pixbuf);
    g_object_unref(pixbuf);
  }

  // The browser's own keys. Reload and print act on keys the page left
  // unhandled (connected after the window's handler, which hands the key to
  // the page first); back and forward come first, because the page's default
  // arrow-key handling would always claim them.
  enum class BrowserKey { none, reload, reload_bypass_cache, back, forward, print };

  static BrowserKey browser_key(const GdkEventKey* event) {
    const auto mods = event->state & gtk_accelerator_get_default_mod_mask();
    const bool ctrl = mods == GDK_CONTROL_MASK, ctrl_shift = mods == (GDK_CONTROL_MASK | GDK_SHIFT_MASK);
    const bool alt = mods == GDK_MOD1_MASK, none = mods == 0;
    const guint key = gdk_keyval_to_lower(event->keyval);
    if ((none && key == GDK_KEY_F5) || (ctrl && key == GDK_KEY_r)) return BrowserKey::reload;
    if ((ctrl && key == GDK_KEY_F5) || (ctrl_shift && key == GDK_KEY_r)) return BrowserKey::reload_bypass_cache;
    if ((alt && key == GDK_KEY_Left) || (none && key == GDK_KEY_Back)) return BrowserKey::back;
    if ((alt && key == GDK_KEY_Right) || (none && key == GDK_KEY_Forward)) return BrowserKey::forward;
    if (ctrl && key == GDK_KEY_p) return BrowserKey::print;
    return BrowserKey::none;
  }

  static gboolean on_navigation_key(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* view = static_cast<WebKitWebView*>(data);
    switch (browser_key(event)) {
      case BrowserKey::back:
        webkit_web_view_go_back(view);
        return TRUE;
      case BrowserKey::forward:
        webkit_web_view_go_forward(view);
        return TRUE;
      default:
        return FALSE;
    }
  }

  static gboolean on_unhandled_key(GtkWidget* window, GdkEventKey* event, gpointer data) {
    auto* view = static_cast<WebKitWebView*>(data);
    switch (browser_key(event)) {
      case BrowserKey::reload:
        webkit_web_view_reload(view);
        return TRUE;
      case BrowserKey::reload_bypass_cache:
        webkit_web_view_reload_bypass_cache(view);
        return TRUE;
      case BrowserKey::print: {
        WebKitPrintOperation* print = webkit_print_operation_new(view);
        webkit_print_operation_run_dialog(print, GTK_WINDOW(window));
        g_object_unref(print);
        return TRUE;
      }
      default:
        return FALSE;
    }
  }

  // The page's writes to local storage go from the web process to the
  // network process on a connection of their own, out of order with the
  // program's: a view destroyed, or the web context released, right after a
  // write could see the network process close its storage before the write
  // came, or the web process end with it still queued. So a closed window is
  // hidden at once but its view is kept until a storage request made after
  // the write has been answered from the same storage queue; the network
  // process then stores the write as it closes. Bounded, for a page or a
  // helper that hangs.
  static gboolean on_window_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
    static_cast<GtkShell*>(data)->close_keeping_storage(widget);
    return TRUE;
  }

  void close_keeping_storage(GtkWidget* widget) {
    const char* label = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "quillet-label"));
    auto it = label ? windows_.find(label) : windows_.end();
    if (it == windows_.end() || it->second->widget() != widget) return;  // already closing
    const std::uint64_t id = ++closings_;
    WebKitWebView* view = it->second->view();
    // Held until the close is over, whatever else destroys the window meanwhile.
    g_object_ref(widget);
    Closing& closing = closing_[id];
    closing.window = std::move(it->second);
    windows_.erase(it);
    gtk_widget_hide(widget);
    struct Pending {
      GtkShell* self;
      std::uint64_t id;
    };
    // Run in a world of its own, so nothing the page defines stands in for it.
    webkit_web_view_call_async_javascript_function(
        view, kStorageRoundTrip.data(), gssize(kStorageRoundTrip.size()), nullptr, "quillet-closing", nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
          // Failed or not, the view has nothing more to wait for.
          if (JSCValue* value =
                  webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr))
            g_object_unref(value);
          if (g_object_get_data(source, "quillet-shell") == pending->self) pending->self->finish_closing(pending->id);
        },
        new Pending{this, id});
    closing.timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, guint(kStorageRoundTripLimit.count()),
        [](gpointer data) -> gboolean {
          auto* pending = static_cast<Pending*>(data);
          // The source goes as this returns.
          if (auto it = pending->self->closing_.find(pending->id); it != pending->self->closing_.end())
            it->second.timer = 0;
          pending->self->finish_closing(pending->id);
          return G_SOURCE_REMOVE;
        },
        new Pending{this, id}, [](gpointer data) { delete static_cast<Pending*>(data); });
    end_loop_if_closed();
  }

  // The loop ends once no window is open, or on exit(): a start from now on
  // waits to take over instead of being handed to a closing window.
  void end_loop_if_closed() {
    if (running_ && (exiting_ || windows_.empty())) g_main_loop_quit(loop_);
  }

  void finish_closing(std::uint64_t id) {
    auto it = closing_.find(id);
    if (it == closing_.end()) return;
    std::unique_ptr<GtkShellWindow> window = std::move(it->second.window);
    if (guint timer = it->second.timer) g_source_remove(timer);
    closing_.erase(it);
    g_object_set_data(G_OBJECT(window->view()), "quillet-shell", nullptr);
    g_signal_handlers_disconnect_by_data(window->widget(), this);
    g_signal_handlers_disconnect_by_data(window->view(), window.get());
    gtk_widget_destroy(window->widget());
    g_object_unref(window->widget());
    end_loop_if_closed();
  }

  static void on_window_destroyed(GtkWidget* widget, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    const char* label = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "quillet-label"));
    if (label) self->windows_.erase(label);
    self->end_loop_if_closed();
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* window = static_cast<GtkShellWindow*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) {
      ++window->generation;
      const char* uri = webkit_web_view_get_uri(view);
      window->committed_uri = uri ? uri : "";
    }
    if (event != WEBKIT_LOAD_FINISHED) return;
    auto* self = static_cast<GtkShell*>(g_object_get_data(G_OBJECT(view), "quillet-shell"));
    if (self->on_page_loaded_) self->on_page_loaded_(window->label());
    if (self->on_page_report_ && !self->page_report_script_.empty()) self->report_page(view, window->label());
  }

  void report_page(WebKitWebView* view, const std::string& label) {
    struct Pending {
      GtkShell* self;
      std::string label;
    };
    webkit_web_view_call_async_javascript_function(
        view, page_report_script_.c_str(), gssize(page_report_script_.size()), nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
          JSCValue* value =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
          // The view may have outlived the shell (see the destructor).
          if (g_object_get_data(source, "quillet-shell") != pending->self) {
            if (value) g_object_unref(value);
            return;
          }
          // A script that failed still reports, as "null", so the listener never waits in vain.
          gchar* text = value ? jsc_value_to_json(value, 0) : nullptr;
          pending->self->on_page_report_(pending->label, text ? text : "null");
          g_free(text);
          if (value) g_object_unref(value);
        },
        new Pending{this, label});
  }

  // The page's file input: the desktop's own chooser (its portal where the
  // session uses one), opening where backups are saved, showing the files
  // the input takes.
  static gboolean on_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data) {
    auto* window = static_cast<GtkShellWindow*>(data);
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(std::string(shell::kFileChooserTitle).c_str(), GTK_WINDOW(window->widget()),
                                    GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
    GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_select_multiple(files, webkit_file_chooser_request_get_select_multiple(request));
    gtk_file_chooser_set_local_only(files, TRUE);
    const std::string downloads = downloads_directory();
    if (g_file_test(downloads.c_str(), G_FILE_TEST_IS_DIR))
      gtk_file_chooser_set_current_folder(files, downloads.c_str());
    if (const gchar* const* types = webkit_file_chooser_request_get_mime_types(request); types && *types) {
      GtkFileFilter* filter = gtk_file_filter_new();
      std::string name;
      for (const gchar* const* t = types; *t; ++t) {
        gtk_file_filter_add_mime_type(filter, *t);
        // Named by what the user sees: the extension.
        if (g_str_equal(*t, "application/json")) {
          gtk_file_filter_add_pattern(filter, "*.json");
          name = "Backup files (*.json)";
        }
      }
      gtk_file_filter_set_name(filter, name.empty() ? "Files the app can open" : name.c_str());
      gtk_file_chooser_add_filter(files, filter);
      GtkFileFilter* all = gtk_file_filter_new();
      gtk_file_filter_set_name(all, "All files");
      gtk_file_filter_add_pattern(all, "*");
      gtk_file_chooser_add_filter(files, all);
      gtk_file_chooser_set_filter(files, filter);
    }
    g_object_ref(request);
    g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint answer, gpointer data) {
                       auto* request = static_cast<WebKitFileChooserRequest*>(data);
                       if (answer == GTK_RESPONSE_ACCEPT) {
                         GSList* chosen = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
                         std::vector<const gchar*> names;
                         for (GSList* f = chosen; f; f = f->next) names.push_back(static_cast<const gchar*>(f->data));
                         names.push_back(nullptr);
                         webkit_file_chooser_request_select_files(request, names.data());
                         g_slist_free_full(chosen, g_free);
                       } else {
                         webkit_file_chooser_request_cancel(request);
                       }
                       g_object_unref(request);
                       g_object_unref(dialog);
                     }),
                     request);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    return TRUE;
  }

  // The toolkit's settings (the file chooser's among them) are kept in
  // memory: the program writes nothing outside its data folder. Only this
  // process's: the programs it starts (a browser for a link) keep the
  // user's own.
  static void keep_settings_in_memory() {
    const gchar* user = g_getenv("GSETTINGS_BACKEND");
    const std::string before = user ? user : "";
    g_setenv("GSETTINGS_BACKEND", "memory", TRUE);
    // The default is chosen once per process.
    g_object_unref(g_settings_backend_get_default());
    if (user)
      g_setenv("GSETTINGS_BACKEND", before.c_str(), TRUE);
    else
      g_unsetenv("GSETTINGS_BACKEND");
  }

  static GtkShell* shell_of(WebKitWebView* view) {
    return static_cast<GtkShell*>(g_object_get_data(G_OBJECT(view), "quillet-shell"));
  }

  // The window shows the app's page and nothing else: a followed link to a
  // web, mail or telephone address goes to the desktop's handler; any other
  // address (a dropped file or link, a script's, the history's) is refused.
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    GtkShell* self = shell_of(view);
    if (!self) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const std::string url = request ? webkit_uri_request_get_uri(request) : "";
    const bool followed_link =
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
        webkit_navigation_action_is_user_gesture(action);
    const bool may_hand_out = self->may_hand_out_ && self->may_hand_out_(*self->context_, url);
    switch (shell::judge_navigation(url, followed_link, may_hand_out)) {
      case shell::Navigation::load:
        // A new window's page stays in this one's.
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) break;
        webkit_policy_decision_use(decision);
        return TRUE;
      case shell::Navigation::hand_out:
        if (self->hand_out_)
          self->run_on_worker([hand_out = self->hand_out_, url] {
            if (auto error = hand_out(url)) std::fprintf(stderr, "shell: cannot open a link: %s\n", error->c_str());
          });
        break;
      case shell::Navigation::refuse:
        break;
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  // Downloads come only from the app's own page, and the page hears how
  // each ended (a "quillet-download" event on its window).
  static DownloadHooks download_hooks() {
    DownloadHooks hooks;
    hooks.may_download = [](WebKitWebView* view, const std::string& uri) {
      GtkShell* self = shell_of(view);
      GtkShellWindow* window = self ? self->window_of(view) : nullptr;
      return window && shell::is_app_address(window->committed_uri) &&
             (shell::is_app_address(uri) || shell::is_app_blob(uri));
    };
    hooks.ended = [](WebKitWebView* view, const std::string& uri, const std::string* problem) {
      GtkShell* self = shell_of(view);
      GtkShellWindow* window = self ? self->window_of(view) : nullptr;
      if (!window) return;
      nlohmann::json detail = {{"url", uri}, {"saved", problem == nullptr}};
      if (problem) detail["problem"] = *problem;
      const std::string script =
          "window.dispatchEvent(new CustomEvent('quillet-download', {detail: " + detail.dump(-1, ' ', true) + "}));";
      self->eval_script(window->label(), script);
    };
    return hooks;
  }

  GtkShellWindow* window_of(WebKitWebView* view) {
    for (auto& [_, w] : windows_)
      if (w->view() == view) return w.get();
    return nullptr;
  }

  // The page's process died (it crashed, or was killed): the window would
  // keep its last picture and answer nothing. The page is loaded again and
  // told so, as it may have lost its last changes; a page that dies again
  // right away is not reloaded in a loop.
  static void on_page_process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* window = static_cast<GtkShellWindow*>(data);
    GtkShell* self = shell_of(view);
    if (!self || reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || self->window_of(view) != window) return;
    std::fprintf(stderr, "shell: the page's process %s\n",
                 reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory" : "ended unexpectedly");
    const auto now = std::chrono::steady_clock::now();
    if (shell::after_crash(window->last_crash, now) == shell::AfterCrash::reload) {
      window->last_crash = now;
      reload_after_crash(window);
      return;
    }
    self->ask_after_crashes(window);
  }

  static void reload_after_crash(GtkShellWindow* window) {
    const std::string uri = window->page_uri + "?" + std::string(shell::kRecoveredQuery);
    webkit_web_view_load_uri(window->view(), uri.c_str());
  }

  void ask_after_crashes(GtkShellWindow* window) {
    GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(window->widget()), GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                               GTK_BUTTONS_NONE, "%s", std::string(shell::kCrashLoopText).c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                             std::string(shell::kCrashLoopDetail).c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), std::string(shell::kCrashLoopTitle).c_str());
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Try again", GTK_RESPONSE_ACCEPT, "_Quit", GTK_RESPONSE_CLOSE, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
    g_object_set_data_full(G_OBJECT(dialog), "quillet-label", g_strdup(window->label().c_str()), g_free);
    g_signal_connect(dialog, "response", G_CALLBACK(&GtkShell::on_crash_answer), this);
    gtk_widget_show_all(dialog);
    // Enter quits, as the default answer.
    gtk_widget_grab_focus(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE));
  }

  static void on_crash_answer(GtkDialog* dialog, gint answer, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    const char* label = static_cast<const char*>(g_object_get_data(G_OBJECT(dialog), "quillet-label"));
    // The window may have been closed meanwhile.
    auto it = label ? self->windows_.find(label) : self->windows_.end();
    GtkShellWindow* window = it == self->windows_.end() ? nullptr : it->second.get();
    gtk_widget_destroy(GTK_WIDGET(dialog));
    if (!window) return;
    if (answer == GTK_RESPONSE_ACCEPT) {
      window->last_crash = std::chrono::steady_clock::now();
      reload_after_crash(window);
    } else {
      self->close_keeping_storage(window->widget());
    }
  }

  GtkShellWindow* window_of(WebKitUserContentManager* content) {
    for (auto& [_, w] : windows_)
      if (webkit_web_view_get_user_content_manager(w->view()) == content) return w.get();
    return nullptr;
  }

  static void on_script_message(WebKitUserContentManager* content, WebKitJavascriptResult* result, gpointer data) {
    static_cast<GtkShell*>(data)->receive(content, webkit_javascript_result_get_js_value(result));
  }

  void receive(WebKitUserContentManager* content, JSCValue* value) {
    GtkShellWindow* source = window_of(content);
    if (!source) return;
    std::string text;
    const bool is_text = jsc_value_is_string(value);
    if (is_text) {
      gchar* chars = jsc_value_to_string(value);
      text = chars;
      g_free(chars);
    }
    bridge_.receive(source->label(), source->committed_uri, is_text ? &text : nullptr);
  }

  // Requests on the local origin: decoded on the worker pool, answered on
  // the main thread.
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    g_object_ref(request);
    std::string uri = webkit_uri_scheme_request_get_uri(request);
    const assets::AssetTable* table = self->context_->assets;
    const std::int64_t asked = self->on_answer_ ? now_us() : 0;
    self->run_on_worker([self, request, uri = std::move(uri), table, asked]() mutable {
      auto response = std::make_shared<assets::Response>(
          table ? assets::answer(uri, *table, shell::kLocalOrigin)
                : assets::Response{500, "text/plain", std::string(shell::kLocalOrigin), {}});
      const std::int64_t decoded = asked ? now_us() : 0;
      self->run_on_main([self, request, response, uri = std::move(uri), asked, decoded] {
        finish(request, *response);
        g_object_unref(request);
        if (asked) self->on_answer_({uri, response->status, response->body.size(), asked, decoded, now_us()});
      });
    });
  }

  static std::int64_t now_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  static void finish(WebKitURISchemeRequest* request, assets::Response& answer) {
    GBytes* body = g_bytes_new(answer.body.data(), answer.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    g_bytes_unref(body);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(answer.body.size()));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, guint(answer.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", answer.allow_origin.c_str());
    soup_message_headers_append(headers, "Content-Type", answer.content_type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
  }

#ifdef QUILLET_AUTOMATION
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, std::string(shell::kProductName).c_str());
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(&GtkShell::on_automation_view), data);
  }

  // The driver's browsing context is the main window's view; it is made here
  // when the session comes before the loop created it.
  static WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    const auto& definition = self->context_->windows.front();
    if (!self->window(definition.label)) {
      try {
        self->create_window(definition);
      } catch (const std::exception& e) {
        shell::fatal(std::string(shell::kSetupFailure) + e.what());
      }
    }
    return static_cast<GtkShellWindow*>(self->window(definition.label))->view();
  }
#endif

  std::shared_ptr<const AppContext> context_;
  shell::CommandBridge bridge_;
  std::function<void(const std::string&)> on_page_loaded_;
  std::function<void(const GtkEnvironment::Answer&)> on_answer_;
  std::string page_report_script_;
  std::function<void(const std::string&, const std::string&)> on_page_report_;
  std::function<bool(const AppContext&, std::string_view)> may_hand_out_;
  std::function<std::optional<std::string>(const std::string&)> hand_out_;
  GMainLoop* loop_ = nullptr;
  GThreadPool* pool_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  bool automation_ = false;
  // Unreadable local storage was kept aside at start.
  bool storage_set_aside_ = false;
  bool running_ = false;
  bool exiting_ = false;
  int exit_code_ = 0;
  std::vector<std::string> scripts_;
  std::map<std::string, std::unique_ptr<GtkShellWindow>> windows_;
  // Closed windows whose page's storage is still being passed on, by number.
  struct Closing {
    std::unique_ptr<GtkShellWindow> window;
    guint timer = 0;
  };
  std::map<std::uint64_t, Closing> closing_;
  std::uint64_t closings_ = 0;
  std::function<void()> on_ready_;
};

}  // namespace

std::array<std::uint8_t, 16> GtkEnvironment::random_bytes() { return random_key_bytes(); }

bool GtkEnvironment::run_context_thread(const std::function<void()>& body, std::string& error) {
  return run_on_thread(shell::kContextThreadStack, shell::kContextThreadName, body, error);
}

shell::ContextSources GtkEnvironment::context_sources() {
  shell::ContextSources sources;
  sources.load_icon = [](int width, int height) { return load_program_icon(program_icon_png(), width, height); };
  sources.system_icon_size = kSystemIconSize;
  return sources;
}

const assets::AssetTable& GtkEnvironment::assets() { return assets::embedded_assets(); }

std::unique_ptr<shell::ShellHost> GtkEnvironment::build_shell(std::shared_ptr<const AppContext> context,
                                                              std::string invoke_key) {
  return std::make_unique<GtkShell>(std::move(context), std::move(invoke_key), *this);
}

}  // namespace quillet::platform
