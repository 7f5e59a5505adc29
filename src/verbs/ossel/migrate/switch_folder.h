#pragma once
// Making a git-kept game folder, whose history the server now holds, a
// hosted-game folder: its local state, the copy of the server's state, the
// journal standing on the version the folder's files are, the operation
// log, then the head file, and last git's own folder moved aside into
// ".tarnel/git-before".
//
// The head file is written, durably, before git's folder moves: a move cut
// short at any moment leaves a folder that is a working git repository or a
// hosted game (both, between the two steps), never neither. A failure to
// move git's folder is returned with the folder hosted and nothing lost.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "context/context.h"
#include "error/error.h"
#include "ossel/ossel.h"
#include "tolva_client/state.h"
#include "verbs/ossel/migrate/convert.h"

namespace tarnel::verbs::ossel::migrate {

inline constexpr std::string_view kGitBefore = "git-before";

struct Standing {
  // The branch the folder is on; none when its head is detached.
  std::optional<std::string> branch;
  std::string head;  // git's HEAD commit
};

// Renames `.git` to ".tarnel/git-before" and removes the mark of the move
// (migrating_mark.h): the last step of a move, also of one cut short after
// its head file was written.
TarnelResult<void> move_git_aside(const std::filesystem::path& folder);

// The paths whose files are not byte for byte what the version holds. What
// an earlier move cut short left in `.tarnel` is written over.
TarnelResult<std::vector<std::string>> switch_folder(
    context::Context& context, tarnel::ossel::Ossel& handle, const Conversion& conversion,
    const cas::Hash32& main_id, const Standing& standing, const tolva_client::State& seen);

}  // namespace tarnel::verbs::ossel::migrate
