/*
 * Turns a duration into the text shown for it, with a tenth below 9.95 seconds and clock form from
 * there on.
 */
#include <cmath>
#include <cstdio>
#include <limits>

#include "app/messages/messages.h"
#include "app/preview/sound/sound.h"

namespace tarnel::app::preview::sound {
namespace {

std::uint64_t whole_seconds(double seconds) {
  // Written as a negation so that NaN also gives 0.
  if (!(seconds > 0)) return 0;
  const double rounded = std::round(seconds);
  // The bound is 2^64; converting a double that large to a 64-bit integer would be undefined.
  if (rounded >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(rounded);
}

}  // namespace

std::string length(double seconds) {
  // From 9.95 on, one decimal would print as "10.0", so the clock form takes over with "0:10".
  if (seconds < 9.95) {
    char tenth[32];
    std::snprintf(tenth, sizeof tenth, "%.1f", seconds);
    return messages::word("preview.seconds", {{"seconds", tenth}});
  }
  // Rounding comes before the split so that it carries: 59.5 becomes 60 and shows "1:00", and
  // 3725.4 shows "1:02:05".
  const std::uint64_t w = whole_seconds(seconds);
  const std::uint64_t h = w / 3600, m = (w / 60) % 60, r = w % 60;
  char text[64];
  if (w >= 3600) {
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", static_cast<unsigned long long>(h),
                  static_cast<unsigned long long>(m), static_cast<unsigned long long>(r));
  } else {
    std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(m),
                  static_cast<unsigned long long>(r));
  }
  return text;
}

}  // namespace tarnel::app::preview::sound
