#pragma once
// Committing the user's own changes in a game kept in git: every save ends
// with commit_all_with, which tidies code when asked, decides which new
// files become large files, refuses risky new files, stages everything and
// commits with the given message or one made from the changes. Also the
// git identity that commits are signed with, the tidying commit before a
// ship, and the signing flag of commits made with git's plumbing.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "context/context.h"
#include "error/error.h"
#include "git/git.h"
#include "verbs/begun_fetch.h"
#include "verbs/begun_status.h"
#include "verbs/large/plan.h"
#include "verbs/risky.h"

namespace tarnel::verbs {

struct Committed {
  std::string subject;                // the first line of the message
  std::vector<large::Adding> adding;  // files this commit started keeping as large files
  std::uint64_t files = 0;            // paths in the commit
  bool committed = false;

  friend bool operator==(const Committed&, const Committed&) = default;
};

struct CommitOptions {
  RiskyMode risky;
  bool tidy = false;
  // The folder's status begun ahead by the caller, taken in place of asking
  // git; nothing to ask git here.
  BegunStatus* status = nullptr;
  // Where the fetch that the caller makes after committing may be begun
  // beside the commit, for the caller to take; none is begun without it.
  BegunFetch* fetch = nullptr;
};

// The subject of the tidying commit a ship makes; a ship's list of saves
// leaves it out.
inline constexpr std::string_view kTidySubject = "Tidy formatting";

// Commits every change of the folder. Nothing committed (and nothing said)
// when there is no change or the changes stage to nothing.
TarnelResult<Committed> commit_all_with(context::Context& context, std::string_view message,
                                        const CommitOptions& options);

// commit_all_with, and whether it left nothing unsaved in the folder as far
// as its own reading of the status saw: there was no change, or the changes
// were committed. A caller that knows this need not ask git's status again.
// `attributes_as_before`: the caller's status was begun before anything
// wrote (so that it vouches for the folder since) and what the commit
// staged names no ".gitattributes": the attribute files read before the
// status began still say what they said.
struct CommittedAll {
  Committed committed;
  bool left_clean = false;
  bool attributes_as_before = false;
};
TarnelResult<CommittedAll> commit_all_seeing(context::Context& context, std::string_view message,
                                             const CommitOptions& options);

// "Add", "Remove" or "Update" and the names of the first two staged files,
// with " and {n} more" beyond two.
TarnelResult<std::string> auto_message(const git::Git& git);

namespace desk {

// One change a hosted save found.
struct Change {
  std::string path;
  bool added = false;
  bool removed = false;
};

// The automatic message of a hosted save; called with at least one change.
std::string auto_message(const std::vector<Change>& changes);

}  // namespace desk

// Runs the project's format command over those of the files that are still
// there and whose extension it takes; a failing run only warns, with the
// tail of its output. Whether the command ran.
bool tidy_files(context::Context& context, const std::vector<std::string>& paths);

// Makes sure git knows whom to sign commits with, asking when it can. Gives
// the slug of the first word of the user's name, or "me".
TarnelResult<std::string> ensure_git_identity(context::Context& context);

// Runs the formatter over the folders it tidies whole and commits what it
// changed as kTidySubject.
TarnelResult<void> tidy_before_ship(context::Context& context);

// {"-S"} when git is set to sign commits, for commits made with
// "commit-tree", which does not read that setting.
TarnelResult<std::vector<std::string>> signing_flags(const git::Git& git);

}  // namespace tarnel::verbs
