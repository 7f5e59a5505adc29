// The look-over of work an agent made: compared in the background while
// the ship dialog shows it, compared again whenever the folder changes,
// and only the newest comparison applied.
#include "app/window/companion.h"

namespace tarnel::app::window {

void Companion::begin_look_over() {
  state_.looked = false;
  state_.look_over.reset();
  look_over_lines_.reset();
  if (!state_.folder || !state_.look || !state_.look->agent) return redraw();
  state_.look_over = LookOver{};
  go_through_again();
  redraw();
}

void Companion::go_through_again() {
  if (!state_.folder || !state_.look_over) return;
  const std::uint64_t run = ++state_.look_over_generation;
  const Alive alive = alive_;
  const std::uint64_t generation = state_.generation;
  services_.executor.background(
      [this, alive, generation, run, folder = *state_.folder, compare = services_.compare_work]() -> ui::Apply {
        auto compared = std::make_shared<work::Or<std::vector<verbs::versions::Changed>>>(compare(folder));
        return [this, alive, generation, run, compared] {
          if (alive.expired()) return;
          took_look_over(generation, run, std::move(*compared));
        };
      });
}

void Companion::took_look_over(std::uint64_t generation, std::uint64_t run,
                               work::Or<std::vector<verbs::versions::Changed>> compared) {
  // A comparison started before the folder changed again, or for another
  // folder, would show what is no longer there.
  if (!state_.look_over || generation != state_.generation || run != state_.look_over_generation) return;
  LookOver& look_over = *state_.look_over;
  const bool finished_before = look_over.finished;
  look_over.finished = true;
  look_over.stale = false;
  if (compared) {
    // The same changes found again keep the tick: nothing new to look at.
    if (finished_before && !look_over.problem && *compared == look_over.changed) return redraw();
    state_.looked = false;
    look_over.problem.reset();
    look_over.lines.clear();
    look_over.whole.clear();
    for (const auto& file : *compared) {
      if (const auto* diff = std::get_if<verbs::versions::compared::Diff>(&file.compared)) {
        look_over.lines.emplace_back(file.path, diff->text);
      } else if (std::holds_alternative<verbs::versions::compared::NotText>(file.compared) ||
                 std::holds_alternative<verbs::versions::compared::Unreadable>(file.compared)) {
        look_over.whole.push_back(file.path);
      }
    }
    look_over.changed = std::move(*compared);
    look_over_lines_ = std::make_unique<compare::Lines>();
    look_over_lines_->diffs_shown(look_over.lines);
  } else {
    state_.looked = false;
    look_over.problem = std::move(compared.error());
  }
  redraw();
}

void Companion::stirred() {
  if (!state_.look_over) return;
  if (!ship_dialog_ || !dialogs_.is_open(*ship_dialog_)) {
    // Nobody is looking it over any more: the next ship dialog compares
    // afresh, and a comparison still under way finds nothing to fill.
    state_.look_over.reset();
    look_over_lines_.reset();
    ++state_.look_over_generation;
    return;
  }
  // A comparison under way no longer counts; the one asked next does.
  ++state_.look_over_generation;
  state_.look_over->stale = true;
  redraw();
}

void Companion::set_looked(bool looked) {
  state_.looked = looked;
  redraw();
}

}  // namespace tarnel::app::window
