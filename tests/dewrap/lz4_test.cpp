/*
 * Checks an LZ4 block compressor and decoder from four sides: against liblz4, against a plain
 * model of the compressor's parse, against blocks built by hand, and against stored digests.
 * Sample bytes go through one compressor or are written out as sequences, then through the local
 * decode helper, and the output or the error is compared. Three tests run their blocks through
 * both the fast and the careful decode path by forcing one and then the other. That choice, like
 * the compressor's tables, outlives a single call, so calls that force a path are followed by a
 * reset.
 */
#include "dewrap/lz4.h"

#include <gtest/gtest.h>
#include <lz4.h>
#include <lz4hc.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cas/blake3.h"
#include "cas/hash32.h"
#include "dewrap/decode_path.h"
#include "support/sample_data.h"

namespace tarnel::dewrap::lz4 {
namespace {

using testing::kAllSampleKinds;
using testing::bytes_of;

using testing::SampleKind;
using testing::sample_bytes;

// 16 MiB, the output limit for the tests that are not about limits; it is far above the largest
// sample used here, 300000 bytes.
constexpr std::size_t kPackLimit = 16777216;

// The mode picks the liblz4 compressor: 0 is the default one, a negative value is the fast one
// with acceleration -mode, and a positive value is the HC level. The buffer is sized from
// LZ4_compressBound, so the call has room for any input, and the result is then cut to the bytes
// written.
Bytes liblz4_compress(const Bytes& input, int mode) {
  Bytes out(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(input.size()))) + 1);
  static const char kNothing = 0;  // liblz4's HC path dereferences even an empty source
  const char* src = input.empty() ? &kNothing : reinterpret_cast<const char*>(input.data());
  char* dst = reinterpret_cast<char*>(out.data());
  const int n = static_cast<int>(input.size());
  const int capacity = static_cast<int>(out.size());
  int written = mode == 0   ? LZ4_compress_default(src, dst, n, capacity)
                : mode < 0  ? LZ4_compress_fast(src, dst, n, capacity, -mode)
                            : LZ4_compress_HC(src, dst, n, capacity, mode);
  out.resize(static_cast<std::size_t>(written));
  return out;
}

std::optional<Bytes> liblz4_decompress(const Bytes& block, std::size_t size, const Bytes& dictionary = {}) {
  // One byte more than the caller expects, so a block that decodes one byte too long comes back
  // with the wrong size instead of being cut off, and the buffer is not empty when size is 0.
  Bytes out(size + 1);
  int got = LZ4_decompress_safe_usingDict(reinterpret_cast<const char*>(block.data()),
                                          reinterpret_cast<char*>(out.data()), static_cast<int>(block.size()),
                                          static_cast<int>(out.size()),
                                          reinterpret_cast<const char*>(dictionary.data()),
                                          static_cast<int>(dictionary.size()));
  if (got < 0) return std::nullopt;
  // The size comes from liblz4, not from the caller, so a block that decodes short gives a short
  // result rather than padding.
  out.resize(static_cast<std::size_t>(got));
  return out;
}

// Puts the limit before the dictionary so that most tests can leave out both. An expected size of
// nullopt means the decoder has to find the length from the block itself, bounded by the limit
// alone.
DewrapResult<Bytes> decode(const Bytes& block, std::optional<std::size_t> expected,
                           std::size_t limit = kPackLimit, const Bytes& dictionary = {}) {
  return decompress_block_with_dict_limit(block, expected, dictionary, limit);
}

TEST(Lz4, ReadsWhatLiblz4Writes) {
  for (SampleKind kind : kAllSampleKinds) {
    for (std::size_t size : {std::size_t{1}, std::size_t{13}, std::size_t{1000}, std::size_t{200000}}) {
      const Bytes input = sample_bytes(kind, size, 4);
      // Default, acceleration 8, and HC levels 3 and 12: different parses of the same bytes, so
      // the decoder meets sequences our own compressor would not choose.
      for (int mode : {0, -8, 3, 12}) {
        const Bytes block = liblz4_compress(input, mode);
        if (input.empty()) {
          // liblz4 writes one zero token for nothing; a block for zero output must be empty.
          EXPECT_EQ(decode(block, 0).error(), DewrapError::corrupt_stream("non-empty lz4 block for zero output"));
          EXPECT_EQ(decode(block, std::nullopt).value(), Bytes{});
          continue;
        }
        auto result = decode(block, input.size());
        ASSERT_TRUE(result.has_value()) << testing::sample_kind_name(kind) << " " << size << " mode " << mode
                                        << ": " << result.error();
        EXPECT_EQ(*result, input);
        // The same block without a size has to end by itself at the right length, which exercises
        // the growing output instead of one whose length is known.
        auto unsized = decode(block, std::nullopt);
        ASSERT_TRUE(unsized.has_value());
        EXPECT_EQ(*unsized, input);
      }
    }
  }
}

