// The DEFLATE inflater behind raw, zlib and gzip decoding.

#include <algorithm>
#include <array>
#include <cstring>

#include "dewrap/crc32.h"
#include "dewrap/decode_path.h"
#include "dewrap/deflate.h"
#include "dewrap/deflate_format.h"
#include "dewrap/inflate_fast_loop.h"
#include "dewrap/inflate_kernel.h"
#include "platform/byte_order.h"
#include "platform/cpu.h"
#include "platform/try.h"

namespace tarnel::dewrap::deflate {
namespace {

InflateKernel widest_inflate_kernel() {
  return platform::has_bmi2() ? InflateKernel::Bmi2 : InflateKernel::Portable;
}

platform::KernelChoice<InflateKernel> g_kernel_choice{widest_inflate_kernel};

}  // namespace

InflateKernel active_inflate_kernel() {
  return g_kernel_choice.active();
}
void force_inflate_kernel(InflateKernel kernel) {
  g_kernel_choice.force(kernel);
}
void reset_inflate_kernel() {
  g_kernel_choice.reset();
}

namespace {

using format::kMaxCodeLength;

constexpr std::size_t kFirstReservationCap = 65536;
// How much the output's capacity grows at a time (see reserve_capacity).
constexpr std::size_t kGrowth = 16;
// Output is summed for its check value in pieces of at least this much.
constexpr std::size_t kSumStep = 32768;

constexpr std::array<std::uint16_t, 1u << kFastBits> make_reverse_fast() {
  std::array<std::uint16_t, 1u << kFastBits> r{};
  for (unsigned v = 0; v < r.size(); ++v) {
    unsigned out = 0;
    for (unsigned i = 0; i < kFastBits; ++i) out |= ((v >> i) & 1) << (kFastBits - 1 - i);
    r[v] = static_cast<std::uint16_t>(out);
  }
  return r;
}
constexpr std::array<std::uint16_t, 1u << kFastBits> kReverseFast = make_reverse_fast();

// The low `width` bits of `code` in reverse order, for width <= kFastBits.
inline std::uint32_t reversed(std::uint32_t code, unsigned width) {
  return kReverseFast[code << (kFastBits - width)];
}

// The first 2^length cells hold every code of up to `length` bits; the
// cells above them repeat that span, as a code's cells recur every 2^length.
// Copied a cell at a time so that the compiler makes a vector loop or a
// call to memcpy; its own inline copy of a size it cannot see (rep movs)
// takes longer to start than the whole copy of a short span.
template <unsigned kBits>
void repeat_cells(HuffmanTable<kBits>& table, std::size_t filled, std::size_t wanted) {
  for (; filled < wanted; filled *= 2) {
    for (std::size_t i = 0; i < filled; ++i) table.cells[filled + i] = table.cells[i];
  }
}

// Writes the cells of the codes of up to kBits bits, shortest first: each
// length's codes go into the first 2^length cells, which are then doubled
// for the next length, so a short code costs one store and a few wide
// copies rather than a store in every one of its cells.
template <unsigned kBits>
void fill_short_codes(HuffmanTable<kBits>& table) {
  std::size_t filled = 0;
  std::uint32_t code = 0;
  unsigned next = 0;
  for (unsigned length = 1; length <= kBits; ++length) {
    code <<= 1;
    const unsigned n = table.count[length];
    if (n == 0) continue;
    if (filled == 0) filled = std::size_t{1} << length;
    repeat_cells(table, filled, std::size_t{1} << length);
    filled = std::size_t{1} << length;
    for (const unsigned last = next + n; next < last; ++next, ++code) {
      table.cells[reversed(code, length)] = cell::of(table.alphabet, table.sorted[next], length);
    }
  }
  if (filled != 0) repeat_cells(table, filled, table.cells.size());
}

// The cell of each longer code's first kBits bits sends it to the long
// path.
template <unsigned kBits>
void mark_long_codes(HuffmanTable<kBits>& table) {
  std::uint32_t code = static_cast<std::uint32_t>(table.first_long);
  for (unsigned length = kBits + 1; length <= table.max_length; ++length) {
    for (unsigned k = 0; k < table.count[length]; ++k, ++code) {
      table.cells[reversed(code >> (length - kBits), kBits)] = 0;
    }
    code <<= 1;
  }
}

// How many symbols have each code length, or false if one is longer than
// the format allows. Runs of equal lengths are the rule, so four tallies
// are kept, each for every fourth symbol: one tally would wait on its own
// last store for every symbol.
bool count_lengths(std::span<const std::uint8_t> lengths, std::array<std::uint16_t, kMaxCodeLength + 1>& count) {
  std::uint8_t any = 0;
  for (std::uint8_t length : lengths) any |= length;
  if (any > kMaxCodeLength) return false;
  std::array<std::array<std::uint16_t, kMaxCodeLength + 1>, 4> tally{};
  std::size_t i = 0;
  for (; i + 4 <= lengths.size(); i += 4) {
    for (std::size_t lane = 0; lane < 4; ++lane) ++tally[lane][lengths[i + lane]];
  }
  for (; i < lengths.size(); ++i) ++tally[0][lengths[i]];
  for (unsigned length = 0; length <= kMaxCodeLength; ++length) {
    count[length] = static_cast<std::uint16_t>(tally[0][length] + tally[1][length] + tally[2][length] + tally[3][length]);
  }
  return true;
}

// Builds `table` from one code length per symbol; an error text on failure.
template <unsigned kBits>
const char* build_table(std::span<const std::uint8_t> lengths, HuffmanTable<kBits>& table, Alphabet alphabet) {
  table.count = {};
  table.code_count = 0;
  table.max_length = 0;
  table.alphabet = alphabet;
  table.first_long = 0;
  table.index_long = 0;
  if (!count_lengths(lengths, table.count)) return "deflate code length exceeds 15 bits";
  table.count[0] = 0;
  int left = 1;
  for (unsigned length = 1; length <= kMaxCodeLength; ++length) {
    left = left * 2 - table.count[length];
    if (left < 0) return "oversubscribed deflate huffman tree";
    table.code_count += table.count[length];
    if (table.count[length]) table.max_length = length;
  }
  if (left > 0 && table.code_count > 1) return "incomplete deflate huffman tree";
  for (unsigned length = 1; length <= kBits; ++length) {
    table.index_long += table.count[length];
    table.first_long = (table.first_long + table.count[length]) << 1;
  }
  // A complete code gives every cell a short code or the start of a long
  // one; only a code of one symbol or none leaves cells to no code at all.
  if (left > 0) table.cells.fill(0);

  std::array<std::uint16_t, kMaxCodeLength + 2> offset{};
  for (unsigned length = 1; length <= kMaxCodeLength; ++length) {
    offset[length + 1] = static_cast<std::uint16_t>(offset[length] + table.count[length]);
  }
  for (std::size_t symbol = 0; symbol < lengths.size(); ++symbol) {
    if (lengths[symbol] != 0) table.sorted[offset[lengths[symbol]]++] = static_cast<std::uint16_t>(symbol);
  }
  fill_short_codes(table);
  mark_long_codes(table);
  return nullptr;
}

struct FixedTables {
  SymbolTable literal_length;
  SymbolTable distance;
  FixedTables() {
    std::array<std::uint8_t, format::kLiteralLengthSymbols> lit{};
    for (unsigned s = 0; s < lit.size(); ++s) {
      lit[s] = static_cast<std::uint8_t>(format::fixed_literal_length(s));
    }
    std::array<std::uint8_t, format::kFixedDistanceCodes> dist{};
    dist.fill(format::kFixedDistanceLength);
    build_table(lit, literal_length, Alphabet::kLiteralLength);
    build_table(dist, distance, Alphabet::kDistance);
  }
};

const FixedTables& fixed_tables() {
  static const FixedTables tables;
  return tables;
}

// The check value a framing keeps over the output: the inflater sums the
// output as it goes, while the bytes are still in cache, rather than
// reading all of it again at the end.
enum class Checksum { kNone, kAdler32, kCrc32 };

// Inflates one DEFLATE stream into `out` after its current contents, or
// into a caller's fixed buffer. Matches may reach back to `history_start`;
// the output counted against the limit begins at the buffer's size when the
// call starts. The writable size never passes output_start_ + limit_, so
// "room in the buffer" implies "within the limit" and the hot loop checks
// only the former.
class Inflater {
 public:
  Inflater(ByteSpan input, Bytes& out, std::size_t history_start, std::size_t limit,
           Checksum checksum = Checksum::kNone)
      : in_(input.data()),
        in_size_(input.size()),
        vec_(&out),
        base_(out.data()),
        size_(out.size()),
        out_(out.size()),
        history_start_(history_start),
        output_start_(out.size()),
        limit_(limit),
        ceiling_(limit > SIZE_MAX - out.size() ? SIZE_MAX : out.size() + limit),
        fast_(active_decode_path() == DecodePath::Fast),
        checksum_kind_(checksum),
        checksum_(initial_checksum(checksum)),
        summed_(out.size()) {}

