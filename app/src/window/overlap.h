#pragma once
// How the window words a teammate's saved work that touches the user's
// files, and how each clashing file clashes.

#include <string>
#include <utility>
#include <vector>

#include "app/window/shared.h"
#include "error/conflict_entry.h"
#include "verbs/foresight.h"

namespace tarnel::app::window {

// A sentence, flagged when it calls for attention (drawn as a warning).
using Worded = std::pair<bool, std::string>;

// At most three sentences about one teammate's work: same lines, cannot
// be combined, different parts. The named form names the teammate and the
// work, for places where sentences of several works stand together.
std::vector<Worded> overlap_lines(const verbs::TeamWork& work, bool named);

// The flagged sentences of every work, named, in the works' order.
std::vector<std::string> clash_lines(const std::vector<verbs::TeamWork>& team);

// One row per overlap, worded from the user's side.
std::vector<Shared> shared_with_theirs(const std::vector<verbs::Overlap>& overlaps);

// How one clashing file clashes.
std::string clash_text(const ConflictEntry& entry);

// The paths that "keep all mine" and "keep all theirs" act on: none for a
// clash of one file, which has its own buttons.
std::vector<std::string> all_clash_paths(const std::vector<ConflictEntry>& clashes);

}  // namespace tarnel::app::window
