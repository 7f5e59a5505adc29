// Playing a released build of a game: the build replaces this program, so
// the program's exit status is the build's.

#include "cli/runners.h"
#include "cli/terminal.h"
#include "play/play.h"

namespace tarnel::cli {

Exit run_play(const Invocation& call, Terminal& terminal) {
  play::PlayRequest request;
  request.game = call.operands.at(0);
  request.args.assign(call.operands.begin() + 1, call.operands.end());
  request.channel = call.value("--channel");
  play::PlayCallbacks callbacks;
  callbacks.say = [&](std::string_view line) { terminal.say(line); };
  callbacks.progress = [&](const std::optional<context::Progress>& report) { terminal.show_progress(report); };
  auto played = play::play_game(request, callbacks);
  if (!played) {
    terminal.complain(played.error());
    return Exit::Failed;
  }
  return static_cast<Exit>(*played);
}

}  // namespace tarnel::cli
