/*
 * Settles which commit of the folder's main is to move and words a note on how it stands to the
 * remote's main. The remote is judged by the remote-tracking ref, so the answer is as fresh as the
 * last fetch. The cases narrow in order: no remote, no such branch there, same tip, remote not
 * contained here, and last the folder being ahead.
 */
#include "verbs/ossel/migrate/main_to_move.h"

#include <cstdlib>

#include "platform/try.h"
#include "text/text.h"

namespace tarnel::verbs::ossel::migrate {
namespace {

TarnelError ahead_on_remote(const context::Context& context) {
  return TarnelError("\"" + context.main + "\" has more on GitHub than in this folder.")
      .hint("Bring it in first: " + context.cmd("catch-up") + ". Then move the game.");
}

TarnelResult<std::uint64_t> commits_between(const context::Context& context,
                                            const std::string& from, const std::string& to) {
  // The range counts commits reachable from `to` but not from `from`; swapping the two would count
  // the other side.
  const auto lines = TARNEL_TRY(context.git.lines({"rev-list", "--count", from + ".." + to}));
  std::uint64_t count = 0;
  if (!lines.empty()) count = std::strtoull(lines.front().c_str(), nullptr, 10);
  return count;
}

}  // namespace

TarnelResult<MainToMove> main_to_move(const context::Context& context) {
  MainToMove main{TARNEL_TRY(context.git.sha("refs/heads/" + context.main)), std::nullopt};
  if (!context.has_remote) return main;
  const std::string remote_ref = "refs/remotes/" + context.remote + "/" + context.main;
  const std::string moving = "• Moving " + context.main + " as this folder has it";
  if (!TARNEL_TRY(context.git.exists(remote_ref))) {
    main.note = moving + ", which GitHub does not have.";
    return main;
  }
  const std::string remote_tip = TARNEL_TRY(context.git.sha(remote_ref));
  if (remote_tip == main.tip) return main;
  // Mains that have diverged fail this test too, so a single commit that only the remote has stops
  // the move.
  if (!TARNEL_TRY(context.git.is_ancestor(remote_tip, main.tip)))
    return std::unexpected(ahead_on_remote(context));
  const std::uint64_t more = TARNEL_TRY(commits_between(context, remote_tip, main.tip));
  main.note = moving + ", with " + text::plural(more, "commit") + " that GitHub does not have yet.";
  return main;
}

}  // namespace tarnel::verbs::ossel::migrate
