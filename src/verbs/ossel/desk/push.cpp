#include "verbs/ossel/desk/push.h"

#include <algorithm>
#include <optional>
#include <set>
#include <variant>

#include "cas/types.h"
#include "ossel/send.h"
#include "platform/try.h"
#include "text/text.h"
#include "verbs/ossel/desk/changed_targets.h"
#include "verbs/ossel/desk/other_copy.h"
#include "verbs/ossel/desk/walks.h"
#include "verbs/ossel/locks/claimable.h"
#include "verbs/signing.h"

namespace tarnel::verbs::ossel::desk {
namespace {

using tolva_client::SwapOutcome;

constexpr std::string_view kStoppedAnswering = "The server stopped answering.";
constexpr std::string_view kKeptSaving = "Others kept saving to this work at the same moment.";
constexpr std::string_view kLeftHere = "What was saved stays on this computer; the next save backs it up.";

PushOutcome not_sent(std::string_view failure) {
  return PushOutcome{false, std::string(failure), {}, {}};
}

std::optional<cas::Hash32> branch_of(const Desk& desk, std::string_view name) {
  auto branch = desk.seen.works.find(std::string(name));
  if (branch == desk.seen.works.end()) return std::nullopt;
  return branch->second;
}

// Sending reports go to the operation's progress display.
tarnel::ossel::send::SendProgress sending_progress(context::Context& context) {
  if (!context.shows_progress()) return {};
  return [&context](const std::optional<tarnel::ossel::send::SendReport>& report) {
    if (!report) return context.progress(std::nullopt);
    context::Progress progress;
    progress.sending = true;
    progress.files_done = report->files;
    progress.files_total = report->files;
    progress.bytes_done = report->sent_bytes;
    context.progress(progress);
  };
}

// The work's saved locks on targets it no longer changes. Claimed locks
// are the person's own choice and are never let go by a push.
std::vector<cas::LockSpec> locks_to_let_go(const Desk& desk, std::string_view name,
                                           const std::vector<std::string>& modified) {
  std::vector<cas::LockSpec> stale;
  for (const cas::LockSpec& lock : desk.seen.locks) {
    if (lock.work != name || !lock.saved) continue;
    const bool still_changed = std::any_of(
        modified.begin(), modified.end(),
        [&](const std::string& target) { return cas::lock_targets_overlap(lock.target, target); });
    if (!still_changed) stale.push_back(lock);
  }
  return stale;
}

// The claimed targets that the work did not hold already, by any lock of
// its own, letter case aside.
std::vector<std::string> newly_held(const Desk& desk, std::string_view name,
                                    const std::vector<std::string>& claimed) {
  std::vector<std::string> held;
  for (const std::string& target : claimed) {
    const bool had =
        std::any_of(desk.seen.locks.begin(), desk.seen.locks.end(), [&](const cas::LockSpec& lock) {
          return lock.work == name && text::equal_ignoring_ascii_case(lock.target, target);
        });
    if (!had) held.push_back(target);
  }
  return held;
}

// One attempt's question to the server, before the signer is known.
struct Attempt {
  cas::Hash32 head;
  std::optional<cas::Hash32> branch;
  std::vector<cas::Hash32> packs;
  std::vector<std::string> modified;
  std::vector<std::string> claims;
  std::vector<cas::LockSpec> releases;
};

tolva_client::SwapRequest swap_request(std::string_view name, const Work& work,
                                       const Attempt& attempt, std::string owner) {
  tolva_client::SwapRequest request;
  request.ref_name = "refs/works/" + std::string(name);
  request.expected_old = attempt.branch;
  request.new_commit = attempt.head;
  request.owner = std::move(owner);
  request.modified_targets = attempt.modified;
  request.claim_locks = attempt.claims;
  for (const cas::LockSpec& lock : attempt.releases) request.release_locks.push_back(lock.id);
  request.packs = attempt.packs;
  request.work = std::string(name);
  request.agent = work.agent;
  request.looked = false;
  return request;
}

TarnelResult<PushOutcome> record_swapped(Desk& desk, std::string_view name, const Attempt& attempt,
                                         bool state_next) {
  if (state_next) desk.send_state_ahead();
  Work& work = *TARNEL_TRY(desk.work_named_mut(name));
  work.sent = attempt.head;
  PushOutcome outcome;
  outcome.sent = true;
  outcome.held = newly_held(desk, name, attempt.claims);
  for (const cas::LockSpec& lock : attempt.releases) outcome.let_go.push_back(lock.target);
  desk.seen.works[std::string(name)] = attempt.head;
  TARNEL_TRY(desk.save_local_state("send"));
  return outcome;
}

// The lock changes that go with the swap: what the work may claim, less
// what the server refused earlier in this push, and its saved locks that
// no longer cover anything it changes.
TarnelResult<void> weigh_locks(Desk& desk, std::string_view name,
                               const std::set<std::string>& refused, Attempt& attempt) {
  tarnel::ossel::Touched targets = TARNEL_TRY(changed_targets(desk, name));
  attempt.claims = locks::claimable(desk.seen.locks, name, targets.holds, targets.modified, false);
  std::erase_if(attempt.claims,
                [&](const std::string& target) { return refused.contains(target); });
  attempt.releases = locks_to_let_go(desk, name, targets.modified);
  attempt.modified = std::move(targets.modified);
  return {};
}

// What the server's answer to the swap means: the push's outcome, or
// nothing when it is worth another try.
TarnelResult<std::optional<PushOutcome>> take_answer(Desk& desk, std::string_view name,
                                                     const Attempt& attempt,
                                                     const SwapOutcome& answer,
                                                     std::set<std::string>& refused,
                                                     bool state_next) {
  using Ends = std::optional<PushOutcome>;
  if (std::holds_alternative<SwapOutcome::Swapped>(answer.value))
    return Ends(TARNEL_TRY(record_swapped(desk, name, attempt, state_next)));
  if (const auto* missing = std::get_if<SwapOutcome::Missing>(&answer.value))
    return Ends(not_sent(missing->message));
  if (std::holds_alternative<SwapOutcome::LookedRequired>(answer.value) ||
      std::holds_alternative<SwapOutcome::UnresolvedConflicts>(answer.value)) {
    return Ends(PushOutcome{});
  }
  if (std::holds_alternative<SwapOutcome::Mismatch>(answer.value)) {
    // Never swap over a commit not seen: look at the server again first.
    if (!TARNEL_TRY(desk.server_state())) return Ends(PushOutcome{});
  } else if (const auto* conflict = std::get_if<SwapOutcome::LockConflict>(&answer.value)) {
    for (const tolva_client::Blocked& blocked : conflict->blocked)
      refused.insert(blocked.requested_target);
    TARNEL_TRY(desk.server_state());
  }
  // SendAgain: the next attempt asks again what the server lacks.
  return Ends();
}

// Brings in the server's copy of the work first when it holds saves this
// folder's head does not have.
TarnelResult<void> catch_up_with_other_copy(Desk& desk, std::string_view name) {
  const Work* work = TARNEL_TRY(desk.work_named(name));
  const std::optional<cas::Hash32> branch = branch_of(desk, name);
  if (!branch || !work->head || TARNEL_TRY(is_ancestor(desk, *branch, *work->head))) return {};
  TARNEL_TRY(bring_in_other_copy(desk, name));
  return {};
}

}  // namespace

TarnelResult<PushOutcome> push(Desk& desk, std::string_view name, bool state_next) {
  // Targets the server refused to lock for this work stay unclaimed for
  // the rest of the push, so that a refusal is not asked again.
  std::set<std::string> refused;
  for (int attempt_number = 0; attempt_number < kPushAttempts; ++attempt_number) {
    TARNEL_TRY(catch_up_with_other_copy(desk, name));
    const Work& work = *TARNEL_TRY(desk.work_named(name));
    if (!work.head) return PushOutcome{true, {}, {}, {}};
    const std::shared_ptr<const tolva_client::Tolva> client = TARNEL_TRY(desk.ossel.server());
    if (!client) return PushOutcome{};

    Attempt attempt;
    attempt.head = *work.head;
    attempt.branch = branch_of(desk, name);
    TARNEL_TRY(desk.context.stop_if_cancelled(kLeftHere));
    auto packs = tarnel::ossel::send::send_work(desk.ossel, *client, attempt.head, attempt.branch,
                                                sending_progress(desk.context),
                                                [&desk] { return desk.context.stop_if_cancelled(kLeftHere); });
    if (!packs) {
      if (!packs.error().is_offline()) return std::unexpected(packs.error().error());
      desk.ossel.note_unreachable(
          tolva_client::TolvaError::unreachable("the work could not be sent"));
      return not_sent(kStoppedAnswering);
    }
    attempt.packs = std::move(*packs);
    TARNEL_TRY(weigh_locks(desk, name, refused, attempt));
    const SigningName signer = TARNEL_TRY(signing_name(desk.context));

    const tolva_client::SwapRequest request = swap_request(name, work, attempt, signer.name);
    // Packs the server took are of no harm until the work's ref names them.
    TARNEL_TRY(desk.context.stop_if_cancelled(kLeftHere));
    auto answer = TARNEL_TRY(desk.ossel.offline_or_error(client->swap(request)));
    if (!answer) return not_sent(kStoppedAnswering);
    if (auto ends = TARNEL_TRY(take_answer(desk, name, attempt, *answer, refused, state_next)))
      return std::move(*ends);
  }
  return not_sent(kKeptSaving);
}

}  // namespace tarnel::verbs::ossel::desk
