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

class Counters {
 public:
  void add(Count which, std::uint64_t n = 1) { values_[static_cast<std::size_t>(which)].fetch_add(n); }
  std::uint64_t get(Count which) const { return values_[static_cast<std::size_t>(which)].load(); }
  std::uint64_t at(std::size_t index) const { return values_[index].load(); }

 private:
  std::array<std::atomic<std::uint64_t>, kCountNames.size()> values_{};
};

}  // namespace tarnel::ddc
