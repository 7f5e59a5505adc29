#include <atomic>

#include "cli/in_game.h"
#include "cli/runners.h"
#include "cli/terminal.h"
#include "ddc/options.h"
#include "ddc/server.h"
#include "process/signals.h"

namespace tarnel::cli {

Exit run_ddc(const Invocation& call, Terminal& terminal) {
  if (auto options = ddc::parse_options(call.operands); !options) {
    terminal.complain(options.error());
    return Exit::WrongUsage;
  }
  // Ctrl-c stops the server in order: what it holds is written first.
  static std::atomic<bool> stop{false};
  process::stop_on_signals(stop);
  auto served = ddc::run_ddc_server(
      ".", call.operands, [&](const std::string& line) { terminal.say(line); }, [] { return stop.load(); }, false);
  if (!served) return finish(terminal, served);
  return Exit::Done;
}

}  // namespace tarnel::cli
