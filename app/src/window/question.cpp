/*
 * Builds one column element out of a failure, moving its texts into children.
 */
#include "app/window/question.h"

namespace tarnel::app::window::question {

ui::Element problem(std::string id, work::Problem problem) {
  ui::Element block = ui::column(id, {ui::text(id + "-message", std::move(problem.message)).cls("heading bad")})
                          .cls("column problem-block");
  if (!problem.details.empty()) block.child(ui::text(id + "-details", std::move(problem.details)).cls("details"));
  // Ids are numbered from 0: for the id "p", two hints become p-hint-0 and p-hint-1.
  for (std::size_t i = 0; i < problem.hints.size(); ++i) {
    block.child(ui::text(id + "-hint-" + std::to_string(i), std::move(problem.hints[i])).cls("muted xs"));
  }
  return block;
}

}  // namespace tarnel::app::window::question
