// The 8-lane BLAKE3 kernel built for AVX-512VL (see blake3_lanes8.h): the
// same 256-bit vectors as AVX2, but every rotation is one instruction and
// 32 registers leave room for the whole state. Used where sixteen lanes
// would stand half empty.

#include "platform/avx512_intrinsics.h"

#include <cstdint>

#include "cas/blake3_impl.h"
#include "cas/blake3_lanes8.h"
#include "cas/blake3_in_written_order.h"

namespace tarnel::cas::blake3::detail {
namespace {

struct Ops {
  using V = __m256i;
  static constexpr bool kSixteenRegisters = false;
  static V splat(std::uint32_t w) { return _mm256_set1_epi32(static_cast<int>(w)); }
  static V add(V a, V b) { return _mm256_add_epi32(a, b); }
  static V xor_(V a, V b) { return _mm256_xor_si256(a, b); }
  static V rot16(V x) { return _mm256_ror_epi32(x, 16); }
  static V rot8(V x) { return _mm256_ror_epi32(x, 8); }
  static V rotate(V x, int bits) {
    return bits == 12 ? _mm256_ror_epi32(x, 12) : _mm256_ror_epi32(x, 7);
  }
};

}  // namespace

void hash_many_8_vl(const std::uint8_t* const* inputs, std::size_t blocks,
                    const std::uint32_t key[8], std::uint64_t counter, bool increment_counter,
                    std::uint8_t flags, std::uint8_t flags_start, std::uint8_t flags_end,
                    std::uint8_t* out) {
  lanes8::hash_eight<Ops>(inputs, blocks, key, counter, increment_counter, flags, flags_start,
                          flags_end, out);
}

}  // namespace tarnel::cas::blake3::detail
