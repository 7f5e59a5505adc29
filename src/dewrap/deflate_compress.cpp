// The DEFLATE compressor: greedy matching over hash chains, one block per
// 65535 input positions, each block stored, fixed or dynamic by counted cost.
// Every choice below is fixed so that output is the same on every computer.

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "dewrap/crc32.h"
#include "dewrap/deflate.h"
#include "dewrap/deflate_format.h"
#include "dewrap/huffman_lengths.h"
#include "dewrap/match_length.h"
#include "platform/byte_order.h"
#include "platform/bytes.h"

namespace tarnel::dewrap::deflate {
namespace {

using format::kMaxMatch;
using format::kMinMatch;
using format::reverse_bits;
using format::kWindowSize;

// A stored block's length field has 16 bits, so 65535 is the most it can hold. Any segment can
// therefore fall back to one stored block.
constexpr std::size_t kSegmentLen = 65535;
constexpr std::size_t kHashSize = 32768;
constexpr std::size_t kChainRing = 2 * kWindowSize;

// chain_limit caps the candidates visited per position, and nice_length is the match length that
// ends the search at once. Changing either changes the compressed bytes.
struct LevelParams {
  unsigned chain_limit;
  unsigned nice_length;
};

// Level 0 does not come here, since append_deflate writes stored blocks for it. Level 5, for
// example, visits up to 32 candidates and stops at a match of 128.
LevelParams params_for(std::uint8_t level) {
  if (level <= 3) return {8, 32};
  if (level <= 6) return {32, 128};
  return {96, 128};
}

// A token: a literal (distance 0) or a match.
struct LzToken {
  // A byte value when distance is 0, otherwise a match length from 3 to 258. No real match has
  // distance 0, so that value is free to mark literals.
  std::uint16_t length_or_literal;
  std::uint16_t distance;
};

// One code-length symbol of a dynamic block header.
struct ClSym {
  // Symbols 0 to 15 are lengths and carry no extra bits; 16, 17 and 18 are repeats that carry 2, 3
  // and 7, with the repeat count less its minimum in `extra`.
  std::uint8_t symbol;
  std::uint8_t extra_bits;
  std::uint8_t extra;
};

// Inverts the format's base tables, so that a length or distance finds its symbol by one lookup
// instead of a search. Entries below the first base stay 0 and are not valid queries.
struct SymbolTables {
  std::array<std::uint8_t, kMaxMatch + 1> length_symbol{};  // index into kLengthBase
  std::array<std::uint8_t, kWindowSize + 1> distance_symbol{};
  SymbolTables() {
    for (unsigned s = 0; s < format::kLengthBase.size(); ++s) {
      // Each symbol covers the values up to the next symbol's base; the last one runs to the
      // format's maximum, hence the + 1 for an exclusive end.
      unsigned end = s + 1 < format::kLengthBase.size() ? format::kLengthBase[s + 1] : kMaxMatch + 1;
      for (unsigned l = format::kLengthBase[s]; l < end; ++l) length_symbol[l] = static_cast<std::uint8_t>(s);
    }
    for (unsigned s = 0; s < format::kDistanceBase.size(); ++s) {
      unsigned end = s + 1 < format::kDistanceBase.size() ? format::kDistanceBase[s + 1] : kWindowSize + 1;
      for (unsigned d = format::kDistanceBase[s]; d < end; ++d) distance_symbol[d] = static_cast<std::uint8_t>(s);
    }
  }
};

// Built on first use; the language makes that initialisation happen once even when several threads
// arrive together.
const SymbolTables& symbol_tables() {
  static const SymbolTables tables;
  return tables;
}

class BitWriter {
 public:
  explicit BitWriter(Bytes& out) : out_(out) {}

