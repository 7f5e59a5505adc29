/*
 * Builds a tree by starting from the beginning's root and folding in the chain's saves one at a
 * time. A save is compared with its first parent, and the files it changed outside the clash are
 * combined three ways with the tree built so far. The resulting root is the starting point for the
 * next save, so the chain must be oldest first.
 */
#include "verbs/ossel/undo/replay_own_saves.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>

#include "ossel/combine/combine_entry.h"
#include "ossel/content.h"
#include "platform/try.h"

namespace tarnel::verbs::ossel::undo {
namespace {

using Version = tarnel::ossel::combine::Version;
using tree::conflict::EntryValue;

// An absent entry and one that is not a file both become an empty version, which stands for no
// file here.
Version file_of(const std::optional<EntryValue>& entry) {
  if (!entry || !entry->is_file()) return std::nullopt;
  return entry->as_file();
}

bool in_clash(const ClashStart& start, const std::string& path) {
  return std::ranges::find(start.paths, path) != start.paths.end();
}

// One save's changes outside the clash, laid over `current`.
TarnelResult<cas::Hash32> replay_save(const ClashStart& start, desk::Desk& desk, const desk::Commit& save,
                                      const cas::Hash32& current) {
  const cas::Hash32 before = TARNEL_TRY(desk.ossel.tree_root_of(save.parents.front()));
  std::map<std::string, Version> results;
  for (const tarnel::ossel::Difference& difference : TARNEL_TRY(desk.ossel.differences(before, save.tree_root))) {
    if (in_clash(start, difference.path)) continue;
    const Version base = file_of(difference.before);
    const Version theirs = file_of(difference.after);
    // Read from the tree built so far rather than from the beginning, so a second save of the same
    // file combines with the first one's result.
    const Version mine = TARNEL_TRY(tarnel::ossel::content::file_at(desk.ossel, current, difference.path));
    const std::optional<Version> combined =
        TARNEL_TRY(tarnel::ossel::combine::combine_three(desk.ossel, difference.path, base, mine, theirs));
    // Two levels of empty differ here: an empty `combined` falls back to the save's version, while
    // a combined value that is itself empty is kept as the result.
    results[difference.path] = combined.value_or(theirs);
  }
  if (results.empty()) return current;
  return tarnel::ossel::content::write_entries(desk.ossel, current, results, {});
}

}  // namespace

TarnelResult<cas::Hash32> replay_own_saves(const ClashStart& start, desk::Desk& desk) {
  cas::Hash32 current = TARNEL_TRY(desk.ossel.tree_root_of(start.beginning));
  for (const cas::Hash32& id : start.chain) {
    const desk::Commit commit = TARNEL_TRY(desk.ossel.commit(id));
    // Skipping saves without a parent also keeps the front() call in replay_save valid.
    if (commit.kind != tarnel::ossel::CommitKind::Save || commit.parents.empty()) continue;
    current = TARNEL_TRY(replay_save(start, desk, commit, current));
  }
  return current;
}

}  // namespace tarnel::verbs::ossel::undo
