/*
 * Builds the errors for a missing or unreachable remote; neither function contacts the network
 * itself.
 */
#include "verbs/connection.h"

#include <string>

#include "context/shell_words.h"

namespace tarnel::verbs {

// Success means only that has_remote is set. The phrase completes "there is nowhere to", so it
// should start with a verb.
TarnelResult<void> not_connected_error(const context::Context& context, std::string_view phrase) {
  if (context.has_remote) return {};
  return std::unexpected(
      TarnelError("This project is not connected to GitHub yet, so there is nowhere to " + std::string(phrase) + ".")
          .hint("Connect it first: git remote add " + context::shell_word(context.remote) +
                " <the project's GitHub address>"));
}

TarnelError unreachable_error() {
  return TarnelError("Could not reach GitHub.")
      .hint("Check your internet connection and try again. Your work is saved on this computer.");
}

}  // namespace tarnel::verbs
