#pragma once
// Which of several refs a commit already holds, asked in one run: "git
// merge-base --is-ancestor" answers for one ref a run, while "git
// for-each-ref --merged" lists every ref whose commit is an ancestor of the
// one given (or is it).

#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "git/git.h"

namespace tarnel::git {

// The refs, each a full name ("refs/remotes/origin/main"), that `commit`
// holds, in git's order. A ref that does not exist is not held. No refs
// ask nothing.
TarnelResult<std::vector<std::string>> refs_merged_into(const Git& git, const std::vector<std::string>& refs,
                                                        std::string_view commit);

// Tells the handle's memo, if any, which of `refs` `commit` holds, as
// refs_merged_into found: for the refs and commit whose ids the memo knows
// by now. refs_merged_into does this itself; a caller that asked it beside
// the run that resolves those names does it again once both have ended.
void note_merged(const Git& git, const std::vector<std::string>& refs, std::string_view commit,
                 const std::vector<std::string>& held);

}  // namespace tarnel::git
