/*
 * Measures the typed word against each name by edit distance and keeps the closest one inside a
 * limit.
 */
#include "cli/suggest.h"

#include <algorithm>
#include <numeric>
#include <vector>

namespace tarnel::cli {
namespace {

// Levenshtein distance: insertions, deletions and substitutions of bytes.
std::size_t edits_between(std::string_view a, std::string_view b) {
  // row[j] holds the edits from the bytes of `a` read so far to the first j bytes of `b`.
  std::vector<std::size_t> row(b.size() + 1);
  std::iota(row.begin(), row.end(), 0);
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // Saved before it is overwritten: the next column needs it as its diagonal.
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

std::optional<std::string_view> nearest(std::string_view typed, std::span<const std::string_view> names) {
  // One byte allows 0 edits, three allow 1, four or more allow 2.
  const std::size_t allowed = std::min<std::size_t>(2, typed.size() / 2);
  std::optional<std::string_view> best;
  std::size_t best_edits = allowed + 1;
  bool tied = false;
  for (std::string_view name : names) {
    const std::size_t edits = edits_between(typed, name);
    if (edits < best_edits) {
      best = name;
      best_edits = edits;
      tied = false;
    } else if (edits == best_edits) {
      // Only a strictly nearer name clears the tie.
      tied = true;
    }
  }
  if (tied) return std::nullopt;
  return best;
}

}  // namespace tarnel::cli
