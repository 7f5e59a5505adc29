// Checking a slice apart from taking its bytes: the check finds what
// verify finds, and the bytes taken afterwards are the ones verify gives.

#include "cas/bao.h"
#include "cas/bao_check.h"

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

}  // namespace
}  // namespace tarnel::cas::bao
