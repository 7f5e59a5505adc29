#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <set>

#include "cas/blake3.h"
#include "dewrap/huffman_lengths.h"
#include "dewrap/zstd.h"
#include "dewrap/zstd_encode.h"
#include "dewrap/zstd_oracle.h"
#include "platform/bytes.h"
#include "support/sample_data.h"
#include "support/test_data.h"

namespace tarnel::dewrap {
namespace {

using testing::SampleKind;
using testing::hex;
using testing::sample_bytes;
using Bytes = platform::Bytes;

constexpr std::uint64_t kNoLimit = std::uint64_t{1} << 40;
constexpr ZstdOptions kDirectOptions{};  // level 3, checksum, content size


std::string digest_of(const Bytes& bytes) { return hex(cas::blake3::hash(bytes)); }

// Block types in order, walking a frame written without a dictionary.
std::vector<int> block_types(const Bytes& frame) {
  const std::uint8_t descriptor = frame[4];
  const bool single = descriptor & 0x20;
  const unsigned size_flag = descriptor >> 6;
  std::size_t pos = 5 + (single ? 0 : 1) + (size_flag == 0 ? (single ? 1 : 0) : (1u << size_flag));
  std::vector<int> types;
  for (;;) {
    const std::uint32_t header = frame[pos] | frame[pos + 1] << 8 | frame[pos + 2] << 16;
    const int type = (header >> 1) & 3;
    types.push_back(type);
    pos += 3 + (type == 1 ? 1 : header >> 3);
    if (header & 1) return types;
  }
}

// Both decoders give the input back; the frame records the options used.
void expect_round_trip(const Bytes& input, const ZstdOptions& options, const std::string& label) {
  const Bytes frame = zstd::compress_with_options(input, options);
  auto theirs = testing::oracle_decompress(frame, input.size());
  ASSERT_TRUE(theirs.has_value()) << label << " (" << frame.size() << " bytes)";
  EXPECT_TRUE(*theirs == input) << label;
  auto ours = zstd::decompress_detailed(frame, nullptr, kNoLimit);
  ASSERT_TRUE(ours.has_value()) << label << ": " << ours.error();
  EXPECT_TRUE(ours->output == input) << label;
  const auto& span = std::get<zstd::DataFrame>(ours->frames.at(0));
  const bool single = options.single_segment && options.content_size;
  EXPECT_EQ(span.checksum, options.checksum) << label;
  EXPECT_EQ(span.single_segment, single) << label;
  EXPECT_EQ(span.has_window_descriptor, !single) << label;
  EXPECT_EQ(span.content_size.has_value(), options.content_size) << label;
  if (options.explicit_window && !single) {
    EXPECT_EQ(span.window_descriptor, options.window_descriptor) << label;
  }
}

// A text block, a uniform block and a short text block.
Bytes concat_for_level_zero() {
  Bytes out = sample_bytes(SampleKind::Text, 131072, 4);
  out.insert(out.end(), 131072, 'z');
  const Bytes tail = sample_bytes(SampleKind::Text, 1000, 5);
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

TEST(ZstdCompressor, EmptyInputWithTheDirectOptions) {
  const Bytes frame = zstd::compress_with_options({}, kDirectOptions);
  const auto checksum = static_cast<std::uint32_t>(zstd::xxhash64({}, 0));
  const Bytes expected = {0x28, 0xB5, 0x2F, 0xFD, 0x84, 0x30, 0, 0, 0, 0, 0x01, 0x00, 0x00,
                          static_cast<std::uint8_t>(checksum), static_cast<std::uint8_t>(checksum >> 8),
                          static_cast<std::uint8_t>(checksum >> 16), static_cast<std::uint8_t>(checksum >> 24)};
  EXPECT_EQ(frame, expected);
}

TEST(ZstdCompressor, UniformBlocksBecomeRleBlocks) {
  const Bytes input(300000, 0x41);
  for (int level : {0, 3}) {
    const Bytes frame = zstd::compress_with_options(input, {.level = level});
    EXPECT_EQ(block_types(frame), (std::vector<int>{1, 1, 1})) << level;
    // The last block's header says 37856 bytes, RLE, last.
    const std::size_t last = 6 + 4 + 2 * 4;
    EXPECT_EQ(frame[last] | frame[last + 1] << 8 | frame[last + 2] << 16, (37856 << 3) | (1 << 1) | 1);
    auto decoded = zstd::decompress_bounded(frame, input.size());
    ASSERT_TRUE(decoded.has_value());
    EXPECT_TRUE(*decoded == input);
  }
}

TEST(ZstdCompressor, OneDifferentByteAnywhereKeepsABlockFromRle) {
  // The run test looks at several words at once, then at a byte tail: a
  // difference in any word of a step, or in the tail, must count.
  for (std::uint8_t value : {0x00, 0x41, 0xFF}) {
    EXPECT_EQ(block_types(zstd::compress_with_options(Bytes(1000, value), {.level = 0})), std::vector<int>{1});
    for (std::size_t at : {0, 1, 7, 8, 15, 16, 24, 31, 32, 33, 63, 500, 991, 992, 999}) {
      Bytes input(1000, value);
      input[at] ^= 0x01;
      const Bytes frame = zstd::compress_with_options(input, {.level = 0});
      EXPECT_EQ(block_types(frame), std::vector<int>{0}) << int{value} << " at " << at;
      auto decoded = zstd::decompress_bounded(frame, input.size());
      ASSERT_TRUE(decoded.has_value());
      EXPECT_TRUE(*decoded == input) << int{value} << " at " << at;
    }
  }
}

// A de Bruijn sequence over 'a'..'p': each string of 4 of those letters
// appears once, so none repeats.
Bytes de_bruijn_16_4() {
  constexpr int kLetters = 16;
  constexpr int kOrder = 4;
  Bytes out;
  int a[kOrder + 1] = {};
  auto step = [&](auto& self, int t, int p) -> void {
    if (t > kOrder) {
      if (kOrder % p == 0) {
        for (int i = 1; i <= p; ++i) out.push_back(static_cast<std::uint8_t>('a' + a[i]));
      }
      return;
    }
    a[t] = a[t - p];
    self(self, t + 1, p);
    for (int j = a[t - p] + 1; j < kLetters; ++j) {
      a[t] = j;
      self(self, t + 1, t);
    }
  };
  step(step, 1, 1);
  return out;
}

TEST(ZstdCompressor, BlocksWithoutMatchesCodeTheirLiteralsOrStayRaw) {
  // No 4-byte string repeats, so no block has a sequence: its literals
  // are the block itself, Huffman-coded when few byte values are used.
  // Raw blocks before compressed ones and after them check that what a
  // raw block makes room for keeps the frame whole.
  const Bytes few_values = de_bruijn_16_4();
  const Bytes one_block = Bytes(few_values.begin(), few_values.begin() + 2000);
  const Bytes single = zstd::compress_with_options(one_block, kDirectOptions);
  ASSERT_EQ(block_types(single), std::vector<int>{2});
  EXPECT_EQ(single[single.size() - 5], 0) << "no sequences";
  expect_round_trip(one_block, kDirectOptions, "one block without matches");

  Bytes input = sample_bytes(SampleKind::Random, 300000, 21);
  input.insert(input.end(), few_values.begin(), few_values.begin() + 40000);
  const Bytes random_tail = sample_bytes(SampleKind::Random, 200000, 22);
  input.insert(input.end(), random_tail.begin(), random_tail.end());
  for (const ZstdOptions& options : {kDirectOptions, ZstdOptions{.explicit_window = true, .window_descriptor = 0}}) {
    expect_round_trip(input, options, "raw, then literals only, then raw");
  }
}

TEST(ZstdCompressor, LiteralsAreJudgedRandomFromTheirEndsOnlyWhenLongAndSparse) {
  auto joined = [](std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
  };
  const Bytes few_values = de_bruijn_16_4();
  const Bytes random = sample_bytes(SampleKind::Random, 131072, 60);
  // Random ends around literals of sixteen values: judged random, so its
  // block is stored raw where counting it all would have coded it.
  const Bytes random_ends = joined({Bytes(random.begin(), random.begin() + 8192),
                                    Bytes(few_values.begin(), few_values.begin() + 60000),
                                    Bytes(random.end() - 8192, random.end())});
  struct Case {
    const char* name;
    Bytes literals;
    std::size_t sequences;
    bool judged_random;
  };
  const Case cases[] = {
      {"a block of random literals", random, 0, true},
      {"random literals beside a few sequences", random, 100, true},
      {"random literals, one sequence for every ten", random, 13108, false},
      {"random literals just under 40 KiB", Bytes(random.begin(), random.begin() + 40959), 0, false},
      {"literals of sixteen values", Bytes(few_values.begin(), few_values.begin() + 65536), 0, false},
      {"random ends around sixteen values", random_ends, 0, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zstd::literals_look_incompressible(c.literals, c.sequences), c.judged_random) << c.name;
  }
  // Whatever the judgement, the frame holds the input and its checksum.
  for (const Bytes& input : {random_ends, Bytes(few_values.begin(), few_values.end())}) {
    const Bytes frame = zstd::compress_with_options(input, kDirectOptions);
    const auto checksum = static_cast<std::uint32_t>(zstd::xxhash64(input, 0));
    EXPECT_EQ(Bytes(frame.end() - 4, frame.end()),
              (Bytes{static_cast<std::uint8_t>(checksum), static_cast<std::uint8_t>(checksum >> 8),
                     static_cast<std::uint8_t>(checksum >> 16), static_cast<std::uint8_t>(checksum >> 24)}));
    expect_round_trip(input, kDirectOptions, "judged from its ends");
  }
  EXPECT_EQ(block_types(zstd::compress_with_options(random_ends, kDirectOptions)), std::vector<int>{0});
  EXPECT_EQ(block_types(zstd::compress_with_options(few_values, kDirectOptions)), std::vector<int>{2});
}

TEST(ZstdCompressor, ShortAndIncompressibleBlocksStayRaw) {
  EXPECT_EQ(block_types(zstd::compress_with_options(Bytes{1, 2, 3, 4, 5}, kDirectOptions)), std::vector<int>{0});
  EXPECT_EQ(block_types(zstd::compress_with_options(sample_bytes(SampleKind::Random, 5000), kDirectOptions)),
            std::vector<int>{0});
  // Level 0 never writes a compressed block, only raw and RLE ones.
  const Bytes text = concat_for_level_zero();
  EXPECT_EQ(block_types(zstd::compress_with_options(text, {.level = 0})), (std::vector<int>{0, 1, 0}));
  EXPECT_EQ(block_types(zstd::compress_with_options(text, {.level = 3})), (std::vector<int>{2, 1, 2}));
}

TEST(ZstdCompressor, ContentSizeFieldWidths) {
  const Bytes input = sample_bytes(SampleKind::Text, 200, 6);
  const Bytes multi = zstd::compress_with_options(input, {.content_size = true, .single_segment = false});
  EXPECT_EQ(multi[4] >> 6, 2);  // a 4-byte field
  EXPECT_EQ(multi[5], 0x30);
  EXPECT_EQ(multi[6] | multi[7] << 8, 200);
  const Bytes single = zstd::compress_with_options(input, {.content_size = true, .single_segment = true});
  EXPECT_EQ(single[4] & 0xE0, 0x20);  // 1-byte field, single segment, no window byte
  EXPECT_EQ(single[5], 200);
  const Bytes none = zstd::compress_with_options(input, {.content_size = false, .single_segment = true});
  EXPECT_EQ(none[4] & 0xE0, 0x00);  // single segment needs the content size
  const Bytes two = zstd::compress_with_options(Bytes(65791, 'a'), {});
  EXPECT_EQ(two[4] >> 6, 1);
  EXPECT_EQ(two[6] | two[7] << 8, 65791 - 256);
  EXPECT_EQ(zstd::compress_with_options(Bytes(65792, 'a'), {})[4] >> 6, 2);
}

TEST(ZstdCompressor, DefaultWindowCoversTheInputWithin64KiBTo8MiB) {
  struct Case {
    std::size_t size;
    std::uint8_t descriptor;
  };
  for (const Case c : {Case{1, 0x30}, Case{65536, 0x30}, Case{65537, 0x31}, Case{100000, 0x35},
                       Case{1 << 20, 0x50}, Case{8388608, 0x68}, Case{9000000, 0x68}}) {
    const Bytes frame = zstd::compress_with_options(Bytes(c.size, 0), {.content_size = false});
    EXPECT_EQ(frame[5], c.descriptor) << c.size;
  }
}

TEST(ZstdCompressor, BlocksNeverExceedASmallExplicitWindow) {
  // A 1 KiB window: blocks of 1 KiB, or neither decoder would take the frame.
  const Bytes input = sample_bytes(SampleKind::Text, 5000, 3);
  const Bytes frame = zstd::compress_with_options(input, {.explicit_window = true, .window_descriptor = 0x00});
  EXPECT_EQ(block_types(frame).size(), 5u);
  expect_round_trip(input, {.explicit_window = true, .window_descriptor = 0x00}, "1 KiB window");
  expect_round_trip(input, {.explicit_window = true, .window_descriptor = 0x10}, "4 KiB window");
}

// Every byte value `each` times and value 0 `extra` times more, shuffled.
Bytes every_byte_value(std::uint32_t each, std::uint32_t extra) {
  Bytes out;
  for (int v = 0; v < 256; ++v)
    out.insert(out.end(), each + (v == 0 ? extra : 0), static_cast<std::uint8_t>(v));
  testing::TestRng rng(each + extra);
  for (std::size_t i = out.size(); i > 1; --i) std::swap(out[i - 1], out[rng.below(i)]);
  return out;
}

TEST(ZstdCompressor, LiteralSectionChoices) {
  struct Case {
    Bytes literals;
    int type;  // low two bits of the first header byte
  };
  Bytes distinct(40);
  for (int i = 0; i < 40; ++i) distinct[i] = static_cast<std::uint8_t>(i * 3);
  const Bytes text = sample_bytes(SampleKind::Text, 3000, 7);
  // With every byte value present, an even spread (up to one value as
  // common as the two rarest together) needs 8 bits a literal and stays
  // raw; one value far commoner than the rest makes Huffman pay.
  for (const Case& c :
       {Case{Bytes{1, 1, 1}, 0}, Case{Bytes(4, 9), 1}, Case{Bytes(47, 9), 1}, Case{distinct, 0},
        Case{text, 2}, Case{sample_bytes(SampleKind::Random, 3000, 1), 0},
        Case{every_byte_value(20, 0), 0}, Case{every_byte_value(20, 20), 0},
        Case{every_byte_value(20, 21), 0}, Case{every_byte_value(20, 1000), 2}}) {
    Bytes section;
    zstd::write_literals_section(c.literals, section);
    EXPECT_EQ(section[0] & 3, c.type) << c.literals.size();
  }
  Bytes rle;
  zstd::write_literals_section(Bytes(47, 9), rle);
  EXPECT_EQ(rle, (Bytes{0x01 | (47 << 4 & 0xF0) | 4, 47 >> 4, 9}));
}

// The bound may never fall below what the best code saves: Huffman's own
// lengths, unlimited, are that code. Random counts of every size, skewed
// ones, a few values far commoner or rarer than the rest, and counts whose
// best code reaches several lengths at once.
TEST(ZstdCompressor, PrefixCodeSavingBoundNeverUndercutsTheBestCode) {
  using Counts = std::array<std::uint32_t, 256>;
  auto random_counts = [](std::size_t n, std::uint64_t seed) {
    testing::TestRng rng(seed);
    Counts counts{};
    for (std::size_t i = 0; i < n; ++i) ++counts[rng.below(256)];
    return counts;
  };
  std::vector<std::pair<std::string, Counts>> cases;
  for (std::size_t n : {2048u, 4096u, 16384u, 65536u, 131072u}) {
    for (std::uint64_t seed = 1; seed <= 40; ++seed) {
      cases.emplace_back("random " + std::to_string(n) + " #" + std::to_string(seed),
                         random_counts(n, seed));
    }
  }
  for (std::uint32_t heavy : {20u, 21u, 30u, 39u, 40u, 41u, 80u, 400u}) {
    Counts one_common;
    one_common.fill(10);
    one_common[17] = heavy;
    cases.emplace_back("one value at " + std::to_string(heavy), one_common);
    Counts one_rare;
    one_rare.fill(heavy);
    one_rare[200] = 10;
    cases.emplace_back("one value rare beside " + std::to_string(heavy), one_rare);
  }
  for (int skew = 1; skew <= 12; ++skew) {
    Counts skewed = random_counts(16384, 100 + static_cast<std::uint64_t>(skew));
    for (int v = 0; v < skew; ++v) skewed[v * 7] += static_cast<std::uint32_t>(skew * 9);
    for (int v = 0; v < skew; ++v) skewed[255 - v] = 1 + static_cast<std::uint32_t>(v);
    cases.emplace_back("skewed " + std::to_string(skew), skewed);
  }
  std::size_t bounded = 0;
  for (const auto& [name, counts] : cases) {
    const auto bound = zstd::prefix_code_saving_bound(counts);
    if (!bound) continue;
    ++bounded;
    const Bytes lengths = build_limited_code_lengths(counts, 256, 31);
    double saving = 0;
    for (std::size_t s = 0; s < 256; ++s)
      saving += static_cast<double>(counts[s]) * (8.0 - lengths[s]);
    EXPECT_GE(*bound, saving) << name;
  }
  EXPECT_GT(bounded, cases.size() / 2) << "the bound was checked on most of these counts";

  // Random 16 KiB literals: the bound alone shows them raw, as the nine
  // bytes of headers and jump table leave no room for a code to win.
  for (std::uint64_t seed = 1; seed <= 20; ++seed) {
    const auto bound = zstd::prefix_code_saving_bound(random_counts(16384, seed));
    ASSERT_TRUE(bound.has_value());
    EXPECT_LT(*bound, 72.0) << seed;
  }
  Counts missing_value = random_counts(16384, 7);
  missing_value[3] = 0;
  EXPECT_FALSE(zstd::prefix_code_saving_bound(missing_value).has_value());
}

// Near-random literals with ever more zeros, across the point where a
// Huffman section first beats raw literals, some of them by a byte or two:
// a bound that cut the work short on the wrong side of that point would
// flip one. One digest pins every section; each decodes inside a frame.
TEST(ZstdCompressor, RawOrHuffmanLiteralsAtTheirBorder) {
  struct Range {
    std::size_t n;
    int first;
    int last;  // zeros per ten thousand
  };
  Bytes sections;
  std::size_t closest = SIZE_MAX;
  for (const Range& range : {Range{4096, 270, 360}, Range{16384, 75, 160}}) {
    for (int k = range.first; k <= range.last; ++k) {
      testing::TestRng rng(1000 + static_cast<std::uint64_t>(k));
      Bytes literals(range.n);
      for (auto& b : literals) {
        b = static_cast<std::uint8_t>(
            rng.below(10000) < static_cast<std::uint64_t>(k) ? 0 : rng.below(256));
      }
      Bytes section;
      zstd::write_literals_section(literals, section);
      const std::size_t raw_size = range.n + (range.n < 4096 ? 2 : 3);
      if ((section[0] & 3) == 2) closest = std::min(closest, raw_size - section.size());
      sections.insert(sections.end(), section.begin(), section.end());
      expect_round_trip(literals, kDirectOptions, "near-random literals");
    }
  }
  EXPECT_LE(closest, 2u) << "no Huffman section came within two bytes of raw literals";
  EXPECT_EQ(digest_of(sections),
            "a42b5ec7191609ba8a478e0a191fb003c8bb6d75ddddd1645173572d275b37b7");
}

// Skewed bytes over ~200 values: more than 128 Huffman weights, so the tree
// description is FSE-compressed, and enough literals for four streams.
Bytes skewed_bytes(std::size_t size, std::uint64_t seed) {
  testing::TestRng rng(seed);
  Bytes out(size);
  for (auto& b : out) {
    const std::uint64_t r = rng.below(1000);
    b = static_cast<std::uint8_t>(r < 600 ? rng.below(8) : 8 + rng.below(192));
  }
  return out;
}

TEST(ZstdCompressor, ByteCountsAreExactWhicheverWayCounted) {
  // Long inputs count in byte pairs with 16-bit cells, never cleared: one
  // pair or one byte over a whole block, past several folds of the table,
  // or after other inputs left the table full, must still count exactly.
  Bytes alternating(131072);
  for (std::size_t i = 0; i < alternating.size(); ++i) alternating[i] = i % 2 ? 'b' : 'a';
  struct Case {
    const char* name;
    Bytes bytes;
  };
  const Case cases[] = {
      {"random, just short of pairs", sample_bytes(SampleKind::Random, zstd::kPairCountedFrom - 1, 30)},
      {"random, first counted in pairs", sample_bytes(SampleKind::Random, zstd::kPairCountedFrom, 31)},
      {"random, odd tail", sample_bytes(SampleKind::Random, zstd::kPairCountedFrom + 13, 32)},
      {"random, a long rest after a fold", sample_bytes(SampleKind::Random, 131040 + 20001, 33)},
      {"one pair, a whole block", alternating},
      {"one byte, a whole block", Bytes(131072, 'a')},
      {"one byte, past two folds", Bytes(300001, 7)},
      {"skewed, past a fold", skewed_bytes(200003, 5)},
  };
  // Each pass sums the table with another kernel, the table left as the
  // pass before left it.
  zstd::PairTable pairs;
  for (const zstd::PairSumKernel kernel :
       {zstd::PairSumKernel::Portable, zstd::PairSumKernel::Wide, zstd::PairSumKernel::Portable}) {
    zstd::force_pair_sum_kernel(kernel);
    for (const Case& c : cases) {
      std::array<std::uint32_t, 256> expected{};
      for (const std::uint8_t b : c.bytes) ++expected[b];
      EXPECT_EQ(zstd::byte_counts(c.bytes, &pairs), expected) << c.name << ", kernel " << static_cast<int>(kernel);
      EXPECT_EQ(zstd::byte_counts(c.bytes, nullptr), expected) << c.name;
    }
  }
  zstd::reset_pair_sum_kernel();
}

struct OptionCase {
  bool explicit_window;
  std::uint8_t window_descriptor;
  bool checksum;
  bool content_size;
  bool single_segment;
};

TEST(ZstdCompressor, RoundTripsEveryLevelAndOptionCombination) {
  std::vector<std::pair<std::string, Bytes>> inputs = {{"empty", {}}, {"one", {7}}, {"skewed", skewed_bytes(70000, 3)}};
  for (SampleKind kind : {SampleKind::Text, SampleKind::Binary, SampleKind::Random, SampleKind::Runs,
                          SampleKind::Mixed}) {
    inputs.emplace_back(testing::sample_kind_name(kind), sample_bytes(kind, 150000, 11));
  }
  std::vector<OptionCase> option_cases;
  for (int bits = 0; bits < 16; ++bits) {
    option_cases.push_back({(bits & 1) != 0, 0x40, (bits & 2) != 0, (bits & 4) != 0, (bits & 8) != 0});
  }
  option_cases.push_back({true, 0x00, true, true, false});  // a 1 KiB window limits the matches
  for (int level : {0, 3}) {
    for (const auto& [name, input] : inputs) {
      for (const OptionCase& o : option_cases) {
        const ZstdOptions options{level, o.explicit_window, o.window_descriptor, o.checksum, o.content_size,
                                  o.single_segment};
        expect_round_trip(input, options,
                          name + " level " + std::to_string(level) + " window " +
                              std::to_string(o.explicit_window) + "/" + std::to_string(o.window_descriptor) +
                              " checksum " + std::to_string(o.checksum) + " size " +
                              std::to_string(o.content_size) + " single " + std::to_string(o.single_segment));
      }
    }
  }
}

TEST(ZstdCompressor, OnlyTheSignOfTheLevelMatters) {
  for (SampleKind kind : {SampleKind::Text, SampleKind::Mixed}) {
    const Bytes input = sample_bytes(kind, 150000, 12);
    const Bytes stored = zstd::compress_with_options(input, {.level = 0});
    const Bytes encoded = zstd::compress_with_options(input, {.level = 3});
    for (int level : {-100, -5, -1}) EXPECT_EQ(zstd::compress_with_options(input, {.level = level}), stored);
    for (int level : {1, 2, 9, 19, 22}) EXPECT_EQ(zstd::compress_with_options(input, {.level = level}), encoded);
  }
}

TEST(ZstdCompressor, CompressesLikeAnEncoderShould) {
  const Bytes text = sample_bytes(SampleKind::Text, 500000, 2);
  const Bytes frame = zstd::compress_with_options(text, kDirectOptions);
  EXPECT_LT(frame.size(), text.size() / 2);
  const Bytes skewed = skewed_bytes(100000, 4);
  const Bytes skewed_frame = zstd::compress_with_options(skewed, kDirectOptions);
  EXPECT_LT(skewed_frame.size(), skewed.size() * 9 / 10);
  expect_round_trip(skewed, kDirectOptions, "skewed");
  // Runs long enough to need the longest length codes.
  const Bytes runs = sample_bytes(SampleKind::Runs, 600000, 5);
  expect_round_trip(runs, kDirectOptions, "runs");
}

TEST(ZstdCompressor, DeterministicWithKnownDigests) {
  struct Case {
    Bytes input;
    ZstdOptions options;
    const char* digest;
  };
  const Case cases[] = {
      {sample_bytes(SampleKind::Text, 200000, 1), kDirectOptions, "24baa5a6b0035cd51eee8ab6d047c5fd11d10e5a3591d5de2340211e6d2a28a5"},
      {sample_bytes(SampleKind::Mixed, 300000, 2), kDirectOptions, "dd4b70c6489cc985e3f4eb61d768d2576e2d8fe87c2a0a99b19260572c3cebca"},
      {skewed_bytes(50000, 3), {.level = 3, .checksum = false, .content_size = true, .single_segment = true},
       "7a6488e15b12707a060b309f1daa3d8007bedd5cdf29b6147de61faeb7d44b04"},
      {sample_bytes(SampleKind::Binary, 100000, 4), {.level = 0}, "48f9c2a177c706642da94d0d33f43040c08e41be0aca98e9a9feb9212a6f9da0"},
  };
  for (const Case& c : cases) {
    const Bytes first = zstd::compress_with_options(c.input, c.options);
    const Bytes second = zstd::compress_with_options(c.input, c.options);
    EXPECT_EQ(first, second);
    EXPECT_EQ(digest_of(first), c.digest);
  }
}

// Small frames of every kind, most of them the 16 KiB chunks the system
// stores, with lengths around the counting and sampling thresholds: one
// digest over all of them pins every byte, and libzstd reads each back.
TEST(ZstdCompressor, SmallFramesKeepTheirBytesAndDecode) {
  Bytes all_frames;
  int count = 0;
  for (SampleKind kind :
       {SampleKind::Random, SampleKind::Binary, SampleKind::Text, SampleKind::Mixed}) {
    const Bytes input = sample_bytes(kind, 200000, 40 + count);
    for (std::size_t length :
         {std::size_t{16384}, std::size_t{47}, std::size_t{48}, std::size_t{1023},
          std::size_t{1024}, std::size_t{4099}, zstd::kPairCountedFrom - 1}) {
      for (std::size_t start = 0; start + length <= input.size() && start < 120000;
           start += length) {
        const std::span<const std::uint8_t> piece(input.data() + start, length);
        const Bytes frame = zstd::compress_with_options(piece, kDirectOptions);
        auto theirs = testing::oracle_decompress(frame, length);
        ASSERT_TRUE(theirs &&
                    std::equal(theirs->begin(), theirs->end(), piece.begin(), piece.end()))
            << testing::sample_kind_name(kind) << " " << length << " at " << start;
        all_frames.insert(all_frames.end(), frame.begin(), frame.end());
      }
    }
    ++count;
  }
  const Bytes skewed = skewed_bytes(100000, 9);
  for (std::size_t start = 0; start + 16384 <= skewed.size(); start += 16384) {
    const Bytes frame =
        zstd::compress_with_options(std::span(skewed).subspan(start, 16384), kDirectOptions);
    all_frames.insert(all_frames.end(), frame.begin(), frame.end());
  }
  // Random blocks with ever more of one value, from no gain to a clear
  // one: Huffman-coded literals lose to raw ones, then just win.
  std::set<int> kinds_of_block;
  testing::TestRng rng(77);
  for (int per_mille = 0; per_mille <= 40; ++per_mille) {
    Bytes block = sample_bytes(SampleKind::Random, 16384, 100 + per_mille);
    for (auto& b : block) {
      if (rng.below(1000) < static_cast<std::uint64_t>(per_mille)) b = 0;
    }
    const Bytes frame = zstd::compress_with_options(block, kDirectOptions);
    kinds_of_block.insert(block_types(frame).at(0));
    expect_round_trip(block, kDirectOptions, "random with more zeros");
    all_frames.insert(all_frames.end(), frame.begin(), frame.end());
  }
  EXPECT_EQ(kinds_of_block, (std::set<int>{0, 2}));
  EXPECT_EQ(digest_of(all_frames),
            "b150f7e95a59ac76b18f9e0f2e3ba64302f6b87bd7ded4041907d21596e4808b");
}

// Frames written with the tables and buffers of earlier frames, the table's
// positions passing 32 bits and starting over on the way, come out as from
// fresh ones: a cell left from an earlier frame would be taken for a match.
TEST(ZstdCompressor, KeptTablesWriteTheFramesOfFreshOnes) {
  ZstdDictionary dictionary;
  dictionary.content = sample_bytes(SampleKind::Text, 20000, 12);
  const Bytes text = sample_bytes(SampleKind::Text, 16384, 13);
  struct Case {
    Bytes input;
    const ZstdDictionary* dictionary;
  };
  // The same text again right after itself, and as the dictionary's
  // continuation, is where stale cells would point at real matches.
  const Case cases[] = {
      {text, nullptr},
      {text, nullptr},
      {sample_bytes(SampleKind::Random, 16384, 14), nullptr},
      {sample_bytes(SampleKind::Mixed, 300000, 15), nullptr},
      {text, &dictionary},
      {sample_bytes(SampleKind::Binary, 50000, 16), nullptr},
      {Bytes(text.begin(), text.begin() + 100), nullptr},
  };
  const std::uint64_t wraps = std::uint64_t{1} << 32;
  for (const std::uint64_t first_base :
       {std::uint64_t{0}, wraps - 400000, wraps - 16384, wraps - 1, wraps + 5}) {
    zstd::FrameScratch kept(zstd::MatchTable{first_base});
    for (int round = 0; round < 3; ++round) {
      for (std::size_t i = 0; i < std::size(cases); ++i) {
        zstd::FrameScratch fresh;
        EXPECT_EQ(zstd::compress_frame(cases[i].input, kDirectOptions, cases[i].dictionary, kept),
                  zstd::compress_frame(cases[i].input, kDirectOptions, cases[i].dictionary, fresh))
            << "case " << i << " round " << round << " from " << first_base;
      }
    }
  }
}

TEST(ZstdCompressor, GoldenInputsRoundTrip) {
  TARNEL_REQUIRE_SHARED_DATA(dir, "zstd-golden");
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.path().filename().string().starts_with("golden-compression--")) continue;
    const Bytes input = testing::read_file_bytes(entry.path());
    expect_round_trip(input, kDirectOptions, entry.path().filename().string());
    expect_round_trip(input, {.level = 3, .checksum = false, .content_size = true, .single_segment = true},
                      entry.path().filename().string());
    ++count;
  }
  EXPECT_GE(count, 4);
}

TEST(ZstdCompressor, ChecksumTakenBlockByBlockIsTheWholeInputs) {
  // A block that is all literals feeds the checksum from the pass that
  // counts its bytes; blocks before and after it, of other kinds, and a
  // last block that ends inside a 32-byte stripe must still hash in order.
  auto joined = [](std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
  };
  auto random = [](std::size_t n, std::uint64_t seed) { return sample_bytes(SampleKind::Random, n, seed); };
  struct Case {
    const char* name;
    Bytes input;
    ZstdOptions options;
  };
  const Case cases[] = {
      {"random, last block with a tail", random(131072 + 40001, 40), kDirectOptions},
      {"uniform, then random", joined({Bytes(131072, 0), random(50007, 41)}), kDirectOptions},
      {"text, then random", joined({sample_bytes(SampleKind::Text, 131072, 42), random(70000, 43)}),
       kDirectOptions},
      {"32 KiB blocks of random",
       random(200005, 44),
       {.explicit_window = true, .window_descriptor = 0x28}},
      {"one short random block", random(16385, 47), kDirectOptions},
      {"short random blocks after a long one", joined({random(131072, 48), random(20001, 49)}),
       kDirectOptions},
  };
  for (const Case& c : cases) {
    const Bytes frame = zstd::compress_with_options(c.input, c.options);
    const auto checksum = static_cast<std::uint32_t>(zstd::xxhash64(c.input, 0));
    EXPECT_EQ(Bytes(frame.end() - 4, frame.end()),
              (Bytes{static_cast<std::uint8_t>(checksum), static_cast<std::uint8_t>(checksum >> 8),
                     static_cast<std::uint8_t>(checksum >> 16), static_cast<std::uint8_t>(checksum >> 24)}))
        << c.name;
    expect_round_trip(c.input, c.options, c.name);
  }
  // With a dictionary the literals come from a copy of the input joined to it.
  ZstdDictionary dictionary;
  dictionary.content = random(5000, 45);
  const Bytes input = random(100003, 46);
  const Bytes frame = zstd::compress_with_options(input, kDirectOptions, &dictionary);
  auto decoded = zstd::decompress_detailed(frame, &dictionary, kNoLimit);
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_TRUE(decoded->output == input);
}

TEST(ZstdCompressor, DictionaryRoundTripsThroughOurDecoder) {
  ZstdDictionary dictionary;
  dictionary.id = 0x1234;
  dictionary.content = sample_bytes(SampleKind::Text, 20000, 8);
  dictionary.repeat_offsets = {3, 9, 27};
  const Bytes input = sample_bytes(SampleKind::Text, 30000, 8);  // shares its start with the dictionary
  const Bytes frame = zstd::compress_with_options(input, kDirectOptions, &dictionary);
  auto decoded = zstd::decompress_detailed(frame, &dictionary, kNoLimit);
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_TRUE(decoded->output == input);
  const auto& span = std::get<zstd::DataFrame>(decoded->frames[0]);
  EXPECT_TRUE(span.dictionary_used);
  EXPECT_EQ(span.dictionary_id, 0x1234u);
  EXPECT_FALSE(zstd::decompress_detailed(frame, nullptr, kNoLimit).has_value());
}

}  // namespace
}  // namespace tarnel::dewrap
