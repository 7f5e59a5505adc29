#include "git/git_paths.h"

#include "git/paths.h"
#include "platform/try.h"

namespace tarnel::git {

TarnelResult<GitPaths> git_paths(const Git& git) {
  Args args = {"rev-parse", "--git-path", "rebase-merge", "--git-path", "rebase-apply", "--git-path", "hooks"};
  std::vector<std::string> lines = TARNEL_TRY(git.lines(args));
  if (lines.size() != 3) {
    return std::unexpected(TarnelError("Something went wrong running \"git rev-parse\".")
                               .details("It named " + std::to_string(lines.size()) + " paths for 3 asked."));
  }
  return GitPaths{resolve(git.folder(), lines[0]), resolve(git.folder(), lines[1]), resolve(git.folder(), lines[2])};
}

}  // namespace tarnel::git
