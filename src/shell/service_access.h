// The backend service the page talks to, as the shell lets its page reach it.
// The page runs on the shell's own origin and the service on another, so each
// request whose URL the web view has no cached preflight for (an update names
// its record in the URL) would cost a CORS preflight. The shell lets its page
// skip the cross-origin checks for the service's REST requests alone.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::assets {
class AssetTable;
}

namespace quillet::shell {

// Where the front-end build names its service: the same address the page's
// client was built with.
inline constexpr std::string_view kServiceFile = "/service.json";

// The service's address from the build's service file; nothing when the file
// is missing or does not hold a "url" text.
std::optional<std::string> service_address(const assets::AssetTable& assets);

// The web view's patterns for the service's REST requests
// ("scheme://host/path/rest/v1/*"). The web view's patterns cannot name a
// port: a pattern with one matches nothing. So the port is left out and the
// path kept as narrow as the client library's REST requests. Empty for an
// address that is not a plain http(s) one (the page then keeps every check).
std::vector<std::string> service_cors_allowlist(std::string_view service_url);

}  // namespace quillet::shell
