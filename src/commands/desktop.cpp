#include "desktop.h"

#include <gio/gio.h>
#include <libnotify/notify.h>

#include <mutex>

namespace quillet::commands {

void init_notifications(const std::string& app_id) {
  static std::once_flag once;
  std::call_once(once, [&] { notify_init(app_id.c_str()); });
}

std::string escape_body_markup(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  for (char c : body) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

namespace {

// Whether the service reads markup in bodies; asked each time, as the
// service may have been replaced since.
bool server_reads_markup() {
  GList* caps = notify_get_server_caps();
  bool markup = false;
  for (GList* c = caps; c; c = c->next)
    if (g_strcmp0(static_cast<const char*>(c->data), "body-markup") == 0) markup = true;
  g_list_free_full(caps, g_free);
  return markup;
}

}  // namespace

bool show_notification(const std::string& app_id, const std::string& title, const std::string& body) {
  init_notifications(app_id);
  // libnotify makes its D-Bus proxy on first use without a lock, so the
  // workers take turns; the page never waits for them anyway.
  static std::mutex showing;
  std::lock_guard lock(showing);
  // A list's name is someone else's text: shown as typed, never as markup.
  const std::string text = !body.empty() && server_reads_markup() ? escape_body_markup(body) : body;
  NotifyNotification* n = notify_notification_new(title.c_str(), text.empty() ? nullptr : text.c_str(), nullptr);
  notify_notification_set_app_name(n, app_id.c_str());
  notify_notification_set_hint_string(n, "desktop-entry", app_id.c_str());
  GError* error = nullptr;
  bool shown = notify_notification_show(n, &error);
  if (error) g_error_free(error);
  g_object_unref(n);
  return shown;
}

std::optional<std::string> open_with_default_handler(const std::string& url) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return std::nullopt;
  std::string message = error ? error->message : "Failed to open " + url;
  if (error) g_error_free(error);
  return message;
}

}  // namespace quillet::commands
