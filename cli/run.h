#pragma once
// The tarnel program: reads its arguments, runs the command they name, and
// says how it ended.

#include <span>
#include <string>

#include "cli/command.h"

namespace tarnel::cli {

// The exit status of the whole program.
int run(std::span<const std::string> args);

}  // namespace tarnel::cli
