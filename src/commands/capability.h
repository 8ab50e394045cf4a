#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "glob.h"

namespace quillet::commands {

// Where a call comes from: the shell's own origin, or any other page address.
struct CallOrigin {
  enum class Kind { Local, Remote } kind = Kind::Local;
  std::string url;  // the page address of a remote call
};

// Our local origin (WebKitGTK will not serve "http" itself, so the shell
// serves its files on a scheme of its own).
inline constexpr std::string_view kLocalScheme = "quillet-app";
inline constexpr std::string_view kLocalHost = "localhost";

CallOrigin origin_of(std::string_view page_url);

struct CommandGrant {
  CallOrigin::Kind origin = CallOrigin::Kind::Local;
  std::optional<Glob> remote_url;  // the address pattern of a remote grant
  std::vector<Glob> windows;
  std::vector<Glob> webviews;
  std::optional<uint64_t> scope_id;
};

struct ScopeLists {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

// Which commands the page may call, from where, and the opener's addresses.
// Built once and read-only afterwards; every map orders its keys byte-wise.
struct CapabilityTable {
  std::map<std::string, std::vector<CommandGrant>, std::less<>> allowed;
  std::map<std::string, std::vector<CommandGrant>, std::less<>> denied;
  std::map<uint64_t, std::vector<ScopeLists>> command_scopes;
  std::map<std::string, ScopeLists, std::less<>> global_scopes;
};

// The name the app group gives its query for the window shell's version; it
// must sort between "supports_multiple_windows" and "version".
inline constexpr std::string_view kShellVersionCommand = "toolkit_version";

// The table of this program: window "main", local origin, the default sets
// of core, deep-link, notification and opener.
std::shared_ptr<const CapabilityTable> build_capability_table();

// The grants that let this call through (steps 2 to 4 of the check), or none.
std::vector<const CommandGrant*> resolve_access(const CapabilityTable& table, std::string_view cmd,
                                                std::string_view window_label, std::string_view webview_label,
                                                const CallOrigin& origin);

// The decision (step 5): nothing when the call may go on to dispatch, else
// the plain rejection text.
std::optional<std::string> check_access(const CapabilityTable& table, std::string_view cmd,
                                        std::string_view window_label, std::string_view webview_label,
                                        std::string_view page_url);

std::string not_allowed_by_acl(std::string_view cmd);

// The opener's address check against the "opener" global scope: deny values
// first, then the first matching allow value.
bool url_allowed_by_scope(const CapabilityTable& table, std::string_view group, std::string_view url);

}  // namespace quillet::commands
