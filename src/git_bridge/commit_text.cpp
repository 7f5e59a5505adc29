/*
 * Turns names, e-mails and messages into the bytes git would store. ident_part trims and filters a
 * name or e-mail, and gits_utf8 copies well-formed characters and rewrites every other byte. The
 * two do not call each other.
 */
#include "git_bridge/commit_text.h"

#include <cstddef>
#include <cstdint>

namespace tarnel::git_bridge {
namespace {

bool is_crud(unsigned char c) {
  return c <= 32 || c == '.' || c == ',' || c == ':' || c == ';' || c == '<' || c == '>' || c == '"' || c == '\\' ||
         c == '\'';
}

// The length of the well-formed character at `at` by git's reading, or 0
// when the byte there starts none.
std::size_t character_length(std::string_view bytes, std::size_t at) {
  const auto lead = static_cast<unsigned char>(bytes[at]);
  if (lead < 0x80) return 1;
  std::size_t more = 0;
  // Counts the one bits after the top one: 0xE2 gives 2 more bytes, a continuation byte such as
  // 0x82 gives 0 and is refused.
  for (unsigned char probe = lead; (probe & 0x40) != 0; probe = static_cast<unsigned char>(probe << 1)) ++more;
  if (more < 1 || more > 3 || bytes.size() - at - 1 < more) return 0;
  constexpr std::uint32_t kLargest[] = {0x7F, 0x7FF, 0xFFFF, 0x10FFFF};
  // Keeps the lead's payload bits: 0xE2 gives 2, and E2 82 AC then builds up to 0x20AC.
  std::uint32_t point = (static_cast<std::uint32_t>(lead << more) & 0x7F) >> more;
  for (std::size_t i = 1; i <= more; ++i) {
    const auto next = static_cast<unsigned char>(bytes[at + i]);
    if ((next & 0xC0) != 0x80) return 0;
    point = (point << 6) | (next & 0x3F);
  }
  // A value that fits a shorter form is overlong: C0 80 gives 0, not above 0x7F.
  if (point <= kLargest[more - 1] || point > kLargest[more]) return 0;
  if ((point & 0x1FF800) == 0xD800) return 0;
  if ((point & 0xFFFE) == 0xFFFE || (point >= 0xFDD0 && point <= 0xFDEF)) return 0;
  return more + 1;
}

}  // namespace

// NULs go first, then the ends are trimmed, then the inside is filtered: " <A. <B>" gives "A. B".
std::string ident_part(std::string_view text) {
  std::string kept;
  for (char c : text) {
    if (c != '\0') kept.push_back(c);
  }
  std::string_view rest = kept;
  while (!rest.empty() && is_crud(static_cast<unsigned char>(rest.front()))) rest.remove_prefix(1);
  while (!rest.empty() && is_crud(static_cast<unsigned char>(rest.back()))) rest.remove_suffix(1);
  std::string part;
  for (char c : rest) {
    if (c != '\n' && c != '<' && c != '>') part.push_back(c);
  }
  return part;
}

std::string gits_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t length = character_length(bytes, at);
    if (length > 0) {
      out.append(bytes.substr(at, length));
      at += length;
      continue;
    }
    // Only this one byte is used up, and the next is tried afresh. 0xE9 becomes C3 A9.
    const auto stray = static_cast<unsigned char>(bytes[at++]);
    out.push_back(static_cast<char>(0xC0 + (stray >> 6)));
    out.push_back(static_cast<char>(0x80 + (stray & 0x3F)));
  }
  return out;
}

}  // namespace tarnel::git_bridge
