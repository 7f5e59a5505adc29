/*
 * Answers questions about a repository's commits, state and files by running git and turning its
 * output into values. Failures travel up through TARNEL_TRY, apart from a plain "no", which is an
 * ordinary result. is_ancestor also consults and feeds the handle's memo.
 */
#include <system_error>

#include "git/git.h"
#include "git/git_paths.h"
#include "git/memo.h"
#include "git/named_objects.h"
#include "git/paths.h"
#include "platform/try.h"

namespace tarnel::git {
namespace {

// The suffix makes rev-parse follow a tag to its commit and fail for a tree or a blob.
std::string commit_of(std::string_view revision) { return std::string(revision) + "^{commit}"; }

TarnelResult<bool> succeeds(const Git& git, const Args& args) {
  return TARNEL_TRY(git.run(args)).ok;
}

// symlink_status does not follow links, so a dangling link still counts as present; a path that
// cannot be examined counts as absent.
bool exists_on_disk(const std::filesystem::path& path) {
  std::error_code ignored;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

}  // namespace

TarnelResult<bool> Git::exists(std::string_view revision) const {
  return succeeds(*this, {"rev-parse", "-q", "--verify", commit_of(revision)});
}

TarnelResult<std::string> Git::sha(std::string_view revision) const {
  return out_with({"rev-parse", "--verify", commit_of(revision)});
}

TarnelResult<std::string> Git::tree(std::string_view revision) const {
  return out_with({"rev-parse", "--verify", std::string(revision) + "^{tree}"});
}

TarnelResult<bool> Git::is_ancestor(std::string_view a, std::string_view b) const {
  Memo* kept = memo();
  std::optional<std::string> a_id, b_id;
  if (kept) {
    // The memo asks the question the other way round, whether b holds a, hence the swapped
    // arguments here and in learn_holds.
    if (auto known = kept->holds(b, a)) return *known;
    // Answers are kept under commit ids, since a branch name may point elsewhere later. Without
    // both ids nothing is learned.
    a_id = kept->commit_id(a);
    b_id = kept->commit_id(b);
  }
  Output output = TARNEL_TRY(run({"merge-base", "--is-ancestor", std::string(a), std::string(b)}));
  // Exit 1 is git's "no"; anything else is no answer to keep.
  if (a_id && b_id && (output.ok || output.code == 1)) kept->learn_holds(*b_id, *a_id, output.ok);
  return output.ok;
}

TarnelResult<std::optional<std::string>> Git::busy() const {
  using Busy = std::optional<std::string>;
  // The heads of the operations in one run, and where the rebase folders
  // would be in another, asked only when no merge is in progress.
  std::vector<std::optional<std::string>> heads =
      TARNEL_TRY(named_objects(*this, {"MERGE_HEAD", "REVERT_HEAD", "CHERRY_PICK_HEAD"}));
  if (heads[0]) return Busy("merge");
  GitPaths paths = TARNEL_TRY(git_paths(*this));
  // These checks come before the cherry-pick one because a rebase stopped by a conflict can leave
  // CHERRY_PICK_HEAD too, and would be reported wrongly.
  for (const std::filesystem::path& folder : {paths.rebase_merge, paths.rebase_apply}) {
    if (exists_on_disk(folder)) return Busy("rebase");
  }
  if (heads[1]) return Busy("revert");
  if (heads[2]) return Busy("cherry-pick");
  return Busy();
}

TarnelResult<Unmerged> Git::unmerged() const {
  return read_unmerged(TARNEL_TRY(zlist({"ls-files", "-u", "-z"})));
}

TarnelResult<std::vector<StatusEntry>> Git::status_entries(
    std::optional<std::string_view> leading_option) const {
  Args args;
  // Git's own options are only accepted before the subcommand, so this one has to go in first.
  if (leading_option) args.emplace_back(*leading_option);
  args.insert(args.end(), {"status", "--porcelain=v1", "-z", "--untracked-files=all"});
  return read_status_entries(TARNEL_TRY(zlist(args)));
}

TarnelResult<std::filesystem::path> Git::git_path(std::string_view name) const {
  // Git may print a path relative to the folder it ran in, so it is joined to that folder rather
  // than to this process's own.
  return resolve(folder_, TARNEL_TRY(out_with({"rev-parse", "--git-path", std::string(name)})));
}

}  // namespace tarnel::git
