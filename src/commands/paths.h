#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace quillet::commands::paths {

// Text operations on POSIX paths; no file is touched. They follow the
// familiar path.posix rules of Node, except that runs of slashes are always
// folded ("//a" has the parent "/").
bool is_absolute(std::string_view path);
std::string normalize(std::string_view path);
std::string join(const std::vector<std::string>& parts);
std::string resolve(const std::vector<std::string>& parts, std::string_view cwd);
std::string dirname(std::string_view path);
std::string basename(std::string_view path, std::string_view ext = {});
std::string extname(std::string_view path);

}  // namespace quillet::commands::paths