TEST(Lz4, CompressedBlocksDecodeWithLiblz4AndOurs) {
  for (SampleKind kind : kAllSampleKinds) {
    // 12 and 13 lie on either side of the shortest input in which a match can start.
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{12}, std::size_t{13}, std::size_t{17},
                             std::size_t{100}, std::size_t{5000}, std::size_t{150000}}) {
      const Bytes input = sample_bytes(kind, size, 8);
      const Bytes block = compress_block_with_dict(input, {});
      // The worst case of the format: incompressible data costs one extra length byte per 255
      // literals plus a small constant. For 5000 bytes that is 5000 + 19 + 16 = 5035.
      ASSERT_LE(block.size(), input.size() + input.size() / 255 + 16);
      // Our block for empty input is itself empty, and liblz4 takes a source of zero bytes as an
      // error, so that case goes to our decoder alone.
      if (!input.empty()) {
        auto theirs = liblz4_decompress(block, input.size());
        ASSERT_TRUE(theirs.has_value()) << testing::sample_kind_name(kind) << " " << size;
        EXPECT_EQ(*theirs, input);
      }
      auto ours = decode(block, input.size());
      ASSERT_TRUE(ours.has_value()) << ours.error();
      EXPECT_EQ(*ours, input);
      // Compressing again after the table has been used must give the same bytes; output may
      // depend on the input and dictionary alone.
      EXPECT_EQ(compress_block_with_dict(input, {}), block);
    }
  }
}

TEST(Lz4, DictionaryIsHistoryForBothDirections) {
  const Bytes dictionary = sample_bytes(SampleKind::Random, 80000, 3);
  // Bytes 30000 to 60000 of the dictionary. They are random and do not shrink by themselves, so a
  // block under 1000 bytes can come only from matches into the dictionary, at offset 80000 - 30000
  // = 50000.
  Bytes input(dictionary.end() - 50000, dictionary.end() - 20000);
  const Bytes block = compress_block_with_dict(input, dictionary);
  EXPECT_LT(block.size(), 1000u);
  // Two offset bytes reach back 65535 at most, so older dictionary bytes must make no difference.
  // This tail starts at 14465, before the copied part, and so still holds all of it.
  const Bytes tail(dictionary.end() - 65535, dictionary.end());
  EXPECT_EQ(compress_block_with_dict(input, tail), block);
  auto ours = decode(block, input.size(), kPackLimit, dictionary);
  ASSERT_TRUE(ours.has_value()) << ours.error();
  EXPECT_EQ(*ours, input);
  auto theirs = liblz4_decompress(block, input.size(), dictionary);
  ASSERT_TRUE(theirs.has_value());
  EXPECT_EQ(*theirs, input);
  // Offset 50000 is more than the whole 30000-byte output, so without the dictionary the first
  // such match points before the start of history.
  EXPECT_EQ(decode(block, input.size()).error(), DewrapError::corrupt_stream("lz4 match offset precedes history"));
}

// Matches far longer than the decoder's steps of growth, at distances that
// take each kind of copy (a run of one byte, short periods, one and two
// words, far), reaching into the dictionary or not, with or without an
// expected size, on both decode paths.
TEST(Lz4, LongMatchesAtEveryDistanceOnBothPaths) {
  for (std::size_t period : {1, 3, 7, 16, 20, 300, 16384, 40000}) {
    const Bytes unit = sample_bytes(SampleKind::Random, period, period);
    Bytes input(200000);
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = unit[i % period];
    // Dropping one whole period leaves the pattern at the start of the unit, so the unit as
    // dictionary runs straight on into the tail. From period 7 up, the first match can then start
    // inside the dictionary; units of 1 and 3 bytes are too short to be looked up by four bytes.
    const Bytes tail(input.begin() + static_cast<std::ptrdiff_t>(period), input.end());
    struct Case {
      const char* name;
      Bytes block;
      const Bytes& dictionary;
      const Bytes& expected;
    };
    // The reference members bound to Bytes{} last as long as this array because it is initialized
    // with braces. Copies of these cases kept beyond the array would hold dangling references.
    const Case cases[] = {
        {"liblz4", liblz4_compress(input, 0), Bytes{}, input},
        {"ours", compress_block_with_dict(input, {}), Bytes{}, input},
        {"ours, after a dictionary", compress_block_with_dict(tail, unit), unit, tail},
    };
    for (const Case& c : cases) {
      for (DecodePath path : {DecodePath::Fast, DecodePath::Careful}) {
        force_decode_path(path);
        for (std::optional<std::size_t> size : {std::optional(c.expected.size()), std::optional<std::size_t>()}) {
          auto got = decode(c.block, size, kPackLimit, c.dictionary);
          ASSERT_TRUE(got.has_value()) << c.name << " period " << period << ": " << got.error();
          EXPECT_TRUE(*got == c.expected) << c.name << " period " << period;
        }
      }
      // Gives the choice of path back to the decoder once both have been forced.
      reset_decode_path();
    }
  }
}

