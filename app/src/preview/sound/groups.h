#pragma once
// Folding interleaved frames into (low, high) groups of a fixed number of
// frames, across buffer boundaries, so that memory grows with the groups
// and not with the samples.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "app/preview/sound/sound.h"

namespace tarnel::app::preview::sound {

// The frames of one group: 5 ms of sound, at least one frame.
std::uint64_t group_frames(std::uint32_t rate);

class Groups {
 public:
  Groups(std::uint64_t frames_per_group, std::size_t channels)
      : frames_per_group_(frames_per_group), channels_(channels) {}

  // Whole frames only; a trailing part of a frame is passed over.
  void add(std::span<const float> interleaved);
  // Closes a group that has at least one frame.
  std::vector<Slice> finish() &&;

 private:
  void close();

  std::uint64_t frames_per_group_;
  std::size_t channels_;
  std::uint64_t in_group_ = 0;
  float low_ = 0, high_ = 0;
  std::vector<Slice> groups_;
};

}  // namespace tarnel::app::preview::sound
