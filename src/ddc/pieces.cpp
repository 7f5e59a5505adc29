// Fetching one chunk batch: a share of it, within the local network's
// budget, from the game's computers nearby; what they did not give, within
// the server's budget, from the game's server; then both budgets follow how
// the batch went, and its chunks are put back where they belong.

#include <algorithm>

#include "ddc/cache.h"
#include "ddc/server_call.h"

namespace tarnel::ddc {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Each arriving chunk is handed over with this as its flush threshold, so that one chunk alone
// does not set off a write.
constexpr std::uint64_t kFetchedFlushAt = 67108864;
constexpr auto kServerFetchLimit = 60s;

std::uint64_t bytes_of(std::span<const cas::ChunkRef> chunks) {
  std::uint64_t sum = 0;
  for (const cas::ChunkRef& chunk : chunks) sum += chunk.length;
  return sum;
}

std::vector<cas::Hash32> ids_of(std::span<const cas::ChunkRef> chunks) {
  std::vector<cas::Hash32> ids;
  ids.reserve(chunks.size());
  for (const cas::ChunkRef& chunk : chunks) ids.push_back(chunk.id);
  return ids;
}

// What the fetch callbacks share; a server call may outlive the batch.
struct Arrivals {
  // job_of is filled before the first callback can run and only looked up afterwards, so it is
  // read without the mutex. The mutex guards got and first_byte.
  std::unordered_map<cas::Hash32, SharedJob> job_of;
  std::mutex mutex;
  std::unordered_set<cas::Hash32> got;
  std::optional<Clock::time_point> first_byte;
};

}  // namespace

