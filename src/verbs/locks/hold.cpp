/*
 * Takes locks on named files for the current piece of work, going from cheap refusals to the one
 * step that changes the remote. After the preconditions and a fetch, entries become paths, paths
 * are sorted by the locks found on them, and the free ones are compared with main. Only then are
 * locks pushed, and the push ends as a refusal, an undo because main moved, or a success that is
 * said aloud. Every check comes before the push, so a refusal up to there has nothing to take
 * back.
 */
#include "verbs/locks/hold.h"

#include <algorithm>
#include <unordered_set>

#include "platform/try.h"
#include "text/text.h"
#include "verbs/commit.h"
#include "verbs/connection.h"
#include "verbs/game_names.h"
#include "verbs/guard.h"
#include "verbs/locks/drop.h"
#include "verbs/locks/in_the_way.h"
#include "verbs/locks/live.h"
#include "verbs/locks/lock.h"
#include "verbs/locks/naming.h"
#include "verbs/ossel/locks/hold.h"
#include "verbs/wording.h"
#include "verbs/work.h"

namespace tarnel::verbs::locks {
namespace {

constexpr std::string_view kNothingLocked = "Nothing was locked.";

// Every path the entries name, each once, in the order first named.
TarnelResult<std::vector<std::string>> wanted_paths(context::Context& context, const std::vector<std::string>& entries) {
  // Tracked files come together with untracked ones that are not ignored, so a new file can be
  // locked before it is ever committed. A tracked file that was deleted from the folder is still
  // listed; an ignored file is not.
  std::vector<std::string> files = TARNEL_TRY(context.git.zlist({"ls-files", "-z", "--cached", "--others", "--exclude-standard"}));
  std::vector<std::string> wanted;
  for (const std::string& entry : entries) {
    if (is_blank(entry)) continue;
    // An entry that cannot be resolved ends the whole call here, before anything is pushed for the
    // entries that could.
    for (std::string& path : TARNEL_TRY(files_to_hold(context, files, entry))) {
      // Entries may overlap: a folder "assets" followed by "assets/Jar.rbxm" inside it still gives
      // that path once, at its first place.
      if (std::ranges::find(wanted, path) == wanted.end()) wanted.push_back(std::move(path));
    }
  }
  return wanted;
}

// The wanted paths as the live locks find them.
struct Sorted {
  std::vector<std::string> free;
  std::vector<std::string> held_already;
  // These point into the list of locks that was sorted by, which must stay alive and unchanged as
  // long as this is used.
  std::vector<const Lock*> in_the_way;
};

// Puts each path into exactly one group by looking up its lock ref. Comparing refs and not paths
// lets a path typed in another letter case still meet its lock.
Sorted sorted_by_locks(const std::vector<Lock>& live, std::string_view work, const std::vector<std::string>& wanted) {
  Sorted sorted;
  for (const std::string& path : wanted) {
    std::string ref = lock_ref(path);
    auto lock = std::ranges::find(live, ref, &Lock::ref_name);
    if (lock == live.end()) {
      sorted.free.push_back(path);
    } else if (lock->work == work) {
      sorted.held_already.push_back(path);
    } else if (std::ranges::find(sorted.in_the_way, &*lock) == sorted.in_the_way.end()) {
      // Two wanted paths can lead to the same ref, so a lock is added once; held_error counts the
      // locks and would otherwise tell of it twice.
      sorted.in_the_way.push_back(&*lock);
    }
  }
  return sorted;
}

// The refusal once the remote would not take the lock refs: a teammate's
// lock on one of the paths when the fresh refs show one, else git's words.
TarnelResult<TarnelError> refused_push_error(context::Context& context, std::string_view work,
                                             const std::vector<std::string>& free, std::string_view complaint) {
  // The lock that made the push fail may be newer than the first fetch, so the refs are fetched
  // again before looking for its holder.
  if (!TARNEL_TRY(fetch_remote(context))) return offline_error("nothing was locked");
  std::vector<Lock> locks = TARNEL_TRY(read_locks(context));
  std::vector<const Lock*> taken_first;
  for (const Lock* lock : locks_on(locks, free, work, false)) {
    if (std::ranges::find(taken_first, lock) == taken_first.end()) taken_first.push_back(lock);
  }
  // held_error reads the first lock of its list, so it may only be called when one was found.
  if (!taken_first.empty()) return held_error(taken_first, "Not locked", kNothingLocked);
  return TarnelError("Could not lock: GitHub did not accept it.").details(complaint).hint(kNothingLocked);
}

// A teammate may have shipped a change to a file between the check against
// main and the push; then a lock on it would hold a version this folder does
// not have, so every lock just taken is let go again.
TarnelResult<void> undo_if_main_moved(context::Context& context, std::string_view work,
                                      const std::vector<std::string>& free, const std::optional<std::string>& before) {
  // The fetch has to run first, or main would be compared with itself as last seen. When the
  // remote is out of reach this time, the call counts as a success and the locks stay.
  if (!TARNEL_TRY(fetch_remote(context)) || TARNEL_TRY(main_commit(context)) == before) return {};
  // A moved main is no reason to undo by itself: only a newer version of one of these files is.
  std::vector<std::string> late = TARNEL_TRY(behind_main(context, free));
  if (late.empty()) return {};
  std::unordered_set<std::string> refs;
  for (const std::string& path : free) refs.insert(lock_ref(path));
  std::vector<RefAndCommit> taken;
  // Dropping needs the commit of each lock for its lease, so the locks are read back. The test on
  // both work and ref leaves out teammates' locks and the ones this work held before the call.
  for (const Lock& lock : TARNEL_TRY(read_locks(context))) {
    if (lock.work == work && refs.contains(lock.ref_name)) taken.push_back({lock.ref_name, lock.id});
  }
  TARNEL_TRY(drop_locks(context, taken));
  return std::unexpected(newer_on_main_error(context, late));
}

}  // namespace

TarnelError say_which_files_error(const context::Context& context) {
  return TarnelError("Say which files to hold.")
      .hint("For example: " + context.cmd("lock", "assets/Jar.rbxm", "files: [\"assets/Jar.rbxm\"]"));
}

TarnelError no_work_error(const context::Context& context) {
  return TarnelError("A lock is held by a piece of work, and none is in progress in this folder.")
      .hint("Begin one first, then lock: " + context.cmd("start", "\"cookie jar\"", "name: \"cookie jar\""));
}

TarnelError no_such_file_error(std::string_view entry) {
  return TarnelError("There is no file called \"" + std::string(entry) + "\" in this project.").hint(kNothingLocked);
}

TarnelError nothing_needs_a_lock_error(std::string_view entry) {
  return TarnelError("Nothing in " + std::string(entry) +
                     " needs a lock: every file in it can be combined with a teammate's changes.")
      .hint("To hold one of them anyway, name the file. Nothing was locked.");
}

void say_held(context::Context& context, std::string_view words, const std::vector<std::string>& held,
              std::string_view noun, std::string_view unlock_args) {
  bool one = held.size() == 1;
  if (one) {
    context.out("✓ You now hold " + held.front() + " for \"" + std::string(words) + "\".");
  } else {
    context.out("✓ You now hold " + text::plural(held.size(), noun) + " for \"" + std::string(words) +
                "\": " + text::file_list(held, kNamedFiles));
  }
  context.out(std::string("  No other work can ship a change to ") + (one ? "it" : "them") + " until this work ships.");
  context.out("  To let go sooner: " + context.cmd("unlock", unlock_args, "files"));
}

// A file named outright is returned whatever its kind, while a folder is narrowed to the files
// that need a lock. A folder that leaves none is refused instead of giving an empty list, so the
// caller never reports success for an entry that held nothing.
TarnelResult<std::vector<std::string>> files_to_hold(context::Context& context, const std::vector<std::string>& files,
                                                     std::string_view entry) {
  Named found = named(files, typed_path(context, entry));
  switch (found.kind) {
    case Named::Kind::One:
      return found.paths;
    case Named::Kind::Folder: {
      std::vector<std::string> lockable = TARNEL_TRY(lockable_among(context, found.paths));
      if (!lockable.empty()) return lockable;
      return std::unexpected(nothing_needs_a_lock_error(entry));
    }
    case Named::Kind::Several:
      return std::unexpected(ambiguous_name_error(entry, found.paths));
    case Named::Kind::Nothing:
      break;
  }
  return std::unexpected(no_such_file_error(entry));
}

TarnelResult<Locked> lock(context::Context& context, const LockArgs& args) {
  if (context.ossel) return ossel::locks::lock(context, args);
  // A lock is a commit, and git makes none without an author's name and address.
  TARNEL_TRY(ensure_git_identity(context));
  // In spite of its name this is a check: it hands back a result, and the call goes on when that
  // holds no error.
  TARNEL_TRY(not_connected_error(context, "keep locks"));
  if (auto operation = TARNEL_TRY(context.git.busy())) {
    return std::unexpected(refuse_git_in_progress(context, *operation));
  }
  // Comes before the fetch, so that an empty request costs no trip to the network.
  if (all_blank(args.files)) return std::unexpected(say_which_files_error(context));
  if (!TARNEL_TRY(fetch_remote(context))) return std::unexpected(offline_error("nothing was locked"));
  auto work = TARNEL_TRY(work_in_progress(context));
  if (!work) return std::unexpected(no_work_error(context));

  std::vector<std::string> wanted = TARNEL_TRY(wanted_paths(context, args.files));
  if (auto unkeepable = unkeepable_among(wanted); !unkeepable.empty()) {
    return std::unexpected(unkeepable_names_error("Not locked", unkeepable, "lock the new name"));
  }
  std::vector<Lock> live = TARNEL_TRY(kept_as(context, *work));
  Sorted sorted = sorted_by_locks(live, *work, wanted);
  // One lock in the way refuses the request as a whole: with three files wanted and one held by a
  // teammate, the two free ones are not taken either.
  if (!sorted.in_the_way.empty()) return std::unexpected(held_error(sorted.in_the_way, "Not locked", kNothingLocked));
  // Only the free paths are checked, so a newer version on main of a file this work already holds
  // does not stop the call.
  std::vector<std::string> behind = TARNEL_TRY(behind_main(context, sorted.free));
  if (!behind.empty()) return std::unexpected(newer_on_main_error(context, behind));

  std::string words = text::humanize(*work);
  if (!sorted.free.empty()) {
    // Read before the push, as the mark that undo_if_main_moved compares with. Read afterwards, it
    // could already include the change that has to be noticed.
    auto before = TARNEL_TRY(main_commit(context));
    PushOutcome pushed = TARNEL_TRY(take_locks(context, *work, sorted.free));
    if (pushed.refused) {
      // Building the refusal fetches and reads again and can fail itself; that failure is then
      // returned in its place.
      return std::unexpected(TARNEL_TRY(refused_push_error(context, *work, sorted.free, pushed.complaint)));
    }
    // Must come before say_held: a late change on main returns an error here, and the lines saying
    // that the files are held are then never printed.
    TARNEL_TRY(undo_if_main_moved(context, *work, sorted.free, before));
    say_held(context, words, sorted.free, "file", "and the file");
  }
  // Files already held are no error. When nothing was free, no push is made and this line is all
  // that is said.
  if (!sorted.held_already.empty()) {
    context.out("• \"" + words + "\" already holds " + text::file_list(sorted.held_already, kNamedFiles) + ".");
  }
  return Locked{*work, std::move(sorted.free), std::move(sorted.held_already)};
}

}  // namespace tarnel::verbs::locks
