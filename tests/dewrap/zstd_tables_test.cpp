// Bit readers, FSE and Huffman tables of the Zstandard codec.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "support/sample_data.h"

#include "dewrap/huffman_lengths.h"
#include "dewrap/zstd_bits.h"
#include "dewrap/zstd_encode.h"
#include "dewrap/zstd_format.h"
#include "dewrap/zstd_fse.h"
#include "dewrap/zstd_fse_encode.h"
#include "dewrap/zstd_huffman.h"
#include "dewrap/zstd_sequence_cells.h"
#include "platform/bytes.h"

namespace tarnel::dewrap::zstd {
namespace {

using Bytes = platform::Bytes;

template <typename T>
void expect_corrupt(const DewrapResult<T>& result, std::string_view text) {
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), DewrapError::corrupt_stream(text)) << result.error();
}

template <typename T>
void expect_truncated(const DewrapResult<T>& result) {
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, DewrapErrorKind::TruncatedInput) << result.error();
}

TEST(ZstdBits, PeekReadsLowestBitFirstAndZerosPastTheEnd) {
  const Bytes data = {0xB4, 0x0F};  // 1011'0100 0000'1111
  ForwardBitReader reader{data.data(), data.size(), 0};
  EXPECT_EQ(peek_bits(reader, 0), 0u);
  EXPECT_EQ(peek_bits(reader, 3), 0b100u);
  reader.position = 2;
  EXPECT_EQ(peek_bits(reader, 8), 0b11'101101u);
  EXPECT_EQ(reader.position, 2u);  // peeking never advances
  reader.position = 12;
  EXPECT_EQ(peek_bits(reader, 8), 0u);  // four zero bits of data, four past the end
  reader.position = 16;
  EXPECT_EQ(peek_bits(reader, 5), 0u);
  reader.position = 1000;
  EXPECT_EQ(peek_bits(reader, 5), 0u);
}

TEST(ZstdBits, BackwardReadsTakeTheBitsJustBelowThePosition) {
  const Bytes data = {0xB4, 0x0F};
  BackwardBitReader reader{data.data(), data.size(), 12};
  auto top = read_backward_bits(reader, 4);  // bits 8-11
  ASSERT_TRUE(top.has_value());
  EXPECT_EQ(*top, 0xFu);
  EXPECT_EQ(reader.unread, 8u);
  EXPECT_EQ(*read_backward_bits(reader, 0), 0u);
  EXPECT_EQ(reader.unread, 8u);
  EXPECT_EQ(*read_backward_bits(reader, 3), 0b101u);
  // More than remain, or 32 and more, fails and leaves the reader alone.
  expect_corrupt(read_backward_bits(reader, 6), "zstd backward bitstream underrun");
  EXPECT_EQ(reader.unread, 5u);
  BackwardBitReader wide{data.data(), data.size(), 16};
  expect_corrupt(read_backward_bits(wide, 32), "zstd backward bitstream underrun");
  EXPECT_EQ(wide.unread, 16u);
  EXPECT_EQ(*read_backward_bits(reader, 5), 0b10100u);
  EXPECT_EQ(reader.unread, 0u);
}

TEST(ZstdBits, WriterAndBackwardReaderAgree) {
  BitWriter writer(8);
  writer.write(0x5, 3);
  writer.write(0x1ABCDEF, 25);
  writer.write(0, 0);
  writer.write(0x3, 2);
  const Bytes stream = bit_writer_finish(std::move(writer));
  auto opened = open_backward_stream(stream);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->unread, 30u);
  EXPECT_EQ(*read_backward_bits(*opened, 2), 0x3u);
  EXPECT_EQ(*read_backward_bits(*opened, 25), 0x1ABCDEFu);
  EXPECT_EQ(*read_backward_bits(*opened, 3), 0x5u);
  expect_corrupt(open_backward_stream(Bytes{0x12, 0x00}), "zstd backward bitstream missing stop bit");
  expect_truncated(open_backward_stream(Bytes{}));
}

