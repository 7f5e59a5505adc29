#pragma once
// Clash marker lines in a text file. A clash block reads
//
//   <<<<<<< [label]     opening
//   ...the first side
//   =======             divider
//   ...the second side
//   >>>>>>> [label]     closing
//
// Two readers look at such lines here, each with its own rule, because each
// answers another question and its callers rely on exactly that rule:
//   - own_divider_count: the divider lines a file holds of its own, apart
//     from its clash blocks (lines split at line feeds);
//   - has_marker_lines: whether a git-kept file still has opening or closing
//     lines (a line also begins after a carriage return, U+2028 or U+2029).
// The pieces of a hosted game's file and whether any marker line is left in
// it have a third rule, in ossel/combine/markers.h.

#include <cstdint>
#include <string_view>
#include <vector>

#include "ossel/combine/markers.h"

namespace tarnel::verbs {

// The numbers, from 1, of the lines (split at line feeds; the piece after
// the last one counts) that are exactly seven "=", or seven "=" and a
// carriage return. One rule for both kinds of game.
using ossel::combine::divider_lines;

// Divider lines minus opening lines (seven "<" alone, followed by a space,
// or followed by a carriage return alone), at least 0.
std::uint64_t own_divider_count(std::string_view text);

// Whether a line begins with seven "<" or seven ">" followed by the end of
// the text, a line feed, a carriage return, a space, U+2028 or U+2029.
bool has_marker_lines(std::string_view text);

}  // namespace tarnel::verbs
