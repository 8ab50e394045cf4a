// What the app's window may show: only the app's own page. Anything else a
// link, a script, a drop or the history would put in its place is either
// handed to the desktop (a link the user followed to a web, mail or
// telephone address, as the opener does) or refused.
#pragma once

#include <string_view>

namespace quillet::shell {

// An address on the shell's local origin (the app's page and its files).
bool is_app_address(std::string_view url);

// A blob the app's page made (a download of a file it built).
bool is_app_blob(std::string_view url);

// The title of the chooser the page's file input opens: the app's one file
// input restores a backup.
inline constexpr std::string_view kFileChooserTitle = "Restore from a file";

enum class Navigation { load, hand_out, refuse };

// `followed_link`: the user clicked a link (or asked for a new window with
// one); a drop, a script, a redirect or the history is not.
// `may_hand_out`: the opener's address list allows the address.
Navigation judge_navigation(std::string_view url, bool followed_link, bool may_hand_out);

}  // namespace quillet::shell
