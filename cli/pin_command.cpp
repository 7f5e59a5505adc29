/*
 * Pins the game in the current directory to the version given as operand, and reports the version
 * and path that write_pin returns.
 */
#include <filesystem>
#include <optional>

#include "cli/in_game.h"
#include "cli/runners.h"
#include "ossel/find.h"
#include "pin/pin.h"

namespace tarnel::cli {

Exit run_pin(const Invocation& call, Terminal& terminal) {
  // Left empty when no operand is typed, and passed on to write_pin that way.
  std::optional<std::string_view> version;
  if (!call.operands.empty()) version = call.operands.front();
  auto pinned = pin::write_pin(".", version, TARNEL_VERSION, ossel::find);
  if (!pinned) return finish(terminal, pinned);
  terminal.say("✓ This game uses Tarnel " + pinned->version + ", as " + pinned->path.string() + " now says.");
  return Exit::Done;
}

}  // namespace tarnel::cli
