#pragma once
// Which texts may name a file of a game, and which folder names are kept out
// of every game however a file system spells them.
//
// A game path is 1 to 4096 bytes of UTF-8, relative to the game folder, with
// "/" between parts; no NUL, no backslash, and no part empty, ".", ".." or
// reserved. Every path that comes from disk, a stored version, a journal or a
// peer passes `safe_path` before it is used to touch the disk.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "workspace/error.h"

namespace tarnel::workspace {

inline constexpr std::size_t kMaxPathLen = 4096;

// Whether one path part names the git folder ".git" or the system's own
// ".tarnel", also in the spellings that case-blind file systems, file systems
// that ignore some code points, trailing dots and spaces, and 8.3 short names
// take as the same folder ("GIT~1", "TARNEL~3", "GI1A2F~1").
bool is_reserved(std::string_view part);

// Whether the bytes are a game path.
bool is_game_path(std::string_view bytes);

// The bytes as a game path, or BadPath carrying the whole input (invalid
// UTF-8 shown with replacement characters).
WorkspaceResult<std::string> safe_path(std::string_view bytes);

}  // namespace tarnel::workspace
