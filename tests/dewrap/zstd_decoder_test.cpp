/*
 * Tests a zstd decoder against frames from libzstd, from the zstd command line tool, from a folder
 * of golden files, and against frames assembled byte by byte. The small builders at the top put
 * headers, blocks and sections together, so a test can break one field and leave the rest well
 * formed. Frames go through decode or the library calls behind it, and the tests compare the
 * output, the per-frame records or the exact error. Errors are matched by kind, by full text or by
 * the numbers they carry, so changing a message or the order of checks in the decoder can fail a
 * test here. Random-looking input comes from seeded helpers.
 */
#include <gtest/gtest.h>
#include <zdict.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "dewrap/decode_path.h"
#include "dewrap/zstd.h"
#include "dewrap/zstd_encode.h"
#include "dewrap/zstd_fse.h"
#include "dewrap/zstd_huffman.h"
#include "dewrap/zstd_oracle.h"
#include "platform/bytes.h"
#include "support/sample_data.h"
#include "support/test_data.h"
#include "support/scratch_folder.h"

namespace tarnel::dewrap {
namespace {

using testing::OracleParams;
using testing::SampleKind;
using testing::oracle_compress;
using testing::sample_bytes;
using Bytes = platform::Bytes;

// 2^40 bytes, far above the real output of these tests. Tests about the limit, or about content
// sizes claimed in the terabytes, pass their own value instead.
constexpr std::uint64_t kNoLimit = std::uint64_t{1} << 40;

// Joins the parts in order. Since each part is a Bytes, a nested brace list such as {0x28, 0xB5}
// can stand for literal bytes between built pieces, and an empty part adds nothing.
Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Writes the low bytes of value, lowest first: le(44, 2) gives 2C 00. Higher bits that do not fit
// are dropped silently, and bytes must not exceed 8, since a shift by 64 is undefined.
Bytes le(std::uint64_t value, unsigned bytes) {
  Bytes out;
  for (unsigned i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  return out;
}

// Bit 0 marks the last block, bits 1 and 2 hold the type, and the size starts at bit 3. A last raw
// block of 3 bytes is (3 << 3) | 0 | 1 = 25, stored as 19 00 00. Three bytes leave 21 bits for the
// size, enough to state sizes above the 128 KiB maximum on purpose.
Bytes block_header(bool last, unsigned type, std::uint32_t size) {
  return le((size << 3) | (type << 1) | (last ? 1u : 0u), 3);
}

// Type 0 stores the content as it is, so the header size is both the stored and the output size.
Bytes raw_block(const Bytes& content, bool last = true) {
  return concat({block_header(last, 0, static_cast<std::uint32_t>(content.size())), content});
}

// Type 2; the size counts the bytes of the body, not what they decode to.
Bytes compressed_block(const Bytes& body, bool last = true) { return concat({block_header(last, 2, static_cast<std::uint32_t>(body.size())), body}); }

// A compressed block of raw literals and the given sequences.
Bytes block_of(const Bytes& literals, const std::vector<zstd::ZstdSeq>& sequences) {
  // A sequence is written as literal length, offset value, match length. Offset values 1 to 3
  // select repeat offsets, so a real distance is written as distance + 3, which is why the callers
  // spell 4 + 3 for distance 4. Literals left over after the last sequence are copied to the end
  // of the block's output.
  Bytes body;
  zstd::write_literals_header(0, literals.size(), body);
  body.insert(body.end(), literals.begin(), literals.end());
  zstd::write_sequences_section(sequences, body);
  return compressed_block(body);
}

// A frame header with a window descriptor and no other fields.
Bytes windowed_header(std::uint8_t window_descriptor) { return {0x28, 0xB5, 0x2F, 0xFD, 0x00, window_descriptor}; }

// A single-segment header with a 2-byte content size (content size >= 256).
Bytes single_segment_header(std::uint64_t content_size) {
  // The 2-byte field stores the size minus 256, so 300 is written as 44. A smaller size would wrap
  // around in the subtraction and declare something else. Descriptor 0x60 combines the 2-byte size
  // code with the single-segment bit, so no window byte follows.
  return concat({{0x28, 0xB5, 0x2F, 0xFD, 0x60}, le(content_size - 256, 2)});
}

// Compares the whole error, so the text must match exactly. A failed ASSERT_FALSE returns from
// this helper only; it keeps error() from being read on a success, while the calling test carries
// on.
void expect_corrupt(const DewrapResult<ZstdDecoded>& result, std::string_view text) {
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), DewrapError::corrupt_stream(text)) << result.error();
}

// Decodes without a dictionary and keeps the per-frame records beside the output.
DewrapResult<ZstdDecoded> decode(const Bytes& input, std::uint64_t limit = kNoLimit) {
  return zstd::decompress_detailed(input, nullptr, limit);
}

TEST(ZstdXxhash64, MatchesPublishedValues) {
  // The empty input covers the path with no stripes and no tail bytes.
  EXPECT_EQ(zstd::xxhash64({}, 0), 0xEF46DB3751D8E999ULL);
  const std::string abc = "abc";
  EXPECT_EQ(zstd::xxhash64(std::span(reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size()), 0),
            0x44BC2CF5AD770999ULL);
  // Every tail length and the 32-byte stripes against libzstd's own XXH64.
  const Bytes data = sample_bytes(SampleKind::Random, 200, 3);
  // Because 7 and 32 share no factor, the 29 lengths from 0 to 196 all leave different remainders
  // after whole 32-byte stripes. Lengths below 32 hash without a full stripe.
  for (std::size_t n = 0; n <= data.size(); n += 7) {
    const std::span<const std::uint8_t> part(data.data(), n);
    const Bytes frame = oracle_compress(part, {.level = 1, .checksum = true});
    // A frame with a checksum ends in the low 32 bits of the content's XXH64, lowest byte first.
    // The bytes are widened to unsigned before shifting, so the top one cannot run into the sign
    // bit of an int.
    const std::uint32_t stored = static_cast<std::uint32_t>(frame[frame.size() - 4]) |
                                 static_cast<std::uint32_t>(frame[frame.size() - 3]) << 8 |
                                 static_cast<std::uint32_t>(frame[frame.size() - 2]) << 16 |
                                 static_cast<std::uint32_t>(frame[frame.size() - 1]) << 24;
    EXPECT_EQ(static_cast<std::uint32_t>(zstd::xxhash64(part, 0)), stored) << n;
  }
}

// The field order matters: the test passes them by position into the encoder parameters.
struct OracleCase {
  int level;
  bool checksum;
  bool content_size;
};

class ZstdDecodesOracle : public ::testing::TestWithParam<OracleCase> {};

// Round trip: each sample is compressed by libzstd with the case's settings, decoded here, and
// compared along with the frame record.
TEST_P(ZstdDecodesOracle, EverySampleKind) {
  const OracleCase c = GetParam();
  for (SampleKind kind : {SampleKind::Empty, SampleKind::Text, SampleKind::Binary, SampleKind::Random,
                          SampleKind::Runs, SampleKind::Mixed}) {
    for (std::size_t size : {std::size_t{1}, std::size_t{300}, std::size_t{70000}, std::size_t{300000}}) {
      // The seed follows the level, so level -7 uses 33 and level 19 uses 59, and the levels do
      // not all see the same bytes.
      const Bytes input = sample_bytes(kind, size, static_cast<std::uint64_t>(c.level + 40));
      const Bytes frame = oracle_compress(input, {c.level, c.checksum, c.content_size});
      auto decoded = decode(frame);
      ASSERT_TRUE(decoded.has_value()) << testing::sample_kind_name(kind) << " " << size << ": " << decoded.error();
      EXPECT_EQ(decoded->output, input) << testing::sample_kind_name(kind) << " " << size;
      ASSERT_EQ(decoded->frames.size(), 1u);
      const auto& span = std::get<zstd::DataFrame>(decoded->frames[0]);
      EXPECT_EQ(span.checksum, c.checksum);
      // A single-segment frame must state its content size, since that size also serves as its
      // window. The record may therefore hold a size even where the case did not ask for one.
      EXPECT_EQ(span.content_size.has_value(), c.content_size || span.single_segment);
      EXPECT_EQ(span.length, frame.size());
      EXPECT_EQ(span.output_length, input.size());
    }
  }
}

// Negative levels are zstd's fast modes. The range from -7 to 19 takes the encoder through its
// different match strategies, with the checksum and content size flags varied along the way.
INSTANTIATE_TEST_SUITE_P(Levels, ZstdDecodesOracle,
                         ::testing::Values(OracleCase{-7, true, true}, OracleCase{-1, false, false},
                                           OracleCase{1, true, true}, OracleCase{2, false, true},
                                           OracleCase{3, true, false}, OracleCase{4, true, true},
                                           OracleCase{5, false, false}, OracleCase{6, true, true},
                                           OracleCase{7, true, true}, OracleCase{8, false, true},
                                           OracleCase{9, true, true}, OracleCase{10, true, false},
                                           OracleCase{11, true, true}, OracleCase{12, true, true},
                                           OracleCase{13, false, true}, OracleCase{14, true, true},
                                           OracleCase{15, true, true}, OracleCase{16, true, false},
                                           OracleCase{17, true, true}, OracleCase{18, true, true},
                                           OracleCase{19, false, true}));

TEST(ZstdDecoder, LongMatchesInALargeWindow) {
  // A 1 MiB random block seen again 2 MiB later: only a window above 2 MiB
  // finds the repeat, and the matches are long.
  const Bytes block = sample_bytes(SampleKind::Random, 1 << 20, 5);
  // With this 1 MiB between the two copies, the repeat lies exactly 2 MiB back. Window logs 23 and
  // 24 give 8 MiB and 16 MiB, so both encoders can reach it.
  const Bytes middle = sample_bytes(SampleKind::Text, 1 << 20, 6);
  const Bytes input = concat({block, middle, block, Bytes(200000, 'x')});
  for (const OracleParams& params : {OracleParams{.level = 19, .window_log = 23},
                                     OracleParams{.level = 3, .window_log = 24, .long_distance = true}}) {
    const Bytes frame = oracle_compress(input, params);
    EXPECT_LT(frame.size(), input.size() * 3 / 4);
    auto decoded = decode(frame);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_TRUE(decoded->output == input);
  }
}

TEST(ZstdDecoder, SeveralFramesAndSkippableFramesInARow) {
  const Bytes a = sample_bytes(SampleKind::Text, 5000, 1);
  const Bytes b = sample_bytes(SampleKind::Binary, 7000, 2);
  // A skippable frame is a 4-byte magic, a 4-byte payload length and the payload: 4 + 4 + 3 = 11
  // bytes, the length expected below.
  const Bytes skippable = concat({le(0x184D2A53, 4), le(3, 4), {9, 8, 7}});
  const Bytes frame_a = oracle_compress(a, {.level = 3});
  const Bytes frame_b = oracle_compress(b, {.level = 9, .checksum = false});
  const Bytes input = concat({frame_a, skippable, frame_b});
  auto decoded = decode(input);
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_EQ(decoded->output, concat({a, b}));
  ASSERT_EQ(decoded->frames.size(), 3u);
  const auto& first = std::get<zstd::DataFrame>(decoded->frames[0]);
  EXPECT_EQ(first.start, 0u);
  EXPECT_EQ(first.length, frame_a.size());
  EXPECT_EQ(first.output_length, a.size());
  const auto& skip = std::get<zstd::SkippableFrame>(decoded->frames[1]);
  EXPECT_EQ(skip.magic, 0x184D2A53u);
  EXPECT_EQ(skip.payload, (Bytes{9, 8, 7}));
  EXPECT_EQ(skip.start, frame_a.size());
  EXPECT_EQ(skip.length, 11u);
  EXPECT_EQ(skip.output_start, a.size());
  const auto& third = std::get<zstd::DataFrame>(decoded->frames[2]);
  EXPECT_EQ(third.start, frame_a.size() + 11);
  // The skippable frame advances the input position but not the output, so the third frame's
  // output starts where the first one's ended.
  EXPECT_EQ(third.output_start, a.size());
  EXPECT_FALSE(third.checksum);

  // The limit bounds all frames together.
  auto limited = decode(input, a.size() + b.size() - 1);
  ASSERT_FALSE(limited.has_value());
  EXPECT_EQ(limited.error().kind, DewrapErrorKind::OutputTooLarge);
  // This limit is one byte short of the total yet larger than either frame's own output, so only a
  // running sum across frames can exceed it.
  EXPECT_EQ(limited.error().limit, a.size() + b.size() - 1);
}

// Uses 0x184D2A5F, the last of the sixteen skippable magics, with a zero length. The frame is then
// just its 8-byte header, and input without a data frame still counts as a success.
TEST(ZstdDecoder, LoneSkippableFrameGivesEmptyOutput) {
  auto decoded = decode(concat({le(0x184D2A5F, 4), le(0, 4)}));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_TRUE(decoded->output.empty());
  ASSERT_EQ(decoded->frames.size(), 1u);
  EXPECT_EQ(std::get<zstd::SkippableFrame>(decoded->frames[0]).length, 8u);
}

TEST(ZstdDecoder, HeaderChoicesAreRecorded) {
  // 300 bytes is enough for the 2-byte size field, which cannot express less than 256.
  const Bytes content = sample_bytes(SampleKind::Text, 300, 3);
  // Descriptor 0x64: 2-byte content size, single segment, checksum.
  const Bytes frame = concat({{0x28, 0xB5, 0x2F, 0xFD, 0x64}, le(300 - 256, 2), raw_block(content),
                              le(static_cast<std::uint32_t>(zstd::xxhash64(content, 0)), 4)});
  auto decoded = decode(frame);
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  const auto& span = std::get<zstd::DataFrame>(decoded->frames[0]);
  EXPECT_TRUE(span.single_segment);
  EXPECT_FALSE(span.has_window_descriptor);
  // The frame carries no window byte, so this value is not read from the input.
  // has_window_descriptor is what tells the two situations apart.
  EXPECT_EQ(span.window_descriptor, 0x20);
  EXPECT_EQ(span.content_size, 300u);
  EXPECT_TRUE(span.checksum);
  EXPECT_EQ(span.length, frame.size());
}

TEST(ZstdDecoder, ReadsTheRealCommandLineTool) {
  testing::ScratchFolder dir;
  const Bytes input = sample_bytes(SampleKind::Mixed, 400000, 8);
  dir.write("in", input);
  // The flags cover fast and slow levels, a frame without checksum, and a 2^27 byte (128 MiB)
  // window, which stays under the decoder's cap tested in WindowCap.
  for (const std::string flags : {"-1", "-19", "--fast=5", "-3 --no-check", "--ultra -22 --long=27"}) {
    const std::string command = "zstd -q -f " + flags + " -o '" + (dir / "out.zst").string() + "' '" +
                                (dir / "in").string() + "' 2>/dev/null";
    // A non-zero exit for one set of flags skips the rest of the test, whether the tool is absent
    // or refuses the flags. Sets already decoded have been checked by then.
    if (std::system(command.c_str()) != 0) GTEST_SKIP() << "zstd command not available";
    auto decoded = decode(testing::read_file_bytes(dir / "out.zst"));
    ASSERT_TRUE(decoded.has_value()) << flags << ": " << decoded.error();
    EXPECT_TRUE(decoded->output == input) << flags;
  }
}

TEST(ZstdDecoder, GoldenFramesDecodeAndGoldenErrorsAreRefused) {
  TARNEL_REQUIRE_SHARED_DATA(dir, "zstd-golden");
  int decoded_count = 0, refused_count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    const Bytes bytes = testing::read_file_bytes(entry.path());
    // The file name decides what is expected. The two prefixes cannot both match, as one continues
    // with "-errors" where the other has its second dash, and files with neither prefix are passed
    // over.
    if (name.starts_with("golden-decompression-errors--")) {
      EXPECT_FALSE(decode(bytes).has_value()) << name;
      ++refused_count;
    } else if (name.starts_with("golden-decompression--")) {
      auto ours = decode(bytes);
      ASSERT_TRUE(ours.has_value()) << name << ": " << ours.error();
      // The installed libzstd predates the fix that accepts some of these.
      if (auto theirs = testing::oracle_decompress(bytes, 1 << 20)) {
        EXPECT_EQ(ours->output, *theirs) << name;
      }
      ++decoded_count;
    }
  }
  // The counts keep an empty or half-filled folder from passing without having tested anything.
  EXPECT_GE(decoded_count, 4);
  auto hello = decode(testing::read_file_bytes(dir / "golden-decompression--zeroSeq_2B.zst"));
  ASSERT_TRUE(hello.has_value());
  EXPECT_EQ(std::string(hello->output.begin(), hello->output.end()), "Hello World!\n");
  EXPECT_GE(refused_count, 3);
}

