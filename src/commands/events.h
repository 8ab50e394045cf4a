#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillet::commands {

// Who an event is for, as the page names it: {"kind": "Any"} or a kind with
// a label ({"kind": "Window", "label": "main"}, "Webview", "WebviewWindow",
// "AnyLabel", "App").
struct EventTarget {
  std::string kind = "Any";
  std::string label;
};
std::optional<EventTarget> parse_event_target(const nlohmann::json& value);

// Event names are kept to a small alphabet so that they can never be read as
// anything but a name: letters, digits, "-", "/", ":" and "_".
bool valid_event_name(std::string_view name);
inline constexpr std::string_view kInvalidEventName =
    "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";

// The page listeners of every web view. Main thread only. A listener belongs
// to the page (generation) it was made in; once its web view shows another
// page its callback is gone, so it is dropped instead of being called with
// an id that may by now name some other callback.
class EventRegistry {
 public:
  struct Delivery {
    std::string webview;
    std::uint32_t handler;
    nlohmann::json event;  // {"event", "id", "payload"}
  };

  using Generation = std::function<std::uint64_t(const std::string& webview)>;

  std::uint32_t listen(const std::string& webview, std::uint64_t generation, const std::string& event,
                       EventTarget target, std::uint32_t handler);
  void unlisten(const std::string& event, std::uint32_t id);
  // Drops the listeners of pages that are gone.
  void drop_stale(const Generation& current);

  // What to deliver for an event sent to everyone, or to `target` only.
  std::vector<Delivery> emit(const std::string& event, const nlohmann::json& payload,
                             const std::optional<EventTarget>& target = std::nullopt) const;

  size_t size() const;

 private:
  struct Listener {
    std::uint32_t id;
    std::string webview;
    std::uint64_t generation;
    EventTarget target;
    std::uint32_t handler;
  };
  std::map<std::string, std::vector<Listener>, std::less<>> by_event_;
  std::uint32_t next_id_ = 1;
};

}  // namespace quillet::commands
