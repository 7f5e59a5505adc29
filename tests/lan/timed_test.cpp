// Timed: when a transfer to a peer has to give up.

#include "lan/timed.h"

#include <gtest/gtest.h>

#include "lan/lan_helpers.h"

namespace tarnel::lan {
namespace {

using namespace std::chrono_literals;
using namespace tarnel::lan::testing;

TEST(Timed, EndFollowsStallAndRateRules) {
  auto [a, b] = stream_pair();
  const Clock::time_point t0 = Clock::now();
  struct Case {
    const char* what;
    std::optional<Clock::duration> deadline_after;
    std::optional<Clock::duration> grace;
    std::uint64_t moved;
    Clock::duration last_moved_after;
    std::optional<Clock::duration> end_after;
  };
  const Case cases[] = {
      {"unbounded", std::nullopt, std::nullopt, 0, 0s, std::nullopt},
      {"deadline only", 5s, std::nullopt, 0, 0s, 5s},
      {"grace: 163,840 bytes buy 10 s more", std::nullopt, 10s, 163840, 19s, 20s},
      {"grace: a stall ends it first", std::nullopt, 10s, 163840, 3s, 13s},
      {"grace: a rate below 16 KiB/s", std::nullopt, 10s, 16384, 10s, 11s},
      {"deadline before the grace", 4s, 10s, 163840, 3s, 4s},
      {"grace before the deadline", 60s, 10s, 0, 0s, 10s},
  };
  for (const Case& c : cases) {
    Timed timed(a, c.deadline_after ? std::optional(t0 + *c.deadline_after) : std::nullopt, c.grace, t0);
    timed.moved = c.moved;
    timed.last_moved = t0 + c.last_moved_after;
    auto end = timed.end();
    ASSERT_EQ(end.has_value(), c.end_after.has_value()) << c.what;
    if (end) {
      EXPECT_EQ(*end, t0 + *c.end_after) << c.what;
    }
  }
}

TEST(Timed, NothingMovesOnceTheEndHasCome) {
  auto [a, b] = stream_pair();
  Timed timed(a, Clock::now() - 1ms, std::nullopt);
  EXPECT_FALSE(timed.remaining().has_value());
  std::uint8_t byte = 0;
  auto read = timed.read(std::span(&byte, 1));
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().io, std::errc::timed_out);
  Bytes one = {7};
  auto wrote = timed.write_all(one);
  ASSERT_FALSE(wrote.has_value());
  EXPECT_EQ(wrote.error().io, std::errc::timed_out);
  EXPECT_EQ(timed.moved, 0u);
}

TEST(Timed, AReadThatWaitsPastItsGraceTimesOut) {
  auto [a, b] = stream_pair();
  Timed timed(a, std::nullopt, 300ms);
  std::uint8_t byte = 0;
  auto read = timed.read(std::span(&byte, 1));
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().io, std::errc::timed_out);
}

TEST(Timed, CountsWhatMoves) {
  auto [a, b] = stream_pair();
  Timed writer(a, std::nullopt, 5s);
  Bytes payload(200000, 3);
  std::thread reading([&, &r = b] {
    Timed reader(r, std::nullopt, 5s);
    Bytes got(payload.size());
    EXPECT_TRUE(reader.read_exact(got).has_value());
    EXPECT_EQ(reader.moved, payload.size());
  });
  ASSERT_TRUE(writer.write_all(payload).has_value());
  reading.join();
  EXPECT_EQ(writer.moved, payload.size());
}

}  // namespace
}  // namespace tarnel::lan
