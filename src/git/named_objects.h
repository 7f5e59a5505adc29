#pragma once
// What many revisions name, asked in one run. "git rev-parse --verify" takes
// one name a run, and "--revs-only" takes every name after the first that
// names nothing for a path, so asking about a handful of names (heads of
// git's operations, a file in several commits) one run at a time costs a
// process each; "git cat-file --batch-check" answers them all in one.

#include <optional>
#include <string>
#include <vector>

#include "error/error.h"
#include "git/git.h"

namespace tarnel::git {

// The object id each name names ("HEAD", "MERGE_HEAD", "main:levels/a.txt"),
// in the names' order; nothing for a name that names no object. A name with
// a line break, which the batch cannot carry, is asked with a run of its own.
TarnelResult<std::vector<std::optional<std::string>>> named_objects(const Git& git,
                                                                    const std::vector<std::string>& names);

}  // namespace tarnel::git