  // Fewer than 32 bits are pending on entry, so up to 32 more fit the 64-bit accumulator. `value`
  // must have no bits at or above `count`, or they would be ORed into the codes that follow. With
  // 30 bits pending, putting 5 makes 35: four bytes go out and 3 bits stay.
  void put(std::uint32_t value, unsigned count) {
    acc_ |= std::uint64_t{value} << count_;
    count_ += count;
    if (count_ >= 32) {
      std::uint8_t b[4] = {static_cast<std::uint8_t>(acc_), static_cast<std::uint8_t>(acc_ >> 8),
                           static_cast<std::uint8_t>(acc_ >> 16), static_cast<std::uint8_t>(acc_ >> 24)};
      out_.insert(out_.end(), b, b + 4);
      acc_ >>= 32;
      count_ -= 32;
    }
  }
  // Pads with zero bits to the next byte boundary and writes what is pending.
  void align() {
    // With 11 bits pending this writes two bytes: the count goes 11, 3, 0, and the high bits of
    // the second byte are the zero padding.
    while (count_ > 0) {
      out_.push_back(static_cast<std::uint8_t>(acc_));
      acc_ >>= 8;
      count_ = count_ >= 8 ? count_ - 8 : 0;
    }
    acc_ = 0;
  }
  // Counts the whole output, including any zlib or gzip header already there. Such headers are
  // whole bytes, so the position modulo 8 is right for the padding estimate in write_block.
  std::uint64_t bit_position() const { return out_.size() * 8 + count_; }
  // Bypasses the accumulator, so align must come first; otherwise pending bits would land after
  // these bytes.
  void append_bytes(ByteSpan bytes) { out_.insert(out_.end(), bytes.begin(), bytes.end()); }

 private:
  Bytes& out_;
  std::uint64_t acc_ = 0;
  unsigned count_ = 0;
};

// Canonical codes (RFC 1951 section 3.2.2), bit-reversed for output.
std::vector<std::uint16_t> canonical_codes(std::span<const std::uint8_t> lengths) {
  // Two slots more than the longest length, because the loop below writes next[l + 1] for l up to
  // kMaxCodeLength.
  std::array<std::uint32_t, format::kMaxCodeLength + 2> count{};
  for (auto l : lengths) ++count[l];
  // Length 0 means an unused symbol; counting those would shift the first code of every length.
  count[0] = 0;
  std::array<std::uint32_t, format::kMaxCodeLength + 2> next{};
  // The first code of each length follows the last one of the length before, with a zero bit
  // appended. Lengths 2, 1, 3, 3 give next[1] = 0, next[2] = 2 and next[3] = 6, so the codes are
  // 10, 0, 110 and 111.
  for (unsigned l = 1; l <= format::kMaxCodeLength; ++l) next[l + 1] = (next[l] + count[l]) << 1;
  std::vector<std::uint16_t> codes(lengths.size(), 0);
  for (std::size_t s = 0; s < lengths.size(); ++s) {
    // DEFLATE packs Huffman codes from their most significant bit, but BitWriter emits the lowest
    // bit first, hence the reversal. Symbols of equal length take consecutive codes in symbol
    // order, which is how a decoder rebuilds them from the lengths alone.
    if (lengths[s]) codes[s] = static_cast<std::uint16_t>(reverse_bits(next[lengths[s]]++, lengths[s]));
  }
  return codes;
}

// Covers kLiteralLengthSymbols, not just the symbols a block may use: the reserved ones still
// occupy places in the canonical numbering, and dropping them would change other codes.
struct FixedCodes {
  std::array<std::uint8_t, format::kLiteralLengthSymbols> lit_lengths{};
  std::vector<std::uint16_t> lit_codes;
  std::array<std::uint8_t, format::kDistanceSymbols> dist_lengths{};
  std::vector<std::uint16_t> dist_codes;
  FixedCodes() {
    for (unsigned s = 0; s < lit_lengths.size(); ++s) {
      lit_lengths[s] = static_cast<std::uint8_t>(format::fixed_literal_length(s));
    }
    dist_lengths.fill(format::kFixedDistanceLength);
    lit_codes = canonical_codes(lit_lengths);
    dist_codes = canonical_codes(dist_lengths);
  }
};

const FixedCodes& fixed_codes() {
  static const FixedCodes codes;
  return codes;
}

// Reads three bytes, so a caller must have p + 2 inside the window. The shift by 17 leaves 15
// bits, 0 to 32767, which must stay in step with kHashSize.
std::uint32_t hash3(const std::uint8_t* p) {
  std::uint32_t v = std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
  return (v * 0x1E35A7BDu) >> 17;
}


// Hash chains over the window buffer (dictionary tail, then input). `Pos` is
// a signed position type wide enough for the whole window: 32 bits below
// 2 GiB keeps the tables small, 64 bits beyond.
template <typename Pos>
class MatchFinder {
 public:
  // The ring size is a power of two so that a mask can replace a modulo: a window of 1000 bytes
  // gets 1024 slots and mask 1023. The value -1 marks the end of a chain, which is why Pos is
  // signed.
  MatchFinder(const std::uint8_t* window, std::size_t window_len, LevelParams params)
      : window_(window),
        params_(params),
        ring_mask_(std::min(kChainRing, std::bit_ceil(std::max<std::size_t>(window_len, 1))) - 1),
        head_(kHashSize, -1),
        prev_(ring_mask_ + 1, -1) {}

