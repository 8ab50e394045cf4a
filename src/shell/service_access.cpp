/*
 * Reads the service's address from the build's service file and turns it into the web view's CORS
 * allow-list pattern for its REST requests. The address is split into scheme, authority, optional
 * port and path. An address with a host that is not plain lower-case letters, digits, dots and
 * dashes, or a path that is not visible ASCII, gives an empty list instead of a wider pattern.
 */
#include "service_access.h"

#include <nlohmann/json.hpp>

#include "assets/assets.h"

namespace quillet::shell {

namespace {

// Where the client library sends its REST requests, below the service's address.
constexpr std::string_view kRestPath = "/rest/v1/*";

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool host_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-'; }

bool all_digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Visible ASCII without the pattern's wildcard, a query or a fragment.
bool path_char(char c) { return c > ' ' && c < 0x7f && c != '*' && c != '?' && c != '#'; }

}  // namespace

std::optional<std::string> service_address(const assets::AssetTable& assets) {
  auto bytes = assets.lookup(kServiceFile);
  if (!bytes) return std::nullopt;
  // Parses without exceptions. Malformed JSON gives a discarded value, which then fails the object
  // check.
  auto json = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
  if (!json.is_object()) return std::nullopt;
  auto url = json.find("url");
  if (url == json.end() || !url->is_string()) return std::nullopt;
  return url->get<std::string>();
}

std::vector<std::string> service_cors_allowlist(std::string_view service_url) {
  const std::string url(service_url);
  const auto sep = url.find("://");
  if (sep == std::string::npos) return {};
  std::string scheme;
  for (char c : url.substr(0, sep)) scheme += lower(c);
  if (scheme != "http" && scheme != "https") return {};

  const std::string rest = url.substr(sep + 3);
  const auto path_at = rest.find('/');
  std::string authority = rest.substr(0, path_at);
  std::string path = path_at == std::string::npos ? "" : rest.substr(path_at);
  // The last colon marks the port: in "example.org:8443", 8443 is checked and then dropped. The
  // five-digit limit also keeps stoi from overflowing.
  if (auto colon = authority.rfind(':'); colon != std::string::npos) {
    const std::string port = authority.substr(colon + 1);
    if (port.empty() || port.size() > 5 || !all_digits(port) || std::stoi(port) > 65535) return {};
    authority.resize(colon);
  }
  std::string host;
  for (char c : authority) host += lower(c);
  if (host.empty()) return {};
  for (char c : host)
    if (!host_char(c)) return {};  // user info, a wildcard, an IPv6 literal
  for (char c : path)
    if (!path_char(c)) return {};
  while (!path.empty() && path.back() == '/') path.pop_back();
  return {scheme + "://" + host + path + std::string(kRestPath)};
}

}  // namespace quillet::shell