  // Writes into `out` and nowhere past it; the limit is its size.
  Inflater(ByteSpan input, std::span<std::uint8_t> out, Checksum checksum = Checksum::kNone)
      : in_(input.data()),
        in_size_(input.size()),
        base_(out.data()),
        size_(out.size()),
        limit_(out.size()),
        ceiling_(out.size()),
        fast_(active_decode_path() == DecodePath::Fast),
        checksum_kind_(checksum),
        checksum_(initial_checksum(checksum)) {}

  // Bytes written, valid after run() succeeded.
  std::size_t produced() const { return out_ - output_start_; }
  // The check value of those bytes, valid after run() succeeded.
  std::uint32_t checksum() const { return checksum_; }

  // Bytes of input consumed, or the failure.
  DewrapResult<std::size_t> run() {
    if (in_size_ == 0) return std::unexpected(DewrapError::truncated_input());
    if (vec_) {
      // A stream seldom holds fewer bytes than it takes, so its own size
      // is room it will all but surely fill: incompressible data, stored
      // blocks through and through, then never grows and copies itself.
      const std::size_t guess = std::max<std::size_t>(4 * std::min(in_size_, kFirstReservationCap), 256);
      const std::size_t first =
          std::min(std::max(std::min(guess, kFirstReservationCap), in_size_), limit_);
      vec_->reserve(out_ + first);
      grow_to(out_ + first);
    }
    bool final_block = false;
    while (!final_block) {
      refill();
      std::uint32_t header;
      if (!take(3, header)) return fail(DewrapError::truncated_input());
      final_block = header & 1;
      bool ok = false;
      switch (header >> 1) {
        case format::kStored:
          ok = stored_block();
          break;
        case format::kFixed:
          ok = huffman_block(fixed_tables().literal_length, fixed_tables().distance);
          break;
        case format::kDynamic:
          ok = dynamic_block();
          break;
        default:
          ok = corrupt("invalid deflate block type");
      }
      if (!ok) return fail(*error_);
    }
    sum_output();
    if (vec_) vec_->resize(out_);
    std::size_t consumed_bits = in_pos_ * 8 - bit_count_;
    return (consumed_bits + 7) / 8;
  }

