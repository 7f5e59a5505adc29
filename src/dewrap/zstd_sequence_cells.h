#pragma once
// The decoding tables of the three sequence fields in the form the sequence
// loop reads: each FSE cell already joined with what its symbol means for
// its field. They are built once when a block brings a table and kept while
// later blocks repeat it, so a block that repeats its tables builds nothing.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "dewrap/error.h"
#include "dewrap/zstd_tables.h"

namespace tarnel::dewrap::zstd {

// An FSE cell joined with what its symbol means for one sequence field: the
// next state's baseline, the value's baseline and extra bits, and the bits
// the cell takes in all (state and extra). Eight bytes, so the hot loop
// fetches a cell in one load. The next state's baseline comes first: a
// state is then the low half-word of the cell plus the state bits (never
// more than 512, so the sum stays within those 16 bits). The total is kept
// rather than the state bits because the sum over the three cells is what
// every other read of a sequence waits on, and a byte at the top of the
// word is one shift away.
// No member initialisers: a table's cells are filled only as far as its
// accuracy reaches, never zeroed first.
struct [[gnu::packed]] alignas(8) SequenceCell {
  std::uint16_t next_base;
  std::uint32_t base;
  std::uint8_t extra_bits;
  std::uint8_t total_bits;  // with kInvalidSymbolBit added when the symbol is beyond the field's range
  unsigned state_bits() const { return static_cast<unsigned>(total_bits & ~kInvalidSymbolBit) - extra_bits; }
  // No cell takes more than 9 state and 31 extra bits, so this bit of the
  // total is free to mark a cell whose symbol the field does not have.
  // Three cells' totals then sum to at least 128 whenever one is marked.
  static constexpr unsigned kInvalidSymbolBit = 0x80;
};
static_assert(sizeof(SequenceCell) == 8);

// 2^accuracy_log cells; the rest of the array is never read.
struct SequenceCellTable {
  // Not zeroed: a frame keeps three of these, and a block fills only the
  // cells its table has.
  SequenceCellTable() {}
  std::array<SequenceCell, 512> cells;
  std::uint8_t accuracy_log = 0;
};

enum class SequenceField : std::uint8_t { LiteralLength, Offset, MatchLength };

// The cells of a caller's table (a dictionary's), whose symbols may be
// beyond the field's range: such cells are marked, and fail when used.
void sequence_cells_from(const FseTable& table, SequenceField field, SequenceCellTable& cells);

// The table of one sequence field for a block, by its compression mode.
// Reads from bytes[position...] and advances position; the table built
// becomes the field's previous table, which the repeat mode uses as it is.
DewrapResult<const SequenceCellTable*> select_sequence_cells(unsigned mode, std::span<const std::uint8_t> bytes,
                                                             std::size_t& position,
                                                             std::optional<SequenceCellTable>& previous,
                                                             SequenceField field);

}  // namespace tarnel::dewrap::zstd