TEST(ZstdFse, PredefinedTablesFollowTheStandard) {
  // RFC 8878 Appendix A lists the predefined decoding tables; a few cells
  // from each pin the spread and the state rules.
  auto ll = build_fse_decode_table(kLiteralLengthDefaultCounts, 6, 35);
  ASSERT_TRUE(ll.has_value());
  EXPECT_EQ(ll->cells[0], (FseEntry{0, 0, 4}));
  EXPECT_EQ(ll->cells[1], (FseEntry{16, 0, 4}));
  EXPECT_EQ(ll->cells[2], (FseEntry{32, 1, 5}));
  EXPECT_EQ(ll->cells[63], (FseEntry{0, 32, 6}));
  EXPECT_EQ(ll->cells[60], (FseEntry{0, 35, 6}));
  auto of = build_fse_decode_table(kOffsetDefaultCounts, 5, 31);
  ASSERT_TRUE(of.has_value());
  EXPECT_EQ(of->cells[0], (FseEntry{0, 0, 5}));
  EXPECT_EQ(of->cells[1], (FseEntry{0, 6, 4}));
  EXPECT_EQ(of->cells[31], (FseEntry{0, 24, 5}));
  auto ml = build_fse_decode_table(kMatchLengthDefaultCounts, 6, 52);
  ASSERT_TRUE(ml.has_value());
  EXPECT_EQ(ml->cells[0], (FseEntry{0, 0, 6}));
  EXPECT_EQ(ml->cells[1], (FseEntry{0, 1, 4}));
  EXPECT_EQ(ml->cells[2], (FseEntry{32, 2, 5}));
  EXPECT_EQ(ml->cells[63], (FseEntry{0, 46, 6}));
}

TEST(ZstdFse, BuildRefusals) {
  const std::int16_t too_many[4] = {1, 1, 1, 1};
  expect_corrupt(build_fse_decode_table(too_many, 2, 2), "fse symbol count exceeds maximum");
  const std::int16_t negative[2] = {-2, 6};
  expect_corrupt(build_fse_decode_table(negative, 2, 3), "invalid negative fse probability");
  const std::int16_t short_sum[2] = {1, 2};
  expect_corrupt(build_fse_decode_table(short_sum, 2, 3), "fse normalized probabilities do not sum to table size");
  expect_corrupt(build_fse_decode_table({}, 2, 3), "fse normalized probabilities do not sum to table size");
  const std::int16_t low[3] = {-1, -1, -1};
  expect_corrupt(build_fse_decode_table(low, 1, 3), "fse low-prob overflow");
}

TEST(ZstdFse, WrittenDescriptionsReadBack) {
  const std::vector<std::vector<std::int16_t>> distributions = {
      {31, -1}, {16, 16}, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 31},
      {10, 0, 0, 5, -1, 0, 3, 13}};
  for (const auto& counts : distributions) {
    const Bytes description = write_fse_table(counts, 5);
    auto read = read_fse_table(description, 31, 9);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(read->bytes_used, description.size());
    EXPECT_EQ(read->table, *build_fse_decode_table(counts, 5, 31));
  }
}

TEST(ZstdFse, ReadRefusals) {
  expect_truncated(read_fse_table({}, 31, 9));
  // Accuracy log 5 + 15.
  expect_corrupt(read_fse_table(Bytes{0x0F, 0xFF}, 31, 9), "fse accuracy_log exceeds maximum");
  // One symbol allowed, but the first count (1 of 32) leaves probability.
  const Bytes first_small = write_fse_table(std::vector<std::int16_t>{1, 31}, 5);
  expect_corrupt(read_fse_table(first_small, 0, 9), "fse distribution underfilled");
  // A zero run of 3 + 3 past a max symbol of 4.
  const Bytes zero_run = write_fse_table(std::vector<std::int16_t>{0, 0, 0, 0, 0, 0, 0, 32}, 5);
  expect_corrupt(read_fse_table(zero_run, 4, 9), "fse zero repeat exceeds max symbol");
  // A description cut short.
  const Bytes full = write_fse_table(std::vector<std::int16_t>{10, 0, 0, 5, -1, 0, 3, 13}, 5);
  expect_truncated(read_fse_table(std::span(full).first(full.size() - 1), 31, 9));
}

