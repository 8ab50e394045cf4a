#include "download_name.h"

namespace quillet::shell {

std::string download_file_name(std::string_view offered) {
  std::string out;
  out.reserve(offered.size());
  for (char c : offered) {
    const auto u = static_cast<unsigned char>(c);
    out += (c == '/' || c == '\\' || u < 0x20 || u == 0x7f) ? '_' : c;
  }
  const auto first = out.find_first_not_of(". ");
  if (first == std::string::npos) return "download";
  out.erase(0, first);
  out.erase(out.find_last_not_of(". ") + 1);
  return out;
}

std::string numbered_file_name(std::string_view name, int n) {
  if (n == 0) return std::string(name);
  // The extension starts at the last dot that is not the first character;
  // a "suffix" with a blank in it is part of the name ("v1.2 notes").
  auto dot = name.rfind('.');
  if (dot == 0 || dot == std::string_view::npos || name.find(' ', dot) != std::string_view::npos) dot = name.size();
  return std::string(name.substr(0, dot)) + " (" + std::to_string(n) + ")" + std::string(name.substr(dot));
}

std::optional<std::string> claim_free_name(std::string_view name, const std::function<bool(const std::string&)>& claim,
                                           int attempts) {
  for (int n = 0; n < attempts; ++n) {
    std::string candidate = numbered_file_name(name, n);
    if (claim(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace quillet::shell
