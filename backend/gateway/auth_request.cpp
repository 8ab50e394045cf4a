/*
 * Readers shared by the auth endpoints, plus trimming and a loose address check; the lookups
 * answer empty or null on missing input instead of throwing.
 */
#include "auth_request.h"

#include <cctype>
#include <regex>

namespace quillet::gateway {

using json = nlohmann::json;

std::string trim_blanks(const std::string& s) {
  auto b = s.find_first_not_of(" \t\r\n");
  auto e = s.find_last_not_of(" \t\r\n");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

std::string lower_trim(const std::string& s) {
  std::string out = trim_blanks(s);
  // Casting first keeps bytes above 127 from reaching tolower as negative values.
  for (auto& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool valid_email(const std::string& e) {
  static const std::regex re(R"(^[^@\s]+@[^@\s]+\.[^@\s]+$)");
  // Checks shape only: no blanks, exactly one '@', and a dot after it.
  return e.size() <= 254 && std::regex_match(e, re);
}

const std::string* param(const QueryParams& q, std::string_view key) {
  for (const auto& [k, v] : q)
    if (k == key) return &v;
  return nullptr;
}

std::string body_text(const json& b, const char* key) {
  auto it = b.find(key);
  return it != b.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace quillet::gateway
