// The compressor's literals section: raw, RLE or Huffman-coded.

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

#include "dewrap/huffman_lengths.h"
#include "dewrap/zstd_bits.h"
#include "dewrap/zstd_encode.h"
#include "dewrap/zstd_format.h"
#include "dewrap/zstd_fse.h"
#include "dewrap/zstd_fse_encode.h"
#include "dewrap/zstd_huffman.h"
#include "dewrap/zstd_xxhash.h"
#include "platform/byte_order.h"
#include "platform/bytes.h"
#include "platform/cpu.h"

namespace tarnel::dewrap::zstd {
namespace {

constexpr std::size_t kMaxDirectWeights = 128;
constexpr unsigned kWeightAccuracyLog = 5;
constexpr std::size_t kMaxSingleStream = 1023;

void append(platform::Bytes& out, std::span<const std::uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// Normalized counts (accuracy log 5) of the weight values, or nothing when
// they cannot be made to sum to 32.
std::optional<std::vector<std::int16_t>> normalize_weight_counts(std::span<const std::uint8_t> weights) {
  const std::uint8_t largest = *std::max_element(weights.begin(), weights.end());
  std::vector<std::uint32_t> counts(largest + 1u, 0);
  for (std::uint8_t w : weights) ++counts[w];
  const std::uint32_t total = static_cast<std::uint32_t>(weights.size());
  std::vector<std::int16_t> normalized(counts.size(), 0);
  std::size_t main = 0;
  for (std::size_t v = 0; v < counts.size(); ++v) {
    if (counts[v] == 0) continue;
    normalized[v] = static_cast<std::int16_t>(std::max<std::uint32_t>(1, (total / 2 + 32 * counts[v]) / total));
    if (counts[v] > counts[main]) main = v;
  }
  if (normalized[main] == 32) {
    normalized[main] = 31;
    const std::size_t low = main == 0 ? 1 : 0;
    if (normalized.size() <= low) normalized.resize(low + 1, 0);
    normalized[low] = -1;
    return normalized;
  }
  int sum = 0;
  for (std::int16_t c : normalized) sum += c;
  normalized[main] = static_cast<std::int16_t>(normalized[main] + (32 - sum));
  while (normalized[main] <= 0) {
    std::size_t donor = normalized.size();
    for (std::size_t v = 0; v < normalized.size(); ++v) {
      if (v != main && normalized[v] > 1) {
        donor = v;
        break;
      }
    }
    if (donor == normalized.size()) return std::nullopt;
    --normalized[donor];
    ++normalized[main];
  }
  return normalized;
}

// A tree description of FSE-compressed weights, or nothing when they do not
// fit the format's limits.
std::optional<platform::Bytes> fse_weight_description(std::span<const std::uint8_t> weights) {
  auto normalized = normalize_weight_counts(weights);
  if (!normalized) return std::nullopt;
  const platform::Bytes description = write_fse_table(*normalized, kWeightAccuracyLog);
  auto decode_table = build_fse_decode_table(*normalized, kWeightAccuracyLog, 12);
  if (!decode_table) return std::nullopt;
  const FseEncodeTable table = build_fse_encode_table(*decode_table, 12);

  const std::size_t n = weights.size();
  BitWriter writer(n + 8);
  std::uint32_t states[2];
  states[(n - 1) % 2] = table.first_state[weights[n - 1]];
  states[(n - 2) % 2] = table.first_state[weights[n - 2]];
  for (std::size_t i = n - 2; i-- > 0;) {
    const FseTransition& t = table.move(weights[i], states[i % 2]);
    writer.write(t.value, t.bits);
    states[i % 2] = t.state;
  }
  writer.write(states[1], kWeightAccuracyLog);
  writer.write(states[0], kWeightAccuracyLog);
  const platform::Bytes stream = bit_writer_finish(std::move(writer));
  if (description.size() + stream.size() > 127) return std::nullopt;
  platform::Bytes out;
  out.push_back(static_cast<std::uint8_t>(description.size() + stream.size()));
  append(out, description);
  append(out, stream);
  return out;
}

std::optional<platform::Bytes> tree_description(std::span<const std::uint8_t> weights) {
  if (weights.size() > kMaxDirectWeights) return fse_weight_description(weights);
  platform::Bytes out;
  out.push_back(static_cast<std::uint8_t>(127 + weights.size()));
  for (std::size_t i = 0; i < weights.size(); i += 2) {
    const std::uint8_t low = i + 1 < weights.size() ? weights[i + 1] : 0;
    out.push_back(static_cast<std::uint8_t>(weights[i] << 4 | low));
  }
  return out;
}

using CountLanes = std::uint32_t[4][256];

// Always inlined, with the lanes a plain array: called, or through nested
// std::arrays, the compiler kept each word's eight increments from
// overlapping those of the next, and counting ran a third slower.
[[gnu::always_inline]] inline void count_word(CountLanes& lanes, std::uint64_t word) {
  ++lanes[0][word & 0xFF];
  ++lanes[1][(word >> 8) & 0xFF];
  ++lanes[2][(word >> 16) & 0xFF];
  ++lanes[3][(word >> 24) & 0xFF];
  ++lanes[0][(word >> 32) & 0xFF];
  ++lanes[1][(word >> 40) & 0xFF];
  ++lanes[2][(word >> 48) & 0xFF];
  ++lanes[3][word >> 56];
}

// Byte counts kept in four tables, one per byte of each 4-byte step: a run
// of one byte value would otherwise make every increment wait for the one
// before it. Each whole 32-byte stripe is also handed to `each_stripe`, as
// byte_counts_in_pairs below does, and for the same reasons.
template <typename EachStripe>
std::array<std::uint32_t, 256> byte_counts_in_lanes(std::span<const std::uint8_t> bytes,
                                                    EachStripe& stripe_taker) {
  EachStripe each_stripe = stripe_taker;
  alignas(64) CountLanes lanes = {};
  const std::uint8_t* p = bytes.data();
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const std::uint64_t w0 = platform::le::load64(p + i);
    const std::uint64_t w1 = platform::le::load64(p + i + 8);
    const std::uint64_t w2 = platform::le::load64(p + i + 16);
    const std::uint64_t w3 = platform::le::load64(p + i + 24);
    each_stripe(w0, w1, w2, w3);
    count_word(lanes, w0);
    count_word(lanes, w1);
    count_word(lanes, w2);
    count_word(lanes, w3);
  }
  for (; i + 8 <= n; i += 8) count_word(lanes, platform::le::load64(p + i));
  for (; i < n; ++i) ++lanes[0][p[i]];
  stripe_taker = each_stripe;
  std::array<std::uint32_t, 256> counts{};
  for (std::size_t b = 0; b < 256; ++b) counts[b] = lanes[0][b] + lanes[1][b] + lanes[2][b] + lanes[3][b];
  return counts;
}

std::array<std::uint32_t, 256> byte_counts_in_lanes(std::span<const std::uint8_t> bytes) {
  auto no_stripe_taker = [](std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t) {};
  return byte_counts_in_lanes(bytes, no_stripe_taker);
}

// Bytes counted a pair to an increment between two folds of the pair
// table: whole 32-byte stripes whose pairs, at most 65520, cannot wrap a
// 16-bit cell or a 16-bit sum of cells.
constexpr std::size_t kPairStretch = 131040;

PairSumKernel widest_pair_sum_kernel() {
  return platform::has_avx512bw() ? PairSumKernel::Wide : PairSumKernel::Portable;
}

platform::KernelChoice<PairSumKernel> g_pair_sum_choice{widest_pair_sum_kernel};

// The sums of the cells by first and by second byte, wrapping at 2^16.
// Sums run in several accumulators at once, each one a chain of additions
// that would otherwise wait on itself.
void sum_pair_cells_portable(const std::uint16_t* cells, std::array<std::uint16_t, 256>& by_first,
                             std::array<std::uint16_t, 256>& by_second) {
  constexpr std::size_t kColumns = 64;
  for (std::size_t first = 0; first < 256; first += kColumns) {
    std::array<std::uint16_t, kColumns> sums{};
    for (std::size_t second = 0; second < 256; ++second) {
      const std::uint16_t* row = cells + second * 256 + first;
      for (std::size_t k = 0; k < kColumns; ++k) sums[k] += row[k];
    }
    std::copy(sums.begin(), sums.end(), by_first.begin() + static_cast<std::ptrdiff_t>(first));
  }
  constexpr std::size_t kLanes = 32;
  for (std::size_t second = 0; second < 256; ++second) {
    const std::uint16_t* row = cells + second * 256;
    std::array<std::uint16_t, kLanes> sums{};
    for (std::size_t first = 0; first < 256; first += kLanes) {
      for (std::size_t k = 0; k < kLanes; ++k) sums[k] += row[first + k];
    }
    std::uint16_t row_sum = 0;
    for (const std::uint16_t sum : sums) row_sum += sum;
    by_second[second] = row_sum;
  }
}

// Adds the counts of the pairs the table took since its last fold to
// `counts`, each pair counting once for its first byte and once for its
// second.
void fold_pair_counts(PairTable& pairs, std::array<std::uint32_t, 256>& counts) {
  std::array<std::uint16_t, 256> by_first;
  std::array<std::uint16_t, 256> by_second;
  if (g_pair_sum_choice.active() == PairSumKernel::Wide) {
    detail::sum_pair_cells_avx512bw(pairs.cells.data(), by_first, by_second);
  } else {
    sum_pair_cells_portable(pairs.cells.data(), by_first, by_second);
  }
  for (std::size_t b = 0; b < 256; ++b) {
    counts[b] += static_cast<std::uint16_t>(by_first[b] - pairs.first_sums[b]);
    counts[b] += static_cast<std::uint16_t>(by_second[b] - pairs.second_sums[b]);
  }
  pairs.first_sums = by_first;
  pairs.second_sums = by_second;
}

void count_pairs(std::uint16_t* cells, std::uint64_t word) {
  ++cells[word & 0xFFFF];
  ++cells[(word >> 16) & 0xFFFF];
  ++cells[(word >> 32) & 0xFFFF];
  ++cells[word >> 48];
}

// A store to memory is what bounds a byte histogram, and one increment of
// a pair's cell counts two bytes: the cells outgrow the first-level cache,
// but still take about two thirds of the time of one increment a byte.
// Each whole 32-byte stripe is also handed to `each_stripe`, whose work
// fits in what the increments leave of the processor. The stripe taker is
// worked on as a copy whose address never leaves this function, so that
// its state stays in registers: the caller's object could be reached by
// the byte loads, and would then be stored at every stripe.
template <typename EachStripe>
std::array<std::uint32_t, 256> byte_counts_in_pairs(std::span<const std::uint8_t> bytes, PairTable& pairs,
                                                    EachStripe& stripe_taker) {
  EachStripe each_stripe = stripe_taker;
  std::uint16_t* const cells = pairs.cells.data();
  constexpr std::size_t kStripe = 32;
  std::array<std::uint32_t, 256> counts{};
  const std::uint8_t* p = bytes.data();
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (n - i >= kStripe) {
    const std::size_t stretch_end = i + std::min(kPairStretch, (n - i) / kStripe * kStripe);
    for (; i < stretch_end; i += kStripe) {
      const std::uint64_t w0 = platform::le::load64(p + i);
      const std::uint64_t w1 = platform::le::load64(p + i + 8);
      const std::uint64_t w2 = platform::le::load64(p + i + 16);
      const std::uint64_t w3 = platform::le::load64(p + i + 24);
      each_stripe(w0, w1, w2, w3);
      count_pairs(cells, w0);
      count_pairs(cells, w1);
      count_pairs(cells, w2);
      count_pairs(cells, w3);
    }
    fold_pair_counts(pairs, counts);
    // A full block is a few stripes longer than a stretch: what is left after
    // one, when short, costs less counted a byte an increment than a fold.
    if (n - i < kPairCountedFrom) break;
  }
  const std::array<std::uint32_t, 256> rest = byte_counts_in_lanes(bytes.subspan(i));
  for (std::size_t b = 0; b < 256; ++b) counts[b] += rest[b];
  for (; n - i >= kStripe; i += kStripe) {
    each_stripe(platform::le::load64(p + i), platform::le::load64(p + i + 8), platform::le::load64(p + i + 16),
                platform::le::load64(p + i + 24));
  }
  stripe_taker = each_stripe;
  return counts;
}

// True when no prefix code can take fewer than 8 bits per literal: all 256
// byte values occur and the two rarest together occur at least as often as
// the commonest. Huffman's construction then pairs every leaf before it
// merges any pair, level after level, so the optimum is the full tree of
// depth 8, and every code, the length-limited one included, costs at least
// that. Incompressible data lands here, and its answer (raw) needs no code.
bool needs_eight_bits_per_literal(const std::array<std::uint32_t, 256>& counts) {
  std::uint32_t rarest = std::numeric_limits<std::uint32_t>::max(), second = rarest, commonest = 0;
  for (const std::uint32_t c : counts) {
    if (c < rarest) {
      second = rarest;
      rarest = c;
    } else if (c < second) {
      second = c;
    }
    commonest = std::max(commonest, c);
  }
  return rarest > 0 && std::uint64_t{rarest} + second >= commonest;
}

// Whether streams coded with `lengths` would miss `keep_below` even with the
// smallest tree description (one byte) beside `other_bytes` of headers, so
// that the description and the decoding table need not be built to find
// raw literals the answer. Only where the lengths fill the code space
// exactly: the decoder then gives every symbol, the implied last one too,
// exactly its length, and these bits are the ones the streams would take.
// Near-random literals that the eight-bit test above lets through land here.
bool streams_cannot_beat(const std::array<std::uint32_t, 256>& counts,
                         const platform::Bytes& lengths, std::uint8_t longest,
                         std::size_t other_bytes, std::size_t keep_below) {
  std::uint64_t space = 0;
  std::uint64_t total_bits = 0;
  for (std::size_t s = 0; s < lengths.size(); ++s) {
    if (lengths[s] == 0) continue;
    space += std::uint64_t{1} << (longest - lengths[s]);
    total_bits += std::uint64_t{counts[s]} * lengths[s];
  }
  return space == std::uint64_t{1} << longest && other_bytes + total_bits / 8 >= keep_below;
}

// Room a backward Huffman stream of n literals may take while written: its
// longest codes, and the word its last flush stores.
constexpr std::size_t huffman_stream_room(std::size_t n) {
  return n * kHuffmanMaxBits / 8 + 16;
}

// One backward Huffman stream written at `at`, which has
// huffman_stream_room(literals.size()) bytes of room; answers its length.
std::size_t write_huffman_stream(std::span<const std::uint8_t> literals,
                                 std::span<const std::uint16_t> codes,
                                 std::span<const std::uint8_t> lengths, std::uint8_t* at) {
  // Codes are at most 11 bits, so four fit between two flushes.
  const std::size_t n = literals.size();
  WordBitWriter writer(at);
  auto put = [&](std::size_t i) { writer.add(codes[literals[i]], lengths[literals[i]]); };
  std::size_t i = n;
  for (; i % 4 != 0; writer.flush()) put(--i);
  for (; i > 0; i -= 4) {
    put(i - 1);
    put(i - 2);
    put(i - 3);
    put(i - 4);
    writer.flush();
  }
  return writer.finish();
}

// Appends the Huffman literals section to `out`, or leaves `out` as it was
// and answers false when raw literals are to be used.
bool append_huffman_section(std::span<const std::uint8_t> literals,
                            const std::array<std::uint32_t, 256>& counts, platform::Bytes& out) {
  // Four streams of at least n bytes in all, plus their jump table, header
  // and tree description, reach the n + 3 bytes that raw literals beat.
  if (literals.size() > kMaxSingleStream && needs_eight_bits_per_literal(counts)) {
    return false;
  }
  const std::size_t n = literals.size();
  const std::size_t keep_below = n + (n < 4096 ? 2 : 3);
  const std::size_t least_header = n <= kMaxSingleStream ? 3 : (n > 0x3FFF ? 5 : 4);
  const std::size_t least_jump_table = n <= kMaxSingleStream ? 0 : 6;
  // Every section is at least its headers, a one-byte tree description and
  // its streams' bits, and no code's bits fall below eight a literal less
  // the bound: near-random literals are found raw without building a code.
  // The bit to spare covers any rounding of the bound.
  if (const auto saving = prefix_code_saving_bound(counts)) {
    const double fewest_bits = 8.0 * static_cast<double>(n) - *saving;
    const double bits_to_beat =
        8.0 * static_cast<double>(keep_below - (least_header + 1 + least_jump_table));
    if (fewest_bits - 1 >= bits_to_beat) return false;
  }
  std::size_t max_symbol = 255;
  while (counts[max_symbol] == 0) --max_symbol;
  const platform::Bytes lengths = build_limited_code_lengths(counts, max_symbol + 1, kHuffmanMaxBits);
  const std::uint8_t longest = *std::max_element(lengths.begin(), lengths.end());
  if (longest == 0 || longest > kHuffmanMaxBits) return false;
  if (streams_cannot_beat(counts, lengths, longest, least_header + 1 + least_jump_table,
                          keep_below)) {
    return false;
  }

  platform::Bytes weights(max_symbol);
  for (std::size_t s = 0; s < max_symbol; ++s) {
    weights[s] = lengths[s] == 0 ? 0 : static_cast<std::uint8_t>(longest - lengths[s] + 1);
  }
  const auto tree = tree_description(weights);
  if (!tree) return false;
  const auto coded = huffman_code_book(weights);
  if (!coded) return false;
  const std::array<std::uint16_t, 256>& codes = coded->codes;
  const std::array<std::uint8_t, 256>& bits = coded->bits;

  // The streams cannot be shorter than their bits, so when even that bound
  // misses the target the answer (raw) is known without encoding anything.
  std::uint64_t total_bits = 0;
  for (std::size_t s = 0; s <= max_symbol; ++s) total_bits += std::uint64_t{counts[s]} * bits[s];
  if (least_header + tree->size() + least_jump_table + total_bits / 8 >= keep_below) return false;

  // Written in place: the header's size is known from the count alone for
  // every section kept, as one whose streams pass 0x3FFF bytes beside
  // fewer literals is longer than the literals raw.
  const std::size_t at = out.size();
  auto give_up = [&] {
    out.resize(at);
    return false;
  };
  auto put_le = [](std::uint8_t* p, std::uint64_t value, unsigned bytes) {
    for (unsigned b = 0; b < bytes; ++b) p[b] = static_cast<std::uint8_t>(value >> (8 * b));
  };
  if (n <= kMaxSingleStream) {
    constexpr std::size_t kHeader = 3;
    out.resize_for_overwrite(at + kHeader + tree->size() + huffman_stream_room(n));
    std::uint8_t* const body = out.data() + at + kHeader;
    std::memcpy(body, tree->data(), tree->size());
    const std::size_t size =
        tree->size() + write_huffman_stream(literals, codes, bits, body + tree->size());
    if (size > kMaxSingleStream) return give_up();
    put_le(out.data() + at, kCompressedLiterals | (n << 4) | (size << 14), kHeader);
    out.resize(at + kHeader + size);
  } else {
    const std::size_t header = n > 0x3FFF ? 5 : 4;
    const std::size_t part = (n + 3) / 4;
    constexpr std::size_t kJumpTable = 6;
    out.resize_for_overwrite(at + header + tree->size() + kJumpTable + huffman_stream_room(n) +
                             3 * huffman_stream_room(0));
    std::uint8_t* const body = out.data() + at + header;
    std::memcpy(body, tree->data(), tree->size());
    std::uint8_t* const jump_table = body + tree->size();
    // Each stream starts where the one before it ended, over the words
    // that one's last flush wrote past its end.
    std::uint8_t* next = jump_table + kJumpTable;
    for (std::size_t i = 0; i < 4; ++i) {
      const std::size_t from = std::min(n, i * part);
      const std::size_t to = i < 3 ? std::min(n, from + part) : n;
      const std::size_t stream =
          write_huffman_stream(literals.subspan(from, to - from), codes, bits, next);
      if (i < 3 && stream > 65535) return give_up();
      if (i < 3) put_le(jump_table + 2 * i, stream, 2);
      next += stream;
    }
    const std::size_t size = static_cast<std::size_t>(next - body);
    if (header == 4 && size > 0x3FFF) return give_up();
    if (size > 0x3FFFF) return give_up();
    if (header == 5) {
      put_le(
          out.data() + at,
          kCompressedLiterals | (3u << 2) | (std::uint64_t{n} << 4) | (std::uint64_t{size} << 22),
          5);
    } else {
      put_le(out.data() + at, kCompressedLiterals | (2u << 2) | (n << 4) | (size << 18), 4);
    }
    out.resize(at + header + size);
  }
  if (out.size() - at >= keep_below) return give_up();
  return true;
}

}  // namespace

std::optional<double> prefix_code_saving_bound(const std::array<std::uint32_t, 256>& counts) {
  const auto [low, high] = std::minmax_element(counts.begin(), counts.end());
  const std::uint64_t rarest = *low;
  const std::uint64_t commonest = *high;
  if (rarest == 0) return std::nullopt;
  // Against eight bits each, a code that makes a value k bits shorter
  // spends 2^k - 1 units of code space (2^-8 each) and saves k bits a
  // use: one unit at its count, two at half of it, four at a quarter...
  // One made k bits longer frees 1 - 2^-k units at a cost of k bits a use:
  // half a unit at twice its count, a quarter at four times... A code
  // spends no more units than it frees, so its saving is at most what the
  // worthiest units spent gain over the cheapest units freed, paired off
  // while the one's worth passes the other's. No unit is worth more than
  // the commonest count or costs less than twice the rarest, so only units
  // between the two are listed; counts that list more give no bound.
  struct Units {
    double worth;  // bits a unit
    double amount;
  };
  constexpr std::size_t kMostUnits = 64;
  std::array<Units, kMostUnits> spent;
  std::array<Units, kMostUnits> freed;
  std::size_t spent_count = 0;
  std::size_t freed_count = 0;
  for (const std::uint64_t count : counts) {
    for (std::uint64_t share = 1; count > 2 * rarest * share; share *= 2) {
      if (spent_count == kMostUnits) return std::nullopt;
      spent[spent_count++] = {static_cast<double>(count) / static_cast<double>(share),
                              static_cast<double>(share)};
    }
    for (std::uint64_t times = 2; count * times < commonest; times *= 2) {
      if (freed_count == kMostUnits) return std::nullopt;
      freed[freed_count++] = {static_cast<double>(count * times), 1.0 / static_cast<double>(times)};
    }
  }
  std::sort(spent.begin(), spent.begin() + spent_count,
            [](Units a, Units b) { return a.worth > b.worth; });
  std::sort(freed.begin(), freed.begin() + freed_count,
            [](Units a, Units b) { return a.worth < b.worth; });
  double saving = 0;
  std::size_t s = 0;
  std::size_t f = 0;
  while (s < spent_count && f < freed_count && spent[s].worth > freed[f].worth) {
    const double amount = std::min(spent[s].amount, freed[f].amount);
    saving += (spent[s].worth - freed[f].worth) * amount;
    spent[s].amount -= amount;
    freed[f].amount -= amount;
    if (spent[s].amount == 0) ++s;
    if (freed[f].amount == 0) ++f;
  }
  return saving;
}

bool literals_look_incompressible(std::span<const std::uint8_t> literals, std::size_t sequences) {
  constexpr std::size_t kSample = 4096;
  constexpr std::size_t kLiteralsPerSequence = 20;
  if (literals.size() < 10 * kSample) return false;
  if (sequences != 0 && literals.size() / sequences < kLiteralsPerSequence) return false;
  auto commonest = [](std::span<const std::uint8_t> sample) {
    const auto counts = byte_counts_in_lanes(sample);
    return *std::max_element(counts.begin(), counts.end());
  };
  const std::uint32_t common = commonest(literals.first(kSample)) + commonest(literals.last(kSample));
  // Random bytes give each value about 16 times in 4 KiB, the commonest
  // rarely over 30: a code cannot then save the cost of its own table.
  return common <= (2 * kSample >> 7) + 4;
}

void force_pair_sum_kernel(PairSumKernel kernel) { g_pair_sum_choice.force(kernel); }
void reset_pair_sum_kernel() { g_pair_sum_choice.reset(); }

std::array<std::uint32_t, 256> byte_counts(std::span<const std::uint8_t> bytes, PairTable* pairs) {
  if (pairs != nullptr && bytes.size() >= kPairCountedFrom) {
    auto no_stripe_taker = [](std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t) {};
    return byte_counts_in_pairs(bytes, *pairs, no_stripe_taker);
  }
  return byte_counts_in_lanes(bytes);
}

std::array<std::uint32_t, 256> byte_counts_and_checksum(std::span<const std::uint8_t> bytes,
                                                        PairTable* pairs, Xxh64Stripes& checksum) {
  struct TakeStripe {
    Xxh64Stripes checksum;
    void operator()(std::uint64_t w0, std::uint64_t w1, std::uint64_t w2, std::uint64_t w3) {
      checksum.add(w0, w1, w2, w3);
    }
  } take_stripe{checksum};
  const auto counts = pairs != nullptr && bytes.size() >= kPairCountedFrom
                          ? byte_counts_in_pairs(bytes, *pairs, take_stripe)
                          : byte_counts_in_lanes(bytes, take_stripe);
  checksum = take_stripe.checksum;
  return counts;
}

namespace {

// Bytes of a raw or RLE literals header for n literals.
std::size_t literals_header_size(std::size_t n) { return n < 32 ? 1 : (n < 4096 ? 2 : 3); }

}  // namespace

platform::Bytes encode_huffman_stream(std::span<const std::uint8_t> literals,
                                      std::span<const std::uint16_t> codes,
                                      std::span<const std::uint8_t> lengths) {
  platform::Bytes out;
  out.resize_for_overwrite(huffman_stream_room(literals.size()));
  out.resize(write_huffman_stream(literals, codes, lengths, out.data()));
  return out;
}

void write_literals_header(unsigned type, std::size_t n, platform::Bytes& out) {
  if (literals_header_size(n) == 1) {
    out.push_back(static_cast<std::uint8_t>(type | n << 3));
  } else if (literals_header_size(n) == 2) {
    out.push_back(static_cast<std::uint8_t>(type | n << 4 | 4));
    out.push_back(static_cast<std::uint8_t>(n >> 4));
  } else {
    out.push_back(static_cast<std::uint8_t>(type | n << 4 | 12));
    out.push_back(static_cast<std::uint8_t>(n >> 4));
    out.push_back(static_cast<std::uint8_t>(n >> 12));
  }
}

bool write_literals_section(std::span<const std::uint8_t> literals, platform::Bytes& out, std::size_t raw_budget,
                            LiteralCounting counting) {
  const std::size_t n = literals.size();
  if (n >= 4) {
    if (std::all_of(literals.begin(), literals.end(), [&](std::uint8_t b) { return b == literals[0]; })) {
      write_literals_header(kRleLiterals, n, out);
      out.push_back(literals[0]);
      return true;
    }
    if (n >= kLiteralsCountedFrom && !counting.sampled_raw) {
      const auto counts = counting.known != nullptr ? *counting.known : byte_counts(literals, counting.pairs);
      if (append_huffman_section(literals, counts, out)) return true;
    }
  }
  if (literals_header_size(n) + n >= raw_budget) return false;
  write_literals_header(kRawLiterals, n, out);
  append(out, literals);
  return true;
}

}  // namespace tarnel::dewrap::zstd
