/*
 * Turns server errors into problems a person can read, with one test choosing between the offline
 * wording and the core's, and builds problems from the application's message table.
 */
#include "app/server/problems.h"

#include "app/messages/messages.h"

namespace tarnel::app::server {

using messages::word;

bool is_offline_or_busy(const tolva_client::TolvaError& error) { return tolva_client::is_retryable_status(error); }

Problem offline_problem(const tolva_client::TolvaError& error) {
  Problem problem = worded("tolva.offline", {}, {word("tolva.check_connection")});
  // The message is the same for each such error, so the error's own text is kept in the details.
  problem.details = error.to_string();
  return problem;
}

Problem problem_of(const tolva_client::TolvaError& error) {
  if (is_offline_or_busy(error)) return offline_problem(error);
  return Problem::from(TarnelError::from(error));
}

Problem worded(std::string_view key, const std::vector<std::pair<std::string_view, std::string>>& values,
               std::vector<std::string> hints, std::uint8_t kind) {
  Problem problem;
  problem.message = word(key, values);
  problem.hints = std::move(hints);
  problem.kind = kind;
  return problem;
}

}  // namespace tarnel::app::server
