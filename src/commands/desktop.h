#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace quillet::commands {

// Desktop notifications through the session's notification service
// (org.freedesktop.Notifications). `init` once, on the main thread; `show`
// blocks on D-Bus, so it belongs on a worker. A notification that cannot be
// shown is dropped: the answer says whether it went out, nobody waits for it.
void init_notifications(const std::string& app_id);
bool show_notification(const std::string& app_id, const std::string& title, const std::string& body);

// The body as a notification service that reads markup in it shows the
// text typed: "&", "<" and ">" as entities.
std::string escape_body_markup(std::string_view body);

// Hands `url` to the desktop's default handler for its scheme. Nothing on
// success, the system's error text otherwise. Blocking; run it on a worker.
std::optional<std::string> open_with_default_handler(const std::string& url);

}  // namespace quillet::commands
