/*
 * Prepares text model files for their readers: bytes become valid UTF-8, a line becomes words and
 * a word becomes a float. The words are views, so the input bytes, or the storage string that
 * as_utf8 fills for invalid input, must outlive them. number_word has no way to report failure;
 * what it cannot read becomes 0.
 */
#include "app/preview/model/text_lines.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

#include "text/text.h"

namespace tarnel::app::preview::model::text_lines {

std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t start = 0, at = 0;
  bool in_word = false;
  while (at < line.size()) {
    const auto ch = text::char_at(line, at);
    const bool space = text::is_space(ch.c);
    if (space && in_word) words.push_back(line.substr(start, at - start));
    if (!space && !in_word) start = at;
    in_word = !space;
    at += ch.length;
  }
  // A word that runs to the end of the line has no blank after it to close it in the loop.
  if (in_word) words.push_back(line.substr(start));
  return words;
}

// Valid input is returned as a view of the bytes themselves and leaves storage untouched, so only
// invalid input costs a copy.
std::string_view as_utf8(std::span<const std::uint8_t> bytes, std::string& storage) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (text::is_utf8(text)) return text;
  storage = text::utf8_lossy(text);
  return storage;
}

namespace {

bool equal_lower(std::string_view word, std::string_view name) {
  return text::equal_ignoring_ascii_case(word, name);
}

}  // namespace

float number_word(std::string_view word) {
  std::string_view digits = word;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (equal_lower(digits, "inf") || equal_lower(digits, "infinity")) {
    return negative ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
  }
  if (equal_lower(digits, "nan")) return std::numeric_limits<float>::quiet_NaN();
  // from_chars takes no sign of its own beyond "-", nor a lone point.
  if (digits.empty() || digits.front() == '+' || digits.front() == '-') return 0;
  float value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (end != digits.data() + digits.size()) return 0;
  if (error == std::errc::result_out_of_range) {
    // Beyond the float range: zero for a tiny value, else an infinity.
    const auto exponent = digits.find_first_of("eE");
    const bool tiny = exponent == std::string_view::npos
                          ? digits.starts_with("0") || digits.starts_with(".")
                          : exponent + 1 < digits.size() && digits[exponent + 1] == '-';
    // from_chars leaves value at 0 when out of range, so the side is chosen from the text: "1e-60"
    // gives 0, "1e60" infinity.
    value = tiny ? 0.0f : std::numeric_limits<float>::infinity();
  } else if (error != std::errc{}) {
    return 0;
  }
  return negative ? -value : value;
}

}  // namespace tarnel::app::preview::model::text_lines
