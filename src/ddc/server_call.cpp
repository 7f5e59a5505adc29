/*
 * Runs one piece of work on a detached thread, passes its outcome back through a shared Slot, and
 * reports success, failure or a missed deadline to Far.
 */
#include "ddc/server_call.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "ddc/far.h"

namespace tarnel::ddc {
namespace {

constexpr std::uint64_t kMostCalls = 32;

struct Slot {
  std::mutex mutex;
  std::condition_variable filled;
  std::optional<tolva_client::TolvaResult<void>> outcome;
};

}  // namespace

Called server_call(const std::shared_ptr<Far>& far, std::chrono::steady_clock::time_point deadline, ServerWork work) {
  std::shared_ptr<const tolva_client::Tolva> client = far->asking_client();
  if (!client || !far->can_ask()) return Called::NotAsked;
  if (far->server_calls().load() == 0) far->heard();
  // fetch_add gives the count before this call: 31 lets it in as the 32nd, 32 turns it away and
  // the add is undone.
  if (far->server_calls().fetch_add(1) >= kMostCalls) {
    far->server_calls().fetch_sub(1);
    return Called::NotAsked;
  }
  // Shared, so a thread finishing after the deadline still has a Slot to write to.
  auto slot = std::make_shared<Slot>();
  try {
    std::thread([far, client, slot, work = std::move(work)] {
      auto outcome = work(*client);
      // Lowered only once the work returns, so calls past their deadline still count towards the
      // limit.
      far->server_calls().fetch_sub(1);
      std::lock_guard lock(slot->mutex);
      slot->outcome = std::move(outcome);
      slot->filled.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    far->server_calls().fetch_sub(1);
    far->check_patience();
    return Called::TooSlow;
  }
  std::unique_lock lock(slot->mutex);
  slot->filled.wait_until(lock, deadline, [&] { return slot->outcome.has_value(); });
  if (!slot->outcome) {
    lock.unlock();
    far->check_patience();
    return Called::TooSlow;
  }
  auto outcome = std::move(*slot->outcome);
  lock.unlock();
  if (!outcome) {
    far->fail_with(outcome.error());
    return Called::Failed;
  }
  far->mark_up();
  return Called::Done;
}

}  // namespace tarnel::ddc
