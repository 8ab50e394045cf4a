#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace quillet::commands {

// A case-sensitive glob where "*" stands for any run of characters ("/" and
// "?" included); every other character matches itself. Compiled once.
class Glob {
 public:
  explicit Glob(std::string_view pattern);
  bool matches(std::string_view text) const;
  const std::string& pattern() const { return pattern_; }

 private:
  std::string pattern_;
  std::vector<std::string> pieces_;  // the literal runs between the stars
};

}  // namespace quillet::commands