TEST(ZstdDecoder, FrameLevelRefusals) {
  auto empty = decode({});
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().kind, DewrapErrorKind::TruncatedInput);

  // The same kind of junk gives different errors by position: at the start of the input it is a
  // bad magic, after a complete frame it is trailing bytes.
  auto garbage = decode({1, 2, 3, 4, 5});
  ASSERT_FALSE(garbage.has_value());
  EXPECT_EQ(garbage.error().kind, DewrapErrorKind::InvalidMagic);

  const Bytes good = oracle_compress(sample_bytes(SampleKind::Text, 100), {});
  expect_corrupt(decode(concat({good, {1, 2, 3, 4}})), "unexpected trailing bytes after zstd frame");
  // These two bytes are the start of the zstd magic, so the input reads as a second frame cut
  // short and not as junk.
  auto short_tail = decode(concat({good, {0x28, 0xB5}}));
  ASSERT_FALSE(short_tail.has_value());
  EXPECT_EQ(short_tail.error().kind, DewrapErrorKind::TruncatedInput);

  // In the descriptor byte, 0x08 is the reserved bit, which must be zero, and 0x10 is the unused
  // bit, which a decoder ignores. Window byte 0x30 means 2^(10 + 6) = 64 KiB.
  expect_corrupt(decode(concat({{0x28, 0xB5, 0x2F, 0xFD, 0x08, 0x30}, raw_block({})})),
                 "zstd frame header reserved bit is non-zero");
  // The unused bit is ignored.
  EXPECT_TRUE(decode(concat({{0x28, 0xB5, 0x2F, 0xFD, 0x10, 0x30}, raw_block({1})})).has_value());
  expect_corrupt(decode(concat({windowed_header(0x30), block_header(true, 3, 0)})), "zstd reserved block type 3");
}

