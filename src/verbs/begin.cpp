/*
 * Makes the first commit of a repository that has none, falling back to an empty commit when there
 * was nothing to commit.
 */
#include "verbs/begin.h"

#include "platform/try.h"
#include "text/text.h"

namespace tarnel::verbs {

TarnelResult<Committed> begin_game(context::Context& context, std::string_view name, const RiskyMode& risky) {
  // HEAD names a commit only once one exists, so this command failing is the expected case here.
  git::Output head = TARNEL_TRY(context.git.run_watched({"rev-parse", "--verify", "--quiet", "HEAD"}, {}, nullptr));
  if (head.ok) return std::unexpected(TarnelError("This game already has a first version."));
  TARNEL_TRY(ensure_git_identity(context));
  std::string message = "Begin " + std::string(text::trim(name));
  Committed committed = TARNEL_TRY(commit_all_with(context, message, CommitOptions{risky, false}));
  if (committed.committed) return committed;
  // Git refuses a commit without changes unless --allow-empty is given.
  git::Output empty = TARNEL_TRY(context.git.run({"commit", "--quiet", "--allow-empty", "-m", message}));
  if (!empty.ok) {
    return std::unexpected(TarnelError("Could not save the game's first version.").details(empty.complaint()));
  }
  return committed;
}

}  // namespace tarnel::verbs
