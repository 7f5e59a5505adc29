/*
 * Lets go of locks in a game kept in git. It fetches and reads the locks, leaves the picking and
 * the question to choose_to_let_go, and deletes the chosen ones through drop_locks. The lock ids
 * read before the question serve as the leases of the deletion, so a lock renewed or taken over
 * while the user was thinking is refused and not removed. git_road supplies what the shared steps
 * need to know about git.
 */
#include "verbs/locks/let_go.h"

#include <algorithm>
#include <charconv>

#include "platform/try.h"
#include "text/text.h"
#include "verbs/connection.h"
#include "verbs/locks/drop.h"
#include "verbs/locks/in_the_way.h"
#include "verbs/locks/letting_go.h"
#include "verbs/locks/naming.h"
#include "verbs/ossel/locks/hold.h"
#include "verbs/names.h"
#include "verbs/shared_steps.h"
#include "verbs/wording.h"
#include "verbs/work.h"

namespace tarnel::verbs::locks {
namespace {

// The length of a full SHA-1 in hexadecimal; a longer entry is not tried as an id.
constexpr std::size_t kLongestGitId = 40;

// When the lock's work last reached the remote. The work's name is the
// teammate's text: only a name git takes as a branch goes into the
// revision, so that it cannot read as a range or any other expression.
TarnelResult<std::optional<std::int64_t>> last_saved(const context::Context& context, const Lock& lock) {
  if (!is_git_branch_name(lock.work)) return std::optional<std::int64_t>();
  // This asks the remote's branch as last fetched, so commits that exist only in this folder do
  // not count. The closing "--" makes git read the name as a revision and never as a path.
  auto time = TARNEL_TRY(context.git.try_some(
      {"log", "-1", "--format=%ct", "refs/remotes/" + context.remote + "/" + lock.work, "--"}));
  std::int64_t seconds = 0;
  if (!time) return std::optional<std::int64_t>();
  auto [end, error] = std::from_chars(time->data(), time->data() + time->size(), seconds);
  // The number must fill the whole output; empty output or trailing text counts as no known time.
  if (error != std::errc() || end != time->data() + time->size()) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(seconds);
}

// The lambda keeps a reference to the context, so the road must not outlive it. covered_by stays
// unset, and pick then goes from names straight to ids.
LetGoRoad git_road(const context::Context& context) {
  LetGoRoad road;
  road.longest_id = kLongestGitId;
  road.last_saved_line = [&context](const Lock& lock) -> TarnelResult<std::string> {
    if (auto when = TARNEL_TRY(last_saved(context, lock))) return "  That work was last saved " + text::ago(*when) + ".";
    return std::string("  That work is not on GitHub: it has shipped, or nothing was ever saved on it.");
  };
  road.one_target = "the file";
  road.targets = "the files";
  road.agent_ask = "  Ask the user first: this takes a file away from a teammate.";
  road.agent_id = "  An id names one exact lock, so nothing is let go if the file changes hands in the meantime.";
  return road;
}

}  // namespace

TarnelResult<Unlocked> unlock(context::Context& context, const UnlockArgs& args) {
  if (context.ossel) return ossel::locks::unlock(context, args);
  TARNEL_TRY(not_connected_error(context, "keep locks"));
  if (!TARNEL_TRY(fetch_remote(context))) return std::unexpected(offline_error("nothing was let go"));
  std::vector<Lock> locks = TARNEL_TRY(read_locks(context));
  std::optional<std::string> work = unless_main(context, TARNEL_TRY(current_branch(context.git)));
  // Checked only after the locks were read, because the refusal lists what this work holds.
  if (all_blank(args.files)) return std::unexpected(say_which_locks_error(context, locks, work));

  Choice choice = TARNEL_TRY(choose_to_let_go(context, locks, work, args, git_road(context)));
  // Either the answer was no or nobody could be asked; needs_confirmation tells the caller which.
  if (!choice.go_ahead) return choice.unlocked;

  std::vector<RefAndCommit> pairs;
  for (const Lock* lock : choice.locks) pairs.push_back({lock->ref_name, lock->id});
  PushOutcome dropped = TARNEL_TRY(drop_locks(context, pairs));
  if (dropped.refused) return std::unexpected(locks_changed_error(context).details(dropped.complaint));
  // Only the outcome is moved out. say_let_go still reads choice.locks, which the move leaves
  // alone.
  Unlocked unlocked = std::move(choice.unlocked);
  say_let_go(context, choice, work, unlocked);
  return unlocked;
}

}  // namespace tarnel::verbs::locks
