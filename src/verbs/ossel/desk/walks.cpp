#include "verbs/ossel/desk/walks.h"

#include <deque>
#include <functional>
#include <unordered_set>

#include "platform/try.h"

namespace tarnel::verbs::ossel::desk {
namespace {

using IdSet = std::unordered_set<cas::Hash32>;

// Breadth first from `start` through the saves of works: each id taken
// from the queue goes to `taken` first, which ends the walk by answering
// true; then, unless it was seen before or `seen` would hold more than
// `most_read` ids with it, its commit is read and, when it has a base, its
// parents queued. A commit of main is read but not walked past. Gives
// whether `taken` ended the walk.
TarnelResult<bool> walk_saves(tarnel::ossel::Ossel& handle, const cas::Hash32& start,
                              std::size_t most_read, IdSet& seen,
                              const std::function<bool(const cas::Hash32&)>& taken) {
  std::deque<cas::Hash32> queue{start};
  while (!queue.empty()) {
    const cas::Hash32 id = queue.front();
    queue.pop_front();
    if (taken(id)) return true;
    if (!seen.insert(id).second || seen.size() > most_read) continue;
    std::optional<Commit> commit = TARNEL_TRY(Commit::fetch(handle, id));
    // A save the server let go of after its work shipped ends that line.
    if (!commit || !commit->base) continue;
    queue.insert(queue.end(), commit->parents.begin(), commit->parents.end());
  }
  return false;
}

}  // namespace

TarnelResult<std::vector<IdCommit>> commits_since(Desk& desk, const cas::Hash32& stop) {
  std::vector<IdCommit> line;
  cas::Hash32 next = desk.local.main;
  if (next == stop) return line;
  while (line.size() < kMaxMainWalk) {
    Commit commit = TARNEL_TRY(desk.ossel.commit(next));
    const std::optional<cas::Hash32> parent =
        commit.parents.empty() ? std::nullopt : std::optional(commit.parents.front());
    line.emplace_back(next, std::move(commit));
    if (!parent || *parent == stop) break;
    next = *parent;
  }
  return line;
}

TarnelResult<bool> is_ancestor(Desk& desk, const cas::Hash32& target, const cas::Hash32& start) {
  IdSet seen;
  return walk_saves(desk.ossel, start, kMaxAncestorWalk, seen,
                    [&](const cas::Hash32& id) { return id == target; });
}

TarnelResult<std::optional<cas::Hash32>> common_ancestor(Desk& desk, const cas::Hash32& a,
                                                         const cas::Hash32& b) {
  IdSet from_a;
  TARNEL_TRY(
      walk_saves(desk.ossel, a, kMaxCommonWalk, from_a, [](const cas::Hash32&) { return false; }));
  IdSet from_b;
  std::optional<cas::Hash32> shared;
  TARNEL_TRY(walk_saves(desk.ossel, b, kMaxCommonWalk, from_b, [&](const cas::Hash32& id) {
    if (!from_a.contains(id)) return false;
    shared = id;
    return true;
  }));
  return shared;
}

TarnelResult<cas::Hash32> later_commit(Desk& desk, const cas::Hash32& a, const cas::Hash32& b) {
  const std::uint64_t a_number = TARNEL_TRY(desk.ossel.commit(a)).number;
  const std::uint64_t b_number = TARNEL_TRY(desk.ossel.commit(b)).number;
  return a_number > b_number ? b : a;
}

}  // namespace tarnel::verbs::ossel::desk