// Cells built straight from a block's counts must match cells derived from
// the FSE table of the same counts, which is how a dictionary's tables reach
// the sequence loop.
TEST(ZstdSequenceCells, CountsAndFseTableGiveTheSameCells) {
  struct Case {
    SequenceField field;
    unsigned max_symbol;
    std::span<const std::int16_t> default_counts;
    unsigned default_log;
    std::vector<std::int16_t> written;  // a distribution read from a description
    unsigned written_log;
  };
  const Case cases[] = {
      {SequenceField::LiteralLength, 35, kLiteralLengthDefaultCounts, 6, {100, 200, -1, 0, 0, 50, 161}, 9},
      {SequenceField::Offset, 31, kOffsetDefaultCounts, 5, {0, 0, 1, 2, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 252}, 8},
      {SequenceField::MatchLength, 52, kMatchLengthDefaultCounts, 6, {10, 0, 0, 5, -1, 0, 3, 13}, 5},
  };
  auto same_cells = [](const SequenceCellTable& a, const SequenceCellTable& b) {
    if (a.accuracy_log != b.accuracy_log) return false;
    for (std::size_t i = 0; i < (std::size_t{1} << a.accuracy_log); ++i) {
      if (std::memcmp(&a.cells[i], &b.cells[i], sizeof(SequenceCell)) != 0) return false;
    }
    return true;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.field));
    std::optional<SequenceCellTable> previous;
    std::size_t position = 0;
    auto predefined = select_sequence_cells(kPredefinedMode, {}, position, previous, c.field);
    ASSERT_TRUE(predefined.has_value());
    SequenceCellTable expected;
    sequence_cells_from(*build_fse_decode_table(c.default_counts, c.default_log, c.max_symbol), c.field, expected);
    EXPECT_TRUE(same_cells(**predefined, expected));

    const Bytes description = write_fse_table(c.written, c.written_log);
    auto read = select_sequence_cells(kFseMode, description, position, previous, c.field);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(position, description.size());
    sequence_cells_from(*build_fse_decode_table(c.written, c.written_log, c.max_symbol), c.field, expected);
    EXPECT_TRUE(same_cells(**read, expected));
  }
}

TEST(ZstdHuffman, TableFromWeights) {
  // The standard's example: weights 4, 3, 2, 0, 1 and an implied 1.
  auto table = build_huffman_decode_table(Bytes{4, 3, 2, 0, 1});
  ASSERT_TRUE(table.has_value());
  EXPECT_EQ(table->table_log, 4);
  EXPECT_EQ(table->cells[0], (HuffmanCell{.bits = 4, .symbol = 4}));
  EXPECT_EQ(table->cells[1], (HuffmanCell{.bits = 4, .symbol = 5}));
  EXPECT_EQ(table->cells[2], (HuffmanCell{.bits = 3, .symbol = 2}));
  EXPECT_EQ(table->cells[4], (HuffmanCell{.bits = 2, .symbol = 1}));
  EXPECT_EQ(table->cells[8], (HuffmanCell{.bits = 1, .symbol = 0}));
  EXPECT_EQ(table->cells[15], (HuffmanCell{.bits = 1, .symbol = 0}));
}

// A frame's table is rebuilt in place by each block that brings a tree:
// a small table after a large one, and the reverse, must come out as a
// fresh one would, with codes spanning one cell, two, four and more.
TEST(ZstdHuffman, TableRebuiltInPlaceMatchesFreshOne) {
  const std::vector<Bytes> trees = {
      Bytes{11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1},  // one symbol per code length
      Bytes{4, 3, 2, 0, 1},
      Bytes(255, 1),  // 256 symbols of eight bits
      Bytes{1},
      Bytes{2, 2, 2, 2, 2, 2, 0, 0, 3},
  };
  HuffmanTable reused;
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t k = 0; k < trees.size(); ++k) {
      const Bytes& weights = trees[pass == 0 ? k : trees.size() - 1 - k];
      ASSERT_TRUE(build_huffman_decode_table(weights, reused).has_value()) << k;
      EXPECT_EQ(reused, *build_huffman_decode_table(weights)) << pass << " " << k;
    }
  }
}

TEST(ZstdHuffman, WeightRefusals) {
  expect_corrupt(build_huffman_decode_table({}), "invalid zstd huffman weight count");
  expect_corrupt(build_huffman_decode_table(Bytes(256, 1)), "invalid zstd huffman weight count");
  expect_corrupt(build_huffman_decode_table(Bytes{12, 1}), "zstd huffman weight exceeds max bits 11");
  expect_corrupt(build_huffman_decode_table(Bytes{0, 0}), "all zstd huffman weights are zero");
  expect_corrupt(build_huffman_decode_table(Bytes{11, 11}), "zstd huffman table_log exceeds 11");
  expect_corrupt(build_huffman_decode_table(Bytes{2, 2, 1}), "zstd huffman leftover weight is not a power of two");
}

