#pragma once
// Internals shared by the BLAKE3 front end and its kernels. Only the kernel
// files are compiled with wider instruction sets; nothing else sees an
// intrinsic.

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "cas/blake3.h"
#include "platform/byte_order.h"

namespace tarnel::cas::blake3::detail {

inline constexpr std::uint8_t kMsgSchedule[7][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8},
    {3, 4, 10, 12, 13, 2, 7, 14, 6, 5, 9, 0, 11, 15, 8, 1},
    {10, 7, 12, 9, 14, 3, 13, 15, 4, 0, 11, 2, 5, 8, 1, 6},
    {12, 13, 9, 11, 15, 10, 14, 8, 7, 2, 5, 3, 0, 1, 6, 4},
    {9, 14, 11, 5, 8, 12, 15, 1, 13, 3, 0, 10, 2, 6, 4, 7},
    {11, 15, 5, 0, 1, 9, 8, 6, 14, 10, 2, 12, 3, 4, 7, 13},
};

template <typename Round, int... R>
[[gnu::always_inline]] inline void rounds_in_order(Round& round, std::integer_sequence<int, R...>) {
  (round(std::integral_constant<int, R>{}), ...);
}

// Calls round(std::integral_constant<int, R>) for R = 0 to 6: every
// compression's rounds, each with its message schedule fixed when compiled.
// The callers' lambdas are marked always_inline too: a round left as a call
// would keep the state in memory.
template <typename Round>
[[gnu::always_inline]] inline void seven_rounds(Round&& round) {
  rounds_in_order(round, std::make_integer_sequence<int, 7>{});
}

// The first step of every mix, a + m + b, needs a + m to stay one value: b is
// the word computed last, so it must be added last. Left to itself the
// compiler may reassociate the sum as (b + m) + a, which puts a second add
// on each round's critical path. The kernels pass their vector add; the
// scalar code passes a plain one.
template <typename V, typename Add>
[[gnu::always_inline]] inline V with_message(V a, V m, Add add) {
  V sum = add(a, m);
  if constexpr (std::is_integral_v<V>) {
    asm("" : "+r"(sum));
  } else {
    asm("" : "+v"(sum));
  }
  return sum;
}

// Compresses one block into the chaining value cv (8 words), in place.
void compress_in_place_portable(std::uint32_t cv[8], const std::uint8_t block[kBlockLen],
                                std::uint8_t block_len, std::uint64_t counter, std::uint8_t flags);

// One root compression's whole 64-byte output (its extendable output block
// number `counter`), of a block already zero-padded to 64 bytes.
void xof_block_portable(const std::uint32_t key[8], const std::uint8_t block[kBlockLen],
                        std::uint8_t block_len, std::uint64_t counter, std::uint8_t flags,
                        std::uint8_t out[2 * 32]);
// Eight such outputs side by side (AVX2): counters counter to counter + 7,
// 512 bytes into out.
void xof_blocks_8(const std::uint32_t key[8], const std::uint8_t block[kBlockLen],
                  std::uint8_t block_len, std::uint64_t counter, std::uint8_t flags,
                  std::uint8_t* out);

// The multi-input compression: each of num_inputs inputs is `blocks` whole
// blocks long; inputs share the key and flags. With increment_counter, input
// i takes counter + i. flags_start goes on each input's first block and
// flags_end on its last. Writes 32 bytes per input to out.
using HashManyFn = void (*)(const std::uint8_t* const* inputs, std::size_t num_inputs,
                            std::size_t blocks, const std::uint32_t key[8], std::uint64_t counter,
                            bool increment_counter, std::uint8_t flags, std::uint8_t flags_start,
                            std::uint8_t flags_end, std::uint8_t* out);

void hash_many_portable(const std::uint8_t* const* inputs, std::size_t num_inputs,
                        std::size_t blocks, const std::uint32_t key[8], std::uint64_t counter,
                        bool increment_counter, std::uint8_t flags, std::uint8_t flags_start,
                        std::uint8_t flags_end, std::uint8_t* out);

