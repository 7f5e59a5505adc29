#include <cstring>

#include "cas/blake3_impl.h"
#include "platform/byte_order.h"

// GCC schedules x86 code only after register allocation by default. The
// sixteen state words and the block pointer do not fit the fifteen
// registers, and scheduling before allocation as well gives an order that
// spills less on the mixes' chain: a compression measured 3 to 4% faster.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("schedule-insns")
#endif

namespace tarnel::cas::blake3::detail {
namespace {

inline std::uint32_t rotr32(std::uint32_t w, int c) {
  return (w >> c) | (w << (32 - c));
}

// a + m + b with a + m kept as one value, as the vector kernels do: b is
// the word computed last.
[[gnu::always_inline]] inline std::uint32_t add3(std::uint32_t a, std::uint32_t m,
                                                 std::uint32_t b) {
  return with_message(a, m, [](std::uint32_t x, std::uint32_t y) { return x + y; }) + b;
}

inline void g(std::uint32_t* s, int a, int b, int c, int d, std::uint32_t x, std::uint32_t y) {
  s[a] = add3(s[a], x, s[b]);
  s[d] = rotr32(s[d] ^ s[a], 16);
  s[c] = s[c] + s[d];
  s[b] = rotr32(s[b] ^ s[c], 12);
  s[a] = add3(s[a], y, s[b]);
  s[d] = rotr32(s[d] ^ s[a], 8);
  s[c] = s[c] + s[d];
  s[b] = rotr32(s[b] ^ s[c], 7);
}

// The round is a template so that each round's message words are fixed
// registers or stack slots: looked up at run time they cost a load of the
// index before each load of a word.
template <int R>
[[gnu::always_inline]] inline void round_fn(std::uint32_t state[16], const std::uint32_t* msg) {
  constexpr const std::uint8_t* schedule = kMsgSchedule[R];
  g(state, 0, 4, 8, 12, msg[schedule[0]], msg[schedule[1]]);
  g(state, 1, 5, 9, 13, msg[schedule[2]], msg[schedule[3]]);
  g(state, 2, 6, 10, 14, msg[schedule[4]], msg[schedule[5]]);
  g(state, 3, 7, 11, 15, msg[schedule[6]], msg[schedule[7]]);
  g(state, 0, 5, 10, 15, msg[schedule[8]], msg[schedule[9]]);
  g(state, 1, 6, 11, 12, msg[schedule[10]], msg[schedule[11]]);
  g(state, 2, 7, 8, 13, msg[schedule[12]], msg[schedule[13]]);
  g(state, 3, 4, 9, 14, msg[schedule[14]], msg[schedule[15]]);
}

// The block's seven rounds over a state begun from `cv`: compression and
// output each finish from the `state` left behind.
[[gnu::always_inline]] inline void run_rounds(std::uint32_t state[16], const std::uint32_t cv[8],
                                              const std::uint8_t block[kBlockLen],
                                              std::uint8_t block_len, std::uint64_t counter,
                                              std::uint8_t flags) {
  std::uint32_t msg[16];
  for (int i = 0; i < 16; ++i) msg[i] = platform::le::load32(block + 4 * i);
  for (int i = 0; i < 8; ++i) state[i] = cv[i];
  for (int i = 0; i < 4; ++i) state[8 + i] = kIv[i];
  state[12] = static_cast<std::uint32_t>(counter);
  state[13] = static_cast<std::uint32_t>(counter >> 32);
  state[14] = block_len;
  state[15] = flags;
  seven_rounds([&](auto r) __attribute__((always_inline)) { round_fn<r>(state, msg); });
}

// The whole compression, inlined into each caller: called once per block,
// the chaining value would pass through memory and the call between every
// two blocks of an input, on the chain that links them.
[[gnu::always_inline]] inline void compress(std::uint32_t cv[8],
                                            const std::uint8_t block[kBlockLen],
                                            std::uint8_t block_len, std::uint64_t counter,
                                            std::uint8_t flags) {
  std::uint32_t state[16];
  run_rounds(state, cv, block, block_len, counter, flags);
  for (int i = 0; i < 8; ++i) cv[i] = state[i] ^ state[i + 8];
}

}  // namespace

void xof_block_portable(const std::uint32_t key[8], const std::uint8_t block[kBlockLen],
                        std::uint8_t block_len, std::uint64_t counter, std::uint8_t flags,
                        std::uint8_t out[2 * 32]) {
  std::uint32_t state[16];
  run_rounds(state, key, block, block_len, counter, flags);
  for (int i = 0; i < 8; ++i) {
    platform::le::store32(out + 4 * i, state[i] ^ state[i + 8]);
    platform::le::store32(out + 32 + 4 * i, state[i + 8] ^ key[i]);
  }
}

void compress_in_place_portable(std::uint32_t cv[8], const std::uint8_t block[kBlockLen],
                                std::uint8_t block_len, std::uint64_t counter, std::uint8_t flags) {
  compress(cv, block, block_len, counter, flags);
}

void hash_many_portable(const std::uint8_t* const* inputs, std::size_t num_inputs,
                        std::size_t blocks, const std::uint32_t key[8], std::uint64_t counter,
                        bool increment_counter, std::uint8_t flags, std::uint8_t flags_start,
                        std::uint8_t flags_end, std::uint8_t* out) {
  for (std::size_t i = 0; i < num_inputs; ++i) {
    std::uint32_t cv[8];
    std::memcpy(cv, key, sizeof cv);
    std::uint8_t block_flags = flags | flags_start;
    const std::uint8_t* input = inputs[i];
    for (std::size_t b = 0; b < blocks; ++b) {
      if (b + 1 == blocks) block_flags |= flags_end;
      compress(cv, input, kBlockLen, counter, block_flags);
      input += kBlockLen;
      block_flags = flags;
    }
    store_cv(out + 32 * i, cv);
    if (increment_counter) ++counter;
  }
}

}  // namespace tarnel::cas::blake3::detail