 private:
  std::unexpected<DewrapError> fail(DewrapError error) {
    if (vec_) vec_->resize(output_start_);
    return std::unexpected(error);
  }
  static std::uint32_t initial_checksum(Checksum kind) { return kind == Checksum::kAdler32 ? 1 : 0; }

  // Adds the output not summed yet to the check value.
  void sum_output() {
    const ByteSpan fresh(base_ + summed_, out_ - summed_);
    if (checksum_kind_ == Checksum::kAdler32) checksum_ = adler32_update(checksum_, fresh);
    if (checksum_kind_ == Checksum::kCrc32) checksum_ = crc32_update(checksum_, fresh);
    summed_ = out_;
  }

  // Sums the output once enough of it waits, while it is still in cache.
  void sum_output_now_and_then() {
    if (out_ - summed_ >= kSumStep) sum_output();
  }

  bool set_error(DewrapError error) {
    error_ = error;
    return false;
  }
  bool corrupt(const char* text) { return set_error(DewrapError::corrupt_stream(text)); }

  // Tops the bit buffer up to at least 56 bits, or to every input bit left.
  void refill() {
    if (in_size_ - in_pos_ >= 8) {
      const std::uint8_t* ip = in_ + in_pos_;
      refill_word(ip, bits_, bit_count_);
      in_pos_ = static_cast<std::size_t>(ip - in_);
      return;
    }
    while (bit_count_ <= 56 && in_pos_ < in_size_) {
      bits_ |= std::uint64_t{in_[in_pos_++]} << bit_count_;
      bit_count_ += 8;
    }
  }

  bool take(unsigned n, std::uint32_t& value) {
    if (bit_count_ < n) return false;
    value = static_cast<std::uint32_t>(bits_ & ((std::uint64_t{1} << n) - 1));
    bits_ >>= n;
    bit_count_ -= n;
    return true;
  }

  bool read_bits(unsigned n, std::uint32_t& value) {
    if (bit_count_ < n) refill();
    if (take(n, value)) return true;
    return set_error(DewrapError::truncated_input());
  }

