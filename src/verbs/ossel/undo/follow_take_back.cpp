#include "verbs/ossel/undo/follow_take_back.h"

#include "platform/try.h"

namespace tarnel::verbs::ossel::undo {
namespace {

// Whether the folder's files are main as it was before the take-back, with
// nothing saved on top: no work, a work that shipped whole, or one begun
// there with no save yet.
bool stands_on(const desk::Desk& desk, const cas::Hash32& old_main) {
  if (desk.local.tip() != old_main) return false;
  if (!desk.local.work) return true;
  auto work = desk.local.works.find(*desk.local.work);
  return work == desk.local.works.end() || !work->second.head;
}

}  // namespace

TarnelResult<void> follow_take_back(desk::Desk& desk, const TakenBack& taken) {
  if (!taken.done || !stands_on(desk, taken.old_main)) return {};
  const cas::Hash32 root = TARNEL_TRY(desk.ossel.tree_root_of(taken.commit));
  if (auto laid = desk.lay_with_progress(root, {}); !laid) {
    if (laid.error().kind() == ErrorKind::UnsavedInTheWay) return {};
    return std::unexpected(laid.error());
  }
  if (desk.local.work) {
    if (auto work = desk.work_named_mut(*desk.local.work)) (*work)->base = taken.commit;
  }
  if (!desk::current_work(desk.local)) desk.local.at = taken.commit;
  return desk.save_local_state("undo");
}

}  // namespace tarnel::verbs::ossel::undo
