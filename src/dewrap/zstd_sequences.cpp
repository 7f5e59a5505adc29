// Decoding, checking and executing the sequences of a compressed block.

#include "dewrap/zstd_sequences.h"

#include <algorithm>
#include <cstring>

#include "dewrap/zstd_bits.h"
#include "dewrap/zstd_format.h"

namespace tarnel::dewrap::zstd {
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
    std::uint64_t word;
    std::memcpy(&word, data + end_byte - 8, 8);
    value = word >> (unread - n - (end_byte - 8) * 8);
  } else {
    value = load_le64_padded(data, size, 0) >> (unread - n);
  }
  unread -= n;
  return static_cast<std::uint32_t>(value & ((std::uint64_t{1} << n) - 1));
}

// An FSE cell joined with what its symbol means for one sequence field: the
// value's baseline and extra bits, and the next state's baseline and bits.
struct SequenceCell {
  std::uint32_t base = 0;
  std::uint16_t next_base = 0;
  std::uint8_t state_bits = 0;
  std::uint8_t extra_bits = 0;
  std::uint8_t valid = 0;  // the symbol is within the field's range
};

LengthCode literal_length_value(unsigned symbol) { return kLiteralLengthCodes[symbol]; }
LengthCode match_length_value(unsigned symbol) { return kMatchLengthCodes[symbol]; }
LengthCode offset_value_of(unsigned symbol) {
  return LengthCode{std::uint32_t{1} << symbol, static_cast<std::uint8_t>(symbol)};
}

void fill_cells(const FseTable& table, unsigned max_symbol, LengthCode (*value)(unsigned), SequenceCell* cells) {
  for (std::size_t i = 0; i < table.cells.size(); ++i) {
    const FseEntry& entry = table.cells[i];
    SequenceCell cell;
    cell.next_base = entry.baseline;
    cell.state_bits = entry.bits;
    if (entry.symbol <= max_symbol) {
      const LengthCode code = value(entry.symbol);
      cell.base = code.baseline;
      cell.extra_bits = code.extra_bits;
      cell.valid = 1;
    }
    cells[i] = cell;
  }
}

// The top n (at most 56) bits of a top-aligned window, which moves on.
inline std::uint64_t take_top(std::uint64_t& window, unsigned n) {
  const std::uint64_t value = (window >> (63 - n)) >> 1;
  window <<= n;
  return value;
}

std::uint64_t resolve_offset(std::uint64_t offset_value, std::uint64_t literal_length, std::uint64_t repeat[3]) {
  if (offset_value > 3) {
    repeat[2] = repeat[1];
    repeat[1] = repeat[0];
    repeat[0] = offset_value - 3;
    return repeat[0];
  }
  const std::uint64_t index = offset_value - 1 + (literal_length == 0 ? 1 : 0);
  if (index == 0) return repeat[0];
  // Index 3 (repeat offset 1 minus 1) may give 0, which the caller refuses.
  const std::uint64_t offset = index == 3 ? repeat[0] - 1 : repeat[index];
  if (index >= 2) repeat[2] = repeat[1];
  repeat[1] = repeat[0];
  repeat[0] = offset;
  return offset;
}

// Copies 16 bytes at a time; may write up to 15 bytes past dst + n and read
// as far past src + n.
inline void wild_copy16(std::uint8_t* dst, const std::uint8_t* src, std::size_t n) {
  std::uint8_t* const end = dst + n;
  do {
    std::memcpy(dst, src, 16);
    dst += 16;
    src += 16;
  } while (dst < end);
}

// A match whose source lies in the output before `op`; may write up to 15
// bytes past op + length.
inline void copy_match(std::uint8_t* op, std::size_t offset, std::size_t length) {
  const std::uint8_t* from = op - offset;
  if (offset >= 16) {
    wild_copy16(op, from, length);
  } else if (offset >= 8) {
    for (std::size_t i = 0; i < length; i += 8) std::memcpy(op + i, from + i, 8);
  } else {
    for (std::size_t i = 0; i < length; ++i) op[i] = from[i];
  }
}

}  // namespace

