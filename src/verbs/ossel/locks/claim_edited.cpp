#include "verbs/ossel/locks/claim_edited.h"

#include <algorithm>
#include <unordered_set>

#include "cas/types.h"
#include "platform/try.h"
#include "verbs/locks/shared.h"
#include "verbs/ossel/locks/behind_main.h"
#include "verbs/ossel/locks/claimable.h"
#include "verbs/ossel/locks/targets_for_file.h"
#include "verbs/signing.h"

namespace tarnel::verbs::ossel::locks {
namespace {

using tarnel::ossel::Commit;
using verbs::locks::Claim;

// Other works' locks, as the folder last heard of them, on any touched
// target; every lock is another's with no work.
std::vector<verbs::locks::Lock> in_the_way(const desk::Desk& desk, const std::optional<std::string>& work,
                                           const std::vector<std::string>& touched) {
  std::vector<verbs::locks::Lock> locks;
  for (const cas::LockSpec& spec : desk.seen.locks) {
    if (work && spec.work == *work) continue;
    const bool overlaps = std::ranges::any_of(
        touched, [&](const std::string& target) { return cas::lock_targets_overlap(spec.target, target); });
    if (overlaps) locks.push_back(verbs::locks::lock_of_spec(spec));
  }
  return locks;
}

// Asks for the free targets; whether the server granted them. An
// unreachable server or a refusal takes nothing.
TarnelResult<bool> ask_for(desk::Desk& desk, const std::string& work, const std::string& owner,
                           const std::vector<std::string>& free) {
  std::shared_ptr<const tolva_client::Tolva> client = TARNEL_TRY(desk.ossel.need_server());
  auto answer = TARNEL_TRY(desk.ossel.offline_or_error(client->lock(work, owner, false, free)));
  return answer && std::holds_alternative<tolva_client::LockReply::Locks>(answer->value);
}

// Steps 2 to 8 of a claim for the work: what it took and what main moved
// under; nothing taken whenever a step finds nothing more to do.
TarnelResult<void> take_free(desk::Desk& desk, const std::string& work, const std::vector<std::string>& candidates,
                             const std::vector<std::string>& touched, Claim& claimed) {
  if (claimable(desk.seen.locks, work, candidates, touched, true).empty()) return {};
  auto owner = signing_name(desk.context);
  if (!owner) return {};
  if (!TARNEL_TRY(desk.server_state())) return {};
  claimed.reached = true;
  std::vector<std::string> wanted = claimable(desk.seen.locks, work, candidates, touched, true);
  claimed.behind = TARNEL_TRY(behind_main(desk, work, wanted));
  std::erase_if(wanted, [&](const std::string& target) {
    return std::ranges::find(claimed.behind, target) != claimed.behind.end();
  });
  if (wanted.empty()) return {};
  if (TARNEL_TRY(ask_for(desk, work, owner->name, wanted))) claimed.taken = std::move(wanted);
  // Whether granted or refused, the folder learns the locks as they now
  // stand, so that a teammate who got there first shows in the way.
  (void)TARNEL_TRY(desk.server_state());
  return {};
}

}  // namespace

TarnelResult<Claim> claim_edited(context::Context& context, const std::vector<std::string>& paths) {
  desk::Desk desk = TARNEL_TRY(desk::open_hosted_game(context));
  const Commit tip = TARNEL_TRY(desk.head_commit());
  if (!tip.clashes.empty()) return Claim{};
  const std::unordered_set<std::string> asked(paths.begin(), paths.end());
  std::vector<std::string> candidates;
  std::vector<std::string> touched;
  bool any = false;
  for (const tarnel::ossel::Change& change : TARNEL_TRY(desk.ossel.changes(desk.journal, tip.tree_root))) {
    if (!asked.contains(change.path)) continue;
    any = true;
    tarnel::ossel::Targets targets = targets_for_file(desk, change);
    if (targets.holdable) std::ranges::move(targets.holds, std::back_inserter(candidates));
    std::ranges::move(targets.modified, std::back_inserter(touched));
  }
  if (!any) return Claim{};
  return claim(desk, candidates, touched);
}

TarnelResult<Claim> claim(desk::Desk& desk, const std::vector<std::string>& candidates,
                          const std::vector<std::string>& touched) {
  Claim claimed;
  std::optional<std::string> work;
  if (auto current = desk::current_work(desk.local)) work = current->name;
  if (work) TARNEL_TRY(take_free(desk, *work, candidates, touched, claimed));
  claimed.in_the_way = in_the_way(desk, work, touched);
  return claimed;
}

}  // namespace tarnel::verbs::ossel::locks