TEST(Lz4, ExactBlocksForSmallInputs) {
  EXPECT_TRUE(compress_block_with_dict({}, {}).empty());
  Bytes twelve(12);
  for (int i = 0; i < 12; ++i) twelve[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>('a' + i);
  Bytes expected = {0xC0};
  expected.insert(expected.end(), twelve.begin(), twelve.end());
  // With 12 bytes or fewer no match may start, so the block is one token, 0xC0 for 12 literals and
  // no match, and then the bytes.
  EXPECT_EQ(compress_block_with_dict(twelve, {}), expected);

  // 13 bytes is the first size with a match. Token 0x13 is one literal and a match of 3 + 4 = 7 at
  // offset 1, and 0x50 brings the five closing literals: 1 + 7 + 5 = 13.
  EXPECT_EQ(compress_block_with_dict(Bytes(13, 'z'), {}),
            bytes_of({0x13, 'z', 0x01, 0x00, 0x50, 'z', 'z', 'z', 'z', 'z'}));

  const Bytes zeros(100, 0);
  const Bytes block = compress_block_with_dict(zeros, {});
  // One literal, one match at offset 1 up to the last five bytes, five literals.
  EXPECT_EQ(block, bytes_of({0x1F, 0x00, 0x01, 0x00, 94 - 19, 0x50, 0, 0, 0, 0, 0}));
  EXPECT_EQ(decode(block, 100), zeros);
  // The expected size is a cap as well as a promise: at 99 the last literals would take the output
  // from 95 to 100 and it fails as too large, while at 101 the block ends early and the length
  // does not match.
  EXPECT_EQ(decode(block, 99).error().kind, DewrapErrorKind::OutputTooLarge);
  EXPECT_EQ(decode(block, 101).error(), DewrapError::corrupt_stream("lz4 block decoded length mismatch"));
}

// The block format's sequence: token, literal length bytes, literals, and
// when `length` is not 0 the offset and match length bytes.
void put_sequence(Bytes& out, ByteSpan literals, std::size_t offset, std::size_t length) {
  // Length bytes are summed until one is below 255, so the closing byte is needed even when it is
  // 0: a rest of 255 becomes 255, 0.
  auto put_rest = [&out](std::size_t rest) {
    for (; rest >= 255; rest -= 255) out.push_back(255);
    out.push_back(static_cast<std::uint8_t>(rest));
  };
  // The format stores match length minus 4, so length must be 0, for the closing sequence, or at
  // least 4; 1 to 3 would wrap around.
  const std::size_t extra = length == 0 ? 0 : length - 4;
  out.push_back(static_cast<std::uint8_t>(std::min<std::size_t>(literals.size(), 15) << 4 |
                                          std::min<std::size_t>(extra, 15)));
  if (literals.size() >= 15) put_rest(literals.size() - 15);
  out.insert(out.end(), literals.begin(), literals.end());
  if (length == 0) return;
  out.push_back(static_cast<std::uint8_t>(offset));
  out.push_back(static_cast<std::uint8_t>(offset >> 8));
  if (extra >= 15) put_rest(extra - 15);
}

// The compressor's parse written plainly, one position at a time with a
// table of 32-bit cells, as a model of the fast one.
Bytes model_compress(ByteSpan input, ByteSpan dictionary) {
  const std::size_t n = input.size();
  Bytes out;
  if (n == 0) return out;
  // Besides being the format's rule for short blocks, this return keeps n - 12 below from wrapping
  // around.
  if (n <= 12) {
    put_sequence(out, input, 0, 0);
    return out;
  }
  const ByteSpan dict = dictionary.last(std::min<std::size_t>(dictionary.size(), 65535));
  const std::size_t d = dict.size();
  // Dictionary and input sit in one buffer, so a match offset is the plain difference of two
  // indexes whichever side of the border the source is on.
  Bytes window(dict.begin(), dict.end());
  window.insert(window.end(), input.begin(), input.end());
  // Puts four bytes together in little-endian order, the same on any host, and keeps the top 14
  // bits of the product: one of the table's 16384 cells. The caller must leave four bytes after p.
  auto hash = [&window](std::size_t p) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | window[p + static_cast<std::size_t>(i)];
    return (v * 0x9E3779B1u) >> 18;
  };
  // Cells hold position + 1, so that 0 can mean an empty cell while position 0 stays usable.
  std::vector<std::uint32_t> table(16384, 0);
  // Goes upwards, so the latest of several positions with one hash stays. The last three
  // dictionary positions are left out because their four bytes would run into the input.
  for (std::size_t p = 0; p + 4 <= d; ++p) table[hash(p)] = static_cast<std::uint32_t>(p + 1);
  std::size_t anchor = 0;
  std::size_t pos = 0;
  // A match may start no later than 12 bytes before the end: with n = 13 the positions tried are 0
  // and 1.
  while (pos <= n - 12) {
    const std::size_t at = d + pos;
    // The cell is read before this position overwrites it; the other way round every position
    // would find itself.
    const std::uint32_t cell = table[hash(at)];
    table[hash(at)] = static_cast<std::uint32_t>(at + 1);
    std::size_t length = 0;
    // The distance has to fit two offset bytes. The comparison stops at n - 5 so that five
    // literals are left for the end, and it may run past the current position, which is how a run
    // of one byte becomes a single match at offset 1.
    if (cell != 0 && at - (cell - 1) >= 1 && at - (cell - 1) <= 65535) {
      while (length < n - 5 - pos && window[cell - 1 + length] == window[at + length]) ++length;
    }
    if (length >= 4) {
      put_sequence(out, input.subspan(anchor, pos - anchor), at - (cell - 1), length);
      pos += length;
      // Positions inside a match are not entered, apart from this one two bytes before its end.
      // The compressor must make the same choice, since one different cell can change later
      // matches.
      if (pos <= n - 12) table[hash(d + pos - 2)] = static_cast<std::uint32_t>(d + pos - 2 + 1);
      anchor = pos;
    } else {
      // The step grows with the distance since the last match: 1 for the first 64 bytes, 2 from
      // 64, 3 from 128. Data that does not compress is skimmed, and a match sets the step back to
      // 1.
      pos += 1 + ((pos - anchor) >> 6);
    }
  }
  put_sequence(out, input.subspan(anchor), 0, 0);
  return out;
}

