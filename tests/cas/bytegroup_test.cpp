/*
 * Compares the grouping functions for strides 2, 4 and 16 with two other answers: a direct loop
 * over the definition, and the group_from and ungroup_from functions that take the stride as an
 * argument. Grouped bytes are also sent back through the inverse and must give the input again.
 * One table of function pairs drives the loops, so a further stride needs only another row.
 */
#include "cas/bytegroup.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/sample_data.h"

namespace tarnel::cas::bytegroup {
namespace {

using Transform = std::function<Bytes(ByteSpan)>;

struct Stride {
  std::size_t k;
  Transform group;
  Transform ungroup;
};

const Stride kStrides[] = {{2, group_2, ungroup_2}, {4, group_4, ungroup_4}, {16, group_16, ungroup_16}};

Bytes counting(std::size_t n) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i);
  return out;
}

// The definition written out directly: byte i*k + j goes to j*g + i.
Bytes reference_group(ByteSpan input, std::size_t k) {
  // Copying the input first puts the last size mod k bytes in place, since the loops write only
  // the first g * k. With 10 bytes and k = 4, g is 2 and bytes 8 and 9 stay where they are.
  Bytes out(input.begin(), input.end());
  const std::size_t g = input.size() / k;
  for (std::size_t i = 0; i < g; ++i) {
    for (std::size_t j = 0; j < k; ++j) out[j * g + i] = input[i * k + j];
  }
  return out;
}

TEST(ByteGroup, MatchesTheDefinitionAndRoundTripsForEveryLength) {
  for (const Stride& s : kStrides) {
    // Lengths from 0 through several vector blocks (16 groups each), so both
    // the vector path and the one-by-one tail are covered.
    for (std::size_t n = 0; n <= 16 * s.k * 3 + 2 * s.k + 3; ++n) {
      const Bytes input = testing::sample_bytes(testing::SampleKind::Random, n, n + 1);
      const Bytes grouped = s.group(input);
      ASSERT_EQ(grouped, reference_group(input, s.k)) << "stride " << s.k << " length " << n;
      ASSERT_EQ(s.ungroup(grouped), input) << "stride " << s.k << " length " << n;
    }
  }
}

TEST(ByteGroup, VectorAndOneByOnePathsAgreeOnLargeInputs) {
  for (const Stride& s : kStrides) {
    // 100,000 divides evenly by all three strides, while 65,543 leaves 7 bytes over at stride 16,
    // 3 at stride 4 and 1 at stride 2.
    for (std::size_t n : {std::size_t{100000}, std::size_t{65536 + 7}}) {
      const Bytes input = testing::sample_bytes(testing::SampleKind::Mixed, n, 3);
      Bytes scalar(input.begin(), input.end());
      group_from(input, scalar, s.k, 0);
      const Bytes grouped = s.group(input);
      EXPECT_EQ(grouped, scalar) << s.k;
      Bytes back(grouped.begin(), grouped.end());
      ungroup_from(grouped, back, s.k, 0);
      EXPECT_EQ(back, input);
      EXPECT_EQ(s.ungroup(grouped), input);
    }
  }
}

TEST(ByteGroup, SmallExamples) {
  EXPECT_EQ(group_4(counting(7)), counting(7));  // one group: planes of one byte each
  EXPECT_EQ(group_4(counting(10)), (Bytes{0, 4, 1, 5, 2, 6, 3, 7, 8, 9}));
  EXPECT_EQ(ungroup_4(Bytes{0, 4, 1, 5, 2, 6, 3, 7, 8, 9}), counting(10));
  const Bytes g16 = group_16(counting(33));
  // 33 bytes make g = 2 groups: byte 16 (i = 1, j = 0) lands at 0 * 2 + 1 = 1, byte 1 lands at 1 *
  // 2 + 0 = 2, and byte 32 stays put as the tail.
  EXPECT_EQ(g16[0], 0);
  EXPECT_EQ(g16[1], 16);
  EXPECT_EQ(g16[2], 1);
  EXPECT_EQ(g16[31], 31);
  EXPECT_EQ(g16[32], 32);
  for (const Stride& s : kStrides) {
    EXPECT_TRUE(s.group({}).empty());
    EXPECT_TRUE(s.ungroup({}).empty());
    // One byte less than a group gives g = 0, so nothing moves.
    const Bytes short_input = counting(s.k - 1);
    EXPECT_EQ(s.group(short_input), short_input);
  }
}

}  // namespace
}  // namespace tarnel::cas::bytegroup
