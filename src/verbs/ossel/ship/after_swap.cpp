#include "verbs/ossel/ship/after_swap.h"

#include <algorithm>

#include "git_bridge/mirror.h"
#include "platform/try.h"
#include "text/text.h"
#include "verbs/shared_steps.h"
#include "verbs/wording.h"

namespace tarnel::verbs::ossel::ship {
namespace {

void mark_shipped(desk::Desk& desk, tarnel::ossel::Work& work, const cas::Hash32& shipped) {
  desk.local.main = shipped;
  desk.local.at = shipped;
  work.head.reset();
  work.base = shipped;
  work.sent.reset();
  work.shipped = shipped;
  work.agent.reset();
}

// Whether the server still names the work after the ship. A state that
// cannot be read is said, and counts as not: main moved whatever it says.
bool backup_left(desk::Desk& desk, std::string_view work) {
  auto refreshed = desk.server_state();
  if (!refreshed || !*refreshed) {
    std::string why = refreshed ? "Could not reach Tarnel." : refreshed.error().message();
    desk.context.out("! Shipped, but Tarnel's state of the game could not be read afterwards: " + why);
    return false;
  }
  return desk.seen.works.contains(std::string(work));
}

// The targets of the locks the server let go. It names them by id; a name
// that is no lock this folder saw is told as it stands.
std::vector<std::string> swept_targets(const std::vector<std::string>& swept, const std::vector<cas::LockSpec>& known) {
  std::vector<std::string> targets;
  for (const std::string& name : swept) {
    auto lock = std::ranges::find(known, name, &cas::LockSpec::id);
    targets.push_back(lock == known.end() ? name : lock->target);
  }
  return targets;
}

void say_shipped(context::Context& context, const std::string& title, std::size_t files,
                 const std::vector<std::string>& let_go, bool left) {
  context.out("✓ Shipped \"" + title + "\" to main (" + text::plural(files, "file") + ").");
  context.out("  Teammates get it the next time they save. To take it back: " + context.cmd("undo"));
  if (!let_go.empty()) context.out("  Let go of " + text::file_list(let_go, kNamedFiles) + ", which this work held.");
  context.out("  Next piece of work: " + context.cmd("start", "\"what is next\"", "a name"));
  if (left) {
    context.out("• More was saved to this work from another folder while it was being checked. That part has not "
                "shipped.");
    context.out("  " + context.cmd("save") + " brings it in here.");
  }
}

}  // namespace

TarnelResult<ShipOutcome> after_swap(desk::Desk& desk, const ShipCommit& ship, const MainSwap& swap,
                                     const std::vector<std::string>& swept) {
  const std::vector<cas::LockSpec> locks_before = desk.seen.locks;
  // Asked once the ship is recorded here.
  desk.send_state_ahead();
  mark_shipped(desk, *TARNEL_TRY(desk.work_named_mut(ship.work)), swap.id);
  TARNEL_TRY(desk.save_local_state("ship"));
  const bool left = backup_left(desk, ship.work);

  std::vector<std::string> files = lock_paths(swap.commit.modified_targets);
  std::sort(files.begin(), files.end());
  files.erase(std::unique(files.begin(), files.end()), files.end());
  say_shipped(desk.context, ship.title, files.size(), swept_targets(swept, locks_before), left);
  if (auto mirrored = git_bridge::after_ship(desk.context, swap.id); !mirrored) {
    desk.context.out("! The code was not mirrored: " + mirrored.error().to_string());
  }

  ShipOutcome outcome;
  outcome.work = ship.work;
  outcome.files = std::move(files);
  outcome.commit = swap.id.to_hex();
  outcome.title = ship.title;
  outcome.shipped = true;
  outcome.more_elsewhere = left;
  return outcome;
}

}  // namespace tarnel::verbs::ossel::ship
