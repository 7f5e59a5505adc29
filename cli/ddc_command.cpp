#include <atomic>

#include "cli/in_game.h"
#include "cli/runners.h"
#include "cli/terminal.h"
#include "ddc/server.h"
#include "process/signals.h"

namespace tarnel::cli {

Exit run_ddc(const Invocation& call, Terminal& terminal) {
  // Ctrl-c stops the server in order: what it holds is written first.
  static std::atomic<bool> stop{false};
  process::stop_on_signals(stop);
  auto served = ddc::run_ddc_server(
      ".", call.operands, [&](const std::string& line) { terminal.say(line); }, [] { return stop.load(); }, false);
  if (!served) return finish(terminal, served);
  return Exit::Done;
}

}  // namespace tarnel::cli
