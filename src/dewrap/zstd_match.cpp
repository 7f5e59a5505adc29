// The compressor's match finder: one hash probe per position, greedy.

#include <algorithm>
#include <cstring>

#include "dewrap/zstd_encode.h"
#include "dewrap/match_length.h"
#include "dewrap/wild_copy.h"
#include "platform/byte_order.h"

namespace tarnel::dewrap::zstd {
namespace {

constexpr std::uint64_t kMaxDistance = 0x0FFFFFFC;
constexpr std::uint32_t kMaxOffsetValue = 0x1FFFFFFF;
constexpr std::size_t kMinMatch = 4;

std::uint32_t hash_at(const std::uint8_t* p) { return (platform::le::load32(p) * 0x9E3779B1u) >> 17; }

// The offset value for distance d and the repeat offsets that follow it.
std::uint32_t offset_value_for(std::uint64_t d, bool literals_empty, std::array<std::uint32_t, 3>& r) {
  const auto [r1, r2, r3] = r;
  const auto distance = static_cast<std::uint32_t>(std::min<std::uint64_t>(d, 0xFFFFFFFF));
  if (literals_empty) {
    if (d == r2) {
      r = {r2, r1, r3};
      return 1;
    }
    if (d == r3) {
      r = {r3, r1, r2};
      return 2;
    }
    if (r1 > 1 && d == r1 - 1) {
      r = {distance, r1, r2};
      return 3;
    }
  } else {
    if (d == r1) return 1;
    if (d == r2) {
      r = {r2, r1, r3};
      return 2;
    }
    if (d == r3) {
      r = {r3, r1, r2};
      return 3;
    }
  }
  r = {distance, r1, r2};
  return d + 3 > kMaxOffsetValue ? kMaxOffsetValue + 1 : static_cast<std::uint32_t>(d + 3);
}

}  // namespace

std::uint32_t MatchTable::begin_frame(std::uint64_t length) {
  // Every value stored stays below kEmptySlot, and kEmptySlot minus the
  // base above every position of the frame, so that a cleared cell reads
  // as empty whichever way it is looked at.
  if (next_base_ > kEmptySlot || length > kEmptySlot - next_base_) {
    std::fill(cells_.begin(), cells_.end(), kEmptySlot);
    next_base_ = 0;
  }
  const auto base = static_cast<std::uint32_t>(next_base_);
  next_base_ += length;
  return base;
}

// The search keeps the table, the repeat offsets and every position in
// locals whose address is never taken: literals are copied through byte
// pointers, which could alias anything reachable from memory, and the
// state's fields would otherwise be read again after every table store.
// Aligned to 64 bytes so that where other code puts it cannot move the
// match-length loop across a 64-byte boundary of code, which made inputs
// of long matches compress a third slower.
[[gnu::aligned(64)]] BlockSequences find_sequences(MatchState& state, std::size_t start,
                                                   std::size_t end, std::uint8_t* literals,
                                                   ZstdSeq* sequences) {
  const std::size_t base = state.dictionary_length;
  const std::uint8_t* const history = state.history.data();
  const std::uint8_t* const input = history + base;
  std::uint32_t* const table = state.table;
  const std::uint32_t table_base = state.table_base;
  const auto stored = [&](std::uint64_t absolute) {
    return static_cast<std::uint32_t>(table_base + absolute);
  };
  // Literal runs move in 16-byte words where the history has them past the
  // run, which the caller's room past the block allows.
  std::uint8_t* lit = literals;
  ZstdSeq* seq = sequences;
  const std::size_t wild_end = state.history.size() - base >= 16 ? state.history.size() - base - 16 : 0;
  auto take_literals = [&](std::size_t from, std::size_t to) {
    if (to <= wild_end) wild_copy16(lit, input + from, to - from);
    else std::memcpy(lit, input + from, to - from);
    lit += to - from;
  };
  std::size_t run_start = start;
  if (end - start >= 8) {
    const std::size_t limit = end - 4;
    const std::uint64_t reach = std::min<std::uint64_t>(state.window, kMaxDistance);
    std::array<std::uint32_t, 3> repeat = state.repeat;
    std::size_t pos = start;
    std::uint32_t h = hash_at(input + pos);
    for (;;) {
      // The scan for a position whose first 4 bytes equal those at the last
      // offset or at the table's candidate, with only what that needs live,
      // so that it stays in registers: most positions are only this. Fewer
      // than 4 equal bytes is no match (pos <= limit leaves 4 to compare).
      // A candidate comes before the position, so it is never further back
      // than the position itself; a cell no frame wrote, or an earlier
      // frame's, gives a candidate past every position.
      const std::uint32_t r1 = repeat[0];
      const bool last_offset_reaches = r1 != 0 && r1 <= reach;
      std::uint64_t absolute;
      std::uint32_t candidate;
      std::uint32_t here;
      bool at_last_offset;
      for (;;) {
        absolute = base + pos;
        candidate = table[h] - table_base;
        table[h] = stored(absolute);
        here = platform::le::load32(history + absolute);
        at_last_offset = pos != run_start && last_offset_reaches && r1 <= absolute &&
                         platform::le::load32(history + absolute - r1) == here;
        if (at_last_offset) break;
        if (candidate < absolute && absolute - candidate <= reach &&
            platform::le::load32(history + candidate) == here) {
          break;
        }
        pos += 1 + ((pos - run_start) >> 6);
        if (pos > limit) goto scanned;
        h = hash_at(input + pos);
      }
      const bool literals_empty = pos == run_start;
      std::size_t length = 0;
      std::uint32_t offset_value = 0;
      if (at_last_offset) {
        length = dewrap::match_length(history + absolute - r1, history + absolute,
                                      base + end - absolute);
        if (length >= kMinMatch) offset_value = 1;
      }
      if (offset_value == 0 && candidate < absolute) {
        const std::uint64_t d = absolute - candidate;
        if (d <= reach && platform::le::load32(history + candidate) == here) {
          length = dewrap::match_length(history + candidate, history + absolute, base + end - absolute);
          if (length >= kMinMatch) {
            std::array<std::uint32_t, 3> moved = repeat;
            const std::uint32_t value = offset_value_for(d, literals_empty, moved);
            if (value <= kMaxOffsetValue) {
              offset_value = value;
              repeat = moved;
            }
          }
        }
      }
      if (offset_value == 0) {
        pos += 1 + ((pos - run_start) >> 6);
        if (pos > limit) break;
        h = hash_at(input + pos);
        continue;
      }

      take_literals(run_start, pos);
      *seq++ = ZstdSeq{static_cast<std::uint32_t>(pos - run_start), offset_value,
                       static_cast<std::uint32_t>(length)};
      if (pos + 2 <= limit) {
        table[hash_at(input + pos + 2)] = stored(base + pos + 2);
      }
      pos += length;
      if (pos > 1 && pos - 2 <= limit) {
        table[hash_at(input + pos - 2)] = stored(base + pos - 2);
      }
      run_start = pos;
      if (pos > limit) break;
      h = hash_at(input + pos);
    }
  scanned:
    state.repeat = repeat;
  }
  const std::span<const ZstdSeq> found(sequences, static_cast<std::size_t>(seq - sequences));
  // A block without a match (incompressible data) is all literals: no copy.
  if (run_start == start) return {{input + start, end - start}, found};
  take_literals(run_start, end);
  return {{literals, static_cast<std::size_t>(lit - literals)}, found};
}

}  // namespace tarnel::dewrap::zstd
