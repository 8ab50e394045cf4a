// The name a download is saved under: the name the page offered, made safe
// to use as one file name, and numbered when that name is taken.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillet::shell {

// The longest file name, in bytes, most file systems take.
inline constexpr std::size_t kMaxFileNameBytes = 255;
// Room kept for a number: " (9999)".
inline constexpr std::size_t kNumberRoom = 7;

// One file name from an offered name: path separators and control
// characters become "_", leading dots and blanks and trailing blanks and dots
// go (no hidden file, nothing that reads as "." or ".."). "download" when
// nothing is left. A name too long for the file system, with room for its
// number, is cut before its extension at a whole character.
std::string download_file_name(std::string_view offered);

// The n-th alternative of a name: " (n)" before its extension ("a.json" ->
// "a (2).json", "notes" -> "notes (2)"); n = 0 is the name itself.
std::string numbered_file_name(std::string_view name, int n);

// What trying one name came to.
enum class Claim {
  claimed,  // the name is now ours
  taken,    // a file of that name exists: try the next number
  failed,   // anything else (the folder cannot be written, ...): stop
};

// The first of name, "name (1)", "name (2)", ... that `claim` takes. Nothing
// when a claim failed or none of the first `attempts` could be claimed.
std::optional<std::string> claim_free_name(std::string_view name, const std::function<Claim(const std::string&)>& claim,
                                           int attempts = 10000);

}  // namespace quillet::shell
