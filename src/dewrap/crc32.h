#pragma once
// CRC-32 of ISO 3309 / ITU-T V.42 as zip and gzip use it: reflected
// polynomial 0xEDB88320, initial value and final XOR 0xFFFFFFFF.

#include <cstdint>
#include <span>

namespace tarnel::dewrap {

std::uint32_t crc32(std::span<const std::uint8_t> data);

// Continues a CRC over more data: crc32_update(crc32(a), b) == crc32(a + b).
std::uint32_t crc32_update(std::uint32_t crc, std::span<const std::uint8_t> data);

}  // namespace tarnel::dewrap
