#pragma once
// The three-way choice of one text field (an entity's class or name).

#include <optional>
#include <string>

namespace tarnel::scene::graph {

// Ours when the two agree; else a clash (nothing) without a base; else the
// side that changed it; nothing when both changed it differently.
std::optional<std::string> merge3_text(const std::optional<std::string>& base, const std::string& ours,
                                       const std::string& theirs);

}  // namespace tarnel::scene::graph
