/*
 * Opens the hosted folder and keeps only the base, as hex, and the changed files from what
 * who::mine gathers about its work.
 */
#include "verbs/ossel/versions/work.h"

#include "platform/try.h"
#include "verbs/ossel/desk/desk.h"
#include "verbs/ossel/who/mine.h"

namespace tarnel::verbs::ossel::versions {

TarnelResult<HostedWork> compare_hosted_work(context::Context& context) {
  desk::Desk desk = TARNEL_TRY(desk::open_hosted_game(context));
  who::MyWork mine = TARNEL_TRY(who::mine(desk));
  return HostedWork{mine.base.to_hex(), std::move(mine.files)};
}

}  // namespace tarnel::verbs::ossel::versions
