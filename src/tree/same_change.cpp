#include "tree/same_change.h"

#include <algorithm>

#include "platform/bytes.h"

namespace tarnel::tree::conflict {
namespace {

using Lines = std::span<const std::uint32_t>;

Lines added_lines(const Change& c, Lines side) {
  return side.subspan(c.b_start, c.b_end - c.b_start);
}
Lines removed_lines(const Change& c, Lines base) {
  return base.subspan(c.a_start, c.a_end - c.a_start);
}
bool is_pure_removal(const Change& c) {
  return c.b_start == c.b_end;
}

std::size_t line_count(std::initializer_list<Lines> texts) {
  std::uint32_t count = 0;
  for (Lines text : texts) {
    for (std::uint32_t line : text) count = std::max(count, line + 1);
  }
  return count;
}

void add_once(std::vector<std::size_t>& changes, std::size_t index) {
  if (changes.empty() || changes.back() != index) changes.push_back(index);
}

// Base lines that stand exactly once in each of the three texts and that
// neither side changed: a diff cannot match such a line anywhere else, so
// no change can be placed on the other side of it. Gives, for each base
// position, the first such line at or after it (the base's length when
// there is none).
std::vector<std::size_t> next_anchors(Lines base, Lines ours, Lines theirs,
                                      const std::vector<Change>& a, const std::vector<Change>& b) {
  const std::size_t lines = line_count({base, ours, theirs});
  std::vector<bool> once(lines, true);
  for (Lines text : {base, ours, theirs}) {
    platform::Bytes seen(lines, 0);
    for (std::uint32_t line : text)
      seen[line] = static_cast<std::uint8_t>(std::min(seen[line] + 1, 2));
    for (std::size_t line = 0; line < lines; ++line) once[line] = once[line] && seen[line] == 1;
  }
  std::vector<bool> changed(base.size(), false);
  for (const std::vector<Change>* changes : {&a, &b}) {
    for (const Change& c : *changes)
      std::fill_n(changed.begin() + static_cast<std::ptrdiff_t>(c.a_start), c.a_end - c.a_start,
                  true);
  }
  std::vector<std::size_t> next(base.size() + 1, base.size());
  for (std::size_t i = base.size(); i-- > 0;)
    next[i] = once[base[i]] && !changed[i] ? i : next[i + 1];
  return next;
}

// The last change in [next, limit) of those listed for `line`.
template <typename ChangesByLine>
std::optional<std::size_t> last_within(const ChangesByLine& by_line, std::uint32_t line,
                                       std::size_t next, std::size_t limit) {
  const auto listed = by_line.find(line);
  if (listed == by_line.end()) return std::nullopt;
  const std::vector<std::size_t>& changes = listed->second;
  auto it = std::ranges::lower_bound(changes, limit);
  if (it == changes.begin() || *--it < next) return std::nullopt;
  return *it;
}

void keep_latest(std::optional<std::size_t>& latest, std::optional<std::size_t> candidate) {
  if (candidate && (!latest || *candidate > *latest)) latest = candidate;
}

}  // namespace

SameChangeFinder::SideIndex SameChangeFinder::index_side(Lines base, Lines side,
                                                         const std::vector<Change>& changes) {
  SideIndex index;
  for (std::size_t i = 0; i < changes.size(); ++i) {
    for (std::uint32_t line : added_lines(changes[i], side)) add_once(index.writers[line], i);
    for (std::uint32_t line : removed_lines(changes[i], base)) {
      add_once(index.removers[line], i);
      if (is_pure_removal(changes[i])) add_once(index.pure_removers[line], i);
    }
  }
  return index;
}

SameChangeFinder::SameChangeFinder(Lines base, Lines ours, Lines theirs,
                                   const std::vector<Change>& ours_changes,
                                   const std::vector<Change>& theirs_changes)
    : base_(base),
      ours_(ours),
      theirs_(theirs),
      ours_changes_(ours_changes),
      theirs_changes_(theirs_changes),
      ours_index_(index_side(base, ours, ours_changes)),
      theirs_index_(index_side(base, theirs, theirs_changes)),
      next_anchor_(next_anchors(base, ours, theirs, ours_changes, theirs_changes)) {}

std::optional<std::size_t> SameChangeFinder::theirs_like(const Change& change,
                                                         std::size_t next) const {
  return like(change, ours_, theirs_index_, theirs_changes_, next);
}

std::optional<std::size_t> SameChangeFinder::ours_like(const Change& change,
                                                       std::size_t next) const {
  return like(change, theirs_, ours_index_, ours_changes_, next);
}

// Two changes may be one when no anchor stands between them and they write
// a line in common, or remove one in common while one of them only removes.
// Two sides rewriting different copies of a repeated line is an everyday
// edit, and is left alone. The last such change is given, so that a merge
// comparing the two as one stretch covers every piece the diffs may have
// cut the change into.
std::optional<std::size_t> SameChangeFinder::like(const Change& change, Lines side,
                                                  const SideIndex& other,
                                                  const std::vector<Change>& other_changes,
                                                  std::size_t next) const {
  const std::size_t anchor = next_anchor_[change.a_end];
  const auto beyond = std::partition_point(
      other_changes.begin() + static_cast<std::ptrdiff_t>(next), other_changes.end(),
      [&](const Change& o) { return o.a_start <= anchor; });
  const auto limit = static_cast<std::size_t>(beyond - other_changes.begin());
  std::optional<std::size_t> latest;
  for (std::uint32_t line : added_lines(change, side))
    keep_latest(latest, last_within(other.writers, line, next, limit));
  const auto& removers = is_pure_removal(change) ? other.removers : other.pure_removers;
  for (std::uint32_t line : removed_lines(change, base_))
    keep_latest(latest, last_within(removers, line, next, limit));
  return latest;
}

}  // namespace tarnel::tree::conflict
