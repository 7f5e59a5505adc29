// Holding files and letting go: lock and unlock.

#include "cli/in_game.h"
#include "cli/runners.h"
#include "cli/typed_path.h"
#include "git/object_id.h"
#include "platform/file_status.h"
#include "verbs/locks/hold.h"
#include "verbs/locks/let_go.h"

namespace tarnel::cli {
namespace {

// In a hosted game an entry may name a part of a scene after its first
// "#": only the file before it is a path from here, and the part is the
// scene's own name, whatever it holds.
std::string target_from_here(const context::Context& game, const std::string& entry) {
  const std::size_t part = game.ossel ? entry.find('#') : std::string::npos;
  if (part == std::string::npos) return from_here(game, entry);
  return from_here(game, entry.substr(0, part)) + entry.substr(part);
}

std::vector<std::string> targets_from_here(const context::Context& game, const std::vector<std::string>& typed) {
  std::vector<std::string> entries;
  for (const std::string& entry : typed) entries.push_back(target_from_here(game, entry));
  return entries;
}

// An entry may name a lock by its id, which means the same in every folder,
// unless a file here has that name.
std::vector<std::string> lock_entries_from_here(const context::Context& game,
                                                const std::vector<std::string>& typed) {
  std::vector<std::string> entries;
  for (const std::string& entry : typed) {
    const bool an_id = git::could_be_abbreviated_id(entry) && !platform::status_no_follow(entry);
    entries.push_back(an_id ? entry : target_from_here(game, entry));
  }
  return entries;
}

}  // namespace

Exit run_lock(const Invocation& call, Terminal& terminal) {
  return in_any_game(terminal, [&](context::Context& game) {
    return verbs::locks::lock(game, {targets_from_here(game, call.operands)});
  });
}

// With nothing named the operation's refusal lists what the work holds,
// which only the game can tell; it is still a command missing its
// argument.
Exit run_unlock(const Invocation& call, Terminal& terminal) {
  const Exit exit = in_game_confirming(
      terminal,
      [&](context::Context& game) {
        return verbs::locks::unlock(game, {lock_entries_from_here(game, call.operands), call.has("--yes")});
      },
      HostedGames::Too);
  return exit == Exit::Failed && call.operands.empty() ? Exit::WrongUsage : exit;
}

}  // namespace tarnel::cli
