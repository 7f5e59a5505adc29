#include "ossel/chunk_batches.h"

#include <deque>
#include <future>
#include <optional>
#include <system_error>
#include <vector>

#include "cas/packframe.h"
#include "platform/bytes_pool.h"
#include "platform/try.h"
#include "workspace/store/batch.h"

namespace tarnel::ossel {
namespace {

// What one request did, for the calling thread to judge.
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

// Runs on a helper thread: the handle is not touched here. A batch that
// failed is dropped unfinished, so none of its chunks is kept.
BatchOutcome fetch_and_keep(const Tolva& client, Store& quick, SharedRoom& room,
                            std::vector<Stored> places) {
  workspace::store::Batch batch = quick.batch(cas::packframe::Transform::Raw);
  batch.share_memory(room.packs);
  BatchOutcome outcome;
  platform::Bytes decoded;
  outcome.fetched = client.each_stored(
      places, [&](const Stored& place, std::span<const std::uint8_t> stored) {
        if (outcome.refused) return;
        // A part that does not decode to its id is left out: the chunk is then
        // missing, and said to be once every batch is done. Decoding proved
        // the id, so the chunk is kept without hashing it again, and a chunk
        // kept as it is goes from the answer into the Packframe in one copy.
        const cas::packframe::Entry entry = place.entry();
        if (!cas::packframe::layout_is_valid(entry)) return;
        auto chunk = cas::packframe::decode_view(entry, stored, decoded);
        if (!chunk) return;
        if (auto kept = batch.add_named(place.id, *chunk); !kept) {
          outcome.refused = std::move(kept.error());
          return;
        }
        outcome.added += chunk->size();
      },
      &room.bodies);
  if (!outcome.fetched || outcome.refused) return outcome;
  if (auto finished = std::move(batch).finish(); !finished)
    outcome.refused = std::move(finished.error());
  return outcome;
}

// A request on a thread of its own, or on this one when no thread can be
// started.
std::future<BatchOutcome> start(const Tolva& client, Store& quick, SharedRoom& room,
                                std::vector<Stored> places) {
  try {
    return std::async(std::launch::async, fetch_and_keep, std::cref(client), std::ref(quick),
                      std::ref(room), places);
  } catch (const std::system_error&) {
    std::promise<BatchOutcome> done;
    done.set_value(fetch_and_keep(client, quick, room, std::move(places)));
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

}  // namespace

TarnelResult<void> fetch_chunk_batches(Ossel& handle, const Tolva& client, Store& quick,
                                       std::span<const cas::Hash32> ids,
                                       const FetchProgress& progress) {
  // Where the server keeps every chunk, asked once for all of them, in the
  // order of its packs; the chunks it does not have are left out.
  auto located =
      TARNEL_TRY(handle.offline_or_error(client.in_order(std::vector(ids.begin(), ids.end()))));
  if (!located) return std::unexpected(tolva_client::offline_error());
  const std::vector<Stored>& places = *located;

  // Before the futures: those still in flight when a batch fails use it
  // until they are dropped.
  SharedRoom room;
  std::deque<std::future<BatchOutcome>> in_flight;
  std::size_t next = 0;
  auto start_next = [&] {
    const std::size_t end = std::min(places.size(), next + kChunksPerRequest);
    in_flight.push_back(
        start(client, quick, room, std::vector<Stored>(places.begin() + next, places.begin() + end)));
    next = end;
  };
  while (next < places.size() && in_flight.size() < kRequestsInFlight) start_next();
  while (!in_flight.empty()) {
    BatchOutcome outcome = in_flight.front().get();
    in_flight.pop_front();
    // The futures of requests still in flight wait for them when dropped.
    const std::uint64_t added = TARNEL_TRY(judged(handle, std::move(outcome)));
    if (progress) progress(added);
    if (next < places.size()) start_next();
  }
  return {};
}

}  // namespace tarnel::ossel
