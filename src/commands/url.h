#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::commands {

// A parsed absolute URL of a non-special scheme (WHATWG URL Standard).
// Deep links and our own origin are all we parse, so the special schemes
// (http, https, file, ws, wss, ftp) with their host rules are left out: for
// them `parse_url` answers nothing.
struct Url {
  std::string scheme;    // lower case
  std::string username;  // percent-encoded
  std::string password;
  std::optional<std::string> host;  // serialized; empty text is an empty host
  std::optional<uint16_t> port;
  bool opaque_path = false;
  std::string opaque;                 // the path when opaque_path
  std::vector<std::string> segments;  // the path otherwise
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  std::string href() const;
};

bool is_special_scheme(std::string_view scheme);

// Parses `input` (UTF-8) without a base URL.
std::optional<Url> parse_url(std::string_view input);

}  // namespace quillet::commands
