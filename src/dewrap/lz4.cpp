#include "dewrap/lz4.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>

#include "dewrap/decode_path.h"
#include "dewrap/match_length.h"
#include "dewrap/wild_copy.h"
#include "platform/byte_order.h"

namespace tarnel::dewrap::lz4 {
namespace {

constexpr unsigned kHashBits = 14;
constexpr std::size_t kFirstReservationCap = 65536;

std::uint32_t hash_of(std::uint32_t bytes) { return (bytes * 0x9E3779B1u) >> (32 - kHashBits); }
std::uint32_t hash4(const std::uint8_t* p) { return hash_of(platform::le::load32(p)); }

// Table cells hold a window position plus a bias; a cell below the lowest
// value a probe accepts is empty or out of reach, so one unsigned compare
// rejects both. In 32-bit cells the bias (65536) puts an empty cell (0)
// farther back than any offset reaches, and the lowest accepted value
// follows the position. A window of at most kMaxOffset bytes has every
// position within reach and fits 16-bit cells: half the table, which then
// stays in the first-level cache. Those tables are kept from block to
// block (see SmallWindowTable), and each block's bias lies past every value
// stored before, so the lowest accepted value is the bias itself.
template <typename Cell>
using HashTable = std::array<Cell, std::size_t{1} << kHashBits>;

constexpr std::uint32_t kWideBias = 65536;
static_assert(kWideBias > kMaxOffset);
constexpr std::size_t kMaxSmallWindow = 65535;  // positions plus the least bias (1) fit 16 bits
static_assert(kMaxSmallWindow <= kMaxOffset);

// A thread's table of 16-bit cells and the bias its next block takes.
// Clearing 32 KiB for every block would cost a few percent of a 16 KiB
// block and far more of a small one; instead a block takes cell values from
// `next_bias` on, and the table is cleared only when they would pass 65535.
struct SmallWindowTable {
  HashTable<std::uint16_t> cells{};
  std::uint32_t next_bias = 1;
};

SmallWindowTable& small_window_table() {
  thread_local std::unique_ptr<SmallWindowTable> table;
  if (!table) table = std::make_unique<SmallWindowTable>();
  return *table;
}

// The bias of a window of `size` bytes (at most kMaxSmallWindow) in `table`,
// clearing it first if its values have run out.
std::uint32_t take_bias(SmallWindowTable& table, std::size_t size) {
  if (table.next_bias + size > std::size_t{1} << 16) {
    table.cells.fill(0);
    table.next_bias = 1;
  }
  const std::uint32_t bias = table.next_bias;
  table.next_bias += static_cast<std::uint32_t>(size);
  return bias;
}

// Room for the format's worst case (n + n / 255 + 16): every sequence with
// a match takes fewer bytes than its input, so only literal runs can grow
// the output, by at most one byte in 255 plus one. Past that,
// kWildCopyOverrun bytes let literal runs move in 32-byte steps.
std::size_t worst_case(std::size_t n) { return n + n / 255 + 16 + kWildCopyOverrun; }

[[gnu::noinline]] std::uint8_t* put_long_length_extension(std::uint8_t* op, std::size_t rest) {
  for (; rest >= 255; rest -= 255) *op++ = 255;
  *op++ = static_cast<std::uint8_t>(rest);
  return op;
}

// Out of line past one byte: the compiler's unrolled fill for long runs
// would otherwise sit in the sequence path and set up its registers there.
[[gnu::always_inline]] inline std::uint8_t* put_length_extension(std::uint8_t* op, std::size_t rest) {
  if (rest >= 255) [[unlikely]] return put_long_length_extension(op, rest);
  *op++ = static_cast<std::uint8_t>(rest);
  return op;
}

// A token and its literal run; `source_end` ends the bytes the run may be
// read past.
[[gnu::always_inline]] inline std::uint8_t* put_literals(std::uint8_t* op, const std::uint8_t* from, std::size_t count, std::uint8_t match_nibble,
                           const std::uint8_t* source_end) {
  *op++ = static_cast<std::uint8_t>(std::min<std::size_t>(count, 15) << 4 | match_nibble);
  if (count >= 15) op = put_length_extension(op, count - 15);
  if (static_cast<std::size_t>(source_end - from) >= count + kWildCopyOverrun) [[likely]] wild_copy32(op, from, count);
  else std::memcpy(op, from, count);
  return op + count;
}

// Where a probe compares: the cell's position when the cell holds one
// within reach, else ip itself, compared there against its own bytes plus
// one (the carry of the reach test's compare). A probe then costs one
// branch, taken only on a match: a second, unpredictable branch on the
// distance would stall the next probe.
// The position's address is the cell added to `cell_origin` (the window's
// address less the bias, as a number: an empty cell's address lies outside
// the window and is never chosen), worked out beside the reach test, so the
// compare waits on the table by one step less.
struct Probe {
  const std::uint8_t* at;
  std::uint32_t against;
};

template <typename Cell>
[[gnu::always_inline]] inline Probe probe_of(std::uintptr_t cell_origin, const std::uint8_t* ip, std::uint32_t here,
                                             std::uint32_t bias, std::uint32_t entry, std::uint32_t bytes) {
  std::uint32_t lowest = bias;
  if constexpr (sizeof(Cell) == 4) {
    // Cells never hold a position past `here`, and `here` is at least the
    // bias: the bound is worked out beside the table read, which it then
    // does not follow.
    lowest = here - kMaxOffset;
    asm("" : "+r"(lowest));
  }
  const bool within = entry >= lowest;
  // Opaque to the compiler, which would otherwise branch on `within`.
  std::uintptr_t at = reinterpret_cast<std::uintptr_t>(ip);
  std::uintptr_t chosen = cell_origin + entry;
  asm("" : "+r"(chosen));
  at = within ? chosen : at;
  asm("" : "+r"(at));
  return Probe{reinterpret_cast<const std::uint8_t*>(at), bytes + static_cast<std::uint32_t>(!within)};
}

[[gnu::always_inline]] inline bool agrees(Probe probe) { return platform::le::load32(probe.at) == probe.against; }

// A match's offset and the extension bytes of its length past the token's
// nibble.
[[gnu::always_inline]] inline std::uint8_t* put_match(std::uint8_t* op, std::uint32_t back, std::size_t extra) {
  platform::le::store16(op, static_cast<std::uint16_t>(back));
  op += 2;
  if (extra >= 15) op = put_length_extension(op, extra - 15);
  return op;
}

// The sequences of window[d, d + n) into `out`; the table already holds the
// dictionary's positions. A position with no match moves on by one plus
// 1/64 of the bytes since the last match. All positions and pointers live
// in locals whose address is never taken: output bytes are written through
// byte pointers, which could alias anything reachable from memory.
template <typename Cell>
std::size_t compress_sequences(const std::uint8_t* window, std::size_t d, std::size_t n,
                               HashTable<Cell>& table, std::uint32_t bias, std::uint8_t* out) {
  const std::uint8_t* const src = window + d;
  const std::uint8_t* const src_end = src + n;
  const std::uint8_t* const last_start = src + n - kMatchStartMargin;
  const std::uint8_t* const match_limit = src_end - kLastLiterals;
  const std::uintptr_t cell_origin = reinterpret_cast<std::uintptr_t>(window) - bias;
  auto biased = [cell_origin](const std::uint8_t* p) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p) - cell_origin);
  };
  // Most matches end within their first word past the four bytes the probe
  // compared, so that word is compared before any loop. `following` gets
  // the four bytes at the match's end, which the search hashes first: where
  // the words read here hold them, they are shifted out of the words,
  // sparing that probe a load that would wait on the match's length.
  auto extra_of = [match_limit](const std::uint8_t* ip, const std::uint8_t* match, std::uint32_t& following) {
    const std::size_t limit = static_cast<std::size_t>(match_limit - ip) - kMinMatch;
    std::size_t extra;
    // Twelve bytes or more to the limit: both words lie inside the block.
    if (limit >= 12) [[likely]] {
      const std::uint64_t word = platform::le::load64(ip + kMinMatch);
      const std::uint64_t diff = platform::le::load64(match + kMinMatch) ^ word;
      if (diff != 0) [[likely]] {
        const unsigned shift = static_cast<unsigned>(std::countr_zero(diff)) & 56;
        const std::uint64_t beyond = platform::le::load64(ip + kMinMatch + 8) << 1;
        following = static_cast<std::uint32_t>(word >> shift | beyond << (63 ^ shift));
        return static_cast<std::size_t>(shift >> 3);
      }
      extra = 8 + match_length(match + kMinMatch + 8, ip + kMinMatch + 8, limit - 8);
    } else {
      extra = match_length(match + kMinMatch, ip + kMinMatch, limit);
    }
    // The match ends at match_limit at the latest, five bytes before the end.
    following = platform::le::load32(ip + kMinMatch + extra);
    return extra;
  };
  auto nibble = [](std::size_t extra) { return static_cast<std::uint8_t>(std::min<std::size_t>(extra, 15)); };
  std::uint8_t* op = out;
  const std::uint8_t* anchor = src;
  const std::uint8_t* ip = src;
  // The run from the last match to the end, and the block's size.
  auto finish = [&] {
    op = put_literals(op, anchor, static_cast<std::size_t>(src_end - anchor), 0, src_end);
    return static_cast<std::size_t>(op - out);
  };
  std::uint32_t h = hash4(ip);
  for (;;) {
    const std::uint8_t* match;
    // The search: a cell within reach whose first four bytes agree.
    for (;;) {
      const std::uint32_t here = biased(ip);
      const std::uint32_t entry = table[h];
      table[h] = static_cast<Cell>(here);
      const std::uint8_t* const next = ip + 1 + ((ip - anchor) >> 6);
      const Probe probe = probe_of<Cell>(cell_origin, ip, here, bias, entry, platform::le::load32(ip));
      match = probe.at;
      if (next > last_start) [[unlikely]] {
        if (agrees(probe)) break;
        return finish();
      }
      // The next position's hash is worked out while this cell is read.
      const std::uint32_t next_hash = hash4(next);
      if (agrees(probe)) break;
      ip = next;
      h = next_hash;
    }
    std::uint32_t following;
    const std::size_t extra = extra_of(ip, match, following);
    op = put_literals(op, anchor, static_cast<std::size_t>(ip - anchor), nibble(extra), src_end);
    op = put_match(op, static_cast<std::uint32_t>(ip - match), extra);
    ip += extra + kMinMatch;
    anchor = ip;
    if (ip > last_start) {
      return finish();
    }
    table[hash4(ip - 2)] = static_cast<Cell>(biased(ip) - 2);
    // The search goes on right after the match, where matches often follow
    // one another with no literals between.
    h = hash_of(following);
  }
}

