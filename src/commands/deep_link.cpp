/*
 * Takes a link from the command line when its scheme is configured and keeps it under a mutex as
 * the current one-element list. It also passes the new list to an emit callback. current() reads
 * the same list.
 */
#include "deep_link.h"

#include "url.h"

namespace quillet::commands {

std::optional<std::vector<std::string>> deep_link_schemes(const nlohmann::json& config) {
  // A non-object configuration, or a missing or non-object "deep-link" entry, means no intake. An
  // entry present without usable desktop schemes still yields an empty list, which accepts no
  // link. Non-string scheme entries are skipped.
  if (!config.is_object()) return std::nullopt;
  auto it = config.find("deep-link");
  if (it == config.end() || !it->is_object()) return std::nullopt;
  std::vector<std::string> schemes;
  auto desktop = it->find("desktop");
  if (desktop != it->end() && desktop->is_object()) {
    auto list = desktop->find("schemes");
    if (list != desktop->end() && list->is_array())
      for (const auto& s : *list)
        if (s.is_string()) schemes.push_back(s.get<std::string>());
  }
  return schemes;
}

std::optional<std::string> link_from_args(const std::vector<std::string>& args,
                                          const std::vector<std::string>& schemes) {
  // Only the program path plus exactly one argument counts. No extra argument, or several, is not
  // a link.
  if (args.size() != 2) return std::nullopt;
  auto url = parse_url(args[1]);
  if (!url) return std::nullopt;
  for (const auto& scheme : schemes)
    if (url->scheme == scheme) return url->href();
  return std::nullopt;
}

bool DeepLinkState::take(const std::vector<std::string>& args, const std::optional<std::vector<std::string>>& schemes,
                         const Emit& emit) {
  if (!schemes) return false;
  auto link = link_from_args(args, *schemes);
  if (!link) return false;
  std::lock_guard lock(mutex_);
  // Replaces the list rather than appending to it, so only the newest link is current.
  urls_ = std::vector<std::string>{*link};
  if (emit) {
    try {
      emit(nlohmann::json(*urls_));
    } catch (...) {
      // A failed emission changes nothing for the link itself.
    }
  }
  return true;
}

nlohmann::json DeepLinkState::current() const {
  std::lock_guard lock(mutex_);
  // Null until a link has been taken.
  if (!urls_) return nullptr;
  return nlohmann::json(*urls_);
}

}  // namespace quillet::commands
