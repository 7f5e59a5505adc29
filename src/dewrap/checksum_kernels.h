#pragma once
// The vector kernels of CRC-32 and Adler-32 behind their one dispatch point
// in crc32.cpp and adler32.cpp. Tests force the portable path to show that
// both give the same values.

#include <cstddef>
#include <cstdint>

namespace tarnel::dewrap {

enum class ChecksumKernel { Portable, Vector, Vector256, Wide };

// Vector where this processor has carry-less multiplication or AVX2;
// Vector256 where it also multiplies 256-bit vectors carry-less (CRC-32
// only; Adler-32 keeps its AVX2 kernel); Wide where it has a 512-bit kernel
// of either checksum (carry-less multiplication of 512-bit vectors for
// CRC-32, byte multiply-accumulate for Adler-32). Each checksum takes the
// widest of its own at or below the level, where the processor has it.
ChecksumKernel best_checksum_kernel();
// Caps the kernels used from now on (never wider than the processor allows).
void force_checksum_kernel(ChecksumKernel kernel);
void reset_checksum_kernel();
ChecksumKernel active_checksum_kernel();

namespace detail {

// CRC-32 register (not inverted) after folding `n` bytes into `state`;
// n is at least 64 and a multiple of 16. Needs PCLMULQDQ and SSE4.1.
std::uint32_t crc32_fold_pclmul(std::uint32_t state, const std::uint8_t* p, std::size_t n);

// The same on 256-bit vectors; n is at least 128 and a multiple of 16.
// Needs VPCLMULQDQ and AVX2.
std::uint32_t crc32_fold_vpclmul256(std::uint32_t state, const std::uint8_t* p, std::size_t n);

// The same on 512-bit vectors; n is at least 256 and a multiple of 16.
// Needs VPCLMULQDQ and AVX-512F.
std::uint32_t crc32_fold_vpclmul(std::uint32_t state, const std::uint8_t* p, std::size_t n);

// Adler-32 after `n` more bytes, from the running value. Needs AVX2.
std::uint32_t adler32_avx2(std::uint32_t adler, const std::uint8_t* p, std::size_t n);

// The same, also copying the `n` bytes to `to`, which must not overlap
// them. Needs AVX2.
std::uint32_t adler32_copy_avx2(std::uint32_t adler, std::uint8_t* to, const std::uint8_t* p,
                                std::size_t n);

// The same on 512-bit vectors. Needs AVX-512BW and AVX-512 VNNI.
std::uint32_t adler32_vnni(std::uint32_t adler, const std::uint8_t* p, std::size_t n);

}  // namespace detail
}  // namespace tarnel::dewrap
