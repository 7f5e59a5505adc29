#pragma once
// Copies of the LZ decoders (LZ4, Zstandard and DEFLATE) that move whole 8-
// and 16-byte words and so write past the bytes asked for. Always inlined:
// kernel files built for wider instruction sets include them, and no
// out-of-line copy of theirs may serve other callers. Callers keep at least
// kWildCopyOverrun writable bytes past every copy's end inside their buffer
// and trim the buffer afterwards.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tarnel::dewrap {

// The most any copy below writes past op + length (copy_match_wild's
// two-word steps).
inline constexpr std::size_t kWildCopyOverrun = 32;

// Runs of one byte up to this long are stored inline by copy_match_wild.
inline constexpr std::size_t kShortRun = 288;

// Non-overlapping (or source at least 16 bytes behind); reads as far past
// src + length as it writes past dst + length.
[[gnu::always_inline]] inline void wild_copy16(std::uint8_t* dst, const std::uint8_t* src, std::size_t length) {
  std::uint8_t* const end = dst + length;
  do {
    std::memcpy(dst, src, 16);
    dst += 16;
    src += 16;
  } while (dst < end);
}

// Non-overlapping (or source at least 32 bytes behind): 16 bytes, which
// serve most literal runs, then 32 bytes a step. Reads and writes up to
// kWildCopyOverrun - 1 bytes past src + length and dst + length.
[[gnu::always_inline]] inline void wild_copy32(std::uint8_t* dst, const std::uint8_t* src, std::size_t length) {
  std::memcpy(dst, src, 16);
  for (std::size_t done = 16; done < length; done += 32) {
    // Hides the step from the compiler, which would otherwise turn the loop
    // into a call to memcpy that costs more than the copy of a short run.
    asm("" : "+r"(done));
    std::memcpy(dst + done, src + done, 16);
    std::memcpy(dst + done + 16, src + done + 16, 16);
  }
}

// The rest of a match whose bytes repeat every `step` bytes (16 to 31),
// its first 16 bytes already at op: the words at `first` and `second` (the
// bytes that belong at op and op + 16, read only now, since `second` may
// lie partly in what was just stored) are stored again every step, with no
// load waiting on a store just made.
[[gnu::always_inline]] inline void repeat_pattern(std::uint8_t* op, const std::uint8_t* first,
                                                  const std::uint8_t* second, std::size_t step,
                                                  std::size_t length) {
  std::uint8_t a[16], b[16];
  std::memcpy(a, first, 16);
  std::memcpy(b, second, 16);
  std::memcpy(op + 16, b, 16);
  for (std::size_t done = step; done < length; done += step) {
    std::memcpy(op + done, a, 16);
    std::memcpy(op + done + 16, b, 16);
  }
}

// A match at least 16 bytes back, in 16-byte words taken in order: each
// word read lies wholly before the one being stored, so it holds its final
// bytes. The first kFirstWords words serve nearly every match, so they are
// stored with no test of the length, whose outcome the processor could not
// foresee; longer matches go on two words per step, as many as it keeps in
// flight. Below 32 bytes back the second word reads what the first just
// stored and waits for it; callers that would rather pay that than a branch
// on the offset call this for offsets of 16 up.
template <std::size_t kFirstWords = 2>
[[gnu::always_inline]] inline void copy_match_far(std::uint8_t* op, std::size_t offset, std::size_t length) {
  const std::uint8_t* const match = op - offset;
  for (std::size_t word = 0; word < kFirstWords; ++word) std::memcpy(op + 16 * word, match + 16 * word, 16);
  for (std::size_t done = 16 * kFirstWords; done < length; done += 32) {
    std::memcpy(op + done, match + done, 16);
    std::memcpy(op + done + 16, match + done + 16, 16);
  }
}

// A match `offset` bytes back in the same buffer (offset at least 1, source
// entirely before op; or an empty match at offset 0, which only stores 16
// bytes of slack), overlapping copies repeating bytes as LZ formats
// require. Runs of one byte are a fill. Other offsets below 16 first write
// 16 bytes of the pattern, offsets below 8 spreading it into 8-byte words;
// any offset below 32 then repeats every `step` bytes (the offset, or its
// smallest multiple of at least 16), so the rest is two words stored again
// and again.
[[gnu::always_inline]] inline void copy_match_wild(std::uint8_t* op, std::size_t offset, std::size_t length) {
  static constexpr unsigned kSpread[8] = {0, 1, 2, 1, 0, 4, 4, 4};
  static constexpr int kBack[8] = {0, 0, 0, -1, -4, 1, 2, 3};
  // The smallest multiple of each offset that is at least 16.
  static constexpr unsigned kPeriod16[16] = {0, 16, 16, 18, 16, 20, 18, 21, 16, 18, 20, 22, 24, 26, 28, 30};
  const std::uint8_t* match = op - offset;
  if (offset >= 32) {
    copy_match_far(op, offset, length);
    return;
  }
  if (offset >= 16) {
    std::memcpy(op, match, 16);
    if (length <= 16) return;
    repeat_pattern(op, match, match + 16, offset, length);
    return;
  }
  if (offset == 1) {
    // A run as long as DEFLATE's longest match is written in 32-byte steps
    // of the byte, sparing a call; longer ones are left to memset.
    if (length <= kShortRun) {
      std::uint8_t run[16];
      std::memset(run, *match, sizeof run);
      for (std::size_t done = 0; done < length; done += 32) {
        std::memcpy(op + done, run, 16);
        std::memcpy(op + done + 16, run, 16);
      }
    } else {
      std::memset(op, *match, length);
    }
    return;
  }
  // The first 16 bytes, offsets below 8 spreading the pattern into 8-byte
  // words whose period divides the distance that remains.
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
  std::memcpy(op + 8, match, 8);
  if (length <= 16) return;
  const std::size_t step = kPeriod16[offset];
  repeat_pattern(op, op, op + 16 - step, step, length);
}

// A match `offset` bytes back (offset at least 1), written exactly: nothing
// past op + length is touched. Overlapping matches copy the repeating
// pattern in pieces that double each step, so a short period costs a few
// bulk copies, never a byte loop.
[[gnu::always_inline]] inline void copy_match_exact(std::uint8_t* op, std::size_t offset, std::size_t length) {
  const std::uint8_t* const match = op - offset;
  if (offset == 1) {
    std::memset(op, *match, length);
    return;
  }
  // Every piece but the last is a whole number of periods, so the bytes from
  // `match` on repeat from op + done as well, and a piece no longer than
  // offset + done never overlaps its source.
  for (std::size_t done = 0; done < length;) {
    const std::size_t piece = std::min(offset + done, length - done);
    std::memcpy(op + done, match, piece);
    done += piece;
  }
}

}  // namespace tarnel::dewrap
