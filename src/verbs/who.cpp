#include "verbs/who.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "git/git_paths.h"
#include "git/listed_settings.h"
#include "git/memo.h"
#include "platform/try.h"
#include "process/alongside.h"
#include "text/text.h"
#include "verbs/begun_status.h"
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

// The steps of a look that read only refs (and the folder's attributes),
// begun together once the fetch has brought the refs in. Teammates' works
// are read ahead for a folder with no changes: every answer but where
// they meet this folder's changes then reaches the real step through the
// memo.
struct RefSteps {
  RefSteps(context::Context& context, std::optional<std::string> work, BegunShipFiles ship_files)
      : team_ahead([&context] { return team_work(context, MyWork{"HEAD", {}, {}, {}}); }),
        locks([&context, work] { return locks::live_locks(context, work); }),
        progress([&context, work] { return in_progress(context, work); }),
        ships([&context, ship_files] { return recent_ships(context, kShipsShown, ship_files); }),
        behind([&context] { return updates_on_main(context); }) {}

  TarnelResult<std::vector<TeamWork>> team_for(context::Context& context, const MyWork& my) {
    // Its failure, if any, is the real step's too.
    (void)team_ahead.take();
    return team_work(context, my);
  }

  process::Alongside<TarnelResult<std::vector<TeamWork>>> team_ahead;
  process::Alongside<TarnelResult<std::vector<locks::Lock>>> locks;
  process::Alongside<TarnelResult<std::optional<InProgress>>> progress;
  process::Alongside<TarnelResult<std::vector<Ship>>> ships;
  process::Alongside<TarnelResult<std::vector<Pulled>>> behind;
};

}  // namespace

TarnelResult<Status> who_unworded(context::Context& context) {
  if (context.ossel) return ossel::who::who(context);
  BegunShipFiles ship_files = begin_ship_files(context, kShipsShown);
  // Many steps ask the same of HEAD, main and the works; nothing here moves
  // a ref but the fetch, which every step that reads refs waits for.
  git::AnswersKept kept(context.git);
  if (context.settings_listed) git::keep_listed_settings(context.git, *std::exchange(context.settings_listed, {}));
  if (context.git_paths) git::keep_git_paths(context.git, *context.git_paths);
  // git's status reads the folder and the fetch writes only the remote's
  // refs, so the two run side by side (the status begun already when the
  // game was opened for a look), and the questions of this folder's name
  // and branch beside them.
  std::shared_ptr<context::Context::StatusAhead> ahead = std::exchange(context.status_ahead, {});
  BegunStatus look = ahead ? BegunStatus() : BegunStatus::begin(context.git);
  process::Alongside<TarnelResult<bool>> fetched([&context] { return fetch_remote(context); });
  auto name = context.git.try_some({"config", "user.name"});
  auto branch = context.git.try_some({"symbolic-ref", "-q", "--short", "HEAD"});
  bool reached = TARNEL_TRY(fetched.take());
  StatusWords words;
  if (context.has_remote && !reached) words.unreachable = "GitHub";
  Status status;
  status.name = TARNEL_TRY(std::move(name)).value_or("You");
  status.branch = TARNEL_TRY(std::move(branch));
  words.work = unless_main(context, status.branch);
  // Once the refs are in, the steps that read nothing else run while the
  // status is still being read. Each failure is met in its step's place.
  RefSteps refs(context, words.work, std::move(ship_files));
  MyWork my = TARNEL_TRY(my_work(context, TARNEL_TRY(ahead ? ahead->take() : look.take(context.git))));
  status.team = TARNEL_TRY(refs.team_for(context, my));
  status.locks = TARNEL_TRY(refs.locks.take());
  std::optional<InProgress> progress = TARNEL_TRY(refs.progress.take());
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
  status.ships = TARNEL_TRY(refs.ships.take());
  status.behind = TARNEL_TRY(refs.behind.take());
  status.online = context.has_remote && reached;
  say_status(context, status, words);
  return status;
}

TarnelResult<Status> who(context::Context& context) {
  return told_plainly(context, who_unworded(context));
}

}  // namespace tarnel::verbs
