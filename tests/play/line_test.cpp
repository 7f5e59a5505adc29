// The fetch line's waits and thread counts.

#include <gtest/gtest.h>

#include "play/line.h"

namespace tarnel::play {
namespace {

using std::chrono::milliseconds;

TEST(RetryWait, ReadsWholeMillisecondsAndFallsBackElsewhere) {
  struct Case {
    std::optional<std::string> text;
    milliseconds wait;
  };
  // 18446744073709551616 is 2^64 and does not fit, so it falls back to 250 ms. One less fits and
  // is cut down to an hour.
  const Case cases[] = {
      {std::nullopt, milliseconds(250)}, {"+100", milliseconds(100)},  {"-5", milliseconds(250)},
      {"1.5", milliseconds(250)},        {"", milliseconds(250)},      {"0", milliseconds(0)},
      {"18446744073709551616", milliseconds(250)},
      {"18446744073709551615", std::chrono::hours(1)},
  };
  for (const auto& c : cases) EXPECT_EQ(retry_wait_of(c.text), c.wait) << c.text.value_or("<unset>");
}

TEST(RetryWait, DoublesWithEachFailureAndNeverPassesAnHour) {
  EXPECT_EQ(wait_after(milliseconds(250), 1), milliseconds(250));
  // Three doublings after the first failure: 250, 500, 1000, 2000.
  EXPECT_EQ(wait_after(milliseconds(250), 4), milliseconds(2000));
  // Half an hour doubled four times would be eight hours.
  EXPECT_EQ(wait_after(milliseconds(1800000), 5), std::chrono::hours(1));
  // A count this large must not overflow the doubling and come out as a short wait.
  EXPECT_EQ(wait_after(std::chrono::hours(1), 4000000000u), std::chrono::hours(1));
}

TEST(FetchThreads, OneMoreForEachWholeMebibyteUpToSix) {
  EXPECT_EQ(threads_for(0), 1u);
  EXPECT_EQ(threads_for((1 << 20) - 1), 1u);
  EXPECT_EQ(threads_for(1 << 20), 2u);
  // Five whole mebibytes give 1 + 5 = 6, the most there is.
  EXPECT_EQ(threads_for(5u << 20), 6u);
  EXPECT_EQ(threads_for(1ull << 40), 6u);
}

}  // namespace
}  // namespace tarnel::play
