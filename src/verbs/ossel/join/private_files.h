#pragma once
// Private-looking files: beginning a game shares every file of the folder
// with the whole team, so files whose names say they usually hold passwords
// or keys refuse the beginning (kind 2, their paths as data) unless the
// folder's ignore rules leave them out or the person named them as allowed.

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "error/error.h"

namespace tarnel::verbs::ossel::join {

// The detected engines' default ignore texts, in the order found, joined by
// one line feed; empty when no engine is found.
std::string engine_ignore_lines(const std::filesystem::path& folder);

// Looks through the folder before a game is made from it. A folder without a
// `.gitignore` is looked at through its engines' default ignore lines, kept
// in memory: nothing is written into the folder.
TarnelResult<void> refuse_private_files(const std::filesystem::path& folder,
                                        std::span<const std::string> allowed);

// The refusal naming `paths` in the order given.
TarnelError not_shareable(std::span<const std::string> paths);

}  // namespace tarnel::verbs::ossel::join
