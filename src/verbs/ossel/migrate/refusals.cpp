/*
 * Runs its checks in order and stops at the first that fails. Those that need only the folder come
 * before the fetch, so a folder that is refused anyway costs no network traffic. Once they pass,
 * main exists and the remote-tracking refs are current.
 */
#include "verbs/ossel/migrate/refusals.h"

#include <algorithm>

#include "platform/file_status.h"
#include "platform/try.h"
#include "verbs/work.h"

namespace tarnel::verbs::ossel::migrate {
namespace {

TarnelResult<void> refuse_hosted_or_secondary(const context::Context& context) {
  if (context.ossel) return std::unexpected(TarnelError("This game is on Tarnel Ossel already."));
  // In a linked worktree .git is a file pointing elsewhere, so only a real folder passes; a
  // missing .git gets the same refusal.
  const auto git_entry = platform::status_no_follow(context.folder / ".git");
  if (!git_entry || git_entry->kind != platform::EntryKind::Folder) {
    return std::unexpected(TarnelError("This is one of several folders of one git project.")
                               .hint("Move the game from its main folder, the one with a .git folder in it."));
  }
  const auto lines = TARNEL_TRY(context.git.lines({"worktree", "list", "--porcelain"}));
  // Git lists the main worktree too, so a count of 1 is this folder alone and 2 means there is
  // another.
  const auto worktrees = std::ranges::count_if(
      lines, [](const std::string& line) { return line.starts_with("worktree "); });
  if (worktrees > 1) {
    return std::unexpected(TarnelError("Other folders on this computer are worktrees of this one.")
                               .hint("Remove them first: git worktree list names them."));
  }
  return {};
}

TarnelResult<void> refuse_unsaved(const context::Context& context) {
  // A busy git is refused whatever its status, which is then not even asked for.
  const bool busy = TARNEL_TRY(context.git.busy()).has_value();
  if (!busy && TARNEL_TRY(context.git.status_entries()).empty()) return {};
  return std::unexpected(TarnelError("This folder has changes that are not saved.")
                             .hint("Save them first: " + context.cmd("save") + ". Then move the game."));
}

}  // namespace

TarnelResult<void> refuse_what_cannot_move(context::Context& context) {
  TARNEL_TRY(refuse_hosted_or_secondary(context));
  TARNEL_TRY(refuse_unsaved(context));
  // False means the fetch did not get through and gives the message below; other errors return as
  // they are.
  if (context.has_remote && !TARNEL_TRY(fetch_remote(context))) {
    return std::unexpected(
        TarnelError("Could not reach GitHub, so what teammates have there could not be brought along.")
            .hint("Check your internet connection and try again."));
  }
  if (!TARNEL_TRY(context.git.exists("refs/heads/" + context.main))) {
    return std::unexpected(TarnelError("There is no " + context.main + " to move."));
  }
  return {};
}

}  // namespace tarnel::verbs::ossel::migrate
