#pragma once
// Recording work through a Desk: a new commit record for a work, signed
// with the user's identity; a finished record stored as the work's new
// head; and the clash entries of the folder's tip as callers report them.

#include <string>
#include <string_view>
#include <vector>

#include "cas/hash32.h"
#include "error/conflict_entry.h"
#include "error/error.h"
#include "ossel/commit.h"
#include "verbs/ossel/desk/desk.h"

namespace tarnel::verbs::ossel::desk {

using tarnel::ossel::Clash;
using tarnel::ossel::CommitKind;

// A record of `kind` for the work, signed now with the user's identity and
// carrying the work's title, agent and base. The caller fills in the tree
// root, the parents and the clashes. May ask for a name to sign with.
TarnelResult<Commit> record_combine(Desk& desk, std::string_view work, CommitKind kind, std::string message);

// Fills in the record's modified targets, stores it and makes it the work's
// head (its base too when the record names one; no longer shipped). Gives
// the record's id; the caller saves the local state.
TarnelResult<cas::Hash32> apply_differences(Desk& desk, std::string_view work, Commit commit);

// The clash entries of the folder's tip commit, in its order.
TarnelResult<std::vector<ConflictEntry>> clashes_of_head(Desk& desk);

// A clash record as callers are told of it.
ConflictEntry entry_of(const Clash& clash);

}  // namespace tarnel::verbs::ossel::desk