TEST(ZstdHuffman, TreeAndStreamRefusals) {
  expect_truncated(read_huffman_tree({}));
  expect_truncated(read_huffman_tree(Bytes{127 + 5, 0x43}));  // 5 weights need 3 bytes
  expect_corrupt(read_huffman_tree(Bytes{0}), "empty fse-compressed huffman header");
  expect_truncated(read_huffman_tree(Bytes{10, 1, 2}));

  auto table = build_huffman_decode_table(Bytes{1});  // two symbols of one bit
  ASSERT_TRUE(table.has_value());
  std::uint8_t out[16];
  expect_truncated(decode_huffman_stream(*table, {}, 1, out));
  expect_corrupt(decode_huffman_stream(*table, Bytes{0x01, 0x00}, 1, out), "zstd backward bitstream missing stop bit");
  // Stop bit then three bits 101: three symbols 1, 0, 1.
  ASSERT_TRUE(decode_huffman_stream(*table, Bytes{0b1101}, 3, out).has_value());
  EXPECT_EQ(Bytes(out, out + 3), (Bytes{1, 0, 1}));
  expect_corrupt(decode_huffman_stream(*table, Bytes{0b1101}, 2, out),
                 "zstd huffman stream trailing bits left unconsumed");
  expect_corrupt(decode_huffman_stream(*table, Bytes{0b1101}, 4, out), "zstd huffman stream truncated mid-symbol");
}

// The code of every symbol of a decoding table, to write streams with.
struct HuffmanCodes {
  std::array<std::uint16_t, 256> codes{};
  std::array<std::uint8_t, 256> lengths{};
};

HuffmanCodes codes_of(const HuffmanTable& table) {
  HuffmanCodes c;
  for (std::size_t i = table.cells.size(); i-- > 0;) {
    c.codes[table.cells[i].symbol] = static_cast<std::uint16_t>(i >> (table.table_log - table.cells[i].bits));
    c.lengths[table.cells[i].symbol] = table.cells[i].bits;
  }
  return c;
}

