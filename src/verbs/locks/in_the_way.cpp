/*
 * Matches locks against paths and words the refusals that follow from them. in_the_way turns the
 * paths into a set of lock refs and walks the locks once; held_error turns its result into an
 * error, and refuse_if_held joins the two for the files a ship would change. The functions pass
 * locks as pointers into the caller's list, so that list must outlive the result.
 */
#include "verbs/locks/in_the_way.h"

#include <algorithm>
#include <unordered_set>

#include "platform/try.h"
#include "text/text.h"
#include "verbs/locks/live.h"
#include "verbs/wording.h"

namespace tarnel::verbs::locks {

std::vector<const Lock*> in_the_way(const std::vector<Lock>& locks, std::optional<std::string_view> work,
                                    const std::vector<std::string>& paths) {
  std::vector<const Lock*> found;
  // Hashing every path for its lock ref is the cost here; without a lock of
  // another work there is nothing to find.
  if (std::ranges::none_of(locks, [&](const Lock& lock) { return !work || lock.work != *work; })) return found;
  std::unordered_set<std::string> refs;
  for (const std::string& path : paths) refs.insert(lock_ref(path));
  for (const Lock& lock : locks) {
    // With no work given, every lock counts as another's, and the ref alone decides.
    if ((!work || lock.work != *work) && refs.contains(lock.ref_name)) found.push_back(&lock);
  }
  return found;
}

std::string taken_words(std::int64_t acquired_unix_secs) {
  // 2000-01-01: no lock of this system is older.
  constexpr std::int64_t kEarliest = 946'684'800;
  // The bound itself passes: 946,684,800 gets words, while 946,684,799, 0 and negative times get
  // none.
  if (acquired_unix_secs < kEarliest) return "";
  return " (taken " + text::ago(acquired_unix_secs) + ")";
}

std::string held_line(const Lock& lock) {
  return lock.owner + " holds " + lock.target + " for \"" + text::humanize(lock.work) + "\"" +
         taken_words(lock.acquired_unix_secs);
}

TarnelError held_error(const std::vector<const Lock*>& locks, std::string_view head, std::string_view lead) {
  // Two locks of one owner give a hint that names the owner; two owners give "Ask them". Reading
  // the first lock is why the list may not be empty.
  bool one_owner = std::all_of(locks.begin(), locks.end(),
                               [&](const Lock* lock) { return lock->owner == locks.front()->owner; });
  std::string hint = std::string(lead) + " Ask " + (one_owner ? locks.front()->owner : "them") +
                     ", or wait until that work ships.";
  // A single lock fits in the headline. Several are only counted there, and the details give each
  // its own line.
  if (locks.size() == 1) {
    return TarnelError(std::string(head) + ": " + held_line(*locks.front()) + ".")
        .hint(hint)
        .kind(ErrorKind::HeldByTeammate);
  }
  std::string details;
  for (const Lock* lock : locks) details += (details.empty() ? "" : "\n") + held_line(*lock);
  return TarnelError(std::string(head) + ": " + text::plural(locks.size(), "file") + " are held already.")
      .details(details)
      .hint(hint)
      .kind(ErrorKind::HeldByTeammate);
}

TarnelResult<void> refuse_if_held(context::Context& context, std::string_view work, std::string_view from,
                                  std::string_view to) {
  std::vector<Lock> live = TARNEL_TRY(live_locks(context, work));
  // Saves the diff when no other work holds anything, which includes an empty list of locks.
  if (std::all_of(live.begin(), live.end(), [&](const Lock& lock) { return lock.work == work; })) return {};
  // Without rename detection a moved file shows as one path deleted and one added. With it, only
  // the new path would be listed, and a lock on the old one would be missed.
  std::vector<std::string> changed = TARNEL_TRY(
      context.git.zlist({"diff", "--name-only", "--no-renames", "-z", std::string(from), std::string(to)}));
  std::vector<const Lock*> held = in_the_way(live, work, changed);
  if (held.empty()) return {};
  return std::unexpected(
      held_error(held, "Not shipped", "Your work is saved, and " + context.main + " is untouched."));
}

TarnelError newer_on_main_error(context::Context& context, const std::vector<std::string>& paths) {
  return TarnelError("Not locked: " + context.main + " has a newer " + text::file_list(paths, kNamedFiles) +
                     " than this folder.")
      .hint("Bring it in first with " + context.cmd("save") + ", then lock again. Nothing was locked.");
}

// The phrase has to read on after "so", as in "nothing was locked".
TarnelError offline_error(std::string_view phrase) {
  return TarnelError("Could not reach GitHub, so " + std::string(phrase) + ".")
      .hint("Check your internet connection and try again.");
}

}  // namespace tarnel::verbs::locks
