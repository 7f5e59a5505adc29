#include "verbs/ossel/save/catch_up_and_fill.h"

#include "platform/try.h"
#include "text/text.h"
#include "verbs/ossel/desk/push.h"
#include "verbs/ossel/join/fill_rest.h"
#include "verbs/wording.h"

namespace tarnel::verbs::ossel::save {

TarnelResult<desk::CatchUp> catch_up_and_fill(desk::Desk& desk, std::string_view work, bool loud) {
  auto caught = desk::bring_in_main(desk, work, loud);
  if (!caught) {
    (void)desk::push(desk, work);
    return caught;
  }
  say_brought_in(desk.context, caught->brought_in);
  // A folder joined with its files not all laid yet is made whole while the
  // server is there to give them.
  if (!caught->reached) return caught;
  if (const auto laid = TARNEL_TRY(join::fill_rest(desk)); !laid.empty()) {
    desk.context.out("✓ Laid " + text::plural(laid.size(), "file") +
                     " of the game that were not here yet.");
    TARNEL_TRY(desk.local.record(desk.ossel.folder(), "fill in", desk.standing()));
  }
  return caught;
}

}  // namespace tarnel::verbs::ossel::save
