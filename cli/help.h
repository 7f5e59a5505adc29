#pragma once
// What "tarnel --help" and "tarnel <command> --help" print.

#include <string>

#include "cli/command.h"

namespace tarnel::cli {

std::string program_help();
std::string command_help(const Command& command);

}  // namespace tarnel::cli
