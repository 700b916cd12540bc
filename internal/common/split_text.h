// splitText cuts a text at every separator: n separators give n + 1 pieces,
// empty ones included, so a stored line's field count can be checked
// exactly.
#pragma once

#include <string_view>
#include <vector>

namespace common {

inline std::vector<std::string_view> splitText(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  for (std::size_t end; (end = text.find(separator)) != std::string_view::npos;) {
    pieces.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  pieces.push_back(text);
  return pieces;
}

}  // namespace common
