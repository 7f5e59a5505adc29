/*
 * Settles the server first and the folder second: the backup is removed by a swap, and only then
 * is the work's record cleared, main taken as the folder's place and the local state saved.
 */
#include "verbs/ossel/ship/retire_work.h"

#include <string>
#include <variant>

#include "platform/try.h"
#include "verbs/signing.h"

namespace tarnel::verbs::ossel::ship {
namespace {

std::string work_ref(std::string_view name) { return "refs/works/" + std::string(name); }

// Whether the server took the backup away.
TarnelResult<bool> remove_backup(desk::Desk& desk, std::string_view name, const cas::Hash32& head) {
  const SigningName signer = TARNEL_TRY(signing_name(desk.context));
  const auto client = TARNEL_TRY(desk.ossel.need_server());
  tolva_client::SwapRequest request;
  request.ref_name = work_ref(name);
  // Ties the removal to the head seen here, so a backup that has moved on since is not taken away.
  request.expected_old = head;
  request.owner = signer.name;
  request.work = std::string(name);
  const auto answer = TARNEL_TRY(desk.ossel.offline_or_error(client->swap(request)));
  // No answer and every outcome other than a swap count alike as not removed.
  return answer && std::holds_alternative<tolva_client::SwapOutcome::Swapped>(answer->value);
}

}  // namespace

TarnelResult<void> retire_work(desk::Desk& desk, std::string_view name, const cas::Hash32& main,
                               const cas::Hash32& head) {
  const auto backup = desk.seen.works.find(std::string(name));
  if (backup != desk.seen.works.end() && backup->second != head) return {};
  TARNEL_TRY(desk.ossel.need_server());
  if (backup != desk.seen.works.end() && !TARNEL_TRY(remove_backup(desk, name, head))) return {};

  tarnel::ossel::Work* work = TARNEL_TRY(desk.work_named_mut(name));
  // Without a head, a later ship of this work finds nothing new and stops early.
  work->head.reset();
  work->base = main;
  work->sent.reset();
  work->shipped = main;
  work->agent.reset();
  desk.local.at = main;
  TARNEL_TRY(desk.server_state());
  return desk.save_local_state("ship");
}

}  // namespace tarnel::verbs::ossel::ship
