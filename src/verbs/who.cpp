#include "verbs/who.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "platform/try.h"
#include "text/text.h"
#include "verbs/branch_settings.h"
#include "verbs/clash_kind.h"
#include "verbs/clash_note.h"
#include "verbs/locks/live.h"
#include "verbs/locks/shared.h"
#include "verbs/markers_left.h"
#include "verbs/shared_steps.h"
#include "verbs/wording.h"
#include "verbs/work.h"

namespace tarnel::verbs {
namespace {

constexpr std::size_t kShipsShown = 5;

// The work in progress as the first lines show it: none once it shipped,
// although its holds still count as its own.
struct InProgress {
  std::string title;
  std::optional<std::string> agent;
};

void say_you(context::Context& context, const Status& status, const std::optional<InProgress>& work) {
  context.out("You (" + status.name + ")");
  if (!work) {
    context.out("  Not working on anything yet. Begin with " + context.cmd("start", "\"a name\"", "a name") + ".");
  } else {
    context.out("  Working on \"" + work->title + "\"" + (work->agent ? ", made with " + *work->agent : ""));
  }
  if (!status.changed.empty()) {
    context.out("  Not shipped yet: " + text::file_list(status.changed, kNamedFiles));
  } else if (work) {
    context.out("  No changes yet.");
  }
  if (status.unsaved_count > 0) {
    std::string then = work ? "Save with " + context.cmd("save") + "." : "They go to whatever you start next.";
    context.out("  " + text::plural_of(status.unsaved_count, "file has", "files have") + " changes that are not saved. " +
                then);
  }
}

// The clashing files the window still has to show: those not yet worked on.
TarnelResult<std::vector<ConflictEntry>> open_clashes(context::Context& context) {
  std::optional<ClashNote> note = TARNEL_TRY(read_clash_note(context));
  std::vector<ConflictEntry> clashes;
  git::Unmerged unmerged = TARNEL_TRY(context.git.unmerged());
  for (const auto& [path, stages] : unmerged.iter()) {
    ClashKind kind = clash_kind(context, path, stages);
    if (kind != ClashKind::SameLines && note && begun_since_clash(context, note, path)) continue;
    if (kind == ClashKind::SameLines && markers_left(context, note, path).state == MarkersLeft::State::Settled) continue;
    clashes.push_back(ConflictEntry{path, {}, std::nullopt, 0, false, kind});
  }
  return clashes;
}

void say_team(context::Context& context, const Status& status) {
  if (status.team.empty()) {
    context.out(context.has_remote ? "No saved work from others."
                                   : "This project is not connected to GitHub, so teammates' work cannot be seen.");
    return;
  }
  context.out("In progress");
  for (const TeamWork& work : status.team) {
    context.out("  " + work.author + ": \"" + work.title + "\"" + made_with_words(work.agent).value_or("") + ", saved " +
                text::ago(work.time));
    context.out("    " + text::file_list(work.files, kNamedFiles));
    std::vector<std::string> holding = held_targets(status.locks, work.branch);
    if (!holding.empty()) context.out("    Holding: " + text::file_list(holding, kNamedFiles));
    for (const std::string& line : overlap_lines(work)) context.out("    " + line);
  }
}

// Holds of work that is neither this folder's nor any listed teammate's.
void say_held_unsaved(context::Context& context, const Status& status, const std::optional<std::string>& work) {
  std::vector<const locks::Lock*> held;
  for (const locks::Lock& lock : status.locks) {
    bool listed = std::ranges::any_of(status.team, [&](const TeamWork& team) { return team.branch == lock.work; });
    if (lock.work != work && !listed) held.push_back(&lock);
  }
  if (held.empty()) return;
  context.out("");
  context.out("Held, with nothing saved yet");
  for (const locks::Lock* lock : held) {
    context.out("  " + lock->owner + ": " + lock->target + " for \"" + text::humanize(lock->work) + "\" (taken " +
                text::ago(lock->acquired_unix_secs) + ")");
  }
}

void say_ships(context::Context& context, const std::vector<Ship>& ships) {
  if (ships.empty()) return;
  context.out("");
  context.out("Recently shipped");
  for (const Ship& ship : ships) {
    context.out("  " + std::to_string(ship.number) + ". " + ship.subject + " (" + ship.author + ", " +
                text::ago(ship.time) + ")");
  }
}

TarnelResult<std::optional<InProgress>> in_progress(context::Context& context, const std::optional<std::string>& work) {
  if (!work || TARNEL_TRY(work_has_shipped(context, *work))) return std::nullopt;
  std::string agent = TARNEL_TRY(agent_of(context, *work, "HEAD"));
  return InProgress{TARNEL_TRY(work_title(context, *work)),
                    agent.empty() ? std::nullopt : std::optional<std::string>(std::move(agent))};
}

}  // namespace

TarnelResult<Status> who(context::Context& context) {
  bool reached = TARNEL_TRY(fetch_remote(context));
  if (context.has_remote && !reached) {
    context.out("! Could not reach GitHub. This is what was known last time.");
    context.out("");
  }
  Status status;
  status.name = TARNEL_TRY(context.git.try_some({"config", "user.name"})).value_or("You");
  status.branch = TARNEL_TRY(context.git.try_some({"symbolic-ref", "-q", "--short", "HEAD"}));
  MyWork my = TARNEL_TRY(my_work(context));
  status.team = TARNEL_TRY(team_work(context, my));
  std::optional<std::string> work = unless_main(context, status.branch);
  status.locks = TARNEL_TRY(locks::live_locks(context, work));
  std::optional<InProgress> progress = TARNEL_TRY(in_progress(context, work));
  if (progress) {
    status.title = progress->title;
    status.agent = progress->agent;
  }
  status.changed = std::move(my.changed);
  status.unsaved = std::move(my.unsaved);
  status.unsaved_count = status.unsaved.size();
  say_you(context, status, progress);

  if (TARNEL_TRY(context.git.busy()) == "merge") {
    context.out("  ! A clash is waiting to be sorted out. Run " + context.cmd("save") + " to see it.");
    status.clashes = TARNEL_TRY(open_clashes(context));
  }
  if (work) {
    std::vector<std::string> holding = held_targets(status.locks, *work);
    if (!holding.empty()) context.out("  Holding: " + text::file_list(holding, kNamedFiles));
  }
  for (const std::string& warning : locks::held_warnings(status.locks, work, status.changed)) {
    context.out("  ! " + warning);
  }
  context.out("");
  say_team(context, status);
  say_held_unsaved(context, status, work);
  status.ships = TARNEL_TRY(recent_ships(context, kShipsShown));
  say_ships(context, status.ships);
  status.behind = TARNEL_TRY(updates_on_main(context));
  status.online = context.has_remote && reached;
  return status;
}

}  // namespace tarnel::verbs
