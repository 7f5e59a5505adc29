// The compressor's sequences section: predefined or RLE modes only.

#include "dewrap/zstd_bits.h"
#include "dewrap/zstd_encode.h"
#include "dewrap/zstd_format.h"
#include "dewrap/zstd_fse.h"
#include "dewrap/zstd_fse_encode.h"
#include "platform/bytes.h"

namespace tarnel::dewrap::zstd {
namespace {

struct PredefinedEncodeTables {
  FseEncodeTable literal_lengths;
  FseEncodeTable offsets;
  FseEncodeTable match_lengths;
};

const PredefinedEncodeTables& predefined_encode_tables() {
  static const PredefinedEncodeTables tables{
      build_fse_encode_table(
          *build_fse_decode_table(kLiteralLengthDefaultCounts, kLiteralLengthDefaultLog, kLiteralLengthMaxSymbol),
          kLiteralLengthMaxSymbol),
      build_fse_encode_table(*build_fse_decode_table(kOffsetDefaultCounts, kOffsetDefaultLog, kOffsetMaxSymbol),
                             kOffsetMaxSymbol),
      build_fse_encode_table(
          *build_fse_decode_table(kMatchLengthDefaultCounts, kMatchLengthDefaultLog, kMatchLengthMaxSymbol),
          kMatchLengthMaxSymbol),
  };
  return tables;
}

template <std::size_t N>
constexpr unsigned length_code(std::uint32_t value, const std::array<LengthCode, N>& codes, unsigned first_ranged) {
  unsigned code = first_ranged;
  while (code + 1 < N && codes[code + 1].baseline <= value) ++code;
  return code;
}

constexpr unsigned literal_length_code_by_search(std::uint32_t length) {
  return length < 16 ? length : length_code(length, kLiteralLengthCodes, 16);
}

constexpr unsigned match_length_code_by_search(std::uint32_t length) {
  return length < 35 ? length - 3 : length_code(length, kMatchLengthCodes, 32);
}

// The codes of the common short lengths looked up, the search kept for the
// rest: the table is made by the search itself, so both agree.
template <std::size_t N, unsigned (*Code)(std::uint32_t), std::uint32_t First>
constexpr std::array<std::uint8_t, N> code_table() {
  std::array<std::uint8_t, N> table{};
  for (std::uint32_t i = 0; i < N; ++i) table[i] = static_cast<std::uint8_t>(Code(First + i));
  return table;
}

constexpr auto kShortLiteralLengthCodes = code_table<128, literal_length_code_by_search, 0>();
constexpr auto kShortMatchLengthCodes = code_table<128, match_length_code_by_search, 3>();

unsigned literal_length_code(std::uint32_t length) {
  return length < 128 ? kShortLiteralLengthCodes[length] : literal_length_code_by_search(length);
}

unsigned match_length_code(std::uint32_t length) {
  return length - 3 < 128 ? kShortMatchLengthCodes[length - 3] : match_length_code_by_search(length);
}

struct Codes {
  std::uint8_t literal_length, offset, match_length;
};

// One field's coding for a block: RLE when every sequence has the same code,
// otherwise the predefined table. The table's fields are copied in, so that
// the stream's stores, which could alias anything, do not make every move
// read them again.
struct FieldCoder {
  explicit FieldCoder(const FseEncodeTable* table) {
    if (table == nullptr) return;
    transitions = table->transitions.data();
    first_state = table->first_state.data();
    table_size = table->table_size;
    accuracy_log = table->accuracy_log;
  }

  void start(unsigned code) {
    if (transitions) state = first_state[code];
  }
  void move(unsigned code, WordBitWriter& bits) {
    if (!transitions) return;
    const FseTransition& t = transitions[code * table_size + state];
    bits.add(t.value, t.bits);
    state = t.state;
  }
  void finish(WordBitWriter& bits) const {
    if (transitions) bits.add(state, accuracy_log);
  }

