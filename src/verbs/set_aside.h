#pragma once
// Keeping taken-back work on its branch. When a ship is taken back, main
// loses its changes but the work must not be lost: a commit with the work's
// content is made for its branch, with the take-back among its parents, so
// that shipping the branch again puts the work back onto main instead of
// being undone by the take-back.

#include <optional>
#include <string_view>

#include "context/context.h"
#include "git/git.h"
#include "verbs/revert.h"

namespace tarnel::verbs {

// The branch the ship's work is kept on: its work, else "{who}/{what}" made
// from the first word of its author's name and its title.
std::string set_aside_branch(const Ship& ship);

// Makes the commit for the work's branch in `worktree`, which holds the
// take-back `revert` made on `old_main`; the caller pushes it. Nothing when
// the branch would be main or already holds exactly what main holds after
// the take-back. A failure after the branch was looked up is no error: it
// gives a SetAside without a commit, marked failed, since the take-back
// itself stands and the work stays in main's history.
TarnelResult<std::optional<SetAside>> set_aside_on_branch(context::Context& context, const git::Git& worktree,
                                                          const Ship& ship, std::string_view old_main,
                                                          std::string_view revert);

// Takes the ship back on main in a temporary worktree and keeps its work on
// its branch, unless the ship is itself a take-back (`work` and `is_undo`
// of the ship filled in by the caller).
TarnelResult<Reverted> take_back_in_worktree(context::Context& context, const Ship& ship);

}  // namespace tarnel::verbs
