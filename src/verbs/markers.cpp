/*
 * Scans text for clash markers in two ways: own_divider_count splits at line feeds and counts,
 * while has_marker_lines walks character by character so that it can see the Unicode line ends
 * too, and stops at the first hit.
 */
#include "verbs/markers.h"

#include "text/text.h"

namespace tarnel::verbs {
namespace {

constexpr std::string_view kOpening = "<<<<<<<";
constexpr std::string_view kClosing = ">>>>>>>";


bool is_own_opening(std::string_view line) {
  return line == kOpening || line == "<<<<<<<\r" || line.starts_with("<<<<<<< ");
}

// Whether the text at `at` ends a marker's line: the end, a line feed, a
// carriage return, a space, or U+2028 or U+2029.
bool ends_marker(std::string_view text, std::size_t at) {
  if (at >= text.size()) return true;
  char c = text[at];
  if (c == '\n' || c == '\r' || c == ' ') return true;
  text::Utf8Char next = text::char_at(text, at);
  return next.valid && (next.c == U'\u2028' || next.c == U'\u2029');
}

}  // namespace

std::uint64_t own_divider_count(std::string_view text) {
  std::uint64_t dividers = 0, openings = 0;
  for (std::string_view line : text::split(text, '\n')) {
    if (ossel::combine::is_divider_line(line)) ++dividers;
    if (is_own_opening(line)) ++openings;
  }
  // Each clash block brings one opening and one divider, so three dividers and one opening leave
  // two. The test keeps the unsigned subtraction from wrapping.
  return dividers > openings ? dividers - openings : 0;
}

bool has_marker_lines(std::string_view text) {
  std::size_t at = 0;
  bool line_start = true;
  while (at < text.size()) {
    if (line_start) {
      std::string_view rest = text.substr(at);
      // Both markers are seven bytes long, so one offset serves either.
      if ((rest.starts_with(kOpening) || rest.starts_with(kClosing)) && ends_marker(text, at + kOpening.size())) {
        return true;
      }
    }
    text::Utf8Char c = text::char_at(text, at);
    line_start = c.valid && (c.c == '\n' || c.c == '\r' || c.c == U'\u2028' || c.c == U'\u2029');
    at += c.length;
  }
  return false;
}

}  // namespace tarnel::verbs
