/*
 * Decides whether the window loads, hands out or refuses an address. Only the local origin, and
 * blobs made on it, load; anything else goes to the desktop only when it is a followed link the
 * opener allows.
 */
#include "navigation.h"

#include "origin.h"

namespace quillet::shell {

bool is_app_address(std::string_view url) {
  if (!url.starts_with(kLocalOrigin)) return false;
  // Not "localhost.example", "localhost:8080" or "localhost@elsewhere".
  const std::string_view rest = url.substr(kLocalOrigin.size());
  // An empty rest is the bare origin itself.
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

bool is_app_blob(std::string_view url) {
  constexpr std::string_view blob = "blob:";
  // The part after "blob:" is judged as an address of its own, so only blobs of the local origin
  // pass.
  return url.starts_with(blob) && is_app_address(url.substr(blob.size()));
}

Navigation judge_navigation(std::string_view url, bool followed_link, bool may_hand_out) {
  if (is_app_address(url) || is_app_blob(url)) return Navigation::load;
  if (followed_link && may_hand_out) return Navigation::hand_out;
  return Navigation::refuse;
}

}  // namespace quillet::shell
