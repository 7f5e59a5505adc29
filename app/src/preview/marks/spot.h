#pragma once
// Spot: the 16-byte identity of a place in a scene hierarchy. The scene
// side (marks worked out from versions) and the model side (what a reader
// draws) compute it the same way, so that a mark found on one lands on the
// triangles of the other.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace tarnel::app::preview::marks {

struct Spot {
  std::array<std::uint8_t, 16> bytes{};

  // The first 16 bytes of the plain BLAKE3 hash of the word's bytes.
  static Spot of_word(std::string_view word);
  // The first 16 bytes of BLAKE3 over the parent's bytes (16 zero bytes
  // without one), the index as 64-bit little-endian and the name's bytes.
  static Spot child(const std::optional<Spot>& parent, std::uint64_t index, std::string_view name);

  friend auto operator<=>(const Spot&, const Spot&) = default;
};

struct SpotHash {
  std::size_t operator()(const Spot& spot) const noexcept;
};

}  // namespace tarnel::app::preview::marks
