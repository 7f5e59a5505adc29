/*
 * Parses the arguments into a request and visits it with one overload for each kind of request,
 * each giving the exit status as an int. One Terminal serves the whole run. Arguments that do not
 * parse are reported on it and end as WrongUsage before any command is looked at.
 */
#include "cli/run.h"

#include "cli/help.h"
#include "cli/parse.h"
#include "cli/terminal.h"

namespace tarnel::cli {
namespace {

int status(Exit exit) { return static_cast<int>(exit); }

Exit not_yet(const Command& command, Terminal& terminal) {
  terminal.complain(TarnelError(std::string(command.name) + " is not available yet in this build.")
                        .hint("See what is: tarnel --help"));
  return Exit::NotYet;
}

struct Dispatch {
  Terminal& terminal;
  bool nothing_asked;

  int operator()(const Invocation& call) const {
    // A command without a runner must stop here, since the next line calls the runner.
    if (!call.command->run) return status(not_yet(*call.command, terminal));
    return status(call.command->run(call, terminal));
  }
  int operator()(const ProgramHelp&) const {
    // The text is the same either way. With no arguments it goes to the error output, so a pipe
    // reading standard output gets nothing.
    if (nothing_asked) {
      terminal.write_raw_error(program_help());
      return status(Exit::WrongUsage);
    }
    terminal.write_raw(program_help());
    return status(Exit::Done);
  }
  int operator()(const CommandHelp& help) const {
    terminal.write_raw(command_help(*help.command));
    return status(Exit::Done);
  }
  int operator()(const ShowVersion&) const {
    terminal.write_raw("tarnel " TARNEL_VERSION "\n");
    return status(Exit::Done);
  }
};

}  // namespace

int run(std::span<const std::string> args) {
  Terminal terminal;
  auto request = parse(args);
  if (!request) {
    terminal.complain(request.error());
    return status(Exit::WrongUsage);
  }
  return std::visit(Dispatch{terminal, args.empty()}, *request);
}

}  // namespace tarnel::cli
