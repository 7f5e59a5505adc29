#pragma once
// Lines and words of the text model formats: the bytes with invalid UTF-8
// replaced, lines cut at line feeds (a carriage return before one dropped),
// words cut at any Unicode white space.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnel::app::preview::model::text_lines {

// Calls `each` with the words of every line in turn; stops early when it
// gives false.
template <typename Each>
bool for_each_line(std::string_view text, Each&& each);

std::vector<std::string_view> words_of(std::string_view line);

// The bytes as text: themselves when they are UTF-8, else a copy in
// `storage` with every invalid sequence replaced. Model files run to
// hundreds of megabytes, and most are valid.
std::string_view as_utf8(std::span<const std::uint8_t> bytes, std::string& storage);

// A decimal float word (sign, fraction, exponent, "inf", "nan"); 0 when it
// does not parse.
float number_word(std::string_view word);

template <typename Each>
bool for_each_line(std::string_view text, Each&& each) {
  std::vector<std::string_view> words;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!each(words_of(line))) return false;
  }
  return true;
}

}  // namespace tarnel::app::preview::model::text_lines