// The sequences of window[d, d + n) after entering the dictionary's
// positions window[0, d). Inlined: out of line, the large-window loop
// measured a few percent slower.
template <typename Cell>
[[gnu::always_inline]] inline std::size_t compress_window(const std::uint8_t* window, std::size_t d,
                                                          std::size_t n, HashTable<Cell>& table,
                                                          std::uint32_t bias, std::uint8_t* out) {
  if (d >= kMinMatch) {
    for (std::size_t p = 0; p + kMinMatch <= d; ++p) {
      table[hash4(window + p)] = static_cast<Cell>(p + bias);
    }
  }
  return compress_sequences(window, d, n, table, bias, out);
}

// Appends the block of `input` to `out`, whose bytes before it stay as they
// are, so a caller with a header to put first needs no second copy.
void append_block(ByteSpan input, ByteSpan dictionary, Bytes& out) {
  const std::size_t n = input.size();
  if (n == 0) return;
  const std::size_t at = out.size();
  out.resize_for_overwrite(at + worst_case(n));
  std::uint8_t* const block = out.data() + at;
  if (n <= kMatchStartMargin) {
    out.resize(at + static_cast<std::size_t>(put_literals(block, input.data(), n, 0, input.data() + n) - block));
    return;
  }

  // Window: the dictionary part, then the input; positions are absolute in it.
  const ByteSpan dict = dictionary.last(std::min(dictionary.size(), kMaxOffset));
  const std::size_t d = dict.size();
  Bytes owned;
  const std::uint8_t* window = input.data();
  if (d > 0) {
    owned.reserve(d + n);
    owned.assign(dict.begin(), dict.end());
    owned.insert(owned.end(), input.begin(), input.end());
    window = owned.data();
  }

  if (d + n <= kMaxSmallWindow) {
    SmallWindowTable& table = small_window_table();
    const std::uint32_t bias = take_bias(table, d + n);
    out.resize(at + compress_window<std::uint16_t>(window, d, n, table.cells, bias, block));
  } else {
    HashTable<std::uint32_t> table{};
    out.resize(at + compress_window<std::uint32_t>(window, d, n, table, kWideBias, block));
  }
}

}  // namespace

