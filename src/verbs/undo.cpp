/*
 * Undoes one of two things, chosen by what git reports being in the middle of: an open merge is a
 * clash to back out of, no operation at all means a ship to take back, and anything else is
 * refused. Both paths work out what is at stake, say it, and ask unless the confirmation given
 * beforehand counts; only then is the merge aborted or the ship reverted. An unagreed question is
 * a normal result, an Undone with no deed marked, while failures travel as errors. Hosted games
 * branch off at the very start and use none of this.
 */
#include "verbs/undo.h"

#include <string>
#include <string_view>
#include <utility>

#include "context/shell_words.h"
#include "git/object_id.h"
#include "platform/try.h"
#include "text/text.h"
#include "verbs/clash_note.h"
#include "verbs/commit.h"
#include "verbs/connection.h"
#include "verbs/folder_hold.h"
#include "verbs/guard.h"
#include "verbs/large/missing.h"
#include "verbs/large/place.h"
#include "verbs/merge_in.h"
#include "verbs/ossel/undo/undo.h"
#include "verbs/pick_ship.h"
#include "verbs/set_aside.h"
#include "verbs/ship_work.h"
#include "verbs/wording.h"
#include "verbs/work.h"

namespace tarnel::verbs {
namespace {

constexpr std::size_t kShipsToPickFrom = 30;

// Compares the whole word and trims nothing; `undo` has already taken the blanks off.
bool is_clash(std::string_view which) { return text::ascii_lower(which) == "clash"; }

// Follows the steps here that let git rewrite files in the folder: the abort, the merge of kept
// work and the fast-forward. Git may leave pointers where large files belong.
TarnelResult<void> place_large_files(context::Context& context) {
  large::Placed placed = TARNEL_TRY(large::place(context));
  large::need_git_lfs(context, placed);
  return {};
}

// Backing out.

void say_what_is_lost(context::Context& context, const std::optional<ClashNote>& note,
                      const std::vector<std::string>& worked_on) {
  // Without a note there is no list of clash files to measure progress against, so the warning can
  // only be a general one.
  if (!note) {
    context.out("Backing out throws away anything done so far to sort out the clash.");
    return;
  }
  say_clash_work_lost(context, worked_on);
}

// Nothing when the person said yes; else the outcome to return.
std::optional<Undone> back_out_declined(context::Context& context, std::vector<std::string> worked_on) {
  std::uint8_t answer = context.confirm("Throw that away and back out?");
  if (answer == context::kYes) return std::nullopt;
  // Both a no and a missing answer end up here; back_out_not_agreed tells them apart.
  return back_out_not_agreed(context, answer, std::move(worked_on));
}

TarnelResult<Undone> back_out_of_clash(context::Context& context, std::string_view which, bool confirm) {
  std::optional<ClashNote> note = TARNEL_TRY(read_clash_note(context));
  std::vector<std::string> worked_on;
  if (note) {
    // Read before the abort, which clears the unmerged entries that progress is judged by.
    git::Unmerged unmerged = TARNEL_TRY(context.git.unmerged());
    for (const auto& [path, sha] : note->files) {
      if (clash_progress(context, note, unmerged, path)) worked_on.push_back(path);
    }
  }
  // With a note and nothing worked on, backing out loses nothing.
  if (!note || !worked_on.empty()) {
    say_what_is_lost(context, note, worked_on);
    // The confirmation counts only together with the word itself: "clash" with confirm goes
    // straight on, while an empty `which` with confirm still asks.
    if (!(confirm && is_clash(which))) {
      if (std::optional<Undone> declined = back_out_declined(context, worked_on)) return std::move(*declined);
    }
  }
  git::Output aborted = TARNEL_TRY(context.git.run({"merge", "--abort"}));
  if (!aborted.ok) {
    return std::unexpected(TarnelError("Could not back out of the clash. Nothing was changed.").details(aborted.complaint()));
  }
  // Removed only once the abort has worked, so a failed one leaves the note for the next try to
  // judge progress by.
  remove_clash_note(context);
  TARNEL_TRY(place_large_files(context));
  context.out("✓ Backed out. Your own saved work is exactly as it was.");
  context.out("  The clash is still there: it comes back the next time you save, so sort it out with your teammate first.");
  Undone undone;
  undone.clash_files = std::move(worked_on);
  undone.backed_out = true;
  return undone;
}

// Taking a ship back.

// A number may name another ship once a teammate ships, so an agent that
// named one by number is asked all the same.
bool confirmation_counts(const context::Context& context, std::string_view which, bool confirm) {
  if (!confirm) return false;
  if (context.mode == context::Mode::Agent) return git::could_be_abbreviated_id(which);
  // Outside agent mode a number such as "2" is enough, but confirm with an empty `which` still
  // asks, as the latest ship may not be the one the person has in mind.
  return !which.empty();
}

void say_ship(context::Context& context, const Ship& ship, const std::vector<std::string>& files) {
  context.out("This takes back \"" + ship.subject + "\" (" + ship.author + ", " + text::ago(ship.time) + ") for everyone.");
  context.out("  It changed: " + (files.empty() ? std::string("nothing") : text::file_list(files, kNamedFiles)));
}

// Nothing when the person said yes; else the outcome to return.
std::optional<Undone> take_back_declined(context::Context& context, const Ship& ship,
                                         const std::vector<std::string>& files) {
  std::uint8_t answer = context.confirm("Go ahead?");
  if (answer == context::kYes) return std::nullopt;
  Undone undone;
  undone.ship = ship;
  undone.ship_files = files;
  if (answer == context::kNo) {
    context.out("Nothing was changed.");
    return undone;
  }
  // Nobody answered. The command offered is built from the short id, not from what was typed, so
  // repeating it names this same ship even if `which` was empty or a number.
  context.out("");
  context.out("Nothing was changed. To go ahead: " +
              context.cmd("undo", ship.short_id + " --yes", "which: \"" + ship.short_id + "\", confirm: true"));
  if (context.mode == context::Mode::Agent) {
    context.out("  The id names this exact ship, so the right one is taken back even if a teammate ships in the meantime.");
  }
  undone.needs_confirmation = true;
  return undone;
}

// A failed merge of the kept work leaves the folder as it was: whatever it
// left open is aborted.
TarnelResult<bool> bring_kept_work_in(context::Context& context, const std::string& branch) {
  // The merge's own error is dropped on purpose of the result: false is enough for say_kept_work
  // to point to the branch instead.
  auto merged = merge_in(context, "refs/remotes/" + context.remote + "/" + branch, "the other copy of this work");
  if (merged) return true;
  // A merge that failed before it began leaves nothing open, and aborting then would itself fail.
  if (TARNEL_TRY(context.git.busy()) == "merge") {
    git::Output aborted = TARNEL_TRY(context.git.run({"merge", "--abort"}));
    // Unlike the failed merge, a failed abort is an error, since the folder is then still in the
    // middle of the merge.
    if (!aborted.ok) return std::unexpected(git::Git::failure({"merge", "--abort"}, aborted));
    remove_clash_note(context);
  }
  return false;
}

TarnelResult<void> say_kept_work(context::Context& context, const Ship& ship, const SetAside& aside) {
  // Still a success: the ship is already taken back by now, and only the keeping of its work
  // failed.
  if (!aside.commit) {
    context.out("! Could not set the undone work aside on \"" + aside.branch +
                "\" automatically. It is not lost: it is still in the project's history as " + ship.short_id + ".");
    return {};
  }
  bool here = false;
  // The work is merged into the folder only when the person stands on that very branch with
  // nothing listed by status; otherwise the folder is left alone and the branch is named.
  if (TARNEL_TRY(current_branch(context.git)) == aside.branch && TARNEL_TRY(context.git.status_entries()).empty()) {
    here = TARNEL_TRY(bring_kept_work_in(context, aside.branch));
    // Runs whether the work came in or the merge was aborted, as either can have rewritten files.
    TARNEL_TRY(place_large_files(context));
  }
  if (here) {
    context.out("  The work is still here in your folder, not shipped. Fix it, then " + context.cmd("ship") + " again.");
  } else {
    context.out("  The work is kept as \"" + aside.branch + "\". To pick it up and fix it: " +
                context.cmd("start", context::quoted_word(aside.branch), "name: \"" + aside.branch + "\""));
  }
  return {};
}

// A folder on main where the take-back was made from moves on with it, as
// the person already has what it brings; left behind, it would count the
// person's own take-back as news to bring in. Unsaved changes the move
// would touch keep the folder where it is.
TarnelResult<void> follow_own_take_back(context::Context& context, const std::string& commit) {
  if (TARNEL_TRY(current_branch(context.git)) != context.main) return {};
  // Moves only a folder that stood exactly where the take-back was made. With main at A and the
  // take-back B on top of it, a HEAD at A goes to B; a HEAD older than A stays, since moving it
  // would also bring in teammates' ships unasked.
  if (TARNEL_TRY(context.git.sha("HEAD")) != TARNEL_TRY(context.git.sha(commit + "^1"))) return {};
  // A refused fast-forward is not an error, because the take-back stands whether or not the folder
  // follows.
  if (TARNEL_TRY(context.git.run({"merge", "--ff-only", "--quiet", commit})).ok) TARNEL_TRY(place_large_files(context));
  return {};
}

TarnelResult<Undone> take_back_ship(context::Context& context, std::string_view which, bool confirm) {
  TARNEL_TRY(ensure_git_identity(context));
  TARNEL_TRY(not_connected_error(context, "undo on"));
  // Fetching comes before the ships are listed, so that the choice is made from what teammates
  // have shipped by now.
  if (!TARNEL_TRY(fetch_remote(context))) return std::unexpected(unreachable_error());
  Ship ship = TARNEL_TRY(pick_ship(context, TARNEL_TRY(recent_ships(context, kShipsToPickFrom)), which));
  // Must come before the diff and the revert: a commit without parents has no "^1" to compare with
  // or go back to.
  if (ship.parents.empty()) {
    return std::unexpected(
        TarnelError("\"" + ship.subject + "\" is where the project began, so there is nothing before it to go back to.")
            .hint("Nothing was changed."));
  }
  // Judged by what was typed, not by the ship it led to.
  bool confirmed = confirmation_counts(context, which, confirm);
  ship.work = TARNEL_TRY(work_of_ship(context, ship));
  // A ship carrying this trailer is itself a take-back, so taking it back restores work, and the
  // wording below changes to match.
  ship.is_undo = !TARNEL_TRY(trailer_value(context.git, ship.id, "Tarnel-Undo")).empty();
  // Compared with the first parent, so a merge commit lists everything it brought to main. With
  // -z, paths arrive unquoted whatever characters they hold.
  std::vector<std::string> files = TARNEL_TRY(context.git.zlist({"diff", "--name-only", "-z", ship.id + "^1", ship.id}));
  say_ship(context, ship, files);
  if (!confirmed && !ship.is_undo) {
    context.out("  The work is not thrown away: it goes back to its branch, unshipped, so it can be fixed and shipped again.");
  }
  if (!confirmed) {
    if (std::optional<Undone> declined = take_back_declined(context, ship, files)) return std::move(*declined);
  }
  Reverted reverted = TARNEL_TRY(take_back_in_worktree(context, ship));
  TARNEL_TRY(follow_own_take_back(context, reverted.commit));
  // Taking back an undo puts what it undid back on main.
  context.out("✓ Took back \"" + ship.subject + "\". " + text::capitalize(context.main) +
              (ship.is_undo ? " has what it took back again." : " no longer has it."));
  if (reverted.set_aside) TARNEL_TRY(say_kept_work(context, ship, *reverted.set_aside));
  context.out("  Changed your mind? Run " + context.cmd("undo") + " again to put it straight back.");
  Undone undone;
  // Moved out only now: the messages above still read the ship and the work set aside.
  undone.ship_files = std::move(files);
  undone.ship = std::move(ship);
  undone.aside = std::move(reverted.set_aside);
  undone.taken_back = true;
  return undone;
}

}  // namespace

void say_clash_work_lost(context::Context& context, const std::vector<std::string>& files) {
  context.out("Backing out throws away what has been done so far to sort out the clash, in " +
              text::plural(files.size(), "file") + ":");
  for (const std::string& file : files) context.out("    " + file);
}

// Not to be called with a yes, which would be treated as no answer. A no is final and leaves every
// flag false; anything else sets needs_confirmation and shows how to go ahead.
Undone back_out_not_agreed(context::Context& context, std::uint8_t answer, std::vector<std::string> clash_files) {
  Undone undone;
  undone.clash_files = std::move(clash_files);
  if (answer == context::kNo) {
    context.out("Nothing was changed. When the files are sorted out: " + context.cmd("save"));
    return undone;
  }
  context.out("");
  context.out("Nothing was changed. To keep it and finish the clash: " + context.cmd("save"));
  context.out("To back out anyway: " + context.cmd("undo", "clash --yes", "which: \"clash\", confirm: true"));
  undone.needs_confirmation = true;
  return undone;
}

TarnelResult<Undone> undo(context::Context& context, const UndoArgs& args) {
  if (context.ossel) return ossel::undo::back_out(context, args);
  // A local, so it lasts until `undo` returns, across the question as well as the git runs.
  FolderHold hold = TARNEL_TRY(FolderHold::take(context));
  std::string which(text::trim(args.which));
  std::optional<std::string> busy = TARNEL_TRY(context.git.busy());
  // Another operation, such as a rebase, is refused whatever was asked for, before `which` is
  // looked at.
  if (busy && *busy != "merge") return std::unexpected(refuse_git_in_progress(context, *busy));
  if (busy) {
    // An empty `which` passes and means the clash here, though it means the latest ship when no
    // merge is open.
    if (!which.empty() && !is_clash(which)) {
      return std::unexpected(TarnelError("You are in the middle of sorting out a clash, so no ship was taken back.")
                                 .hints(std::vector<std::string>{
                                     "Nothing was changed. Deal with the clash first:",
                                     "  Finish it: " + context.cmd("save"),
                                     "  Or back out of it: " + context.cmd("undo", {}, "nothing else set"),
                                     "Then take the ship back."}));
    }
    return back_out_of_clash(context, which, args.confirm);
  }
  // Caught here so that the word is not looked up as the name of a ship.
  if (is_clash(which)) {
    return std::unexpected(TarnelError("There is no clash waiting to be sorted out, so there is nothing to back out of.")
                               .hint("Nothing was changed."));
  }
  return take_back_ship(context, which, args.confirm);
}

}  // namespace tarnel::verbs
