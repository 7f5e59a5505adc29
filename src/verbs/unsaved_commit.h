#pragma once
// The commit that stands for the folder with its unsaved changes: the
// tracked files as they are in the folder, on top of HEAD, as
// "git stash create" records them (the folder, the index and the stash list
// stay as they are).
//
// The stash rebuilds a whole second index and writes every tree of the
// folder, which on a large game costs several times git's status. When
// every change is a plain one (a regular file changed or deleted in the
// folder, nothing staged), the same tree is made here from HEAD's: only the
// changed files are hashed and only the trees that hold them are written,
// and every tree id is checked against git's. Anything else (staged
// changes, renames, links, submodules, attributes files, a repository whose
// ids are not SHA-1) is left to git's own stash.

#include <string>
#include <vector>

#include "error/error.h"
#include "git/git.h"
#include "git/records.h"

namespace tarnel::verbs {

// "HEAD" when the status lists nothing tracked, or the stash records
// nothing; else the commit's id. `entries`: git's status of the folder,
// taken while git is in the middle of no operation.
TarnelResult<std::string> unsaved_commit(const git::Git& git,
                                         const std::vector<git::StatusEntry>& entries);

}  // namespace tarnel::verbs
