#pragma once
// Base to ours and base to theirs are two separate diffs, and where lines
// repeat each is free to place a change in more than one way: "b" added
// after "a b" may be shown after the "a" or after the "b". One change that
// both sides made can therefore come out a few lines apart on the two sides,
// and a merge that trusts the places takes it twice. This finds the pairs of
// changes that may be one change placed twice, for the merge to compare as
// one stretch.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "tree/line_diff.h"

namespace tarnel::tree::conflict {

class SameChangeFinder {
 public:
  // The three texts' lines and each side's changes against the base (as
  // `line_hunks` gives them); all must outlive the finder.
  SameChangeFinder(std::span<const std::uint32_t> base, std::span<const std::uint32_t> ours,
                   std::span<const std::uint32_t> theirs, const std::vector<Change>& ours_changes,
                   const std::vector<Change>& theirs_changes);

  // The last change of theirs, from index `next` on (those lying after
  // `change`), that may be the same change as ours' `change`; and the
  // reverse.
  std::optional<std::size_t> theirs_like(const Change& change, std::size_t next) const;
  std::optional<std::size_t> ours_like(const Change& change, std::size_t next) const;

 private:
  // For one side: the changes that write each line, that remove it, and
  // that remove it without writing anything, in ascending order.
  using ChangesByLine = std::unordered_map<std::uint32_t, std::vector<std::size_t>>;
  struct SideIndex {
    ChangesByLine writers, removers, pure_removers;
  };
  static SideIndex index_side(std::span<const std::uint32_t> base,
                              std::span<const std::uint32_t> side,
                              const std::vector<Change>& changes);

  std::optional<std::size_t> like(const Change& change, std::span<const std::uint32_t> side,
                                  const SideIndex& other, const std::vector<Change>& other_changes,
                                  std::size_t next) const;

  std::span<const std::uint32_t> base_, ours_, theirs_;
  const std::vector<Change>& ours_changes_;
  const std::vector<Change>& theirs_changes_;
  SideIndex ours_index_, theirs_index_;
  std::vector<std::size_t> next_anchor_;  // the first anchor at or after each base position
};

}  // namespace tarnel::tree::conflict