Bytes compress_block_with_dict(ByteSpan input, ByteSpan dictionary) {
  Bytes out;
  append_block(input, dictionary, out);
  return out;
}

Bytes compress_roblox_chunk_payload(ByteSpan input) {
  constexpr std::size_t kHeader = 12;
  Bytes out(kHeader);
  append_block(input, {}, out);
  platform::le::store32(out.data(), static_cast<std::uint32_t>(out.size() - kHeader));
  platform::le::store32(out.data() + 4, static_cast<std::uint32_t>(input.size()));
  platform::le::store32(out.data() + 8, 0);
  return out;
}

namespace {

// Bytes kept writable past the output's end so literal and match copies can
// move whole 8- and 16-byte words and trim afterwards.
constexpr std::size_t kSlack = kWildCopyOverrun;
// Literal runs and runs of one byte at least this long are copied or set
// in one call rather than by words.
constexpr std::size_t kLongLiteralRun = 4096;

std::unexpected<DewrapError> corrupt(const char* text) {
  return std::unexpected(DewrapError::corrupt_stream(text));
}

enum class LengthRead { Done, Truncated, Overflow, PastCap };

// Adds a length's extra bytes (255 while more follow) to `length`, byte by
// byte, stopping at the input's end, on overflow, or as soon as the sum
// passes `cap`, so a claimed length fails before the bytes it would need.
// A long run of 255s (a stored block of megabytes has thousands) is taken
// a word at a time wherever each byte of the word would pass every test.
[[gnu::always_inline]] inline LengthRead read_length(const std::uint8_t*& ip, const std::uint8_t* iend,
                                                     std::size_t& length, std::size_t cap) {
  constexpr std::size_t kWordSum = 8 * 255;
  while (iend - ip >= 8 && platform::le::load64(ip) == ~std::uint64_t{0} && cap >= kWordSum &&
         length <= cap - kWordSum) {
    length += kWordSum;
    ip += 8;
  }
  for (;;) {
    if (ip == iend) return LengthRead::Truncated;
    const std::uint8_t b = *ip++;
    if (length > SIZE_MAX - b) return LengthRead::Overflow;
    length += b;
    if (length > cap) return LengthRead::PastCap;
    if (b != 255) return LengthRead::Done;
  }
}

// Where the fast loop stopped.
struct FastRun {
  const std::uint8_t* ip;
  std::uint8_t* op;
};

// Bytes the fast loop keeps in hand: input past a literal run or a length's
// bytes (for 32-byte copies, the offset and the next token), and room past
// a literal run.
constexpr std::size_t kFastMargin = 32;

// Adds the extra bytes of a length that follow a 255 already added (255
// while more follow) to `length` while they lie kFastMargin or more before
// iend; false when it stopped with more to come, leaving the whole
// sequence to the careful code. It also stops once the length reaches
// kLongLiteralRun: the careful code writes long runs in bulk, and reading
// thousands of length bytes twice would cost more than this loop saves.
[[gnu::always_inline]] inline bool read_fast_length_after_255(const std::uint8_t*& p, const std::uint8_t* iend,
                                                              std::size_t& length) {
  while (p < iend - kFastMargin && length < kLongLiteralRun) {
    const unsigned b = *p++;
    length += b;
    if (b != 255) return true;
  }
  return false;
}

// A length's extra bytes from the first, as read_fast_length_after_255.
[[gnu::always_inline]] inline bool read_fast_length(const std::uint8_t*& p, const std::uint8_t* iend,
                                                    std::size_t& length) {
  const unsigned b = *p++;
  length += b;
  return b != 255 || read_fast_length_after_255(p, iend, length);
}

// How a fast pass reads a match length whose nibble is 15. Branching on
// the nibble costs a misprediction whenever it turns out otherwise, which
// text does about every fifth match; taking the byte after the offset
// without a branch instead makes the next output position wait on that
// byte, which measured slower on machine code, whose lengths seldom need
// it.
enum class MatchLengths { Branching, Branchless };

// The commonest match: at most 18 bytes, which the room holds (at is still
// kFastMargin or more before room_end), at least 8 back: two words and the
// two bytes after them. A third whole word measured slower: later matches
// that read these bytes back then straddle stores the processor cannot
// forward.
[[gnu::always_inline]] inline void copy_short_match(std::uint8_t* at, std::size_t offset) {
  const std::uint8_t* const match = at - offset;
  std::memcpy(at, match, 8);
  std::memcpy(at + 8, match + 8, 8);
  std::memcpy(at + 16, match + 16, 2);
}

// Up to 32 bytes at least 8 back, in four words taken in order: the room
// holds them as it does copy_short_match's.
[[gnu::always_inline]] inline void copy_match_words(std::uint8_t* at, std::size_t offset) {
  const std::uint8_t* const match = at - offset;
  std::memcpy(at, match, 8);
  std::memcpy(at + 8, match + 8, 8);
  std::memcpy(at + 16, match + 16, 8);
  std::memcpy(at + 24, match + 24, 8);
}

// One sequence at `ip` that is whole, valid and well inside both the input
// and the room, decoded with wild copies and no other test; false, with ip
// and op as they were, when it is not. Past the first 64 KiB of output
// (kFar) every offset reaches inside the buffer, so only a zero offset is
// refused, and only where the match is not the commonest kind, whose test
// of the offset against 8 refuses it already. `extended` counts the match
// lengths whose nibble is 15.
template <bool kFar, MatchLengths kLengths>
[[gnu::always_inline]] inline bool fast_sequence(const std::uint8_t*& ip, const std::uint8_t* const iend,
                                                 const std::uint8_t* const base, std::uint8_t*& op,
                                                 const std::uint8_t* const room_end, std::size_t& extended) {
  const unsigned token = *ip;
  const unsigned nibble = token & 15;
  const std::uint8_t* p = ip + 1;
  std::size_t literals = token >> 4;
  // Past the offset and, with branchless lengths, the first extra byte of
  // the match length when the nibble is 15.
  const std::uint8_t* next;
  if (literals == 15) {
    // read_fast_length leaves p kFastMargin or more before iend.
    if (!read_fast_length(p, iend, literals) || literals > static_cast<std::size_t>(iend - p) - kFastMargin ||
        literals > static_cast<std::size_t>(room_end - op) - 2 * kFastMargin) {
      return false;
    }
    wild_copy32(op, p, literals);
    p += literals;
    next = p + 2;
    if constexpr (kLengths == MatchLengths::Branchless) next += nibble == 15;
  } else {
    std::memcpy(op, p, 16);
    p += literals;
    // Worked out beside the token's load, so the next token waits on the
    // nibbles by one addition, not two.
    const std::uint8_t* after_offset = ip + 3;
    asm("" : "+r"(after_offset));
    if constexpr (kLengths == MatchLengths::Branchless) {
      // Adding one carries a match nibble of 15 into the literal nibble.
      next = after_offset + ((token + 1) >> 4);
    } else {
      next = after_offset + literals;
    }
  }
  std::uint8_t* const at = op + literals;
  const std::size_t offset = platform::le::load16(p);
  // A zero offset wraps to the largest value and fails the history test.
  if (!kFar && offset - 1 >= static_cast<std::size_t>(at - base)) return false;
  std::size_t length = nibble + kMinMatch;
  if constexpr (kLengths == MatchLengths::Branchless) {
    const unsigned is_extended = nibble == 15;
    extended += is_extended;
    unsigned first_extra = p[2];
    // Opaque to the compiler, which would otherwise branch on the nibble.
    asm("" : "+r"(first_extra));
    first_extra &= 0u - is_extended;
    length += first_extra;
    if (first_extra == 255 && !read_fast_length_after_255(next, iend, length)) [[unlikely]] return false;
    if (offset >= 8) {
      copy_match_words(at, offset);
      if (length > 32) {
        if (length > static_cast<std::size_t>(room_end - at)) return false;
        copy_match_wild(at, offset, length);
      }
    } else {
      if (kFar && offset == 0) return false;
      if (length > static_cast<std::size_t>(room_end - at)) return false;
      copy_match_wild(at, offset, length);
    }
  } else if (nibble != 15) {
    if (offset >= 8) {
      copy_short_match(at, offset);
    } else {
      if (kFar && offset == 0) return false;
      copy_match_wild(at, offset, length);
    }
  } else {
    ++extended;
    if (kFar && offset == 0) return false;
    if (!read_fast_length(next, iend, length) || length > static_cast<std::size_t>(room_end - at)) return false;
    copy_match_wild(at, offset, length);
  }
  ip = next;
  op = at + length;
  return true;
}

// The fast loop runs in rounds of kRoundBytes of output, each reading
// match lengths the way that suits the round before: branchless where it
// had more than one extended length in kBytesPerExtended bytes (text has
// about one in 80, machine code one in 200). A round's end is one more
// bound on op, which the loop tests anyway.
constexpr std::size_t kRoundBytes = 16384;
constexpr std::size_t kBytesPerExtended = 128;

// Where a round stopped, and how many extended lengths it met.
struct Round {
  const std::uint8_t* ip;
  std::uint8_t* op;
  std::size_t extended;
  bool refused;
};

// Sequences while ip lies before input_limit and op before round_limit.
// Out of line, one copy per way, so each loop gets registers of its own.
template <bool kFar, MatchLengths kLengths>
[[gnu::noinline]] Round fast_round(const std::uint8_t* ip, const std::uint8_t* const iend,
                                   const std::uint8_t* const base, std::uint8_t* op,
                                   const std::uint8_t* const room_end, const std::uint8_t* const input_limit,
                                   const std::uint8_t* const round_limit) {
  std::size_t extended = 0;
  while (ip < input_limit && op < round_limit) {
    if (!fast_sequence<kFar, kLengths>(ip, iend, base, op, room_end, extended)) {
      return Round{ip, op, extended, true};
    }
  }
  return Round{ip, op, extended, false};
}

// Rounds until ip reaches input_limit or op reaches op_limit (true), or a
// sequence is refused (false).
template <bool kFar>
[[gnu::always_inline]] inline bool fast_rounds(const std::uint8_t*& ip, const std::uint8_t* const iend,
                                               const std::uint8_t* const base, std::uint8_t*& op,
                                               const std::uint8_t* const room_end,
                                               const std::uint8_t* const input_limit,
                                               const std::uint8_t* const op_limit, bool& branchless) {
  while (ip < input_limit && op < op_limit) {
    const std::uint8_t* const round_limit =
        static_cast<std::size_t>(op_limit - op) > kRoundBytes ? op + kRoundBytes : op_limit;
    const Round round =
        branchless
            ? fast_round<kFar, MatchLengths::Branchless>(ip, iend, base, op, room_end, input_limit, round_limit)
            : fast_round<kFar, MatchLengths::Branching>(ip, iend, base, op, room_end, input_limit, round_limit);
    ip = round.ip;
    op = round.op;
    if (round.refused) return false;
    branchless = round.extended * kBytesPerExtended > kRoundBytes;
  }
  return true;
}

// The sequences from `ip` on that fast_sequence takes. It stops at the
// first sequence that is not whole, valid and well inside both the input
// and the room before `room_end` (which never lies past the limit in
// force), without writing anything it commits to, and the careful code
// takes that one: both give the same bytes, and only the careful code
// reports faults. The bounds are pointers worked out once, so each pass
// tests them with a compare apiece.
[[gnu::always_inline]] inline FastRun fast_sequences(const std::uint8_t* ip, const std::uint8_t* const iend,
                                                     const std::uint8_t* const base, std::uint8_t* op,
                                                     const std::uint8_t* const room_end) {
  constexpr std::ptrdiff_t kMargin = 2 * kFastMargin;
  if (iend - ip <= kMargin || room_end - op <= kMargin) return FastRun{ip, op};
  const std::uint8_t* const input_limit = iend - kMargin;
  const std::uint8_t* const room_limit = room_end - kMargin;
  // Where every offset starts to reach inside the buffer.
  const std::uint8_t* const near_limit =
      static_cast<std::size_t>(room_limit - base) > kMaxOffset ? base + kMaxOffset : room_limit;
  bool branchless = false;
  if (fast_rounds<false>(ip, iend, base, op, room_end, input_limit, near_limit, branchless)) {
    fast_rounds<true>(ip, iend, base, op, room_end, input_limit, room_limit, branchless);
  }
  return FastRun{ip, op};
}

// Where the decoder writes: positions in the buffer, refreshed whenever the
// buffer grows.
struct Window {
  std::uint8_t* base;
  std::uint8_t* op;
  std::uint8_t* room_end;  // writes past this go only into the slack
};

// Decodes into a buffer that starts with the dictionary's tail, so offsets
// into the dictionary need no second code path; the tail is cut off at the
// end. The hot loop keeps its positions in locals whose address is never
// taken: stores through byte pointers may alias anything else, which would
// force a reload after each copy. Growing the buffer is done out of line on
// values passed in and handed back.
class BlockDecoder {
 public:
  BlockDecoder(ByteSpan input, ByteSpan history, std::size_t limit, std::optional<std::size_t> expected)
      : input_(input),
        hist_(history.size()),
        limit_(limit),
        // An expected size is trusted for growth only when it is within a
        // plausible ratio of the input, so a tiny block that claims a large
        // output cannot make us reserve it before the bytes appear.
        exact_target_(expected && *expected / 8 <= input.size()),
        ceiling_(limit > SIZE_MAX - hist_ - kSlack ? SIZE_MAX : hist_ + limit + kSlack) {
    const std::size_t first =
        std::min({std::max<std::size_t>(4 * std::min(input.size(), kFirstReservationCap), 256),
                  kFirstReservationCap, limit});
    buf_.reserve(hist_ + first + kSlack);
    buf_.assign(history.begin(), history.end());
    buf_.resize_for_overwrite(hist_ + first + kSlack);
  }

