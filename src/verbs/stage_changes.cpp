#include "verbs/stage_changes.h"

#include <algorithm>
#include <string_view>

#include "git/memo.h"
#include "git/plain_index.h"
#include "platform/try.h"

namespace tarnel::verbs {
namespace {

bool unmerged(std::string_view code) {
  return code.find('U') != code.npos || code == "AA" || code == "DD";
}

// Whether the entry's worktree column leaves the path for git to stage
// from the folder: a change or a deletion on top of what the index holds,
// the index itself the same as HEAD's or changed in a way staging over
// replaces.
bool staged_from_folder(std::string_view code) {
  constexpr std::string_view kIndexSides = " MARC";
  return (code[1] == 'M' || code[1] == 'D') && kIndexSides.find(code[0]) != kIndexSides.npos;
}

}  // namespace

std::optional<std::string> paths_to_stage(const std::vector<git::StatusEntry>& entries) {
  std::string paths;
  for (const git::StatusEntry& entry : entries) {
    if (entry.code.size() != 2 || entry.path.empty() || unmerged(entry.code)) return std::nullopt;
    // A folder named on its own is a repository inside the game, which
    // "add -A" records as a submodule with its own words.
    if (entry.untracked) {
      if (entry.path.ends_with('/')) return std::nullopt;
    } else if (entry.code[1] == ' ') {
      continue;
    } else if (!staged_from_folder(entry.code)) {
      return std::nullopt;
    }
    paths += entry.path;
    paths += '\0';
  }
  return paths;
}

bool plain_index(const context::Context& context) {
  git::Memo* memo = context.git.memo();
  if (!memo || context.git_folder.empty()) return false;
  auto listing = memo->answer({"config", "-z", "--list"});
  if (!listing || listing->exit_code != 0) return false;
  return git::plain_index(listing->stdout_bytes, context.git_folder / "index");
}

TarnelResult<void> stage_changes(const context::Context& context,
                                 const std::vector<git::StatusEntry>& entries, bool entries_stand) {
  std::optional<std::string> paths;
  if (entries_stand && plain_index(context)) paths = paths_to_stage(entries);
  // With every change staged already there is nothing to hand git, and
  // "add -A" alone still takes the index's lock, which may be in the way.
  if (paths && !paths->empty()) {
    git::RunOptions options;
    options.input = std::move(*paths);
    // Staging by path writes the index only once every path is staged, so
    // a refusal leaves it as it was for "add -A" to meet in its own words.
    git::Output staged = TARNEL_TRY(context.git.run_watched(
        {"update-index", "--add", "--remove", "--replace", "-z", "--stdin"}, options, nullptr));
    if (staged.ok) return {};
  }
  TARNEL_TRY(context.git.out_with({"add", "-A"}));
  return {};
}

}  // namespace tarnel::verbs
