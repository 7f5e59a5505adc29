#pragma once
// Backing out of a clash on a hosted game: the folder's work returns to
// where it stood before the clash began, keeping the person's own saves to
// files outside the clash. The teammates' work stays on main, so the clash
// comes back at the next save.

#include <optional>
#include <string_view>

#include "context/context.h"
#include "error/error.h"
#include "verbs/ossel/desk/desk.h"
#include "verbs/undo.h"

namespace tarnel::verbs::ossel::undo {

// `desk` is open on a folder whose tip carries clash records. It is closed
// while a person is asked and opened again afterwards; on return it is open
// unless reopening failed. `which` is trimmed and lower-cased ("" or
// "clash"); `confirm` is as the undo was called.
TarnelResult<Undone> back_out_of_clash(context::Context& context,
                                       std::optional<desk::Desk>& desk,
                                       std::string_view which, bool confirm);

}  // namespace tarnel::verbs::ossel::undo