  const FseTransition* transitions = nullptr;  // null in RLE mode
  const std::uint16_t* first_state = nullptr;
  std::size_t table_size = 0;
  unsigned accuracy_log = 0;
  std::uint32_t state = 0;
};

// The two length fields' extra bits (at most 16 each), then, after a
// flush, the offset's (at most 31).
[[gnu::always_inline]] inline void write_extra_bits(const ZstdSeq& seq, const Codes& c, WordBitWriter& bits) {
  bits.add(seq.literal_length - kLiteralLengthCodes[c.literal_length].baseline,
           kLiteralLengthCodes[c.literal_length].extra_bits);
  bits.add(seq.match_length - kMatchLengthCodes[c.match_length].baseline,
           kMatchLengthCodes[c.match_length].extra_bits);
  bits.flush();
  bits.add(seq.offset_value - (std::uint32_t{1} << c.offset), c.offset);
  bits.flush();
}

// Bits the three state moves of a sequence take at most: the predefined
// tables' accuracy logs.
constexpr std::size_t kMaxStateBits = kLiteralLengthDefaultLog + kOffsetDefaultLog + kMatchLengthDefaultLog;

}  // namespace

void write_sequences_section(std::span<const ZstdSeq> sequences, platform::Bytes& out) {
  const std::size_t n = sequences.size();
  if (n < 128) {
    out.push_back(static_cast<std::uint8_t>(n));
  } else if (n < 0x7F00) {
    out.push_back(static_cast<std::uint8_t>((n >> 8) | 0x80));
    out.push_back(static_cast<std::uint8_t>(n & 0xFF));
  } else {
    out.push_back(0xFF);
    out.push_back(static_cast<std::uint8_t>((n - 0x7F00) & 0xFF));
    out.push_back(static_cast<std::uint8_t>((n - 0x7F00) >> 8));
  }
  if (n == 0) return;

  std::vector<Codes> codes(n);
  // What the stream can take at most, so the output is grown by little
  // more than the stream's size. Each field's codes are compared with the
  // first sequence's on the way, which RLE mode needs to know.
  std::size_t stream_bits = kMaxStateBits;
  unsigned ll_differ = 0, of_differ = 0, ml_differ = 0;
  const std::uint32_t first_ll = literal_length_code(sequences[0].literal_length);
  const std::uint32_t first_of = highest_bit(sequences[0].offset_value);
  const std::uint32_t first_ml = match_length_code(sequences[0].match_length);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t ll = literal_length_code(sequences[i].literal_length);
    const std::uint32_t of = highest_bit(sequences[i].offset_value);
    const std::uint32_t ml = match_length_code(sequences[i].match_length);
    codes[i] = Codes{static_cast<std::uint8_t>(ll), static_cast<std::uint8_t>(of),
                     static_cast<std::uint8_t>(ml)};
    stream_bits +=
        kMaxStateBits + kLiteralLengthCodes[ll].extra_bits + kMatchLengthCodes[ml].extra_bits + of;
    ll_differ |= ll ^ first_ll;
    of_differ |= of ^ first_of;
    ml_differ |= ml ^ first_ml;
  }
  const bool ll_rle = ll_differ == 0;
  const bool of_rle = of_differ == 0;
  const bool ml_rle = ml_differ == 0;
  out.push_back(static_cast<std::uint8_t>((ll_rle ? kRleMode : kPredefinedMode) << 6 |
                                          (of_rle ? kRleMode : kPredefinedMode) << 4 |
                                          (ml_rle ? kRleMode : kPredefinedMode) << 2));
  if (ll_rle) out.push_back(codes[0].literal_length);
  if (of_rle) out.push_back(codes[0].offset);
  if (ml_rle) out.push_back(codes[0].match_length);

  const PredefinedEncodeTables& tables = predefined_encode_tables();
  FieldCoder ll{ll_rle ? nullptr : &tables.literal_lengths};
  FieldCoder of{of_rle ? nullptr : &tables.offsets};
  FieldCoder ml{ml_rle ? nullptr : &tables.match_lengths};
  const std::size_t at = out.size();
  out.resize_for_overwrite(at + stream_bits / 8 + 16);
  WordBitWriter bits(out.data() + at);
  ll.start(codes[n - 1].literal_length);
  of.start(codes[n - 1].offset);
  ml.start(codes[n - 1].match_length);
  write_extra_bits(sequences[n - 1], codes[n - 1], bits);
  for (std::size_t i = n - 1; i-- > 0;) {
    of.move(codes[i].offset, bits);
    ml.move(codes[i].match_length, bits);
    ll.move(codes[i].literal_length, bits);
    write_extra_bits(sequences[i], codes[i], bits);
  }
  ml.finish(bits);
  of.finish(bits);
  ll.finish(bits);
  out.resize(at + bits.finish());
}

}  // namespace tarnel::dewrap::zstd