  // Positions must arrive in increasing order and once each: a second insert of the same position
  // would link it to itself, and its chain would lead nowhere else.
  void insert(std::int64_t pos) {
    Pos& head = head_[hash3(window_ + pos)];
    prev_[static_cast<std::size_t>(pos) & ring_mask_] = head;
    head = static_cast<Pos>(pos);
  }

  // Inserts pos and returns the best match length there (0 when below 3),
  // with its distance; no match runs past `segment_end`.
  std::size_t insert_and_find(std::int64_t pos, std::int64_t segment_end, std::size_t& distance) {
    // The old head is read before it is replaced, so the search starts at an earlier position and
    // cannot match `pos` with itself.
    Pos& head = head_[hash3(window_ + pos)];
    std::int64_t candidate = head;
    prev_[static_cast<std::size_t>(pos) & ring_mask_] = head;
    head = static_cast<Pos>(pos);
    // The caller guarantees at least three bytes before segment_end. `best` stays below `longest`
    // while the loop runs, which keeps the probe at index `best` in range.
    const std::size_t longest = static_cast<std::size_t>(std::min<std::int64_t>(kMaxMatch, segment_end - pos));
    const std::uint8_t* here = window_ + pos;
    std::size_t best = 0;
    for (unsigned steps = 0; steps < params_.chain_limit; ++steps) {
      // Positions only fall along a chain, so the first one beyond the window ends the search;
      // everything after it is farther still.
      if (candidate < 0 || pos - candidate > static_cast<std::int64_t>(kWindowSize)) break;
      const std::uint8_t* there = window_ + candidate;
      // A match longer than `best` must also agree at index `best`, so this one byte rejects most
      // hopeless candidates before the full comparison.
      if (there[best] == here[best]) {
        std::size_t length = match_length(there, here, longest);
        // Hash collisions can give lengths below 3, which are dropped. The strict comparison keeps
        // the nearest candidate among equal lengths, and a smaller distance needs no more extra
        // bits.
        if (length >= kMinMatch && length > best) {
          best = length;
          distance = static_cast<std::size_t>(pos - candidate);
          if (length >= params_.nice_length || length >= longest) break;
        }
      }
      candidate = prev_[static_cast<std::size_t>(candidate) & ring_mask_];
    }
    return best;
  }

