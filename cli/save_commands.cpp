// Saving, catching up and starting a piece of work: every line they say
// comes from the operations themselves.

#include <string>
#include <vector>

#include "cli/in_game.h"
#include "cli/runners.h"
#include "cli/typed_path.h"
#include "verbs/catch_up.h"
#include "verbs/save.h"
#include "verbs/start.h"

namespace tarnel::cli {
namespace {

verbs::SaveArgs save_args(const Invocation& call, const context::Context& game) {
  verbs::SaveArgs args;
  args.message = call.value("--message").value_or("");
  args.files = from_here(game, call.operands);
  args.accepted = from_here(game, call.values("--accept"));
  args.keep = call.value("--keep");
  args.force = call.has("--force");
  return args;
}

// A name typed as several words on the command line is one name.
std::string joined_name(const std::vector<std::string>& words) {
  std::string name;
  for (const std::string& word : words) name += (name.empty() ? "" : " ") + word;
  return name;
}

}  // namespace

Exit run_save(const Invocation& call, Terminal& terminal) {
  return in_any_game(terminal,
                     [&](context::Context& game) { return verbs::save(game, save_args(call, game)); });
}

Exit run_catch_up(const Invocation&, Terminal& terminal) {
  return in_any_game(terminal, [](context::Context& game) { return verbs::catch_up(game); });
}

Exit run_start(const Invocation& call, Terminal& terminal) {
  std::string name = joined_name(call.operands);
  return in_any_game(terminal, [&](context::Context& game) { return verbs::start(game, name); });
}

}  // namespace tarnel::cli
