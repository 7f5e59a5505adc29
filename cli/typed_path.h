#pragma once
// A path typed on the command line names a file from the current folder,
// as git reads it; the operations name files from the top of the game.

#include <string>
#include <string_view>
#include <vector>

#include "context/context.h"

namespace tarnel::cli {

// `typed` as a path from the top of the game's folder: a relative path is
// read from the current folder, an absolute one as it is, and ".." parts
// are taken away by their names, without following links. A path that does
// not lead into the game stays as typed, for the operation to refuse by the
// name the person gave, and so does a blank one.
std::string from_here(const context::Context& game, std::string_view typed);
std::vector<std::string> from_here(const context::Context& game,
                                   const std::vector<std::string>& typed);

}  // namespace tarnel::cli