 private:
  const std::uint8_t* window_;
  LevelParams params_;
  // The ring of previous positions has at least as many slots as the window
  // has positions, or 65536: a candidate is never more than 32768 positions
  // back, so its slot cannot have been reused yet.
  std::size_t ring_mask_;
  std::vector<Pos> head_;
  std::vector<Pos> prev_;
};

// Code-length symbols for the concatenated literal/length and distance lengths.
std::vector<ClSym> code_length_symbols(std::span<const std::uint8_t> lengths) {
  std::vector<ClSym> out;
  std::size_t i = 0;
  while (i < lengths.size()) {
    const std::uint8_t value = lengths[i];
    std::size_t run = 1;
    while (i + run < lengths.size() && lengths[i + run] == value) ++run;
    // Moves past the whole run now; the loops below only spend `run`. A run may cross from
    // literal/length into distance lengths, which the format allows.
    i += run;
    if (value == 0) {
      // Symbol 18 covers 11 to 138 zeros. A run of 150 becomes 138 (extra 127) and 12 (extra 1); a
      // run of 140 becomes 138 and two plain zeros.
      while (run > 10) {
        std::size_t n = std::min<std::size_t>(run, 138);
        out.push_back({18, 7, static_cast<std::uint8_t>(n - 11)});
        run -= n;
      }
      if (run >= 3) {
        out.push_back({17, 3, static_cast<std::uint8_t>(run - 3)});
        run = 0;
      }
      for (; run > 0; --run) out.push_back({0, 0, 0});
    } else {
      // Symbol 16 repeats the previous length, so the first one must be written out. Nine lengths
      // of 8 become one 8, a repeat of six (extra 3) and two more plain 8s.
      out.push_back({value, 0, 0});
      --run;
      while (run > 2) {
        std::size_t n = std::min<std::size_t>(run, 6);
        out.push_back({16, 2, static_cast<std::uint8_t>(n - 3)});
        run -= n;
      }
      for (; run > 0; --run) out.push_back({value, 0, 0});
    }
  }
  return out;
}

// Everything a dynamic block header needs, with its cost in bits.
struct DynamicPlan {
  platform::Bytes lit_lengths;   // 286
  platform::Bytes dist_lengths;  // 30
  // These three hold real counts; write_dynamic subtracts the format's minimums of 257, 1 and 4
  // when it writes the fields.
  unsigned hlit = 0;
  unsigned hdist = 0;
  unsigned hclen = 0;
  std::vector<ClSym> cl_symbols;
  platform::Bytes cl_lengths;  // 19, by symbol
  std::uint64_t header_bits = 0;         // everything before the tokens, incl. 3 header bits
};

// Trims trailing zero lengths, which a decoder assumes anyway, but not below `minimum`; the array
// must be at least that long.
unsigned one_past_last_nonzero(std::span<const std::uint8_t> lengths, unsigned minimum) {
  unsigned n = static_cast<unsigned>(lengths.size());
  while (n > minimum && lengths[n - 1] == 0) --n;
  return n;
}

DynamicPlan plan_dynamic(const std::array<std::uint32_t, format::kUsedLiteralLengthSymbols>& lit_freq,
                         const std::array<std::uint32_t, format::kDistanceSymbols>& dist_freq) {
  DynamicPlan plan;
  plan.lit_lengths = build_limited_code_lengths(lit_freq, lit_freq.size(), format::kMaxCodeLength);
  plan.dist_lengths = build_limited_code_lengths(dist_freq, dist_freq.size(), format::kMaxCodeLength);
  // The floor of 257 keeps end-of-block, symbol 256, and keeps the 5-bit field from going
  // negative.
  plan.hlit = one_past_last_nonzero(plan.lit_lengths, 257);
  plan.hdist = one_past_last_nonzero(plan.dist_lengths, 1);
  platform::Bytes all(plan.lit_lengths.begin(), plan.lit_lengths.begin() + plan.hlit);
  all.insert(all.end(), plan.dist_lengths.begin(), plan.dist_lengths.begin() + plan.hdist);
  plan.cl_symbols = code_length_symbols(all);
  std::array<std::uint32_t, format::kCodeLengthSymbols> cl_freq{};
  for (const ClSym& c : plan.cl_symbols) ++cl_freq[c.symbol];
  plan.cl_lengths = build_limited_code_lengths(cl_freq, cl_freq.size(), format::kMaxCodeLengthCodeLength);
  // Code-length lengths are sent in kCodeLengthOrder, so the count is one past the last nonzero
  // entry in that order, not in symbol order.
  plan.hclen = 4;
  for (unsigned i = 0; i < format::kCodeLengthOrder.size(); ++i) {
    if (plan.cl_lengths[format::kCodeLengthOrder[i]]) plan.hclen = std::max(plan.hclen, i + 1);
  }
  // 17 is the 3 block header bits plus the count fields of 5, 5 and 4 bits; each code-length
  // length then takes 3. With hclen 14 that makes 59 bits before the code-length symbols.
  plan.header_bits = 17 + 3 * std::uint64_t{plan.hclen};
  for (const ClSym& c : plan.cl_symbols) plan.header_bits += plan.cl_lengths[c.symbol] + c.extra_bits;
  return plan;
}

class Compressor {
 public:
  // Without a dictionary the window is the caller's own input, which must outlive this object.
  // With one, its last 32768 bytes and the input are joined in one buffer, so matches can reach
  // back and even run across the seam.
  Compressor(ByteSpan input, ByteSpan dictionary, std::uint8_t level, Bytes& out)
      : input_(input), level_(level), writer_(out) {
    ByteSpan tail = dictionary.last(std::min(dictionary.size(), kWindowSize));
    dict_len_ = tail.size();
    if (dict_len_ == 0) {
      window_ = input.data();
    } else {
      owned_window_.reserve(dict_len_ + input.size());
      owned_window_.assign(tail.begin(), tail.end());
      owned_window_.insert(owned_window_.end(), input.begin(), input.end());
      // Taken after the last insertion, since growing the buffer could move it.
      window_ = owned_window_.data();
    }
  }

