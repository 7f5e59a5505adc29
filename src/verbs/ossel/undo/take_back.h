#pragma once
// Taking one ship back off a hosted game's main for everyone: main without
// that ship's changes, worked out by combining three trees, becomes an undo
// commit on top of main, and "refs/main" moves to it by compare-and-swap.
// A teammate shipping meanwhile makes the swap miss; the revert is then
// worked out again against the new main, which keeps the newer work.

#include <string>

#include "cas/hash32.h"
#include "error/error.h"
#include "ossel/commit.h"
#include "verbs/ossel/desk/desk.h"
#include "verbs/revert.h"

namespace tarnel::verbs::ossel::undo {

// How many times the whole step is tried while main keeps moving.
inline constexpr int kTakeBackTries = 4;

struct TakenBack {
  bool done = false;     // main moved to the undo commit
  cas::Hash32 commit;    // the undo commit, when done
  cas::Hash32 old_main;  // main just before it, when done
  friend bool operator==(const TakenBack&, const TakenBack&) = default;
};

// `ship_commit` is the record of `ship`, `parent` its first parent. Not
// done (and nothing sent) when main no longer holds the ship's changes.
// Refuses with kind 5 when newer work changed the same places. Only the
// server and the seen state change; the folder's files and state do not.
TarnelResult<TakenBack> take_back(desk::Desk& desk, const Ship& ship,
                                  const tarnel::ossel::Commit& ship_commit,
                                  const cas::Hash32& parent);

// The first line of an undo commit's message, and the rest.
std::string undo_message(const Ship& ship);

}  // namespace tarnel::verbs::ossel::undo
