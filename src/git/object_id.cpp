#include "git/object_id.h"

#include <algorithm>

namespace tarnel::git {

namespace {
constexpr std::size_t kShortestId = 4;
constexpr std::size_t kLongestId = 40;

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
}  // namespace

bool could_be_abbreviated_id(std::string_view text) {
  return text.size() >= kShortestId && text.size() <= kLongestId && std::ranges::all_of(text, is_hex_digit);
}

}  // namespace tarnel::git