// The top five bits of the window byte are an exponent and the low three add eighths. 0x98 has
// exponent 19 and no eighths, so 2^29 = 536870912 bytes, which is accepted. 0x99 adds one eighth,
// 67108864, and is refused.
TEST(ZstdDecoder, WindowCap) {
  EXPECT_TRUE(decode(concat({windowed_header(0x98), raw_block({1, 2, 3})})).has_value());
  // The error reports the window size as the size needed, even though the frame holds only 3 bytes
  // of content and the limit is 1000.
  auto above = decode(concat({windowed_header(0x99), raw_block({1, 2, 3})}), 1000);
  ASSERT_FALSE(above.has_value());
  EXPECT_EQ(above.error(), DewrapError::output_too_large(536870912 + 67108864, 1000));
}

TEST(ZstdDecoder, ContentSizeAboveLimitFailsBeforeAnyBlock) {
  // The block is truncated: only the size check can explain the error.
  const Bytes frame = concat({{0x28, 0xB5, 0x2F, 0xFD, 0x80, 0x30}, le(5000000, 4), block_header(true, 0, 100)});
  auto result = decode(frame, 4096);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), DewrapError::output_too_large(5000000, 4096));
  // An 8-byte size near 2^64 after earlier output saturates rather than wrapping past the check.
  const Bytes first = concat({windowed_header(0x30), raw_block({1, 2})});
  const Bytes second = concat({{0x28, 0xB5, 0x2F, 0xFD, 0xC0, 0x30}, le(~std::uint64_t{0}, 8), raw_block({})});
  // Two bytes are already out, so a plain sum of 2 + (2^64 - 1) would wrap to 1 and pass a limit
  // of 4096.
  auto saturated = decode(concat({first, second}), 4096);
  ASSERT_FALSE(saturated.has_value());
  EXPECT_EQ(saturated.error(), DewrapError::output_too_large(~std::uint64_t{0}, 4096));
}

