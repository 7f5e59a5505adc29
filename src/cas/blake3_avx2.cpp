// The 8-lane BLAKE3 kernel built for AVX2 (see blake3_lanes8.h): a rotation
// by 12 or 7 bits takes two shifts and an or.

#include <immintrin.h>

#include <cstdint>

#include "cas/blake3_impl.h"
#include "cas/blake3_lanes8.h"

namespace tarnel::cas::blake3::detail {
namespace {

// The byte-shuffle masks of the 16- and 8-bit rotations are memory
// operands: given intrinsics the compiler keeps both masks in registers and
// spills state words to make room.
alignas(32) constexpr std::uint8_t kRot16Mask[32] = {2, 3,  0,  1,  6,  7, 4,  5,  10, 11, 8,
                                                     9, 14, 15, 12, 13, 2, 3,  0,  1,  6,  7,
                                                     4, 5,  10, 11, 8,  9, 14, 15, 12, 13};
// The indices are written out twice because vpshufb shuffles each 128-bit half by itself, counting
// from that half's start.
alignas(32) constexpr std::uint8_t kRot8Mask[32] = {1, 2,  3,  0,  5,  6, 7,  4,  9,  10, 11,
                                                    8, 13, 14, 15, 12, 1, 2,  3,  0,  5,  6,
                                                    7, 4,  9,  10, 11, 8, 13, 14, 15, 12};

// The vector operations that the shared lane and column templates take as a parameter, each
// working on eight 32-bit words at once.
struct Ops {
  using V = __m256i;
  static V splat(std::uint32_t w) { return _mm256_set1_epi32(static_cast<int>(w)); }
  static V add(V a, V b) { return _mm256_add_epi32(a, b); }
  static V xor_(V a, V b) { return _mm256_xor_si256(a, b); }
  static V rot16(V x) {
    // Operands are in AT&T order, the mask first and the destination last; "+x" marks x as both
    // read and written.
    asm("vpshufb %1, %0, %0" : "+x"(x) : "m"(kRot16Mask));
    return x;
  }
  static V rot8(V x) {
    asm("vpshufb %1, %0, %0" : "+x"(x) : "m"(kRot8Mask));
    return x;
  }
  // Rotates right: for 7 bits, the word shifted right by 7 is joined with the same word shifted
  // left by 25.
  static V rotate(V x, int bits) {
    return _mm256_or_si256(_mm256_srli_epi32(x, bits), _mm256_slli_epi32(x, 32 - bits));
  }
};

}  // namespace

void hash_many_8(const std::uint8_t* const* inputs, std::size_t blocks, const std::uint32_t key[8],
                 std::uint64_t counter, bool increment_counter, std::uint8_t flags,
                 std::uint8_t flags_start, std::uint8_t flags_end, std::uint8_t* out) {
  lanes8::hash_eight<Ops>(inputs, blocks, key, counter, increment_counter, flags, flags_start,
                          flags_end, out);
}

// Computes eight output blocks of one message, 512 bytes in all. Key, block and flags are the same
// in every lane and only the counter differs. kRoot is not added here, so flags must already hold
// what the caller wants.
void xof_blocks_8(const std::uint32_t key[8], const std::uint8_t block[kBlockLen],
                  std::uint8_t block_len, std::uint64_t counter, std::uint8_t flags,
                  std::uint8_t* out) {
  using V = __m256i;
  V m[16];
  for (int i = 0; i < 16; ++i) m[i] = Ops::splat(platform::le::load32(block + 4 * i));
  V counter_low;
  V counter_high;
  lanes8::counter_vectors(counter, true, counter_low, counter_high);
  V v[16] = {Ops::splat(key[0]), Ops::splat(key[1]), Ops::splat(key[2]),    Ops::splat(key[3]),
             Ops::splat(key[4]), Ops::splat(key[5]), Ops::splat(key[6]),    Ops::splat(key[7]),
             Ops::splat(kIv[0]), Ops::splat(kIv[1]), Ops::splat(kIv[2]),    Ops::splat(kIv[3]),
             counter_low,        counter_high,       Ops::splat(block_len), Ops::splat(flags)};
  columns::rounds<Ops>(v, m);
  V low[8];
  V high[8];
  for (int i = 0; i < 8; ++i) {
    // Extended output uses all sixteen state words. The low half is formed like a chaining value,
    // and the high half mixes the input key back in.
    low[i] = Ops::xor_(v[i], v[i + 8]);
    high[i] = Ops::xor_(v[i + 8], Ops::splat(key[i]));
  }
  // Before this each vector holds one word of all eight lanes; afterwards each holds eight
  // consecutive words of one lane, ready to store.
  lanes8::transpose8(low);
  lanes8::transpose8(high);
  for (int lane = 0; lane < 8; ++lane) {
    // Lane 3, for example, fills bytes 192 to 223 from low and 224 to 255 from high. The stores
    // are unaligned, so out may start at any address.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 64 * lane), low[lane]);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 64 * lane + 32), high[lane]);
  }
}

}  // namespace tarnel::cas::blake3::detail
