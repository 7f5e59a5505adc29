/*
 * Tests Bao outboards and slices: building the tree values beside a blob, cutting a slice for a
 * byte range, and verifying it against a root. Published vectors come first: a small text reader
 * feeds two walks that rebuild the published slice and shrink it to the compact form extract_slice
 * must give. Hand-built trees of a few chunks then fix the layout, and random ranges make the
 * round trip. Later tests spoil slices, lengths and outboards and expect a particular error or a
 * rebuilt outboard. A slice does not carry its range, so verify is given the range and the blob
 * length each time.
 */
#include "cas/bao.h"
#include "cas/slice_runs.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "support/sample_data.h"
#include "support/test_data.h"

namespace tarnel::cas::bao {
namespace {

using testing::hex;

using blake3::HashMode;
using blake3::kChunkLen;
using Bytes = platform::Bytes;

// The derive-key context used both for the outboard mode and for domain_hash; the roots equal the
// chunk ids below only because both get the same text.
constexpr std::string_view kChunkContext = "dodxxv.srtrp.tzcua.d6";

// Copies len bytes from start without a bounds check, so callers keep the range inside the blob.
Bytes slice_of(std::span<const std::uint8_t> blob, std::uint64_t start, std::uint64_t len) {
  return Bytes(blob.begin() + static_cast<std::ptrdiff_t>(start),
               blob.begin() + static_cast<std::ptrdiff_t>(start + len));
}

Hash32 root_of(const Outboard& ob) { return Hash32(ob.root); }

// --- The published vectors, read with a reader made for that one file. ---

// Input of the vector file: a 4-byte little-endian counter from 1.
Bytes counter_input(std::size_t len) {
  Bytes input(len);
  for (std::size_t i = 0; i < len; ++i) {
    // Byte 4 begins the second word, 2, so bytes 4 to 7 are 02 00 00 00; at byte 1024 the word is
    // 257, giving 01 01 00 00.
    auto word = static_cast<std::uint32_t>(i / 4 + 1);
    input[i] = static_cast<std::uint8_t>(word >> (8 * (i % 4)));
  }
  return input;
}

// output_len and output_blake3 describe the published slice layout with whole parent nodes, not
// the compact slice that extract_slice makes.
struct SliceCase {
  std::uint64_t start = 0;
  std::uint64_t len = 0;
  std::size_t output_len = 0;
  std::string output_blake3;
};

// Serves both lists of the vector file: output_len and encoded_blake3 are filled for outboards,
// slices for the slice list, and what a list does not fill keeps its default.
struct TreeCase {
  std::size_t input_len = 0;
  std::string bao_hash;
  std::size_t output_len = 0;
  std::string encoded_blake3;
  std::vector<SliceCase> slices;
};

// Not a JSON parser but a forward cursor over text: number() and string() look for the field from
// pos on and move pos forward when they find it. Fields must therefore be asked for in the order
// the file has them, and the markers rely on the file's exact spacing.
class VectorText {
 public:
  explicit VectorText(std::string text) : text_(std::move(text)) {}

  // Start of the named top-level list and its end (the next list or the end).
  std::pair<std::size_t, std::size_t> section(std::string_view name) const {
    std::size_t at = text_.find("\"" + std::string(name) + "\": [");
    if (at == std::string::npos) return {0, 0};
    // Matches a closing bracket indented by exactly four spaces, so lists nested deeper in a case
    // do not end the section. A missing section gives {0, 0}: no case is read, and the minimum
    // counts in the tests fail.
    std::size_t end = text_.find("\n    ],", at);
    return {at, end == std::string::npos ? text_.size() : end};
  }
  std::optional<std::uint64_t> number(std::string_view field, std::size_t& pos, std::size_t end) const {
    std::string marker = "\"" + std::string(field) + "\": ";
    std::size_t at = text_.find(marker, pos);
    // A field at or past end belongs to a later case or list: the caller's loop stops, and pos
    // stays where it was.
    if (at == std::string::npos || at >= end) return std::nullopt;
    pos = at + marker.size();
    // stoull stops at the first character that is no digit; 24 characters have room for the 20
    // digits of the largest 64-bit value.
    return std::stoull(text_.substr(pos, 24));
  }
  // Has no end limit, unlike number(): a field absent from this case would be found in a later
  // one. When none follows, the result is empty and pos does not move.
  std::string string(std::string_view field, std::size_t& pos) const {
    std::string marker = "\"" + std::string(field) + "\": \"";
    std::size_t at = text_.find(marker, pos);
    if (at == std::string::npos) return "";
    at += marker.size();
    pos = text_.find('"', at);
    return text_.substr(at, pos - at);
  }
  std::size_t find(std::string_view what, std::size_t pos) const { return text_.find(what, pos); }