// Covers output that ends short of the declared size and output that passes it. In the last case
// the block's running totals are 300, 1000 and 1100: the first equals the declared size, and only
// the last exceeds the 1024-byte block maximum, which is then the error reported.
TEST(ZstdDecoder, ContentSizeMustMatch) {
  expect_corrupt(decode(concat({single_segment_header(300), raw_block(Bytes(299, 1))})),
                 "zstd frame content size mismatch");
  // More output than declared, past the buffer sized for the declared content.
  const Bytes more = sample_bytes(SampleKind::Text, 5000, 3);
  // The raw block alone gives 70000 bytes against a declared 300. The next block adds 5000
  // literals and a 3000-byte match from 4000 back, so literal and match copies also run well
  // beyond the declared size.
  expect_corrupt(decode(concat({{0x28, 0xB5, 0x2F, 0xFD, 0x40, 0x30}, le(300 - 256, 2), raw_block(Bytes(70000, 1), false),
                                block_of(more, {{5000, 4000 + 3, 3000}})})),
                 "zstd frame content size mismatch");
  // Outgrowing the declared size in the middle of a block counts every
  // sequence before: matches of 300, 700 and 100 bytes pass a 1 KiB
  // window's block maximum only at the third.
  expect_corrupt(decode(concat({{0x28, 0xB5, 0x2F, 0xFD, 0x40, 0x00}, le(300 - 256, 2),
                                block_of({'a'}, {{1, 1 + 3, 299}, {0, 1 + 3, 700}, {0, 1 + 3, 100}})})),
                 "zstd compressed block output exceeds block maximum");
}

TEST(ZstdDecoder, ChecksumMismatchCarriesBothValues) {
  const Bytes input = sample_bytes(SampleKind::Text, 2000, 9);
  Bytes frame = oracle_compress(input, {.level = 1});
  const Bytes raw = concat({windowed_header(0x30), raw_block(input)});
  Bytes with_checksum = raw;
  // Byte 4 is the frame descriptor, right after the magic, and 0x04 is its checksum bit. The
  // header keeps its length, so the flag can be set in place and the four hash bytes appended at
  // the end.
  with_checksum[4] = 0x04;
  const auto good = static_cast<std::uint32_t>(zstd::xxhash64(input, 0));
  with_checksum = concat({with_checksum, le(good, 4)});
  ASSERT_TRUE(decode(with_checksum).has_value());
  Bytes changed = input;
  // Flipping one bit of raw content leaves the frame structure valid, so only the checksum can
  // notice it.
  changed[1000] ^= 1;
  Bytes bad = concat({windowed_header(0x30), raw_block(changed), le(good, 4)});
  bad[4] = 0x04;
  auto result = decode(bad);
  ASSERT_FALSE(result.has_value());
  // The value stored in the frame comes first and the one computed from the output second.
  EXPECT_EQ(result.error(),
            DewrapError::checksum_mismatch(good, static_cast<std::uint32_t>(zstd::xxhash64(changed, 0))));
}

