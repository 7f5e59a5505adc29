#pragma once
// Where a teammate's unsaved work meets this folder's, by files and by parts
// of scenes. Paths compare without regard to ASCII case.

#include <string>
#include <string_view>
#include <vector>

#include "tolva_client/presence.h"

namespace tarnel::verbs::ossel::who {

// The teammate's unsaved paths and scene parts that overlap this folder's
// unsaved work: a part when one of ours overlaps it, or when we have its
// scene unsaved without editing any part of it; a whole path (one the
// teammate does not edit by parts) when we have it unsaved or edit parts
// of it. In the teammate's order.
std::vector<std::string> overlapping(const tolva_client::Presence& here, const tolva_client::Presence& theirs);

// Whether a target of `first` and one of `second`, both of `path`, overlap.
bool scenes_overlap(const std::vector<std::string>& first, const std::vector<std::string>& second,
                    std::string_view path);

}  // namespace tarnel::verbs::ossel::who