  // The cell of the next code of `table`, its code's bits taken, or 0 with
  // error_ set.
  template <unsigned kBits>
  std::uint32_t decode(const HuffmanTable<kBits>& table) {
    const std::uint32_t found = table.cells[bits_ & ((1u << kBits) - 1)];
    if (found == 0) return decode_long(table);
    const unsigned length = cell::code_length(found);
    if (length > bit_count_) return set_error(DewrapError::truncated_input()), 0;
    bits_ >>= length;
    bit_count_ -= length;
    return found;
  }

  // Codes longer than kBits: canonical decoding (RFC 1951 section 3.2.2)
  // from the next length, the first bits having matched no shorter code.
  template <unsigned kBits>
  std::uint32_t decode_long(const HuffmanTable<kBits>& table) {
    if (table.code_count == 0) return corrupt("symbol decoded from empty huffman tree"), 0;
    int code = static_cast<int>(reversed(bits_ & ((1u << kBits) - 1), kBits)) << 1;
    int first = table.first_long;
    int index = table.index_long;
    for (unsigned length = kBits + 1; length <= table.max_length; ++length) {
      code |= static_cast<int>((bits_ >> (length - 1)) & 1);
      int count = table.count[length];
      if (code - first < count) {
        if (length > bit_count_) return set_error(DewrapError::truncated_input()), 0;
        bits_ >>= length;
        bit_count_ -= length;
        return cell::of(table.alphabet, table.sorted[index + code - first], length);
      }
      index += count;
      first = (first + count) << 1;
      code <<= 1;
    }
    if (table.max_length > bit_count_) return set_error(DewrapError::truncated_input()), 0;
    return corrupt("unassigned deflate huffman code"), 0;
  }

  // Makes room for `n` more output bytes, refusing to pass the limit.
  bool reserve_output(std::size_t n) {
    const std::size_t produced = out_ - output_start_;
    if (n > limit_ - produced) {
      return set_error(DewrapError::output_too_large(std::uint64_t{produced} + n, limit_));
    }
    if (out_ + n > size_) grow_to(out_ + n);
    return true;
  }

  // Capacity for `size` bytes, kGrowth times what there was, so that
  // copies and fresh pages on growth add up to a fifteenth of the output;
  // never past the ceiling, and straight to it once it is less than twice
  // away: a caller that passes the size it expects would otherwise have
  // its whole output copied one last time just before the end. Capacity
  // past the writes is never touched, so it costs no memory, only
  // addresses.
  void reserve_capacity(std::size_t size) {
    if (size <= vec_->capacity()) return;
    const std::size_t grown = std::max(size, kGrowth * vec_->capacity());
    vec_->reserve(grown >= ceiling_ / 2 ? ceiling_ : grown);
  }

  // Makes at least `size` bytes of the vector writable, and all of its
  // capacity up to the ceiling, without filling them; the caller has
  // checked that `size` is within the ceiling.
  void grow_to(std::size_t size) {
    vec_->resize_for_overwrite(out_);  // growth keeps only the bytes written
    reserve_capacity(size);
    vec_->resize_for_overwrite(std::min(vec_->capacity(), ceiling_));
    base_ = vec_->data();
    size_ = vec_->size();
  }

  // Room for the fast loop, when the output can still grow.
  void room_for_fast_tokens() {
    if (vec_ && size_ - out_ < kFastRoom && size_ < ceiling_) {
      grow_to(std::min(ceiling_, out_ + kFastRoom));
    }
  }

  // Appends `n` input bytes; room was made for them.
  void append(const std::uint8_t* from, std::size_t n) {
    // An empty stored block may come when nothing may be written, and an
    // empty buffer has no address to copy nothing to.
    if (n == 0) return;
    std::memcpy(base_ + out_, from, n);
    out_ += n;
  }

  bool stored_block() {
    // Put back the whole bytes still in the bit buffer and drop the partial one.
    in_pos_ -= bit_count_ / 8;
    bits_ = 0;
    bit_count_ = 0;
    if (in_size_ - in_pos_ < 4) return set_error(DewrapError::truncated_input());
    unsigned len = in_[in_pos_] | in_[in_pos_ + 1] << 8;
    unsigned nlen = in_[in_pos_ + 2] | in_[in_pos_ + 3] << 8;
    in_pos_ += 4;
    if ((len ^ 0xFFFF) != nlen) return corrupt("stored deflate block LEN/NLEN mismatch");
    const std::size_t produced = out_ - output_start_;
    if (len > limit_ - produced) {
      return set_error(DewrapError::output_too_large(std::uint64_t{produced} + len, limit_));
    }
    if (in_size_ - in_pos_ < len) return set_error(DewrapError::truncated_input());
    if (!reserve_output(len)) return false;
    append_stored(in_ + in_pos_, len);
    in_pos_ += len;
    sum_output_now_and_then();
    return true;
  }

