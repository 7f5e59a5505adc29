/*
 * Supplies the shared wording for releases that did not happen and for channel swaps the server
 * turned down. Callers handle a successful swap and a demand for a look themselves before they
 * come to channel_swap_error.
 */
#include "verbs/ossel/release/refusal.h"

#include <string>
#include <variant>

namespace tarnel::verbs::ossel::release {

TarnelError not_released_error(std::string_view sentence) {
  return TarnelError("Not released: " + std::string(sentence) + ".");
}

TarnelError channel_swap_error(std::string_view channel, const tolva_client::SwapOutcome& outcome) {
  using tolva_client::SwapOutcome;
  if (std::holds_alternative<SwapOutcome::SendAgain>(outcome.value)) {
    return TarnelError("Tarnel's server was clearing out old content.")
        .hint("Try again in a moment. Your work is saved on this computer.");
  }
  // Stays empty for an outcome that is neither a mismatch nor missing content, so the error then
  // carries no explanation.
  std::string details;
  if (std::holds_alternative<SwapOutcome::Mismatch>(outcome.value)) details = "It was moved a moment ago.";
  if (const auto* missing = std::get_if<SwapOutcome::Missing>(&outcome.value)) details = missing->message;
  return TarnelError("Tarnel's server left " + std::string(channel) + " as it was.")
      .hint("Try again.")
      .details(details);
}

}  // namespace tarnel::verbs::ossel::release
