/*
 * Decodes UTF-8 into one char32_t per character, taking ASCII bytes directly and leaving every
 * byte from 0x80 up to text::char_at.
 */
#include "ignore/code_points.h"

#include "text/text.h"

namespace tarnel::ignore {

std::u32string code_points(std::string_view utf8) {
  std::u32string out;
  // A character takes at least one byte.
  out.reserve(utf8.size());
  for (std::size_t at = 0; at < utf8.size();) {
    const auto byte = static_cast<unsigned char>(utf8[at]);
    if (byte < 0x80) {
      out += static_cast<char32_t>(byte);
      ++at;
      continue;
    }
    const text::Utf8Char c = text::char_at(utf8, at);
    out += c.c;
    at += c.length;
  }
  return out;
}

}  // namespace tarnel::ignore
