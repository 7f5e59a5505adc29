/*
 * Tests the DEFLATE, zlib and gzip decoders against streams from zlib, from the gzip and pigz
 * tools, and from hand-built bits. Round trips cover compression settings, dictionaries, several
 * gzip members and output limits. Malformed streams must give an exact error, and BitWriter with
 * its header helpers builds the ones an ordinary encoder would not produce. Those helpers append
 * zero bits after the fault, so that the decoder meets the fault itself and does not just run out
 * of input. A last test corrupts streams at random and compares the outcome with zlib.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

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
using testing::zlib_deflate;
using testing::ZlibOptions;

// 2^40 bytes is far above what these tests produce, so a failure under this limit is not caused by
// output size.
constexpr std::size_t kNoLimit = std::size_t{1} << 40;

// Writes hand-made DEFLATE streams bit by bit, lowest bit first.
class BitWriter {
 public:
  BitWriter& bits(std::uint32_t value, unsigned count) {
    // Used for header fields and extra bits: bits(2, 2) sends 0 and then 1, whereas code(2, 2)
    // sends 1 and then 0. Mixing the two up yields a different stream.
    for (unsigned i = 0; i < count; ++i) push((value >> i) & 1);
    return *this;
  }
  // A Huffman code is sent from its most significant bit.
  BitWriter& code(std::uint32_t value, unsigned length) {
    for (unsigned i = length; i-- > 0;) push((value >> i) & 1);
    return *this;
  }
  // The last byte may be only partly filled; its unused high bits are zero.
  Bytes bytes() const { return out_; }

 private:
  void push(unsigned bit) {
    // A fresh zero byte starts at each eighth bit, so the OR below only ever sets bits in a
    // cleared byte.
    if (count_ % 8 == 0) out_.push_back(0);
    out_.back() = static_cast<std::uint8_t>(out_.back() | bit << (count_ % 8));
    ++count_;
  }
  Bytes out_;
  std::size_t count_ = 0;
};

// Fixed-code literal/length symbols as the RFC assigns them.
void fixed_symbol(BitWriter& w, unsigned symbol) {
  // For example 'a' (97) becomes 0x91 in 8 bits, 256 becomes seven zero bits, and 286 becomes 0xC6
  // in 8 bits.
  if (symbol < 144) w.code(0x30 + symbol, 8);
  else if (symbol < 256) w.code(0x190 + symbol - 144, 9);
  else if (symbol < 280) w.code(symbol - 256, 7);
  else w.code(0xC0 + symbol - 280, 8);
}

void expect_corrupt(const DewrapResult<InflatedStream>& result, std::string_view text) {
  // A failed ASSERT leaves only this helper, so the calling test carries on with its next check.
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), DewrapError::corrupt_stream(text)) << result.error();
}

DewrapResult<InflatedStream> inflate_raw(const Bytes& input, std::size_t limit = kNoLimit) {
  return decompress_deflate_stream(input, {}, limit);
}

TEST(Inflate, ReadsWhatZlibWritesAtEveryLevelStrategyAndFraming) {
  const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
  for (SampleKind kind : kAllSampleKinds) {
    const Bytes input = sample_bytes(kind, 24000, 3);
    for (int level = 0; level <= 9; ++level) {
      for (int strategy : strategies) {
        SCOPED_TRACE(testing::sample_kind_name(kind) + " level " + std::to_string(level) +
                     " strategy " + std::to_string(strategy));
        ZlibOptions options = ZlibOptions{}.level(level).strategy(strategy);
        // The sign and size of window_bits choose the framing in zlib: -15 is raw DEFLATE, 15 adds
        // the zlib wrapper and 31 the gzip one. The same options object is changed in place, so
        // level and strategy stay equal across the three.
        options.window_bits(-15);
        auto raw = decompress_deflate_stream(zlib_deflate(input, options), {}, kNoLimit);
        ASSERT_TRUE(raw.has_value()) << raw.error();
        EXPECT_EQ(raw->output, input);

        options.window_bits(15);
        auto zlib = decompress_zlib_with_dict(zlib_deflate(input, options), std::nullopt, kNoLimit);
        ASSERT_TRUE(zlib.has_value()) << zlib.error();
        EXPECT_EQ(*zlib, input);

        options.window_bits(31);
        auto gzip = decompress_gzip_detailed(zlib_deflate(input, options), kNoLimit);
        ASSERT_TRUE(gzip.has_value()) << gzip.error();
        EXPECT_EQ(gzip->output, input);
      }
    }
  }
}

TEST(Inflate, ReadsSmallWindowsAndLargeInputs) {
  const Bytes input = sample_bytes(SampleKind::Mixed, 600000, 9);
  // The windows are 512, 4096 and 32768 bytes, all far smaller than the input, so history has to
  // slide many times. A low mem_level makes zlib close blocks sooner, which brings in many more
  // block headers.
  for (int window_bits : {-9, -12, -15}) {
    for (int mem_level : {1, 9}) {
      const Bytes stream = zlib_deflate(input, ZlibOptions{}.level(9).window_bits(window_bits).mem_level(mem_level));
      auto result = decompress_deflate_stream(stream, {}, kNoLimit);
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(result->output, input);
      EXPECT_EQ(result->consumed, stream.size());
    }
  }
}

TEST(Inflate, ConsumedStopsAtTheFinalBlockAndIgnoresWhatFollows) {
  const Bytes input = sample_bytes(SampleKind::Text, 5000, 1);
  Bytes stream = zlib_deflate(input, ZlibOptions{}.window_bits(-15));
  const std::size_t length = stream.size();
  stream.insert(stream.end(), {0xFF, 0x00, 0x12});
  auto result = inflate_raw(stream);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->consumed, length);
  EXPECT_EQ(result->output, input);

  // 0x03 0x00 is a final fixed block holding only the end-of-block code: 3 header bits and 7 zero
  // bits. Those 10 bits round up to 2 consumed bytes, leaving 0xAA unread.
  auto empty = inflate_raw(bytes_of({0x03, 0x00, 0xAA}));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->output.empty());
  EXPECT_EQ(empty->consumed, 2u);
}

TEST(Inflate, DictionaryIsHistoryBeforeTheOutput) {
  Bytes dictionary = sample_bytes(SampleKind::Text, 40000, 5);
  Bytes input(dictionary.end() - 20000, dictionary.end());  // matches reach into the dictionary
  // When this part is coded, 40000 dictionary bytes and 20000 input bytes lie before it, so offset
  // 100 is 59900 bytes back, beyond the 32768 that DEFLATE can reach.
  input.insert(input.end(), dictionary.begin() + 100, dictionary.begin() + 3000);  // too far back
  const Bytes zlib = zlib_deflate(input, ZlibOptions{}.level(9).dictionary(dictionary));
  // Bit 5 of the second header byte is FDICT. Without it the stream would carry no dictionary id,
  // and the mismatch checks below would test nothing.
  ASSERT_EQ(zlib[1] & 0x20, 0x20);
  auto decoded = decompress_zlib_with_dict(zlib, ByteSpan(dictionary), kNoLimit);
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_EQ(*decoded, input);

  EXPECT_EQ(decompress_zlib_with_dict(zlib, std::nullopt, kNoLimit).error(), DewrapError::invalid_dictionary());
  Bytes other = dictionary;
  // Byte 0 lies outside the last 32 KiB and cannot affect a match, yet the id in the stream is the
  // Adler-32 of the whole dictionary, so this change must still be refused.
  other[0] ^= 1;
  EXPECT_EQ(decompress_zlib_with_dict(zlib, ByteSpan(other), kNoLimit).error(), DewrapError::invalid_dictionary());

  // Raw: only the dictionary's last 32 KiB are history.
  const Bytes raw = zlib_deflate(input, ZlibOptions{}.level(9).window_bits(-15).dictionary(dictionary));
  Bytes tail(dictionary.end() - 32768, dictionary.end());
  auto with_tail = decompress_deflate_stream(raw, tail, kNoLimit);
  auto with_all = decompress_deflate_stream(raw, dictionary, kNoLimit);
  ASSERT_TRUE(with_tail.has_value() && with_all.has_value());
  EXPECT_EQ(with_tail->output, input);
  EXPECT_EQ(with_all->output, input);
  expect_corrupt(decompress_deflate_stream(raw, {}, kNoLimit), "deflate match distance precedes history");
}

TEST(Inflate, ZlibWithoutFdictIgnoresAGivenDictionary) {
  const Bytes input = sample_bytes(SampleKind::Binary, 3000, 2);
  const Bytes dictionary = sample_bytes(SampleKind::Random, 100, 2);
  // The dictionary is unrelated random data. Since the header does not ask for one, it must be
  // neither compared with an id nor used as history.
  auto decoded = decompress_zlib_with_dict(zlib_deflate(input), ByteSpan(dictionary), kNoLimit);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, input);
}

// The check value is summed piece by piece while inflating; over many
// pieces, stored and coded blocks alike, a wrong trailer still names the
// value of the whole output.
TEST(Inflate, WrongTrailersOfLongStreamsNameTheWholeOutputsCheckValue) {
  const Bytes input = sample_bytes(SampleKind::Mixed, 300000, 6);
  // Level 0 gives stored blocks and level 6 coded ones, so the running checksum is exercised on
  // both output paths.
  for (int level : {0, 6}) {
    Bytes zlib = zlib_deflate(input, ZlibOptions{}.level(level));
    // The Adler-32 trailer is big-endian, so flipping the low bit of the last byte makes the
    // stored value adler ^ 1. The error names the stored value first and the computed one second.
    zlib.back() ^= 0x01;
    const std::uint32_t adler = adler32(input);
    EXPECT_EQ(decompress_zlib_with_dict(zlib, std::nullopt, kNoLimit).error(),
              DewrapError::checksum_mismatch(adler ^ 1, adler))
        << level;
    // The buffer has exactly the output size, so the checksum is the only thing left to fail on
    // this route.
    Bytes out(input.size());
    EXPECT_EQ(decompress_zlib_into(zlib, std::nullopt, out).error(), DewrapError::checksum_mismatch(adler ^ 1, adler))
        << level;

    Bytes gzip = zlib_deflate(input, ZlibOptions{}.level(level).window_bits(31));
    // A gzip member ends with a little-endian CRC-32 and then a 4-byte ISIZE, so the eighth byte
    // from the end is the lowest byte of the CRC.
    gzip[gzip.size() - 8] ^= 0x01;
    const std::uint32_t crc = crc32(input);
    EXPECT_EQ(decompress_gzip_detailed(gzip, kNoLimit).error(), DewrapError::checksum_mismatch(crc ^ 1, crc)) << level;
  }
}

TEST(Inflate, ZlibFramingFaults) {
  const Bytes input = sample_bytes(SampleKind::Text, 2000, 4);
  const Bytes good = zlib_deflate(input);
  auto zlib = [](const Bytes& stream) { return decompress_zlib_with_dict(stream, std::nullopt, kNoLimit); };

  Bytes longer = good;
  longer.push_back(0);
  EXPECT_EQ(zlib(longer).error(), DewrapError::corrupt_stream("unexpected trailing bytes after zlib stream"));
  EXPECT_EQ(zlib(Bytes(good.begin(), good.end() - 1)).error(), DewrapError::truncated_input());
  // The empty DEFLATE block is complete here, but only one of the four Adler-32 bytes follows.
  EXPECT_EQ(zlib(bytes_of({0x78, 0x9C, 0x03, 0x00, 0x00})).error(), DewrapError::truncated_input());

  Bytes bad_sum = good;
  bad_sum.back() ^= 0x01;
  const std::uint32_t actual = adler32(input);
  EXPECT_EQ(zlib(bad_sum).error(), DewrapError::checksum_mismatch(actual ^ 1, actual));

  // 0x789D is not a multiple of 31, as the header check demands. 0x799C names method 9 instead of
  // 8. 0x8898 is a multiple of 31 (31 * 1128) with method 8, but its CINFO of 8 is above the
  // maximum of 7, so only a window size check can refuse it.
  for (Bytes header : {bytes_of({0x78, 0x9D}), bytes_of({0x79, 0x9C}), bytes_of({0x88, 0x98})}) {
    Bytes bad = good;
    bad[0] = header[0];
    bad[1] = header[1];
    EXPECT_EQ(zlib(bad).error(), DewrapError::invalid_magic());
  }
  // FLEVEL does not matter; CINFO below 7 is fine.
  auto level0 = zlib(zlib_deflate(input, ZlibOptions{}.level(0).window_bits(9)));
  ASSERT_TRUE(level0.has_value());
  EXPECT_EQ(*level0, input);
  // The Adler-32 of no data is 1, hence the trailer 00 00 00 01.
  auto empty = zlib(bytes_of({0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

TEST(Inflate, GzipMembersAreRecordedWithTheirHeaders) {
  const Bytes first = sample_bytes(SampleKind::Text, 7000, 1);
  const Bytes second = sample_bytes(SampleKind::Binary, 5000, 2);
  std::string name = "scene.blend";
  std::string comment = "saved";
  // One extra subfield: the id 'A' 'B', a little-endian length of 2, and the data 7 and 9.
  Bytes extra = bytes_of({'A', 'B', 2, 0, 7, 9});
  // The header only points at name, comment and extra, so those must outlive the zlib_deflate call
  // that writes them. zlib stores both strings up to and including their NUL, while the decoder is
  // expected to report them without it.
  gz_header header{};
  header.text = 1;
  header.time = 0x5F00AA11;
  header.os = 3;
  header.extra = extra.data();
  header.extra_len = static_cast<uInt>(extra.size());
  header.name = reinterpret_cast<Bytef*>(name.data());
  header.comment = reinterpret_cast<Bytef*>(comment.data());
  header.hcrc = 1;
  Bytes gzip = zlib_deflate(first, ZlibOptions{}.level(9).window_bits(31).gzip_header(&header));
  const std::size_t first_length = gzip.size();
  Bytes plain = zlib_deflate(second, ZlibOptions{}.level(1).window_bits(31));
  gzip.insert(gzip.end(), plain.begin(), plain.end());

  auto result = decompress_gzip_detailed(gzip, kNoLimit);
  ASSERT_TRUE(result.has_value()) << result.error();
  Bytes both = first;
  both.insert(both.end(), second.begin(), second.end());
  EXPECT_EQ(result->output, both);
  ASSERT_EQ(result->members.size(), 2u);
  const GzipMemberSpan& a = result->members[0];
  EXPECT_EQ(a.extra, extra);
  EXPECT_EQ(a.name, Bytes(name.begin(), name.end()));
  EXPECT_EQ(a.comment, Bytes(comment.begin(), comment.end()));
  EXPECT_EQ(a.mtime, 0x5F00AA11u);
  EXPECT_TRUE(a.text);
  EXPECT_TRUE(a.header_crc);
  EXPECT_EQ(a.extra_flags, 2);  // level 9
  EXPECT_EQ(a.os, 3);
  // start and length count compressed bytes, with the member's header and trailer included, while
  // output_start and output_length index the joined output.
  EXPECT_EQ(a.start, 0u);
  EXPECT_EQ(a.length, first_length);
  EXPECT_EQ(a.output_start, 0u);
  EXPECT_EQ(a.output_length, first.size());
  const GzipMemberSpan& b = result->members[1];
  // This looks at whether a field is present and not at its contents, so an empty but recorded
  // name would fail as well.
  EXPECT_FALSE(b.extra || b.name || b.comment || b.text || b.header_crc);
  EXPECT_EQ(b.start, first_length);
  EXPECT_EQ(b.length, plain.size());
  EXPECT_EQ(b.output_start, first.size());
  EXPECT_EQ(b.output_length, second.size());
}

TEST(Inflate, GzipMembersDoNotShareHistory) {
  // A raw stream whose match reaches before its own output is valid only
  // with history; as the second member it must fail.
  BitWriter w;
  // One final block (first field) with fixed codes (second field).
  w.bits(1, 1).bits(1, 2);
  fixed_symbol(w, 257);  // length 3
  w.code(0, 5);          // distance 1
  fixed_symbol(w, 256);
  const Bytes deflate = w.bytes();
  Bytes member = bytes_of({0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3});
  member.insert(member.end(), deflate.begin(), deflate.end());
  member.insert(member.end(), 8, 0);
  // The first member leaves 100 bytes of output, so a decoder that looked back over the joined
  // output would find a byte at distance 1 and wrongly accept the match.
  Bytes gzip = zlib_deflate(sample_bytes(SampleKind::Text, 100, 1), ZlibOptions{}.window_bits(31));
  gzip.insert(gzip.end(), member.begin(), member.end());
  EXPECT_EQ(decompress_gzip_detailed(gzip, kNoLimit).error(),
            DewrapError::corrupt_stream("deflate match distance precedes history"));
}

TEST(Inflate, GzipFramingFaults) {
  const Bytes input = sample_bytes(SampleKind::Text, 3000, 6);
  const Bytes good = zlib_deflate(input, ZlibOptions{}.window_bits(31));
  auto gzip = [](const Bytes& stream) { return decompress_gzip_detailed(stream, kNoLimit); };
  auto with = [&](std::size_t at, std::uint8_t value) {
    Bytes b = good;
    b[at] = value;
    return b;
  };
  const std::uint32_t crc = crc32(input);

  Bytes stray = good;
  stray.push_back(0x00);
  Bytes cut = good;
  cut.insert(cut.end(), {0x1F, 0x8B, 8});
  struct Case {
    const char* what;
    Bytes input;
    DewrapError error;
  };
  // Several rows settle which check wins. Five bytes of "hello" are bad magic, but 17 bytes with
  // the right magic are truncated, one short of a 10-byte header plus 8-byte trailer. The
  // unterminated name has 19 bytes, so it passes that minimum and fails only in the search for the
  // NUL. In the ISIZE row the high byte of 3000 changes from 0 to 1 while the CRC stays right.
  const Case cases[] = {
      {"empty", {}, DewrapError::truncated_input()},
      {"one byte", bytes_of({0x1F}), DewrapError::truncated_input()},
      {"short with magic", Bytes(good.begin(), good.begin() + 17), DewrapError::truncated_input()},
      {"short without magic", bytes_of({'h', 'e', 'l', 'l', 'o'}), DewrapError::invalid_magic()},
      {"bad magic", with(1, 0x8C), DewrapError::invalid_magic()},
      {"method", with(2, 7), DewrapError::corrupt_stream("unsupported gzip compression method")},
      {"reserved flags", with(3, 0x20), DewrapError::corrupt_stream("reserved gzip flag bits set")},
      {"stray byte", stray, DewrapError::corrupt_stream("invalid trailing bytes after gzip member")},
      {"cut second member", cut, DewrapError::truncated_input()},
      {"no trailer", Bytes(good.begin(), good.end() - 8), DewrapError::truncated_input()},
      {"short trailer", Bytes(good.begin(), good.end() - 1), DewrapError::truncated_input()},
      {"crc", with(good.size() - 8, static_cast<std::uint8_t>(good[good.size() - 8] ^ 0x10)),
       DewrapError::checksum_mismatch(crc ^ 0x10, crc)},
      {"isize", with(good.size() - 1, 1), DewrapError::corrupt_stream("gzip ISIZE mismatch")},
      {"name runs off", bytes_of({0x1F, 0x8B, 8, 8, 0, 0, 0, 0, 0, 3, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i'}),
       DewrapError::truncated_input()},
  };
  for (const Case& c : cases) {
    auto result = gzip(c.input);
    ASSERT_FALSE(result.has_value()) << c.what;
    EXPECT_EQ(result.error(), c.error) << c.what << ": " << result.error();
  }

  Bytes two = good;
  // Nine bytes are one short of a fixed gzip header; adding the rest of the member below makes the
  // same buffer valid.
  two.insert(two.end(), good.begin(), good.begin() + 9);
  EXPECT_EQ(gzip(two).error(), DewrapError::truncated_input());
  two.insert(two.end(), good.begin() + 9, good.end());
  ASSERT_TRUE(gzip(two).has_value());
}

TEST(Inflate, WrongHeaderCrcFailsBeforeTheDataIsRead) {
  // Header with FHCRC and a wrong CRC, followed by garbage instead of DEFLATE data.
  Bytes header = bytes_of({0x1F, 0x8B, 8, 2, 1, 2, 3, 4, 0, 255});
  // The header check value is the low 16 bits of the CRC-32 over the header bytes before it,
  // stored low byte first.
  const std::uint32_t right = crc32(header) & 0xFFFF;
  const std::uint32_t wrong = right ^ 0x0101;
  Bytes member = header;
  member.push_back(static_cast<std::uint8_t>(wrong));
  member.push_back(static_cast<std::uint8_t>(wrong >> 8));
  // Read as DEFLATE, 0xFF would announce the invalid block type 3. Getting the checksum error
  // instead proves that the header is verified first.
  member.insert(member.end(), 20, 0xFF);
  EXPECT_EQ(decompress_gzip_detailed(member, kNoLimit).error(), DewrapError::checksum_mismatch(wrong, right));
}

Bytes run_and_capture(const std::string& command) {
  const std::string out = testing::shell_output(command);
  return Bytes(out.begin(), out.end());
}

TEST(Inflate, ReadsWhatTheGzipAndPigzToolsWrite) {
  const Bytes input = sample_bytes(SampleKind::Mixed, 400000, 8);
  testing::ScratchFolder folder;
  folder.write("tools.bin", input);
  const auto path = folder / "tools.bin";
  struct Tool {
    std::string command;
    bool stores_name;
  };
  // Only the -n row leaves out the file name. At 400000 bytes the input spans several pigz blocks
  // of 128 or 32 KiB, so output joined from separately compressed pieces is covered.
  const Tool tools[] = {
      {"gzip -c -1", true}, {"gzip -c -9", true}, {"gzip -c -n -6", false},
      {"pigz -c -6 -b 128", true}, {"pigz -c -11 -b 128", true}, {"pigz -c -i -b 32", true},
      {"pigz -c -0", true},
  };
  for (const Tool& tool : tools) {
    const std::string command = tool.command + " '" + path.string() + "' 2>/dev/null";
    const Bytes gzip = run_and_capture(command);
    // With stderr discarded, empty output is the only sign of an absent tool. The skip ends the
    // whole test, so the remaining tools and the joined case below do not run.
    if (gzip.empty()) GTEST_SKIP() << "tool not available: " << command;
    auto result = decompress_gzip_detailed(gzip, kNoLimit);
    ASSERT_TRUE(result.has_value()) << command << ": " << result.error();
    EXPECT_EQ(result->output, input) << command;
    ASSERT_FALSE(result->members.empty());
    EXPECT_EQ(result->members[0].name.has_value(), tool.stores_name) << command;
  }
  // Concatenated outputs are one file of several members.
  Bytes joined = run_and_capture("gzip -c -n '" + path.string() + "'");
  Bytes again = run_and_capture("pigz -c -n '" + path.string() + "' 2>/dev/null");
  joined.insert(joined.end(), again.begin(), again.end());
  auto result = decompress_gzip_detailed(joined, kNoLimit);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->members.size(), 2u);
  EXPECT_EQ(result->output.size(), 2 * input.size());
  std::filesystem::remove(path);
}

TEST(Inflate, EmptyRawInputIsTruncated) {
  EXPECT_EQ(inflate_raw({}).error(), DewrapError::truncated_input());
}

TEST(Inflate, EveryPrefixOfAStreamFailsCleanly) {
  const Bytes input = sample_bytes(SampleKind::Mixed, 3000, 2);
  for (int level : {0, 1, 9}) {
    const Bytes stream = zlib_deflate(input, ZlibOptions{}.level(level).window_bits(-15));
    // The full length is left out on purpose. The last byte of each stream holds data still needed
    // to finish, so each shorter prefix must be reported as truncated and never as corrupt,
    // wherever the cut falls.
    for (std::size_t n = 0; n < stream.size(); ++n) {
      auto result = inflate_raw(Bytes(stream.begin(), stream.begin() + n));
      ASSERT_FALSE(result.has_value()) << n;
      EXPECT_EQ(result.error(), DewrapError::truncated_input()) << "level " << level << " prefix " << n;
    }
  }
}

TEST(Inflate, StoredAndFixedBlockFaults) {
  // LEN is 5, so NLEN must be its complement 0xFFFA, but the bytes give 0xFEFA. The next case has
  // the right NLEN and only three of the five data bytes. In the third, 0x07 is a final block of
  // type 3.
  expect_corrupt(inflate_raw(bytes_of({0x01, 0x05, 0x00, 0xFA, 0xFE, 1, 2, 3, 4, 5})),
                 "stored deflate block LEN/NLEN mismatch");
  EXPECT_EQ(inflate_raw(bytes_of({0x01, 0x05, 0x00, 0xFA, 0xFF, 1, 2, 3})).error(),
            DewrapError::truncated_input());
  expect_corrupt(inflate_raw(bytes_of({0x07, 0x00})), "invalid deflate block type");

  // The fixed code assigns bit patterns to 286 and 287, but DEFLATE gives them no length. They
  // decode as symbols and must be refused afterwards; the same holds for distance codes 30 and 31
  // below.
  for (unsigned symbol : {286u, 287u}) {
    BitWriter w;
    w.bits(1, 1).bits(1, 2);
    fixed_symbol(w, symbol);
    w.bits(0, 16);
    expect_corrupt(inflate_raw(w.bytes()), "invalid deflate length symbol");
  }
  for (unsigned distance_code : {30u, 31u}) {
    BitWriter w;
    w.bits(1, 1).bits(1, 2);
    fixed_symbol(w, 'a');
    fixed_symbol(w, 257);
    w.code(distance_code, 5);
    w.bits(0, 16);
    expect_corrupt(inflate_raw(w.bytes()), "invalid deflate distance symbol");
  }
  BitWriter w;
  w.bits(1, 1).bits(1, 2);
  fixed_symbol(w, 'a');
  fixed_symbol(w, 257);
  w.code(1, 5);  // distance 2, one byte of history
  fixed_symbol(w, 256);
  expect_corrupt(inflate_raw(w.bytes()), "deflate match distance precedes history");
  auto with_dictionary = decompress_deflate_stream(w.bytes(), bytes_of({'x'}), kNoLimit);
  ASSERT_TRUE(with_dictionary.has_value());
  // With 'x' as history the match starts one byte before the output and copies x, a, and then the
  // x it has just written, so the copy overlaps itself.
  EXPECT_EQ(with_dictionary->output, bytes_of({'a', 'x', 'a', 'x'}));
}

// A dynamic block header with all 19 code-length code lengths listed (by
// symbol); the canonical code-length codes are returned for writing symbols.
struct DynamicHeader {
  unsigned hlit = 257;
  unsigned hdist = 1;
  // 0..12 and 16..18 have 4 bits: a complete code.
  std::vector<unsigned> cl_lengths = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 0, 0, 0, 4, 4, 4};
};
using ClSymbols = std::vector<std::pair<unsigned, unsigned>>;  // symbol, extra value

BitWriter write_dynamic_header(const DynamicHeader& h, const ClSymbols& symbols) {
  // Code-length code lengths are sent in this fixed order, while cl_lengths is indexed by symbol.
  static const unsigned kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  BitWriter w;
  w.bits(1, 1).bits(2, 2).bits(h.hlit - 257, 5).bits(h.hdist - 1, 5).bits(19 - 4, 4);
  for (unsigned symbol : kOrder) w.bits(h.cl_lengths[symbol], 3);
  std::vector<std::uint32_t> codes(19);
  std::uint32_t code = 0;
  // Canonical assignment: shorter lengths first, then symbol order within a length, with a
  // doubling between lengths. With the default lengths nothing is assigned before length 4; then
  // symbols 0 to 12 get codes 0 to 12, and 16, 17 and 18 get 13, 14 and 15.
  for (unsigned length = 1; length <= 7; ++length) {
    for (unsigned s = 0; s < 19; ++s) {
      if (h.cl_lengths[s] == length) codes[s] = code++;
    }
    code <<= 1;
  }
  for (auto [symbol, extra] : symbols) {
    w.code(codes[symbol], h.cl_lengths[symbol]);
    // Symbol 16 repeats the previous length 3 to 6 times, 17 writes 3 to 10 zeros and 18 writes 11
    // to 138 zeros; the extra value is the count above the minimum.
    if (symbol == 16) w.bits(extra, 2);
    if (symbol == 17) w.bits(extra, 3);
    if (symbol == 18) w.bits(extra, 7);
  }
  return w;
}

DewrapResult<InflatedStream> run_header(const DynamicHeader& h, const ClSymbols& symbols) {
  BitWriter w = write_dynamic_header(h, symbols);
  w.bits(0, 32);
  return inflate_raw(w.bytes());
}

ClSymbols repeated(ClSymbols symbols, int times, ClSymbols tail = {}) {
  ClSymbols all;
  // The tail is added once after the repeats, and since it is itself a list, calls can be nested
  // to build longer sequences.
  for (int i = 0; i < times; ++i) all.insert(all.end(), symbols.begin(), symbols.end());
  all.insert(all.end(), tail.begin(), tail.end());
  return all;
}

TEST(Inflate, DynamicHeaderFaults) {
  const DynamicHeader h;  // 257 + 1 = 258 lengths
  DynamicHeader hlit_high;
  hlit_high.hlit = 287;
  DynamicHeader hdist_high;
  hdist_high.hdist = 31;
  DynamicHeader over;
  over.cl_lengths[14] = 4;
  DynamicHeader incomplete;
  incomplete.cl_lengths[12] = 0;
  struct Case {
    const char* what;
    DynamicHeader header;
    ClSymbols symbols;
    std::string_view text;
  };
  // The sums are set against the 258 table entries. "16 overflow" writes 250 zeros, one length and
  // 6 repeats, 257 in all, so 3 more do not fit. "no end of block" fills the table exactly with
  // 138 + 120 zeros. The oversubscribed header has 17 codes of 4 bits where 16 fit, and the
  // incomplete one has 15. In the last row 3 + 250 + 3 entries put the next length on symbol 256.
  const Case cases[] = {
      {"16 first", h, {{16, 0}}, "deflate repeat code 16 at start of table"},
      {"16 overflow", h, repeated({{17, 7}}, 25, {{8, 0}, {16, 3}, {16, 0}}),
       "deflate code length repeat overflows table"},
      {"17 overflow", h, repeated({{17, 7}}, 26), "deflate zero run 17 overflows table"},
      {"18 overflow", h, {{18, 127}, {18, 127}}, "deflate zero run 18 overflows table"},
      {"no end of block", h, {{18, 127}, {18, 109}},
       "dynamic deflate block missing end-of-block symbol 256"},
      {"hlit", hlit_high, {}, "dynamic deflate HLIT/HDIST out of range"},
      {"hdist", hdist_high, {}, "dynamic deflate HLIT/HDIST out of range"},
      {"oversubscribed", over, {}, "oversubscribed deflate huffman tree"},
      {"incomplete", incomplete, {}, "incomplete deflate huffman tree"},
      // Four literal/length codes of 1 bit (three literals and 256).
      {"lit oversubscribed", h, repeated({{1, 0}}, 3, repeated({{17, 7}}, 25, {{17, 0}, {1, 0}, {1, 0}})),
       "oversubscribed deflate huffman tree"},
  };
  for (const Case& c : cases) {
    auto result = run_header(c.header, c.symbols);
    ASSERT_FALSE(result.has_value()) << c.what;
    EXPECT_EQ(result.error(), DewrapError::corrupt_stream(c.text)) << c.what << ": " << result.error();
  }
}

// Literal/length lengths: 'a' 1 bit, 256 and 257 2 bits each, then the
// distance lengths given; codes: 'a' = 0, 256 = 10, 257 = 11.
BitWriter small_dynamic_block(const ClSymbols& distance_lengths, unsigned hdist) {
  DynamicHeader d;
  d.hlit = 258;
  d.hdist = hdist;
  // The runs place each length: 10 + 87 zeros reach symbol 97 ('a'), then 138 + 20 zeros cover 98
  // to 255, and the two lengths of 2 fall on 256 and 257. The subtracted 11 is the minimum run of
  // symbol 18.
  ClSymbols symbols = {{17, 7}, {18, 97 - 10 - 11}, {1, 0}, {18, 127}, {18, 158 - 138 - 11}, {2, 0}, {2, 0}};
  symbols.insert(symbols.end(), distance_lengths.begin(), distance_lengths.end());
  return write_dynamic_header(d, symbols);
}

TEST(Inflate, DistanceTreesOfOneCodeOrNone) {
  {
    // DEFLATE permits a distance tree with a single 1-bit code even though it is incomplete, so
    // the header must be accepted.
    BitWriter w = small_dynamic_block({{0, 0}, {1, 0}}, 2);  // one code: distance symbol 1
    w.code(0, 1).code(0, 1);  // 'a' 'a'
    w.code(3, 2).code(0, 1);  // length 3, distance 2
    w.code(2, 2);             // end of block
    auto result = inflate_raw(w.bytes());
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->output, Bytes(5, 'a'));
  }
  {
    BitWriter w = small_dynamic_block({{1, 0}}, 1);
    w.code(0, 1).code(3, 2).code(1, 1);  // the one-code tree has no code "1"
    w.bits(0, 16);
    expect_corrupt(inflate_raw(w.bytes()), "unassigned deflate huffman code");
  }
  {
    // A block without distance codes is valid as long as it has no matches, so the failure must
    // come at the match and not while the header is read.
    BitWriter w = small_dynamic_block({{0, 0}}, 1);
    w.code(0, 1).code(3, 2);
    w.bits(0, 16);
    expect_corrupt(inflate_raw(w.bytes()), "symbol decoded from empty huffman tree");
  }
}

TEST(Inflate, LimitsHoldAndNameTheCallersLimit) {
  const Bytes input = sample_bytes(SampleKind::Text, 50000, 3);
  for (int level : {0, 6}) {
    const Bytes stream = zlib_deflate(input, ZlibOptions{}.level(level).window_bits(-15));
    auto exact = decompress_deflate_stream(stream, {}, input.size());
    ASSERT_TRUE(exact.has_value()) << exact.error();
    EXPECT_EQ(exact->output, input);
    // The largest of these limits is one byte too small, which pins the boundary from the other
    // side of the exact fit above.
    for (std::size_t limit : {input.size() - 1, std::size_t{1000}, std::size_t{0}}) {
      auto over = decompress_deflate_stream(stream, {}, limit);
      ASSERT_FALSE(over.has_value());
      EXPECT_EQ(over.error().kind, DewrapErrorKind::OutputTooLarge);
      EXPECT_EQ(over.error().limit, limit);
      EXPECT_GT(over.error().requested, limit);
    }
  }
  // The limit of a later gzip member is what the earlier ones left.
  Bytes gzip = zlib_deflate(input, ZlibOptions{}.window_bits(31));
  Bytes second = gzip;
  gzip.insert(gzip.end(), second.begin(), second.end());
  // The first member uses up input.size() of the allowance, so the second may write 10 bytes, and
  // the error reports that remainder.
  auto over = decompress_gzip_detailed(gzip, input.size() + 10);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().limit, 10u);
  EXPECT_TRUE(decompress_gzip_detailed(gzip, 2 * input.size()).has_value());
}

TEST(Inflate, EmptyStoredBlocksFitALimitOfNothing) {
  // A non-final empty stored block, then a final one: nothing to write,
  // into a vector or a caller's buffer that has no room at all.
  const Bytes raw = bytes_of({0x00, 0x00, 0x00, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0xFF, 0xFF});
  // Each block is a header byte followed by LEN 0 and NLEN 0xFFFF. A decoder that checks for room
  // before looking at the length could refuse both.
  auto inflated = decompress_deflate_stream(raw, {}, 0);
  ASSERT_TRUE(inflated.has_value()) << inflated.error();
  EXPECT_TRUE(inflated->output.empty());
  EXPECT_EQ(inflated->consumed, raw.size());

  Bytes zlib = bytes_of({0x78, 0x01});
  zlib.insert(zlib.end(), raw.begin(), raw.end());
  for (int b : {0x00, 0x00, 0x00, 0x01}) zlib.push_back(static_cast<std::uint8_t>(b));  // Adler-32 of nothing
  auto into = decompress_zlib_into(zlib, std::nullopt, std::span<std::uint8_t>());
  ASSERT_TRUE(into.has_value()) << into.error();
  EXPECT_EQ(*into, 0u);
}

TEST(Inflate, FirstReservationIgnoresAHugeLimit) {
  auto result = decompress_deflate_stream(bytes_of({0x03, 0x00}), {}, kNoLimit);
  ASSERT_TRUE(result.has_value());
  // Capacity is checked because the content would look right either way; reserving up to the limit
  // here would ask for 2^40 bytes.
  EXPECT_LE(result->output.capacity(), 65536u);
}

TEST(Inflate, GitObjectLargerThan64MiBIsRefused) {
  const std::size_t limit = 64u << 20;
  // One byte above the limit is the smallest input that must fail, and zeros keep the compressed
  // stream small.
  const Bytes zeros(limit + 1, 0);
  const Bytes stream = zlib_deflate(zeros, ZlibOptions{}.level(9));
  auto result = decompress_zlib_with_dict(stream, std::nullopt, limit);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, DewrapErrorKind::OutputTooLarge);
  EXPECT_EQ(result.error().limit, 67108864u);
  EXPECT_GT(result.error().requested, 67108864u);
}

TEST(Inflate, RandomCorruptionsNeverCrashAndAgreeWithZlib) {
  testing::TestRng rng(11);
  const Bytes input = sample_bytes(SampleKind::Mixed, 4000, 5);
  const Bytes streams[] = {zlib_deflate(input, ZlibOptions{}.level(6).window_bits(-15)),
                           zlib_deflate(input, ZlibOptions{}.level(1).window_bits(-15).strategy(Z_FIXED))};
  for (const Bytes& stream : streams) {
    for (int round = 0; round < 700; ++round) {
      Bytes bad = stream;
      for (int flips = 1 + static_cast<int>(rng.below(3)); flips > 0; --flips) {
        // The XOR value lies between 1 and 255, so each step changes the byte it hits.
        bad[rng.below(bad.size())] ^= static_cast<std::uint8_t>(1 + rng.below(255));
      }
      auto result = decompress_deflate_stream(bad, {}, 10000);
      auto reference = testing::zlib_inflate(Bytes(bad.begin(), bad.end()), -15);
      // The comparison runs one way. Where zlib refuses the data, or yields more than the 10000
      // bytes allowed above, our result is not judged and the call only has to return.
      if (reference.has_value() && reference->size() <= 10000) {
        // What zlib reads whole, we read the same.
        ASSERT_TRUE(result.has_value()) << round << ": " << result.error();
        EXPECT_EQ(result->output, *reference);
      }
    }
  }
}

}  // namespace
}  // namespace tarnel::dewrap::deflate
