// Taking and letting go of locks, and moving a ref by compare-and-swap with
// the client's freshness rule: after the server clears out old content, an
// answer about what it holds may be stale, so a swap whose first question
// about what the server lacks is over three days old has its caller send
// everything again.

#include "platform/try.h"
#include "tolva_client/locks.h"
#include "tolva_client/members.h"
#include "tolva_client/send.h"
#include "tolva_client/tolva.h"

namespace tarnel::tolva_client {
namespace {

constexpr std::uint64_t kFreshFor = 259200;  // three days, in seconds

Json optional_id(const std::optional<cas::Hash32>& id) { return id ? Json(id->to_hex()) : Json(); }

Json swap_body(const SwapRequest& request) {
  Json::Array packs;
  for (const auto& pack : request.packs) packs.emplace_back(pack.to_hex());
  Json body = Json::obj({{"ref_name", Json(request.ref_name)},
                         {"expected_old", optional_id(request.expected_old)},
                         {"new_commit", optional_id(request.new_commit)},
                         {"owner", Json(request.owner)},
                         {"modified_targets", string_list(request.modified_targets)},
                         {"claim_locks", string_list(request.claim_locks)},
                         {"release_locks", string_list(request.release_locks)},
                         {"packs", Json::array(std::move(packs))},
                         {"agent", request.agent ? Json(*request.agent) : Json()},
                         {"looked", Json(request.looked)}});
  // Unlike "agent", which is sent even when absent, "work" is left out of the body altogether when
  // the request has none.
  if (request.work) body.set("work", Json(*request.work));
  return body;
}

std::vector<cas::LockSpec> locks_of(const Reply& reply, std::string_view key) {
  return list_member(body_json(reply), key, lock_from_json);
}

}  // namespace

TolvaResult<Reply> Tolva::json_request(std::string_view method, std::string_view path,
                                       const Json& body) const {
  // The text is held in a local because the request is given its bytes, which must stay in place
  // until the call returns.
  std::string text = body.to_string();
  return request_at(*this, method, path, {{"Content-Type", "application/json"}}, as_bytes(text));
}

TolvaResult<LockReply> Tolva::lock(std::string_view work, std::string_view owner, bool saved,
                                   const std::vector<std::string>& targets) const {
  Json body = Json::obj({{"work", Json(work)},
                         {"owner", Json(owner)},
                         {"kind", Json(saved ? "saved" : "claimed")},
                         {"targets", string_list(targets)}});
  // The inner TRY returns at once when no reply came. The result of check_status is kept instead,
  // because a refusal with code "lock_conflict" is an outcome for the caller and not an error.
  auto checked = check_status(TARNEL_TRY(json_request("POST", "/locks", body)));
  if (checked) return LockReply{LockReply::Locks{locks_of(*checked, "locks")}};
  if (checked.error().code == "lock_conflict") {
    return LockReply{LockReply::Conflicts{blocked_in(checked.error().body)}};
  }
  return std::unexpected(checked.error());
}

TolvaResult<LockReply> Tolva::unlock(std::string_view work, const std::vector<cas::LockSpec>& locks,
                                     bool confirm) const {
  Json::Array ids;
  for (const auto& lock : locks) {
    // Each lock is named by its target and the id the caller last saw, so the server can tell when
    // another lock has taken its place.
    ids.push_back(Json::obj({{"expected_id", Json(lock.id)}, {"target", Json(lock.target)}}));
  }
  Json body = Json::obj(
      {{"work", Json(work)}, {"lock_ids", Json::array(std::move(ids))}, {"confirm", Json(confirm)}});
  auto checked = check_status(TARNEL_TRY(json_request("DELETE", "/locks", body)));
  if (checked) return LockReply{LockReply::Locks{locks_of(*checked, "released")}};
  // Here the status alone decides: a 409 of whatever code means Changed, whereas lock() goes by
  // the error code.
  if (checked.error().status == 409) return LockReply{LockReply::Changed{}};
  return std::unexpected(checked.error());
}

// Runs in a fixed order: the age check, which may end the call before a request is made, then
// learning the epoch, then the swap itself, then sorting the answer into an outcome. Refusals the
// caller can act on are outcomes; the rest stay errors.
TolvaResult<SwapOutcome> Tolva::swap(const SwapRequest& request) const {
  Json body = swap_body(request);
  Freshness& fresh = freshness();
  std::uint64_t now = now_secs();
  std::uint64_t asked = fresh.asked_at.load();
  // The subtraction is unsigned, so an asked_at later than now, as after the clock was set back,
  // counts as age 0 and does not wrap to a huge age.
  std::uint64_t age = now > asked ? now - asked : 0;
  // An age of 259200 still goes on; 259201 does not. The exchange lets only the caller that finds
  // the flag clear turn back, so the retry after sending everything is not turned back by age
  // again. The flag is touched only when the age is over the limit, and a successful swap clears
  // it.
  if (age > kFreshFor && !fresh.resend_all.exchange(true)) {
    fresh.forget();
    return SwapOutcome{SwapOutcome::SendAgain{}};
  }
  // state() is called for its side effect, note_epoch; the State itself is thrown away. If it
  // fails, the swap is not tried.
  if (fresh.epoch.load() == kUnknown) TARNEL_TRY(state());
  // The epoch is loaded again because state() may just have set it. If the answer had none, the
  // swap goes out without the member.
  if (std::uint64_t epoch = fresh.epoch.load(); epoch != kUnknown) {
    body.set("epoch", Json::number(std::to_string(epoch)));
  }

  auto checked = check_status(TARNEL_TRY(json_request("POST", "/cas-ref", body)));
  if (checked) {
    fresh.forget();
    fresh.resend_all.store(false);
    return SwapOutcome{
        SwapOutcome::Swapped{locks_of(*checked, "locks"), plain_list(body_json(*checked), "swept_locks")}};
  }
  const TolvaError& refused = checked.error();
  // Errors of another kind than Server leave the freshness record as it is.
  if (refused.kind != TolvaErrorKind::Server) return std::unexpected(refused);
  // After a retryable status the record is kept, so the same swap can be repeated on it; after a
  // final refusal it is forgotten.
  if (!is_retryable_status(refused)) fresh.forget();
  const std::string& code = refused.code;
  if (code == "send_again") return SwapOutcome{SwapOutcome::SendAgain{}};
  if (code == "cas_mismatch") {
    // An "actual_old" that is absent or does not read gives an empty value, and the outcome is
    // still Mismatch.
    return SwapOutcome{SwapOutcome::Mismatch{commit_id_member(refused.body, "actual_old")}};
  }
  if (code == "lock_conflict") return SwapOutcome{SwapOutcome::LockConflict{blocked_in(refused.body)}};
  if (code == "looked_required") {
    return SwapOutcome{SwapOutcome::LookedRequired{text_or_empty(refused.body, "agent")}};
  }
  if (code == "unresolved_conflicts") return SwapOutcome{SwapOutcome::UnresolvedConflicts{}};
  // The three codes share one outcome, so only the server's message tells which thing was missing.
  if (code == "missing_commit" || code == "missing_packframe" || code == "missing_parent_commit") {
    return SwapOutcome{SwapOutcome::Missing{refused.message}};
  }
  return std::unexpected(refused);
}

}  // namespace tarnel::tolva_client
