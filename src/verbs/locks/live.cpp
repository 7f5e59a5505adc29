/*
 * Judges which saved locks still count by comparing their works with main in git, and picks the
 * paths that need a lock. Locks read from the local refs go through dead, which asks
 * still_changing once per work, and without then leaves the live ones. live_locks stops at that
 * judgement, while kept_as and kept_as_read also drop the dead locks, then read and judge again.
 * The selections at the end work on a given list and run no git. Lock pointers returned here point
 * into the caller's list, which must stay alive and unchanged while they are used.
 */
#include "verbs/locks/live.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "platform/try.h"
#include "platform/spread.h"
#include "process/alongside.h"
#include "text/text.h"
#include "tree/uncombinable.h"
#include "verbs/clash_kind.h"
#include "verbs/foresight.h"
#include "verbs/large/attributes.h"
#include "verbs/locks/drop.h"
#include "verbs/merge_tree.h"

namespace tarnel::verbs::locks {
namespace {

// Whether the remote's branches are fetched into their usual place, so that
// a missing remote branch here means one that is gone there.
TarnelResult<bool> fetches_every_branch(context::Context& context) {
  // git config fails when the key is unset. That is not an error here: the text is then taken as
  // empty and the answer is false.
  git::Output output = TARNEL_TRY(context.git.run({"config", "--get-all", "remote." + context.remote + ".fetch"}));
  std::string wanted = "refs/heads/*:refs/remotes/" + context.remote + "/*";
  std::string_view text = output.ok ? std::string_view(output.stdout_text) : std::string_view();
  for (std::string_view line : text::split(text, '\n')) {
    line = text::trim(line);
    while (line.starts_with('+')) line.remove_prefix(1);
    // Only the full mapping counts. A setting that fetches just refs/heads/main would leave other
    // branches missing here though they exist on the remote.
    if (line == wanted) return true;
  }
  return false;
}

// Matches by ref name and copies what is kept, so the result does not depend on the list it came
// from.
std::vector<Lock> without(const std::vector<Lock>& locks, const std::vector<const Lock*>& gone) {
  std::unordered_set<std::string> gone_refs;
  for (const Lock* lock : gone) gone_refs.insert(lock->ref_name);
  std::vector<Lock> kept;
  for (const Lock& lock : locks) {
    if (!gone_refs.contains(lock.ref_name)) kept.push_back(lock);
  }
  return kept;
}

}  // namespace

TarnelResult<std::optional<std::set<std::string>>> still_changing(context::Context& context,
                                                                  std::string_view work) {
  using Answer = std::optional<std::set<std::string>>;
  std::string work_ref = "refs/remotes/" + context.remote + "/" + std::string(work);
  // An empty set means the work changes nothing, so its locks are dead; no set at all means
  // undecided, so they stay. A missing branch gives the empty set, which holds only because dead
  // calls fetches_every_branch first.
  if (!TARNEL_TRY(context.git.exists(work_ref))) return Answer(std::set<std::string>());
  if (!TARNEL_TRY(context.git.exists(context.main_ref))) return Answer();
  if (TARNEL_TRY(context.git.is_ancestor(work_ref, context.main_ref))) return Answer(std::set<std::string>());
  MergeTreeRun run = TARNEL_TRY(merge_tree(context.git, context.main_ref, work_ref, true));
  // git merge-tree exits with 0 for a clean merge and 1 for one with conflicts. Both leave a tree
  // to compare; other codes leave the question undecided.
  if (!run.code || (*run.code != 0 && *run.code != 1) || !run.merged) return Answer();
  std::set<std::string> refs;
  // Clashing paths are added by themselves because the merged tree can hold main's version of
  // them, as with a binary file, and the diff below would then miss them.
  for (const std::string& path : run.merged->clashing) refs.insert(lock_ref(path));
  // Without rename detection a moved file is listed under both its old and its new path, so a lock
  // on either still counts.
  std::vector<std::string> differ =
      TARNEL_TRY(context.git.zlist({"diff", "--name-only", "--no-renames", "-z", context.main_ref, run.merged->tree}));
  for (const std::string& path : differ) refs.insert(lock_ref(path));
  return Answer(std::move(refs));
}

TarnelResult<std::vector<const Lock*>> dead(context::Context& context, const std::vector<Lock>& locks,
                                            std::optional<std::string_view> work) {
  std::vector<const Lock*> candidates;
  for (const Lock& lock : locks) {
    // Claimed locks are passed over, and so are those of the given work, whose own locks are never
    // judged dead.
    if (lock.saved && (!work || lock.work != *work)) candidates.push_back(&lock);
  }
  std::vector<const Lock*> found;
  // With no candidates the config is not even asked for.
  if (candidates.empty() || !TARNEL_TRY(fetches_every_branch(context))) return found;
  std::map<std::string, std::optional<std::set<std::string>>> weighed;
  for (const Lock* lock : candidates) {
    auto at = weighed.find(lock->work);
    if (at == weighed.end()) at = weighed.emplace(lock->work, TARNEL_TRY(still_changing(context, lock->work))).first;
    // An undecided work has no set, and its locks are kept.
    if (at->second && !at->second->contains(lock->ref_name)) found.push_back(lock);
  }
  return found;
}


TarnelResult<std::vector<Lock>> kept_as(context::Context& context, std::optional<std::string_view> work) {
  return TARNEL_TRY(kept_as_read(context, work)).live;
}

TarnelResult<std::vector<Lock>> live_locks(context::Context& context, std::optional<std::string_view> work) {
  std::vector<Lock> locks = TARNEL_TRY(read_locks(context));
  return without(locks, TARNEL_TRY(dead(context, locks, work)));
}

TarnelResult<LockView> kept_as_read(context::Context& context, std::optional<std::string_view> work,
                                    std::optional<TarnelResult<std::vector<Lock>>> read) {
  std::vector<Lock> locks = TARNEL_TRY(read ? std::move(*read) : read_locks(context));
  std::vector<const Lock*> gone = TARNEL_TRY(dead(context, locks, work));
  // Nothing was dropped, so reading again would find the same refs and
  // judge them the same way.
  if (gone.empty()) return LockView{locks, std::move(locks), false};
  std::vector<RefAndCommit> pairs;
  // Each ref goes with the commit that was judged, not just its name.
  for (const Lock* lock : gone) pairs.push_back({lock->ref_name, lock->id});
  if (TARNEL_TRY(drop_locks(context, pairs)).refused) TARNEL_TRY(fetch_locks(context));
  LockView view{TARNEL_TRY(read_locks(context)), {}, true};
  // Judged afresh, because a refused drop can leave dead locks in the list and the refetch can
  // bring in new ones.
  view.live = without(view.all, TARNEL_TRY(dead(context, view.all, work)));
  return view;
}

TarnelResult<std::vector<std::string>> lockable_among(context::Context& context,
                                                      const std::vector<std::string>& paths) {
  // These index the attribute names passed to attribute_table below, so both must keep the same
  // order.
  enum Name : std::size_t { kLockable, kFilter, kMerge };
  // A save of thousands of files opens each of them, on several threads,
  // while git looks up their attributes: the two take about as long, and
  // reading a file the attributes then decide changes nothing. Only a name
  // that decides by itself spares the read.
  std::vector<char> binary(paths.size(), 0);
  // The threads each write their own elements of binary. It holds char because vector<bool> packs
  // several flags into one byte, and neighbouring writes would race.
  process::Alongside<void> reading([&context, &paths, &binary] {
    platform::spread(paths.size(), [&](std::size_t i) {
      if (!tree::is_uncombinable_kind(paths[i])) binary[i] = has_binary_content(context.folder / paths[i]);
    });
  });
  large::AttributeTable attributes =
      TARNEL_TRY(large::attribute_table(context.git, {"lockable", "filter", "merge"}, paths));
  // Taken only after the attribute lookup so that the two overlap, and before the loop below,
  // which reads binary.
  reading.take();
  std::vector<std::string> kept;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    auto lockable = attributes.value(i, kLockable);
    // "unset" comes from "-lockable" and wins over everything else: a file so marked is left out
    // even when its content is binary.
    if (lockable == "unset") continue;
    auto filter = attributes.value(i, kFilter), merge = attributes.value(i, kMerge);
    bool decided = (lockable && lockable != "unspecified") || large::marked_large(filter) ||
                   large::marked_whole(merge) || tree::is_uncombinable_kind(paths[i]);
    if (decided || binary[i]) kept.push_back(paths[i]);
  }
  return kept;
}

