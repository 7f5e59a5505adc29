#pragma once
// A sound's waveform for its preview: the samples folded into one low and
// high pair per 5 ms while they are decoded, then into at most 480 pairs.
// Runs on a preview worker; a file that does not decode gives nothing.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnel::app::preview::sound {

// Lowest and highest sample of a stretch: low in [-1, 0], high in [0, 1].
using Slice = std::pair<float, float>;

inline constexpr std::uint32_t kGroupsPerSecond = 200;
inline constexpr std::size_t kSlices = 480;
inline constexpr std::uint64_t kLongestSeconds = 2700;
inline constexpr std::size_t kReadBufferBytes = 65536;

struct Sound {
  std::vector<Slice> slices;
  double seconds = 0;
  std::uint64_t channels = 0;
  std::uint32_t rate = 0;
};

// `extension` is only a hint; the decoder looks at the bytes.
std::optional<Sound> read(std::string_view extension, std::span<const std::uint8_t> bytes);

// At most `n` pairs: each the widest of the groups it covers.
std::vector<Slice> slices(std::span<const Slice> groups, std::size_t n);

// "3.5 s" below 9.95 seconds, else "0:10", "2:05", "1:02:03".
std::string length(double seconds);

}  // namespace tarnel::app::preview::sound
