#pragma once
// Committing every change of a game folder with git's own identity, and
// making sure git has that identity.
//
// The least form that starting, settling a clash and beginning a game need:
// the committing branch replaces it with the full step (tidying, large-file
// rules, risky files, automatic messages).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/context.h"
#include "git/records.h"
#include "verbs/large/plan.h"

namespace tarnel::verbs {

// What the user allowed of files that look risky: none, some names, or all.
struct RiskyAllowed {
  bool all = false;
  std::vector<std::string> names;
};

struct CommitOptions {
  RiskyAllowed allowed;
  bool tidy = false;
};

// Nothing committed, or the commit's title and file count.
struct Committed {
  bool made = false;
  std::string title;
  std::size_t files = 0;
  std::vector<large::Adding> large_files;
};

// Commits every change of the folder with the message (an automatic one
// when it is blank).
TarnelResult<Committed> commit_all_with(context::Context& context, std::string_view message,
                                        const CommitOptions& options);

// Refuses new files that should not be shared, before anything is staged.
TarnelResult<void> refuse_risky_files(context::Context& context, const std::vector<git::StatusEntry>& entries,
                                      const std::vector<large::Adding>& plan, const CommitOptions& options);

// Makes sure git can sign commits; gives the person prefix of new work
// branches: the slug of the first word of git's user.name, or "me".
TarnelResult<std::string> ensure_git_identity(context::Context& context);

}  // namespace tarnel::verbs
