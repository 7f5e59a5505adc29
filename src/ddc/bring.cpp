// Bringing the content of records found elsewhere: the file-map nodes level
// by level, asked of the game's computers on the local network first and of
// the game's server for the rest; the missing chunks are then left to the
// piece bringers, and once they are in the content is hashed and the record
// written down here. What an editor put meanwhile wins.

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

// Counts the distinct nodes of all levels in one fetch_nodes() call together, not those of one
// level.
constexpr std::size_t kMostNodesInBatch = 8192;
constexpr std::size_t kMostWanted = 300000;
// Given anew to the server call of each level, so a deep tree may take several times this long.
constexpr auto kServerFetchLimit = 60s;
constexpr auto kTryAgainAfter = 500ms;
// Counted from the job's creation, not from its latest try.
constexpr auto kGiveUpAfter = 60s;

// A delivered node is not traced back to the records that need it, so it renews the patience of
// the whole batch.
void touch_all(const std::vector<SharedJob>& jobs) {
  for (const SharedJob& job : jobs) job->touch();
}

}  // namespace

// While the server can be asked, the network's deadline is a third of the patience, which leaves
// time for the server. With a patience of 9 s that is now + 3 s and no second value; without the
// server it is now + 9 s and 3 s.
lan::Plan Cache::lan_plan() const {
  const auto patience = std::chrono::duration_cast<Clock::duration>(far_->patience());
  const auto now = Clock::now();
  if (far_->can_ask()) return {now + patience / 3, std::nullopt};
  return {now + patience, patience / 3};
}

// Null stands for absent, unreadable and mismatching alike: the bytes are hashed again on each
// read, so a node stored under the wrong id counts as missing and fetch_nodes() asks for it again.
tree::SharedBytes Cache::block(const cas::Hash32& id) {
  auto got = blocks_.get(id);
  if (!got || !*got) return nullptr;
  if (tree::kFileMapLayout.node_id(***got) != id) return nullptr;
  return **got;
}

// None means that a chunk list could not be read, as when a file-map node is missing, or that a
// limit was passed. An empty list means that every chunk is here already. A chunk used several
// times is listed once, at its first use.
std::optional<std::deque<cas::ChunkRef>> Cache::chunks_wanted(const Record& record) {
  std::deque<cas::ChunkRef> wanted;
  std::set<cas::Hash32> met;
  for (const Part& part : record.parts) {
    auto chunks = store_->file_chunks(part.file);
    if (!chunks) return std::nullopt;
    for (const cas::ChunkRef& ref : *chunks) {
      // The count is tested before the chunk is looked up, so once 300000 are wanted any further
      // reference refuses the record, even a repeated one.
      if (ref.length > kMaxSingleChunkSize || wanted.size() >= kMostWanted) return std::nullopt;
      if (met.insert(ref.id).second && !has_chunk(ref.id)) wanted.push_back(ref);
    }
  }
  return wanted;
}

