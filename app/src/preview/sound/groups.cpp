/*
 * Folds decoded samples into low and high pairs, first per group of frames and then into a bounded
 * number of slices. The open group's count and extremes live in the object between add calls, so a
 * group may span several buffers; finish flushes the last partial one and gives the groups away.
 */
#include "app/preview/sound/groups.h"

#include <algorithm>
#include <cmath>

namespace tarnel::app::preview::sound {

// 44100 gives 220 frames; a rate below 200 would divide to 0, a count that in_group_ would never
// meet.
std::uint64_t group_frames(std::uint32_t rate) { return std::max<std::uint64_t>(1, rate / kGroupsPerSecond); }

void Groups::add(std::span<const float> interleaved) {
  if (channels_ == 0) return;
  const std::size_t frames = interleaved.size() / channels_;
  for (std::size_t frame = 0; frame < frames; ++frame) {
    for (float sample : interleaved.subspan(frame * channels_, channels_)) {
      if (std::isnan(sample)) continue;
      low_ = std::min(low_, sample);
      high_ = std::max(high_, sample);
    }
    if (++in_group_ == frames_per_group_) close();
  }
}

void Groups::close() {
  groups_.emplace_back(std::max(low_, -1.0f), std::min(high_, 1.0f));
  in_group_ = 0;
  // Starting from 0 rather than from the first sample keeps low at or below 0 and high at or above
  // 0.
  low_ = 0;
  high_ = 0;
}

std::vector<Slice> Groups::finish() && {
  if (in_group_ > 0) close();
  return std::move(groups_);
}

std::vector<Slice> slices(std::span<const Slice> groups, std::size_t n) {
  const std::size_t g = groups.size();
  if (g <= n || n == 0) return {groups.begin(), groups.end()};
  std::vector<Slice> result;
  result.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // g * (i + 1) stays far below 2^64: g is at most 200 per second of 45 minutes.
    const std::size_t a = g * i / n;
    // With 1000 groups and n = 480, slice 0 covers groups 0 to 1 and slice 11 covers 22 to 24: b
    // of one slice is a of the next, so no group is lost.
    const std::size_t b = std::min(g, std::max(a + 1, g * (i + 1) / n));
    float low = 0, high = 0;
    for (const auto& [group_low, group_high] : groups.subspan(a, b - a)) {
      if (!std::isnan(group_low)) low = std::min(low, group_low);
      if (!std::isnan(group_high)) high = std::max(high, group_high);
    }
    result.emplace_back(low, high);
  }
  return result;
}

}  // namespace tarnel::app::preview::sound
