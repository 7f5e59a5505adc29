#pragma once
// Content-defined chunking: where one chunk of a stream ends and the next
// begins. A cut is placed at a position whose score is the highest within
// 16 KiB on either side, so boundaries depend only on the bytes near them and
// an edit moves only the boundaries next to it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "cas/cdc_kernels.h"

#include "platform/byte_order.h"

namespace tarnel::cas::cdc {

inline constexpr std::size_t kWindowLen = 52;         // bytes p .. p + 51 score position p
inline constexpr std::size_t kWindowTail = kWindowLen - 1;
inline constexpr std::size_t kWordDistance = 48;      // the second word of a window
inline constexpr std::uint32_t kScoreMultiplier = 0x9E3779B9;
inline constexpr std::uint32_t kWordsDifferBit = 0x80000000;

inline constexpr std::uint64_t kBlockLen = 1024;
inline constexpr std::uint64_t kReach = 16384;        // a cut outranks everything this close
inline constexpr std::uint64_t kReachBlocks = kReach / kBlockLen;
inline constexpr std::uint64_t kMaxChunkLen = 131072;
inline constexpr std::uint64_t kGapFirst = 8192;      // fallback cuts fall in base + 8 KiB ..
inline constexpr std::uint64_t kGapLast = 32768;      // .. base + 32 KiB inclusive
inline constexpr std::size_t kRingLen = 256;
// Enough for every block and edge that a candidate up to the chunk limit
// needs, so cuts never depend on how the caller's reads fell.
inline constexpr std::size_t kMinFeed = 149556;

// The score of the position whose 52-byte window starts at `window`.
inline std::uint32_t position_score(const std::uint8_t* window) {
  std::uint32_t a = platform::le::load32(window);
  std::uint32_t b = platform::le::load32(window + kWordDistance);
  std::uint32_t score = ((a + 2 * b) * kScoreMultiplier) >> 1;
  return a != b ? score | kWordsDifferBit : score;
}

// Cuts one stream into chunks. Contract for callers:
//   - one Cutter per stream, never reused;
//   - every call hands over the stream's bytes from the current chunk's start
//     (the bytes left over from the previous call, unchanged, then more);
//   - a call that is not at the end must hold at least kMinFeed bytes, else it
//     gives nothing and asks for more;
//   - a returned length n means the first n bytes of the buffer are the next
//     chunk; nothing with at_end set means the stream is used up.
// Each chunk is 1 to 131,072 bytes; only the last may be shorter than 8,192.
// A Cutter belongs to one thread at a time; it allocates nothing.
class Cutter {
 public:
  // The scorer of the processor (or the one tests forced) at construction.
  Cutter();
  explicit Cutter(const Scorer& scorer);

  std::optional<std::size_t> cut(std::span<const std::uint8_t> buffer, bool at_end);

  std::uint64_t base() const { return base_; }

 private:
  struct View;

  std::optional<std::uint64_t> find_cut(const View& view);
  bool is_cut(const View& view, std::uint64_t block, std::uint64_t& cut_at) const;
  bool is_block_peak(std::uint64_t block, std::uint32_t score) const;
  void score_ahead(const View& view, std::uint64_t block);
  std::uint32_t stored_score(std::uint64_t block) const;
  std::size_t give_out(const View& view);
  std::size_t cut_gap(const View& view);
  static std::optional<std::uint64_t> last_position_with(const View& view, std::uint64_t first,
                                                         std::uint64_t last, std::uint32_t score);
  std::size_t advance(std::uint64_t position);

  bool pending_ = false;
  std::uint64_t pending_at_ = 0;
  Scorer scorer_;
  std::uint64_t base_ = 0;
  std::array<std::uint32_t, kRingLen> block_scores_{};
  std::uint64_t scored_ = 0;
  std::uint64_t candidate_ = kReachBlocks;
};

}  // namespace tarnel::cas::cdc
