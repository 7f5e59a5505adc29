#pragma once
// The cache's twenty counters, only ever added to, in the order the
// statistics report them.

#include <array>
#include <atomic>
#include <cstdint>
#include <string_view>

namespace tarnel::ddc {

enum class Count : std::size_t {
  HitsHere, HitsLan, HitsTolva, Misses, BytesOut, Puts, BytesIn, ChunksNew, ChunksKnown, BytesNew,
  BytesKnown, SentRecords, SentPackframes, SentBytes, SentChunks, ChunksTheServerHad, NotSent,
  LanAnswersRefused, LostToTheDisk, RequestsTurnedAway,
};

inline constexpr std::array<std::string_view, 20> kCountNames = {
    "hits_here",   "hits_lan",    "hits_tolva",   "misses",          "bytes_out",
    "puts",        "bytes_in",    "chunks_new",   "chunks_known",    "bytes_new",
    "bytes_known", "sent_records", "sent_packframes", "sent_bytes",  "sent_chunks",
    "chunks_the_server_had", "not_sent", "lan_answers_refused", "lost_to_the_disk",
    "requests_turned_away",
};

// Every answer adds to two counters on whichever thread serves it: each
// thread adds into one of a few copies, each on a cache line of its own, so
// that the threads do not pass one line back and forth; a reading sums
// them.
class Counters {
 public:
  void add(Count which, std::uint64_t n = 1) {
    shards_[shard_of_thread()].values[static_cast<std::size_t>(which)].fetch_add(n);
  }
  std::uint64_t get(Count which) const { return at(static_cast<std::size_t>(which)); }
  std::uint64_t at(std::size_t index) const {
    std::uint64_t total = 0;
    for (const Shard& shard : shards_) total += shard.values[index].load();
    return total;
  }

 private:
  static constexpr std::size_t kShards = 8;
  struct alignas(64) Shard {
    std::array<std::atomic<std::uint64_t>, kCountNames.size()> values{};
  };
  static std::size_t shard_of_thread() {
    static std::atomic<std::size_t> threads{0};
    thread_local const std::size_t shard = threads.fetch_add(1, std::memory_order_relaxed) % kShards;
    return shard;
  }

  std::array<Shard, kShards> shards_{};
};

}  // namespace tarnel::ddc
