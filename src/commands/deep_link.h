#pragma once
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillet::commands {

inline constexpr std::string_view kNewUrlEvent = "deep-link://new-url";

// The desktop schemes of the "deep-link" configuration, or nothing when the
// configuration is absent (then the intake does nothing at all).
std::optional<std::vector<std::string>> deep_link_schemes(const nlohmann::json& plugin_config);

// The link rule: exactly the program path and one argument that parses as an
// absolute URL whose scheme is one of `schemes`. Answers the serialized URL.
std::optional<std::string> link_from_args(const std::vector<std::string>& args,
                                          const std::vector<std::string>& schemes);

// The current link list, shared by the main thread and the workers.
class DeepLinkState {
 public:
  using Emit = std::function<void(const nlohmann::json& urls)>;

  // Applies the rule; on a link, replaces the list and emits the new list
  // while still holding the lock, so listeners see links in the order set.
  // Answers whether a link was taken.
  bool take(const std::vector<std::string>& args, const std::optional<std::vector<std::string>>& schemes,
            const Emit& emit);

  // JSON null, or the one-element list.
  nlohmann::json current() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::vector<std::string>> urls_;
};

}  // namespace quillet::commands
