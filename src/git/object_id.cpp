/*
 * Judges text by length and digits alone, asking no repository, so a true answer does not mean
 * that such an object exists.
 */
#include "git/object_id.h"

#include <algorithm>

namespace tarnel::git {

namespace {
constexpr std::size_t kShortestId = 4;
constexpr std::size_t kLongestId = 40;
constexpr std::size_t kSha1Digits = 40;
constexpr std::size_t kSha256Digits = 64;

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_lower_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}
}  // namespace

// A whole SHA-256 id is refused here: its 64 digits pass the limit of 40.
bool could_be_abbreviated_id(std::string_view text) {
  return text.size() >= kShortestId && text.size() <= kLongestId && std::ranges::all_of(text, is_hex_digit);
}

bool is_object_id(std::string_view text) {
  return (text.size() == kSha1Digits || text.size() == kSha256Digits) &&
         std::ranges::all_of(text, is_lower_hex_digit);
}

}  // namespace tarnel::git
