/*
 * Moves the folder onto the branch for a typed name, and decides which branch a save or ship acts
 * on. A start settles who the person is, fetches, and resolves the name to a ResolvedBranch; then
 * leave deals with the work being left and hands a Leaving to create or switch_to, which decide
 * from it what may be merged. The order matters: names are resolved against freshly fetched refs,
 * and nothing is committed or switched before the busy check has passed. Both forms of
 * work_for_message go through work_for_head, which runs a quiet start when the message has to name
 * a new work.
 */
#include "verbs/start.h"

#include <vector>

#include "context/shell_words.h"
#include "platform/try.h"
#include "text/text.h"
#include "verbs/branch_settings.h"
#include "verbs/commit.h"
#include "verbs/folder_hold.h"
#include "verbs/foresight.h"
#include "verbs/guard.h"
#include "verbs/large/missing.h"
#include "verbs/large/place.h"
#include "verbs/merge_in.h"
#include "verbs/names.h"
#include "verbs/ossel/start/start.h"
#include "verbs/push.h"
#include "verbs/wording.h"
#include "verbs/work.h"

namespace tarnel::verbs {
namespace {

// An empty branch gives the bare prefix, "refs/remotes/<remote>/", which teammate_branch uses both
// to list the refs and to cut them down to branch names.
std::string remote_copy(const context::Context& context, std::string_view branch) {
  return "refs/remotes/" + context.remote + "/" + std::string(branch);
}

// The typed text's first line, without carriage returns, trimmed.
std::string first_line(std::string_view typed) {
  std::string line;
  for (char c : typed.substr(0, typed.find('\n'))) {
    if (c != '\r') line += c;
  }
  return std::string(text::trim(line));
}

std::string cookie_jar(const context::Context& context) {
  return context.cmd("start", "\"cookie jar\"", "name: \"cookie jar\"");
}

// Looks for the slug as the whole last part of a remote branch. For slug "cookie-jar",
// "refs/remotes/origin/anna/cookie-jar" is cut to "anna/cookie-jar" and matches, while
// "anna/big-cookie-jar" does not, because the ending includes the slash. The person's own branch
// is passed over, and the first match in git's listing wins.
TarnelResult<std::optional<std::string>> teammate_branch(context::Context& context, std::string_view slug,
                                                         std::string_view branch) {
  if (!context.has_remote) return std::optional<std::string>();
  std::string prefix = remote_copy(context, "");
  std::string ending = "/" + std::string(slug);
  for (const std::string& ref : TARNEL_TRY(context.git.lines({"for-each-ref", "--format=%(refname)", prefix}))) {
    std::string name = ref.starts_with(prefix) ? ref.substr(prefix.size()) : ref;
    if (name.ends_with(ending) && name != branch) return std::optional<std::string>(name);
  }
  return std::optional<std::string>();
}

// Where the folder stood when the start began.
struct Leaving {
  std::optional<std::string> branch;  // a work branch, not main
  bool saved = false;                 // it was saved and backed up first
  bool carried = false;               // unsaved changes come along
};

// Compares HEAD, not the named branch, so `branch` must be the one checked out. The push is left
// out when the remote's copy is already at HEAD, or when main contains HEAD and the commits are
// therefore kept there. The copy's sha is only asked for once the copy is known to exist.
TarnelResult<bool> back_up(context::Context& context, const std::string& branch) {
  std::string copy = remote_copy(context, branch);
  bool differs = !TARNEL_TRY(context.git.exists(copy)) ||
                 TARNEL_TRY(context.git.sha(copy)) != TARNEL_TRY(context.git.sha("HEAD"));
  bool in_main = TARNEL_TRY(context.git.exists(context.main_ref)) &&
                 TARNEL_TRY(context.git.is_ancestor("HEAD", context.main_ref));
  if (!in_main && differs) TARNEL_TRY(push_work(context, branch));
  return true;
}

// Gives one of two outcomes. A work with something unshipped is committed and then pushed, in that
// order so that the push includes the new commit, and `saved` is set. From main, a detached HEAD
// or a work that has all shipped, nothing is committed and `carried` tells whether unsaved changes
// will travel along. The two flags are never both true.
TarnelResult<Leaving> leave(context::Context& context, const std::optional<std::string>& current) {
  Leaving leaving;
  if (current && *current != context.main) leaving.branch = *current;
  if (leaving.branch && !TARNEL_TRY(work_all_shipped(context, *leaving.branch))) {
    Committed committed = TARNEL_TRY(commit_all_with(context, "", CommitOptions{{}, true}));
    TARNEL_TRY(back_up(context, *leaving.branch));
    if (committed.committed) {
      context.out("✓ Saved your work on \"" + TARNEL_TRY(work_title(context, *leaving.branch)) + "\" first.");
    }
    leaving.saved = true;
    return leaving;
  }
  leaving.carried = !TARNEL_TRY(context.git.status_entries()).empty();
  return leaving;
}

TarnelResult<void> create(context::Context& context, const ResolvedBranch& work, const Leaving& leaving,
                          bool restarted) {
  // A restarted name may still have its old local branch, which plain --create would refuse;
  // --force-create points it at the new beginning instead. The caller allows that only after
  // work_in_main has found every copy contained in main.
  std::string flag = restarted ? "--force-create" : "--create";
  std::string start_point =
      TARNEL_TRY(context.git.exists(context.main_ref)) ? context.main_ref : context.main;
  // Leaving a work, the new one begins at main; from main or a detached
  // HEAD it begins where the folder stands, with the unsaved changes.
  git::Output switched;
  if (leaving.branch) {
    switched = TARNEL_TRY(context.git.run({"switch", "--quiet", flag, work.branch, "--no-track", start_point}));
  }
  // `saved` is only set together with a branch, so from main or a detached HEAD this is the first
  // and only attempt. After a fully shipped work it is a second one: git refuses to move to main
  // when that would overwrite unsaved changes, and beginning at HEAD leaves them in place. A saved
  // work must not fall through to here, or its unshipped commits would become part of the new
  // work.
  if (!leaving.saved && !switched.ok) {
    switched = TARNEL_TRY(context.git.run({"switch", "--quiet", flag, work.branch}));
  }
  if (!switched.ok) {
    return std::unexpected(TarnelError("Could not start \"" + work.title + "\".").details(switched.complaint()));
  }
  TARNEL_TRY(set_title(context, work.branch, work.title));
  TARNEL_TRY(unmark_agent(context, work.branch));
  if (restarted) {
    TARNEL_TRY(mark_resumed(context, work.branch));
    context.out("✓ Started \"" + work.title + "\" again. Everything it held before has already shipped.");
  } else {
    if (TARNEL_TRY(work_all_shipped(context, work.branch))) TARNEL_TRY(mark_resumed(context, work.branch));
    context.out("✓ Started \"" + work.title + "\".");
  }
  // Main is merged in only when no unsaved changes came along, so the merge does not run over
  // them. It is needed when the work began at HEAD and main has moved on, say by three fetched
  // commits. After a saved work it is skipped, as the branch was made at main itself.
  if (leaving.carried) {
    context.out("  The changes you had already made came along.");
  } else if (!leaving.saved && TARNEL_TRY(context.git.exists(context.main_ref)) &&
             !TARNEL_TRY(context.git.is_ancestor(context.main_ref, "HEAD"))) {
    TARNEL_TRY(merge_in(context, context.main_ref, context.main));
  }
  return {};
}

TarnelResult<void> switch_to(context::Context& context, const ResolvedBranch& work, const Leaving& leaving) {
  // Called only for a work that exists, so when there is no local branch the remote's copy must be
  // there, and a local branch tracking it is made.
  git::Args args = TARNEL_TRY(context.git.exists("refs/heads/" + work.branch))
                       ? git::Args{"switch", "--quiet", work.branch}
                       : git::Args{"switch", "--quiet", "--create", work.branch, "--track",
                                   remote_copy(context, work.branch)};
  git::Output switched = TARNEL_TRY(context.git.run(args));
  if (!switched.ok) {
    return std::unexpected(TarnelError("Could not switch to \"" + work.title + "\".")
                               .details(switched.complaint())
                               .hint(leaving.carried ? "You have unsaved changes here that get in "
                                                       "the way. Start a new piece of work "
                                                       "for them first."
                                                     : ""));
  }
  // Read after the switch, since what counts is the folder as it now stands. With unsaved changes
  // neither merge below is tried and the work is simply picked up as it is.
  bool clean = TARNEL_TRY(context.git.status_entries()).empty();
  std::string copy = remote_copy(context, work.branch);
  if (clean && TARNEL_TRY(context.git.exists(copy)) && !TARNEL_TRY(context.git.is_ancestor(copy, "HEAD"))) {
    TARNEL_TRY(merge_in(context, copy, "the other copy of this work"));
  }
  // Asked after the other copy was merged, so HEAD here includes what that copy added. A work with
  // content not yet in main is left without main's newer commits.
  if (clean && TARNEL_TRY(context.git.exists(context.main_ref)) &&
      !TARNEL_TRY(context.git.is_ancestor(context.main_ref, "HEAD")) && TARNEL_TRY(already_in_main(context, "HEAD"))) {
    TARNEL_TRY(merge_in(context, context.main_ref, context.main));
  }
  TARNEL_TRY(mark_resumed(context, work.branch));
  context.out("✓ Picked \"" + work.title + "\" back up where it was left.");
  return {};
}

TarnelResult<void> say_team_work(context::Context& context) {
  MyWork mine = TARNEL_TRY(my_work(context));
  say_also_in_progress(context, TARNEL_TRY(team_work(context, mine)));
  return {};
}

}  // namespace

TarnelResult<bool> branch_exists(context::Context& context, std::string_view name) {
  if (TARNEL_TRY(context.git.exists("refs/heads/" + std::string(name)))) return true;
  return context.git.exists(remote_copy(context, name));
}

// A single copy outside main makes the answer false: with the local branch merged but one more
// commit on the remote's copy, the work is picked up again and not restarted over that commit.
// `counted` keeps a name with no copies at all from passing as shipped.
TarnelResult<bool> work_in_main(context::Context& context, std::string_view name) {
  if (!TARNEL_TRY(context.git.exists(context.main_ref))) return false;
  bool counted = false;
  for (const std::string& ref : {"refs/heads/" + std::string(name), remote_copy(context, name)}) {
    if (!TARNEL_TRY(context.git.exists(ref))) continue;
    if (!TARNEL_TRY(context.git.is_ancestor(ref, context.main_ref))) return false;
    counted = true;
  }
  return counted;
}

// Text that reads as a branch name is taken literally only when that branch exists; otherwise,
// even if it fails the name check, it goes on to be turned into a slug. For person "anna" and slug
// "cookie-jar" the branch is "anna/cookie-jar". An existing branch keeps its own title, and a
// teammate's branch is looked for only when the name is new.
TarnelResult<ResolvedBranch> resolve_branch(context::Context& context, std::string_view typed,
                                            std::string_view person) {
  if (looks_like_branch(typed) && checked_branch(typed) && TARNEL_TRY(branch_exists(context, typed))) {
    return ResolvedBranch{std::string(typed), TARNEL_TRY(work_title(context, typed)), std::nullopt, true};
  }
  std::string slug = text::slug(typed);
  if (slug.empty()) {
    return std::unexpected(TarnelError("That name has no letters or numbers in it. Try a few plain words."));
  }
  std::string branch = TARNEL_TRY(checked_branch(std::string(person) + "/" + slug));
  if (TARNEL_TRY(branch_exists(context, branch))) {
    return ResolvedBranch{branch, TARNEL_TRY(work_title(context, branch)), std::nullopt, true};
  }
  auto other = TARNEL_TRY(teammate_branch(context, slug, branch));
  return ResolvedBranch{branch, text::capitalize(text::trim(typed)), std::move(other), false};
}

TarnelResult<StartedWork> start_work(context::Context& context, std::string_view text, bool quiet) {
  std::string name = first_line(text);
  if (name.empty()) {
    return std::unexpected(TarnelError("Give the work a short name.").hint("For example: " + cookie_jar(context)));
  }
  std::string person = TARNEL_TRY(ensure_git_identity(context));
  TARNEL_TRY(refuse_if_busy(context));
  bool reached = TARNEL_TRY(fetch_remote(context));
  auto current = TARNEL_TRY(current_branch(context.git));
  ResolvedBranch work = TARNEL_TRY(resolve_branch(context, name, person));
  // Has to come before anything is left or created: main can count as contained in main, so a
  // start on its name could otherwise go on to restart it.
  if (work.branch == context.main) {
    return std::unexpected(TarnelError(context.main + " is where finished work lives. Pick another name."));
  }
  // A detached HEAD has no current branch and so equals no name. When the work has shipped, the
  // start goes on even though the folder is already on that branch, so that it can begin again
  // from main.
  if (current == work.branch && !TARNEL_TRY(work_has_shipped(context, work.branch))) {
    TARNEL_TRY(mark_resumed(context, work.branch));
    TARNEL_TRY(mark_agent(context, work.branch));
    context.out("• You are already working on \"" + work.title + "\".");
    return StartedWork{work.branch, work.title, false};
  }
  // Runs before the restart is decided, because it may commit to the very branch being started;
  // work_in_main must see that commit, or --force-create could drop it.
  Leaving leaving = TARNEL_TRY(leave(context, current));
  bool restarted = work.existing && TARNEL_TRY(work_in_main(context, work.branch));
  if (!work.existing || restarted) {
    TARNEL_TRY(create(context, work, leaving, restarted));
  } else {
    TARNEL_TRY(switch_to(context, work, leaving));
  }
  if (work.other) {
    context.out("• A teammate already has work called that: " + *work.other + ". To join theirs instead: " +
                context.cmd("start", context::shell_word(*work.other), "name: \"" + *work.other + "\""));
  }
  // Comes after create, which clears this mark on the branch it makes.
  TARNEL_TRY(mark_agent(context, work.branch));
  // A restarted work is not new, since its branch existed before.
  StartedWork started{work.branch, work.title, !work.existing};
  if (quiet) return started;
  large::need_git_lfs(context, TARNEL_TRY(large::place(context)));
  // A failed fetch does not stop the start; the names and main were then resolved from the refs
  // already here.
  if (!reached && context.has_remote) {
    context.out("! Could not reach GitHub, so this starts from what was last downloaded.");
  }
  TARNEL_TRY(say_team_work(context));
  return started;
}

TarnelResult<StartedWork> start(context::Context& context, std::string_view name) {
  if (context.ossel) {
    ossel::start::Started started = TARNEL_TRY(ossel::start::start_in(context, name));
    return StartedWork{std::move(started.name), std::move(started.title), started.is_new};
  }
  // Kept in a local so that it lasts through the whole of start_work, which takes no hold of its
  // own.
  FolderHold hold = TARNEL_TRY(FolderHold::take(context));
  return start_work(context, name, false);
}

namespace {

// The work a save with `message` goes on, the folder being on `head`.
// `status`, when given, is left holding the status begun meanwhile when the
// save stays on `head`; one the caller began already is kept only then.
TarnelResult<std::string> work_for_head(context::Context& context, std::string_view message,
                                        const std::optional<std::string>& head,
                                        const std::optional<std::string>& busy, BegunStatus* status) {
  bool shipped = false;
  // Moved out of the caller's `status`, and moved back only where an unshipped work goes on. With
  // a null `status` no run is begun ahead.
  BegunStatus begun = status ? std::move(*status) : BegunStatus();
  bool on_work = head && *head != context.main;
  // Settling a merge in progress writes the index, and starting a work
  // moves the folder: a status begun before either would not stand.
  if (busy || !on_work) begun.drop();
  if (on_work) {
    // The status is needed either way once the work goes on: begun now, it
    // runs beside the questions of whether the work shipped, which only
    // read.
    if (status && !busy && !begun.begun()) begun = BegunStatus::begin(context.git);
    shipped = TARNEL_TRY(work_has_shipped(context, *head, busy));
    if (!shipped) {
      if (status) *status = std::move(begun);
      return *head;
    }
    // A shipped work with nothing changed is still the answer; only changes call for a new work.
    if (TARNEL_TRY(begun.take(context.git)).empty()) return *head;
  }
  // A rebase or the like of git's own leaves no work to go on; that is the
  // first thing to sort out, before any word of starting one.
  if (busy && *busy != "merge" && !on_work) return std::unexpected(refuse_git_in_progress(context, *busy));
  if (!text::trim(message).empty()) {
    TARNEL_TRY(start_work(context, message, true));
    // Read back from git, so the answer is the branch the folder is really on after the start.
    return TARNEL_TRY(current_branch(context.git)).value_or("");
  }
  // An unshipped work has returned by now, so a head that is not `shipped` can only be main.
  std::string why = !head            ? "You are not on any piece of work."
                    : !shipped       ? "You are on " + context.main + ", where finished work lives."
                                     : "\"" + TARNEL_TRY(work_title(context, *head)) +
                                           "\" has shipped, so no work is in progress here.";
  return std::unexpected(TarnelError(why).hints(
      {"Name what you are making first: " + cookie_jar(context), "Any changes you have already made come along."}));
}

}  // namespace

TarnelResult<std::string> work_for_message(context::Context& context, std::string_view message) {
  auto head = TARNEL_TRY(current_branch(context.git));
  // What git is busy with is not asked here, as no work goes on from main or a detached HEAD; if
  // the message starts one, start_work makes the busy check itself.
  if (!head || *head == context.main) return work_for_head(context, message, head, std::nullopt, nullptr);
  return work_for_head(context, message, head, TARNEL_TRY(context.git.busy()), nullptr);
}

TarnelResult<std::string> work_for_message(context::Context& context, std::string_view message,
                                           const std::optional<std::string>& busy, BegunStatus* status) {
  return work_for_head(context, message, TARNEL_TRY(current_branch(context.git)), busy, status);
}

}  // namespace tarnel::verbs
