#pragma once
// Clash marker lines in a text file. A clash block reads
//
//   <<<<<<< [label]     opening
//   ...the first side
//   =======             divider
//   ...the second side
//   >>>>>>> [label]     closing
//
// Three readers look at such lines, each with its own rule, because each
// answers another question and its callers rely on exactly that rule:
//   - own_divider_count: the divider lines a file holds of its own, apart
//     from its clash blocks (lines split at line feeds);
//   - has_marker_lines: whether a git-kept file still has opening or closing
//     lines (a line also begins after a carriage return, U+2028 or U+2029);
//   - read_clash_blocks and scan_marker_lines: the blocks of a hosted game's
//     file and whether any marker line is left (a carriage return before the
//     line feed is ignored, a label needs a space).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarnel::verbs {

// The numbers, from 1, of the lines (split at line feeds; the piece after
// the last one counts) that are exactly seven "=", or seven "=" and a
// carriage return.
std::vector<std::uint64_t> divider_lines(std::string_view text);

// Divider lines minus opening lines (seven "<" alone, followed by a space,
// or followed by a carriage return alone), at least 0.
std::uint64_t own_divider_count(std::string_view text);

// Whether a line begins with seven "<" or seven ">" followed by the end of
// the text, a line feed, a carriage return, a space, U+2028 or U+2029.
bool has_marker_lines(std::string_view text);

// Whether a line (a carriage return before its line feed ignored) is an
// opening or closing line: seven "<" or ">" alone or followed by a space.
bool scan_marker_lines(std::string_view text);

// A hosted file read as plain stretches and clash blocks.
struct ClashBlock {
  std::string first;   // the first side's lines, with their line endings
  std::string second;  // the second side's lines
  friend bool operator==(const ClashBlock&, const ClashBlock&) = default;
};
using ClashPiece = std::variant<std::string, ClashBlock>;

// Nothing when the blocks are malformed: an opening line inside a block, a
// closing line outside one or before its divider, or a block still open at
// the end. The first line of seven "=" inside a block (alone or followed by
// a space) divides it.
std::optional<std::vector<ClashPiece>> read_clash_blocks(std::string_view text);

}  // namespace tarnel::verbs