 private:
  std::string text_;
};

std::vector<TreeCase> outboard_cases(const VectorText& text) {
  std::vector<TreeCase> cases;
  auto [pos, end] = text.section("outboard");
  while (auto len = text.number("input_len", pos, end)) {
    TreeCase c;
    c.input_len = *len;
    c.output_len = *text.number("output_len", pos, end);
    c.bao_hash = text.string("bao_hash", pos);
    c.encoded_blake3 = text.string("encoded_blake3", pos);
    cases.push_back(c);
  }
  return cases;
}

std::vector<TreeCase> slice_cases(const VectorText& text) {
  std::vector<TreeCase> cases;
  auto [pos, end] = text.section("slice");
  while (auto len = text.number("input_len", pos, end)) {
    TreeCase c;
    c.input_len = *len;
    c.bao_hash = text.string("bao_hash", pos);
    // The next case's input_len bounds this one's slices. For the last case it lies past the
    // section or is npos, and min takes the section's end.
    std::size_t next = text.find("\"input_len\"", pos);
    std::size_t case_end = std::min(next, end);
    while (auto start = text.number("start", pos, case_end)) {
      SliceCase s;
      s.start = *start;
      s.len = *text.number("len", pos, case_end);
      s.output_len = *text.number("output_len", pos, case_end);
      s.output_blake3 = text.string("output_blake3", pos);
      c.slices.push_back(s);
    }
    cases.push_back(c);
  }
  return cases;
}

// The published slice layout, which keeps whole parent nodes, rebuilt from
// our outboard by a walk of its own.
struct StandardSlice {
  std::span<const std::uint8_t> blob;
  // Includes the 8-byte length header, which is why the walk starts at pos 8 and out begins with
  // those bytes.
  std::span<const std::uint8_t> outboard;
  // Both ends belong to the range: last_chunk is itself covered.
  std::uint64_t first_chunk, last_chunk;
  Bytes out;

