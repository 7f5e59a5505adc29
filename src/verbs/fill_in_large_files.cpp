/*
 * Hands a folder whose context has an ossel to its own fill-in; otherwise places the large files,
 * then turns a shortfall in that result into an error.
 */
#include "verbs/fill_in_large_files.h"

#include "platform/try.h"
#include "verbs/large/missing.h"
#include "verbs/ossel/join/fill_rest.h"

namespace tarnel::verbs {

TarnelResult<large::Placed> fill_in_large_files(context::Context& context) {
  if (context.ossel) return ossel::join::fill_in(context);
  large::Placed placed = TARNEL_TRY(large::place(context));
  if (std::optional<TarnelError> refused = large::fill_in_error(placed)) return std::unexpected(std::move(*refused));
  return placed;
}

}  // namespace tarnel::verbs
