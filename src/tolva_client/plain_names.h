#pragma once
// Seam: the plain-name rule of team, game and channel names. It stands in
// for the git module's own rule until that lands, and then gives way to it.

#include <cstddef>
#include <string_view>

namespace tarnel::tolva_client {

// 1 to `max_len` characters of a to z, 0 to 9 and "-", neither beginning
// nor ending with "-", and never "--".
constexpr bool is_plain_name(std::string_view text, std::size_t max_len) {
  if (text.empty() || text.size() > max_len) return false;
  if (text.front() == '-' || text.back() == '-') return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok || (c == '-' && text[i + 1] == '-')) return false;
  }
  return true;
}

}  // namespace tarnel::tolva_client