  // Appends a stored block's `n` bytes; room was made for them. Under
  // Adler-32 the bytes are summed as they are copied, which reads them
  // once: incompressible data is all stored blocks, and a copy and then
  // a sum of it took twice as long. The output before it is summed
  // first, as the check value runs in order.
  void append_stored(const std::uint8_t* from, std::size_t n) {
    if (checksum_kind_ != Checksum::kAdler32 || n == 0) {
      append(from, n);
      return;
    }
    sum_output();
    checksum_ = adler32_copy(checksum_, base_ + out_, ByteSpan(from, n));
    out_ += n;
    summed_ = out_;
  }

  bool dynamic_block() {
    std::uint32_t hlit, hdist, hclen;
    if (!read_bits(5, hlit) || !read_bits(5, hdist) || !read_bits(4, hclen)) return false;
    hlit += 257;
    hdist += 1;
    hclen += 4;
    if (hlit > format::kUsedLiteralLengthSymbols || hdist > format::kDistanceSymbols) {
      return corrupt("dynamic deflate HLIT/HDIST out of range");
    }
    std::array<std::uint8_t, format::kCodeLengthSymbols> cl_lengths{};
    for (unsigned i = 0; i < hclen; ++i) {
      std::uint32_t v;
      if (!read_bits(3, v)) return false;
      cl_lengths[format::kCodeLengthOrder[i]] = static_cast<std::uint8_t>(v);
    }
    CodeLengthTable cl_table;
    if (const char* failure = build_table(cl_lengths, cl_table, Alphabet::kCodeLengths)) return corrupt(failure);

    std::array<std::uint8_t, format::kUsedLiteralLengthSymbols + format::kDistanceSymbols> lengths{};
    const unsigned total = hlit + hdist;
    unsigned i = 0;
    while (i < total) {
      // A refill lasts several code lengths; decode only needs one code's
      // bits, and read_bits refills for the extra bits itself.
      if (bit_count_ < format::kMaxCodeLengthCodeLength) refill();
      const std::uint32_t found = decode(cl_table);
      if (found == 0) return false;
      const unsigned symbol = cell::symbol(found);
      if (symbol < 16) {
        lengths[i++] = static_cast<std::uint8_t>(symbol);
        continue;
      }
      std::uint8_t value = 0;
      std::uint32_t repeat;
      const char* overflow;
      if (symbol == 16) {
        if (i == 0) return corrupt("deflate repeat code 16 at start of table");
        if (!read_bits(2, repeat)) return false;
        repeat += 3;
        value = lengths[i - 1];
        overflow = "deflate code length repeat overflows table";
      } else if (symbol == 17) {
        if (!read_bits(3, repeat)) return false;
        repeat += 3;
        overflow = "deflate zero run 17 overflows table";
      } else if (symbol == 18) {
        if (!read_bits(7, repeat)) return false;
        repeat += 11;
        overflow = "deflate zero run 18 overflows table";
      } else {
        return corrupt("invalid deflate code length symbol");
      }
      if (repeat > total - i) return corrupt(overflow);
      std::fill_n(lengths.begin() + i, repeat, value);
      i += repeat;
    }
    if (lengths[format::kEndOfBlock] == 0) {
      return corrupt("dynamic deflate block missing end-of-block symbol 256");
    }
    SymbolTable lit_table;
    SymbolTable dist_table;
    if (const char* failure = build_table(std::span(lengths).first(hlit), lit_table, Alphabet::kLiteralLength)) {
      return corrupt(failure);
    }
    if (const char* failure = build_table(std::span(lengths).subspan(hlit, hdist), dist_table, Alphabet::kDistance)) {
      return corrupt(failure);
    }
    return huffman_block(lit_table, dist_table);
  }

  bool huffman_block(const SymbolTable& lit, const SymbolTable& dist) {
    for (;;) {
      sum_output_now_and_then();
      if (fast_) {
        room_for_fast_tokens();
        fast_tokens(lit, dist);
      }
      switch (careful_token(lit, dist)) {
        case Step::kMore:
          continue;
        case Step::kEndOfBlock:
          return true;
        case Step::kFailed:
          return false;
      }
    }
  }

