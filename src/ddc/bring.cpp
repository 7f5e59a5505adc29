// Bringing the content of records found elsewhere: the file-map nodes level
// by level, then the missing chunks in batches, each asked of the game's
// computers on the local network first and of the game's server for the
// rest; then the content is hashed and the record written down here. What
// an editor put meanwhile wins.

#include <algorithm>
#include <set>

#include "cas/blake3.h"
#include "ddc/cache.h"
#include "ddc/server_call.h"
#include "tree/prolly_node.h"

namespace tarnel::ddc {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMostNodesInBatch = 8192;
constexpr std::size_t kMostWanted = 300000;
constexpr std::size_t kMostChunksAsked = 1024;
constexpr std::uint64_t kChunkBatchBytes = 8388608;
constexpr std::uint64_t kFetchedFlushAt = 67108864;
constexpr auto kServerFetchLimit = 60s;
constexpr auto kTryAgainAfter = 500ms;
constexpr auto kGiveUpAfter = 60s;

void touch_all(const std::vector<SharedJob>& jobs) {
  for (const SharedJob& job : jobs) job->touch();
}

}  // namespace

lan::Plan Cache::lan_plan() const {
  const auto patience = std::chrono::duration_cast<Clock::duration>(far_->patience());
  const auto now = Clock::now();
  if (far_->can_ask()) return {now + patience / 3, std::nullopt};
  return {now + patience, patience / 3};
}

tree::SharedBytes Cache::block(const cas::Hash32& id) {
  auto got = blocks_.get(id);
  if (!got || !*got) return nullptr;
  if (tree::kFileMapLayout.node_id(***got) != id) return nullptr;
  return **got;
}

std::optional<std::deque<cas::ChunkRef>> Cache::chunks_wanted(const Record& record) {
  std::deque<cas::ChunkRef> wanted;
  std::set<cas::Hash32> met;
  for (const Part& part : record.parts) {
    auto chunks = store_->file_chunks(part.file);
    if (!chunks) return std::nullopt;
    for (const cas::ChunkRef& ref : *chunks) {
      if (ref.length > kMaxSingleChunkSize || wanted.size() >= kMostWanted) return std::nullopt;
      if (met.insert(ref.id).second && !has_chunk(ref.id)) wanted.push_back(ref);
    }
  }
  return wanted;
}

bool Cache::bring_nodes(const std::vector<SharedJob>& jobs, const std::vector<Record>& records) {
  bool clean = true;
  std::vector<cas::Hash32> level;
  for (const Record& record : records) {
    for (const Part& part : record.parts) {
      if (part.file.mapped) level.push_back(part.file.id);
    }
  }
  std::set<cas::Hash32> seen;
  auto cache = shared_from_this();
  while (!level.empty()) {
    std::erase_if(level, [&](const cas::Hash32& id) { return !seen.insert(id).second; });
    if (seen.size() > kMostNodesInBatch) break;
    std::vector<cas::Hash32> missing;
    for (const cas::Hash32& id : level) {
      if (!block(id)) missing.push_back(id);
    }
    if (!missing.empty()) {
      const lan::Swarmed swarmed = lan::swarm(
          far_->lan(), lan_plan(), counters_,
          [&](const cas::Hash32& id, std::span<const std::uint8_t> bytes) {
            (void)blocks_.put(id, bytes);
            touch_all(jobs);
          },
          [&](tarnel::lan::Swarm& swarm, const tarnel::lan::OnDelivery& delivered) {
            (void)swarm.each_block(missing, delivered);
          });
      std::erase_if(missing, [&](const cas::Hash32& id) { return block(id) != nullptr; });
      if (!far_->has_sending_client()) clean = clean && swarmed.outcome != lan::Fetched::NotClean;
    }
    if (!missing.empty() && far_->has_sending_client()) {
      auto far = far_;
      const Called called = server_call(far_, Clock::now() + kServerFetchLimit,
                                        [missing, cache, jobs, far](const tolva_client::Tolva& client) {
                                          return client.each_block(missing, [&](const cas::Hash32& id, platform::Bytes bytes) {
                                            (void)cache->blocks_.put(id, bytes);
                                            touch_all(jobs);
                                            far->heard();
                                          });
                                        });
      clean = clean && called == Called::Done;
    }
    std::vector<cas::Hash32> next;
    for (const cas::Hash32& id : level) {
      tree::SharedBytes bytes = block(id);
      if (!bytes) continue;
      auto node = tree::Node::decode(bytes, tree::kFileMapLayout);
      if (!node) continue;
      for (std::size_t i = 0; i < node->size(); ++i) {
        if (auto child = node->child_id(i)) next.push_back(*child);
      }
    }
    std::ranges::sort(next);
    next.erase(std::unique(next.begin(), next.end()), next.end());
    level = std::move(next);
  }
  return clean;
}

