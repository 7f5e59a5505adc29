/*
 * Deletes lock refs on the remote first and then here, in batches. release_work gathers the locks
 * of one work and hands them to drop_locks.
 */
#include "verbs/locks/drop.h"

#include <algorithm>
#include <span>

#include "git/ref_transactions.h"
#include "platform/try.h"
#include "verbs/locks/live.h"
#include "verbs/locks/push_room.h"

namespace tarnel::verbs::locks {

TarnelResult<PushOutcome> drop_locks(context::Context& context, const std::vector<RefAndCommit>& pairs) {
  git::RefTransactions local(context.git);
  PushRoom room(context);
  // With a batch size of 100, 250 pairs would go as 100, 100 and 50. A refusal stops the loop, but
  // batches before it stay deleted.
  for (std::size_t start = 0; start < pairs.size(); start += kPushBatch) {
    std::span<const RefAndCommit> batch(pairs.data() + start, std::min(kPushBatch, pairs.size() - start));
    git::Args args = {"push", "--quiet", "--atomic"};
    // The lease lets the deletion through only while the remote ref is still at the commit known
    // here.
    for (const RefAndCommit& pair : batch) args.push_back("--force-with-lease=" + pair.ref + ":" + pair.commit);
    args.push_back(context.remote);
    for (const RefAndCommit& pair : batch) args.push_back(":" + pair.ref);
    git::Output pushed = TARNEL_TRY(room.push(args));
    if (!pushed.ok) return PushOutcome{true, pushed.complaint()};
    std::string lines;
    // Reached only after the remote agreed, so a refused batch keeps its local refs.
    for (const RefAndCommit& pair : batch) lines += "delete " + pair.ref + "\n";
    TARNEL_TRY(local.apply(lines));
  }
  return PushOutcome{};
}

TarnelResult<Released> release_work(context::Context& context, std::string_view work) {
  std::vector<Lock> locks = TARNEL_TRY(read_locks(context));
  std::vector<RefAndCommit> pairs;
  Released released;
  for (const Lock* lock : held_by(locks, work)) {
    pairs.push_back({lock->ref_name, lock->id});
    released.targets.push_back(lock->target);
  }
  if (pairs.empty()) return released;
  // The gathered targets are discarded on a refusal.
  if (TARNEL_TRY(drop_locks(context, pairs)).refused) return Released{true, {}};
  return released;
}

}  // namespace tarnel::verbs::locks
