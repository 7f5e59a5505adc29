#pragma once
// A git run begun and ended later (process::Begun), for a caller that begins
// several runs that do not depend on each other, or one whose answer may
// turn out not to be needed and is then dropped unread.

#include <string>

#include "error/error.h"
#include "git/git.h"
#include "process/begun.h"

namespace tarnel::git {

// The run of `args` through the handle, begun; never answered from the memo.
TarnelResult<process::Begun> begin(const Git& git, const Args& args, const RunOptions& options = {});

// What Git::out_with gives for a run of `args` that ended as `captured`.
TarnelResult<std::string> out_from(const Git& git, const Args& args, process::Captured captured);

}  // namespace tarnel::git
