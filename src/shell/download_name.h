// The name a download is saved under: the name the page offered, made safe
// to use as one file name, and numbered when that name is taken.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillet::shell {

// One file name from an offered name: path separators and control
// characters become "_", leading dots and blanks and trailing blanks and dots
// go (no hidden file, nothing that reads as "." or ".."). "download" when
// nothing is left.
std::string download_file_name(std::string_view offered);

// The n-th alternative of a name: " (n)" before its extension ("a.json" ->
// "a (2).json", "notes" -> "notes (2)"); n = 0 is the name itself.
std::string numbered_file_name(std::string_view name, int n);

// The first of name, "name (1)", "name (2)", ... that `claim` takes (claim
// answers false for a name already in use). Nothing when none of the first
// `attempts` could be claimed.
std::optional<std::string> claim_free_name(std::string_view name, const std::function<bool(const std::string&)>& claim,
                                           int attempts = 10000);

}  // namespace quillet::shell
