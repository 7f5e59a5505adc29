/*
 * Gathers the branches that move: refs are read prefix by prefix, local heads first and then the
 * remote's, and a branch whose tip is already in main_tip is dropped. A remote tip under a listed
 * name adds nothing when the listed tip contains it, and otherwise ends the whole call with an
 * error.
 */
#include "verbs/ossel/migrate/branches.h"

#include <algorithm>

#include "context/shell_words.h"
#include "platform/try.h"

namespace tarnel::verbs::ossel::migrate {
namespace {

TarnelError ahead_on_remote(const context::Context& context, const std::string& name) {
  return TarnelError("\"" + name + "\" has more on GitHub than in this folder.")
      .hint("Bring it in first: " +
            context.cmd("start", context::shell_word(name), "name: \"" + name + "\"") +
            ", then " + context.cmd("save") + ".");
}

}  // namespace

TarnelResult<std::vector<Branch>> branches_to_move(const context::Context& context,
                                                   const std::string& main_tip) {
  std::vector<std::string> prefixes = {"refs/heads/"};
  if (context.has_remote) prefixes.push_back("refs/remotes/" + context.remote + "/");
  std::vector<Branch> branches;
  for (const std::string& prefix : prefixes) {
    const auto lines = TARNEL_TRY(
        context.git.lines({"for-each-ref", "--format=%(refname)%09%(objectname)", prefix}));
    for (const std::string& line : lines) {
      const std::size_t tab = line.find('\t');
      if (tab == std::string::npos || !line.starts_with(prefix)) continue;
      // With the prefix "refs/heads/" (11 characters) and the line "refs/heads/new-boss", tab, id,
      // the tab is at 19, so the name is the 8 characters after the prefix.
      Branch branch{line.substr(prefix.size(), tab - prefix.size()), line.substr(tab + 1)};
      if (branch.name == "HEAD" || branch.name == context.main) continue;
      if (TARNEL_TRY(context.git.is_ancestor(branch.tip, main_tip))) continue;
      // Reading local heads first makes the kept tip the local one.
      const auto listed = std::ranges::find(branches, branch.name, &Branch::name);
      if (listed == branches.end()) {
        branches.push_back(std::move(branch));
      } else if (!TARNEL_TRY(context.git.is_ancestor(branch.tip, listed->tip))) {
        return std::unexpected(ahead_on_remote(context, branch.name));
      }
    }
  }
  return branches;
}

}  // namespace tarnel::verbs::ossel::migrate
