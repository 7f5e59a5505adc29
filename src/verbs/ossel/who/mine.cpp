/*
 * Gathers a work's changes in two passes: the tree differences between its base and the tip, then
 * the unsaved changes on top of that tip. Both fill one map keyed by path, from which the sorted
 * file list is taken at the end.
 */
#include "verbs/ossel/who/mine.h"

#include <algorithm>

#include "platform/try.h"
#include "verbs/ossel/locks/targets_for_file.h"

namespace tarnel::verbs::ossel::who {

using tarnel::ossel::Commit;
namespace {

using tarnel::ossel::Difference;

// What the tip holds at a differing path: its file, or for a clash the
// folder's own side as the tip records it.
std::optional<cas::FileSpec> tip_version(const Commit& tip, const Difference& difference) {
  if (!difference.after) return std::nullopt;
  if (difference.after->is_file()) return difference.after->as_file();
  auto clash = std::ranges::find(tip.clashes, difference.path, &tarnel::ossel::Clash::path);
  return clash != tip.clashes.end() ? clash->mine : std::nullopt;
}

// A current work whose name has no record in works is treated like no work at all: the folder's
// own position is the base.
cas::Hash32 base_of(const desk::Desk& desk) {
  if (desk.local.work) {
    auto known = desk.local.works.find(*desk.local.work);
    if (known != desk.local.works.end()) return known->second.base;
  }
  return desk.local.at;
}

}  // namespace

TarnelResult<MyWork> mine(desk::Desk& desk) {
  MyWork my;
  const Commit tip = TARNEL_TRY(desk.head_commit());
  my.base = base_of(desk);
  const cas::Hash32 base_root = TARNEL_TRY(desk.ossel.tree_root_of(my.base));
  for (const Difference& difference : TARNEL_TRY(desk.ossel.differences(base_root, tip.tree_root)))
    my.versions[difference.path] = tip_version(tip, difference);
  if (tip.base) my.targets = tip.modified_targets;

  for (const tarnel::ossel::Change& change : TARNEL_TRY(desk.ossel.changes(desk.journal, tip.tree_root))) {
    for (std::string& target : locks::targets_for_file(desk, change).holds) {
      // The copy has to be taken before the next line, which may move the target away.
      if (target.find('#') != std::string::npos) my.unsaved_parts.push_back(target);
      if (std::ranges::find(my.targets, target) == my.targets.end()) my.targets.push_back(std::move(target));
    }
    my.unsaved.push_back(change.path);
    // This replaces the tip's version of a path that was saved and then changed again, so the
    // unsaved pass must come second.
    my.versions[change.path] = change.file;
  }
  for (const auto& [path, version] : my.versions) my.files.push_back(path);
  return my;
}

}  // namespace tarnel::verbs::ossel::who
