/*
 * Draws the panel for an agent's work and holds the rule for when that work may ship. The panel
 * grows with the state of the comparison: a spinner while it runs, then the problem, the changed
 * lines and the files once it has finished. The panel and may_ship do not call each other, so the
 * caller has to give both the same looked, compared and stale values.
 */
#include "app/dialogs/look_over.h"

#include <algorithm>

#include "app/dialogs/problem_block.h"
#include "app/messages/messages.h"
#include "app/ui/kit.h"

namespace tarnel::app::dialogs {

using messages::word;

// A window height of 700 gives 270; 500 would give 70 and is raised to 160, and 900 would give 470
// and is cut to 380.
int look_over_height(int window_height) { return std::clamp(window_height - 430, 160, 380); }

bool may_ship(bool has_status, bool agent, bool looked, Compared compared, bool stale) {
  // Work without a status or an agent passes before the other flags are read, so they may hold
  // anything in that case.
  if (!has_status || !agent) return true;
  return looked && compared == Compared::Finished && !stale;
}

// The facts are taken by value so that the line comparison can be moved out of them into the
// panel.
std::optional<ui::Element> draw_look_over(LookOverFacts facts) {
  if (!facts.agent) return std::nullopt;
  ui::Element panel = ui::column("look-over", {ui::row("look-over-head", {ui::icon("look-over-bot", "bot").cls("muted small"),
                                                                          ui::text("look-over-agent", word("common.made_with", {{"agent", *facts.agent}}))
                                                                              .cls("xs heading ellipsis grow")})
                                                   .cls("row tight")})
                          .cls("column look-over");
  if (facts.compared == Compared::Running) {
    panel.child(ui::row("look-over-running", {ui::spinner("look-over-spinner")}).cls("row centred padded-6"));
  } else if (facts.compared == Compared::Finished) {
    if (facts.problem) panel.child(problem_block("look-over-problem", *facts.problem));
    // A stale result stays on show below this spinner, but may_ship refuses it until stale is
    // cleared.
    if (facts.stale) panel.child(ui::box("look-over-again", {ui::spinner("look-over-again-spinner")}));
    if (facts.lines) {
      panel.child(ui::text("look-over-summary", word("look_over.summary", {{"added", std::to_string(facts.added)},
                                                                             {"removed", std::to_string(facts.removed)}}))
                      .cls("normal"));
      panel.child(ui::box("look-over-lines", {std::move(*facts.lines)})
                      .cls("look-over-lines")
                      .attr("height", std::to_string(look_over_height(facts.window_height))));
    }
    if (!facts.files.empty()) {
      // The files in the game folder: no version, rows or marks of their own.
      ui::Element tiles = ui::row("files-look-over").cls("row tiles");
      for (std::size_t i = 0; i < facts.files.size(); ++i) {
        tiles.child(ui::text("file-look-over-" + std::to_string(i), facts.files[i]).cls("chip"));
      }
      panel.child(std::move(tiles));
    }
  }
  // The box is added in every comparison state, so it can be ticked early; may_ship still waits
  // for a finished comparison.
  panel.child(ui::checkbox("looked", word("ship.looked"), facts.looked));
  return panel;
}

}  // namespace tarnel::app::dialogs
