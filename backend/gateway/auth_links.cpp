/*
 * Builds the addresses auth replies lead to. A requested target is kept only if it lies under the
 * desktop return link, the site or a configured origin. The kept target then gets a query
 * appended, or a token fragment built from a session, with values percent-encoded.
 */
#include "auth_links.h"

#include <cctype>

namespace quillet::gateway {

using json = nlohmann::json;

std::string url_encode(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~')
      out += char(c);
    else {
      out += '%';
      // Upper nibble, then lower: a space (0x20) becomes "%20".
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string safe_redirect(const Config& cfg, const std::string* requested) {
  if (!requested || requested->empty()) return cfg.site_url;
  const std::string& r = *requested;
  auto under = [&](const std::string& base) {
    if (r.compare(0, base.size(), base) != 0) return false;
    if (r.size() == base.size()) return true;
    char next = r[base.size()];
    return base.back() == '/' || next == '/' || next == '?' || next == '#';
  };
  if (under("quillet://auth-callback") || under(cfg.site_url)) return r;
  for (const auto& a : cfg.allowed_redirects)
    if (under(a)) return r;
  return cfg.site_url;
}

std::string with_query(const std::string& base, const std::string& query) {
  std::string head = base.substr(0, base.find('#'));
  // "http://host" becomes "http://host/" so the query sits on the root path.
  auto scheme = head.find("://");
  if (scheme != std::string::npos && head.rfind("quillet:", 0) != 0 &&
      head.find_first_of("/?", scheme + 3) == std::string::npos)
    head += '/';
  // If a query is already present, the new one is joined with '&'.
  return head + (head.find('?') == std::string::npos ? "?" : "&") + query;
}

std::string fragment(const json& session, const std::string& type) {
  return "access_token=" + session["access_token"].get<std::string>() +
         "&expires_at=" + std::to_string(session["expires_at"].get<std::int64_t>()) +
         "&expires_in=" + std::to_string(session["expires_in"].get<std::int64_t>()) +
         "&refresh_token=" + session["refresh_token"].get<std::string>() +
         "&token_type=bearer&type=" + url_encode(type);
}

}  // namespace quillet::gateway
