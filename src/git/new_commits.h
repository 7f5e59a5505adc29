#pragma once
// Writing many parentless commits with few git runs. One "git commit-tree"
// per commit costs a process each, which for a thousand commits is most of
// the time the work that needs them takes. Here the first commit is made by
// commit-tree, and the rest by one "git fast-import" run that copies the
// first one's identity lines, so every commit holds the bytes commit-tree
// would have written for it at the moment of the first.

#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "git/git.h"

namespace tarnel::git {

// The ids of commits without parents over `tree`, one per message and in
// the messages' order, each as "git commit-tree <tree> -F -" writes it with
// the message on its standard input: the repository's identity settings
// and the time of the first commit. No ref changes. A message that
// commit-tree would re-encode, and every message in a repository whose
// commits carry more than the tree and the identity lines (another
// encoding, say), is written by commit-tree itself, one run each.
TarnelResult<std::vector<std::string>> write_root_commits(const Git& git, std::string_view tree,
                                                          const std::vector<std::string>& messages);

}  // namespace tarnel::git