DewrapResult<std::uint64_t> decode_sequences(std::span<const std::uint8_t> stream, std::size_t count,
                                             const SequenceTables& tables, const SequenceBounds& bounds,
                                             std::uint64_t repeat[3], std::vector<ResolvedSequence>& sequences) {
  auto opened = open_backward_stream(stream);
  if (!opened) return std::unexpected(opened.error());
  BackwardBitReader reader = *opened;
  const FseTable& ll_table = *tables.literal_lengths;
  const FseTable& of_table = *tables.offsets;
  const FseTable& ml_table = *tables.match_lengths;
  auto ll_start = read_backward_bits(reader, ll_table.accuracy_log);
  if (!ll_start) return std::unexpected(ll_start.error());
  auto of_start = read_backward_bits(reader, of_table.accuracy_log);
  if (!of_start) return std::unexpected(of_start.error());
  auto ml_start = read_backward_bits(reader, ml_table.accuracy_log);
  if (!ml_start) return std::unexpected(ml_start.error());

  const std::uint8_t* data = stream.data();
  const std::size_t size = stream.size();
  std::uint64_t unread = reader.unread;
  std::uint32_t ll_state = *ll_start, of_state = *of_start, ml_state = *ml_start;
  SequenceCell ll_cells[512], of_cells[512], ml_cells[512];
  fill_cells(ll_table, kLiteralLengthMaxSymbol, literal_length_value, ll_cells);
  fill_cells(of_table, kOffsetMaxSymbol, offset_value_of, of_cells);
  fill_cells(ml_table, kMatchLengthMaxSymbol, match_length_value, ml_cells);

  std::uint64_t literals_left = bounds.literals_size;
  std::uint64_t block_output = 0;
  sequences.clear();
  sequences.reserve(std::min<std::size_t>(count, 4096));
  for (std::size_t n = 0; n < count; ++n) {
    const SequenceCell ll_cell = ll_cells[ll_state], of_cell = of_cells[of_state], ml_cell = ml_cells[ml_state];
    if (!(ll_cell.valid & of_cell.valid & ml_cell.valid)) return corrupt("zstd sequence symbol out of range");
    const bool last = n + 1 == count;
    // The reads of one sequence either all fit or one of them underruns;
    // nothing is checked between them, so one test stands for them all.
    const unsigned extra = unsigned{of_cell.extra_bits} + ml_cell.extra_bits + ll_cell.extra_bits;
    const unsigned needed = extra + (last ? 0u : unsigned{ll_cell.state_bits} + ml_cell.state_bits + of_cell.state_bits);
    if (needed > unread) return corrupt(kBackwardUnderrun);
    std::uint64_t offset_value, match_length, literal_length;
    if (needed <= 56 && unread >= 64) {
      // One load serves the whole sequence: the bits below `unread`, top-aligned.
      const std::uint64_t end_byte = (unread + 7) >> 3;
      std::uint64_t word;
      std::memcpy(&word, data + end_byte - 8, 8);
      std::uint64_t window = word << (end_byte * 8 - unread);
      unread -= needed;
      offset_value = of_cell.base + take_top(window, of_cell.extra_bits);
      match_length = ml_cell.base + take_top(window, ml_cell.extra_bits);
      literal_length = ll_cell.base + take_top(window, ll_cell.extra_bits);
      if (!last) {
        ll_state = ll_cell.next_base + static_cast<std::uint32_t>(take_top(window, ll_cell.state_bits));
        ml_state = ml_cell.next_base + static_cast<std::uint32_t>(take_top(window, ml_cell.state_bits));
        of_state = of_cell.next_base + static_cast<std::uint32_t>(take_top(window, of_cell.state_bits));
      }
    } else {
      offset_value = of_cell.base + take_bits(data, size, unread, of_cell.extra_bits);
      match_length = ml_cell.base + take_bits(data, size, unread, ml_cell.extra_bits);
      literal_length = ll_cell.base + take_bits(data, size, unread, ll_cell.extra_bits);
      if (!last) {
        ll_state = ll_cell.next_base + take_bits(data, size, unread, ll_cell.state_bits);
        ml_state = ml_cell.next_base + take_bits(data, size, unread, ml_cell.state_bits);
        of_state = of_cell.next_base + take_bits(data, size, unread, of_cell.state_bits);
      }
    }

    if (literal_length > literals_left) return corrupt("zstd sequence literal length exceeds literal buffer");
    const std::uint64_t total = literal_length + match_length;
    if (block_output + total > bounds.block_max) return corrupt("zstd compressed block output exceeds block maximum");
    const std::uint64_t requested = bounds.output_size + block_output + total;
    if (requested > bounds.limit) {
      return std::unexpected(DewrapError::output_too_large(requested, static_cast<std::size_t>(bounds.limit)));
    }
    const std::uint64_t offset = resolve_offset(offset_value, literal_length, repeat);
    if (offset == 0 && offset_value == 3 && literal_length == 0) return corrupt("zstd repeat_offset_1 - 1 is zero");
    const std::uint64_t produced = bounds.frame_produced + block_output + literal_length;
    if (offset == 0 || offset > std::min(bounds.window, produced + bounds.history_size)) {
      return corrupt("zstd match offset exceeds window or dictionary history");
    }
    literals_left -= literal_length;
    block_output += total;
    sequences.push_back(ResolvedSequence{static_cast<std::uint32_t>(literal_length),
                                         static_cast<std::uint32_t>(match_length), offset});
  }
  if (unread != 0) return corrupt("zstd sequence bitstream trailing bits left unconsumed");
  if (block_output + literals_left > bounds.block_max) return corrupt("zstd trailing literals exceed block maximum");
  const std::uint64_t requested = bounds.output_size + block_output + literals_left;
  if (requested > bounds.limit) {
    return std::unexpected(DewrapError::output_too_large(requested, static_cast<std::size_t>(bounds.limit)));
  }
  return block_output + literals_left;
}

void execute_sequences(std::span<const ResolvedSequence> sequences, std::span<const std::uint8_t> literals,
                       std::span<const std::uint8_t> history, std::uint8_t* frame_begin, std::uint8_t* out) {
  const std::uint8_t* lit = literals.data();
  const std::uint8_t* const lit_end = lit + literals.size();
  std::uint8_t* op = out;
  for (const ResolvedSequence& seq : sequences) {
    if (lit + seq.literal_length + 16 <= lit_end) {
      wild_copy16(op, lit, seq.literal_length);
    } else {
      std::memcpy(op, lit, seq.literal_length);
    }
    op += seq.literal_length;
    lit += seq.literal_length;
    const auto produced = static_cast<std::uint64_t>(op - frame_begin);
    if (seq.offset <= produced) {
      copy_match(op, static_cast<std::size_t>(seq.offset), seq.match_length);
    } else {
      // The match begins in the dictionary content and may run on into the frame.
      const std::size_t back = static_cast<std::size_t>(seq.offset - produced);
      const std::size_t from_history = std::min<std::size_t>(back, seq.match_length);
      std::memcpy(op, history.data() + (history.size() - back), from_history);
      for (std::size_t i = from_history; i < seq.match_length; ++i) op[i] = frame_begin[i - from_history];
    }
    op += seq.match_length;
  }
  std::memcpy(op, lit, static_cast<std::size_t>(lit_end - lit));
}

}  // namespace tarnel::dewrap::zstd
