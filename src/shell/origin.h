// The shell's own origin for the embedded files. WebKitGTK serves no "http"
// of its own, so the page runs on a custom scheme registered as secure and
// CORS-enabled ("quillet", without the suffix, is the deep-link scheme).
#pragma once

#include <string_view>

#define QUILLET_LOCAL_SCHEME "quillet-app"
#define QUILLET_LOCAL_HOST "localhost"

namespace quillet::shell {

inline constexpr std::string_view kLocalScheme = QUILLET_LOCAL_SCHEME;
inline constexpr std::string_view kLocalHost = QUILLET_LOCAL_HOST;
inline constexpr std::string_view kLocalOrigin = QUILLET_LOCAL_SCHEME "://" QUILLET_LOCAL_HOST;

}  // namespace quillet::shell
