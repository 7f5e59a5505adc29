/*
 * Asks git for three folders in one run and resolves each line against the handle's folder, or
 * puts paths already known into the memo as that run's output. Both directions take their
 * arguments from git_paths_args, whose order decides which line becomes which field.
 */
#include "git/git_paths.h"

#include "git/memo.h"
#include "git/paths.h"
#include "platform/try.h"

namespace tarnel::git {
Args git_paths_args() {
  return {"rev-parse", "--git-path", "rebase-merge", "--git-path", "rebase-apply", "--git-path", "hooks"};
}

TarnelResult<GitPaths> git_paths(const Git& git) {
  Args args = git_paths_args();
  std::vector<std::string> lines = TARNEL_TRY(git.lines(args));
  if (lines.size() != 3) {
    return std::unexpected(TarnelError("Something went wrong running \"git rev-parse\".")
                               .details("It named " + std::to_string(lines.size()) + " paths for 3 asked."));
  }
  return GitPaths{resolve(git.folder(), lines[0]), resolve(git.folder(), lines[1]), resolve(git.folder(), lines[2])};
}

void keep_git_paths(const Git& git, const GitPaths& paths) {
  Memo* memo = git.memo();
  if (!memo) return;
  // Written in the order git_paths reads its lines, under the same arguments.
  std::string lines =
      paths.rebase_merge.string() + "\n" + paths.rebase_apply.string() + "\n" + paths.hooks.string() + "\n";
  memo->keep(git_paths_args(), process::Captured{std::move(lines), {}, 0, false});
}

}  // namespace tarnel::git