TEST(ZstdDecoder, DictionaryIdRules) {
  // Descriptor 0x01 announces a 1-byte dictionary id, which follows the window byte; here it is 7.
  // The raw block needs no dictionary data, so these results depend on the id rules alone.
  const Bytes frame_with_id = concat({{0x28, 0xB5, 0x2F, 0xFD, 0x01, 0x30, 7}, raw_block({5})});
  auto missing = decode(frame_with_id);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, DewrapErrorKind::InvalidDictionary);

  ZstdDictionary other;
  other.id = 8;
  auto mismatched = zstd::decompress_detailed(frame_with_id, &other, kNoLimit);
  ASSERT_FALSE(mismatched.has_value());
  EXPECT_EQ(mismatched.error().kind, DewrapErrorKind::InvalidDictionary);

  // A dictionary with id 0 is accepted for a frame that names another id. The record then keeps
  // the frame's own id, 7, and not the 0 of the dictionary.
  ZstdDictionary any;
  any.id = 0;
  auto accepted = zstd::decompress_detailed(frame_with_id, &any, kNoLimit);
  ASSERT_TRUE(accepted.has_value());
  const auto& span = std::get<zstd::DataFrame>(accepted->frames[0]);
  EXPECT_TRUE(span.dictionary_used);
  EXPECT_EQ(span.dictionary_id, 7u);

  // Tables of a shape no stream could give are refused rather than trusted.
  ZstdDictionary malformed;
  // The frame's only block is raw and reads no entropy table, so the refusal cannot come from
  // decoding with this one.
  malformed.offsets = zstd::FseTable{{zstd::FseEntry{5, 0, 2}, zstd::FseEntry{0, 1, 1}}, 1};
  auto refused = zstd::decompress_detailed(frame_with_id, &malformed, kNoLimit);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, DewrapErrorKind::InvalidDictionary);

  // A frame without an id ignores a given dictionary.
  auto ignored = zstd::decompress_detailed(concat({windowed_header(0x30), raw_block({5})}), &other, kNoLimit);
  ASSERT_TRUE(ignored.has_value());
  EXPECT_FALSE(std::get<zstd::DataFrame>(ignored->frames[0]).dictionary_used);
}

TEST(ZstdDecoder, BlockMaximumOfSmallWindows) {
  const Bytes big(100 * 1024, 'a');
  Bytes varied = sample_bytes(SampleKind::Random, 100 * 1024, 2);
  // A 1 KiB window still takes a raw block of up to 128 KiB ...
  EXPECT_TRUE(decode(concat({windowed_header(0x00), raw_block(varied)})).has_value());
  // ... but a single-segment frame caps blocks at its content size.
  expect_corrupt(decode(concat({single_segment_header(1024), raw_block(varied)})),
                 "zstd raw block exceeds maximum block size");
  // For a run-length block the size in the header is the repeat count, 2048 here, while a single
  // byte follows it. The cap therefore has to apply to the output size.
  expect_corrupt(decode(concat({single_segment_header(1024), block_header(true, 1, 2048), {7}})),
                 "zstd rle block exceeds maximum block size");
  expect_corrupt(decode(concat({windowed_header(0x30), raw_block(Bytes(131073, 0))})),
                 "zstd raw block exceeds maximum block size");
  // No body follows the header, so the declared size must be refused before the missing bytes are
  // noticed; otherwise this would be a truncation error.
  expect_corrupt(decode(concat({windowed_header(0x30), block_header(true, 2, 131073)})),
                 "zstd compressed block size exceeds 128 KiB");
  (void)big;
}

TEST(ZstdDecoder, SequencesAreChecked) {
  const Bytes abcd = {'a', 'b', 'c', 'd'};
  // Four literals give "abcd", then a match of length 6 at distance 4 overlaps its own output: it
  // copies "abcd" and goes on with the "ab" it has just written, for 10 bytes in total.
  auto good = decode(concat({windowed_header(0x30), block_of(abcd, {{4, 4 + 3, 6}})}));
  ASSERT_TRUE(good.has_value()) << good.error();
  EXPECT_EQ(std::string(good->output.begin(), good->output.end()), "abcdabcdab");

  struct Case {
    zstd::ZstdSeq sequence;
    std::string_view text;
  };
  // Each case breaks one rule. Distance 100 reaches past the 4 bytes written so far. Five literals
  // are asked of four. With no literals, offset value 3 means the first repeat offset minus one,
  // and that offset starts at 1, giving zero. Last, 4 + 1100 = 1104 bytes pass the 1024-byte block
  // maximum of window byte 0x00.
  for (const Case& c : {Case{{4, 100 + 3, 4}, "zstd match offset exceeds window or dictionary history"},
                        Case{{5, 4 + 3, 4}, "zstd sequence literal length exceeds literal buffer"},
                        Case{{0, 3, 4}, "zstd repeat_offset_1 - 1 is zero"},
                        Case{{4, 1, 1100}, "zstd compressed block output exceeds block maximum"}}) {
    expect_corrupt(decode(concat({windowed_header(0x00), block_of(abcd, {c.sequence})})), c.text);
  }
  // The window bounds the offset even when the output is longer.
  const Bytes long_literals = sample_bytes(SampleKind::Random, 3000, 4);
  // A 2 KiB window after 3004 bytes of output.
  expect_corrupt(decode(concat({windowed_header(0x08), raw_block(long_literals, false), block_of(abcd, {{4, 2049 + 3, 4}})})),
                 "zstd match offset exceeds window or dictionary history");
  // A distance equal to the window, 2048, is still allowed; one more is refused above although
  // 3004 bytes have been written.
  EXPECT_TRUE(decode(concat({windowed_header(0x08), raw_block(long_literals, false), block_of(abcd, {{4, 2048 + 3, 4}})}))
                  .has_value());
  // The limit holds inside a block.
  auto limited = decode(concat({windowed_header(0x30), block_of(abcd, {{4, 4 + 3, 6}})}), 9);
  ASSERT_FALSE(limited.has_value());
  // The error names the size the output would have reached, 4 + 6 = 10, and the limit of 9.
  EXPECT_EQ(limited.error(), DewrapError::output_too_large(10, 9));
}

