#pragma once
// Keeping the work of a ship taken back: a commit that holds the ship's
// files on top of main as it is after the undo, on the server's work ref
// "refs/works/{name}", so that the work can be fixed and shipped again.

#include <optional>
#include <string>

#include "cas/hash32.h"
#include "ossel/commit.h"
#include "verbs/ossel/desk/desk.h"
#include "verbs/revert.h"
#include "verbs/undo.h"

namespace tarnel::verbs::ossel::undo {

// The name the work is kept under: the ship's own work when it names one
// that may be a work's branch, else the author's first word and the title
// ("someone" and "work" when those give no name).
std::string kept_name(const Ship& ship, const tarnel::ossel::Commit& ship_commit);

// Sets the work aside on top of the undo commit `undo`; `old_main` is main
// just before it, which still holds the ship's changes. Nothing when main
// after the undo already holds what would be kept. Never fails: a failure
// gives a record marked failed, and main stays taken back.
std::optional<KeptAside> set_aside(desk::Desk& desk, const Ship& ship,
                                   const tarnel::ossel::Commit& ship_commit,
                                   const cas::Hash32& undo, const cas::Hash32& old_main);

}  // namespace tarnel::verbs::ossel::undo
