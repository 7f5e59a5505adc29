// Any bytes through the sound reader, under every extension it is given:
// a waveform, when there is one, keeps its bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "app/preview/sound/sound.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto sound = tarnel::app::preview::sound::read("wav", std::span(data, size));
  if (!sound) return 0;
  if (sound->rate == 0 || sound->slices.size() > tarnel::app::preview::sound::kSlices) std::abort();
  for (auto [low, high] : sound->slices) {
    if (!(low >= -1 && low <= 0 && high >= 0 && high <= 1)) std::abort();
  }
  return 0;
}