  void run() {
    const std::size_t window_len = dict_len_ + input_.size();
    // Below 2^31 bytes the largest position still fits a signed 32-bit value beside the -1 marker.
    if (window_len < (std::size_t{1} << 31)) {
      run_with(MatchFinder<std::int32_t>(window_, window_len, params_for(level_)));
    } else {
      run_with(MatchFinder<std::int64_t>(window_, window_len, params_for(level_)));
    }
  }

 private:
  template <typename Finder>
  void run_with(Finder&& finder) {
    // Only positions whose three bytes lie within the dictionary are inserted: for 10 bytes,
    // positions 0 to 7. Adding the last two would find other matches and so change the output.
    if (dict_len_ >= kMinMatch) {
      for (std::size_t p = 0; p + kMinMatch <= dict_len_; ++p) finder.insert(static_cast<std::int64_t>(p));
    }
    // One finder serves all segments, so matches may reach into earlier blocks. An input of 150000
    // bytes gives blocks ending at 65535, 131070 and 150000. Empty input would write no block at
    // all, which is why append_deflate handles it separately.
    for (std::size_t start = 0; start < input_.size(); start += kSegmentLen) {
      const std::size_t end = std::min(start + kSegmentLen, input_.size());
      tokenize(finder, dict_len_ + start, dict_len_ + end);
      write_block(start, end, end == input_.size());
    }
    writer_.align();
  }

  template <typename Finder>
  void tokenize(Finder& finder, std::size_t begin, std::size_t end) {
    tokens_.clear();
    const auto seg_end = static_cast<std::int64_t>(end);
    std::int64_t pos = static_cast<std::int64_t>(begin);
    while (pos < seg_end) {
      // Too short for a match and for hash3, which would read past the segment and, in the last
      // one, past the window. These positions are not inserted either.
      if (seg_end - pos < static_cast<std::int64_t>(kMinMatch)) {
        tokens_.push_back({window_[pos], 0});
        ++pos;
        continue;
      }
      std::size_t distance = 0;
      std::size_t length = finder.insert_and_find(pos, seg_end, distance);
      if (length >= kMinMatch) {
        // Greedy: the match is taken without trying whether pos + 1 would give a longer one.
        tokens_.push_back({static_cast<std::uint16_t>(length), static_cast<std::uint16_t>(distance)});
        const std::int64_t match_end = pos + static_cast<std::int64_t>(length);
        // Covered positions are indexed too, so later matches can start inside this one, but only
        // where three bytes remain. At pos 90 with length 10 and seg_end 100, positions 91 to 97
        // are inserted.
        const std::int64_t last_insert = std::min(match_end, seg_end - static_cast<std::int64_t>(kMinMatch) + 1);
        for (std::int64_t q = pos + 1; q < last_insert; ++q) finder.insert(q);
        pos = match_end;
      } else {
        tokens_.push_back({window_[pos], 0});
        ++pos;
      }
    }
  }