TEST(Lz4, CompressorFollowsThePlainParseOnEveryWindowSize) {
  // Windows (dictionary part and input) up to 65535 bytes and above take
  // tables of different cell widths.
  struct Case {
    std::size_t size;
    std::size_t dictionary_size;
  };
  // 62535 + 3000 is exactly 65535 and 62536 + 3000 is one more, so the edge is crossed with a
  // dictionary as well as without. The 70000-byte dictionary counts as its last 65535 bytes.
  const Case cases[] = {{13, 0},       {100, 0},      {4096, 0},   {65535, 0},
                        {65536, 0},    {70000, 0},    {100, 5},    {4096, 3000},
                        {62535, 3000}, {62536, 3000}, {20, 65535}, {30000, 70000}};
  for (SampleKind kind : kAllSampleKinds) {
    for (const Case& c : cases) {
      const Bytes input = sample_bytes(kind, c.size, 31);
      const Bytes dictionary = sample_bytes(SampleKind::Mixed, c.dictionary_size, 32);
      EXPECT_TRUE(compress_block_with_dict(input, dictionary) == model_compress(input, dictionary))
          << testing::sample_kind_name(kind) << " " << c.size << " after " << c.dictionary_size;
    }
  }
}

TEST(Lz4, CompressorFollowsThePlainParseNearTheBlockEnd) {
  // Matches that run into a block's last bytes, where the compressor's
  // word-wide compares and reads past a match stop short of the end: every
  // short size, with and without a dictionary, on data with many matches.
  for (SampleKind kind : {SampleKind::Empty, SampleKind::Runs, SampleKind::Text, SampleKind::Mixed}) {
    for (std::size_t size = 13; size <= 64; ++size) {
      // Nine bytes give six dictionary positions that can be looked up, enough for matches that
      // begin before the input.
      for (std::size_t dictionary_size : {0, 9}) {
        for (std::uint64_t seed = 1; seed <= 3; ++seed) {
          const Bytes input = sample_bytes(kind, size, seed);
          const Bytes dictionary = sample_bytes(kind, dictionary_size, seed + 10);
          EXPECT_TRUE(compress_block_with_dict(input, dictionary) == model_compress(input, dictionary))
              << testing::sample_kind_name(kind) << " " << size << " after " << dictionary_size << " seed " << seed;
        }
      }
    }
  }
}

TEST(Lz4, BlocksDoNotSeeTheTablesOfEarlierBlocks) {
  // Windows of up to 65535 bytes share one table per thread from block to
  // block, each taking cell values past the last one's; the table is
  // cleared when they run out. A run of blocks of the same bytes (so that
  // stale cells would find matches) whose windows use up those values
  // exactly, run one past, and leave a single value.
  struct Case {
    std::size_t size;
    std::size_t dictionary_size;
  };
  // The order matters. The first window takes all 65535 values; the next four add up to 3 * 16384
  // + 16383 = 65535 and end exactly at the edge. The window of 65534 leaves one value for the
  // 13-byte block after it, and 70000 is too large for the shared table and comes between two that
  // use it.
  const Case cases[] = {{65535, 0}, {16384, 0}, {16384, 0},    {16384, 0}, {16383, 0}, {16384, 0},
                        {100, 0},   {13, 0},    {40000, 5000}, {20, 500},  {65534, 0}, {13, 0},
                        {13, 0},    {30000, 0}, {35534, 0},    {1, 0},     {70000, 0}, {16384, 0}};
  const Bytes all = sample_bytes(SampleKind::Text, 70000, 41);
  for (const Case& c : cases) {
    const ByteSpan input = ByteSpan(all).first(c.size);
    const ByteSpan dictionary = ByteSpan(all).last(c.dictionary_size);
    // The model starts from a new table on every call, so a cell left over from an earlier block
    // shows up as a different parse.
    EXPECT_TRUE(compress_block_with_dict(input, dictionary) == model_compress(input, dictionary))
        << c.size << " after " << c.dictionary_size;
  }
}

