#include "verbs/ossel/ship/stale_look.h"

#include <unordered_set>
#include <vector>

#include "ossel/commit.h"
#include "platform/try.h"

namespace tarnel::verbs::ossel::ship {
namespace {

using tarnel::ossel::Commit;
using Ids = std::unordered_set<cas::Hash32>;

// Walks the saves from `start`, skipping `skip` and what was walked. Gives
// true as soon as `stop_at` holds for a save; each save is added to `walked`.
template <typename Stop>
TarnelResult<bool> walk_saves(desk::Desk& desk, const cas::Hash32& start, const Ids& skip, Ids& walked,
                              Stop stop_at) {
  std::vector<cas::Hash32> pending{start};
  while (!pending.empty()) {
    const cas::Hash32 id = pending.back();
    pending.pop_back();
    if (skip.contains(id) || walked.contains(id)) continue;
    const std::optional<Commit> commit = TARNEL_TRY(Commit::fetch(desk.ossel, id));
    if (!commit || !commit->base) continue;
    walked.insert(id);
    if (stop_at(*commit)) return true;
    pending.insert(pending.end(), commit->parents.begin(), commit->parents.end());
  }
  return false;
}

}  // namespace

TarnelResult<bool> agent_saved_since(desk::Desk& desk, const std::optional<cas::Hash32>& looked_at,
                                     const std::optional<cas::Hash32>& head) {
  if (!head) return false;
  Ids seen;
  if (looked_at) TARNEL_TRY(walk_saves(desk, *looked_at, {}, seen, [](const Commit&) { return false; }));
  Ids walked;
  return walk_saves(desk, *head, seen, walked, [](const Commit& commit) { return commit.saved_by.has_value(); });
}

}  // namespace tarnel::verbs::ossel::ship
