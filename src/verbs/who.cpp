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
#include "verbs/ossel/who/who.h"
#include "verbs/shared_steps.h"
#include "verbs/shortage.h"
#include "verbs/status_text.h"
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

TarnelResult<std::optional<InProgress>> in_progress(context::Context& context, const std::optional<std::string>& work) {
  if (!work || TARNEL_TRY(work_has_shipped(context, *work))) return std::nullopt;
  std::string agent = TARNEL_TRY(agent_of(context, *work, "HEAD"));
  return InProgress{TARNEL_TRY(work_title(context, *work)),
                    agent.empty() ? std::nullopt : std::optional<std::string>(std::move(agent))};
}

}  // namespace

TarnelResult<Status> who_unworded(context::Context& context) {
  if (context.ossel) return ossel::who::who(context);
  bool reached = TARNEL_TRY(fetch_remote(context));
  StatusWords words;
  if (context.has_remote && !reached) words.unreachable = "GitHub";
  Status status;
  status.name = TARNEL_TRY(context.git.try_some({"config", "user.name"})).value_or("You");
  status.branch = TARNEL_TRY(context.git.try_some({"symbolic-ref", "-q", "--short", "HEAD"}));
  MyWork my = TARNEL_TRY(my_work(context));
  status.team = TARNEL_TRY(team_work(context, my));
  words.work = unless_main(context, status.branch);
  status.locks = TARNEL_TRY(locks::live_locks(context, words.work));
  std::optional<InProgress> progress = TARNEL_TRY(in_progress(context, words.work));
  if (progress) {
    words.in_progress = true;
    status.title = progress->title;
    status.agent = progress->agent;
  }
  status.changed = std::move(my.changed);
  status.unsaved = std::move(my.unsaved);
  status.unsaved_count = status.unsaved.size();

  if (TARNEL_TRY(context.git.busy()) == "merge") {
    words.clash_lines.push_back("  ! A clash is waiting to be sorted out. Run " + context.cmd("save") + " to see it.");
    status.clashes = TARNEL_TRY(open_clashes(context));
  }
  words.warnings = locks::held_warnings(status.locks, words.work, status.changed);
  words.no_team = context.has_remote ? "No saved work from others."
                                     : "This project is not connected to GitHub, so teammates' work cannot be seen.";
  status.ships = TARNEL_TRY(recent_ships(context, kShipsShown));
  status.behind = TARNEL_TRY(updates_on_main(context));
  status.online = context.has_remote && reached;
  say_status(context, status, words);
  return status;
}

TarnelResult<Status> who(context::Context& context) {
  return told_plainly(context, who_unworded(context));
}

}  // namespace tarnel::verbs
