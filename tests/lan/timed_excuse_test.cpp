// Timed: time this side spent waiting on itself moves the stall and rate
// ends, never the deadline.

#include "lan/timed.h"

#include <gtest/gtest.h>

#include "lan/lan_helpers.h"

namespace tarnel::lan {
namespace {

using namespace std::chrono_literals;
using namespace tarnel::lan::testing;

TEST(TimedExcuse, MovesTheGraceEndsButNotTheDeadline) {
  auto [a, b] = stream_pair();
  const Clock::time_point t0 = Clock::now();
  struct Case {
    const char* what;
    std::optional<Clock::duration> deadline_after;
    std::uint64_t moved;
    Clock::duration last_moved_after;
    Clock::duration excused;
    Clock::duration end_after;
  };
  // The grace is 10 s. The stall end is the last move plus the grace; the rate end is the start
  // plus the grace plus a second for each 16,384 bytes. Row one: stall 3 + 10 = 13, rate 10 + 10 =
  // 20, so the 5 s wait makes 13 into 18. Row two: rate 10 + 1 = 11 becomes 16. Row four: 13 + 30
  // = 43, cut to 15.
  const Case cases[] = {
      {"a stall end moves by the wait", std::nullopt, 163840, 3s, 5s, 18s},
      {"a rate end moves by the wait", std::nullopt, 16384, 10s, 5s, 16s},
      {"the deadline stays", 12s, 163840, 3s, 5s, 12s},
      {"an end the wait moves past the deadline stops there", 15s, 163840, 3s, 30s, 15s},
  };
  for (const Case& c : cases) {
    Timed timed(a, c.deadline_after ? std::optional(t0 + *c.deadline_after) : std::nullopt, 10s, t0);
    timed.moved = c.moved;
    timed.last_moved = t0 + c.last_moved_after;
    timed.excuse(c.excused);
    auto end = timed.end();
    ASSERT_TRUE(end.has_value()) << c.what;
    EXPECT_EQ(*end - t0, c.end_after) << c.what;
  }
}

}  // namespace
}  // namespace tarnel::lan
