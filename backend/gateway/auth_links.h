// Addresses the auth endpoints hand out: where links and redirects may lead,
// and how tokens and codes are put into them.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "config.h"

namespace quillet::gateway {

// Percent-encodes everything but RFC 3986's unreserved characters.
std::string url_encode(std::string_view s);

// The address links and redirects may lead to: the site itself, the desktop
// return link, or an origin configured as allowed. Anything else falls back to
// the site, so a crafted link cannot send tokens to a stranger's page.
std::string safe_redirect(const Config& cfg, const std::string* requested);

// `base` with `query` appended (any fragment dropped).
std::string with_query(const std::string& base, const std::string& query);

// The fragment a verified e-mail link redirects with: the session's tokens and
// the link's `type`.
std::string fragment(const nlohmann::json& session, const std::string& type);

}  // namespace quillet::gateway
