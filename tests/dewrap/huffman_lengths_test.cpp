/*
 * Tests the builder that turns symbol frequencies into Huffman code lengths under a maximum
 * length. Small tables pin exact lengths, while larger inputs are judged by properties: the code
 * must be complete, stay within the limit, and cost no less than an optimum computed separately
 * here. Where the limit does not bind, the result must equal the unlimited one.
 */
#include "dewrap/huffman_lengths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <queue>

#include "platform/bytes.h"
#include "support/sample_data.h"

namespace tarnel::dewrap {
namespace {

using Lengths = platform::Bytes;

// Kraft sum scaled by 2^max_length; a complete code gives exactly 2^max_length.
std::uint64_t scaled_kraft(const Lengths& lengths, int max_length) {
  // Each length must be at most max_length, or the shift count goes negative. For lengths {2, 2,
  // 1} and a limit of 15 the sum is 8192 + 8192 + 16384 = 32768, which is 2^15.
  std::uint64_t sum = 0;
  for (auto l : lengths) {
    if (l) sum += std::uint64_t{1} << (max_length - l);
  }
  return sum;
}

std::uint64_t weighted_length(const std::vector<std::uint32_t>& freqs, const Lengths& lengths) {
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < freqs.size(); ++i) total += std::uint64_t{freqs[i]} * lengths[i];
  return total;
}

// Cost of an unlimited optimal Huffman code, independent of the code under test.
std::uint64_t optimal_cost(const std::vector<std::uint32_t>& freqs) {
  std::priority_queue<std::uint64_t, std::vector<std::uint64_t>, std::greater<>> queue;
  for (auto f : freqs) {
    if (f) queue.push(f);
  }
  // A lone symbol still takes one bit, so its cost is its frequency; the merge loop alone would
  // give 0.
  if (queue.size() == 1) return queue.top();
  std::uint64_t cost = 0;
  while (queue.size() > 1) {
    std::uint64_t a = queue.top();
    queue.pop();
    std::uint64_t b = queue.top();
    queue.pop();
    // Each merge puts one more bit on the symbols below it, so the merged weights add up to the
    // total coded size. For {1, 2, 4} the merges give 3 + 7 = 10, the same as 1*2 + 2*2 + 4*1.
    cost += a + b;
    queue.push(a + b);
  }
  return cost;
}

TEST(BuildLimitedCodeLengths, SmallCasesGiveFixedLengths) {
  struct Case {
    std::vector<std::uint32_t> freqs;
    std::size_t count;
    Lengths want;
  };
  // The frequencies {2, 1, 1, 2} can be coded at equal cost as {2, 2, 2, 2} or with lengths 1, 2,
  // 3 and 3; the table fixes the flat shape, so a change in tie-breaking shows up here.
  const Case cases[] = {
      {{}, 0, {}},
      {{0, 0, 0}, 3, {0, 0, 0}},
      {{0, 7, 0}, 3, {0, 1, 0}},
      {{1, 1}, 2, {1, 1}},
      {{1, 2, 4}, 3, {2, 2, 1}},
      {{2, 1, 1, 2}, 4, {2, 2, 2, 2}},
      // Frequencies past the symbol count are not looked at; missing ones are 0.
      {{3, 3, 9}, 2, {1, 1}},
      {{3}, 3, {1, 0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(build_limited_code_lengths(c.freqs, c.count, 15), c.want);
  }
}

TEST(BuildLimitedCodeLengths, FrequenciesNeedingLongCodesAreLimitedToAFullCode) {
  // Fibonacci weights make the Huffman tree a chain as deep as the symbol count.
  std::vector<std::uint32_t> fib = {1, 1};
  while (fib.size() < 30) fib.push_back(fib[fib.size() - 1] + fib[fib.size() - 2]);
  for (int max_length : {15, 11, 7}) {
    // A chain of 17 symbols needs a 16-bit code, one more than the largest limit, so each pairing
    // here forces the limiter to act.
    for (std::size_t count : {std::size_t{17}, std::size_t{19}, std::size_t{30}}) {
      Lengths lengths = build_limited_code_lengths(fib, count, static_cast<std::uint8_t>(max_length));
      ASSERT_EQ(lengths.size(), count);
      EXPECT_EQ(*std::max_element(lengths.begin(), lengths.end()), max_length);
      EXPECT_EQ(*std::min_element(lengths.begin(), lengths.end()), 1);
      EXPECT_EQ(scaled_kraft(lengths, max_length), std::uint64_t{1} << max_length)
          << "max " << max_length << " count " << count;
    }
  }
}

TEST(BuildLimitedCodeLengths, RandomFrequenciesGiveFullCodesAndOptimalCostWhenNothingIsClamped) {
  testing::TestRng rng(7);
  for (int round = 0; round < 300; ++round) {
    const std::size_t count = 2 + rng.below(287);
    const int max_length = round % 3 == 0 ? 7 : (round % 3 == 1 ? 11 : 15);
    // A 7-bit limit has room for only 128 codes, while count can reach 288.
    if (count > (std::size_t{1} << max_length)) continue;
    std::vector<std::uint32_t> freqs(count);
    for (auto& f : freqs) {
      // Skewed weights with many zeros, like real symbol statistics.
      f = rng.below(4) == 0 ? 0 : static_cast<std::uint32_t>(1 + (rng.next() >> (40 + rng.below(24))));
    }
    freqs[rng.below(count)] = 1;
    freqs[rng.below(count)] = 100000;
    Lengths lengths = build_limited_code_lengths(freqs, count, static_cast<std::uint8_t>(max_length));
    for (std::size_t i = 0; i < count; ++i) {
      ASSERT_EQ(lengths[i] == 0, freqs[i] == 0) << i;
      ASSERT_LE(lengths[i], max_length);
    }
    ASSERT_EQ(scaled_kraft(lengths, max_length), std::uint64_t{1} << max_length) << round;
    EXPECT_GE(weighted_length(freqs, lengths), optimal_cost(freqs));
    // With a limit no tree reaches, the lengths are those of a plain Huffman code.
    Lengths unlimited = build_limited_code_lengths(freqs, count, 31);
    ASSERT_EQ(weighted_length(freqs, unlimited), optimal_cost(freqs)) << round;
    // When the plain Huffman code already fits, the limiter must leave it as it is, symbol by
    // symbol and not just in total cost.
    if (*std::max_element(unlimited.begin(), unlimited.end()) <= max_length) {
      EXPECT_EQ(lengths, unlimited) << round;
    }
  }
}

TEST(BuildLimitedCodeLengths, ZstdSizedAlphabetKeepsElevenBits) {
  std::vector<std::uint32_t> freqs(256);
  // The first 40 weights reach 2^23 beside 216 symbols of weight 1, a spread that would push the
  // rare symbols past 11 bits without the limit.
  for (std::size_t i = 0; i < freqs.size(); ++i) freqs[i] = i < 40 ? 1u << (i % 24) : 1;
  Lengths lengths = build_limited_code_lengths(freqs, 256, 11);
  EXPECT_EQ(*std::max_element(lengths.begin(), lengths.end()), 11);
  EXPECT_EQ(scaled_kraft(lengths, 11), 2048u);
}

}  // namespace
}  // namespace tarnel::dewrap
