#pragma once
// What follows taking a ship back: the person is told where its work went,
// the folder gets the kept work back when it stood on that very work with
// nothing of its own, and the operation is recorded. And the other ending:
// a ship that main no longer holds, whose work an earlier undo never set
// aside, gets it set aside now.

#include <optional>

#include "cas/hash32.h"
#include "error/error.h"
#include "ossel/commit.h"
#include "verbs/ossel/desk/desk.h"
#include "verbs/revert.h"
#include "verbs/undo.h"

namespace tarnel::verbs::ossel::undo {

// `kept` is nothing when nothing was set aside. A failure here leaves main
// taken back all the same.
TarnelResult<void> after_take_back(desk::Desk& desk, const Ship& ship,
                                   const std::optional<KeptAside>& kept);

// For a ship that the take-back found nothing left of: the outcome when its
// work is set aside now, else the refusal that it was undone already.
TarnelResult<Undone> already_taken_back(desk::Desk& desk, const Ship& ship,
                                        const tarnel::ossel::Commit& ship_commit,
                                        const cas::Hash32& ship_id);

}  // namespace tarnel::verbs::ossel::undo
