/*
 * Turns an unfinished git operation into a refusal. A merge is treated as a clash being sorted out
 * and gets the save and undo commands as its ways out; others get git's own cancel command, so a
 * rebase gives git rebase --abort.
 */
#include "verbs/guard.h"

#include "platform/try.h"

namespace tarnel::verbs {

TarnelError refuse_git_in_progress(context::Context& context, std::string_view operation) {
  if (operation == "merge") {
    return TarnelError("You are in the middle of sorting out a clash with a teammate's changes.")
        .hint("Finish it: " + context.cmd("save"))
        .hint("Or back out of it: " + context.cmd("undo"));
  }
  std::string name(operation);
  return TarnelError("Git is in the middle of a " + name + " here that Tarnel did not start.")
      .hint("Finish or cancel it (git " + name + " --abort), then try again.");
}

TarnelResult<void> refuse_if_busy(context::Context& context, bool merge_allowed) {
  auto busy = TARNEL_TRY(context.git.busy());
  // The permission covers merges alone; a rebase is refused even when merge_allowed is true.
  if (!busy || (merge_allowed && *busy == "merge")) return {};
  return std::unexpected(refuse_git_in_progress(context, *busy));
}

}  // namespace tarnel::verbs
