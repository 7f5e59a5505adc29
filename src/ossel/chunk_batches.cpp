#include "ossel/chunk_batches.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <optional>
#include <system_error>
#include <vector>

#include "cas/packframe.h"
#include "platform/bytes_pool.h"
#include "platform/try.h"
#include "tolva_client/fetch.h"
#include "workspace/store/batch.h"

namespace tarnel::ossel {
namespace {

// What one batch did, for the calling thread to judge.
struct BatchOutcome {
  tolva_client::TolvaResult<void> fetched;
  std::optional<workspace::WorkspaceError> refused;  // a failed write
  std::uint64_t added = 0;
};

using tolva_client::Stored;

// The memory that one batch's requests and Packframes fill and the next
// batch's fill again: one of each for every request in flight.
struct SharedRoom {
  platform::BytesPool bodies{kRequestsInFlight};
  platform::BytesPool packs{kRequestsInFlight};
};

// One lane: every kRequestsInFlight-th batch, from `first` on, fetched in
// one series of requests (one run of curl carries many, over one
// connection, instead of a run and a greeting per batch), each batch kept
// in a store batch of its own that is finished once its last answer is
// judged. Runs on a helper thread: the handle is not touched here. A batch
// that failed is dropped unfinished, so none of its chunks is kept, and the
// lane goes no further; nor does it start another batch once the calling
// thread gave up. A lane never waits for the others while its requests are
// under way, as a transfer that stalls is one the carrier gives up on.
class Lane {
 public:
  Lane(const Tolva& client, Store& quick, SharedRoom& room, const std::atomic<bool>& given_up,
       std::span<const std::span<const Stored>> batches, std::size_t first,
       std::span<std::promise<BatchOutcome>> outcomes)
      : client_(client), quick_(quick), room_(room), given_up_(given_up) {
    for (std::size_t b = first; b < batches.size(); b += kRequestsInFlight) {
      mine_.push_back(batches[b]);
      outcomes_.push_back(&outcomes[b]);
    }
  }

  void run() {
    if (mine_.empty() || !begin()) return give_up_rest(0);
    auto fetched = tolva_client::each_stored_in_groups(
        client_, mine_,
        [&](const Stored& place, std::span<const std::uint8_t> stored) { take(place, stored); },
        [&](std::size_t group, tolva_client::TolvaResult<void> outcome) {
          return end(group, std::move(outcome));
        },
        &room_.bodies);
    if (!fetched) failure_ = fetched.error();
    give_up_rest(told_);
  }

 private:
  // A new store batch for the next of the lane's batches, unless the
  // calling thread gave up.
  bool begin() {
    if (given_up_.load()) return false;
    batch_.emplace(quick_.batch(cas::packframe::Transform::Raw));
    batch_->share_memory(room_.packs);
    outcome_ = {};
    return true;
  }

  // A part that does not decode to its id is left out: the chunk is then
  // missing, and said to be once every batch is done. Decoding proved the
  // id, so the chunk is kept without hashing it again, and a chunk kept as
  // it is goes from the answer into the Packframe in one copy.
  void take(const Stored& place, std::span<const std::uint8_t> stored) {
    if (!batch_ || outcome_.refused) return;
    const cas::packframe::Entry entry = place.entry();
    if (!cas::packframe::layout_is_valid(entry)) return;
    auto chunk = cas::packframe::decode_view(entry, stored, decoded_);
    if (!chunk) return;
    if (auto kept = batch_->add_named(place.id, *chunk); !kept) {
      outcome_.refused = std::move(kept.error());
      return;
    }
    outcome_.added += chunk->size();
  }

  // The group's batch is done: finished when all went well, else dropped.
  // Gives whether the lane goes on.
  bool end(std::size_t group, tolva_client::TolvaResult<void> fetched) {
    outcome_.fetched = std::move(fetched);
    if (outcome_.fetched && !outcome_.refused) {
      if (auto finished = std::move(*batch_).finish(); !finished)
        outcome_.refused = std::move(finished.error());
    }
    batch_.reset();
    const bool failed = !outcome_.fetched || outcome_.refused;
    if (!outcome_.fetched) failure_ = outcome_.fetched.error();
    outcomes_[group]->set_value(std::move(outcome_));
    told_ = group + 1;
    return !failed && told_ < mine_.size() && begin();
  }