  // Decodes tokens while kFastInput input bytes and kFastRoom of output
  // room remain, in the widest kernel the processor has.
  void fast_tokens(const SymbolTable& lit, const SymbolTable& dist) {
    // The loop hands back after about kSumStep of output, so that a long
    // block (runs of one byte make blocks of megabytes) is still summed
    // while its output is in cache.
    const std::size_t size = std::min(size_, out_ + kSumStep + kFastRoom);
    if (in_size_ - in_pos_ < kFastInput || size - out_ < kFastRoom) return;
    const FastBounds bounds{in_ + (in_size_ - kFastInput), base_ + (size - kFastRoom),
                            base_ + history_start_};
    FastCursor cursor{in_ + in_pos_, base_ + out_, bits_, bit_count_};
    if (active_inflate_kernel() == InflateKernel::Bmi2) {
      detail::decode_fast_tokens_bmi2(cursor, bounds, lit, dist);
    } else {
      decode_fast_tokens(cursor, bounds, lit, dist);
    }
    bits_ = cursor.bits;
    bit_count_ = cursor.count;
    in_pos_ = static_cast<std::size_t>(cursor.ip - in_);
    out_ = static_cast<std::size_t>(cursor.op - base_);
  }

  enum class Step { kMore, kEndOfBlock, kFailed };

  // One token with every check; the slow path near the ends of input and
  // output, for long codes, and for every error.
  Step careful_token(const SymbolTable& lit, const SymbolTable& dist) {
    refill();
    const std::uint32_t length_cell = decode(lit);
    if (length_cell == 0) return Step::kFailed;
    if (length_cell & cell::kLiteral) {
      if (out_ == size_ && !reserve_output(1)) return Step::kFailed;
      base_[out_++] = static_cast<std::uint8_t>(cell::symbol(length_cell));
      return Step::kMore;
    }
    if (!(length_cell & cell::kBase)) {
      if (cell::symbol(length_cell) == format::kEndOfBlock) return Step::kEndOfBlock;
      corrupt("invalid deflate length symbol");
      return Step::kFailed;
    }
    std::uint32_t extra;
    if (!take(cell::extra_bits(length_cell), extra)) {
      set_error(DewrapError::truncated_input());
      return Step::kFailed;
    }
    std::size_t length = cell::base(length_cell) + extra;
    const std::uint32_t distance_cell = decode(dist);
    if (distance_cell == 0) return Step::kFailed;
    if (!(distance_cell & cell::kBase)) {
      corrupt("invalid deflate distance symbol");
      return Step::kFailed;
    }
    if (!take(cell::extra_bits(distance_cell), extra)) {
      set_error(DewrapError::truncated_input());
      return Step::kFailed;
    }
    std::size_t distance = cell::base(distance_cell) + extra;
    if (distance > format::kWindowSize) {
      corrupt("deflate distance exceeds 32 KiB window");
      return Step::kFailed;
    }
    if (out_ + length > size_ && !reserve_output(length)) return Step::kFailed;
    if (distance > out_ - history_start_) {
      corrupt("deflate match distance precedes history");
      return Step::kFailed;
    }
    copy_match_exact(base_ + out_, distance, length);
    out_ += length;
    return Step::kMore;
  }

