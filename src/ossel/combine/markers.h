#pragma once
// Clash marker lines as a hosted game's clash files hold them:
//
//   <<<<<<< yours      opening
//   ...mine's lines
//   =======            divider
//   ...theirs' lines
//   >>>>>>> theirs     closing
//
// A line is a run of bytes up to and including a line feed, or the text's
// last run without one; a carriage return alone ends no line. A marker line
// is seven marker bytes alone or followed by a space and a free label, a
// carriage return before the line feed ignored. The git-kept side reads its
// own files by other rules (verbs/markers.h).

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

namespace tarnel::ossel::combine {

// Whether one line (its line ending included or not) is a marker line of
// seven `marker` bytes.
bool is_marker_line(std::string_view line, char marker);

// Whether any line is an opening or a closing marker line; divider lines
// alone do not count.
bool scan_marker_lines(std::string_view text);

// A divider line as it is counted, stricter than the one that divides a
// clash: exactly seven "=", a carriage return after them allowed, nothing
// else (the line without its line feed).
bool is_divider_line(std::string_view line);

// The numbers, from 1, of the lines (split at line feeds; the piece after
// the last one counts) that are divider lines as is_divider_line has them.
std::vector<std::uint64_t> divider_lines(std::string_view text);

// One piece of a text with marker lines, borrowing from the text. Marker
// lines belong to no piece.
namespace piece {
struct Plain {
  std::string_view lines;  // whole lines outside any clash, never empty
  friend bool operator==(const Plain&, const Plain&) = default;
};
struct Clashing {
  std::string_view first;   // the lines between the opening and the divider
  std::string_view second;  // the lines between the divider and the closing
  friend bool operator==(const Clashing&, const Clashing&) = default;
};
}  // namespace piece
using Piece = std::variant<piece::Plain, piece::Clashing>;

// The text's plain stretches and clashes in order; nothing when the markers
// are not well formed: an opening line inside a clash, a closing line
// outside one or before its divider, or a clash still open at the end. The
// first divider line of a clash divides it; any other is content.
std::optional<std::vector<Piece>> read_marker_pieces(std::string_view text);

}  // namespace tarnel::ossel::combine