  // The batches the lane did not get to. Once one failed or the fetch gave
  // up, the calling thread never judges them: they carry the failure only
  // so that every batch has an outcome.
  void give_up_rest(std::size_t from) {
    for (std::size_t group = from; group < mine_.size(); ++group) {
      BatchOutcome skipped;
      skipped.fetched = std::unexpected(failure_);
      outcomes_[group]->set_value(std::move(skipped));
    }
  }

  const Tolva& client_;
  Store& quick_;
  SharedRoom& room_;
  const std::atomic<bool>& given_up_;
  std::vector<std::span<const Stored>> mine_;
  std::vector<std::promise<BatchOutcome>*> outcomes_;
  std::optional<workspace::store::Batch> batch_;
  BatchOutcome outcome_;
  platform::Bytes decoded_;
  std::size_t told_ = 0;
  tolva_client::TolvaError failure_ = tolva_client::TolvaError::unreachable("the fetch gave up");
};

// A lane on a thread of its own, or on this one when no thread can be
// started.
std::future<void> start(Lane& lane) {
  try {
    return std::async(std::launch::async, &Lane::run, &lane);
  } catch (const std::system_error&) {
    lane.run();
    std::promise<void> done;
    done.set_value();
    return done.get_future();
  }
}

TarnelResult<std::uint64_t> judged(Ossel& handle, BatchOutcome outcome) {
  if (!TARNEL_TRY(handle.offline_or_error(std::move(outcome.fetched)))) {
    return std::unexpected(tolva_client::offline_error());
  }
  if (outcome.refused) return std::unexpected(TarnelError::from(std::move(*outcome.refused)));
  return outcome.added;
}

std::vector<std::span<const Stored>> cut_into_batches(std::span<const Stored> places) {
  std::vector<std::span<const Stored>> batches;
  for (std::size_t at = 0; at < places.size(); at += kChunksPerRequest) {
    batches.push_back(places.subspan(at, std::min(kChunksPerRequest, places.size() - at)));
  }
  return batches;
}

// Judges the batches in order on the calling thread; the first that failed
// ends it.
TarnelResult<void> judge_in_order(Ossel& handle, std::span<std::future<BatchOutcome>> outcomes,
                                  std::atomic<bool>& given_up, const FetchProgress& progress) {
  for (std::future<BatchOutcome>& outcome : outcomes) {
    auto added = judged(handle, outcome.get());
    if (!added) {
      given_up.store(true);
      return std::unexpected(std::move(added.error()));
    }
    if (progress) progress(*added);
  }
  return {};
}

}  // namespace

TarnelResult<void> fetch_chunk_batches(Ossel& handle, const Tolva& client, Store& quick,
                                       std::span<const cas::Hash32> ids,
                                       const FetchProgress& progress) {
  // Where the server keeps every chunk, asked once for all of them, in the
  // order of its packs; the chunks it does not have are left out.
  auto located = TARNEL_TRY(handle.offline_or_error(tolva_client::in_order_at_once(client, ids)));
  if (!located) return std::unexpected(tolva_client::offline_error());
  const std::vector<std::span<const Stored>> batches = cut_into_batches(*located);

  std::vector<std::promise<BatchOutcome>> promised(batches.size());
  std::vector<std::future<BatchOutcome>> outcomes;
  for (auto& promise : promised) outcomes.push_back(promise.get_future());
  SharedRoom room;
  std::atomic<bool> given_up = false;
  std::vector<Lane> lanes;
  lanes.reserve(kRequestsInFlight);
  for (std::size_t first = 0; first < std::min(kRequestsInFlight, batches.size()); ++first) {
    lanes.emplace_back(client, quick, room, given_up, batches, first, promised);
  }
  // Last, so that they are waited for before anything they use goes: the
  // lanes still under way when a batch fails finish the batch they are in.
  std::vector<std::future<void>> running;
  for (Lane& lane : lanes) running.push_back(start(lane));
  return judge_in_order(handle, outcomes, given_up, progress);
}

}  // namespace tarnel::ossel
