#include <algorithm>
#include <cstring>

#include "cas/blake3_impl.h"
#include "cas/blake3_kernels.h"
#include "platform/cpu.h"

namespace tarnel::cas::blake3 {
namespace {

Kernel widest_kernel() {
  // The kernels are numbered as the instruction-set levels are, AVX-512VL
  // after them.
  const auto level = static_cast<Kernel>(platform::simd_level());
  return level == Kernel::Avx512 && platform::has_avx512vl() ? Kernel::Avx512Vl : level;
}

platform::KernelChoice<Kernel> g_choice{widest_kernel};

}  // namespace

Kernel best_kernel() {
  return g_choice.best();
}
void force_kernel(Kernel kernel) {
  g_choice.force(kernel);
}
void reset_kernel() {
  g_choice.reset();
}
Kernel active_kernel() {
  return g_choice.active();
}

namespace detail {
namespace {

// A remainder of fewer than sixteen inputs. Every step of a compression
// waits on the one before it, so one block costs a chain about as long
// whatever the number of lanes: nine to fifteen inputs take the 16-lane
// kernel with its spare lanes repeating the last input, five to eight two
// row-wise chains of four side by side, and two to four one such chain. A
// lone input takes the scalar code: its steps wait one cycle on each other
// where vector steps wait two, so a chain of scalar mixes for one input is
// quicker than a vector chain with idle lanes.
bool fills_sixteen_lanes(std::size_t num_inputs) {
  return num_inputs > 8;
}
bool fills_two_row_chains(std::size_t num_inputs) {
  return num_inputs > 4;
}

void hash_padded_16(const std::uint8_t* const* inputs, std::size_t num_inputs, std::size_t blocks,
                    const std::uint32_t key[8], std::uint64_t counter, bool increment_counter,
                    std::uint8_t flags, std::uint8_t flags_start, std::uint8_t flags_end,
                    std::uint8_t* out) {
  const std::uint8_t* lanes[16];
  fill_lanes(inputs, num_inputs, lanes);
  std::uint8_t lane_out[16 * 32];
  hash_many_16(lanes, blocks, key, counter, increment_counter, flags, flags_start, flags_end,
               lane_out);
  std::memcpy(out, lane_out, num_inputs * 32);
}

// One hash_many call's inputs as the kernels work through them: what they
// share and how far they have got.
struct Batch {
  const std::uint8_t* const* inputs;
  std::size_t num_inputs;
  std::size_t blocks;
  const std::uint32_t* key;
  std::uint64_t counter;
  bool increment_counter;
  std::uint8_t flags, flags_start, flags_end;
  std::uint8_t* out;

  // Hands the next `count` inputs to `kernel` and moves past them.
  template <typename Fn>
  void take(std::size_t count, Fn kernel) {
    kernel(inputs, count, blocks, key, counter, increment_counter, flags, flags_start, flags_end,
           out);
    inputs += count;
    num_inputs -= count;
    out += count * 32;
    if (increment_counter) counter += count;
  }
  // Whole groups of `lanes` inputs, for a kernel of exactly that many.
  void whole_groups(std::size_t lanes, HashGroupFn kernel) {
    while (num_inputs >= lanes) {
      take(lanes, [kernel](const std::uint8_t* const* in, std::size_t, auto... rest) {
        kernel(in, rest...);
      });
    }
  }
};

}  // namespace

void hash_many(const std::uint8_t* const* inputs, std::size_t num_inputs, std::size_t blocks,
               const std::uint32_t key[8], std::uint64_t counter, bool increment_counter,
               std::uint8_t flags, std::uint8_t flags_start, std::uint8_t flags_end,
               std::uint8_t* out) {
  Batch batch{inputs, num_inputs,  blocks,    key, counter, increment_counter,
              flags,  flags_start, flags_end, out};
  const Kernel kernel = active_kernel();
  if (kernel >= Kernel::Avx512) {
    batch.whole_groups(32, hash_many_32);
    batch.whole_groups(16, hash_many_16);
    if (fills_sixteen_lanes(batch.num_inputs)) {
      batch.take(batch.num_inputs, hash_padded_16);
      return;
    }
    if (fills_two_row_chains(batch.num_inputs)) {
      batch.take(batch.num_inputs, hash_eight_rows_wide);
      return;
    }
  }
  if (kernel >= Kernel::Avx2) {
    batch.whole_groups(8, hash_many_8);
    const auto hash_few = kernel >= Kernel::Avx512 ? hash_few_rows_wide : hash_few_rows;
    while (batch.num_inputs > 1) batch.take(std::min<std::size_t>(batch.num_inputs, 4), hash_few);
    if (batch.num_inputs == 0) return;
  }
  if (kernel >= Kernel::Sse41) batch.whole_groups(4, hash_many_4);
  batch.take(batch.num_inputs, hash_many_portable);
}

}  // namespace detail

void xof_blocks(const HashMode& mode, std::span<const std::uint8_t> message, std::uint64_t first,
                std::span<std::uint8_t> out) {
  std::uint8_t block[kBlockLen] = {};
  const std::size_t length = std::min(message.size(), kBlockLen);
  if (length > 0) std::memcpy(block, message.data(), length);
  const auto flags = static_cast<std::uint8_t>(mode.flags | kChunkStart | kChunkEnd | kRoot);
  const auto block_len = static_cast<std::uint8_t>(length);
  constexpr std::size_t kOutLen = 2 * 32;
  std::size_t blocks = out.size() / kOutLen;
  std::uint8_t* at = out.data();
  if (active_kernel() >= Kernel::Avx2) {
    for (; blocks >= 8; blocks -= 8, first += 8, at += 8 * kOutLen) {
      detail::xof_blocks_8(mode.key.data(), block, block_len, first, flags, at);
    }
  }
  for (; blocks > 0; --blocks, ++first, at += kOutLen) {
    detail::xof_block_portable(mode.key.data(), block, block_len, first, flags, at);
  }
}

}  // namespace tarnel::cas::blake3
