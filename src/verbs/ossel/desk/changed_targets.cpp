/*
 * Finds a work's lock targets by comparing the tree of its base with the tree of its head, passing
 * along the clashes recorded in the head.
 */
#include "verbs/ossel/desk/changed_targets.h"

#include "platform/try.h"

namespace tarnel::verbs::ossel::desk {

TarnelResult<tarnel::ossel::Touched> changed_targets(Desk& desk, std::string_view name) {
  const Work work = *TARNEL_TRY(desk.work_named(name));
  if (!work.head) return tarnel::ossel::Touched{};
  const Commit head = TARNEL_TRY(desk.ossel.commit(*work.head));
  const cas::Hash32 base_root = TARNEL_TRY(desk.ossel.tree_root_of(work.base));
  return desk.ossel.touched(base_root, head.tree_root, head.clashes);
}

}  // namespace tarnel::verbs::ossel::desk