TEST(Lz4, RobloxChunkPayloadHasItsHeader) {
  const Bytes input = sample_bytes(SampleKind::Binary, 1000, 2);
  const Bytes payload = compress_roblox_chunk_payload(input);
  const Bytes block = compress_block_with_dict(input, {});
  ASSERT_EQ(payload.size(), 12 + block.size());
  // Little-endian sizes, compressed and then decompressed, followed by four zero bytes: 1000 is
  // 0x03E8, hence E8 03. Two bytes are enough for the block size here, since 1000 input bytes give
  // a block of at most 1019.
  const Bytes header = {static_cast<std::uint8_t>(block.size()), static_cast<std::uint8_t>(block.size() >> 8), 0, 0,
                        0xE8, 0x03, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(Bytes(payload.begin(), payload.begin() + 12), header);
  EXPECT_EQ(Bytes(payload.begin() + 12, payload.end()), block);
}

TEST(Lz4, DecoderFaults) {
  struct Case {
    const char* what;
    Bytes block;
    std::optional<std::size_t> expected;
    // Without an expected size this is the cap that an error reports; a smaller expected size
    // takes its place, as in "literals pass expected", which reports 2 and not 100.
    std::size_t limit;
    DewrapError error;
  };
  // The errors pin the order of the checks. An expected size above the limit fails before the
  // block is read. Lengths are tested while they are summed: F0 FF FF with limit 100 reports 15 +
  // 255 = 270 and not the total with the second byte. A match must be followed by another
  // sequence, so 10 'a' 01 00 counts as truncated although its match is complete.
  const Case cases[] = {
      {"empty, no size", {}, std::nullopt, 100, DewrapError::truncated_input()},
      {"empty, size 5", {}, 5, 100, DewrapError::truncated_input()},
      {"data for zero output", bytes_of({0x00}), 0, 100,
       DewrapError::corrupt_stream("non-empty lz4 block for zero output")},
      {"expected above limit", bytes_of({0x10, 'a'}), 300, 256, DewrapError::output_too_large(300, 256)},
      {"ends with a match", bytes_of({0x10, 'a', 0x01, 0x00}), std::nullopt, 100, DewrapError::truncated_input()},
      {"one offset byte", bytes_of({0x10, 'a', 0x01}), std::nullopt, 100, DewrapError::truncated_input()},
      {"zero offset", bytes_of({0x10, 'a', 0x00, 0x00, 0x00}), std::nullopt, 100,
       DewrapError::corrupt_stream("lz4 zero match offset")},
      {"offset before start", bytes_of({0x10, 'a', 0x02, 0x00, 0x00}), std::nullopt, 100,
       DewrapError::corrupt_stream("lz4 match offset precedes history")},
      {"final nibble", bytes_of({0x11, 'a'}), std::nullopt, 100,
       DewrapError::corrupt_stream("lz4 final sequence carries non-zero match nibble without offset")},
      {"missing literals", bytes_of({0x30, 'a', 'b'}), std::nullopt, 100, DewrapError::truncated_input()},
      {"literal extension missing", bytes_of({0xF0}), std::nullopt, 100, DewrapError::truncated_input()},
      {"literal extension runs on", bytes_of({0xF0, 0xFF}), std::nullopt, 1000, DewrapError::truncated_input()},
      {"literal extension passes limit", bytes_of({0xF0, 0xFF, 0xFF}), std::nullopt, 100,
       DewrapError::output_too_large(270, 100)},
      {"match extension missing", bytes_of({0x1F, 'a', 0x01, 0x00}), std::nullopt, 100,
       DewrapError::truncated_input()},
      {"match passes limit", bytes_of({0x1F, 'a', 0x01, 0x00, 0x10, 0x00}), std::nullopt, 20,
       DewrapError::output_too_large(1 + 15 + 4 + 16, 20)},
      {"literals pass expected", bytes_of({0x30, 'a', 'b', 'c'}), 2, 100, DewrapError::output_too_large(3, 2)},
      {"short output", bytes_of({0x30, 'a', 'b', 'c'}), 4, 100,
       DewrapError::corrupt_stream("lz4 block decoded length mismatch")},
  };
  for (const Case& c : cases) {
    auto result = decode(c.block, c.expected, c.limit);
    ASSERT_FALSE(result.has_value()) << c.what;
    EXPECT_EQ(result.error(), c.error) << c.what << ": " << result.error();
  }
  // An empty block is good only together with an expected size of 0; without a size it is
  // truncated input, as the first case above shows.
  auto empty = decode({}, 0, 100);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

// Sequences written by hand, so a test can put any length, offset and
// fault where it wants them.
class BlockWriter {
 public:
  // The match length must be at least 4, because the subtraction is unsigned. The offset is
  // written as given, 0 included, so that tests can place faults.
  void sequence(const Bytes& literals, std::size_t offset, std::size_t match_length) {
    token_and_literals(literals, std::min<std::size_t>(match_length - 4, 15));
    block_.push_back(static_cast<std::uint8_t>(offset));
    block_.push_back(static_cast<std::uint8_t>(offset >> 8));
    if (match_length - 4 >= 15) length_bytes(match_length - 4 - 15);
    // Counts what a decoder would have output by now, which callers use to choose offsets within
    // history and to work out limits and error sizes.
    produced_ += literals.size() + match_length;
  }
  // Writes the closing sequence, literals without an offset, and returns a copy of the block. Call
  // it once and last: anything added later would follow a sequence meant to end the block.
  Bytes finish(const Bytes& literals) {
    token_and_literals(literals, 0);
    produced_ += literals.size();
    return block_;
  }
  std::size_t produced() const { return produced_; }

 private:
  void token_and_literals(const Bytes& literals, std::size_t match_nibble) {
    block_.push_back(static_cast<std::uint8_t>(std::min<std::size_t>(literals.size(), 15) << 4 | match_nibble));
    // Extra literal length bytes go before the literals, while those of the match come after the
    // offset and are left to sequence().
    if (literals.size() >= 15) length_bytes(literals.size() - 15);
    block_.insert(block_.end(), literals.begin(), literals.end());
  }
  void length_bytes(std::size_t rest) {
    for (; rest >= 255; rest -= 255) block_.push_back(255);
    block_.push_back(static_cast<std::uint8_t>(rest));
  }

  Bytes block_;
  std::size_t produced_ = 0;
};

// Sequences until `size` bytes of output: every one with a match length
// past its nibble (as text often has), or one in ten. Lengths, offsets and
// literal runs take every kind of copy of the fast path, including length
// bytes of 255 and offsets below 8.
BlockWriter sequences_until(std::size_t size, bool dense, std::uint64_t seed) {
  testing::TestRng rng(seed);
  BlockWriter writer;
  // Each run draws its seed from the same generator as the lengths and offsets, so adding or
  // moving a draw changes every sequence after it.
  auto literals = [&rng](std::size_t n) { return sample_bytes(SampleKind::Random, n, rng.next()); };
  // Gives 48 bytes of history, so the short offsets chosen below, up to 31, reach no further back
  // than the start.
  writer.sequence(literals(40), 8, 8);
  while (writer.produced() < size) {
    const std::size_t pick = rng.below(20);
    // About one run in twenty needs length bytes of its own; the others fit the token.
    const std::size_t run = pick == 0 ? 15 + rng.below(300) : rng.below(15);
    const bool extended = dense || rng.below(10) == 0;
    // 19 is 15 + 4, the shortest match that needs a length byte, and 18 the longest that does not.
    // With pick 1 the length can reach 618, written as nibble 15 and the bytes 255, 255, 89.
    std::size_t length = extended ? 19 + rng.below(pick == 1 ? 600 : 30) : 4 + rng.below(15);
    // A sequence's literals come before its match, so they already count as history for its
    // offset.
    const std::size_t reach = std::min<std::size_t>(writer.produced() + run, 65535);
    const std::size_t offset = pick == 2 ? 1 + rng.below(7) : pick == 3 ? 8 + rng.below(24) : 1 + rng.below(reach);
    writer.sequence(literals(run), offset, length);
  }
  return writer;
}

// The fast loop switches the way it reads match lengths with the share of
// lengths past their nibble; either way it gives liblz4's bytes, past the
// first 64 KiB of output too, where it stops testing offsets.
TEST(Lz4, FastLoopAgreesWithLiblz4WhateverItsLengths) {
  for (bool dense : {true, false}) {
    BlockWriter writer = sequences_until(300000, dense, dense ? 3 : 4);
    const Bytes block = writer.finish(sample_bytes(SampleKind::Text, 100, 9));
    const auto expected = liblz4_decompress(block, writer.produced());
    ASSERT_TRUE(expected.has_value());
    for (DecodePath path : {DecodePath::Fast, DecodePath::Careful}) {
      force_decode_path(path);
      auto got = decode(block, writer.produced());
      ASSERT_TRUE(got.has_value()) << dense << ": " << got.error();
      EXPECT_TRUE(*got == *expected) << dense;
    }
    reset_decode_path();
  }
}

// Past the first 64 KiB of output the fast loop tests only zero offsets:
// each fault there is still the careful path's, whichever way the loop
// reads lengths at that point.
TEST(Lz4, FaultsPastTheFirst64KiBAreTheCarefulPathsFaults) {
  const Bytes some = sample_bytes(SampleKind::Text, 20, 2);
  const Bytes many = sample_bytes(SampleKind::Text, 400, 3);
  const Bytes tail = sample_bytes(SampleKind::Text, 100, 4);
  const DewrapError zero_offset = DewrapError::corrupt_stream("lz4 zero match offset");
  struct Case {
    const char* what;
    const Bytes& literals;
    std::size_t offset;
    std::size_t length;
    // SIZE_MAX stands for the usual limit, for the cases whose fault is not about size.
    std::size_t headroom;  // limit past the output before the fault
  };
  // In the last case 20 literals fit the 50 bytes of headroom and the match of 60 does not, so the
  // fault belongs to the match and the reported size is before + 80.
  const Case cases[] = {
      {"zero offset, short match", some, 0, 6, SIZE_MAX},
      {"zero offset, extended match", some, 0, 40, SIZE_MAX},
      {"zero offset after a long literal run", many, 0, 6, SIZE_MAX},
      {"match past the limit", some, 9, 60, 50},
  };
  for (bool dense : {true, false}) {
    for (const Case& c : cases) {
      BlockWriter writer = sequences_until(100000, dense, 7);
      const std::size_t before = writer.produced();
      writer.sequence(c.literals, c.offset, c.length);
      // With 100 literals after the faulty sequence the block is complete, so truncation cannot be
      // the reason it fails.
      const Bytes block = writer.finish(tail);
      const std::size_t limit = c.headroom == SIZE_MAX ? kPackLimit : before + c.headroom;
      const DewrapError error =
          c.offset == 0 ? zero_offset : DewrapError::output_too_large(before + c.literals.size() + c.length, limit);
      for (DecodePath path : {DecodePath::Fast, DecodePath::Careful}) {
        force_decode_path(path);
        auto got = decode(block, std::nullopt, limit);
        ASSERT_FALSE(got.has_value()) << c.what << ", dense " << dense;
        EXPECT_EQ(got.error(), error) << c.what << ", dense " << dense;
      }
      reset_decode_path();
    }
  }
}

// Long runs of 255 in a length are read a word at a time: wherever the run
// is cut or the limit falls, the fault is the one that reading byte by byte
// meets first.
TEST(Lz4, LongLengthRunsFailWhereTheirBytesDo) {
  constexpr std::size_t kRun = 37;  // several words and some bytes over
  Bytes literal_run = bytes_of({0xF0});
  // The lengths promise thousands of bytes that the block does not hold, so the length itself has
  // to be refused before anything is copied.
  literal_run.insert(literal_run.end(), kRun, 0xFF);
  literal_run.push_back(7);
  Bytes match_run = bytes_of({0x1F, 'a', 0x01, 0x00});
  match_run.insert(match_run.end(), kRun, 0xFF);
  match_run.push_back(7);
  for (const Bytes* run : {&literal_run, &match_run}) {
    // Cuts from just before the first 0xFF to just before the closing 7, so the length lacks its
    // end in each of them.
    for (std::size_t cut = run->size() - kRun - 1; cut < run->size(); ++cut) {
      auto result = decode(Bytes(run->begin(), run->begin() + static_cast<std::ptrdiff_t>(cut)), std::nullopt);
      ASSERT_FALSE(result.has_value()) << cut;
      EXPECT_EQ(result.error(), DewrapError::truncated_input()) << cut;
    }
  }
  // 15 + 255 * 37 + 7 = 9457.
  const std::size_t literals = 15 + 255 * kRun + 7;
  for (std::size_t limit = 0; limit < literals; limit += 61) {
    // The first length byte is read whatever the limit.
    std::size_t first_past = 15;
    std::size_t i = 1;
    // Adds up bytes as a byte-by-byte reader would and stops at the first sum past the limit.
    // Limit 0 gives 270, limit 305 gives 525, and limit 9455 is passed only by the closing 7, at
    // 9457.
    do first_past += literal_run[i++];
    while (first_past <= limit && i < literal_run.size());
    auto result = decode(literal_run, std::nullopt, limit);
    ASSERT_FALSE(result.has_value()) << limit;
    EXPECT_EQ(result.error(), DewrapError::output_too_large(first_past, limit)) << limit;
  }
  // One literal, the base of 4 and the length make 9462. Before the closing 7 the sum is 9455,
  // still within the limit of 9457, so the last length byte is the one that fails.
  auto match = decode(match_run, std::nullopt, literals);
  ASSERT_FALSE(match.has_value());
  EXPECT_EQ(match.error(), DewrapError::output_too_large(1 + literals + 4, literals));
}

TEST(Lz4, LimitsHoldWithoutExpectedSize) {
  const Bytes input = sample_bytes(SampleKind::Runs, 100000, 6);
  const Bytes block = compress_block_with_dict(input, {});
  auto exact = decode(block, std::nullopt, input.size());
  ASSERT_TRUE(exact.has_value());
  for (std::size_t limit : {input.size() - 1, std::size_t{5000}, std::size_t{0}}) {
    auto over = decode(block, std::nullopt, limit);
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().kind, DewrapErrorKind::OutputTooLarge);
    EXPECT_EQ(over.error().limit, limit);
  }
  // The limit is a ceiling and not a size to reserve: with SIZE_MAX and no expected size the first
  // allocation must stay small.
  auto first = decode(bytes_of({0x00}), std::nullopt, SIZE_MAX);
  ASSERT_TRUE(first.has_value());
  EXPECT_LE(first->capacity(), 65536u + 64);
}

TEST(Lz4, EveryPrefixAndRandomCorruptionFailsCleanly) {
  const Bytes input = sample_bytes(SampleKind::Mixed, 3000, 1);
  const Bytes block = compress_block_with_dict(input, {});
  for (std::size_t n = 1; n < block.size(); ++n) {
    auto result = decode(Bytes(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n)), std::nullopt);
    // A cut right after a sequence's literals can look like a proper end if its match nibble is 0,
    // so success is allowed, but the output has to be shorter.
    if (result.has_value()) {
      EXPECT_LT(result->size(), input.size());
    }
  }
  testing::TestRng rng(5);
  for (int round = 0; round < 500; ++round) {
    Bytes bad = block;
    // The XOR value is never 0, so the chosen byte does change.
    bad[rng.below(bad.size())] ^= static_cast<std::uint8_t>(1 + rng.below(255));
    auto ours = decode(bad, input.size(), kPackLimit);
    auto theirs = liblz4_decompress(bad, input.size());
    // One direction only: what we accept liblz4 must accept with the same bytes. We may refuse
    // more, for instance a block that decodes short of the expected size, which liblz4 simply
    // returns as shorter output.
    if (ours.has_value()) {
      ASSERT_TRUE(theirs.has_value());
      EXPECT_EQ(*ours, *theirs);
    }
  }
}

