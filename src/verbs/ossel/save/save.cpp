/*
 * Runs a hosted save from start to end and fills one report along the way. The folder is saved
 * into its work first, so the changes are stored before main is brought in; then the work is
 * pushed. Only after that are clashes, holds and teammates' works read and told, so they describe
 * the state the push left. Being offline or having a push not sent is told to the person and the
 * save goes on, while an error from a step ends it.
 */
#include "verbs/ossel/save/save.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/try.h"
#include "text/text.h"
#include "verbs/clash_error.h"
#include "verbs/ossel/desk/desk.h"
#include "verbs/ossel/desk/push.h"
#include "verbs/ossel/desk/record.h"
#include "verbs/ossel/locks/server_locks.h"
#include "verbs/ossel/save/catch_up_and_fill.h"
#include "verbs/ossel/save/save_and_say.h"
#include "verbs/ossel/save/work_to_save.h"
#include "verbs/ossel/who/mine.h"
#include "verbs/ossel/who/team.h"
#include "verbs/signing.h"
#include "verbs/wording.h"

namespace tarnel::verbs::ossel::save {
namespace {

using desk::Desk;

constexpr std::size_t kFailureLines = 6;

// Force removes the list of allowed files altogether, which skips the check. An empty list is
// different: the check runs and lets no private-looking file through.
SaveAsked asked_of(const SaveArgs& args) {
  SaveAsked asked{args.message, args.keep, args.files, args.accepted};
  if (args.force) asked.allowed.reset();
  return asked;
}

// The work has saves of its own that the server's branch, as last seen,
// does not name.
bool unsent(const Desk& desk, const std::string& name) {
  auto work = desk.local.works.find(name);
  // A work without a head has nothing to send, as is the case right after it ships.
  if (work == desk.local.works.end() || !work->second.head) return false;
  auto copy = desk.seen.works.find(name);
  return copy == desk.seen.works.end() || copy->second != *work->second.head;
}

void say_not_backed_up(Desk& desk, const std::string& failure) {
  desk.context.out("! Saved on this computer, but it could not be backed up.");
  if (!failure.empty()) desk.context.out(text::indent(text::tail(failure, kFailureLines)));
}

// Sends the work and says whether it is safe on the server now; `did`: this
// save made a save or brought something in.
TarnelResult<void> back_up(Desk& desk, Saved& report, bool reached, bool did, bool was_unsent, bool quiet_offline) {
  if (!reached) {
    if (!quiet_offline) {
      desk.context.out(
          "! Saved on this computer, but Tarnel could not be reached. Save again when you are back online.");
    }
    return {};
  }
  desk::PushOutcome pushed = TARNEL_TRY(desk::push(desk, report.branch));
  // Taken over before looking at whether the work was sent, so holds that changed are told even
  // when the backup failed.
  report.held = std::move(pushed.held);
  report.let_go = std::move(pushed.let_go);
  if (!pushed.sent) {
    say_not_backed_up(desk, pushed.failure);
    return {};
  }
  report.backed_up = true;
  // A save that finds nothing new still says "Backed up." when it delivers saves left over from an
  // earlier, offline one.
  if (did || was_unsent) {
    desk.context.out("✓ Backed up.");
  } else {
    desk.context.out("• Nothing new to save. You are up to date with main.");
  }
  return {};
}

// Compares in order, so the same clashes listed in another order count as changed.
bool same_clashes(const std::vector<desk::Clash>& a, const std::vector<desk::Clash>& b) {
  return std::ranges::equal(a, b, [](const desk::Clash& x, const desk::Clash& y) {
    return tarnel::ossel::clash_eq(x, y);
  });
}

// A clash the save left as it was gets one short line; one that is new,
// or changed by this save, the whole report.
TarnelResult<void> say_clashes_left(Desk& desk, const Saved& report, bool keep_given,
                                    const std::vector<desk::Clash>& before) {
  if (report.clashes.empty()) return {};
  // Someone who just chose a side gets the whole report even if the clashes came out the same.
  if (!keep_given && same_clashes(TARNEL_TRY(desk.head_commit()).clashes, before)) {
    std::vector<std::string> paths;
    for (const ConflictEntry& entry : report.clashes) paths.push_back(entry.path);
    desk.context.out("! " + std::string(paths.size() == 1 ? "One file is" : "Files are") +
                     " still clashing: " + text::file_list(paths, kNamedFiles));
    return {};
  }
  say_clashes(desk.context, report.clashes);
  return {};
}

std::string it_or_them(const std::vector<std::string>& targets) { return targets.size() == 1 ? "it" : "them"; }

void say_holds(Desk& desk, const Saved& report) {
  if (!report.held.empty()) {
    desk.context.out("✓ You now hold " + text::file_list(report.held, kNamedFiles) +
                     ": no other work can ship a change to " + it_or_them(report.held) +
                     " until this work ships.");
  }
  if (!report.let_go.empty()) {
    desk.context.out("• Let go of " + text::file_list(report.let_go, kNamedFiles) +
                     ": this work no longer changes " + it_or_them(report.let_go) + ".");
  }
}

// Teammates' works that change some of the same files, told unless the
// window shows them in a panel of its own; then who holds what this work
// changes.
TarnelResult<void> say_team(Desk& desk, Saved& report) {
  // The targets this work changes serve twice: to find overlaps with teammates' works and to pick
  // the lock warnings. Overlaps go into the report in every mode, and the lock warnings are
  // printed in every mode too.
  const who::MyWork mine = TARNEL_TRY(who::mine(desk));
  for (TeamWork& work : who::team(desk, &mine)) {
    if (!work.overlaps.empty()) report.overlaps.push_back(std::move(work));
  }
  if (desk.context.mode != context::Mode::Window) {
    for (const TeamWork& work : report.overlaps) {
      for (const std::string& line : overlap_lines(work)) desk.context.out(line);
    }
  }
  for (const std::string& warning : locks::warnings(desk.seen.locks, report.branch, mine.targets)) {
    desk.context.out("! " + warning);
  }
  return {};
}

}  // namespace

TarnelResult<Saved> save(context::Context& context, const SaveArgs& args) {
  Desk desk = TARNEL_TRY(desk::open_hosted_game(context));
  // Called only for its error: without a signing name the save stops here, before a work is chosen
  // or started. Cancelling is checked at the same point for the same reason.
  TARNEL_TRY(signing_name(context));
  TARNEL_TRY(context.stop_if_cancelled());
  Saved report;
  report.branch = TARNEL_TRY(work_to_save(desk, args.message));
  // Read after the work is settled and before the folder is saved, because the save can move the
  // tip. This is what the clash report later compares against.
  const std::vector<desk::Clash> clashes_before = TARNEL_TRY(desk.ossel.commit(desk.local.tip())).clashes;

  const desk::FolderSaved saved = TARNEL_TRY(save_and_say(desk, report.branch, asked_of(args)));
  report.committed = saved.saved;
  // Not loud, so an unreachable server comes back as a flag instead of an error.
  desk::CatchUp caught = TARNEL_TRY(catch_up_and_fill(desk, report.branch, false));
  report.pulled = std::move(caught.brought_in);
  report.reached = caught.reached;

  // Must be asked before the push, which is what sends the waiting saves.
  const bool was_unsent = unsent(desk, report.branch);
  TARNEL_TRY(back_up(desk, report, caught.reached, saved.saved || caught.changed, was_unsent, args.catching_up));

  // Read anew from the head, since bringing in main may have added clashes that the folder's save
  // did not have.
  report.clashes = TARNEL_TRY(desk::clashes_of_head(desk));
  // An empty side counts as none given, the same rule the folder's save applies.
  const bool keep_given = args.keep && !args.keep->empty();
  TARNEL_TRY(say_clashes_left(desk, report, keep_given, clashes_before));
  say_holds(desk, report);
  TARNEL_TRY(say_team(desk, report));
  return report;
}

}  // namespace tarnel::verbs::ossel::save
