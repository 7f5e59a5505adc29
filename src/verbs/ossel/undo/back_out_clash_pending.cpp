/*
 * Answers any request to back out of a clash with one fixed error, leaving `desk` untouched.
 */
#include "verbs/ossel/undo/back_out_clash.h"

namespace tarnel::verbs::ossel::undo {

TarnelResult<Undone> back_out_of_clash(context::Context&, std::optional<desk::Desk>&, std::string_view, bool) {
  return std::unexpected(TarnelError("Backing out of a clash is not available yet."));
}

}  // namespace tarnel::verbs::ossel::undo