TarnelResult<ChangedLockable> changed_lockable(context::Context& context) {
  auto changed = TARNEL_TRY(changes_against_main(context, "HEAD"));
  // When the comparison gives no answer both lists are empty, which a caller cannot tell from a
  // work without changes.
  if (!changed) return ChangedLockable{};
  std::vector<std::string> lockable = TARNEL_TRY(lockable_among(context, *changed));
  return ChangedLockable{std::move(*changed), std::move(lockable)};
}

TarnelResult<std::vector<std::string>> behind_main(context::Context& context,
                                                   const std::vector<std::string>& paths) {
  std::vector<std::string> behind;
  if (!TARNEL_TRY(context.git.exists(context.main_ref))) return behind;
  auto fork = TARNEL_TRY(context.git.try_some({"merge-base", "HEAD", context.main_ref}));
  // Histories without a common commit have no fork point, so no path is reported.
  if (!fork) return behind;
  // Compares the fork point, not HEAD, with main, so files changed only by the current work are
  // not listed.
  std::vector<std::string> moved =
      TARNEL_TRY(context.git.zlist({"diff", "--name-only", "--no-renames", "-z", *fork, context.main_ref}));
  std::unordered_set<std::string> moved_set(moved.begin(), moved.end());
  for (const std::string& path : paths) {
    if (moved_set.contains(path)) behind.push_back(path);
  }
  return behind;
}

