#pragma once
// The file's versions in teammates' pieces of work that have not shipped:
// one per remote branch whose file differs from main's and from where the
// branch left main.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/context.h"
#include "error/error.h"
#include "verbs/versions/version.h"

namespace tarnel::verbs::versions {

// A teammate's branch on the remote.
struct RemoteBranch {
  std::string ref;  // full name
  std::string tip;  // the object the ref names
  std::string work;
  bool commit = false;  // the ref names a commit, not a tag
};

// The remote's branches other than HEAD, main and the folder's own
// `branch`, in the listing's order.
TarnelResult<std::vector<RemoteBranch>> teammates_branches(context::Context& context,
                                                           const std::optional<std::string>& branch);

// What the history already read in one run: the file's object on main and
// on each branch, in the branches' order.
struct FileObjects {
  std::optional<std::string> main;
  std::vector<std::optional<std::string>> theirs;
};

// Newest first; main must exist.
TarnelResult<std::vector<Version>> teammates_versions(context::Context& context, std::string_view path,
                                                      const std::vector<RemoteBranch>& branches,
                                                      const FileObjects& objects);

}  // namespace tarnel::verbs::versions
