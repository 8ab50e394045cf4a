/*
 * Validates the targets and event names the page sends, and keeps the page's listeners grouped by
 * event name. emit calls nothing: it returns the deliveries for the caller to send, each tagged
 * with the listener's web view and handler. Listeners carry the generation of the page that made
 * them, and drop_stale removes those whose web view has moved on. unlisten and drop_stale both
 * erase event names left without listeners.
 */
#include "events.h"

#include <algorithm>

namespace quillet::commands {

std::optional<EventTarget> parse_event_target(const nlohmann::json& value) {
  // Null means everyone.
  if (value.is_null()) return EventTarget{};
  // A bare label names a web view window, as the page API allows.
  if (value.is_string()) return EventTarget{"AnyLabel", value.get<std::string>()};
  if (!value.is_object()) return std::nullopt;
  auto kind = value.find("kind");
  if (kind == value.end() || !kind->is_string()) return std::nullopt;
  EventTarget target{kind->get<std::string>(), {}};
  static const char* const kinds[] = {"Any", "AnyLabel", "App", "Window", "Webview", "WebviewWindow"};
  if (std::none_of(std::begin(kinds), std::end(kinds), [&](const char* k) { return target.kind == k; }))
    return std::nullopt;
  // "Any" and "App" take no label; a label given with them is ignored.
  bool labelled = target.kind != "Any" && target.kind != "App";
  if (labelled) {
    auto label = value.find("label");
    if (label == value.end() || !label->is_string()) return std::nullopt;
    target.label = label->get<std::string>();
  }
  return target;
}

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  // Bytes are read as unsigned, so every non-ASCII byte fails.
  return std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  });
}

std::uint32_t EventRegistry::listen(const std::string& webview, std::uint64_t generation, const std::string& event,
                                    EventTarget target, std::uint32_t handler) {
  // Ids count up from 1 across all events of the registry.
  std::uint32_t id = next_id_++;
  by_event_[event].push_back({id, webview, generation, std::move(target), handler});
  return id;
}

// Unknown events and unknown ids are ignored.
void EventRegistry::unlisten(const std::string& event, std::uint32_t id) {
  auto it = by_event_.find(event);
  if (it == by_event_.end()) return;
  std::erase_if(it->second, [&](const Listener& l) { return l.id == id; });
  if (it->second.empty()) by_event_.erase(it);
}

void EventRegistry::drop_stale(const Generation& current) {
  for (auto it = by_event_.begin(); it != by_event_.end();) {
    // A listener is kept only while its web view's current generation equals the one it was made
    // in.
    std::erase_if(it->second, [&](const Listener& l) { return current(l.webview) != l.generation; });
    // erase returns the next entry, which keeps the loop valid.
    it = it->second.empty() ? by_event_.erase(it) : std::next(it);
  }
}

std::vector<EventRegistry::Delivery> EventRegistry::emit(const std::string& event, const nlohmann::json& payload,
                                                         const std::optional<EventTarget>& target) const {
  std::vector<Delivery> out;
  auto it = by_event_.find(event);
  if (it == by_event_.end()) return out;
  for (const auto& l : it->second) {
    // With no target, or with "Any" or "App", every listener of the event gets it. Example for
    // {"Window","main"}: a listener on web view "main" hits, a listener on "prefs" asking for
    // AnyLabel "main" hits, and a listener on "prefs" asking for Any misses.
    if (target && target->kind != "Any" && target->kind != "App") {
      // Sent to one label: the listeners of that web view (each window here
      // holds one web view of the same label), and those that asked for
      // events of that label.
      bool hit = l.webview == target->label || (l.target.kind != "Any" && l.target.label == target->label);
      if (!hit) continue;
    }
    // id is the listener's id as returned by listen.
    out.push_back({l.webview, l.handler, {{"event", event}, {"id", l.id}, {"payload", payload}}});
  }
  return out;
}

size_t EventRegistry::size() const {
  // Counts listeners over all event names, not the names themselves.
  size_t n = 0;
  for (const auto& [name, listeners] : by_event_) n += listeners.size();
  return n;
}

}  // namespace quillet::commands
