#include "glob.h"

namespace quillet::commands {

Glob::Glob(std::string_view pattern) : pattern_(pattern) {
  std::string piece;
  for (char c : pattern) {
    if (c == '*') {
      pieces_.push_back(std::move(piece));
      piece.clear();
    } else {
      piece.push_back(c);
    }
  }
  pieces_.push_back(std::move(piece));
}

bool Glob::matches(std::string_view text) const {
  if (pieces_.size() == 1) return text == pieces_[0];
  // First piece anchors the start, last piece the end, the middle ones are
  // found left to right (greedy-free, which is enough for "*" alone).
  const std::string& first = pieces_.front();
  const std::string& last = pieces_.back();
  if (text.size() < first.size() + last.size()) return false;
  if (text.substr(0, first.size()) != first) return false;
  if (text.substr(text.size() - last.size()) != last) return false;
  size_t pos = first.size();
  const size_t end = text.size() - last.size();
  for (size_t i = 1; i + 1 < pieces_.size(); ++i) {
    const std::string& mid = pieces_[i];
    if (mid.empty()) continue;
    size_t found = text.substr(0, end).find(mid, pos);
    if (found == std::string_view::npos) return false;
    pos = found + mid.size();
  }
  return true;
}

}  // namespace quillet::commands
