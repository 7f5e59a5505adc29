// Checking a slice apart from taking its bytes: the check finds what
// verify finds, and the bytes taken afterwards are the ones verify gives.

#include "cas/bao.h"
#include "cas/bao_check.h"
#include "cas/slice_runs.h"

#include <gtest/gtest.h>

#include "platform/bytes.h"
#include "support/sample_data.h"

namespace tarnel::cas::bao {
namespace {

using blake3::HashMode;
using Bytes = platform::Bytes;

TEST(BaoCheck, FindsWhatVerifyFindsAndGivesTheSameBytes) {
  const HashMode mode = HashMode::derive_key("tarnel test bao check");
  struct Case {
    std::uint64_t blob_len, offset, length;
  };
  const Case cases[] = {
      {0, 0, 0},          {1, 0, 1},          {1024, 0, 1024},         {1025, 1000, 25},
      {600000, 262144, 262144}, {600000, 524288, 75712}, {1048576, 0, 1048576}, {1048576, 3, 0},
      {2000000, 262144, 1737856}, {5000, 4999, 1},   {3 * 1024 + 5, 1024, 2049},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.blob_len << " " << c.offset << " " << c.length);
    Bytes blob = tarnel::testing::sample_bytes(tarnel::testing::SampleKind::Random, c.blob_len, c.blob_len + 1);
    Outboard ob = outboard(mode, blob);
    Hash32 root(ob.root);
    Bytes slice = extract_slice(mode, blob, ob.bytes, c.offset, c.length);
    ASSERT_TRUE(check(mode, root, slice, c.offset, c.length, c.blob_len).has_value());
    auto verified = verify(mode, root, slice, c.offset, c.length, c.blob_len);
    ASSERT_TRUE(verified.has_value());
    ASSERT_EQ(verified->size(), c.length);
    // Into the middle of a larger room, which stays as it was around it.
    Bytes room(c.length + 4, 7);
    checked_bytes_to(slice, c.offset, c.length, c.blob_len, std::span(room).subspan(2, c.length));
    EXPECT_TRUE(std::equal(verified->begin(), verified->end(), room.begin() + 2));
    EXPECT_EQ(room[0] + room[1] + room[c.length + 2] + room[c.length + 3], 28);
    EXPECT_TRUE(std::equal(verified->begin(), verified->end(), blob.begin() + static_cast<std::ptrdiff_t>(c.offset)));

    // Spoiled slices: every fault verify finds, check finds the same.
    std::vector<Bytes> spoiled;
    if (slice.size() > kHeaderLen) {
      Bytes flipped = slice;
      flipped[kHeaderLen + (slice.size() - kHeaderLen) / 2] ^= 0x10;
      spoiled.push_back(flipped);
      spoiled.push_back(Bytes(slice.begin(), slice.end() - 1));
    }
    Bytes longer = slice;
    longer.push_back(0);
    spoiled.push_back(longer);
    Bytes wrong_length = slice;
    wrong_length[0] ^= 0x01;
    spoiled.push_back(wrong_length);
    spoiled.push_back(Bytes(slice.begin(), slice.begin() + 3));
    for (const Bytes& bad : spoiled) {
      auto by_verify = verify(mode, root, bad, c.offset, c.length, c.blob_len);
      auto by_check = check(mode, root, bad, c.offset, c.length, c.blob_len);
      ASSERT_EQ(by_verify.has_value(), by_check.has_value());
      if (!by_verify) {
        EXPECT_EQ(by_verify.error(), by_check.error());
      }
    }
  }
}

// A slice as it travels, taken apart: its header and chaining values, and
// the bytes of its chunks.
struct Parted {
  Bytes values;
  Bytes bytes;
};

Parted take_apart(const Bytes& slice, std::uint64_t offset, std::uint64_t length, std::uint64_t blob_len) {
  Parted parted;
  parted.values.assign(slice.begin(), slice.begin() + kHeaderLen);
  std::vector<SliceRun> runs;
  slice_runs(offset, length, blob_len, runs);
  std::size_t at = kHeaderLen;
  for (const SliceRun& run : runs) {
    Bytes& into = run.from_blob ? parted.bytes : parted.values;
    into.insert(into.end(), slice.begin() + static_cast<std::ptrdiff_t>(at),
                slice.begin() + static_cast<std::ptrdiff_t>(at + run.len));
    at += run.len;
  }
  EXPECT_EQ(at, slice.size());
  return parted;
}

// The receiving side's check of a slice it read apart finds what the check
// of the whole slice finds: every flipped byte of either part, and either
// part longer or shorter than the slice's layout makes it.
TEST(BaoCheck, ASliceTakenApartIsCheckedAsTheWhole) {
  const HashMode mode = HashMode::derive_key("tarnel test bao check");
  struct Case {
    std::uint64_t blob_len, offset, length;
  };
  const Case cases[] = {
      {0, 0, 0},           {1, 0, 1},          {1024, 0, 1024},          {1025, 1000, 25},
      {600000, 262144, 262144}, {600000, 524288, 75712}, {1048576, 0, 1048576}, {1048576, 786432, 262144},
      {16777216, 262144, 262144}, {2000000, 262144, 1737856}, {5000, 4999, 1}, {3 * 1024 + 5, 1024, 2049},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.blob_len << " " << c.offset << " " << c.length);
    Bytes blob = tarnel::testing::sample_bytes(tarnel::testing::SampleKind::Random, c.blob_len, c.blob_len + 3);
    Outboard ob = outboard(mode, blob);
    Hash32 root(ob.root);
    Bytes slice = extract_slice(mode, blob, ob.bytes, c.offset, c.length);
    Parted parted = take_apart(slice, c.offset, c.length, c.blob_len);
    auto [first, end] = slice_window(c.offset, c.length, c.blob_len);
    ASSERT_EQ(parted.bytes, Bytes(blob.begin() + static_cast<std::ptrdiff_t>(first),
                                  blob.begin() + static_cast<std::ptrdiff_t>(end)));
    ASSERT_TRUE(check_parted(mode, root, parted.values, parted.bytes, c.offset, c.length, c.blob_len).has_value());

    // Each byte flipped in turn at a few places of each part: the same
    // refusal as the whole slice with that byte flipped.
    for (bool in_values : {true, false}) {
      const Bytes& part = in_values ? parted.values : parted.bytes;
      for (std::size_t at : {std::size_t{0}, part.size() / 2, part.size() - 1}) {
        if (part.empty()) break;
        Parted spoiled = parted;
        (in_values ? spoiled.values : spoiled.bytes)[at] ^= 0x01;
        // Where that byte lies in the whole slice.
        std::size_t in_slice = 0;
        std::vector<SliceRun> runs;
        slice_runs(c.offset, c.length, c.blob_len, runs);
        std::size_t values_seen = kHeaderLen, bytes_seen = 0, slice_at = kHeaderLen;
        if (in_values && at < kHeaderLen) in_slice = at;
        for (const SliceRun& run : runs) {
          std::size_t& seen = run.from_blob ? bytes_seen : values_seen;
          if (run.from_blob == !in_values && at >= seen && at < seen + run.len) in_slice = slice_at + (at - seen);
          seen += run.len;
          slice_at += run.len;
        }
        Bytes whole = slice;
        whole[in_slice] ^= 0x01;
        auto by_parts = check_parted(mode, root, spoiled.values, spoiled.bytes, c.offset, c.length, c.blob_len);
        auto by_whole = check(mode, root, whole, c.offset, c.length, c.blob_len);
        ASSERT_FALSE(by_parts.has_value()) << in_values << " " << at;
        ASSERT_FALSE(by_whole.has_value());
        EXPECT_EQ(by_parts.error(), by_whole.error()) << in_values << " " << at;
      }
    }
    // A part too long or too short never passes.
    for (bool in_values : {true, false}) {
      for (bool longer : {true, false}) {
        Parted spoiled = parted;
        Bytes& part = in_values ? spoiled.values : spoiled.bytes;
        if (longer) {
          part.push_back(0);
        } else if (part.empty()) {
          continue;
        } else {
          part.pop_back();
        }
        EXPECT_FALSE(check_parted(mode, root, spoiled.values, spoiled.bytes, c.offset, c.length, c.blob_len))
            << in_values << " " << longer;
      }
    }
  }
}

}  // namespace
}  // namespace tarnel::cas::bao