// The result tells whether the asking ran its course, not whether all nodes came: bring_nodes()
// learns the latter from chunks_wanted() and needs this one to tell a real lack from an
// interrupted fetch.
bool Cache::fetch_nodes(const std::vector<SharedJob>& jobs, const std::vector<Record>& records) {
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
    // Records can share subtrees; a node met before, on this level or an earlier one, is not
    // walked again.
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
      // Judged by what block() accepts rather than by what was delivered, so a node that came with
      // wrong bytes is still asked of the server.
      std::erase_if(missing, [&](const cas::Hash32& id) { return block(id) != nullptr; });
      // With a server to turn to, its call below decides instead, since it is asked for whatever
      // the network left.
      if (!far_->has_sending_client()) clean = clean && swarmed.outcome != lan::Fetched::NotClean;
    }
    if (!missing.empty() && far_->has_sending_client()) {
      auto far = far_;
      // The callback holds its own copies of the ids and jobs and shares ownership of the cache,
      // so it leans on no local of this function.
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
    // Children are known only from nodes in hand: below a node that did not come nothing is asked
    // for, and the walk goes on with the others.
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

// Each job taken ends in one of three ways: among the active entries, back in the pieces for
// another try, or completed with nothing. The vectors jobs, found and records share their indexes.
void Cache::bring_nodes(const std::vector<SharedJob>& taken) {
  Asking& asking = far_->asking();
  std::vector<SharedJob> jobs;
  std::vector<Found> found;
  for (const SharedJob& job : taken) {
    std::optional<Found> record;
    {
      // Copied out so that the job's lock is free again before complete() is called, as the lock
      // order demands.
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
  const bool clean = fetch_nodes(jobs, records);
  const auto patience = std::chrono::duration_cast<Clock::duration>(far_->patience());
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const SharedJob& job = jobs[i];
    std::optional<std::deque<cas::ChunkRef>> wanted = chunks_wanted(records[i]);
    const auto now = Clock::now();
    if (!wanted) {
      // After an interrupted fetch a job 10 s old goes back and waits 500 ms, while one 61 s old
      // is completed with nothing. Its key is not remembered as missing, because the fetch proved
      // nothing about it.
      if (!clean && now - job->created < kGiveUpAfter) {
        std::lock_guard lock(asking.jobs_mutex);
        asking.jobs.not_before = now + kTryAgainAfter;
        asking.jobs.pieces.push_back(job);
        continue;
      }
      if (clean) asking.remember_missing(job->key);
      asking.complete(job, std::nullopt);
      continue;
    }
    // Taken one patience ago, as far as the piece bringers can tell: an
    // entry somebody waits for is urgent from the start.
    const auto last_taken = now.time_since_epoch() > patience ? now - patience : now;
    std::lock_guard lock(asking.jobs_mutex);
    asking.jobs.active.push_back(Active{std::move(records[i]), found[i].place, std::move(*wanted), last_taken, now,
                                        job, 0, false, false});
  }
  asking.wake.notify_all();
}

// A failure while the far side is down says nothing about the key, so only one while it is up is
// remembered.
void Cache::fail(const Active& entry) {
  Asking& asking = far_->asking();
  if (far_->is_up()) asking.remember_missing(entry.job->key);
  asking.complete(entry.job, std::nullopt);
}

// Must be called without the jobs lock, which it takes itself. The entry comes by value because a
// second try moves it back among the active ones.
void Cache::finish(Active entry) {
  Asking& asking = far_->asking();
  if (!entry.wanted.empty()) {
    std::lock_guard lock(asking.jobs_mutex);
    // Chunks still wanted here are no longer barred from the network, so a later job for them may
    // ask it again.
    for (const cas::ChunkRef& chunk : entry.wanted) asking.jobs.lan_lacks.erase(chunk.id);
  }
  if (entry.failed) return fail(entry);
  bool whole = true;
  for (const Part& part : entry.record.parts) {
    cas::blake3::Hasher hasher;
    // Hashing large content takes time too, so each piece renews the waiters' patience.
    const bool read = each_piece(part.file, [&](std::span<const std::uint8_t> piece) {
      hasher.update(piece);
      entry.job->touch();
    });
    if (!read || cas::Hash32(hasher.finalize()) != part.hash) {
      whole = false;
      break;
    }
  }
  if (whole) {
    asking.complete(entry.job, write_down(*entry.job, Found{entry.record, entry.place}));
    return;
  }
  if (entry.second_try) return fail(entry);
  // Short once: what is missing now is fetched once more.
  std::deque<cas::ChunkRef> wanted = chunks_wanted(entry.record).value_or(std::deque<cas::ChunkRef>{});
  // Either the chunk list is unreadable or every chunk is here and the hash still differs;
  // fetching again would change neither.
  if (wanted.empty()) return fail(entry);
  entry.second_try = true;
  entry.wanted = std::move(wanted);
  entry.due = Clock::now();
  {
    std::lock_guard lock(asking.jobs_mutex);
    asking.jobs.active.push_back(std::move(entry));
  }
  asking.wake.notify_all();
}

// Settles what the key holds now that the content has come. If the job remembered A and B was
// fetched, a current A is replaced by B, a current C wins over B, and no current record at all
// ends the job with nothing.
std::optional<Found> Cache::write_down(const Job& job, const Found& found) {
  std::vector<std::uint8_t> bytes = found.record.encode();
  std::optional<Found> result;
  {
    // Held from reading the current record to putting the new one, so that no put can slip in
    // between.
    std::unique_lock pending(pending_mutex_);
    std::optional<std::vector<std::uint8_t>> current = record_bytes(job.key, pending);
    if (!current) current = ledger_->get(job.key);
    auto put = [&](Keep::Expect expect, std::vector<std::uint8_t> expected) {
      // The keep carries what it was decided against, because the ledger is written only at a
      // later flush. The closing false keeps a brought record from being queued for sending.
      pending_.records.insert_or_assign(job.key, Keep{bytes, expect, std::move(expected), job.key, false});
      added_now();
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
  // Only the fetched record's chunks were brought, so a different record has yet to show that its
  // own are here. This must follow the release of the pending lock, which has_chunk() takes again.
  if (result->place == Place::Here && !all_chunks_here(result->record)) return std::nullopt;
  return result;
}

}  // namespace tarnel::ddc
