/*
 * Turns a number of seconds into words by choosing one unit from its size and rounding up in that
 * unit. For a moment, the clock is subtracted first and the difference goes the same way.
 */
#include "verbs/ossel/team/time_left.h"

#include <algorithm>
#include <chrono>

#include "text/text.h"

namespace tarnel::verbs::ossel::team {
namespace {

constexpr std::uint64_t kDaysFrom = 36 * 3600;
constexpr std::uint64_t kMinutesUnder = 90 * 60;

std::uint64_t rounded_up(std::uint64_t seconds, std::uint64_t unit) { return (seconds + unit - 1) / unit; }

}  // namespace

std::string words_for_left(std::uint64_t left) {
  // 129600 seconds rounds up to 2 days; one second less falls through to 36 hours.
  if (left >= kDaysFrom) return text::plural(rounded_up(left, 86400), "day");
  if (left < kMinutesUnder) return text::plural(std::max<std::uint64_t>(1, rounded_up(left, 60)), "minute");
  return text::plural(rounded_up(left, 3600), "hour");
}

std::string time_left(std::uint64_t moment) {
  const auto since_1970 = std::chrono::system_clock::now().time_since_epoch();
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(since_1970).count();
  // A clock set before 1970 cannot be read as now: the moment stands as it is.
  if (now < 0) return words_for_left(moment);
  const auto now_seconds = static_cast<std::uint64_t>(now);
  // Unsigned subtraction would wrap to a huge count for a moment already passed, so 0 goes on
  // instead.
  return words_for_left(moment > now_seconds ? moment - now_seconds : 0);
}

}  // namespace tarnel::verbs::ossel::team
