/*
 * Follows first parents from the folder's tip, gathering commit ids and clash paths, until a
 * commit without clash records ends the walk.
 */
#include "verbs/ossel/undo/clash_start.h"

#include <algorithm>

#include "platform/try.h"

namespace tarnel::verbs::ossel::undo {
namespace {

TarnelError no_beginning() { return TarnelError("A clash has no beginning.").kind(ErrorKind::Broken); }

}  // namespace

TarnelResult<ClashStart> clash_start(desk::Desk& desk) {
  ClashStart start;
  cas::Hash32 at = desk.local.tip();
  while (true) {
    const desk::Commit commit = TARNEL_TRY(desk.ossel.commit(at));
    if (commit.clashes.empty()) break;
    for (const tarnel::ossel::Clash& clash : commit.clashes) {
      if (std::ranges::find(start.paths, clash.path) == start.paths.end()) start.paths.push_back(clash.path);
    }
    start.chain.push_back(at);
    if (commit.parents.empty()) return std::unexpected(no_beginning());
    at = commit.parents.front();
  }
  // If the tip itself has no clashes, this is the tip, and both lists stay empty.
  start.beginning = at;
  // Ids were gathered newest first, but saves have to be replayed oldest first.
  std::ranges::reverse(start.chain);
  return start;
}

}  // namespace tarnel::verbs::ossel::undo
