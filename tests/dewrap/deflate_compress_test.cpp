/*
 * Compresses sample data to raw DEFLATE, zlib and gzip, then decodes it with the project's own
 * inflater, with zlib and with command-line tools, so an error shared by our compressor and
 * inflater can still show. Other tests read header and block bits directly or compare BLAKE3
 * digests of whole outputs. The window bits given to zlib_inflate select the container: -15 for
 * raw DEFLATE, 15 for zlib and 31 for gzip. Sample data comes from fixed seeds, which the digests
 * depend on.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "cas/blake3.h"
#include "cas/hash32.h"
#include "dewrap/crc32.h"
#include "dewrap/deflate.h"
#include "dewrap/reference_zlib.h"
#include "support/sample_data.h"
#include "support/scratch_folder.h"

namespace tarnel::dewrap::deflate {
namespace {

using testing::kAllSampleKinds;
using testing::bytes_of;

using testing::SampleKind;
using testing::sample_bytes;

// 2^40 bytes, far more than any output here, so a decode that fails in these tests did not fail
// because of the limit. The shift needs a 64-bit size_t.
constexpr std::size_t kNoLimit = std::size_t{1} << 40;

std::string digest_hex(const Bytes& bytes) { return cas::Hash32(cas::blake3::hash(bytes)).to_hex(); }

TEST(DeflateCompress, EveryLevelRoundTripsThroughZlibAndOurInflater) {
  for (SampleKind kind : kAllSampleKinds) {
    // Sizes 1 to 3 sit around the shortest DEFLATE match, 3 bytes. 70000 exceeds both the
    // 32768-byte window and the 65535-byte maximum of a stored block, so the encoder has to handle
    // both boundaries.
    for (std::size_t size : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{300},
                             std::size_t{70000}}) {
      const Bytes input = sample_bytes(kind, size, 21);
      for (int level = 0; level <= 10; ++level) {
        SCOPED_TRACE(testing::sample_kind_name(kind) + " size " + std::to_string(size) + " level " +
                     std::to_string(level));
        const auto lvl = static_cast<std::uint8_t>(level);
        const Bytes raw = compress_deflate_with_dict(input, {}, lvl);
        auto by_zlib = testing::zlib_inflate(raw, -15);
        ASSERT_TRUE(by_zlib.has_value());
        EXPECT_EQ(*by_zlib, input);
        auto ours = decompress_deflate_stream(raw, {}, kNoLimit);
        ASSERT_TRUE(ours.has_value()) << ours.error();
        EXPECT_EQ(ours->output, input);
        // The inflater must stop exactly at the end of the stream, neither leaving bytes behind
        // nor counting extra ones. A container format relies on this to find the trailer that
        // follows.
        EXPECT_EQ(ours->consumed, raw.size());

        const Bytes zlib = compress_zlib_with_dict(input, std::nullopt, lvl);
        auto zlib_back = testing::zlib_inflate(zlib, 15);
        ASSERT_TRUE(zlib_back.has_value());
        EXPECT_EQ(*zlib_back, input);
        // The zlib wrapper adds a 2-byte header and a 4-byte Adler-32. The equality also requires
        // the DEFLATE body to have the same length as the raw stream at the same level.
        EXPECT_EQ(zlib.size(), raw.size() + 6);

        const Bytes gzip = compress_gzip_with_header(input, GzipMemberSpan{}, lvl);
        auto gzip_back = testing::zlib_inflate(gzip, 31);
        ASSERT_TRUE(gzip_back.has_value());
        EXPECT_EQ(*gzip_back, input);
      }
    }
  }
}

// The 0x03 holds BFINAL 1 and BTYPE 01 in its low three bits. The end-of-block code is 7 zero
// bits, so the stream is 10 bits, padded to two bytes. Level 0 must give this too, rather than an
// empty stored block.
TEST(DeflateCompress, EmptyInputIsOneFixedEndOfBlock) {
  for (int level = 0; level <= 9; ++level) {
    EXPECT_EQ(compress_deflate_with_dict({}, {}, static_cast<std::uint8_t>(level)), bytes_of({0x03, 0x00}));
  }
  // 0x78 0x9C is the level 6 header, 0x03 0x00 the empty block, and the last four bytes are the
  // Adler-32 of no data, which is 1, stored high byte first.
  EXPECT_EQ(compress_zlib_with_dict({}, std::nullopt, 6), bytes_of({0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}));
}

TEST(DeflateCompress, ZlibHeaderCarriesLevelAndDictionary) {
  const Bytes input = sample_bytes(SampleKind::Text, 100, 1);
  // The top two bits of the second byte give the level class: 0x01 is 0, 0x5E is 1, 0x9C is 2 and
  // 0xDA is 3. The low five bits make the two bytes, read as one big-endian number, a multiple of
  // 31: 0x789C is 30876, or 31 * 996.
  const std::map<int, std::pair<int, int>> expected = {
      {0, {0x78, 0x01}}, {1, {0x78, 0x01}}, {2, {0x78, 0x5E}}, {5, {0x78, 0x5E}},
      {6, {0x78, 0x9C}}, {7, {0x78, 0xDA}}, {9, {0x78, 0xDA}}};
  for (auto [level, header] : expected) {
    Bytes out = compress_zlib_with_dict(input, std::nullopt, static_cast<std::uint8_t>(level));
    EXPECT_EQ(out[0], header.first);
    EXPECT_EQ(out[1], header.second) << level;
  }
  const Bytes dictionary = sample_bytes(SampleKind::Text, 500, 2);
  Bytes with_dict = compress_zlib_with_dict(input, ByteSpan(dictionary), 6);
  // Bit 0x20 announces a preset dictionary. Setting it changes the header check: 0x78A0 leaves 4
  // modulo 31, so 27 is added and the second byte becomes 0xBB.
  EXPECT_EQ(with_dict[1] & 0x20, 0x20);
  EXPECT_EQ((with_dict[0] * 256 + with_dict[1]) % 31, 0);
  // The dictionary's Adler-32 follows the two header bytes, high byte first, so byte 2 holds its
  // top eight bits and byte 5 its lowest.
  const std::uint32_t id = adler32(dictionary);
  EXPECT_EQ(with_dict[2], id >> 24);
  EXPECT_EQ(with_dict[5], id & 0xFF);
  auto back = testing::zlib_inflate(with_dict, 15, ByteSpan(dictionary));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, input);
}

TEST(DeflateCompress, LevelZeroCutsStoredBlocksOf65535) {
  const Bytes input = sample_bytes(SampleKind::Text, 70000, 4);
  const Bytes out = compress_deflate_with_dict(input, bytes_of({1, 2, 3, 4}), 0);
  // 70000 bytes split into 65535 and 4465. Each stored block costs 5 bytes: the three header bits
  // padded to a byte, a 2-byte length and its 2-byte complement. The dictionary passed here must
  // add nothing, as stored blocks hold no matches.
  ASSERT_EQ(out.size(), 70000u + 10);
  EXPECT_EQ(out[0], 0x00);
  EXPECT_EQ(out[1] | out[2] << 8, 65535);
  EXPECT_EQ(out[3] | out[4] << 8, 0);
  const std::size_t second = 5 + 65535;
  // Only the last block sets BFINAL, so the first block starts with 0x00 and this one with 0x01.
  EXPECT_EQ(out[second], 0x01);
  EXPECT_EQ(out[second + 1] | out[second + 2] << 8, 4465);
  EXPECT_EQ(out[second + 3] | out[second + 4] << 8, 4465 ^ 0xFFFF);
  EXPECT_TRUE(std::equal(input.begin() + 65535, input.end(), out.begin() + second + 5));
}

TEST(DeflateCompress, TwoBytesMakeAFixedBlockOfTwoLiterals) {
  const Bytes out = compress_deflate_with_dict(bytes_of({'h', 'i'}), {}, 6);
  // BFINAL 1, BTYPE 01, 'h' and 'i' as 8-bit codes, end-of-block as 7 zero bits: 26 bits.
  EXPECT_EQ(out.size(), 4u);
  // Bits are packed from the low end: BFINAL 1 adds 1 and BTYPE 01 adds 2.
  EXPECT_EQ(out[0] & 7, 3);
  auto back = decompress_deflate_stream(out, {}, kNoLimit);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->output, bytes_of({'h', 'i'}));
}

// A de Bruijn sequence over 16 letters: every 3-byte string occurs once, so
// the block has no match, yet its literals favour a dynamic code.
Bytes de_bruijn_16_3() {
  Bytes out;
  // a[1] to a[3] hold the word being built. a[0] stays 0, so that a[t - p] is defined on the first
  // call, where t and p are both 1.
  std::vector<int> a(3 * 16, 0);
  std::function<void(int, int)> db = [&](int t, int p) {
    if (t > 3) {
      // p is the length of the shortest repeating prefix of the word, and the prefix is written
      // only if p divides 3. That gives 16 pieces of one letter and 1360 of three, 16 + 4080 =
      // 4096 bytes in all.
      if (3 % p == 0) {
        for (int j = 1; j <= p; ++j) out.push_back(static_cast<std::uint8_t>('a' + a[j]));
      }
      return;
    }
    // Copying the letter p places back keeps the period at p. Each larger letter tried in the loop
    // below breaks the repetition, so the period becomes t.
    a[t] = a[t - p];
    db(t + 1, p);
    for (int j = a[t - p] + 1; j < 16; ++j) {
      a[t] = j;
      db(t + 1, t);
    }
  };
  db(1, 1);
  return out;
}

TEST(DeflateCompress, BlockWithoutMatchesStillSendsOneDistanceCode) {
  const Bytes input = de_bruijn_16_3();
  ASSERT_EQ(input.size(), 4096u);
  const Bytes out = compress_deflate_with_dict(input, {}, 9);
  EXPECT_EQ(out[0] & 7, 5);                 // BFINAL 1, BTYPE 10
  // The 3-bit block header and 5-bit HLIT fill the first byte, which puts HDIST in the low five
  // bits of the second. The field stores the count minus one, so 0 means a single distance code.
  EXPECT_EQ(out[1] & 0x1F, 0);              // HDIST - 1
  EXPECT_LT(out.size(), input.size() * 6 / 10);  // about 4 bits a literal
  auto back = testing::zlib_inflate(out, -15);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, input);
}

TEST(DeflateCompress, DictionaryTailIsUsedAndInflatesWithTheSameDictionary) {
  const Bytes dictionary = sample_bytes(SampleKind::Random, 40000, 9);
  // The input is bytes 10000 to 30000 of the dictionary, so each byte has its source exactly 30000
  // back, within the 32768 window. The tail starts at byte 7232 and holds the whole input, so
  // dropping the earlier bytes must not change the output.
  Bytes input(dictionary.end() - 30000, dictionary.end() - 10000);
  const Bytes tail(dictionary.end() - 32768, dictionary.end());
  for (std::uint8_t level : {1, 6, 9}) {
    const Bytes with_all = compress_deflate_with_dict(input, dictionary, level);
    EXPECT_EQ(with_all, compress_deflate_with_dict(input, tail, level));
    // Random bytes barely compress by themselves, so a result under a quarter of the size without
    // a dictionary can come only from matches into it.
    EXPECT_LT(with_all.size(), compress_deflate_with_dict(input, {}, level).size() / 4);
    auto ours = decompress_deflate_stream(with_all, dictionary, kNoLimit);
    ASSERT_TRUE(ours.has_value()) << ours.error();
    EXPECT_EQ(ours->output, input);
    auto theirs = testing::zlib_inflate(with_all, -15, ByteSpan(dictionary));
    ASSERT_TRUE(theirs.has_value());
    EXPECT_EQ(*theirs, input);

    const Bytes zlib = compress_zlib_with_dict(input, ByteSpan(dictionary), level);
    auto back = decompress_zlib_with_dict(zlib, ByteSpan(dictionary), kNoLimit);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, input);
  }
}

TEST(DeflateCompress, GzipHeaderFieldsRoundTrip) {
  const Bytes input = sample_bytes(SampleKind::Binary, 20000, 3);
  GzipMemberSpan header;
  // One extra subfield: the two identifier bytes, the length 4 stored low byte first, then four
  // data bytes.
  header.extra = bytes_of({'A', 'P', 4, 0, 1, 2, 3, 4});
  header.name = bytes_of({'a', '.', 'b', 'l', 'e', 'n', 'd'});
  header.comment = Bytes{};  // present but empty: the zero alone
  header.mtime = 0x01020304;
  header.text = true;
  header.header_crc = true;
  header.extra_flags = 2;
  header.os = 11;
  header.start = 99;  // position fields are not written
  const Bytes gzip = compress_gzip_with_header(input, header, 6);
  // All five flags are set: text 1, header CRC 2, extra 4, name 8 and comment 16, which add up to
  // 0x1F. The empty comment must still set its flag.
  EXPECT_EQ(gzip[3], 0x1F);
  auto read = decompress_gzip_detailed(gzip, kNoLimit);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->output, input);
  ASSERT_EQ(read->members.size(), 1u);
  GzipMemberSpan got = read->members[0];
  EXPECT_EQ(got.length, gzip.size());
  // The reader fills in where the member lies, while the header given to the compressor holds
  // placeholders there. Copying those four fields over lets the single comparison below cover the
  // remaining ones.
  got.start = header.start;
  got.length = header.length;
  got.output_start = header.output_start;
  got.output_length = header.output_length;
  EXPECT_EQ(got, header);
  auto by_zlib = testing::zlib_inflate(gzip, 31);
  ASSERT_TRUE(by_zlib.has_value());
  EXPECT_EQ(*by_zlib, input);

  // Rebuilding a member from its recorded header gives the same bytes.
  EXPECT_EQ(compress_gzip_with_header(read->output, read->members[0], 6), gzip);
}

TEST(DeflateCompress, GzipAndPigzToolsReadOurMembers) {
  const Bytes input = sample_bytes(SampleKind::Mixed, 300000, 5);
  GzipMemberSpan header;
  header.name = bytes_of({'m', '.', 'b', 'i', 'n'});
  header.header_crc = true;
  Bytes two = compress_gzip_with_header(input, header, 9);
  const Bytes second = compress_gzip_with_header(input, GzipMemberSpan{}, 1);
  // Concatenated gzip members decode to their outputs joined together, so each tool must print the
  // input twice. The members differ in level and header fields.
  two.insert(two.end(), second.begin(), second.end());
  testing::ScratchFolder folder;
  folder.write("two.gz", two);
  const auto path = folder / "two.gz";
  for (const std::string tool : {"gzip", "pigz"}) {
    const std::string command = tool + " -dc '" + path.string() + "' 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    Bytes out;
    std::uint8_t buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.insert(out.end(), buffer, buffer + n);
    const int status = ::pclose(pipe);
    // No output and a nonzero status is taken to mean the tool is not installed. The skip leaves
    // the whole test, so without gzip the pigz pass does not run either.
    if (out.empty() && status != 0) GTEST_SKIP() << tool << " not available";
    EXPECT_EQ(status, 0) << tool;
    // The size must be settled first, because the comparisons below read two full copies from
    // `out` without checking its end.
    ASSERT_EQ(out.size(), 2 * input.size()) << tool;
    EXPECT_TRUE(std::equal(input.begin(), input.end(), out.begin())) << tool;
    EXPECT_TRUE(std::equal(input.begin(), input.end(), out.begin() + static_cast<std::ptrdiff_t>(input.size())))
        << tool;
  }
}

// The length of the extra field is stored in 16 bits, so 65535 is the most it can state. Of the
// 70000 bytes given, the last 4465 are dropped, and the member must still decode, which requires
// the stored length to match the bytes written.
TEST(DeflateCompress, OverlongExtraFieldIsCutTo65535Bytes) {
  GzipMemberSpan header;
  header.extra = Bytes(70000, 7);
  const Bytes gzip = compress_gzip_with_header(bytes_of({1, 2, 3}), header, 6);
  auto read = decompress_gzip_detailed(gzip, kNoLimit);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->members[0].extra->size(), 65535u);
}

// Any change to matching, block splitting or code building that alters the output changes a
// digest, even if the stream still decodes. The digests also depend on the sample generator, its
// seeds and the sizes used here.
TEST(DeflateCompress, SameInputGivesTheSameBytesAndKnownDigests) {
  const Bytes mixed = sample_bytes(SampleKind::Mixed, 200000, 17);
  const Bytes text = sample_bytes(SampleKind::Text, 100000, 5);
  GzipMemberSpan header;
  header.name = bytes_of({'x'});
  header.mtime = 7;
  struct Case {
    const char* what;
    Bytes output;
    const char* digest;
  };
  const Case cases[] = {
      {"mixed level 1", compress_deflate_with_dict(mixed, {}, 1),
       "7f2c30c976300416c43924681018f7970f75605bbc09390f8672d5e8f347a3f5"},
      {"mixed level 6", compress_deflate_with_dict(mixed, {}, 6),
       "4eac24161b22c088e672c86335231e2e6d86f3827ab9732c18e6be144aa6b25d"},
      {"mixed level 9", compress_deflate_with_dict(mixed, {}, 9),
       "9950fe1d242af63658202c7d3add9b23fbfa6bd657e7b3be169cee2043c2e072"},
      {"text zlib 6", compress_zlib_with_dict(text, std::nullopt, 6),
       "93cfb8a013bfa1d9f28ccd41eb3fa6d847af24502259c98e47b13410eabb6e5d"},
      {"text zlib dict 4", compress_zlib_with_dict(text, ByteSpan(mixed).first(50000), 4),
       "146fd757d765412ce01f67d06c3b0b82dd581d3efb055d7463ceb20d2b340ae3"},
      {"text gzip 9", compress_gzip_with_header(text, header, 9),
       "3b880fe4ffc6be5da9c9d00e67160c7ebc299912fd18a85631e162b6a466f50d"},
  };
  for (const Case& c : cases) {
    const std::string digest = digest_hex(c.output);
    EXPECT_EQ(digest, c.digest) << c.what << " (" << c.output.size() << " bytes)";
  }
  // Compresses the same input a second time to show that no state from the earlier calls affects
  // the output. The index refers to "mixed level 6", so it must follow if the cases are reordered.
  EXPECT_EQ(compress_deflate_with_dict(mixed, {}, 6), cases[1].output);
}

}  // namespace
}  // namespace tarnel::dewrap::deflate