  void walk(std::uint64_t first, std::uint64_t n, std::uint64_t pos) {
    if (n == 1) {
      std::uint64_t start = first * kChunkLen;
      std::uint64_t len = std::min<std::uint64_t>(kChunkLen, blob.size() - start);
      out.insert(out.end(), blob.begin() + start, blob.begin() + start + len);
      return;
    }
    // The left subtree takes the largest power of two below n: 4 of 5 chunks, 2 of 4.
    std::uint64_t left_n = std::bit_floor(n - 1);
    out.insert(out.end(), outboard.begin() + pos, outboard.begin() + pos + 64);
    if (first_chunk < first + left_n) walk(first, left_n, pos + 64);
    // The nodes lie parent first, then the whole left subtree. That has left_n - 1 nodes, so with
    // the parent's own the right subtree begins 64 * left_n further on: for 4 chunks, at pos +
    // 128.
    if (last_chunk >= first + left_n) walk(first + left_n, n - left_n, pos + 64 * left_n);
  }
};

// The compact form of a published slice: one-sided parents keep only the
// sibling's value, two-sided parents nothing.
Bytes compact_from_standard(std::span<const std::uint8_t> standard, std::uint64_t blob_len,
                            std::uint64_t first_chunk, std::uint64_t last_chunk) {
  Bytes out(standard.begin(), standard.begin() + 8);
  std::size_t pos = 8;
  // pos runs through the published slice in the order it was written, so each node and chunk in it
  // must be stepped over even where nothing is copied.
  auto walk = [&](auto& self, std::uint64_t first, std::uint64_t n) -> void {
    if (n == 1) {
      std::uint64_t len = std::min<std::uint64_t>(kChunkLen, blob_len - first * kChunkLen);
      out.insert(out.end(), standard.begin() + pos, standard.begin() + pos + len);
      pos += len;
      return;
    }
    std::uint64_t left_n = std::bit_floor(n - 1);
    bool left = first_chunk < first + left_n;
    bool right = last_chunk >= first + left_n;
    // A node is 32 bytes of left value, then 32 of right. The value of an uncovered right side
    // goes out here, before the left subtree's bytes, because that is the compact order: for chunk
    // 2 of 4, the value of chunks 0-1, the value of chunk 3, then the chunk.
    if (!right) out.insert(out.end(), standard.begin() + pos + 32, standard.begin() + pos + 64);
    if (!left) out.insert(out.end(), standard.begin() + pos, standard.begin() + pos + 32);
    pos += 64;
    if (left) self(self, first, left_n);
    if (right) self(self, first + left_n, n - left_n);
  };
  // An empty blob still counts as one chunk, of no bytes.
  std::uint64_t chunks = blob_len == 0 ? 1 : (blob_len + kChunkLen - 1) / kChunkLen;
  walk(walk, 0, chunks);
  return out;
}

class BaoVectors : public ::testing::Test {
 protected:
  void SetUp() override {
    TARNEL_REQUIRE_SHARED_DATA(path, "bao/test_vectors.json");
    text_.emplace(testing::read_file_text(path));
  }
  std::optional<VectorText> text_;
};

TEST_F(BaoVectors, OutboardsAreBitIdentical) {
  auto cases = outboard_cases(*text_);
  // Keeps a reader that finds no cases from passing the test.
  ASSERT_GE(cases.size(), 10u);
  for (const TreeCase& c : cases) {
    SCOPED_TRACE("input_len " + std::to_string(c.input_len));
    Bytes input = counter_input(c.input_len);
    Outboard ob = outboard(HashMode::plain(), input);
    EXPECT_EQ(hex(ob.root), c.bao_hash);
    EXPECT_EQ(ob.bytes.size(), c.output_len);
    EXPECT_EQ(outboard_size(c.input_len), c.output_len);
    EXPECT_EQ(hex(blake3::hash(ob.bytes)), c.encoded_blake3);
  }
}

TEST_F(BaoVectors, SlicesCoverThePublishedChunksAndVerify) {
  auto cases = slice_cases(*text_);
  ASSERT_GE(cases.size(), 10u);
  std::size_t checked = 0;
  for (const TreeCase& c : cases) {
    Bytes input = counter_input(c.input_len);
    Outboard ob = outboard(HashMode::plain(), input);
    ASSERT_EQ(hex(ob.root), c.bao_hash);
    for (const SliceCase& s : c.slices) {
      SCOPED_TRACE("input_len " + std::to_string(c.input_len) + " start " +
                   std::to_string(s.start) + " len " + std::to_string(s.len));
      auto [window_start, window_end] = slice_window(s.start, s.len, input.size());
      std::uint64_t first_chunk = window_start / kChunkLen;
      // window_end is 0 only for an empty blob, where subtracting 1 would wrap around.
      std::uint64_t last_chunk = window_end == 0 ? 0 : (window_end - 1) / kChunkLen;
      StandardSlice standard{input, ob.bytes, first_chunk, last_chunk,
                             Bytes(ob.bytes.begin(), ob.bytes.begin() + 8)};
      standard.walk(0, input.empty() ? 1 : (input.size() + kChunkLen - 1) / kChunkLen, 8);
      EXPECT_EQ(standard.out.size(), s.output_len);
      EXPECT_EQ(hex(blake3::hash(standard.out)), s.output_blake3);

      Bytes slice = extract_slice(HashMode::plain(), input, ob.bytes, s.start, s.len);
      EXPECT_EQ(hex(slice),
                hex(compact_from_standard(standard.out, input.size(), first_chunk, last_chunk)));

      // extract_slice clamps a range that runs past the blob, but verify refuses it, so the
      // clamped range is what is verified. For a 1024-byte input, start 1000 and length 100 become
      // 1000 and 24.
      std::uint64_t start = std::min<std::uint64_t>(s.start, input.size());
      std::uint64_t len = std::min<std::uint64_t>(s.len, input.size() - start);
      auto got = verify(HashMode::plain(), root_of(ob), slice, start, len, input.size());
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(*got, slice_of(input, start, len));
      if (s.start + s.len > input.size()) {
        EXPECT_EQ(verify(HashMode::plain(), root_of(ob), slice, s.start, s.len, input.size()).error(),
                  BaoError::RangeOutsideBlob);
      }
      ++checked;
    }
  }
  EXPECT_GT(checked, 50u);
}

// --- The tree shapes a caller relies on. ---

class BaoFourChunks : public ::testing::Test {
 protected:
  // Members are initialised in this order, and ob_ needs the blob and the mode before it.
  Bytes blob_ = testing::sample_bytes(testing::SampleKind::Random, 4 * kChunkLen, 4);
  HashMode mode_ = HashMode::derive_key(kChunkContext);
  Outboard ob_ = outboard(mode_, blob_);