// An empty run-length literal section holds no buffer at all; its
// sequences copy only matches, on every path (the sanitizers watch the copies).
TEST(ZstdDecoder, SequencesAfterAnEmptyLiteralSection) {
  Bytes body = {0x01, 'x'};  // run-length literals, n = 0
  // With a literal length of zero the sequence is a pure match: 4 bytes from distance 4, which is
  // the content of the raw block placed before it in the frame.
  const std::vector<zstd::ZstdSeq> match_only = {{0, 4 + 3, 4}};
  zstd::write_sequences_section(match_only, body);
  const Bytes frame = concat({windowed_header(0x30), raw_block({'a', 'b', 'c', 'd'}, false), compressed_block(body)});
  for (DecodePath path : {DecodePath::Fast, DecodePath::Careful}) {
    force_decode_path(path);
    auto decoded = decode(frame);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(std::string(decoded->output.begin(), decoded->output.end()), "abcdabcd");
  }
  // The path is chosen outside the arguments of decode, so a forced choice left in place could
  // carry over into later tests.
  reset_decode_path();
}

TEST(ZstdDecoder, SequenceSectionHeaders) {
  const Bytes literals_only = {0x20, 'a', 'b', 'c', 'd'};  // raw literals header, n = 4
  struct Case {
    Bytes sequences;
    std::string_view text;
  };
  // The first byte is the sequence count, the second the table modes, two bits each with the
  // lowest two reserved. 0xC0 asks literal lengths to repeat a table that does not exist yet. 0x40
  // gives them a single symbol, 36, where 35 is the highest. 0x54 gives all three tables a single
  // symbol, and the bitstream after them is one zero byte, in which no stop bit can be found.
  for (const Case& c : {Case{{0x00, 0x00}, "trailing bytes after zero-sequence header"},
                        Case{{0x01, 0x01}, "zstd sequence compression modes reserved bits set"},
                        Case{{0x01, 0xC0}, "zstd repeat sequence mode without prior table"},
                        Case{{0x01, 0x40, 36}, "zstd rle sequence symbol exceeds max"},
                        Case{{0x01, 0x54, 1, 1, 1, 0x00}, "zstd backward bitstream missing stop bit"}}) {
    expect_corrupt(decode(concat({windowed_header(0x30), compressed_block(concat({literals_only, c.sequences}))})),
                   c.text);
  }
  // Zero sequences in the two-byte form, and a block that ends after its literals.
  auto two_byte = decode(concat({windowed_header(0x30), compressed_block(concat({literals_only, {0x80, 0x00}}))}));
  ASSERT_TRUE(two_byte.has_value());
  // A first byte of 0x80 opens the two-byte count, ((0x80 - 0x80) << 8) + 0 = 0, so the block is
  // its literals alone.
  EXPECT_EQ(two_byte->output, (Bytes{'a', 'b', 'c', 'd'}));
  // The sequence count is mandatory even when it is zero, so a block ending right after its
  // literals is truncated.
  auto ended = decode(concat({windowed_header(0x30), compressed_block(literals_only)}));
  ASSERT_FALSE(ended.has_value());
  EXPECT_EQ(ended.error().kind, DewrapErrorKind::TruncatedInput);
}

// The tree bytes 0x80 0x10 store one weight directly, 1 for symbol 0; the weight of symbol 1 is
// implied. In 0x1B, binary 00011011, the highest set bit is the stop mark and the four bits below
// it are the symbols. The final 0x00 of each body is the sequence count.
TEST(ZstdDecoder, TreelessLiteralsNeedAnEarlierTable) {
  // Two symbols of one bit each; the stream 0x1B holds 1, 0, 1, 1.
  const Bytes with_tree = {0x02 | (4 << 4), (3 << 14) >> 8, 0x00, 0x80, 0x10, 0x1B, 0x00};
  // Type 3 reuses the previous tree, so the compressed size drops from 3 to 1: only the stream
  // byte is left.
  const Bytes treeless = {0x03 | (4 << 4), (1 << 14) >> 8, 0x00, 0x1B, 0x00};
  auto both = decode(concat({windowed_header(0x30), compressed_block(with_tree, false), compressed_block(treeless)}));
  ASSERT_TRUE(both.has_value()) << both.error();
  EXPECT_EQ(both->output, (Bytes{1, 0, 1, 1, 1, 0, 1, 1}));
  expect_corrupt(decode(concat({windowed_header(0x30), compressed_block(treeless)})),
                 "zstd treeless literals without prior huffman table");
  // Nothing carries over from one frame to the next.
  expect_corrupt(decode(concat({windowed_header(0x30), compressed_block(with_tree), windowed_header(0x30),
                                compressed_block(treeless)})),
                 "zstd treeless literals without prior huffman table");
}

