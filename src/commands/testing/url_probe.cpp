// Reads a JSON array of strings on stdin and prints, as a JSON array, what
// the shell's URL parser makes of each (its href, or null), so the real-shell
// tests can hold it against the web view's own `new URL()`.
#include <iostream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "url.h"

int main() {
  std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  nlohmann::json out = nlohmann::json::array();
  for (const auto& item : nlohmann::json::parse(input)) {
    auto url = quillet::commands::parse_url(item.get<std::string>());
    out.push_back(url ? nlohmann::json(url->href()) : nlohmann::json(nullptr));
  }
  std::cout << out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
}