  // `start` and `end` are offsets in the input, while tokenize takes window positions. tokens_
  // must still hold this same segment, because both the costs and the output come from it.
  void write_block(std::size_t start, std::size_t end, bool final_block) {
    const SymbolTables& tables = symbol_tables();
    std::array<std::uint32_t, format::kUsedLiteralLengthSymbols> lit_freq{};
    std::array<std::uint32_t, format::kDistanceSymbols> dist_freq{};
    std::uint64_t extra_bits = 0;
    std::uint64_t matches = 0;
    for (const LzToken& t : tokens_) {
      if (t.distance == 0) {
        ++lit_freq[t.length_or_literal];
        continue;
      }
      unsigned ls = tables.length_symbol[t.length_or_literal];
      unsigned ds = tables.distance_symbol[t.distance];
      ++lit_freq[257 + ls];
      ++dist_freq[ds];
      // Extra bits are the same under fixed and dynamic codes, so one sum serves both costs.
      extra_bits += format::kLengthExtra[ls] + format::kDistanceExtra[ds];
      ++matches;
    }
    ++lit_freq[format::kEndOfBlock];
    // The header must describe at least one distance code. This made-up use gives the builder one
    // symbol to work on, and the dynamic cost below leaves it out.
    if (matches == 0) dist_freq[0] = 1;

    // 3 header bits, the extra bits, and 5 bits for each match's fixed distance code; literals,
    // lengths and end-of-block are added below.
    std::uint64_t fixed_cost = 3 + extra_bits + 5 * matches;
    for (unsigned s = 0; s < lit_freq.size(); ++s) {
      fixed_cost += std::uint64_t{lit_freq[s]} * format::fixed_literal_length(s);
    }
    DynamicPlan plan = plan_dynamic(lit_freq, dist_freq);
    std::uint64_t dynamic_cost = plan.header_bits + extra_bits;
    for (unsigned s = 0; s < lit_freq.size(); ++s) dynamic_cost += std::uint64_t{lit_freq[s]} * plan.lit_lengths[s];
    if (matches > 0) {
      for (unsigned s = 0; s < dist_freq.size(); ++s) dynamic_cost += std::uint64_t{dist_freq[s]} * plan.dist_lengths[s];
    }
    // Bits that align will add after a stored block's 3 header bits. At bit position 10 the header
    // ends at 13, so 3 are needed to reach 16.
    const std::uint64_t padding = (8 - (writer_.bit_position() + 3) % 8) % 8;
    // 35 is the 3 header bits plus the 16-bit length and its 16-bit complement.
    const std::uint64_t stored_cost = 8 * std::uint64_t{end - start} + 35 + padding;

    // Ties are settled in a fixed order, or the output would change: stored wins a tie with the
    // cheaper code, and fixed wins a tie with dynamic.
    if (dynamic_cost < fixed_cost && dynamic_cost < stored_cost) {
      write_dynamic(plan, final_block);
    } else if (fixed_cost <= dynamic_cost && fixed_cost < stored_cost) {
      writer_.put(final_block ? 1 : 0, 1);
      writer_.put(format::kFixed, 2);
      const FixedCodes& f = fixed_codes();
      write_tokens(f.lit_codes, f.lit_lengths, f.dist_codes, f.dist_lengths);
    } else {
      write_stored(input_.subspan(start, end - start), final_block);
    }
  }