void Cache::fetch_batch(const std::vector<Group>& groups) {
  Far& far = *far_;
  Asking& asking = far.asking();
  const auto patience = std::chrono::duration_cast<Clock::duration>(far.patience());
  auto arrivals = std::make_shared<Arrivals>();
  std::vector<cas::ChunkRef> chunks;
  for (const Group& group : groups) {
    for (const cas::ChunkRef& chunk : group.chunks) {
      chunks.push_back(chunk);
      arrivals->job_of.emplace(chunk.id, group.job);
    }
  }
  auto cache = shared_from_this();
  // The callback holds the cache and the arrivals by shared pointer, never by reference to this
  // call's locals, because a server call may still deliver after fetch_batch has returned. The
  // span is copied, since the chunk must outlive the callback.
  auto take = [cache, arrivals](const cas::Hash32& id, std::span<const std::uint8_t> bytes) {
    auto shared = std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
    (void)cache->hand_chunks({{id, std::move(shared)}}, kFetchedFlushAt);
    if (auto job = arrivals->job_of.find(id); job != arrivals->job_of.end()) job->second->touch();
  };
  const lan::Plan plan = lan_plan();
  const auto start = Clock::now();
  Fetch fetch;

  std::vector<cas::ChunkRef> share;
  // With plan.step set, the whole batch becomes the share: neither the budget nor the list of
  // chunks the network lacked is looked at.
  if (!plan.step) {
    // The server is asked afterwards: chunks the network lacked before go
    // straight to it, and the network is asked for its budget's worth.
    {
      std::lock_guard lock(asking.jobs_mutex);
      for (const cas::ChunkRef& chunk : chunks) {
        if (asking.jobs.lan_lacks.contains(chunk.id)) {
          // A chunk the network lacked before counts as asked already, so settle sees it like one
          // that was asked for in this batch.
          fetch.lan_asked.insert(chunk.id);
        } else {
          share.push_back(chunk);
        }
      }
    }
    // What is cut off here stays in chunks, so it still comes up for the server below, and it is
    // not marked as asked of the network.
    share.resize(prefix_within(share, asking.lan_budget.load()));
  } else {
    share = chunks;
  }
  lan::Swarmed swarmed;
  if (!share.empty()) {
    swarmed = lan::swarm(
        far.lan(), plan, counters_,
        [&](const cas::Hash32& id, std::span<const std::uint8_t> bytes) {
          // The chunk reaches the cache before it is noted in got, and the mutex is not held
          // during the hand-over, so deliveries do not wait for each other's storing.
          take(id, bytes);
          std::lock_guard lock(arrivals->mutex);
          arrivals->got.insert(id);
        },
        [&](tarnel::lan::Swarm& swarm, const tarnel::lan::OnDelivery& delivered) {
          (void)swarm.each_chunk(share, delivered);
        });
  }
  // When the network was not asked, its budget and lan_good stay as they were: nothing was learnt.
  if (swarmed.outcome != lan::Fetched::NotAsked) {
    for (const cas::ChunkRef& chunk : share) fetch.lan_asked.insert(chunk.id);
    if (swarmed.outcome == lan::Fetched::Clean) {
      (void)adapt_budget(asking.lan_budget, swarmed.bytes, Clock::now() - start, patience);
    } else {
      // After an unclean fetch the budget falls to three quarters of what did come: 40,000,000
      // bytes give 30,000,000, then held between the least and the most. Dividing first keeps the
      // product from overflowing.
      asking.lan_budget.store(std::clamp(swarmed.bytes / 4 * 3, kLeastBudget, kMostBudget));
    }
    // The network counts as good when at least half of the share's bytes came: 50 of 100 will do,
    // 49 will not.
    asking.lan_good.store(bytes_of(share) <= 2 * swarmed.bytes);
  }

  std::vector<cas::ChunkRef> remaining;
  // The cache itself is asked, not got, so a chunk that arrived by another way in the meantime is
  // not fetched again.
  for (const cas::ChunkRef& chunk : chunks) {
    if (!has_chunk(chunk.id)) remaining.push_back(chunk);
  }
  const std::size_t prefix = prefix_within(remaining, asking.server_budget.load());
  // Chunks past the server's budget are noted as deferred, so that settle can tell them from
  // chunks that were asked for and did not come. This must be read off before the resize drops
  // them.
  for (std::size_t i = prefix; i < remaining.size(); ++i) fetch.deferred.insert(remaining[i].id);
  remaining.resize(prefix);

  // This stands only if the server is not asked; once it is, the end of its call decides instead.
  fetch.definitive = swarmed.outcome != lan::Fetched::NotClean;
  if (!remaining.empty() && far.has_sending_client()) {
    const auto start2 = Clock::now();
    auto far_shared = far_;
    // The ids are moved into the callback and the rest is shared with it, so nothing it uses dies
    // with this function if the time limit ends the wait first.
    const Called called = server_call(far_, start2 + kServerFetchLimit,
                                      [ids = ids_of(remaining), take, arrivals, far_shared](const tolva_client::Tolva& client) {
                                        return client.each_chunk(ids, [&](const cas::Hash32& id, platform::Bytes bytes) {
                                          {
                                            std::lock_guard lock(arrivals->mutex);
                                            if (!arrivals->first_byte) arrivals->first_byte = Clock::now();
                                          }
                                          take(id, bytes);
                                          far_shared->heard();
                                        });
                                      });
    std::optional<Clock::time_point> first_byte;
    {
      // The call may still be running after its time limit, so even this single read takes the
      // mutex.
      std::lock_guard lock(arrivals->mutex);
      first_byte = arrivals->first_byte;
    }
    Clock::duration took = Clock::duration::zero();
    if (first_byte) {
      // The wait that best_first_byte returns is taken off, so that the budget follows the
      // carrying speed and not the distance: with 50 ms returned and 1050 ms since the start, took
      // is 1 s. It never goes below zero.
      const Clock::duration best = asking.best_first_byte(*first_byte - start2);
      took = std::max(Clock::now() - start2 - best, Clock::duration::zero());
    }
    const std::uint64_t asked = bytes_of(remaining);
    if (called == Called::Done) {
      (void)adapt_budget(asking.server_budget, asked, took, patience);
    } else if (called == Called::Failed || first_byte) {
      // A server that was not asked, or was slow before its first byte,
      // showed nothing of what it can carry.
      (void)adapt_budget(asking.server_budget, asked, std::nullopt, patience);
    }
    // Only a call that ran to its end shows that a chunk which did not come is not there.
    fetch.definitive = called == Called::Done;
  }
  {
    // got names only what the network gave. The server's chunks show through has_chunk, which
    // settle is given.
    std::lock_guard lock(arrivals->mutex);
    fetch.got = arrivals->got;
  }
  {
    std::lock_guard lock(asking.jobs_mutex);
    asking.jobs.settle(groups, fetch, Clock::now(), [this](const cas::Hash32& id) { return has_chunk(id); });
  }
  // The jobs are settled first and the lock is released before waiters are woken, so they find the
  // new state and do not run into a held mutex.
  asking.wake.notify_all();
}

}  // namespace tarnel::ddc
