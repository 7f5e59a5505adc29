#pragma once
// The loop that decodes and executes one block's sequences, shared by the
// kernel files: zstd_sequences.cpp (any processor) and
// zstd_sequences_bmi2.cpp. Everything here has internal linkage, so no
// copy built for one instruction set can stand in for the other's.

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "dewrap/decode_path.h"
#include "dewrap/wild_copy.h"
#include "dewrap/zstd_bits.h"
#include "dewrap/zstd_format.h"
#include "dewrap/zstd_sequences.h"
#include "platform/byte_order.h"
#include "platform/bytes.h"

namespace tarnel::dewrap::zstd {

// A block's sequence bitstream after its three initial states were read.
struct OpenedSequences {
  std::span<const std::uint8_t> stream;
  std::uint64_t unread = 0;
  std::uint32_t ll_state = 0, of_state = 0, ml_state = 0;
};

namespace detail {

// The loop below built for processors with BMI2 (zstd_sequences_bmi2.cpp).
DewrapResult<void> execute_sequences_bmi2(const OpenedSequences& opened, std::size_t count,
                                          const SequenceTables& tables, const SequenceBounds& bounds,
                                          std::uint64_t repeat[3], std::span<const std::uint8_t> literals,
                                          std::span<const std::uint8_t> history, const SequenceTarget& target);

}  // namespace detail

namespace {


std::unexpected<DewrapError> corrupt(std::string_view text) {
  return std::unexpected(DewrapError::corrupt_stream(text));
}

// The n (below 32) bits just below `unread`, which the caller has checked
// are there.
inline std::uint32_t take_bits(const std::uint8_t* data, std::size_t size, std::uint64_t& unread, unsigned n) {
  if (n == 0) return 0;
  const std::uint64_t end_byte = (unread + 7) >> 3;
  std::uint64_t value;
  if (end_byte >= 8) {
    const std::uint64_t word = platform::le::load64(data + end_byte - 8);
    value = word >> (unread - n - (end_byte - 8) * 8);
  } else {
    value = load_le64_padded(data, size, 0) >> (unread - n);
  }
  unread -= n;
  return static_cast<std::uint32_t>(value & ((std::uint64_t{1} << n) - 1));
}

constexpr std::uint8_t kInvalidSymbol = SequenceCell::kInvalidSymbolBit;

// A cell read as one 64-bit value, each field taken by a shift where it is
// used: the loop then holds three values for the three cells, not twelve,
// and has registers left for its own state. The two bit counts come back
// as "counts": their lowest byte is exact and the bits above it are other
// fields, which the bit helpers below never look at.
struct CellWord {
  std::uint64_t bits;
  static CellWord at(const SequenceCell* cells, std::size_t state) {
    CellWord word;
    std::memcpy(&word.bits, cells + state, sizeof word.bits);
    return word;
  }
  // A rotation rather than a shift: with BMI2 it leaves the word in place.
  std::uint32_t base() const { return static_cast<std::uint32_t>(std::rotr(bits, 16)); }
  // The state whose baseline this cell holds plus `state_bits`: the sum
  // stays within the low half-word.
  std::size_t next_state(std::uint64_t state_bits) const {
    return static_cast<std::uint16_t>(bits + state_bits);
  }
  unsigned total_bits() const { return static_cast<unsigned>(bits >> 56); }
  std::uint64_t extra_count() const { return bits >> 48; }
  // total - extra in the lowest byte: (total - (extra + 256 * total)) is
  // total - extra modulo 256.
  std::uint64_t state_count() const { return (bits >> 56) - (bits >> 48); }
  unsigned extra_bits() const { return static_cast<std::uint8_t>(bits >> 48); }
};
static_assert(std::endian::native == std::endian::little);

// kLowBits[n] keeps the n lowest bits; a table spares the shift and
// subtraction of building the mask for every field.
constexpr auto kLowBits = [] {
  std::array<std::uint64_t, 64> masks{};
  for (unsigned n = 0; n < masks.size(); ++n) masks[n] = (std::uint64_t{1} << n) - 1;
  return masks;
}();

// The lowest `count` bits of a window, for a count whose lowest byte is
// exact and below 57. BZHI reads only that byte; the table needs the rest
// masked off, which the shift below does for free in hardware as well.
inline std::uint32_t low_bits(std::uint64_t window, std::uint64_t count) {
#ifdef __BMI2__
  return static_cast<std::uint32_t>(__builtin_ia32_bzhi_di(window, count));
#else
  return static_cast<std::uint32_t>(window & kLowBits[count & 63]);
#endif
}

inline std::uint64_t shifted(std::uint64_t window, std::uint64_t count) { return window >> (count & 63); }

// The `count` lowest bits of a low-aligned window, which moves on.
inline std::uint32_t take_low(std::uint64_t& window, std::uint64_t count) {
  const std::uint32_t value = low_bits(window, count);
  window = shifted(window, count);
  return value;
}

inline void copy_cells(const SequenceCellTable& table, SequenceCell* cells) {
  std::memcpy(cells, table.cells.data(), sizeof(SequenceCell) << table.accuracy_log);
}

// One sequence's values and where the reader stands after it.
struct SequenceRead {
  std::uint64_t offset_value, match_length, literal_length;
  std::uint64_t unread;
  std::uint32_t ll_state, of_state, ml_state;
};

// The fields of a sequence near the stream's start (fewer than 64 bits left)
// or needing more than one load: bit by bit, in reading order. Out of line
// and taking everything by value, so that the common path keeps its state
// in registers.
[[gnu::noinline]] SequenceRead read_sequence_carefully(const std::uint8_t* data, std::size_t size, SequenceRead at,
                                                       const SequenceCell* ll_cells, const SequenceCell* of_cells,
                                                       const SequenceCell* ml_cells, bool last) {
  const SequenceCell ll_cell = ll_cells[at.ll_state], of_cell = of_cells[at.of_state], ml_cell = ml_cells[at.ml_state];
  at.offset_value = of_cell.base + take_bits(data, size, at.unread, of_cell.extra_bits);
  at.match_length = ml_cell.base + take_bits(data, size, at.unread, ml_cell.extra_bits);
  at.literal_length = ll_cell.base + take_bits(data, size, at.unread, ll_cell.extra_bits);
  if (!last) {
    at.ll_state = ll_cell.next_base + take_bits(data, size, at.unread, ll_cell.state_bits());
    at.ml_state = ml_cell.next_base + take_bits(data, size, at.unread, ml_cell.state_bits());
    at.of_state = of_cell.next_base + take_bits(data, size, at.unread, of_cell.state_bits());
  }
  return at;
}

// The frame's three repeat offsets, kept in locals for the block: the
// output is written through byte pointers, which may alias any memory the
// compiler cannot prove private, so state behind a pointer would be reloaded
// after every copy.
struct RepeatOffsets {
  std::uint64_t first, second, third;
};

// `fresh` is whether the value is above 3, known from the offset code alone
// (codes 0 and 1 give 1 to 3, every other code more): the branch then waits
// on the table load only, not on the bits read after it.
inline std::uint64_t resolve_offset(std::uint64_t offset_value, std::uint64_t literal_length, RepeatOffsets& r,
                                    bool fresh) {
  if (fresh) {
    r.third = r.second;
    r.second = r.first;
    r.first = offset_value - 3;
    return r.first;
  }
  const std::uint64_t index = offset_value - 1 + (literal_length == 0 ? 1 : 0);
  if (index == 0) return r.first;
  // Index 3 (repeat offset 1 minus 1) may give 0, which the caller refuses.
  const std::uint64_t offset = index == 3 ? r.first - 1 : (index == 1 ? r.second : r.third);
  if (index >= 2) r.third = r.second;
  r.second = r.first;
  r.first = offset;
  return offset;
}

// Where the block writes, after the buffer was grown.
struct WritePosition {
  std::uint8_t* op;
  const std::uint8_t* frame_begin;
  std::size_t room;
};

// Grows the block's writable room to everything the block may still
// produce (`room_cap`). Only a frame whose declared content size is smaller
// than its blocks' output gets here; it will fail at its end, but must first
// decode on so that any earlier fault is the one reported.
WritePosition grow_room(platform::Bytes& out, std::size_t written, std::size_t block_start,
                        std::size_t frame_start, std::size_t room_cap) {
  out.resize_for_overwrite(block_start + room_cap + kSequenceSlack);
  return WritePosition{out.data() + written, out.data() + frame_start, room_cap};
}

// Matches at least this long are copied by memcpy rather than in words.
constexpr std::size_t kLongMatch = 512;

static_assert(kLiteralSlack >= kWildCopyOverrun && kSequenceSlack >= kWildCopyOverrun);

// Writes one sequence at op: its literals, then its match, which starts in
// the dictionary content when it reaches before the frame's output.
// The careful path (`wild` false) writes exactly the sequence's bytes; the
// other reads into the literals' slack.
inline std::uint8_t* write_sequence(std::uint8_t* op, const std::uint8_t*& lit, std::size_t literal_length,
                                    std::size_t match_length, std::uint64_t offset,
                                    const std::uint8_t* frame_begin, std::span<const std::uint8_t> history,
                                    bool wild) {
  if (wild) {
    // Nearly every run is at most 16 bytes, which this copy stores with no
    // loop at all.
    wild_copy32(op, lit, literal_length);
  } else if (literal_length != 0) {
    // An empty literal section may have no buffer at all: memcpy must not
    // see its null pointer, even for no bytes.
    std::memcpy(op, lit, literal_length);
  }
  op += literal_length;
  lit += literal_length;
  const auto produced = static_cast<std::uint64_t>(op - frame_begin);
  // With no history the checks before already keep the match inside the frame.
  if (history.empty() || offset <= produced) [[likely]] {
    // Long matches go to memcpy in pieces that double, whose wide moves
    // outrun the wild copy's 16-byte steps once the call is paid for.
    // Offsets of 16 to 31 take the word copy too: about one sequence in
    // twelve of binaries has one, too many for a branch on the offset to be
    // foreseen, and waiting on a store costs less than a mispredict.
    if (wild && match_length < kLongMatch) {
      if (offset >= 16) copy_match_far(op, static_cast<std::size_t>(offset), match_length);
      else copy_match_wild(op, static_cast<std::size_t>(offset), match_length);
    } else {
      copy_match_exact(op, static_cast<std::size_t>(offset), match_length);
    }
  } else {
    // The match starts in the dictionary and runs on from the frame's start,
    // which may be the bytes it is writing: a match of its own.
    const std::size_t back = static_cast<std::size_t>(offset - produced);
    const std::size_t from_history = std::min<std::size_t>(back, match_length);
    std::memcpy(op, history.data() + (history.size() - back), from_history);
    std::uint8_t* const rest = op + from_history;
    copy_match_exact(rest, static_cast<std::size_t>(rest - frame_begin), match_length - from_history);
  }
  return op + match_length;
}

// Executes the sequences of one block once the stream is open: `unread`
// bits are left and the three initial states are read. Compiled once per
// kernel file, each with its own instruction set (the BMI2 one shifts and
// masks without touching the flags), once per path, so the fast one
// carries no test of which path it is on, and once for frames with no
// dictionary content, where no match can reach before the frame.
template <bool kFast, bool kHistory>
DewrapResult<void> run_sequences(const OpenedSequences& opened, std::size_t count,
                                            const SequenceTables& tables, const SequenceBounds& bounds,
                                            std::uint64_t repeat[3], std::span<const std::uint8_t> literals,
                                            std::span<const std::uint8_t> history, const SequenceTarget& target) {
  // Copied to the stack: cells there are addressed off the stack pointer,
  // where three tables behind pointers would take three of the registers
  // the loop needs for its own state.
  SequenceCell ll_cells[512], of_cells[512], ml_cells[512];
  copy_cells(*tables.literal_lengths, ll_cells);
  copy_cells(*tables.offsets, of_cells);
  copy_cells(*tables.match_lengths, ml_cells);
  const std::uint8_t* data = opened.stream.data();
  const std::size_t size = opened.stream.size();
  std::uint64_t unread = opened.unread;
  std::size_t ll_state = opened.ll_state, of_state = opened.of_state, ml_state = opened.ml_state;

  // Everything the loop reads is a local, for the aliasing reason above.
  const std::uint64_t window_size = bounds.window;
  const std::uint64_t history_size = kHistory ? bounds.history_size : 0;
  RepeatOffsets rep{repeat[0], repeat[1], repeat[2]};
  platform::Bytes& out = *target.out;
  const auto at = static_cast<std::size_t>(bounds.output_size);
  out.resize_for_overwrite(at + target.room + kSequenceSlack);
  std::uint8_t* block_begin = out.data() + at;
  std::uint8_t* op = block_begin;
  std::uint8_t* room_end = block_begin + target.room;
  const std::uint8_t* frame_begin = out.data() + target.frame_start;
  const std::uint8_t* lit = literals.data();
  const std::uint8_t* const lit_end = lit + literals.size();

  // A sequence (or the trailing literals) that does not fit the room: the
  // block maximum and the limit are checked here, in that order, and a
  // block that may still grow gets the room for all it may produce.
  auto outgrow_room = [&](std::uint64_t total, std::string_view block_max_text) -> DewrapResult<void> {
    const auto block_output = static_cast<std::uint64_t>(op - block_begin);
    if (block_output + total > bounds.block_max) return corrupt(block_max_text);
    const std::uint64_t requested = bounds.output_size + block_output + total;
    if (requested > bounds.limit) {
      return std::unexpected(DewrapError::output_too_large(requested, static_cast<std::size_t>(bounds.limit)));
    }
    const auto room_cap = static_cast<std::size_t>(std::min(bounds.block_max, bounds.limit - bounds.output_size));
    const WritePosition grown =
        grow_room(out, static_cast<std::size_t>(op - out.data()), at, target.frame_start, room_cap);
    op = grown.op;
    frame_begin = grown.frame_begin;
    block_begin = out.data() + at;
    room_end = block_begin + grown.room;
    return {};
  };

  // The checks read counts of what the sequences so far leave, each kept
  // up to date with one subtraction or addition, rather than differences
  // of positions, which would hold the loop's registers: literals not yet
  // claimed, room not yet claimed, and how far back the next match may
  // reach (the history and the frame's output before its literals).
  std::uint64_t literals_unclaimed = literals.size();
  std::uint64_t room_unclaimed = target.room;
  std::uint64_t reach = history_size + static_cast<std::uint64_t>(block_begin - frame_begin);

  constexpr bool fast = kFast;
  // Each sequence is written only after the next one is read and checked,
  // so a copy's mispredicted loop exit no longer throws away the bit reads
  // and table loads that follow it, and the values the checks need are not
  // held across the copy. Writing fails on nothing, so every failure is
  // still met in the format's order.
  // The first sequence writes an empty one before it, which costs less
  // than testing every sequence for being the first. Its offset of 0 keeps
  // the match copy's reads inside the room: the word copies of an empty
  // match write only bytes that later sequences overwrite or that the
  // output never reaches.
  std::size_t pending_literals = 0, pending_match = 0;
  std::uint64_t pending_offset = 0;
  auto write_pending = [&] {
    op = write_sequence(op, lit, pending_literals, pending_match, pending_offset, frame_begin,
                        kHistory ? history : std::span<const std::uint8_t>{}, fast);
  };
  for (std::size_t remaining = count; remaining > 0; --remaining) {
    const CellWord ll_cell = CellWord::at(ll_cells, ll_state), of_cell = CellWord::at(of_cells, of_state),
                   ml_cell = CellWord::at(ml_cells, ml_state);
    const bool last = remaining == 1;
    // The reads of one sequence either all fit or one of them underruns;
    // nothing is checked between them, so one test stands for them all. A
    // symbol the field does not have adds kInvalidSymbol (128) to the bits
    // needed, so the one-load path below, which needs at most 56 of at
    // least 64 bits left, can meet neither fault; the other path checks
    // both, in the order the format defines.
    // The last sequence reads no states; it takes the other path, which
    // spares every other sequence the test.
    const unsigned needed = ll_cell.total_bits() + ml_cell.total_bits() + of_cell.total_bits();
    std::uint64_t offset_value, match_length, literal_length;
    if (fast && !last && needed <= 56 && unread >= 64) [[likely]] {
      // One load serves the whole sequence: the 64 bits that end at the
      // byte holding the position, shifted so the sequence's lowest bit is
      // bit 0. Later reads take lower bits, so the fields come off the low
      // end in the reverse of their reading order. The load and the top of
      // the shift come from the old position, so only one subtraction
      // waits on the cells.
      const std::uint64_t end_byte = (unread + 7) >> 3;
      const std::uint64_t word = platform::le::load64(data + end_byte - 8);
      const auto top = static_cast<unsigned>(unread - (end_byte - 8) * 8);
      unread -= needed;
      // top - needed is 1 to 64, and 64 only when the sequence needs no
      // bits, where the garbage the masked shift leaves is never kept.
      std::uint64_t window = shifted(word, top - needed);
      // Each state is taken from its own shift, so none waits on the
      // states below it.
      const std::uint64_t of_bits = of_cell.state_count(), ml_bits = ml_cell.state_count();
      const std::uint64_t ll_bits = ll_cell.state_count();
      of_state = of_cell.next_state(low_bits(window, of_bits));
      ml_state = ml_cell.next_state(low_bits(shifted(window, of_bits), ml_bits));
      ll_state = ll_cell.next_state(low_bits(shifted(window, of_bits + ml_bits), ll_bits));
      window = shifted(window, of_bits + ml_bits + ll_bits);
      literal_length = ll_cell.base() + take_low(window, ll_cell.extra_count());
      match_length = ml_cell.base() + take_low(window, ml_cell.extra_count());
      offset_value = of_cell.base() + low_bits(window, of_cell.extra_count());
    } else {
      if ((ll_cell.total_bits() | of_cell.total_bits() | ml_cell.total_bits()) & kInvalidSymbol) {
        return corrupt("zstd sequence symbol out of range");
      }
      const unsigned extra = ll_cell.extra_bits() + ml_cell.extra_bits() + of_cell.extra_bits();
      if ((last ? extra : needed) > unread) return corrupt(kBackwardUnderrun);
      const SequenceRead read = read_sequence_carefully(
          data, size,
          SequenceRead{0, 0, 0, unread, static_cast<std::uint32_t>(ll_state),
                       static_cast<std::uint32_t>(of_state), static_cast<std::uint32_t>(ml_state)},
          ll_cells, of_cells, ml_cells, last);
      offset_value = read.offset_value;
      match_length = read.match_length;
      literal_length = read.literal_length;
      unread = read.unread;
      ll_state = read.ll_state;
      of_state = read.of_state;
      ml_state = read.ml_state;
    }

    // One test for the common case that every check passes; the checks
    // then run one by one, in the format's order, only when one may fail.
    // The repeat offsets may move before a failure is reported: a failure
    // discards everything.
    const std::uint64_t total = literal_length + match_length;
    const std::uint64_t offset = resolve_offset(offset_value, literal_length, rep, of_cell.extra_bits() > 1);
    if (literal_length > literals_unclaimed || total > room_unclaimed || offset - 1 >= window_size ||
        offset > reach + literal_length) [[unlikely]] {
      if (literal_length > literals_unclaimed) {
        return corrupt("zstd sequence literal length exceeds literal buffer");
      }
      if (total > room_unclaimed) {
        // Growing measures the output written so far: the pending
        // sequence goes out first, and an empty one takes its place.
        write_pending();
        pending_literals = pending_match = 0;
        pending_offset = 0;
        auto grown = outgrow_room(total, "zstd compressed block output exceeds block maximum");
        if (!grown) return grown;
        room_unclaimed = static_cast<std::uint64_t>(room_end - op);
      }
      if (offset == 0 && offset_value == 3 && literal_length == 0) return corrupt("zstd repeat_offset_1 - 1 is zero");
      if (offset == 0 || offset > std::min(window_size, reach + literal_length)) {
        return corrupt("zstd match offset exceeds window or dictionary history");
      }
    }
    literals_unclaimed -= literal_length;
    room_unclaimed -= total;
    reach += total;
    write_pending();
    pending_literals = static_cast<std::size_t>(literal_length);
    pending_match = static_cast<std::size_t>(match_length);
    pending_offset = offset;
  }
  write_pending();
  if (unread != 0) return corrupt("zstd sequence bitstream trailing bits left unconsumed");
  const auto literals_left = static_cast<std::size_t>(lit_end - lit);
  if (literals_left > static_cast<std::size_t>(room_end - op)) {
    auto grown = outgrow_room(literals_left, "zstd trailing literals exceed block maximum");
    if (!grown) return grown;
  }
  if (literals_left != 0) std::memcpy(op, lit, literals_left);
  out.resize(static_cast<std::size_t>(op + literals_left - out.data()));
  repeat[0] = rep.first;
  repeat[1] = rep.second;
  repeat[2] = rep.third;
  return {};
}

inline DewrapResult<void> execute_sequences(const OpenedSequences& opened, std::size_t count,
                                            const SequenceTables& tables, const SequenceBounds& bounds,
                                            std::uint64_t repeat[3], std::span<const std::uint8_t> literals,
                                            std::span<const std::uint8_t> history, const SequenceTarget& target) {
  if (active_decode_path() == DecodePath::Fast) {
    if (history.empty()) {
      return run_sequences<true, false>(opened, count, tables, bounds, repeat, literals, history, target);
    }
    return run_sequences<true, true>(opened, count, tables, bounds, repeat, literals, history, target);
  }
  return run_sequences<false, true>(opened, count, tables, bounds, repeat, literals, history, target);
}

}  // namespace
}  // namespace tarnel::dewrap::zstd