  Bytes chunk(int i) const { return slice_of(blob_, i * kChunkLen, kChunkLen); }
  Bytes cv(int i) const {
    // The chunk's index goes into its chaining value, so equal bytes at another place give another
    // value.
    auto v = blake3::chunk_chaining_value(mode_, chunk(i), static_cast<std::uint64_t>(i));
    return Bytes(v.begin(), v.end());
  }
  Bytes header() const { return Bytes(ob_.bytes.begin(), ob_.bytes.begin() + 8); }
};

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST_F(BaoFourChunks, RangeInsideTheThirdChunk) {
  // Bytes 2058 to 2157 lie in chunk 2 alone. The root's left half shrinks to one value for chunks
  // 0 and 1, the next parent keeps the value of chunk 3, and the chunk itself comes last and
  // whole.
  auto parent01 = blake3::parent_value(mode_, std::span<const std::uint8_t, 32>(cv(0).data(), 32),
                                       std::span<const std::uint8_t, 32>(cv(1).data(), 32), false);
  Bytes expected = cat({header(), Bytes(parent01.begin(), parent01.end()), cv(3), chunk(2)});
  EXPECT_EQ(hex(extract_slice(mode_, blob_, ob_.bytes, 2 * kChunkLen + 10, 100)), hex(expected));
  auto got = verify(mode_, root_of(ob_), expected, 2 * kChunkLen + 10, 100, blob_.size());
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(*got, slice_of(blob_, 2 * kChunkLen + 10, 100));
}

TEST_F(BaoFourChunks, RangeSpanningChunksOneAndTwo) {
  // Bytes 2024 to 2123 cross the border at 2048. The root has both sides covered and leaves
  // nothing; each lower parent leaves the value of its uncovered chunk, and that of chunk 3 stands
  // before the bytes of chunk 2.
  Bytes expected = cat({header(), cv(0), chunk(1), cv(3), chunk(2)});
  EXPECT_EQ(hex(extract_slice(mode_, blob_, ob_.bytes, kChunkLen + 1000, 100)), hex(expected));
  auto got = verify(mode_, root_of(ob_), expected, kChunkLen + 1000, 100, blob_.size());
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(*got, slice_of(blob_, kChunkLen + 1000, 100));
}

TEST_F(BaoFourChunks, RootIsTheChunkId) {
  EXPECT_EQ(root_of(ob_), blake3::domain_hash(kChunkContext, blob_));
}

TEST(BaoShapes, EmptyBlob) {
  for (const HashMode& mode : {HashMode::plain(), HashMode::derive_key(kChunkContext)}) {
    Outboard ob = outboard(mode, {});
    EXPECT_EQ(hex(ob.bytes), "0000000000000000");
    EXPECT_EQ(hex(ob.root), hex(blake3::hash_with_key(mode.key, mode.flags, {})));
    EXPECT_EQ(slice_window(5, 7, 0), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
    // With no bytes to cover, these ranges are clamped to nothing and each slice is the bare
    // header; verify below refuses a one-byte range all the same.
    for (auto [offset, length] : {std::pair{0, 0}, std::pair{0, 10}, std::pair{3, 0}}) {
      Bytes slice = extract_slice(mode, {}, ob.bytes, offset, length);
      EXPECT_EQ(slice, ob.bytes);
    }
    auto got = verify(mode, root_of(ob), ob.bytes, 0, 0, 0);
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_TRUE(got->empty());
    EXPECT_EQ(verify(mode, root_of(ob), ob.bytes, 0, 1, 0).error(), BaoError::RangeOutsideBlob);
  }
}

TEST(BaoShapes, OneChunkBlobCarriesNoChainingValues) {
  HashMode mode = HashMode::derive_key(kChunkContext);
  for (std::size_t len : {std::size_t{1}, std::size_t{600}, kChunkLen}) {
    Bytes blob = testing::sample_bytes(testing::SampleKind::Text, len, len);
    Outboard ob = outboard(mode, blob);
    EXPECT_EQ(ob.bytes.size(), 8u);
    Bytes slice = extract_slice(mode, blob, ob.bytes, len / 2, 1);
    // One chunk has no parent and so no sibling values, and a slice carries whole chunks: one byte
    // asked for still brings the entire blob.
    EXPECT_EQ(slice, cat({ob.bytes, blob}));
    EXPECT_EQ(root_of(ob), blake3::domain_hash(kChunkContext, blob));
  }
}

TEST(BaoShapes, ZeroLengthProvesTheChunkHoldingTheOffset) {
  Bytes blob = testing::sample_bytes(testing::SampleKind::Mixed, 5 * kChunkLen + 7, 2);
  HashMode mode = HashMode::plain();
  Outboard ob = outboard(mode, blob);
  struct Case {
    std::uint64_t offset;
    std::pair<std::uint64_t, std::uint64_t> window;
  };
  // An offset at or past the end falls to the last chunk: the blob has 5127 bytes, and both last
  // rows give 5120 to 5127.
  const Case cases[] = {{0, {0, kChunkLen}},
                        {3 * kChunkLen + 5, {3 * kChunkLen, 4 * kChunkLen}},
                        {blob.size(), {5 * kChunkLen, blob.size()}},
                        {blob.size() + 99, {5 * kChunkLen, blob.size()}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    EXPECT_EQ(slice_window(c.offset, 0, blob.size()), c.window);
    Bytes slice = extract_slice(mode, blob, ob.bytes, c.offset, 0);
    // verify would refuse an offset past the end, which slice_window and extract_slice clamp.
    std::uint64_t offset = std::min<std::uint64_t>(c.offset, blob.size());
    auto got = verify(mode, root_of(ob), slice, offset, 0, blob.size());
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_TRUE(got->empty());
  }
}

TEST(BaoShapes, RandomRangesRoundTripInChunkMode) {
  HashMode mode = HashMode::derive_key(kChunkContext);
  testing::TestRng rng(21);
  for (std::size_t len : {3 * kChunkLen, 37 * kChunkLen + 100, 70 * kChunkLen}) {
    Bytes blob = testing::sample_bytes(testing::SampleKind::Random, len, len);
    Outboard ob = outboard(mode, blob);
    EXPECT_EQ(root_of(ob), blake3::domain_hash(kChunkContext, blob));
    for (int round = 0; round < 40; ++round) {
      std::uint64_t offset = rng.below(len + 1);
      // About half the rounds ask for a short range, the others for up to the rest of the blob;
      // the short one may run over the end and is cut on the next line.
      std::uint64_t length = rng.below(rng.below(2) ? 3000 : len - offset + 1);
      length = std::min<std::uint64_t>(length, len - offset);
      SCOPED_TRACE(std::to_string(offset) + "+" + std::to_string(length));
      Bytes slice = extract_slice(mode, blob, ob.bytes, offset, length);
      auto [ws, we] = slice_window(offset, length, len);
      // The largest tree here, 70 chunks, has 7 levels of parents. A range leaves at most one
      // 32-byte value per level on either side, besides the 8-byte header.
      EXPECT_LE(slice.size(), (we - ws) + 8 + 2 * 7 * 32);
      auto got = verify(mode, blake3::domain_hash(kChunkContext, blob), slice, offset, length, len);
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(*got, slice_of(blob, offset, length));
    }
  }
}

// A sender that writes a slice as its runs must send extract_slice's bytes,
// whatever the blob's shape and the range (also past the blob's end).
TEST(BaoShapes, SliceRunsLaidEndToEndAreTheSlice) {
  HashMode mode = HashMode::derive_key(kChunkContext);
  struct Case {
    std::size_t len;
    std::uint64_t offset;
    std::uint64_t length;
  };
  const Case cases[] = {
      {0, 0, 0},
      {700, 10, 20},
      {3 * kChunkLen, 0, 3 * kChunkLen},
      {37 * kChunkLen + 100, 5 * kChunkLen + 3, 20 * kChunkLen},
      {37 * kChunkLen + 100, 36 * kChunkLen, 5000},
      {70 * kChunkLen, 64 * kChunkLen, 0},
      {1048576 + 4000, 262144, 262144},
      {1048576 + 4000, 1048576 + 3999, 1},
  };
  // One vector serves all cases, so slice_runs must replace what the case before left in it.
  std::vector<SliceRun> runs;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.len) + ": " + std::to_string(c.offset) + "+" + std::to_string(c.length));
    Bytes blob = testing::sample_bytes(testing::SampleKind::Random, c.len, c.len + 1);
    Outboard ob = outboard(mode, blob);
    Bytes slice = extract_slice(mode, blob, ob.bytes, c.offset, c.length);
    slice_runs(c.offset, c.length, c.len, runs);
    // The runs hold no header, so it is taken from the slice.
    Bytes laid(slice.begin(), slice.begin() + kHeaderLen);
    for (const SliceRun& run : runs) {
      const Bytes& from = run.from_blob ? blob : ob.bytes;
      ASSERT_LE(run.at + run.len, from.size());
      laid.insert(laid.end(), from.begin() + static_cast<std::ptrdiff_t>(run.at),
                  from.begin() + static_cast<std::ptrdiff_t>(run.at + run.len));
    }
    EXPECT_TRUE(laid == slice);
    EXPECT_EQ(slice.size(), slice_size(c.offset, c.length, c.len));
  }
}

// --- Refusing bad slices. ---

class BaoTampering : public ::testing::Test {
 protected:
  HashMode mode_ = HashMode::derive_key(kChunkContext);
  Bytes blob_ = testing::sample_bytes(testing::SampleKind::Random, 11 * kChunkLen + 300, 8);
  // Hashed from the blob itself, not read from the outboard, so verify is held to a root of
  // separate origin.
  Hash32 id_ = blake3::domain_hash(kChunkContext, blob_);
  Outboard ob_ = outboard(mode_, blob_);
  // Bytes 6120 to 6219 cross the chunk border at 6144.
  std::uint64_t offset_ = 5 * kChunkLen + 1000;
  std::uint64_t length_ = 100;
  Bytes slice_ = extract_slice(mode_, blob_, ob_.bytes, offset_, length_);

