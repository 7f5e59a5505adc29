/*
 * Settles one text field by comparisons alone; agreement is tested first, so the same text added
 * on both sides needs no base.
 */
#include "scene/graph/merge3_text.h"

namespace tarnel::scene::graph {

std::optional<std::string> merge3_text(const std::optional<std::string>& base, const std::string& ours,
                                       const std::string& theirs) {
  if (ours == theirs) return ours;
  if (!base) return std::nullopt;
  if (*base == theirs) return ours;
  if (*base == ours) return theirs;
  return std::nullopt;
}

}  // namespace tarnel::scene::graph