// A kernel for exactly as many inputs as it has lanes: hash_many's arguments
// without num_inputs.
using HashGroupFn = void (*)(const std::uint8_t* const* inputs, std::size_t blocks,
                             const std::uint32_t key[8], std::uint64_t counter,
                             bool increment_counter, std::uint8_t flags, std::uint8_t flags_start,
                             std::uint8_t flags_end, std::uint8_t* out);

// The same for exactly 4 inputs (SSE4.1), 8 (AVX2) and 16 (AVX-512F). Only
// the dispatcher calls them, and only when the processor and the operating
// system support the extension.
void hash_many_4(const std::uint8_t* const* inputs, std::size_t blocks, const std::uint32_t key[8],
                 std::uint64_t counter, bool increment_counter, std::uint8_t flags,
                 std::uint8_t flags_start, std::uint8_t flags_end, std::uint8_t* out);
void hash_many_8(const std::uint8_t* const* inputs, std::size_t blocks, const std::uint32_t key[8],
                 std::uint64_t counter, bool increment_counter, std::uint8_t flags,
                 std::uint8_t flags_start, std::uint8_t flags_end, std::uint8_t* out);
void hash_many_16(const std::uint8_t* const* inputs, std::size_t blocks, const std::uint32_t key[8],
                  std::uint64_t counter, bool increment_counter, std::uint8_t flags,
                  std::uint8_t flags_start, std::uint8_t flags_end, std::uint8_t* out);

// Two groups of sixteen (AVX-512F), compressed side by side so that one
// group's steps fill the vector units the other's chain leaves idle.
void hash_many_32(const std::uint8_t* const* inputs, std::size_t blocks, const std::uint32_t key[8],
                  std::uint64_t counter, bool increment_counter, std::uint8_t flags,
                  std::uint8_t flags_start, std::uint8_t flags_end, std::uint8_t* out);

// Up to four inputs compressed row-wise (AVX2): the column-wise kernels
// would leave most of their lanes empty.
void hash_few_rows(const std::uint8_t* const* inputs, std::size_t num_inputs, std::size_t blocks,
                   const std::uint32_t key[8], std::uint64_t counter, bool increment_counter,
                   std::uint8_t flags, std::uint8_t flags_start, std::uint8_t flags_end,
                   std::uint8_t* out);

// The same in 512-bit vectors, four inputs to one chain (AVX-512F).
void hash_few_rows_wide(const std::uint8_t* const* inputs, std::size_t num_inputs,
                        std::size_t blocks, const std::uint32_t key[8], std::uint64_t counter,
                        bool increment_counter, std::uint8_t flags, std::uint8_t flags_start,
                        std::uint8_t flags_end, std::uint8_t* out);

// Five to eight inputs as two such chains side by side (AVX-512F).
void hash_eight_rows_wide(const std::uint8_t* const* inputs, std::size_t num_inputs,
                          std::size_t blocks, const std::uint32_t key[8], std::uint64_t counter,
                          bool increment_counter, std::uint8_t flags, std::uint8_t flags_start,
                          std::uint8_t flags_end, std::uint8_t* out);

// Dispatching entry: picks the widest kernel the processor (or a test) allows.
void hash_many(const std::uint8_t* const* inputs, std::size_t num_inputs, std::size_t blocks,
               const std::uint32_t key[8], std::uint64_t counter, bool increment_counter,
               std::uint8_t flags, std::uint8_t flags_start, std::uint8_t flags_end,
               std::uint8_t* out);

// The inputs of a kernel wider than their number (at least one): spare lanes
// repeat the last input, and the caller drops their results. Always inlined:
// kernel files built for different instruction sets instantiate it, and
// one shared out-of-line copy could carry instructions another processor
// lacks.
template <std::size_t Lanes>
[[gnu::always_inline]] inline void fill_lanes(const std::uint8_t* const* inputs,
                                              std::size_t num_inputs,
                                              const std::uint8_t* (&lanes)[Lanes]) {
  for (std::size_t i = 0; i < Lanes; ++i) lanes[i] = inputs[i < num_inputs ? i : num_inputs - 1];
}

inline void store_cv(std::uint8_t out[32], const std::uint32_t cv[8]) {
  for (int i = 0; i < 8; ++i) platform::le::store32(out + 4 * i, cv[i]);
}

}  // namespace tarnel::cas::blake3::detail