  DewrapResult<Bytes> run(std::optional<std::size_t> expected) {
    if (active_decode_path() == DecodePath::Fast) return run_path<true>(expected);
    return run_path<false>(expected);
  }

 private:
  // Built once per path, so the fast one carries no test of which it is on.
  template <bool kFast>
  DewrapResult<Bytes> run_path(std::optional<std::size_t> expected) {
    const std::uint8_t* ip = input_.data();
    const std::uint8_t* const iend = ip + input_.size();
    // Copies of the members: the byte stores below may alias the decoder
    // itself, so members would be reloaded after every copy.
    const std::size_t limit = limit_;
    const std::size_t hist = hist_;
    Window w = window_at(hist);
    std::uint8_t* base = w.base;
    std::uint8_t* op = w.op;
    std::uint8_t* room_end = w.room_end;
    auto produced = [](const std::uint8_t* at, const std::uint8_t* start) {
      return static_cast<std::size_t>(at - start);
    };
    constexpr bool fast = kFast;
    for (;;) {
      if constexpr (fast) {
        const FastRun run = fast_sequences(ip, iend, base, op, room_end);
        ip = run.ip;
        op = run.op;
      }
      const unsigned token = *ip++;
      std::size_t literals = token >> 4;
      const std::size_t left = limit - produced(op, base + hist);
      if (literals == 15) {
        switch (read_length(ip, iend, literals, left)) {
          case LengthRead::Done: break;
          case LengthRead::Truncated: return std::unexpected(DewrapError::truncated_input());
          case LengthRead::Overflow: return corrupt("lz4 length overflow");
          case LengthRead::PastCap: return too_large(produced(op, base + hist) + literals);
        }
      }
      if (literals > left) return too_large(produced(op, base + hist) + literals);
      if (static_cast<std::size_t>(iend - ip) < literals) return std::unexpected(DewrapError::truncated_input());
      if (static_cast<std::size_t>(room_end - op) < literals) {
        w = make_room(static_cast<std::size_t>(op - base), literals);
        base = w.base, op = w.op, room_end = w.room_end;
      }
      // Whole words where the input has them past the run; the output
      // always has the slack.
      if (fast && literals < kLongLiteralRun && static_cast<std::size_t>(iend - ip) >= literals + 16) {
        wild_copy16(op, ip, literals);
      } else {
        std::memcpy(op, ip, literals);
      }
      op += literals;
      ip += literals;

      if (ip == iend) {
        if (token & 15) return corrupt("lz4 final sequence carries non-zero match nibble without offset");
        if (expected && produced(op, base + hist) != *expected) return corrupt("lz4 block decoded length mismatch");
        return finish(static_cast<std::size_t>(op - base));
      }
      if (iend - ip < 2) return std::unexpected(DewrapError::truncated_input());
      const std::size_t offset = platform::le::load16(ip);
      ip += 2;
      if (offset == 0) return corrupt("lz4 zero match offset");
      std::size_t length = token & 15;
      if (length == 15) {
        switch (read_length(ip, iend, length, SIZE_MAX)) {
          case LengthRead::Done: break;
          case LengthRead::Truncated: return std::unexpected(DewrapError::truncated_input());
          case LengthRead::Overflow:
          case LengthRead::PastCap: return corrupt("lz4 length overflow");
        }
      }
      if (length > SIZE_MAX - kMinMatch) return corrupt("lz4 match length overflow");
      length += kMinMatch;
      if (length > limit - produced(op, base + hist)) return too_large(produced(op, base + hist) + length);
      if (offset > static_cast<std::size_t>(op - base)) return corrupt("lz4 match offset precedes history");
      if (static_cast<std::size_t>(room_end - op) < length) {
        w = make_room(static_cast<std::size_t>(op - base), length);
        base = w.base, op = w.op, room_end = w.room_end;
      }
      if (offset == 1 && length >= kLongLiteralRun) std::memset(op, op[-1], length);
      else if (fast) copy_match_wild(op, offset, length);
      else copy_match_exact(op, offset, length);
      op += length;
      if (ip == iend) return std::unexpected(DewrapError::truncated_input());
    }
  }

