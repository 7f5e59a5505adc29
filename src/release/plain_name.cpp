/*
 * Tests a name by its size, the placing of its dashes and the range of its bytes.
 */
#include "release/plain_name.h"

#include <algorithm>

namespace tarnel::release {

bool is_plain_name(std::string_view text, std::size_t max) {
  if (text.empty() || text.size() > max) return false;
  // The empty test must come first, since front and back need a byte to read.
  if (text.front() == '-' || text.back() == '-' || text.find("--") != std::string_view::npos) {
    return false;
  }
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

}  // namespace tarnel::release
