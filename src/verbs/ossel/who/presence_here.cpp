/*
 * Builds the presence record for the folder's current work from its unsaved changes, its head and
 * the time of the call.
 */
#include "verbs/ossel/who/presence_here.h"

#include <chrono>

#include "platform/try.h"
#include "tolva_client/keys.h"

namespace tarnel::verbs::ossel::who {
namespace {

std::uint64_t now_ms() {
  using namespace std::chrono;
  const auto since = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  // A clock set before 1970 gives a negative count, which would become a huge unsigned time if
  // cast.
  return since > 0 ? static_cast<std::uint64_t>(since) : 0;
}

}  // namespace

tolva_client::Presence presence_of(const desk::CurrentWork& work, const MyWork& my) {
  tolva_client::Presence presence;
  presence.work = work.name;
  presence.author = tolva_client::Keys::load().name;
  // With no name stored in the keys, the work's name stands in as author.
  if (presence.author.empty()) presence.author = work.name;
  presence.unsaved_paths = my.unsaved;
  presence.unsaved_nodes = my.unsaved_parts;
  presence.agent = work.work->agent;
  presence.updated_ms = now_ms();
  presence.head_commit = work.work->head;
  return presence;
}

TarnelResult<std::optional<tolva_client::Presence>> presence_here(context::Context& context) {
  desk::Desk desk = TARNEL_TRY(desk::open_hosted_game(context));
  std::optional<desk::CurrentWork> work = desk::current_work(desk.local);
  // Without a current work there is nothing to announce, and the reads that mine does are spared.
  if (!work) return std::nullopt;
  const MyWork my = TARNEL_TRY(mine(desk));
  return presence_of(*work, my);
}

}  // namespace tarnel::verbs::ossel::who
