#pragma once
// The BLAKE3 reference C library built four times, each limited to one
// instruction-set width, so each of our kernels can be timed beside the
// reference kernel of the same width in one process. Built by
// bench/CMakeLists.txt from ../shared/ref/blake3-c when that folder exists.

#include <cstddef>
#include <cstdint>

extern "C" {
void tarnel_blake3_ref_portable(const void* input, std::size_t size, std::uint8_t out[32]);
void tarnel_blake3_ref_sse41(const void* input, std::size_t size, std::uint8_t out[32]);
void tarnel_blake3_ref_avx2(const void* input, std::size_t size, std::uint8_t out[32]);
void tarnel_blake3_ref_avx512(const void* input, std::size_t size, std::uint8_t out[32]);
}
