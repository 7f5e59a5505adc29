/*
 * Checks match copies and word copies against results worked out independently of them, sweeping
 * small offsets and lengths and sampling longer ones. A match case fills a buffer with a known
 * pattern, computes the wanted bytes on a duplicate, then runs the copy under test and compares.
 * Wild copies may scribble just past the match, so that gap is not judged, while exact copies must
 * leave the whole buffer as expected.
 */
#include "dewrap/wild_copy.h"
#include "platform/bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace tarnel::dewrap {
namespace {

// A buffer of distinct bytes with the match source at `start`, and where
// every copy below must leave the bytes alone.
struct MatchBuffer {
  // Also the largest offset a test may use: at offset 64 the first byte read is bytes[0], and a
  // larger one would read before the buffer.
  static constexpr std::size_t kStart = 64;
  platform::Bytes bytes;
  // The last 16 bytes lie beyond the permitted overrun, so a copy that runs too far changes them
  // while still inside the allocation.
  explicit MatchBuffer(std::size_t length) : bytes(kStart + length + kWildCopyOverrun + 16) {
    // 37 is odd, so values repeat only after 256 bytes (11, 48, 85, ...) and a copy from a
    // slightly wrong offset shows up.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + 11);
  }
  std::uint8_t* op() { return bytes.data() + kStart; }
};

// What an LZ match means: each byte copied from `offset` bytes back, one at
// a time, so the copy repeats bytes it has just written.
platform::Bytes expected_after(MatchBuffer buffer, std::size_t offset, std::size_t length) {
  // The buffer was passed by value, so the caller's stays unmodified for the copy under test.
  std::uint8_t* op = buffer.op();
  for (std::size_t i = 0; i < length; ++i) op[i] = op[i - offset];
  return buffer.bytes;
}

TEST(WildCopy, EveryShortOffsetAndLengthRepeatsTheMatchLikeAByteLoop) {
  for (std::size_t offset = 1; offset <= 40; ++offset) {
    for (std::size_t length = 1; length <= 300; ++length) {
      MatchBuffer buffer(length);
      const platform::Bytes expected = expected_after(buffer, offset, length);
      copy_match_wild(buffer.op(), offset, length);
      // Past the match the copy may write anything, but only within the
      // overrun it promises; before it nothing changes.
      const std::size_t checked = MatchBuffer::kStart + length;
      ASSERT_TRUE(std::equal(expected.begin(), expected.begin() + checked, buffer.bytes.begin()))
          << "offset " << offset << " length " << length;
      const std::size_t untouched = checked + kWildCopyOverrun;
      ASSERT_TRUE(std::equal(expected.begin() + untouched, expected.end(), buffer.bytes.begin() + untouched))
          << "offset " << offset << " length " << length << " wrote past its overrun";
    }
  }
}

TEST(WildCopy, RunsLongerThanTheInlineOnesAndExactCopiesWriteOnlyTheMatch) {
  struct Case {
    std::size_t offset, length;
  };
  // 5000 is not a multiple of 3, so that match ends two bytes into a repeat; 4097 is 17 * 241 and
  // ends on a whole one.
  for (const Case c : {Case{1, kShortRun + 1}, Case{1, 5000}, Case{3, 5000}, Case{17, 4097}, Case{64, 1000}}) {
    MatchBuffer wild(c.length);
    const platform::Bytes expected = expected_after(wild, c.offset, c.length);
    copy_match_wild(wild.op(), c.offset, c.length);
    EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + MatchBuffer::kStart + c.length, wild.bytes.begin()))
        << "wild, offset " << c.offset << " length " << c.length;
    // The wild copy has altered its buffer, but a new one of equal length starts with the same
    // bytes, so `expected` still holds.
    MatchBuffer exact(c.length);
    copy_match_exact(exact.op(), c.offset, c.length);
    EXPECT_EQ(exact.bytes, expected) << "exact, offset " << c.offset << " length " << c.length;
  }
  for (std::size_t offset = 1; offset <= 40; ++offset) {
    for (std::size_t length = 1; length <= 100; ++length) {
      MatchBuffer exact(length);
      const platform::Bytes expected = expected_after(exact, offset, length);
      copy_match_exact(exact.op(), offset, length);
      ASSERT_EQ(exact.bytes, expected) << "exact, offset " << offset << " length " << length;
    }
  }
}

TEST(WildCopy, WordCopiesMoveEveryByteAndStayWithinTheirOverrun) {
  using Copy = void (*)(std::uint8_t*, const std::uint8_t*, std::size_t);
  for (const Copy copy : {Copy{wild_copy16}, Copy{wild_copy32}}) {
    for (std::size_t length = 1; length <= 200; ++length) {
      platform::Bytes source(length + kWildCopyOverrun);
      for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::uint8_t>(i * 7 + 3);
      // The first overrun's worth past `length` may be overwritten; the second must keep its 0xEE
      // fill.
      platform::Bytes target(length + 2 * kWildCopyOverrun, 0xEE);
      copy(target.data(), source.data(), length);
      ASSERT_TRUE(std::equal(source.begin(), source.begin() + length, target.begin())) << length;
      ASSERT_TRUE(std::all_of(target.begin() + length + kWildCopyOverrun, target.end(),
                              [](std::uint8_t b) { return b == 0xEE; }))
          << length << " wrote past its overrun";
    }
  }
}

}  // namespace
}  // namespace tarnel::dewrap