std::vector<const Lock*> held_by(const std::vector<Lock>& locks, std::string_view work) {
  std::vector<const Lock*> held;
  for (const Lock& lock : locks) {
    if (lock.work == work) held.push_back(&lock);
  }
  return held;
}

std::vector<std::string> not_held(const std::vector<Lock>& locks, const std::vector<std::string>& paths) {
  std::unordered_set<std::string> held;
  for (const Lock& lock : locks) held.insert(lock.ref_name);
  std::vector<std::string> free;
  for (const std::string& path : paths) {
    if (!held.contains(lock_ref(path))) free.push_back(path);
  }
  return free;
}

ToDrop locks_to_drop(const std::vector<Lock>& locks, const std::vector<std::string>& names) {
  ToDrop drop;
  for (const Lock& lock : locks) drop.targets.push_back(lock.target);
  for (const std::string& name : names) {
    for (const Lock& lock : locks) {
      // Exact comparison: an unknown name adds nothing, and a name given twice lists its lock
      // twice.
      if (lock.target == name) drop.named.push_back(&lock);
    }
  }
  return drop;
}

std::vector<const Lock*> locks_on(const std::vector<Lock>& locks, const std::vector<std::string>& targets,
                                  std::string_view work, bool same_work) {
  std::vector<const Lock*> found;
  for (const std::string& target : targets) {
    std::string ref = lock_ref(target);
    auto lock = std::find_if(locks.begin(), locks.end(), [&](const Lock& l) { return l.ref_name == ref; });
    // With same_work false, a lock of "a" is found when work is "b" but not when it is "a"; true
    // reverses this.
    if (lock != locks.end() && (lock->work == work) == same_work) found.push_back(&*lock);
  }
  return found;
}

std::vector<std::string> same_work_targets(const std::vector<Lock>& locks, const Lock& lock) {
  std::vector<std::string> targets;
  for (const Lock& other : locks) {
    // The given lock's own target is included when it is in the list.
    if (other.work == lock.work) targets.push_back(other.target);
  }
  return targets;
}

}  // namespace tarnel::verbs::locks
