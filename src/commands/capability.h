#pragma once
#include <cstdint>
#include <set>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "glob.h"
#include "shell/origin.h"

namespace quillet::commands {

// Which commands the page may call, and the addresses the opener may open.
// Every grant is for window "main" on the shell's local origin. Built once
// and read-only afterwards.
struct CapabilityTable {
  std::set<std::string, std::less<>> allowed;  // full command names, byte-wise order
  std::vector<Glob> opener_urls;
};

// Whether a page address is on the shell's local origin.
bool is_local_origin(std::string_view page_url);

// The name the app group gives its query for the window shell's version; it
// must sort between "supports_multiple_windows" and "version".
inline constexpr std::string_view kShellVersionCommand = "toolkit_version";

// The table of this program: window "main", local origin, the default sets
// of core, deep-link, notification and opener.
std::shared_ptr<const CapabilityTable> build_capability_table();

// The decision (step 5): nothing when the call may go on to dispatch, else
// the plain rejection text.
std::optional<std::string> check_access(const CapabilityTable& table, std::string_view cmd,
                                        std::string_view window_label, std::string_view webview_label,
                                        std::string_view page_url);

std::string not_allowed_by_acl(std::string_view cmd);

// Whether the opener may hand this address to the system.
bool opener_may_open(const CapabilityTable& table, std::string_view url);

}  // namespace quillet::commands