bool Cache::bring_chunks(const std::vector<SharedJob>& jobs, const std::vector<cas::ChunkRef>& wanted,
                         std::unordered_set<cas::Hash32>& from_server) {
  auto cache = shared_from_this();
  auto far = far_;
  auto take = [cache, jobs](const cas::Hash32& id, std::span<const std::uint8_t> bytes) {
    auto shared = std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
    (void)cache->hand_chunks({{id, std::move(shared)}}, kFetchedFlushAt);
    touch_all(jobs);
  };
  bool clean = true;
  std::size_t at = 0;
  while (at < wanted.size()) {
    std::vector<cas::ChunkRef> batch;
    std::uint64_t bytes = 0;
    while (at < wanted.size() && batch.size() < kMostChunksAsked && bytes < kChunkBatchBytes) {
      if (!has_chunk(wanted[at].id)) {
        batch.push_back(wanted[at]);
        bytes += wanted[at].length;
      }
      ++at;
    }
    if (batch.empty()) continue;
    const lan::Swarmed swarmed = lan::swarm(far_->lan(), lan_plan(), counters_, take,
                                            [&](tarnel::lan::Swarm& swarm, const tarnel::lan::OnDelivery& delivered) {
                                              (void)swarm.each_chunk(batch, delivered);
                                            });
    std::vector<cas::Hash32> ids;
    for (const cas::ChunkRef& ref : batch) {
      if (!has_chunk(ref.id)) ids.push_back(ref.id);
    }
    if (ids.empty()) continue;
    if (!far_->has_sending_client()) {
      clean = clean && swarmed.outcome != lan::Fetched::NotClean;
      continue;
    }
    from_server.insert(ids.begin(), ids.end());
    const Called called = server_call(far_, Clock::now() + kServerFetchLimit,
                                      [ids, take, far](const tolva_client::Tolva& client) {
                                        return client.each_chunk(ids, [&](const cas::Hash32& id, platform::Bytes got) {
                                          take(id, got);
                                          far->heard();
                                        });
                                      });
    if (called != Called::Done) return false;
  }
  return clean;
}

void Cache::bring(const std::vector<SharedJob>& taken) {
  Asking& asking = far_->asking();
  std::vector<SharedJob> jobs;
  std::vector<Found> found;
  for (const SharedJob& job : taken) {
    std::optional<Found> record;
    {
      std::lock_guard lock(job->mutex);
      record = job->record;
    }
    if (!record) {
      asking.complete(job, std::nullopt);
      continue;
    }
    jobs.push_back(job);
    found.push_back(std::move(*record));
  }
  std::vector<Record> records;
  for (const Found& f : found) records.push_back(f.record);
  bool clean = bring_nodes(jobs, records);
  std::vector<std::optional<std::deque<cas::ChunkRef>>> wanted;
  std::vector<cas::ChunkRef> all_wanted;
  std::set<cas::Hash32> listed;
  for (const Record& record : records) {
    wanted.push_back(chunks_wanted(record));
    if (!wanted.back()) continue;
    for (const cas::ChunkRef& ref : *wanted.back()) {
      if (listed.insert(ref.id).second) all_wanted.push_back(ref);
    }
  }
  std::unordered_set<cas::Hash32> from_server;
  if (!all_wanted.empty()) clean = bring_chunks(jobs, all_wanted, from_server) && clean;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const SharedJob& job = jobs[i];
    // The content came from wherever its farthest chunk did.
    Place place = found[i].place;
    if (wanted[i] && !wanted[i]->empty()) {
      const bool served = std::ranges::any_of(*wanted[i], [&](const cas::ChunkRef& ref) { return from_server.contains(ref.id); });
      place = std::max(place, served ? Place::Tolva : Place::Lan);
    }
    if (!wanted[i] || !all_chunks_here(records[i])) {
      if (!clean && Clock::now() - job->created < kGiveUpAfter) {
        std::lock_guard lock(asking.jobs_mutex);
        asking.jobs.not_before = Clock::now() + kTryAgainAfter;
        asking.jobs.pieces.push_back(job);
        continue;
      }
      if (clean && far_->is_up()) asking.remember_missing(job->key);
      asking.complete(job, std::nullopt);
      continue;
    }
    finish(job, Found{records[i], place});
  }
  asking.wake.notify_all();
}

void Cache::finish(const SharedJob& job, const Found& found) {
  Asking& asking = far_->asking();
  for (const Part& part : found.record.parts) {
    cas::blake3::Hasher hasher;
    const bool whole = each_piece(part.file, [&](std::span<const std::uint8_t> piece) {
      hasher.update(piece);
      job->touch();
    });
    if (!whole || cas::Hash32(hasher.finalize()) != part.hash) {
      if (far_->is_up()) asking.remember_missing(job->key);
      asking.complete(job, std::nullopt);
      return;
    }
  }
  asking.complete(job, write_down(*job, found));
}

std::optional<Found> Cache::write_down(const Job& job, const Found& found) {
  std::vector<std::uint8_t> bytes = found.record.encode();
  std::optional<Found> result;
  {
    std::unique_lock pending(pending_mutex_);
    std::optional<std::vector<std::uint8_t>> current = record_bytes(job.key, pending);
    if (!current) current = ledger_->get(job.key);
    auto put = [&](Keep::Expect expect, std::vector<std::uint8_t> expected) {
      pending_.records.insert_or_assign(job.key, Keep{bytes, expect, std::move(expected), job.key, false});
      const auto now = Clock::now();
      if (!pending_.first_added) pending_.first_added = now;
      pending_.last_added = now;
    };
    if (!current) {
      if (job.remembered) return std::nullopt;
      put(Keep::Expect::Nothing, {});
      result = found;
    } else if (*current == bytes) {
      result = found;
    } else if (job.remembered && *current == *job.remembered) {
      put(Keep::Expect::Bytes, *current);
      result = found;
    } else {
      auto theirs = Record::decode(job.key, *current);
      if (!theirs) return std::nullopt;
      result = Found{std::move(*theirs), Place::Here};
    }
  }
  if (result->record != found.record) result->place = Place::Here;
  if (result->place == Place::Here && !all_chunks_here(result->record)) return std::nullopt;
  return result;
}

}  // namespace tarnel::ddc
