#pragma once
// Copies of the LZ decoders (LZ4 and Zstandard) that move whole 8- and
// 16-byte words and so write past the bytes asked for. Callers keep at least
// kWildCopyOverrun writable bytes past every copy's end inside their buffer
// and trim the buffer afterwards.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tarnel::dewrap {

// The most any copy below writes past op + length (copy_match_wild's
// two-word steps).
inline constexpr std::size_t kWildCopyOverrun = 32;

// Non-overlapping (or source at least 16 bytes behind); reads as far past
// src + length as it writes past dst + length.
inline void wild_copy16(std::uint8_t* dst, const std::uint8_t* src, std::size_t length) {
  std::uint8_t* const end = dst + length;
  do {
    std::memcpy(dst, src, 16);
    dst += 16;
    src += 16;
  } while (dst < end);
}

// A match `offset` bytes back in the same buffer (offset at least 1, source
// entirely before op), overlapping copies repeating bytes as LZ formats
// require. Offsets below 8 first spread the pattern into one 8-byte word
// whose period divides the distance that remains, so even runs of one byte
// copy a word at a time.
inline void copy_match_wild(std::uint8_t* op, std::size_t offset, std::size_t length) {
  static constexpr unsigned kSpread[8] = {0, 1, 2, 1, 0, 4, 4, 4};
  static constexpr int kBack[8] = {0, 0, 0, -1, -4, 1, 2, 3};
  std::uint8_t* const end = op + length;
  const std::uint8_t* match = op - offset;
  if (offset >= 16) {
    // The first word alone serves most matches; longer ones move two words
    // per step, as many as the processor can keep in flight.
    std::memcpy(op, match, 16);
    for (std::size_t done = 16; done < length; done += 32) {
      std::memcpy(op + done, match + done, 16);
      std::memcpy(op + done + 16, match + done + 16, 16);
    }
    return;
  }
  if (offset < 8) {
    op[0] = match[0];
    op[1] = match[1];
    op[2] = match[2];
    op[3] = match[3];
    match += kSpread[offset];
    std::memcpy(op + 4, match, 4);
    match -= kBack[offset];
  } else {
    std::memcpy(op, match, 8);
    match += 8;
  }
  op += 8;
  while (op < end) {
    std::memcpy(op, match, 8);
    op += 8;
    match += 8;
  }
}

}  // namespace tarnel::dewrap
