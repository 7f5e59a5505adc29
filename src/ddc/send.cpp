// Sending a batch of records: the server is asked which chunks and tree
// nodes it lacks, those go up in Packframes whose size follows the speed of
// the uploads, and then the records themselves go up on a few threads.
// A record that can never be sent is given up rather than retried forever.

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "ddc/cache.h"
#include "tolva_client/packer.h"
#include "tree/prolly_node.h"

namespace tarnel::ddc {
namespace {

using tolva_client::TolvaError;
using Clock = std::chrono::steady_clock;

// Counts the calling thread as well, which does its share of the uploading.
constexpr std::size_t kUploadThreads = 8;
constexpr std::size_t kChunkRefLen = 41;
constexpr auto kSlowPack = std::chrono::seconds(16);
constexpr auto kFastPack = std::chrono::seconds(4);

// Why something was not sent: refused for good, or a failure that may go
// away by itself.
struct Unsent {
  bool refused = false;
  std::optional<TolvaError> failure;

  static Unsent refusal() { return {true, std::nullopt}; }
  static Unsent of(const TolvaError& error) {
    // For good means that the server itself answered 400, 413 or 422 and gave a code. The same
    // status without a code, or any other error, is kept as a failure that may pass.
    const bool for_good = error.kind == tolva_client::TolvaErrorKind::Server &&
                          (error.status == 400 || error.status == 413 || error.status == 422) &&
                          !error.code.empty();
    return for_good ? refusal() : Unsent{false, error};
  }
};
using Sent = std::expected<void, Unsent>;

using KeptRecord = std::pair<Record, std::vector<std::uint8_t>>;

// One batch's sending: the pack being filled and what has become of the
// records so far.
class Sender {
 public:
  Sender(Cache& cache, const tolva_client::Tolva& client) : cache_(cache), client_(client) {}

  Outcome run(const std::vector<Queued>& batch);

 private:
  void give_up(const cas::Hash32& key, std::vector<std::uint8_t> bytes);
  void send_these(std::vector<KeptRecord> records);
  Sent send_contents(std::span<const KeptRecord> records);
  Sent send_nodes(std::vector<cas::Hash32> level, std::vector<cas::Hash32>& chunk_ids,
                  std::vector<std::pair<cas::Hash32, tree::SharedBytes>>& nodes);
  std::expected<void, TolvaError> send_pack(const cas::Hash32& id, std::span<const std::uint8_t> bytes, bool close);
  void upload(const std::vector<KeptRecord>& records);