// A changed parse can still decode correctly and so pass the round trips; the digests pin the
// exact bytes. They depend on the sample generator too, so a change there also alters them.
TEST(Lz4, KnownDigestsCatchEncoderChanges) {
  struct Case {
    SampleKind kind;
    std::size_t size;
    std::size_t dictionary_size;
    const char* digest;
  };
  // Windows (dictionary part and input) of up to 65535 bytes and larger
  // ones take different tables; both sides of that edge are pinned.
  const Case cases[] = {
      {SampleKind::Mixed, 300000, 0,
       "f1afdbd0a78fab268a2a7eda8e458b35cf8a89a3c0c0493bf1f7a1db7e4c6853"},
      {SampleKind::Text, 70000, 0,
       "c6523c9febc43c699d395ab262bd681d7ef163d3a2510384f5c5c9fdcb0b7a44"},
      {SampleKind::Binary, 70000, 0,
       "be54594829cef0f4c0e178a2ab81b34a31611932aa0d41da09647a1abd0b0f9e"},
      {SampleKind::Binary, 65535, 0,
       "0b7dbba7e25b151523ae8c49c016eb0453f1e7e85aa9202c9dc0bb1223ef929b"},
      {SampleKind::Mixed, 20000, 0,
       "f5249b85ef5356b26a4f1d56c986705246fb6704bb5ba9a0f2a5cb410002f5e7"},
      {SampleKind::Text, 65536, 0,
       "8c792d9d3b1518397f43d46522d1e348e5391d4fcbef5178785120772ccb8428"},
      {SampleKind::Text, 60000, 5535,
       "bfaef3d46b84ccdee34a3f713e4d66a72664d6696ddb59c9003b2be0adeb3631"},
      {SampleKind::Text, 60000, 5536,
       "c95efd38c86a2fa53e823d5be79a31a24fff1dcbdcb03b461048dc4ad805a0d9"},
  };
  // 60000 + 5535 = 65535 is the last window of the smaller kind and 60000 + 5536 the first of the
  // larger, a single dictionary byte apart.
  for (const Case& c : cases) {
    const Bytes dictionary = sample_bytes(SampleKind::Text, c.dictionary_size, 5);
    const Bytes block = compress_block_with_dict(sample_bytes(c.kind, c.size, 12), dictionary);
    EXPECT_EQ(cas::Hash32(cas::blake3::hash(block)).to_hex(), c.digest)
        << testing::sample_kind_name(c.kind) << " " << c.size << " after " << c.dictionary_size
        << " (" << block.size() << " bytes)";
  }
}

}  // namespace
}  // namespace tarnel::dewrap::lz4
