/*
 * Brings main's news into the folder, or hands the whole job to the ossel version when the context
 * has one. A work that has not shipped goes through save; otherwise main is fetched, its updates
 * are listed, and bring_main_in runs the merge. A merge git refuses goes to merge_refused, which
 * restores the folder first and only then looks for the reason. The folder hold is taken before
 * the first look at git's state and lasts until the end.
 */
#include "verbs/catch_up.h"

#include <algorithm>
#include <string>
#include <utility>

#include "platform/try.h"
#include "text/text.h"
#include "verbs/branch_settings.h"
#include "verbs/commit.h"
#include "verbs/connection.h"
#include "verbs/folder_hold.h"
#include "verbs/guard.h"
#include "verbs/large/missing.h"
#include "verbs/large/place.h"
#include "verbs/ossel/catch_up.h"
#include "verbs/shared_steps.h"
#include "verbs/shortage.h"
#include "verbs/taken_back.h"
#include "verbs/wording.h"
#include "verbs/work.h"

namespace tarnel::verbs {
namespace {

// catch_up_hint works on results, so the error is wrapped as a failed one and taken out again.
TarnelError with_start_hint(context::Context& context, TarnelError error) {
  return catch_up_hint(context, std::unexpected(std::move(error))).error();
}

// The unsaved files that main's news would change too.
TarnelResult<std::vector<std::string>> unsaved_in_the_way(context::Context& context) {
  // With -z the names come separated by NUL and unquoted, so names with unusual characters can be
  // compared with the status entries as they are.
  std::vector<std::string> there =
      TARNEL_TRY(context.git.zlist({"diff", "--name-only", "-z", "HEAD", context.main_ref}));
  std::vector<std::string> here;
  for (const git::StatusEntry& entry : TARNEL_TRY(context.git.status_entries())) {
    if (std::find(there.begin(), there.end(), entry.path) != there.end()) here.push_back(entry.path);
  }
  return here;
}

// A merge that did not go through is undone before it is explained.
TarnelError merge_refused(context::Context& context, const BeforeMerge& before,
                          const git::Output& merged) {
  // A merge that stopped half way is still in progress and git can abort it. If none is in
  // progress there is nothing to abort, so take_back_merge works from the note made before the
  // merge. Either way a failed undo is reported in place of the merge's own failure.
  auto busy = context.git.busy();
  if (!busy) return busy.error();
  if (*busy == std::optional<std::string>("merge")) {
    auto aborted = context.git.run({"merge", "--abort"});
    if (!aborted) return aborted.error();
  } else if (auto taken_back = take_back_merge(context, before, context.main_ref); !taken_back) {
    return taken_back.error();
  }
  // A shortage is looked for before the unsaved files, so it is the reason given when both apply.
  auto shortage =
      merge_shortage(context, context.main_ref, merged.complaint(), "Bringing the latest in");
  if (!shortage) return shortage.error();
  if (*shortage) return std::move(**shortage);
  auto here = unsaved_in_the_way(context);
  if (!here) return here.error();
  if (here->empty()) return TarnelError("Could not bring the latest in.").details(merged.complaint());
  std::string files = text::file_list(*here, kNamedFiles);
  return with_start_hint(context,
                         TarnelError("Teammates have shipped changes to " + files + ", and you have changed " +
                                     (here->size() == 1 ? "it" : "them") + " here too.")
                             .hint("Nothing was moved, so your changes are as you left them."));
}

TarnelResult<CaughtUp> caught_up_by_saving(context::Context& context) {
  Saved saved = TARNEL_TRY(save(context, SaveArgs{}));
  // Copied before saved is moved, because the result carries the list both on its own and inside
  // saved.
  std::vector<Pulled> pulled = saved.pulled;
  return CaughtUp{std::move(pulled), std::move(saved)};
}

// Moves the folder to main's news: forward when it holds nothing main
// lacks, else by a merge, which only a shipped work with saves of its own
// may make.
TarnelResult<void> bring_main_in(context::Context& context, const std::optional<std::string>& work) {
  // HEAD being an ancestor of main means the folder has no commits main lacks, so the branch can
  // simply move. With --ff-only git refuses rather than make a merge commit if that turns out not
  // to hold.
  bool forward = TARNEL_TRY(context.git.is_ancestor("HEAD", context.main_ref));
  git::Args merge = {"merge", "--quiet", "--ff-only", context.main_ref};
  if (!forward) {
    if (!work) {
      return std::unexpected(with_start_hint(
          context, TarnelError("This folder has saves of its own on " + context.main +
                               " that are not on GitHub, so it cannot just move on.")));
    }
    // Only a real merge makes a commit, which needs a name and email; moving forward does not.
    TARNEL_TRY(ensure_git_identity(context));
    merge = {"merge", "--quiet", "-m", "Bring in the latest from " + context.main, context.main_ref};
  }
  // Must be noted before the merge runs, since merge_refused may need it to put the folder back.
  BeforeMerge before = TARNEL_TRY(note_before_merge(context));
  git::Output merged = TARNEL_TRY(context.git.run(merge));
  if (!merged.ok) return std::unexpected(merge_refused(context, before, merged));
  // After a forward move HEAD is main's commit, so the shipped mark moves along with it. After a
  // merge HEAD also holds saves that main lacks, and the mark stays where it was.
  if (work && forward) TARNEL_TRY(mark_shipped(context, *work));
  return {};
}

}  // namespace

TarnelResult<CaughtUp> catch_up_unworded(context::Context& context) {
  if (context.ossel) return ossel::catch_up(context);
  FolderHold hold = TARNEL_TRY(FolderHold::take(context));
  TARNEL_TRY(not_connected_error(context, "bring the latest in from"));
  if (auto busy = TARNEL_TRY(context.git.busy())) return std::unexpected(refuse_git_in_progress(context, *busy));
  std::optional<std::string> work = unless_main(context, TARNEL_TRY(current_branch(context.git)));
  // From here on the folder is either on main, with work empty, or on a work that has shipped.
  if (work && !TARNEL_TRY(work_has_shipped(context, *work))) return caught_up_by_saving(context);

  if (!TARNEL_TRY(fetch_remote(context))) {
    context.out("! Could not reach GitHub, so this brings in what was last downloaded.");
  }
  // What was fetched changes nothing in the folder yet.
  TARNEL_TRY(context.stop_if_cancelled());
  CaughtUp caught;
  // Read after the fetch, so that it sees what was just downloaded. An empty list ends the job
  // before any merge is tried.
  caught.pulled = TARNEL_TRY(updates_on_main(context));
  if (caught.pulled.empty()) {
    context.out("• You already have everything that has shipped.");
    return caught;
  }
  TARNEL_TRY(bring_main_in(context, work));
  say_brought_in(context, caught.pulled);
  large::need_git_lfs(context, TARNEL_TRY(large::place(context)));
  return caught;
}

TarnelResult<CaughtUp> catch_up(context::Context& context) {
  return told_plainly(context, catch_up_unworded(context));
}

}  // namespace tarnel::verbs