  void write_dynamic(const DynamicPlan& plan, bool final_block) {
    writer_.put(final_block ? 1 : 0, 1);
    writer_.put(format::kDynamic, 2);
    writer_.put(plan.hlit - 257, 5);
    writer_.put(plan.hdist - 1, 5);
    writer_.put(plan.hclen - 4, 4);
    // The decoder needs these lengths first, to read the code-length symbols that in turn give the
    // two main codes.
    for (unsigned i = 0; i < plan.hclen; ++i) writer_.put(plan.cl_lengths[format::kCodeLengthOrder[i]], 3);
    const std::vector<std::uint16_t> cl_codes = canonical_codes(plan.cl_lengths);
    for (const ClSym& c : plan.cl_symbols) {
      writer_.put(cl_codes[c.symbol], plan.cl_lengths[c.symbol]);
      if (c.extra_bits) writer_.put(c.extra, c.extra_bits);
    }
    write_tokens(canonical_codes(plan.lit_lengths), plan.lit_lengths, canonical_codes(plan.dist_lengths),
                 plan.dist_lengths);
  }

  // For a match the order is length code, length extra, distance code, distance extra. Length 20
  // at distance 100 goes out as symbol 269 with extra 1 in 2 bits, then distance symbol 13 with
  // extra 3 in 5 bits. Extra bits, unlike codes, are not reversed.
  void write_tokens(std::span<const std::uint16_t> lit_codes, std::span<const std::uint8_t> lit_lengths,
                    std::span<const std::uint16_t> dist_codes, std::span<const std::uint8_t> dist_lengths) {
    const SymbolTables& tables = symbol_tables();
    for (const LzToken& t : tokens_) {
      if (t.distance == 0) {
        writer_.put(lit_codes[t.length_or_literal], lit_lengths[t.length_or_literal]);
        continue;
      }
      unsigned ls = tables.length_symbol[t.length_or_literal];
      writer_.put(lit_codes[257 + ls], lit_lengths[257 + ls]);
      writer_.put(t.length_or_literal - format::kLengthBase[ls], format::kLengthExtra[ls]);
      unsigned ds = tables.distance_symbol[t.distance];
      writer_.put(dist_codes[ds], dist_lengths[ds]);
      writer_.put(t.distance - format::kDistanceBase[ds], format::kDistanceExtra[ds]);
    }
    writer_.put(lit_codes[format::kEndOfBlock], lit_lengths[format::kEndOfBlock]);
  }

  void write_stored(ByteSpan piece, bool final_block) {
    writer_.put(final_block ? 1 : 0, 1);
    writer_.put(format::kStored, 2);
    // The length fields must start on a byte boundary. Their 32 bits then empty the accumulator
    // exactly, so the bytes can be appended directly.
    writer_.align();
    const auto len = static_cast<std::uint32_t>(piece.size());
    writer_.put(len, 16);
    writer_.put(len ^ 0xFFFF, 16);
    writer_.align();
    writer_.append_bytes(piece);
  }

