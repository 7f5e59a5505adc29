#pragma once
// A file's path as callers name it (a person typing, the window, an agent)
// is outside input: before a version of it is read, compared or written,
// it must name a file inside the game folder. Paths with ".." parts,
// absolute paths and paths through a linked folder that leads out of the
// game folder are refused.

#include <filesystem>
#include <string>
#include <string_view>

#include "context/context.h"
#include "error/error.h"

namespace tarnel::verbs::versions {

// The path as a game path (the workspace's path rules), or the refusal
// "\"{}\" cannot be the path of a file in a game.".
TarnelResult<std::string> game_path(std::string_view path);

// The file in the game folder that a game path names; refused like
// game_path when a folder on the way is a link that leads out of the game
// folder. The file itself may be a link: callers look at it without
// following it.
TarnelResult<std::filesystem::path> folder_file(const context::Context& context, std::string_view path);

// Whether `file` lies inside `folder`, both resolved through links.
bool lies_inside(const std::filesystem::path& file, const std::filesystem::path& folder);

}  // namespace tarnel::verbs::versions
