/*
 * Finds words, trims and reads numbers in ASCII text, copying nothing: trim returns a view into
 * the caller's text, and number gives nothing rather than a wrong value.
 */
#include "tolva_client/ascii.h"

#include "text/text.h"

namespace tarnel::tolva_client::ascii {
namespace {

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::optional<unsigned> digit_of(char c, unsigned base) {
  unsigned digit;
  if (c >= '0' && c <= '9') {
    digit = static_cast<unsigned>(c - '0');
  } else if (c >= 'a' && c <= 'f') {
    digit = static_cast<unsigned>(c - 'a' + 10);
  } else if (c >= 'A' && c <= 'F') {
    digit = static_cast<unsigned>(c - 'A' + 10);
  } else {
    return std::nullopt;
  }
  // In base 10 this turns away "a", whose value is 10.
  if (digit >= base) return std::nullopt;
  return digit;
}

}  // namespace

bool contains_ignoring_case(std::string_view text, std::string_view word) {
  for (std::size_t at = 0; at + word.size() <= text.size(); ++at) {
    if (text::equal_ignoring_ascii_case(text.substr(at, word.size()), word)) return true;
  }
  return false;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<std::uint64_t> number(std::string_view text, unsigned base) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    auto digit = digit_of(c, base);
    // Tests that value * base + digit fits before computing it. In base 10, 1844674407370955161
    // may be followed by 5, which gives UINT64_MAX, but not by 6.
    if (!digit || value > (UINT64_MAX - *digit) / base) return std::nullopt;
    value = value * base + *digit;
  }
  return value;
}

}  // namespace tarnel::tolva_client::ascii