// A compressed-literals header of the given size format.
Bytes literals_header(unsigned type, unsigned format, std::uint64_t regenerated, std::uint64_t compressed) {
  // Type and format take 4 bits and the two sizes follow. With 10, 14 or 18 bits each that makes
  // 24, 32 or 40 bits, hence 3, 4 or 5 bytes. Format 0 is a single stream and the others are four
  // streams. The compressed size includes the tree.
  const unsigned bits = format <= 1 ? 10 : format == 2 ? 14 : 18;
  const unsigned bytes = format <= 1 ? 3 : format + 2;
  return le(type | format << 2 | regenerated << 4 | compressed << (4 + bits), bytes);
}

TEST(ZstdDecoder, LiteralSectionRefusals) {
  const Bytes tree = {0x80, 0x10};  // two symbols of one bit
  struct Case {
    Bytes section;
    std::string_view text;
  };
  // Four streams start with a 6-byte table of three sizes. Case one has 3 bytes left after the
  // tree. Case two regenerates 5 bytes, but three streams of (5 + 3) / 4 = 2 already make 6. Case
  // three gives the first stream size 0. Case four claims 1 + 1 + 1 bytes where 2 remain. The last
  // two state 200000 and 1048560 literals, above 131072.
  for (const Case& c : {
           Case{concat({literals_header(2, 1, 8, 5), tree, {1, 2, 3}}), "zstd 4-stream literals too short for jump table"},
           Case{concat({literals_header(2, 1, 5, 12), tree, Bytes(10, 1)}), "zstd 4-stream literals too short for jump table"},
           Case{concat({literals_header(2, 1, 16, 10), tree, {0, 0, 1, 0, 1, 0, 1, 1}}), "zstd 4-stream jump table out of bounds"},
           Case{concat({literals_header(2, 1, 16, 10), tree, {1, 0, 1, 0, 1, 0, 1, 1}}), "zstd 4-stream jump table out of bounds"},
           Case{concat({literals_header(2, 3, 200000, 4), tree, {1, 1}}), "zstd compressed literals exceed 128 KiB"},
           Case{{0x0C, 0xFF, 0xFF}, "zstd literals exceed 128 KiB"},
       }) {
    // The added zero is the sequence count, so the block is complete apart from its faulty
    // literals section.
    expect_corrupt(decode(concat({windowed_header(0x30), compressed_block(concat({c.section, {0}}))})), c.text);
  }
  // Sizes that run past the block are truncation.
  for (const Bytes& section : {Bytes{0x0C}, Bytes{0x20, 'a'}, concat({literals_header(2, 0, 4, 9), tree, {0x1B}})}) {
    // The three sections lack, in turn, the rest of a 3-byte header, three of four promised
    // literals, and six of nine compressed bytes.
    auto result = decode(concat({windowed_header(0x30), compressed_block(section)}));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, DewrapErrorKind::TruncatedInput) << result.error();
  }
}

TEST(ZstdDecoder, HostileSizesAreNeverReserved) {
  // A claimed terabyte of content under a larger limit: refused without
  // reserving the claim (that would abort the process).
  const Bytes frame = concat({{0x28, 0xB5, 0x2F, 0xFD, 0xC0, 0x30}, le(std::uint64_t{1} << 40, 8), raw_block({1})});
  // The limit of 2^41 is twice the claimed size, so the early limit check passes and the mismatch
  // shows only after the single real byte is decoded.
  auto result = decode(frame, std::uint64_t{1} << 41);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), DewrapError::corrupt_stream("zstd frame content size mismatch"));
  // ... even once real output has outgrown the first reservation.
  const Bytes grown = concat({{0x28, 0xB5, 0x2F, 0xFD, 0xC0, 0x30}, le(std::uint64_t{1} << 40, 8),
                              block_header(false, 1, 131072), {7}, block_header(true, 1, 131072), {8}});
  // Two run-length blocks turn a few input bytes into 2 * 131072 = 262144 bytes of output, so the
  // buffer really has to grow while the claim is still a terabyte.
  auto grown_result = decode(grown, std::uint64_t{1} << 41);
  ASSERT_FALSE(grown_result.has_value());
  EXPECT_EQ(grown_result.error(), DewrapError::corrupt_stream("zstd frame content size mismatch"));
  // A skippable frame claiming 4 GiB of payload.
  auto skippable = decode(concat({le(0x184D2A50, 4), le(0xFFFFFFFF, 4), {1, 2, 3}}));
  ASSERT_FALSE(skippable.has_value());
  EXPECT_EQ(skippable.error().kind, DewrapErrorKind::TruncatedInput);
}

TEST(ZstdDecoder, EveryTruncationAndCorruptionIsRefusedSafely) {
  const Bytes input = sample_bytes(SampleKind::Mixed, 20000, 12);
  const Bytes frame = oracle_compress(input, {.level = 5});
  // Tries every proper prefix, including the empty one. The full length is left out because that
  // frame is valid.
  for (std::size_t n = 0; n < frame.size(); ++n) {
    auto result = decode(Bytes(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(n)));
    EXPECT_FALSE(result.has_value()) << n;
  }
  testing::TestRng rng(3);
  for (int round = 0; round < 400; ++round) {
    Bytes bad = frame;
    const std::size_t at = rng.below(bad.size());
    // Adding 1 keeps the mask from being zero, so the chosen byte really changes. The fixed seed
    // makes the 400 rounds repeat from run to run.
    bad[at] ^= static_cast<std::uint8_t>(1 + rng.below(255));
    // The checksum catches what the structure does not.
    EXPECT_FALSE(decode(bad, input.size()).has_value()) << at;
  }
}

TEST(ZstdDecoder, LimitIsExact) {
  const Bytes input = sample_bytes(SampleKind::Text, 50000, 13);
  // With a declared size the header alone can show that the limit is passed; without one it shows
  // only as output is produced. Both must accept a limit equal to the size and refuse one byte
  // less.
  for (bool content_size : {true, false}) {
    const Bytes frame = oracle_compress(input, {.level = 3, .content_size = content_size});
    EXPECT_TRUE(zstd::decompress_bounded(frame, input.size()).has_value());
    auto over = zstd::decompress_bounded(frame, input.size() - 1);
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().kind, DewrapErrorKind::OutputTooLarge);
    EXPECT_EQ(over.error().limit, input.size() - 1);
  }
}

