#pragma once
// The branch HEAD names, read from git's files as "git symbolic-ref -q
// --short HEAD" would say it, so that a look need not start a git for it.
// Only the plain cases are read: HEAD a file naming a branch (or a commit,
// when detached), the branch's own file no symbolic ref, and its short name
// naming nothing else that git would weigh against it. Anything else is left
// to git.

#include <filesystem>
#include <optional>
#include <string>

namespace tarnel::verbs::versions {

// The branch's short name; nothing inside when HEAD is detached; nothing
// at all when git must be asked. `git_folder` holds HEAD, `common` the refs
// every worktree shares.
std::optional<std::optional<std::string>> branch_on_disk(const std::filesystem::path& git_folder,
                                                         const std::filesystem::path& common);

}  // namespace tarnel::verbs::versions
