/*
 * Stacks a problem's message, its details if there are any, and its hints in order, deriving every
 * child id from the given one, as in "look-over-problem-hint-0".
 */
#include "app/dialogs/problem_block.h"

namespace tarnel::app::dialogs {

ui::Element problem_block(const std::string& id, const work::Problem& problem) {
  ui::Element block = ui::column(id, {ui::text(id + "-message", problem.message).cls("heading")}).cls("column notice danger");
  if (!problem.details.empty()) block.child(ui::text(id + "-details", problem.details).cls("details"));
  for (std::size_t i = 0; i < problem.hints.size(); ++i) {
    block.child(ui::text(id + "-hint-" + std::to_string(i), problem.hints[i]).cls("muted"));
  }
  return block;
}

}  // namespace tarnel::app::dialogs
