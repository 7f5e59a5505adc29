#pragma once
// Checks of a file merge, made once with LF and once with CR LF line ends.

#include <cstdint>
#include <span>
#include <string>

#include "scene/error.h"
#include "scene/graph/scene_conflict.h"

namespace tarnel::testing {

using FileMerge = scene::SceneResult<scene::graph::SceneMerge> (*)(std::span<const std::uint8_t>,
                                                                   std::span<const std::uint8_t>,
                                                                   std::span<const std::uint8_t>);

// The merged file, or "clashed: " and the first clash, or "failed: " and
// the error: one text to hold against what a merge should give.
std::string merge_outcome(FileMerge merge, const std::string& base, const std::string& ours,
                          const std::string& theirs);

// Merges base, ours and theirs as given and with every LF made CR LF, and
// expects `want` (made CR LF the second time) byte for byte.
void expect_merge_either_line_end(FileMerge merge, const std::string& base, const std::string& ours,
                                  const std::string& theirs, const std::string& want);

}  // namespace tarnel::testing
