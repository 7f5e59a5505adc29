#pragma once
// Which changed targets a piece of work of a hosted game may still hold:
// those nobody else's lock overlaps and that its own locks do not cover
// already. Where a teammate holds one property of a part of a scene, the
// finer targets under the changed part are weighed instead of the part.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cas/types.h"

namespace tarnel::verbs::ossel::locks {

// `changed`: the targets the work changes; `fine`: the finer targets they
// may stand for. Every lock counts as another's when no work is given;
// only this work's claimed locks cover, unless `include_saved`.
std::vector<std::string> claimable(const std::vector<cas::LockSpec>& locks, std::optional<std::string_view> work,
                                   const std::vector<std::string>& changed, const std::vector<std::string>& fine,
                                   bool include_saved);

}  // namespace tarnel::verbs::ossel::locks