  std::unexpected<DewrapError> too_large(std::uint64_t requested) const {
    return std::unexpected(DewrapError::output_too_large(requested, limit_));
  }

  Window window_at(std::size_t at) {
    std::uint8_t* base = buf_.data();
    return Window{base, base + at, base + buf_.size() - kSlack};
  }

  // Capacity for `size` bytes: straight to a plausible expected size (the
  // limit in force), otherwise fourfold; never past the limit.
  void reserve_for(std::size_t size) {
    if (size <= buf_.capacity()) return;
    const std::size_t grown = exact_target_ ? ceiling_ : std::max(size, buf_.capacity() * 4);
    buf_.reserve(std::min(grown, ceiling_));
  }

  // Room for `n` more bytes at `at`: the whole capacity becomes writable,
  // unfilled, since every byte of it is written before it is read.
  [[gnu::noinline]] Window make_room(std::size_t at, std::size_t n) {
    buf_.resize_for_overwrite(at);  // growth keeps only the bytes written
    reserve_for(at + n + kSlack);
    buf_.resize_for_overwrite(std::min(buf_.capacity(), ceiling_));
    return window_at(at);
  }

  Bytes finish(std::size_t end) {
    buf_.resize(end);
    if (hist_ > 0) buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(hist_));
    return std::move(buf_);
  }

  ByteSpan input_;
  std::size_t hist_;
  std::size_t limit_;
  bool exact_target_;
  std::size_t ceiling_;
  Bytes buf_;
};

}  // namespace

DewrapResult<Bytes> decompress_block_with_dict_limit(ByteSpan input, std::optional<std::size_t> expected_size,
                                                     ByteSpan dictionary, std::size_t limit) {
  if (expected_size && *expected_size > limit) {
    return std::unexpected(DewrapError::output_too_large(*expected_size, limit));
  }
  const std::size_t limit_in_force = expected_size ? *expected_size : limit;
  if (expected_size && *expected_size == 0) {
    if (input.empty()) return Bytes{};
    return std::unexpected(DewrapError::corrupt_stream("non-empty lz4 block for zero output"));
  }
  if (input.empty()) return std::unexpected(DewrapError::truncated_input());
  const ByteSpan history = dictionary.last(std::min(dictionary.size(), kMaxOffset));
  return BlockDecoder(input, history, limit_in_force, expected_size).run(expected_size);
}

}  // namespace tarnel::dewrap::lz4
