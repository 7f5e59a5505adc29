#pragma once
// Line-by-line comparison of two texts whose lines have already been turned
// into numbers (equal lines, equal numbers), with Myers' algorithm in linear
// space. The search is cut off at an edit distance of 1,024 per box, so two
// very different long texts cost bounded time and give a coarser but valid
// answer.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tarnel::tree::conflict {

// Lines a[a_start, a_end) were replaced by b[b_start, b_end); either range
// may be empty.
struct Change {
  std::size_t a_start = 0;
  std::size_t a_end = 0;
  std::size_t b_start = 0;
  std::size_t b_end = 0;
  friend bool operator==(const Change&, const Change&) = default;
};

struct LineFlags {
  std::vector<bool> a;  // set on lines of a outside the common subsequence found
  std::vector<bool> b;
};

LineFlags line_diff(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b);

// The changes between a and b, in ascending order, none touching another.
std::vector<Change> line_hunks(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b);

}  // namespace tarnel::tree::conflict
