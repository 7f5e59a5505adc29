#pragma once
// Reading the program's arguments: which command, which options with which
// values, and what follows them. Everything typed is checked here, before
// any command runs, so that a mistake changes nothing.

#include <span>
#include <string>
#include <variant>

#include "cli/command.h"
#include "error/error.h"

namespace tarnel::cli {

// "tarnel --help", "tarnel help", help on help, or no command at all.
struct ProgramHelp {};
// "tarnel <command> --help" or "tarnel help <command>".
struct CommandHelp {
  const Command* command;
};
// "tarnel --version" or "tarnel version".
struct ShowVersion {};

using Request = std::variant<Invocation, ProgramHelp, CommandHelp, ShowVersion>;

// The request, or the refusal of a wrong command, option or argument.
TarnelResult<Request> parse(std::span<const std::string> args);

}  // namespace tarnel::cli
