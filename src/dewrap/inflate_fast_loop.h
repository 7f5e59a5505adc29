#pragma once
// The inflater's fast loop and what it reads, shared by the kernel files:
// inflate.cpp (any processor) and inflate_bmi2.cpp. The tables are plain
// types; every function here has internal linkage, so no copy built for one
// instruction set can stand in for the other's.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "dewrap/deflate_format.h"
#include "dewrap/wild_copy.h"
#include "platform/byte_order.h"

namespace tarnel::dewrap::deflate {

// Codes of up to this many bits decode with one lookup: every literal of
// most texts and binaries, so the fast loop rarely leaves for long codes.
inline constexpr unsigned kFastBits = 11;

// Which code a table decodes; a cell's meaning differs by it.
enum class Alphabet { kCodeLengths, kLiteralLength, kDistance };

// A canonical Huffman decoding table: codes of up to kBits bits decode with
// one lookup of a cell (see `cell`), which both the fast loop and the
// careful path read; longer codes decode canonically from per-length
// counts and the symbols sorted by code. One table per alphabet, as a
// dynamic block builds three and may be only a few hundred tokens long.
// build_table writes every cell it reads, so the large arrays are left
// uninitialised: zeroing them first cost more than decoding a short block.
template <unsigned kBits>
struct HuffmanTable {
  std::array<std::uint32_t, 1u << kBits> cells;
  std::array<std::uint16_t, format::kMaxCodeLength + 1> count{};
  std::array<std::uint16_t, format::kLiteralLengthSymbols>
      sorted;  // the first code_count hold symbols
  unsigned code_count = 0;
  unsigned max_length = 0;
  Alphabet alphabet = Alphabet::kCodeLengths;
  // Canonical decoding state after the first kBits lengths, where codes
  // that miss the cells continue.
  int first_long = 0;
  int index_long = 0;
};

// Code-length codes are at most 7 bits long, so their table needs no more
// cells than that and no long path.
using CodeLengthTable = HuffmanTable<format::kMaxCodeLengthCodeLength>;
using SymbolTable = HuffmanTable<kFastBits>;

// Where the fast loop stands: the input and output positions and the bit
// buffer, taken from the inflater and handed back to it.
struct FastCursor {
  const std::uint8_t* ip;
  std::uint8_t* op;
  std::uint64_t bits;
  unsigned count;
};

// How far the fast loop may go: it starts no token with the input past
// `in_last` (kFastInput bytes before its end) or the output past `out_last`
// (kFastRoom bytes before the room's end), and takes no match that reaches
// before `history`.
struct FastBounds {
  const std::uint8_t* in_last;
  std::uint8_t* out_last;
  const std::uint8_t* history;
};

namespace detail {

// decode_fast_tokens below built for processors with BMI2 (inflate_bmi2.cpp).
void decode_fast_tokens_bmi2(FastCursor& cursor, const FastBounds& bounds, const SymbolTable& lit,
                             const SymbolTable& dist);

}  // namespace detail

namespace {

// A table cell: bits 0-7 the bits a token takes (its code and the extra
// bits that follow it), bits 8-13 the code's length, bit 14 a literal, bit
// 15 a length or distance, bits 16-31 the literal or the base the extra
// bits are added to. Any other short code (a code length, the end of
// block, symbols the format does not have) has neither flag and its symbol
// in bits 16-31, so the fast loop sends it to the careful path; a cell of
// no short code (a longer code's first bits, or no code at all) is 0. The
// flags sit above the code's six bits because a shift reads only the low
// six bits of its count: the code's length needs no mask to shift by.
namespace cell {
constexpr std::uint32_t kLiteral = 1u << 14;
constexpr std::uint32_t kBase = 1u << 15;

constexpr std::uint32_t make(std::uint32_t flag, unsigned length, unsigned extra, unsigned value) {
  return value << 16 | flag | length << 8 | (length + extra);
}

constexpr std::uint32_t of(Alphabet alphabet, unsigned symbol, unsigned length) {
  const std::uint32_t plain = make(0, length, 0, symbol);
  if (alphabet == Alphabet::kLiteralLength) {
    if (symbol < format::kEndOfBlock) return make(kLiteral, length, 0, symbol);
    const unsigned index = symbol - format::kEndOfBlock - 1;
    if (symbol == format::kEndOfBlock || index >= format::kLengthBase.size()) return plain;
    return make(kBase, length, format::kLengthExtra[index], format::kLengthBase[index]);
  }
  if (alphabet == Alphabet::kDistance && symbol < format::kDistanceBase.size()) {
    return make(kBase, length, format::kDistanceExtra[symbol], format::kDistanceBase[symbol]);
  }
  return plain;
}

// The bits a token takes, its code's length, and the value its code and
// extra bits give; `bits` holds the token's bits from its lowest and
// `rest` the bits after them.
inline unsigned taken(std::uint32_t entry) {
  return entry & 0xFF;
}
inline unsigned code_length(std::uint32_t entry) {
  return (entry >> 8) & 0x3F;
}
inline unsigned extra_bits(std::uint32_t entry) {
  return taken(entry) - code_length(entry);
}
inline unsigned symbol(std::uint32_t entry) {
  return entry >> 16;
}
inline unsigned base(std::uint32_t entry) {
  return entry >> 16;
}
inline std::size_t value(std::uint32_t entry, std::uint64_t bits, std::uint64_t rest) {
  const std::uint64_t extra = (bits ^ rest << taken(entry)) >> code_length(entry);
  return (entry >> 16) + static_cast<std::size_t>(extra);
}
}  // namespace cell

// The most copy_match writes past a match: its three words for a match of
// 3 bytes.
constexpr std::size_t kMatchOverrun =
    std::max<std::size_t>(48 - format::kMinMatch, kWildCopyOverrun);

// A match of the fast loop. Most matches are shorter than 48 bytes, so
// three words are stored before the length is tested (two left the test
// mispredicted for one match in nine of text). Matches 16 to 31 bytes back
// take the same words, each read after the one it overlaps was stored: the
// wait for that store costs less than the branch on the distance, which the
// processor foresaw badly for one match in ten of binaries.
[[gnu::always_inline]] inline void copy_match(std::uint8_t* op, std::size_t distance,
                                              std::size_t length) {
  if (distance < 16) {
    copy_match_wild(op, distance, length);
    return;
  }
  copy_match_far<3>(op, distance, length);
}

// Tops `bits` up to at least 56 bits from the 8 input bytes at `ip`, which
// the caller has checked are there, with no branch: whole bytes only, the
// count's low bits kept.
[[gnu::always_inline]] inline void refill_word(const std::uint8_t*& ip, std::uint64_t& bits,
                                               unsigned& count) {
  bits |= platform::le::load64(ip) << count;
  ip += (63 - count) >> 3;
  count |= 56;
}

// Output room the fast loop keeps: two literals, a longest match and the
// words that copy_match writes past it.
constexpr std::size_t kFastRoom = 2 + format::kMaxMatch + kMatchOverrun;
// Input the fast loop keeps: a step refills twice, each moving up to 7
// bytes on and reading 8.
constexpr std::size_t kFastInput = 16;

// Decodes tokens from `cursor` while within `bounds`, with the state in
// locals (stores through the output pointer could otherwise alias it) so
// that it stays in registers; the cursor is updated once at the end.
// Anything unusual (the end of the block, a long code, an invalid symbol,
// a distance before the history) leaves the token unread for the careful
// path, which owns every error.
[[gnu::always_inline]] inline void decode_fast_tokens(FastCursor& cursor, const FastBounds& bounds,
                                                      const SymbolTable& lit,
                                                      const SymbolTable& dist) {
  const std::uint8_t* const in_last = bounds.in_last;
  std::uint8_t* const out_last = bounds.out_last;
  const std::uint8_t* const history = bounds.history;
  const std::uint8_t* ip = cursor.ip;
  std::uint8_t* op = cursor.op;
  std::uint64_t bits = cursor.bits;
  unsigned count = cursor.count;
  constexpr std::uint64_t kMask = (1u << kFastBits) - 1;
  // A pass starts with at least 56 bits. A token's cell is looked up as
  // soon as enough of its bits are known, before the refill and the copy
  // of the token before it where it can be: a refill only adds bits above
  // those held.
  refill_word(ip, bits, count);
  std::uint32_t entry = lit.cells[bits & kMask];
  const auto take_literal = [&] [[gnu::always_inline]] {
    bits >>= cell::taken(entry);
    count -= cell::taken(entry);
    *op++ = static_cast<std::uint8_t>(entry >> 16);
    entry = lit.cells[bits & kMask];
  };
  while (ip <= in_last && op <= out_last) {
    if (entry & cell::kLiteral) {
      // Up to three literals a pass: a code found in the table takes at
      // most kFastBits bits, so three leave enough for the next lookup.
      take_literal();
      if (entry & cell::kLiteral) {
        take_literal();
        if (entry & cell::kLiteral) {
          take_literal();
          refill_word(ip, bits, count);
          continue;
        }
      }
    }
    // A length and a distance take at most 2 * kFastBits + 18 bits, and
    // the next lookup kFastBits more, which a refill gives. After one or
    // two literals they nearly always fit what is left, so the bits are
    // counted after the distance's cell is found, and the buffer refilled
    // only when they do not: a cell found with too few bits (those above
    // the buffer's read as zeros) belongs to a code that looks longer
    // than what was there, and fails the count as well.
    std::uint64_t length_bits = bits >> cell::taken(entry);
    std::uint32_t distance_entry = dist.cells[length_bits & kMask];
    int left = static_cast<int>(count - cell::taken(entry) - cell::taken(distance_entry));
    if (left < static_cast<int>(kFastBits)) [[unlikely]] {
      refill_word(ip, bits, count);
      length_bits = bits >> cell::taken(entry);
      distance_entry = dist.cells[length_bits & kMask];
      left = static_cast<int>(count - cell::taken(entry) - cell::taken(distance_entry));
    }
    if (!(entry & distance_entry & cell::kBase)) break;
    const std::uint64_t distance_rest = length_bits >> cell::taken(distance_entry);
    const std::size_t length = cell::value(entry, bits, length_bits);
    const std::size_t distance = cell::value(distance_entry, length_bits, distance_rest);
    if (distance > static_cast<std::size_t>(op - history)) break;
    bits = distance_rest;
    count = static_cast<unsigned>(left);
    entry = lit.cells[bits & kMask];
    refill_word(ip, bits, count);
    copy_match(op, distance, length);
    op += length;
  }
  cursor = FastCursor{ip, op, bits, count};
}

}  // namespace
}  // namespace tarnel::dewrap::deflate