// The encoder takes its codes from the weights alone: they must be the
// codes the decoding table reads, for trees of every shape, and the
// weights it refuses the ones the table refuses.
TEST(ZstdHuffman, CodeBookReadsAsTheDecodingTable) {
  std::vector<Bytes> trees = {
      Bytes{11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, Bytes{4, 3, 2, 0, 1}, Bytes(255, 1), Bytes{1},
      Bytes{2, 2, 2, 2, 2, 2, 0, 0, 3},         Bytes{0, 0, 0, 1},
  };
  // Weights of Huffman codes for skewed and flat counts over many symbols.
  testing::TestRng rng(5);
  for (int k = 0; k < 60; ++k) {
    std::array<std::uint32_t, 256> counts{};
    const std::size_t symbols = 2 + rng.below(255);
    for (int i = 0; i < 4000; ++i) {
      const std::uint64_t r = rng.below(symbols);
      ++counts[k % 2 ? r : r * r / symbols];
    }
    std::size_t used = 256;
    while (counts[used - 1] == 0) --used;
    const Bytes lengths = build_limited_code_lengths(counts, used, kHuffmanMaxBits);
    const std::uint8_t longest = *std::max_element(lengths.begin(), lengths.end());
    Bytes weights(used - 1);
    for (std::size_t s = 0; s + 1 < used; ++s) {
      weights[s] = lengths[s] == 0 ? 0 : static_cast<std::uint8_t>(longest - lengths[s] + 1);
    }
    if (!weights.empty()) trees.push_back(weights);
  }
  for (const Bytes& weights : trees) {
    auto table = build_huffman_decode_table(weights);
    ASSERT_TRUE(table.has_value());
    auto book = huffman_code_book(weights);
    ASSERT_TRUE(book.has_value());
    const HuffmanCodes expected = codes_of(*table);
    EXPECT_EQ(book->codes, expected.codes) << weights.size();
    EXPECT_EQ(book->bits, expected.lengths) << weights.size();
  }
  for (const Bytes& refused :
       {Bytes{}, Bytes(256, 1), Bytes{12, 1}, Bytes{0, 0}, Bytes{11, 11}, Bytes{2, 2, 1}}) {
    auto table = build_huffman_decode_table(refused);
    auto book = huffman_code_book(refused);
    ASSERT_FALSE(table.has_value());
    ASSERT_FALSE(book.has_value());
    EXPECT_EQ(book.error(), table.error());
  }
}

// The four-stream loop takes five symbols per load while a stream has at
// least 57 bits left and finishes symbol by symbol: every length from a
// handful of symbols to several rounds, with codes as short as one bit and
// as long as eleven (five of which fill 55 of a load's bits), must come back
// exactly, alone and four at a time.
TEST(ZstdHuffman, StreamsOfEveryLengthAndCodeLengthComeBack) {
  struct Case {
    const char* name;
    Bytes weights;
    std::size_t symbols;  // explicit weights plus the implied one
  };
  const Case cases[] = {
      {"short codes", Bytes{4, 3, 2, 1, 1}, 6},
      // Weights 11 down to 1 and an implied 1: codes of 1 to 11 bits.
      {"codes up to eleven bits", Bytes{11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, 12},
  };
  testing::TestRng rng(21);
  for (const Case& c : cases) {
    auto table = build_huffman_decode_table(c.weights);
    ASSERT_TRUE(table.has_value()) << c.name;
    const HuffmanCodes codes = codes_of(*table);
    for (std::size_t length = 1; length <= 90; ++length) {
      std::array<Bytes, 4> literals, streams, alone, in_step;
      std::array<std::span<const std::uint8_t>, 4> spans;
      std::array<std::size_t, 4> counts;
      std::array<std::uint8_t*, 4> outs;
      for (std::size_t i = 0; i < 4; ++i) {
        // The streams differ in length, so they leave the fast loop apart.
        literals[i].resize(length + 7 * i);
        // The longest codes most of the time, so rounds take their most bits.
        for (auto& b : literals[i]) {
          b = static_cast<std::uint8_t>(rng.below(4) == 0 ? rng.below(c.symbols) : c.symbols - 1);
        }
        streams[i] = encode_huffman_stream(literals[i], codes.codes, codes.lengths);
        alone[i].resize(literals[i].size());
        ASSERT_TRUE(decode_huffman_stream(*table, streams[i], literals[i].size(), alone[i].data()).has_value())
            << c.name << " " << length;
        in_step[i].resize(literals[i].size());
        spans[i] = streams[i];
        counts[i] = literals[i].size();
        outs[i] = in_step[i].data();
      }
      ASSERT_TRUE(decode_four_huffman_streams(*table, spans, counts, outs).has_value()) << c.name << " " << length;
      EXPECT_EQ(alone, literals) << c.name << " " << length;
      EXPECT_EQ(in_step, literals) << c.name << " " << length;
    }
  }
}

TEST(ZstdHuffman, FourStreamsInStepMatchOneAfterAnother) {
  // Weights 4, 3, 2, 1, 1 and an implied 1 give codes for symbols 0 to 5.
  auto table = build_huffman_decode_table(Bytes{4, 3, 2, 1, 1});
  ASSERT_TRUE(table.has_value());
  const auto [codes, lengths] = codes_of(*table);
  testing::TestRng rng(9);
  std::array<Bytes, 4> literals;
  std::array<Bytes, 4> streams;
  for (std::size_t i = 0; i < 4; ++i) {
    literals[i].resize(300 + i);
    for (auto& b : literals[i]) b = static_cast<std::uint8_t>(rng.below(6));
    streams[i] = encode_huffman_stream(literals[i], codes, lengths);
  }
  for (int round = 0; round < 300; ++round) {
    std::array<Bytes, 4> damaged = streams;
    if (round > 0) {
      const std::size_t which = rng.below(4);
      if (rng.below(3) == 0) {
        damaged[which].back() = 0;
      } else {
        damaged[which][rng.below(damaged[which].size())] ^= static_cast<std::uint8_t>(1 + rng.below(255));
      }
    }
    std::array<Bytes, 4> one_by_one, in_step;
    DewrapResult<void> sequential;
    for (std::size_t i = 0; i < 4 && sequential; ++i) {
      one_by_one[i].resize(literals[i].size());
      sequential = decode_huffman_stream(*table, damaged[i], literals[i].size(), one_by_one[i].data());
    }
    std::array<std::span<const std::uint8_t>, 4> spans;
    std::array<std::size_t, 4> counts;
    std::array<std::uint8_t*, 4> outs;
    for (std::size_t i = 0; i < 4; ++i) {
      in_step[i].resize(literals[i].size());
      spans[i] = damaged[i];
      counts[i] = literals[i].size();
      outs[i] = in_step[i].data();
    }
    const auto together = decode_four_huffman_streams(*table, spans, counts, outs);
    ASSERT_EQ(together.has_value(), sequential.has_value()) << round;
    if (!together) {
      EXPECT_EQ(together.error(), sequential.error()) << round;
    } else {
      EXPECT_EQ(in_step, one_by_one) << round;
      if (round == 0) {
        EXPECT_EQ(in_step, literals);
      }
    }
  }
}

}  // namespace
}  // namespace tarnel::dewrap::zstd
