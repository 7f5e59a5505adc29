#pragma once
// Saving work on a git-kept game: everything that changed in the folder
// becomes a commit on the current piece of work (or on a new one named by
// the message), a clash being sorted out is settled when asked, the other
// copy of the work and main's news are merged in, the work is backed up to
// the remote, lockable files it changes are held (and those it no longer
// changes let go), and teammates' work on the same files is pointed out.
// Main itself is never touched: shipping does that.

#include <optional>
#include <string>
#include <vector>

#include "context/context.h"
#include "error/conflict_entry.h"
#include "error/error.h"
#include "verbs/foresight.h"
#include "verbs/large/place.h"
#include "verbs/large/plan.h"

namespace tarnel::verbs {

struct SaveArgs {
  std::string message{};                // the commit message; names a new work when none is in progress
  std::vector<std::string> files{};     // the clashing files `keep` decides; empty for all
  std::vector<std::string> accepted{};  // new files let through although they look risky
  std::optional<std::string> keep{};    // "mine" or "theirs" while a clash is sorted out; empty counts as none
  bool force = false;                 // save even what looks risky
  bool catching_up = false;           // a catch-up's save: a server out of reach is the catch-up's to tell
};

struct Saved {
  std::string branch;
  std::vector<Pulled> pulled;                // main's updates brought in
  std::vector<TeamWork> overlaps;            // teammates' works that change files this work changes
  std::vector<std::string> held;             // files newly held by this work
  std::vector<std::string> let_go;           // targets let go: the work no longer changes them
  std::vector<large::Adding> adding;         // files this save started keeping as large files
  large::Placed placed;                      // large files put into the folder
  std::vector<ConflictEntry> clashes;        // only a hosted save fills these
  bool committed = false;
  // The work is safe on the remote: pushed, or no push was needed.
  bool backed_up = false;
  // A hosted save asked the server; false when it could not be reached.
  bool reached = true;
};

TarnelResult<Saved> save(context::Context& context, const SaveArgs& args);

}  // namespace tarnel::verbs
