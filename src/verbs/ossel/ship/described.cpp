/*
 * Gathers save titles by walking from the head towards main, newest first, then reverses them so
 * that filtering and the length limit work from the oldest; a commit that cannot be read fails the
 * whole description.
 */
#include "verbs/ossel/ship/described.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/try.h"
#include "verbs/commit.h"
#include "verbs/shared_steps.h"
#include "verbs/wording.h"

namespace tarnel::verbs::ossel::ship {
namespace {

using tarnel::ossel::Commit;
using tarnel::ossel::CommitKind;

// The save titles from `head` back to main, newest first, each once.
TarnelResult<std::vector<std::string>> save_titles(desk::Desk& desk, const cas::Hash32& head) {
  std::vector<std::string> titles;
  std::optional<cas::Hash32> next = head;
  for (std::size_t read = 0; next && read < kMaxDescribedCommits; ++read) {
    const Commit commit = TARNEL_TRY(desk.ossel.commit(*next));
    // A commit without a base belongs to main, so the work's own saves end here.
    if (!commit.base) break;
    if (commit.kind == CommitKind::Save) {
      std::string title(first_line(commit.message));
      // A repeated title keeps its newest place: saves A, B, A are gathered as A, B and so listed
      // as B, A.
      if (std::find(titles.begin(), titles.end(), title) == titles.end()) titles.push_back(std::move(title));
    }
    next = commit.parents.empty() ? std::nullopt : std::optional(commit.parents.front());
  }
  return titles;
}

}  // namespace

TarnelResult<std::string> described(desk::Desk& desk, std::string_view title, std::string_view body,
                                    const cas::Hash32& head) {
  std::vector<std::string> titles = TARNEL_TRY(save_titles(desk, head));
  std::reverse(titles.begin(), titles.end());
  std::string list;
  std::size_t listed = 0;
  for (const std::string& save : titles) {
    if (save == title || save == kTidySubject) continue;
    // Counted after the skips, so left-out titles use up no room; of 25 listable titles, the 20
    // oldest stay.
    if (listed == kMaxListedSaves) break;
    ++listed;
    list += (list.empty() ? "- " : "\n- ") + save;
  }
  return join_parts({std::string(body), list});
}

TarnelError main_kept_changing() {
  return TarnelError("Could not ship: main kept changing while Tarnel was bringing it in.")
      .hint("Your work is saved, and main is untouched. Try again in a moment.");
}

}  // namespace tarnel::verbs::ossel::ship
