#pragma once
// What shipped to main: the ships since a commit as the person is told of
// them, whether one was taken back since, which ships took a work's saves,
// and whether a work's head has shipped. Each first tries the server's list
// of recent ships in the seen state, which needs no commit to be read, and
// otherwise walks main (commits_since).

#include <string_view>
#include <utility>
#include <vector>

#include "cas/hash32.h"
#include "error/error.h"
#include "verbs/foresight.h"
#include "verbs/ossel/desk/desk.h"

namespace tarnel::verbs::ossel::desk {

// The ships of main since the commit `since`, newest first, each as its
// author and the first line of its message. Refused when main's line does
// not pass `since`: main went back, or to another history.
TarnelResult<std::vector<Pulled>> ships_since(Desk& desk, const cas::Hash32& since);

// Whether an undo on main since `target` took it back.
TarnelResult<bool> commit_ids_since(Desk& desk, const cas::Hash32& target);

// (ship commit, the work's commit it shipped) for every ship of the work
// `name` on main since `since`, oldest first.
using ShippedPair = std::pair<cas::Hash32, cas::Hash32>;
TarnelResult<std::vector<ShippedPair>> ships_of_work_since(Desk& desk, std::string_view name,
                                                           const cas::Hash32& since);

// Whether the work's commit `head` has shipped: it is, or is in the history
// of, a commit that a ship of the work since its base took.
TarnelResult<bool> start_state(Desk& desk, std::string_view name, const cas::Hash32& head);

}  // namespace tarnel::verbs::ossel::desk