 private:
  ByteSpan input_;
  std::uint8_t level_;
  BitWriter writer_;
  std::size_t dict_len_ = 0;
  Bytes owned_window_;
  const std::uint8_t* window_ = nullptr;
  std::vector<LzToken> tokens_;
};

// Level 0: stored blocks of up to 65535 bytes, each starting on a byte boundary.
void write_stored_only(ByteSpan input, Bytes& out) {
  // Works without a BitWriter because each block here is whole bytes: the first holds the final
  // flag and type 0, and its other bits are padding. Length 5 gives the field bytes 05 00 FA FF.
  for (std::size_t start = 0; start < input.size(); start += kSegmentLen) {
    const std::size_t len = std::min(kSegmentLen, input.size() - start);
    const bool final_block = start + len == input.size();
    const std::uint8_t header[5] = {static_cast<std::uint8_t>(final_block ? 1 : 0),
                                    static_cast<std::uint8_t>(len), static_cast<std::uint8_t>(len >> 8),
                                    static_cast<std::uint8_t>(~len), static_cast<std::uint8_t>(~len >> 8)};
    out.insert(out.end(), header, header + 5);
    out.insert(out.end(), input.begin() + static_cast<std::ptrdiff_t>(start),
               input.begin() + static_cast<std::ptrdiff_t>(start + len));
  }
}

// zlib stores its checksums big-endian, while gzip's trailer below is little-endian.
void put_be32(Bytes& out, std::uint32_t v) {
  const std::uint8_t b[4] = {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                             static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
  out.insert(out.end(), b, b + 4);
}

// Empty input gives the same two bytes at every level: final bit 1, type 1 in two bits, then the
// seven zero bits of end-of-block, padded to 16.
void append_deflate(ByteSpan input, ByteSpan dictionary, std::uint8_t level, Bytes& out) {
  if (input.empty()) {
    // A fixed-Huffman final block holding only end-of-block.
    out.push_back(0x03);
    out.push_back(0x00);
  } else if (level == 0) {
    write_stored_only(input, out);
  } else {
    Compressor(input, dictionary, level, out).run();
  }
}

}  // namespace

Bytes compress_deflate_with_dict(ByteSpan input, ByteSpan dictionary, std::uint8_t level) {
  Bytes out;
  out.reserve(input.size() / 2 + 64);
  append_deflate(input, dictionary, level, out);
  return out;
}

Bytes compress_zlib_with_dict(ByteSpan input, std::optional<ByteSpan> dictionary, std::uint8_t level) {
  Bytes out;
  out.reserve(input.size() / 2 + 64);
  const unsigned cmf = 0x78;
  // FLEVEL only informs the reader; decoding does not depend on it.
  const unsigned flevel = level <= 1 ? 0 : level <= 5 ? 1 : level == 6 ? 2 : 3;
  unsigned flg = flevel << 6 | (dictionary ? 0x20 : 0);
  // The two header bytes, read as a big-endian number, must be a multiple of 31. At level 6
  // without a dictionary, 30720 + 128 leaves 3, so 28 is added and flg becomes 0x9C. The outer
  // modulo adds nothing when the remainder is already 0.
  flg += (31 - (cmf * 256 + flg) % 31) % 31;
  out.push_back(static_cast<std::uint8_t>(cmf));
  out.push_back(static_cast<std::uint8_t>(flg));
  // The identifier covers the whole dictionary, although matching uses only its last 32768 bytes,
  // and it must come before the compressed data.
  if (dictionary) put_be32(out, adler32(*dictionary));
  append_deflate(input, dictionary.value_or(ByteSpan{}), level, out);
  put_be32(out, adler32(input));
  return out;
}

Bytes compress_gzip_with_header(ByteSpan input, const GzipMemberSpan& header, std::uint8_t level) {
  Bytes out;
  out.reserve(input.size() / 2 + 64);
  const std::uint8_t flags = static_cast<std::uint8_t>(
      (header.text ? 1 : 0) | (header.header_crc ? 2 : 0) | (header.extra ? 4 : 0) |
      (header.name ? 8 : 0) | (header.comment ? 16 : 0));
  out.insert(out.end(), {0x1F, 0x8B, 0x08, flags});
  platform::le::append32(out, header.mtime);
  out.push_back(header.extra_flags);
  out.push_back(header.os);
  if (header.extra) {
    // The length field has 16 bits, so extra bytes beyond 65535 are left out.
    const std::size_t xlen = std::min<std::size_t>(header.extra->size(), 65535);
    platform::le::append16(out, static_cast<std::uint16_t>(xlen));
    out.insert(out.end(), header.extra->begin(), header.extra->begin() + static_cast<std::ptrdiff_t>(xlen));
  }
  // The format fixes this order: extra, name, comment. An absent field writes nothing, whereas a
  // present but empty one still writes its terminating zero, matching its flag bit.
  for (const auto* field : {&header.name, &header.comment}) {
    if (!*field) continue;
    out.insert(out.end(), (*field)->begin(), (*field)->end());
    out.push_back(0);
  }
  if (header.header_crc) {
    // The low 16 bits of the CRC-32 of every header byte so far, so this must stay after the last
    // optional field and before the compressed data.
    platform::le::append16(out, static_cast<std::uint16_t>(crc32(out)));
  }
  append_deflate(input, {}, level, out);
  platform::le::append32(out, crc32(input));
  // ISIZE is the input length modulo 2^32, so the narrowing is what the format asks for.
  platform::le::append32(out, static_cast<std::uint32_t>(input.size()));
  return out;
}

}  // namespace tarnel::dewrap::deflate