// A dictionary in the standard's format (magic, id, entropy tables, repeat
// offsets, content) read into the decoder's record; a test helper only, as
// no caller of the system passes dictionaries.
std::optional<ZstdDictionary> parse_dictionary(std::span<const std::uint8_t> bytes) {
  // Eight bytes cover the magic and the id, so the fixed reads below stay in range. An empty
  // optional means that the bytes are not a dictionary of this format.
  if (bytes.size() < 8 || bytes[0] != 0x37 || bytes[1] != 0xA4 || bytes[2] != 0x30 || bytes[3] != 0xEC) {
    return std::nullopt;
  }
  ZstdDictionary dictionary;
  dictionary.id = bytes[4] | bytes[5] << 8 | bytes[6] << 16 | static_cast<std::uint32_t>(bytes[7]) << 24;
  std::size_t pos = 8;
  auto huffman = zstd::read_huffman_tree(bytes.subspan(pos));
  if (!huffman) return std::nullopt;
  dictionary.literals = huffman->table;
  // The tables have no stored length, so each reader reports how many bytes it used and the next
  // one starts there. Skipping an advance would misread everything after it.
  pos += huffman->bytes_used;
  // Holds a pointer to the table's place in the dictionary, so the loop below fills the record
  // directly.
  struct Field {
    std::optional<zstd::FseTable>* table;
    unsigned max_symbol, max_log;
  };
  // The order is that of the format: offsets, match lengths, literal lengths. The numbers are the
  // highest symbol code and the largest table log allowed for each.
  for (const Field& f : {Field{&dictionary.offsets, 31, 8}, Field{&dictionary.match_lengths, 52, 9},
                         Field{&dictionary.literal_lengths, 35, 9}}) {
    auto read = zstd::read_fse_table(bytes.subspan(pos), f.max_symbol, f.max_log);
    if (!read) return std::nullopt;
    *f.table = read->table;
    pos += read->bytes_used;
  }
  // Three repeat offsets of 4 bytes each must still fit. The loop below moves pos past them, and
  // what remains from there on is the content, which may be empty.
  if (bytes.size() < pos + 12) return std::nullopt;
  for (int i = 0; i < 3; ++i, pos += 4) {
    dictionary.repeat_offsets[i] =
        bytes[pos] | bytes[pos + 1] << 8 | bytes[pos + 2] << 16 | static_cast<std::uint32_t>(bytes[pos + 3]) << 24;
  }
  dictionary.content.assign(bytes.begin() + static_cast<std::ptrdiff_t>(pos), bytes.end());
  return dictionary;
}

TEST(ZstdDecoder, DecodesWithATrainedDictionary) {
  // Many small, similar records: what dictionaries are for.
  std::vector<Bytes> samples;
  Bytes joined;
  std::vector<std::size_t> sizes;
  for (int i = 0; i < 400; ++i) {
    // Sizes run from 300 to 540 in steps of 40 and seeds from 1 to 25. The pair repeats after 7 *
    // 25 = 175 records, so the training set also contains exact duplicates.
    Bytes sample = sample_bytes(SampleKind::Text, 300 + static_cast<std::size_t>(i % 7) * 40, 1 + i % 25);
    // The trainer takes the samples as one back-to-back buffer and a list of sizes, so both must
    // grow in the same order. They are filled before the sample is moved from at the end of the
    // loop.
    joined.insert(joined.end(), sample.begin(), sample.end());
    sizes.push_back(sample.size());
    samples.push_back(std::move(sample));
  }
  // 16384 is the capacity offered to the trainer. The return value is either the real size or an
  // error code in the same type, so it is checked before the buffer is cut to it.
  Bytes dictionary_bytes(16384);
  const std::size_t trained =
      ZDICT_trainFromBuffer(dictionary_bytes.data(), dictionary_bytes.size(), joined.data(), sizes.data(),
                            static_cast<unsigned>(sizes.size()));
  ASSERT_FALSE(ZDICT_isError(trained)) << ZDICT_getErrorName(trained);
  dictionary_bytes.resize(trained);
  auto dictionary = parse_dictionary(dictionary_bytes);
  ASSERT_TRUE(dictionary.has_value());

  // Matches may reach into the dictionary only within the frame's window,
  // so the frames declare one that covers the dictionary. (libzstd otherwise
  // writes small windows, or single-segment frames whose window is their
  // content size, and reaches past them into the dictionary; those frames
  // are refused.)
  int decoded_count = 0;
  for (int level : {1, 3, 9, 19}) {
    for (std::size_t i = 0; i < samples.size(); i += 37) {
      // Window log 20 gives 1 MiB, well above the 16 KiB dictionary plus a record of at most 540
      // bytes.
      const Bytes frame = oracle_compress(samples[i], {.level = level, .window_log = 20, .unknown_size = true}, dictionary_bytes);
      auto decoded = zstd::decompress_detailed(frame, &*dictionary, kNoLimit);
      ASSERT_TRUE(decoded.has_value()) << level << "/" << i << ": " << decoded.error();
      EXPECT_EQ(decoded->output, samples[i]);
      const auto& span = std::get<zstd::DataFrame>(decoded->frames[0]);
      EXPECT_TRUE(span.dictionary_used);
      EXPECT_EQ(span.dictionary_id, dictionary->id);
      ++decoded_count;
    }
  }
  // Four levels times the 11 samples from 0 to 370 in steps of 37 make 44 frames; the check shows
  // that the loops did run.
  EXPECT_GT(decoded_count, 10);
}

}  // namespace
}  // namespace tarnel::dewrap