  Cache& cache_;
  const tolva_client::Tolva& client_;
  std::mutex outcome_mutex_;
  Outcome outcome_;
  tolva_client::Packer packer_;
  std::uint64_t raw_in_pack_ = 0;
};

void Sender::give_up(const cas::Hash32& key, std::vector<std::uint8_t> bytes) {
  // The upload threads come here too, hence the lock. A record given up also goes into done with
  // its bytes, so it counts as dealt with and not as still to be sent.
  std::lock_guard lock(outcome_mutex_);
  outcome_.done.emplace_back(key, std::move(bytes));
  ++outcome_.given_up;
}

Outcome Sender::run(const std::vector<Queued>& batch) {
  // A key queued several times in the batch is sent once.
  std::set<cas::Hash32> keys;
  for (const auto& [key, size] : batch) keys.insert(key);
  std::vector<KeptRecord> records;
  for (const cas::Hash32& key : keys) {
    auto bytes = cache_.record_bytes_of(key);
    // A record that is no longer there is passed over: it appears neither in done nor among those
    // given up.
    if (!bytes) continue;
    auto record = Record::decode(key, *bytes);
    // A record that does not decode, or whose parts are not all here, could not be completed by
    // trying again, so it is given up before anything is asked of the server.
    const bool whole = record && std::ranges::all_of(record->parts, [&](const Part& part) {
      return cache_.chunks_here(part.file).has_value();
    });
    if (!whole) {
      give_up(key, std::move(*bytes));
      continue;
    }
    records.emplace_back(std::move(*record), std::move(*bytes));
  }
  if (!records.empty()) send_these(std::move(records));
  return std::move(outcome_);
}

void Sender::send_these(std::vector<KeptRecord> records) {
  // The batch is first tried as a whole, which takes the fewest questions to the server. Only a
  // refusal leads to the records being tried one by one, to find which of them is at fault: if the
  // second of three is refused, the first and third are still uploaded.
  Sent all = send_contents(records);
  if (all) {
    upload(records);
    return;
  }
  // A passing failure would meet each record alike, so nothing is uploaded and the batch is left
  // for another time.
  if (!all.error().refused) {
    outcome_.failure = all.error().failure;
    return;
  }
  std::vector<KeptRecord> to_upload;
  for (KeptRecord& record : records) {
    Sent one = send_contents(std::span(&record, 1));
    if (one) {
      to_upload.push_back(std::move(record));
    } else if (one.error().refused) {
      give_up(record.first.key, std::move(record.second));
    } else {
      outcome_.failure = one.error().failure;
      // The records after this one are not tried, but those whose contents already went through
      // are still uploaded below.
      break;
    }
  }
  upload(to_upload);
}

Sent Sender::send_nodes(std::vector<cas::Hash32> level, std::vector<cas::Hash32>& chunk_ids,
                        std::vector<std::pair<cas::Hash32, tree::SharedBytes>>& nodes) {
  // Goes down the file maps level by level, one question to the server for each level. A node the
  // server has is not opened, so what lies beneath it is taken to be there as well.
  while (!level.empty()) {
    // Files with content in common share nodes; each is asked about once per level.
    std::ranges::sort(level);
    level.erase(std::unique(level.begin(), level.end()), level.end());
    auto has = client_.find_at("/packs/check", level);
    if (!has) return std::unexpected(Unsent::of(has.error()));
    cache_.far().mark_up();
    std::vector<cas::Hash32> next;
    for (const cas::Hash32& id : level) {
      if (has->contains(id)) continue;
      auto bytes = cache_.block(id);
      // A node that is missing or does not decode here will not come right by repeating, so it is
      // a refusal and not a failure.
      if (!bytes) return std::unexpected(Unsent::refusal());
      auto node = tree::Node::decode(bytes, tree::kFileMapLayout);
      if (!node) return std::unexpected(Unsent::refusal());
      for (std::size_t i = 0; i < node->size(); ++i) {
        // An entry with a child leads to the next level; one without holds a chunk reference,
        // whose first 32 bytes are the chunk's id.
        if (auto child = node->child_id(i)) {
          next.push_back(*child);
          continue;
        }
        const tree::ByteView value = node->value(i);
        if (value.size() != kChunkRefLen) return std::unexpected(Unsent::refusal());
        chunk_ids.push_back(cas::Hash32::from_span(value.first<32>()));
      }
      nodes.emplace_back(id, bytes);
    }
    level = std::move(next);
  }
  return {};
}

Sent Sender::send_contents(std::span<const KeptRecord> records) {
  std::vector<cas::Hash32> chunk_ids;
  std::vector<cas::Hash32> roots;
  for (const auto& [record, bytes] : records) {
    for (const Part& part : record.parts) {
      // Empty content has no chunk to send.
      if (part.file.size == 0) continue;
      (part.file.mapped ? roots : chunk_ids).push_back(part.file.id);
    }
  }
  std::vector<std::pair<cas::Hash32, tree::SharedBytes>> nodes;
  if (Sent sent = send_nodes(std::move(roots), chunk_ids, nodes); !sent) return sent;
  std::set<cas::Hash32> seen;
  // Drops repeats but keeps the first of each in its place, so chunks go up in the order in which
  // they were gathered.
  std::erase_if(chunk_ids, [&](const cas::Hash32& id) { return !seen.insert(id).second; });
  tolva_client::StoredMap has;
  if (!chunk_ids.empty()) {
    auto checked = client_.find_at("/packs/check", chunk_ids);
    if (!checked) return std::unexpected(Unsent::of(checked.error()));
    has = std::move(*checked);
    cache_.counters().add(Count::ChunksTheServerHad, has.size());
  }
  for (const cas::Hash32& id : chunk_ids) {
    if (has.contains(id)) continue;
    SharedChunk bytes = cache_.chunk(id);
    // The chunk was here when run looked but is gone now, so its record cannot be completed.
    if (!bytes) return std::unexpected(Unsent::refusal());
    if (auto put = send_pack(id, *bytes, false); !put) return std::unexpected(Unsent::of(put.error()));
    cache_.counters().add(Count::SentChunks);
  }
  // Nodes follow the chunks, so that none goes up sooner than the chunks it names; the walk above
  // relies on a node the server has being complete.
  for (const auto& [id, bytes] : nodes) {
    if (auto put = send_pack(id, *bytes, false); !put) return std::unexpected(Unsent::of(put.error()));
  }
  // Sends off the last, partly filled pack. Only when this succeeds are the records uploaded, so
  // their contents are there before them.
  if (auto put = send_pack({}, {}, true); !put) return std::unexpected(Unsent::of(put.error()));
  return {};
}

std::expected<void, TolvaError> Sender::send_pack(const cas::Hash32& id, std::span<const std::uint8_t> bytes,
                                                  bool close) {
  std::atomic<std::uint64_t>& target = cache_.far().pack_target();
  const std::uint64_t t = target.load();
  // Measured in raw bytes against the target: with 7,900,000 in the pack and a target of
  // 8,000,000, a chunk of 200,000 has no room, so the pack goes and the chunk opens the next one.
  // A chunk larger than the target finds no room even in an empty pack; it is then added below
  // without a send.
  const bool has_room = bytes.empty() || raw_in_pack_ + bytes.size() <= t;
  bool added = false;
  if (!close && has_room && !bytes.empty()) added = packer_.add(id, bytes);
  // A pack goes when it is being closed, when the next item has no room, or when the packer would
  // not take it; an empty pack is never sent.
  const bool send_now = packer_.entries() > 0 && (close || !has_room || (!bytes.empty() && !added));
  if (send_now) {
    auto [pack_id, pack] = std::move(packer_).finish();
    packer_ = tolva_client::Packer();
    // The pack is emptied before the upload, so after a failure the next call starts with a fresh
    // one and a count of zero.
    const std::uint64_t raw = raw_in_pack_;
    raw_in_pack_ = 0;
    const auto started = Clock::now();
    auto put = client_.put_pack(pack_id, pack);
    const auto took = Clock::now() - started;
    std::uint64_t next = t;
    // A failed or slow upload halves the target. A fast one doubles it only if the pack was at
    // least half full: at a target of 8 MiB, 5 MiB in 3 seconds gives 16 MiB, while 2 MiB in 3
    // seconds changes nothing, as a small pack says little about speed.
    if (!put || took > kSlowPack) {
      next = t / 2;
    } else if (raw >= t / 2 && took < kFastPack) {
      next = t * 2;
    }
    // Stored before the error is returned, so the next try already uses the smaller target.
    target.exchange(std::clamp(next, kPackTargetLeast, kPackTargetMost));
    if (!put) return std::unexpected(put.error());
    cache_.far().mark_up();
    cache_.counters().add(Count::SentPackframes);
    cache_.counters().add(Count::SentBytes, pack.size());
  }
  // The item that caused the send was not in that pack, so it is put into the new one here.
  if (!bytes.empty() && !added && !close) {
    (void)packer_.add(id, bytes);
    raw_in_pack_ += bytes.size();
  } else if (added) {
    raw_in_pack_ += bytes.size();
  }
  return {};
}

void Sender::upload(const std::vector<KeptRecord>& records) {
  if (records.empty()) return;
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    while (true) {
      // The shared counter gives each index to one thread, and a thread ends when it draws one
      // past the last record.
      const std::size_t i = next.fetch_add(1);
      if (i >= records.size()) return;
      const auto& [record, bytes] = records[i];
      auto kept = client_.keep_cached(false, record.key, bytes);
      if (kept) {
        cache_.counters().add(Count::SentRecords);
        std::lock_guard lock(outcome_mutex_);
        outcome_.done.emplace_back(record.key, bytes);
        continue;
      }
      Unsent unsent = Unsent::of(kept.error());
      if (unsent.refused) {
        give_up(record.key, bytes);
        continue;
      }
      std::lock_guard lock(outcome_mutex_);
      // Only this thread stops; the others go on until they fail themselves or the records run
      // out. Records without an answer are not in done, and if several threads fail, the failure
      // written last stays.
      outcome_.failure = unsent.failure;
      return;
    }
  };
  std::vector<std::thread> threads;
  // Three records take two new threads besides this one, and twenty take seven.
  const std::size_t count = std::min(kUploadThreads, records.size());
  for (std::size_t i = 1; i < count; ++i) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // the threads there are do the work
    }
  }
  work();
  // The threads use this function's locals by reference, so all must end before it returns.
  for (std::thread& thread : threads) thread.join();
}

}  // namespace

Outcome Cache::send(const std::vector<Queued>& batch) {
  const auto& client = far_->sending_client();
  // Without a client to send with, the outcome is empty: nothing done and nothing given up.
  if (!client) return {};
  return Sender(*this, *client).run(batch);
}

}  // namespace tarnel::ddc
