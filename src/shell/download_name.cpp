#include "download_name.h"

namespace quillet::shell {
namespace {

// Where the extension starts: the last dot that is not the first character;
// a "suffix" with a blank in it is part of the name ("v1.2 notes").
std::size_t extension_start(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == 0 || dot == std::string_view::npos || name.find(' ', dot) != std::string_view::npos) return name.size();
  return dot;
}

// The first `bytes` bytes of `text`, less a character cut in two.
std::string_view whole_characters(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xc0) == 0x80) --bytes;
  return text.substr(0, bytes);
}

std::string shortened(std::string out) {
  constexpr std::size_t limit = kMaxFileNameBytes - kNumberRoom;
  if (out.size() <= limit) return out;
  std::string_view name(out);
  std::string_view extension = name.substr(extension_start(name));
  // An "extension" that takes most of the room is no extension.
  if (extension.size() > limit / 2) extension = {};
  std::string_view stem = name.substr(0, name.size() - extension.size());
  return std::string(whole_characters(stem, limit - extension.size())) + std::string(extension);
}

}  // namespace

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
  out = shortened(std::move(out));
  // Cutting may have left a trailing blank or dot.
  out.erase(out.find_last_not_of(". ") + 1);
  return out;
}

std::string numbered_file_name(std::string_view name, int n) {
  if (n == 0) return std::string(name);
  const auto dot = extension_start(name);
  return std::string(name.substr(0, dot)) + " (" + std::to_string(n) + ")" + std::string(name.substr(dot));
}

std::optional<std::string> claim_free_name(std::string_view name, const std::function<Claim(const std::string&)>& claim,
                                           int attempts) {
  for (int n = 0; n < attempts; ++n) {
    std::string candidate = numbered_file_name(name, n);
    switch (claim(candidate)) {
      case Claim::claimed:
        return candidate;
      case Claim::taken:
        continue;
      case Claim::failed:
        return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace quillet::shell
