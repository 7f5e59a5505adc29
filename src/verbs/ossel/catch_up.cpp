#include "verbs/ossel/catch_up.h"

#include <optional>
#include <utility>

#include "platform/try.h"
#include "tolva_client/error.h"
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
// Out of reach with nothing downloaded to bring in is a failure, not
// "everything": nobody knows what has shipped.
TarnelResult<CaughtUp> onto_main(context::Context& context, desk::Desk& desk) {
  const bool reached = TARNEL_TRY(desk.server_state());
  const cas::Hash32 tip = desk.local.tip();
  if (!reached && tip == desk.local.main) return std::unexpected(tolva_client::offline_error());
  if (!reached) context.out("! Could not reach Tarnel, so this brings in what was last downloaded.");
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
  SaveArgs args;
  args.catching_up = true;
  Saved saved = TARNEL_TRY(save::save(context, args));
  // What the save kept stays kept; a catch-up that brought nothing in
  // because the server was out of reach did not do what was asked.
  if (!saved.reached && saved.pulled.empty()) return std::unexpected(tolva_client::offline_error());
  std::vector<Pulled> pulled = saved.pulled;
  return CaughtUp{std::move(pulled), std::move(saved)};
}

}  // namespace tarnel::verbs::ossel
