#include "verbs/ossel/catch_up.h"

#include <optional>
#include <utility>

#include "platform/try.h"
#include "verbs/ossel/desk/desk.h"
#include "verbs/ossel/desk/ships.h"
#include "verbs/ossel/save/save.h"
#include "verbs/wording.h"

namespace tarnel::verbs::ossel {
namespace {

CaughtUp nothing_new(context::Context& context) {
  context.out("• You already have everything that has shipped.");
  return CaughtUp{};
}

// With no work in progress the folder moves onto main's newest version.
TarnelResult<CaughtUp> onto_main(context::Context& context, desk::Desk& desk) {
  if (!TARNEL_TRY(desk.server_state()))
    context.out("! Could not reach Tarnel, so this brings in what was last downloaded.");
  const cas::Hash32 tip = desk.local.tip();
  if (tip == desk.local.main) return nothing_new(context);
  std::vector<Pulled> pulled = TARNEL_TRY(desk::ships_since(desk, tip));
  if (pulled.empty()) return nothing_new(context);
  // What was looked up changes nothing in the folder yet.
  TARNEL_TRY(context.stop_if_cancelled());

  TARNEL_TRY(move_onto_main(desk, pulled));
  return CaughtUp{std::move(pulled), std::nullopt};
}

}  // namespace

TarnelResult<void> move_onto_main(desk::Desk& desk, const std::vector<Pulled>& pulled) {
  const desk::Commit main = TARNEL_TRY(desk.ossel.commit(desk.local.main));
  TARNEL_TRY(desk.lay_with_progress(main.tree_root, main.clashes));
  // The folder stands on main from now on, both where a shipped work's
  // base names it and where no work does; otherwise the next look would
  // count the ships just laid as this folder's own changes.
  if (desk.local.work) {
    if (auto work = desk.work_named_mut(*desk.local.work)) (*work)->base = desk.local.main;
  }
  desk.local.at = desk.local.main;
  TARNEL_TRY(desk.save_local_state("catch up"));
  say_brought_in(desk.context, pulled);
  return {};
}

TarnelResult<CaughtUp> catch_up(context::Context& context) {
  std::optional<desk::Desk> desk = TARNEL_TRY(desk::open_hosted_game(context));
  if (!desk::current_work(desk->local)) return onto_main(context, *desk);
  // A work in progress catches up as the hosted save does it, which opens
  // the folder itself: this operation's hold on it ends first.
  desk.reset();
  Saved saved = TARNEL_TRY(save::save(context, SaveArgs{}));
  std::vector<Pulled> pulled = saved.pulled;
  return CaughtUp{std::move(pulled), std::move(saved)};
}

}  // namespace tarnel::verbs::ossel
