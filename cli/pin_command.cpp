#include <filesystem>
#include <optional>

#include "cli/in_game.h"
#include "cli/runners.h"
#include "pin/pin.h"

namespace tarnel::cli {

Exit run_pin(const Invocation& call, Terminal& terminal) {
  std::optional<std::string_view> version;
  if (!call.operands.empty()) version = call.operands.front();
  // Games are kept in git alone until the hosted backend exists.
  const pin::HostedGameFinder no_hosted_games = [](const std::filesystem::path&) {
    return std::optional<std::filesystem::path>();
  };
  auto pinned = pin::write_pin(".", version, TARNEL_VERSION, no_hosted_games);
  if (!pinned) return finish(terminal, pinned);
  terminal.say("✓ This game uses Tarnel " + pinned->version + ", as " + pinned->path.string() + " now says.");
  return Exit::Done;
}

}  // namespace tarnel::cli