  const std::uint8_t* in_;
  std::size_t in_size_;
  std::size_t in_pos_ = 0;
  std::uint64_t bits_ = 0;
  unsigned bit_count_ = 0;
  Bytes* vec_ = nullptr;  // null when writing into a caller's buffer
  std::uint8_t* base_;
  std::size_t size_;      // writable bytes at base_
  std::size_t out_ = 0;
  std::size_t history_start_ = 0;
  std::size_t output_start_ = 0;
  std::size_t limit_;
  std::size_t ceiling_;   // the most size_ may grow to
  bool fast_;
  std::optional<DewrapError> error_;
  Checksum checksum_kind_;
  std::uint32_t checksum_;
  std::size_t summed_ = 0;  // output before this is in checksum_
};

}  // namespace

namespace {

struct SummedStream {
  InflatedStream stream;
  std::uint32_t checksum = 0;
};

DewrapResult<SummedStream> inflate_stream(ByteSpan input, ByteSpan dictionary, std::size_t limit,
                                          Checksum checksum) {
  // The dictionary's tail goes before the output as history and is cut off
  // afterwards, so matches into it need no second code path.
  ByteSpan history = dictionary.last(std::min(dictionary.size(), format::kWindowSize));
  SummedStream result;
  Bytes& output = result.stream.output;
  output.assign(history.begin(), history.end());
  Inflater inflater(input, output, 0, limit, checksum);
  result.stream.consumed = TARNEL_TRY(inflater.run());
  result.checksum = inflater.checksum();
  if (!history.empty()) output.erase(output.begin(), output.begin() + history.size());
  return result;
}

}  // namespace

DewrapResult<InflatedStream> decompress_deflate_stream(ByteSpan input, ByteSpan dictionary,
                                                       std::size_t limit) {
  auto inflated = TARNEL_TRY(inflate_stream(input, dictionary, limit, Checksum::kNone));
  return std::move(inflated.stream);
}

namespace {

// Where a zlib stream's DEFLATE data starts and the history it decodes with.
struct ZlibHeader {
  std::size_t data_start = 2;
  ByteSpan history;
};

DewrapResult<ZlibHeader> read_zlib_header(ByteSpan input, std::optional<ByteSpan> dictionary) {
  if (input.size() <= 5) return std::unexpected(DewrapError::truncated_input());
  const unsigned cmf = input[0];
  const unsigned flg = input[1];
  if ((cmf & 0x8F) != 0x08 || (cmf * 256 + flg) % 31 != 0) {
    return std::unexpected(DewrapError::invalid_magic());
  }
  ZlibHeader header;
  if (flg & 0x20) {
    if (!dictionary || platform::be::load32(input.data() + 2) != adler32(*dictionary)) {
      return std::unexpected(DewrapError::invalid_dictionary());
    }
    header.history = *dictionary;
    header.data_start = 6;
  }
  return header;
}

// The Adler-32 trailer at `trailer`, which must end the input, against the
// output's.
DewrapResult<void> check_zlib_trailer(ByteSpan input, std::size_t trailer, std::uint32_t computed) {
  if (input.size() - trailer < 4) return std::unexpected(DewrapError::truncated_input());
  if (input.size() - trailer > 4) {
    return std::unexpected(DewrapError::corrupt_stream("unexpected trailing bytes after zlib stream"));
  }
  std::uint32_t stored = platform::be::load32(input.data() + trailer);
  if (stored != computed) return std::unexpected(DewrapError::checksum_mismatch(stored, computed));
  return {};
}

}  // namespace

DewrapResult<Bytes> decompress_zlib_with_dict(ByteSpan input, std::optional<ByteSpan> dictionary,
                                              std::size_t limit) {
  const ZlibHeader header = TARNEL_TRY(read_zlib_header(input, dictionary));
  auto inflated = TARNEL_TRY(inflate_stream(input.subspan(header.data_start), header.history, limit, Checksum::kAdler32));
  TARNEL_TRY(check_zlib_trailer(input, header.data_start + inflated.stream.consumed, inflated.checksum));
  return std::move(inflated.stream.output);
}

DewrapResult<std::size_t> decompress_zlib_into(ByteSpan input, std::optional<ByteSpan> dictionary,
                                               std::span<std::uint8_t> out) {
  const ZlibHeader header = TARNEL_TRY(read_zlib_header(input, dictionary));
  if (!header.history.empty()) {
    // History goes before the output, which a caller's buffer has no room
    // for; no caller of the system passes a dictionary.
    const Bytes output = TARNEL_TRY(decompress_zlib_with_dict(input, dictionary, out.size()));
    std::memcpy(out.data(), output.data(), output.size());
    return output.size();
  }
  Inflater inflater(input.subspan(header.data_start), out, Checksum::kAdler32);
  const std::size_t consumed = TARNEL_TRY(inflater.run());
  TARNEL_TRY(check_zlib_trailer(input, header.data_start + consumed, inflater.checksum()));
  return inflater.produced();
}

namespace {

constexpr std::uint8_t kGzipText = 1;
constexpr std::uint8_t kGzipHeaderCrc = 2;
constexpr std::uint8_t kGzipExtra = 4;
constexpr std::uint8_t kGzipName = 8;
constexpr std::uint8_t kGzipComment = 16;
constexpr std::uint8_t kGzipReserved = 0xE0;
constexpr std::size_t kGzipFixedHeader = 10;
constexpr std::size_t kGzipTrailer = 8;

// A zero-terminated header field starting at `pos`; moves `pos` past its zero.
std::optional<Bytes> read_zero_terminated(ByteSpan input, std::size_t& pos) {
  auto begin = input.begin() + static_cast<std::ptrdiff_t>(pos);
  auto zero = std::find(begin, input.end(), std::uint8_t{0});
  if (zero == input.end()) return std::nullopt;
  Bytes field(begin, zero);
  pos += field.size() + 1;
  return field;
}

// Reads the header of the member at `pos` into `span`; moves `pos` to its data.
DewrapResult<void> read_gzip_header(ByteSpan input, std::size_t& pos, bool first,
                                    GzipMemberSpan& span) {
  const std::size_t start = pos;
  const std::size_t left = input.size() - pos;
  const std::uint8_t* h = input.data() + pos;
  // A short tail counts as a cut-off member only while it could still be the
  // start of one; a stray byte after the last member is trailing garbage.
  const bool magic_so_far = h[0] == 0x1F && (left < 2 || h[1] == 0x8B);
  if (!magic_so_far) {
    if (first) return std::unexpected(DewrapError::invalid_magic());
    return std::unexpected(DewrapError::corrupt_stream("invalid trailing bytes after gzip member"));
  }
  if (left < kGzipFixedHeader) return std::unexpected(DewrapError::truncated_input());
  if (h[2] != 8) return std::unexpected(DewrapError::corrupt_stream("unsupported gzip compression method"));
  const std::uint8_t flags = h[3];
  if (flags & kGzipReserved) return std::unexpected(DewrapError::corrupt_stream("reserved gzip flag bits set"));
  span.mtime = platform::le::load32(h + 4);
  span.extra_flags = h[8];
  span.os = h[9];
  span.text = flags & kGzipText;
  span.header_crc = flags & kGzipHeaderCrc;
  pos += kGzipFixedHeader;
  if (flags & kGzipExtra) {
    if (input.size() - pos < 2) return std::unexpected(DewrapError::truncated_input());
    std::size_t xlen = platform::le::load16(input.data() + pos);
    pos += 2;
    if (input.size() - pos < xlen) return std::unexpected(DewrapError::truncated_input());
    span.extra = Bytes(input.begin() + static_cast<std::ptrdiff_t>(pos),
                       input.begin() + static_cast<std::ptrdiff_t>(pos + xlen));
    pos += xlen;
  }
  if (flags & kGzipName) {
    span.name = read_zero_terminated(input, pos);
    if (!span.name) return std::unexpected(DewrapError::truncated_input());
  }
  if (flags & kGzipComment) {
    span.comment = read_zero_terminated(input, pos);
    if (!span.comment) return std::unexpected(DewrapError::truncated_input());
  }
  if (flags & kGzipHeaderCrc) {
    if (input.size() - pos < 2) return std::unexpected(DewrapError::truncated_input());
    std::uint32_t stored = platform::le::load16(input.data() + pos);
    std::uint32_t computed = crc32(input.subspan(start, pos - start)) & 0xFFFF;
    if (stored != computed) return std::unexpected(DewrapError::checksum_mismatch(stored, computed));
    pos += 2;
  }
  return {};
}

}  // namespace

DewrapResult<InflatedGzip> decompress_gzip_detailed(ByteSpan input, std::size_t limit) {
  if (input.size() <= 17) {
    if (input.size() < 2 || (input[0] == 0x1F && input[1] == 0x8B)) {
      return std::unexpected(DewrapError::truncated_input());
    }
    return std::unexpected(DewrapError::invalid_magic());
  }
  InflatedGzip result;
  std::size_t pos = 0;
  while (pos < input.size()) {
    GzipMemberSpan span;
    span.start = pos;
    TARNEL_TRY(read_gzip_header(input, pos, result.members.empty(), span));
    const std::size_t output_start = result.output.size();
    // Members never see each other's output: history starts at this member.
    Inflater inflater(input.subspan(pos), result.output, output_start, limit - output_start, Checksum::kCrc32);
    auto consumed = TARNEL_TRY(inflater.run());
    pos += consumed;
    if (input.size() - pos < kGzipTrailer) return std::unexpected(DewrapError::truncated_input());
    ByteSpan content = ByteSpan(result.output).subspan(output_start);
    std::uint32_t stored_crc = platform::le::load32(input.data() + pos);
    std::uint32_t computed_crc = inflater.checksum();
    if (stored_crc != computed_crc) {
      return std::unexpected(DewrapError::checksum_mismatch(stored_crc, computed_crc));
    }
    if (platform::le::load32(input.data() + pos + 4) != static_cast<std::uint32_t>(content.size())) {
      return std::unexpected(DewrapError::corrupt_stream("gzip ISIZE mismatch"));
    }
    pos += kGzipTrailer;
    span.length = pos - span.start;
    span.output_start = output_start;
    span.output_length = content.size();
    result.members.push_back(std::move(span));
  }
  return result;
}

}  // namespace tarnel::dewrap::deflate