  BaoResult<Bytes> check(const Bytes& slice) const {
    return verify(mode_, id_, slice, offset_, length_, blob_.size());
  }
};

TEST_F(BaoTampering, AnyChangedByteFails) {
  ASSERT_TRUE(check(slice_).has_value());
  // The range straddles chunks 5 and 6 of 12: values of chunks 8-11, 0-3, 4
  // and 7 stand around the two chunks' bytes.
  ASSERT_EQ(slice_.size(), 8 + 2 * kChunkLen + 4 * 32);
  for (std::size_t at = 0; at < slice_.size(); ++at) {
    Bytes bad = slice_;
    // The mask runs from 1 to 255 and is never 0, so the byte does change.
    bad[at] ^= static_cast<std::uint8_t>(1 + at % 255);
    auto got = check(bad);
    ASSERT_FALSE(got.has_value()) << "byte " << at;
    EXPECT_EQ(got.error(), at < 8 ? BaoError::HeaderLengthMismatch : BaoError::RootMismatch)
        << "byte " << at;
  }
}

// A wide range: whole covered subtrees (chunks 2-3, 4-7, 8-9) are checked as
// runs of bytes rather than chunk by chunk.
TEST_F(BaoTampering, ChangedBytesInAWideSliceFail) {
  // Bytes 1500 to 10499 touch chunks 1 to 10, so just the values of chunks 0 and 11 are added.
  const std::uint64_t offset = 1500;
  const std::uint64_t length = 9000;
  Bytes slice = extract_slice(mode_, blob_, ob_.bytes, offset, length);
  ASSERT_EQ(slice.size(), 8 + 10 * kChunkLen + 2 * 32);
  auto good = verify(mode_, id_, slice, offset, length, blob_.size());
  ASSERT_TRUE(good.has_value()) << good.error();
  EXPECT_EQ(*good, slice_of(blob_, offset, length));
  for (std::size_t at = 8; at < slice.size(); at += 37) {
    Bytes bad = slice;
    bad[at] ^= 0x80;
    auto got = verify(mode_, id_, bad, offset, length, blob_.size());
    ASSERT_FALSE(got.has_value()) << "byte " << at;
    EXPECT_EQ(got.error(), BaoError::RootMismatch) << "byte " << at;
  }
  Bytes cut(slice.begin(), slice.end() - kChunkLen);
  EXPECT_EQ(verify(mode_, id_, cut, offset, length, blob_.size()).error(),
            BaoError::ProofEndedEarly);
}

TEST_F(BaoTampering, WrongLengthsAndRanges) {
  Bytes short_one(slice_.begin(), slice_.end() - 1);
  EXPECT_EQ(check(short_one).error(), BaoError::ProofEndedEarly);
  Bytes long_one = slice_;
  long_one.push_back(0);
  EXPECT_EQ(check(long_one).error(), BaoError::TrailingBytes);
  EXPECT_EQ(check(Bytes(slice_.begin(), slice_.begin() + 7)).error(), BaoError::ProofEndedEarly);
  // The header is whole here, and the proof ends before the first value.
  EXPECT_EQ(check(Bytes(slice_.begin(), slice_.begin() + 8)).error(), BaoError::ProofEndedEarly);
  EXPECT_EQ(verify(mode_, id_, slice_, offset_, length_, blob_.size() + 1).error(),
            BaoError::HeaderLengthMismatch);
  EXPECT_EQ(verify(mode_, id_, slice_, blob_.size() - 5, 6, blob_.size()).error(),
            BaoError::RangeOutsideBlob);
  // The sum of this offset and length wraps to 1, which would lie inside the blob; the range must
  // be refused even so.
  EXPECT_EQ(verify(mode_, id_, slice_, std::numeric_limits<std::uint64_t>::max(), 2, blob_.size())
                .error(),
            BaoError::RangeOutsideBlob);
  // The right bytes under another mode or another id.
  EXPECT_EQ(verify(HashMode::plain(), id_, slice_, offset_, length_, blob_.size()).error(),
            BaoError::RootMismatch);
  EXPECT_EQ(verify(mode_, Hash32(blake3::hash(blob_)), slice_, offset_, length_, blob_.size())
                .error(),
            BaoError::RootMismatch);
}

TEST(BaoRefusal, HugeClaimedLengthNeverTrustsTheHeader) {
  Bytes slice(8 + 64, 0xAB);
  std::uint64_t huge = std::numeric_limits<std::uint64_t>::max();
  // The header now claims 2^64 - 1 bytes and equals the expected length, so the length check
  // passes and it is the 64 bytes behind it that run out.
  for (int i = 0; i < 8; ++i) slice[i] = static_cast<std::uint8_t>(huge >> (8 * i));
  Hash32 root;
  EXPECT_EQ(verify(HashMode::plain(), root, slice, huge - 10, 10, huge).error(),
            BaoError::ProofEndedEarly);
  EXPECT_EQ(verify(HashMode::plain(), root, slice, 0, 0, huge).error(), BaoError::ProofEndedEarly);
  EXPECT_EQ(verify(HashMode::plain(), root, slice, 0, 1u << 20, huge).error(),
            BaoError::ProofEndedEarly);
  // Rounding the end up to a whole chunk would overflow here; the window must end at the blob's
  // length.
  EXPECT_EQ(slice_window(huge - 1, 1, huge),
            (std::pair<std::uint64_t, std::uint64_t>{(huge - 1) / kChunkLen * kChunkLen, huge}));
}

// An outboard that does not fit the blob is rebuilt, and in the caller's
// mode: a chunk-mode slice cut from it still verifies against the chunk id.
TEST(BaoOutboardRebuild, MalformedOutboardIsRebuiltInTheCallersMode) {
  HashMode mode = HashMode::derive_key(kChunkContext);
  Bytes blob = testing::sample_bytes(testing::SampleKind::Binary, 9 * kChunkLen + 17, 6);
  Hash32 id = blake3::domain_hash(kChunkContext, blob);
  Outboard good = outboard(mode, blob);
  Bytes wrong_header = good.bytes;
  wrong_header[0] ^= 1;
  Bytes truncated(good.bytes.begin(), good.bytes.end() - 64);
  // Has the right size and header, so nothing shows that its values are of another mode until the
  // root is compared.
  Bytes plain = outboard(HashMode::plain(), blob).bytes;
  const std::uint64_t offset = 3 * kChunkLen + 3;
  const std::uint64_t length = 2000;
  Bytes expected = extract_slice(mode, blob, good.bytes, offset, length);
  ASSERT_TRUE(verify(mode, id, expected, offset, length, blob.size()).has_value());
  for (const Bytes& bad : {wrong_header, truncated, Bytes{}}) {
    Bytes slice = extract_slice(mode, blob, bad, offset, length);
    EXPECT_EQ(slice, expected);
    auto got = verify(mode, id, slice, offset, length, blob.size());
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(*got, slice_of(blob, offset, length));
  }
  // A well-formed outboard of another mode is taken as it is and fails.
  Bytes mixed = extract_slice(mode, blob, plain, offset, length);
  EXPECT_EQ(verify(mode, id, mixed, offset, length, blob.size()).error(), BaoError::RootMismatch);
}

// The size announced ahead of a slice must be the size then written, or a
// streamed answer's payload length would lie about its items.
TEST(BaoSliceInto, SizeAheadMatchesTheSliceAndSlicesAppend) {
  HashMode mode = HashMode::derive_key(kChunkContext);
  struct Case {
    std::uint64_t blob_len, offset, length;
  };
  const Case cases[] = {
      {0, 0, 0},           {1, 0, 1},
      {kChunkLen, 0, kChunkLen}, {kChunkLen + 1, kChunkLen, 1},
      {9 * kChunkLen + 17, 3 * kChunkLen + 3, 2000}, {9 * kChunkLen + 17, 0, 9 * kChunkLen + 17},
      {1048576, 262144, 262144}, {1048576 + 5, 786432, 262149},
      {300000, 299999, 0},     {300000, 10, 1u << 30},  // clamped to the blob
  };
  // Two marker bytes stand before the first slice, to show that extract_slice_into appends and
  // leaves what is there.
  Bytes out{0xAA, 0xBB};
  for (const Case& c : cases) {
    Bytes blob = testing::sample_bytes(testing::SampleKind::Binary, c.blob_len, 3);
    Outboard ob = outboard(mode, blob);
    Bytes slice = extract_slice(mode, blob, ob.bytes, c.offset, c.length);
    EXPECT_EQ(slice_size(c.offset, c.length, c.blob_len), slice.size()) << c.blob_len << " " << c.offset;
    std::size_t before = out.size();
    extract_slice_into(mode, blob, ob.bytes, c.offset, c.length, out);
    EXPECT_EQ(Bytes(out.begin() + static_cast<std::ptrdiff_t>(before), out.end()), slice);
  }
  EXPECT_EQ(out[0], 0xAA);
  EXPECT_EQ(out[1], 0xBB);
}

// Reused buffers: an outboard made into one that held a larger outboard is
// the fresh outboard, and a refused slice leaves what was proven before it.
TEST(BaoSliceInto, ReusedRoomGivesTheSameResults) {
  HashMode mode = HashMode::derive_key(kChunkContext);
  Bytes big = testing::sample_bytes(testing::SampleKind::Binary, 40 * kChunkLen + 9, 4);
  Bytes small = testing::sample_bytes(testing::SampleKind::Binary, 5 * kChunkLen + 1, 5);
  Outboard reused;
  outboard_into(mode, big, reused);
  // From 41 chunks down to 6: anything left of the larger outboard would show in the comparison.
  outboard_into(mode, small, reused);
  Outboard fresh = outboard(mode, small);
  EXPECT_EQ(reused.bytes, fresh.bytes);
  EXPECT_EQ(reused.root, fresh.root);

  Hash32 id(fresh.root);
  Bytes assembled;
  Bytes first = extract_slice(mode, small, fresh.bytes, 0, 2 * kChunkLen);
  ASSERT_TRUE(verify_into(mode, id, first, 0, 2 * kChunkLen, small.size(), assembled).has_value());
  Bytes second = extract_slice(mode, small, fresh.bytes, 2 * kChunkLen, 3 * kChunkLen + 1);
  Bytes tampered = second;
  tampered[tampered.size() / 2] ^= 1;
  Bytes cut(second.begin(), second.end() - 1);
  Bytes longer = second;
  longer.push_back(0);
  // Each refusal must leave assembled at its 2048 proven bytes, or the good slice after the loop
  // would land in the wrong place.
  for (const Bytes* bad : {&tampered, &cut, &longer}) {
    EXPECT_FALSE(verify_into(mode, id, *bad, 2 * kChunkLen, 3 * kChunkLen + 1, small.size(), assembled));
    EXPECT_EQ(assembled, slice_of(small, 0, 2 * kChunkLen));
  }
  // 2048 bytes are there and 3073 follow, together the 5121 of small.
  ASSERT_TRUE(verify_into(mode, id, second, 2 * kChunkLen, 3 * kChunkLen + 1, small.size(), assembled));
  EXPECT_EQ(assembled, small);
}

TEST(BaoErrors, MessagesAreTheSystemsTexts) {
  EXPECT_EQ(message(BaoError::ProofEndedEarly), "Bao slice proof ended early");
  EXPECT_EQ(message(BaoError::HeaderLengthMismatch),
            "Bao slice proof header length does not match expected blob size");
  EXPECT_EQ(message(BaoError::RangeOutsideBlob), "requested byte range lies outside the blob");
  EXPECT_EQ(message(BaoError::TrailingBytes), "Bao slice proof carries unexpected trailing bytes");
  EXPECT_EQ(message(BaoError::RootMismatch), "Bao slice proof failed BLAKE3 root verification");
  EXPECT_EQ(message(BaoError::OutboardSizeMismatch),
            "Bao outboard tree size does not match data length");
  // Pins the number as well as the text, so an error added before this one in the enumeration
  // would fail here.
  EXPECT_EQ(static_cast<int>(BaoError::OutboardSizeMismatch), 5);
}

}  // namespace
}  // namespace tarnel::cas::bao
